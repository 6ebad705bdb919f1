// @vitest-environment jsdom
import 'fake-indexeddb/auto'
import { bytesToHex, deriveSigningKey, generatePhrase, phraseToSeed } from '@marrowleaf/crypto'
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { AuthContext, type AuthContextValue } from '@/account/authState'
import { OWNER_KEY } from '@/account/localOwner'
import { bootLanguage } from '@/i18n/i18n'
import { authContextValue } from '@/test/authContext'
import PhraseHandOffPrompt from './PhraseHandOffPrompt'

beforeAll(async () => {
  await bootLanguage
})
afterEach(() => {
  cleanup()
  localStorage.clear()
})

const pubkeyOf = async (phrase: string) => bytesToHex((await deriveSigningKey(phraseToSeed(phrase))).publicKey)
const switchQuestion = () => screen.queryByRole('heading', { name: 'Switch accounts on this device?' })
const prompt = () => screen.queryByRole('heading', { name: 'Sign in with scanned QR?' })

async function mount(phrase: string) {
  const signInWithPhrase = vi.fn<AuthContextValue['signInWithPhrase']>(async () => ({ ok: true }))
  const onClose = vi.fn()
  await act(async () => {
    render(
      <AuthContext.Provider value={authContextValue('onboarding', { signInWithPhrase })}>
        <PhraseHandOffPrompt phrase={phrase} onClose={onClose} />
      </AuthContext.Provider>,
    )
  })
  await vi.waitFor(() => expect(switchQuestion() ?? prompt()).not.toBeNull())
  return { signInWithPhrase, onClose }
}

describe('a phrase handed over to this device', () => {
  it('asks to switch first when another account is stored here; declining closes without signing in', async () => {
    localStorage.setItem(OWNER_KEY, await pubkeyOf(generatePhrase()))
    const { signInWithPhrase, onClose } = await mount(generatePhrase())
    expect(prompt()).toBeNull()
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))
    expect(onClose).toHaveBeenCalledTimes(1)
    expect(signInWithPhrase).not.toHaveBeenCalled()
  })

  it('goes on to the confirmation once the switch is confirmed', async () => {
    localStorage.setItem(OWNER_KEY, await pubkeyOf(generatePhrase()))
    const phrase = generatePhrase()
    const { signInWithPhrase, onClose } = await mount(phrase)
    fireEvent.click(screen.getByRole('button', { name: 'Switch account' }))
    expect(prompt()).not.toBeNull()
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Sign in' })))
    expect(signInWithPhrase).toHaveBeenCalledWith(phrase, true, false, undefined, expect.any(AbortSignal))
    expect(onClose).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['nobody is stored here', async () => null],
    ['the same account is stored here', async (phrase: string) => pubkeyOf(phrase)],
  ])('asks only for the confirmation when %s', async (_what, owner) => {
    const phrase = generatePhrase()
    const stored = await owner(phrase)
    if (stored) localStorage.setItem(OWNER_KEY, stored)
    await mount(phrase)
    expect(switchQuestion()).toBeNull()
    expect(prompt()).not.toBeNull()
  })
})
