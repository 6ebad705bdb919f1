// @vitest-environment jsdom
import { generatePhrase } from '@marrowleaf/crypto'
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import i18next from 'i18next'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { AuthContext, type AuthContextValue, type SignInAnswer } from '@/account/authState'
import { bootLanguage } from '@/i18n/i18n'
import { authContextValue } from '@/test/authContext'
import { SignInStep } from './SignInStep'

const here = vi.hoisted(() => ({ foreign: false }))
vi.mock('@/account/localOwner', async (real) => ({
  ...(await real<typeof import('@/account/localOwner')>()),
  anotherAccountHere: async () => here.foreign,
}))

beforeAll(async () => {
  await bootLanguage
})
afterEach(() => {
  cleanup()
  here.foreign = false
})

const SWITCH_TITLE = 'Switch accounts on this device?'

/** Waits until `done` holds, then lets the render of what got there finish. */
async function settled(done: () => boolean): Promise<void> {
  await vi.waitFor(() => expect(done()).toBe(true))
  await act(async () => {})
}

async function mount(answers: SignInAnswer[]) {
  const signInWithPhrase = vi.fn<AuthContextValue['signInWithPhrase']>(async () => answers.shift() ?? { ok: false, error: 'no more answers' })
  const onBack = vi.fn()
  await act(async () => {
    render(
      <AuthContext.Provider value={authContextValue('onboarding', { signInWithPhrase })}>
        <SignInStep phrase={generatePhrase()} trust freshAccount={false} onBack={onBack} />
      </AuthContext.Provider>,
    )
  })
  // The account keys come from the platform's own crypto, which answers outside React's act.
  await settled(() => signInWithPhrase.mock.calls.length > 0 || screen.queryByRole('heading', { name: SWITCH_TITLE }) !== null)
  return { signInWithPhrase, onBack }
}

const buttons = () => screen.queryAllByRole('button').map((b) => b.textContent)

describe('the sign-in step', () => {
  it('shows an error with Back and Try again, which signs in again', async () => {
    const { signInWithPhrase, onBack } = await mount([{ ok: false, error: 'Sign-in failed: offline' }, { ok: true }])
    expect(screen.getByRole('alert').textContent).toContain('Sign-in failed: offline')
    expect(buttons()).toEqual(['Back', 'Try again'])
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Try again' })))
    await settled(() => signInWithPhrase.mock.calls.length === 2)
    expect(signInWithPhrase).toHaveBeenCalledTimes(2)
    expect(screen.queryByRole('alert')).toBeNull()
    expect(onBack).not.toHaveBeenCalled()
  })

  it('offers no Try again for the published phrase', async () => {
    const { onBack } = await mount([{ ok: false, error: i18next.t('auth:signIn.publicPhrase') }])
    expect(screen.getByRole('alert').textContent).toContain('This phrase is published')
    expect(buttons()).toEqual(['Back'])
    fireEvent.click(screen.getByRole('button', { name: 'Back' }))
    expect(onBack).toHaveBeenCalledTimes(1)
  })

  it('asks before replacing another account\'s notes; declining goes back without signing in', async () => {
    here.foreign = true
    const { signInWithPhrase, onBack } = await mount([{ ok: true }])
    expect(screen.getByRole('heading', { name: SWITCH_TITLE })).toBeTruthy()
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))
    expect(onBack).toHaveBeenCalledTimes(1)
    expect(signInWithPhrase).not.toHaveBeenCalled()
  })

  it('signs in once the switch is confirmed, and does not ask again on Try again', async () => {
    here.foreign = true
    const { signInWithPhrase } = await mount([{ ok: false, error: 'Sign-in failed: offline' }, { ok: true }])
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Switch account' })))
    await settled(() => signInWithPhrase.mock.calls.length === 1)
    expect(signInWithPhrase).toHaveBeenCalledTimes(1)
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Try again' })))
    await settled(() => signInWithPhrase.mock.calls.length === 2)
    expect(screen.queryByRole('heading', { name: SWITCH_TITLE })).toBeNull()
    expect(signInWithPhrase).toHaveBeenCalledTimes(2)
  })
})
