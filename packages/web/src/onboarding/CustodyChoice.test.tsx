// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { AuthContext, type AuthContextValue } from '@/account/authState'
import { bootLanguage } from '@/i18n/i18n'
import { authContextValue } from '@/test/authContext'
import { CustodyChoice } from './CustodyChoice'

const here = vi.hoisted(() => ({ notes: false }))
vi.mock('@/account/localOwner', async (real) => ({
  ...(await real<typeof import('@/account/localOwner')>()),
  localNotesExist: async () => here.notes,
}))

beforeAll(async () => {
  await bootLanguage
})
afterEach(() => {
  cleanup()
  here.notes = false
})

function mount(overrides: Partial<AuthContextValue>) {
  render(
    <AuthContext.Provider value={authContextValue('oauth_custody_choice', overrides)}>
      <CustodyChoice />
    </AuthContext.Provider>,
  )
}

const tradeoff = () => screen.getByText(/^Trade-off:/).textContent

describe('the custody choice', () => {
  it('keeps the key with the service by default, says what each choice costs and passes the chosen one', async () => {
    const completeCustodyChoice = vi.fn<AuthContextValue['completeCustodyChoice']>(async () => ({ ok: false, error: 'store-custodial-phrase failed: unavailable' }))
    mount({ completeCustodyChoice })
    expect(screen.getByRole('radio', { name: /Keep it simple/ }).getAttribute('aria-checked')).toBe('true')
    expect(tradeoff()).toContain('a legal order or a breach')
    fireEvent.click(screen.getByRole('radio', { name: /Maximum security & privacy/ }))
    expect(tradeoff()).toContain('you get a 12-word phrase to keep')
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Continue' })))
    expect(completeCustodyChoice).toHaveBeenCalledWith('self-custody')
    expect(screen.getByRole('alert').textContent).toBe('store-custodial-phrase failed: unavailable')
  })

  it('signs out with Back', () => {
    const signOut = vi.fn(async () => {})
    mount({ signOut })
    fireEvent.click(screen.getByRole('button', { name: 'Back' }))
    expect(signOut).toHaveBeenCalledTimes(1)
  })

  it('asks first when notes are on this device, and does nothing when that is declined', async () => {
    here.notes = true
    const completeCustodyChoice = vi.fn<AuthContextValue['completeCustodyChoice']>(async () => ({ ok: true }))
    mount({ completeCustodyChoice })
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Continue' })))
    expect(screen.getByRole('heading', { name: 'Switch accounts on this device?' })).toBeTruthy()
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))
    expect(screen.queryByRole('heading', { name: 'Switch accounts on this device?' })).toBeNull()
    expect(completeCustodyChoice).not.toHaveBeenCalled()
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Continue' })))
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Switch account' })))
    expect(completeCustodyChoice).toHaveBeenCalledWith('custodial')
  })
})
