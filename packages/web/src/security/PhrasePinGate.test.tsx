// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { PIN_FAIL_COUNT_KEY, PIN_LOCKED_UNTIL_KEY, VERIFIER_KEYS, resetPinRecordPorts, setPinRecordPorts } from './pinRecords'
import { APP_UNLOCKED_AT_KEY, PIN_UNLOCKED_AT_KEY, hashNewPin, pinVerifierTag } from './pinVerifier'
import { type PhraseGatePrompt, PhrasePinGate, type PhrasePinGateProps } from './PhrasePinGate'

const PHRASE = 'abandon math mimic master filter design carbon crystal rookie group knife young'

beforeAll(async () => {
  await bootLanguage
})
beforeEach(() => {
  localStorage.clear()
  sessionStorage.clear()
  setPinRecordPorts({ trustedDevice: () => true, liveSignIn: () => ({ phrase: PHRASE, generation: 1 }) })
})
afterEach(() => {
  cleanup()
  resetPinRecordPorts()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

async function setCredential(value: string) {
  const v = await hashNewPin(value)
  localStorage.setItem(VERIFIER_KEYS.salt, v.pinSalt)
  localStorage.setItem(VERIFIER_KEYS.hash, v.pinHash)
  localStorage.setItem(VERIFIER_KEYS.iterations, String(v.pinIterations))
}

function gate(over: Partial<PhrasePinGateProps> = {}): PhrasePinGateProps {
  return {
    accountKey: 'a'.repeat(64),
    pinTimeoutMinutes: 5,
    hasPin: true,
    verifierTag: pinVerifierTag(),
    promptKey: 'enterToView',
    children: <p>the phrase</p>,
    ...over,
  }
}

const contentShown = () => screen.queryByText('the phrase') !== null
const entry = () => document.querySelector<HTMLInputElement>('[data-phrase-gate] input')!
const entered = () => [...document.querySelectorAll<HTMLInputElement>('[data-phrase-gate] input')].map((i) => i.value).join('')
/** Pastes into the PIN cells (a complete PIN checks itself), or types into the passcode field. */
const type = async (value: string) => {
  const pin = document.querySelector('[data-unlock-input=pin] input')
  if (pin) await act(async () => fireEvent.paste(pin, { clipboardData: { getData: () => value } }))
  else await act(async () => fireEvent.change(entry(), { target: { value } }))
}
const submit = async () => {
  await act(async () => fireEvent.submit(document.querySelector('[data-phrase-gate]')!))
}

describe('PhrasePinGate', () => {
  it('lets the user through where no PIN is set', () => {
    render(<PhrasePinGate {...gate({ hasPin: false, verifierTag: null })} />)
    expect(contentShown()).toBe(true)
    expect(document.querySelector('[data-phrase-gate]')).toBeNull()
  })

  it.each<[PhraseGatePrompt, string, string]>([
    ['enterToView', '1234', 'Enter your 4-digit PIN to view your phrase.'],
    ['enterToView', 'long enough passcode', 'Enter your passcode to view your phrase.'],
    ['enterToChangeCustody', '1234', 'Enter your 4-digit PIN to change key custody.'],
    ['enterToChangeCustody', 'long enough passcode', 'Enter your passcode to change key custody.'],
  ])('asks first with the prompt %s for the credential %j', async (promptKey, credential, prompt) => {
    await setCredential(credential)
    render(<PhrasePinGate {...gate({ promptKey })} />)
    expect(screen.getByText(prompt)).toBeTruthy()
    expect(contentShown()).toBe(false)
  })

  it('refuses a wrong PIN and counts it, then opens for the right one, clearing the count and stamping both unlocks', async () => {
    await setCredential('1234')
    render(<PhrasePinGate {...gate()} />)
    await type('4321')
    await vi.waitFor(() => expect(screen.getByRole('alert').textContent).toBe('Incorrect PIN. Try again.'), { timeout: 10_000 })
    expect(contentShown()).toBe(false)
    expect(localStorage.getItem(PIN_FAIL_COUNT_KEY)).toBe('1')
    expect(entered()).toBe('')
    const before = Date.now()
    await type('1234')
    await vi.waitFor(() => expect(contentShown()).toBe(true), { timeout: 10_000 })
    expect(localStorage.getItem(PIN_FAIL_COUNT_KEY)).toBeNull()
    for (const key of [PIN_UNLOCKED_AT_KEY, APP_UNLOCKED_AT_KEY]) expect(Number(sessionStorage.getItem(key))).toBeGreaterThanOrEqual(before)
  })

  it('refuses a wrong passcode with its own text', async () => {
    await setCredential('long enough passcode')
    render(<PhrasePinGate {...gate()} />)
    await type('not the passcode')
    await submit()
    await vi.waitFor(() => expect(screen.getByRole('alert').textContent).toBe('Incorrect passcode. Try again.'), { timeout: 10_000 })
    expect(contentShown()).toBe(false)
  })

  it('locks out at the 5th failure, holds the lock-out for a fresh gate too, and lets the right PIN in once it ends', async () => {
    await setCredential('1234')
    localStorage.setItem(PIN_FAIL_COUNT_KEY, '4')
    const first = render(<PhrasePinGate {...gate()} />)
    await type('0000')
    await vi.waitFor(() => expect(screen.getByRole('alert').textContent).toBe('Too many attempts. Try again in 30s.'), { timeout: 10_000 })
    expect(entry().disabled).toBe(true)
    expect(localStorage.getItem(PIN_FAIL_COUNT_KEY)).toBe('5')
    first.unmount()

    // Another gate (or tab) reads the same lock-out and checks nothing.
    render(<PhrasePinGate {...gate()} />)
    expect(screen.getByRole('alert').textContent).toMatch(/^Too many attempts\. Try again in (30|29)s\.$/)
    expect(entry().disabled).toBe(true)
    await submit()
    expect(contentShown()).toBe(false)
    expect(localStorage.getItem(PIN_FAIL_COUNT_KEY)).toBe('5')

    // The lock-out's end comes: the line goes and the PIN is taken again.
    localStorage.setItem(PIN_LOCKED_UNTIL_KEY, String(Date.now() - 1))
    await vi.waitFor(() => expect(screen.queryByRole('alert')).toBeNull(), { timeout: 3_000 })
    await type('1234')
    await vi.waitFor(() => expect(contentShown()).toBe(true), { timeout: 10_000 })
    expect(localStorage.getItem(PIN_FAIL_COUNT_KEY)).toBeNull()
  })

  it('says so when the check itself fails', async () => {
    await setCredential('1234')
    render(<PhrasePinGate {...gate()} />)
    vi.spyOn(crypto.subtle, 'deriveBits').mockRejectedValue(new Error('no crypto'))
    await type('1234')
    await vi.waitFor(() => expect(screen.getByRole('alert').textContent).toBe('The check did not work. Try again.'), { timeout: 10_000 })
    expect(contentShown()).toBe(false)
  })

  it('opens at once while the unlock is valid, and closes the second it runs out', async () => {
    await setCredential('1234')
    vi.useFakeTimers({ now: 1_000_000 })
    sessionStorage.setItem(PIN_UNLOCKED_AT_KEY, String(Date.now() - 59_000))
    render(<PhrasePinGate {...gate({ pinTimeoutMinutes: 1 })} />)
    expect(contentShown()).toBe(true)
    act(() => vi.advanceTimersByTime(999))
    expect(contentShown()).toBe(true)
    act(() => vi.advanceTimersByTime(1))
    expect(contentShown()).toBe(false)
    expect(screen.getByText('Enter your 4-digit PIN to view your phrase.')).toBeTruthy()
  })

  it.each([
    [1, false],
    [0, true],
    [-1, true],
  ])('with a re-ask time of %i minutes, an expired unlock found on focus leaves the content open: %s', async (minutes, stays) => {
    await setCredential('1234')
    const view = render(<PhrasePinGate {...gate({ pinTimeoutMinutes: minutes })} />)
    await type('1234')
    await vi.waitFor(() => expect(contentShown()).toBe(true), { timeout: 10_000 })
    // The content shows before the effect that watches it has run (the check ends outside act);
    // on a busy machine a focus sent at once came before its listener. A render runs the effects
    // of the one before it first.
    await act(async () => view.rerender(<PhrasePinGate {...gate({ pinTimeoutMinutes: minutes })} />))
    sessionStorage.removeItem(PIN_UNLOCKED_AT_KEY)
    act(() => void window.dispatchEvent(new Event('focus')))
    expect(contentShown()).toBe(stays)
  })

  it('starts afresh when a PIN appears or the verifier changes', async () => {
    const view = render(<PhrasePinGate {...gate({ hasPin: false, verifierTag: null })} />)
    expect(contentShown()).toBe(true)
    await setCredential('1234')
    view.rerender(<PhrasePinGate {...gate()} />)
    expect(contentShown()).toBe(false)
    await type('1234')
    await vi.waitFor(() => expect(contentShown()).toBe(true), { timeout: 10_000 })
    // A new verifier (changed in another tab) asks again, although the stamp is fresh.
    sessionStorage.removeItem(PIN_UNLOCKED_AT_KEY)
    await setCredential('5678')
    view.rerender(<PhrasePinGate {...gate()} />)
    expect(contentShown()).toBe(false)
  })

  it.each([
    ['offers', true],
    ['does not offer', false],
  ])('%s the recovery by phrase as the caller asks', async (_what, given) => {
    await setCredential('1234')
    const onForgot = vi.fn()
    render(<PhrasePinGate {...gate(given ? { onForgot } : {})} />)
    const link = screen.queryByRole('button', { name: 'Reset your PIN' })
    expect(link !== null).toBe(given)
    if (link) fireEvent.click(link)
    expect(onForgot).toHaveBeenCalledTimes(given ? 1 : 0)
  })
})
