// @vitest-environment jsdom
// The lock screen's PIN entry: a wrap opened by the right PIN hands its phrase to the root, an
// older wrap is made again at the current count, wrong PINs count towards the lock-out and the
// recovery view, and with only a verifier a right PIN reports itself verified.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { readLocalWrap } from '@/security/pinRecords'
import { hashNewPin, makePinWrap, pinLockout, recordPinFailure, replaceLocalWrap, replacePinVerifier } from '@/security/pinVerifier'
import LockScreen from './LockScreen'

const PHRASE = 'legal winner thank year wave sausage worth useful legal winner thank yellow'

beforeAll(async () => {
  await (await import('@/i18n/i18n')).bootLanguage
})
beforeEach(() => {
  localStorage.clear()
  sessionStorage.clear()
  localStorage.setItem('marrowleaf.trusted', '1')
})
afterEach(cleanup)

function typePin(pin: string) {
  const first = screen.getAllByLabelText(/^PIN \d$/)[0]
  fireEvent.paste(first, { clipboardData: { getData: () => pin } })
}

describe('LockScreen with a PIN wrap', () => {
  it('asks for the PIN, and the right one hands the wrapped phrase to the root', async () => {
    replaceLocalWrap(await makePinWrap('1234', PHRASE))
    const onUnlock = vi.fn(async () => true)
    render(<LockScreen onUnlock={onUnlock} />)
    expect(screen.getByText('Enter your PIN to continue.')).toBeTruthy()
    expect(screen.getByRole('heading').textContent).toBe('Unlock Marrowleaf')
    typePin('1234')
    await waitFor(() => expect(onUnlock).toHaveBeenCalledWith(PHRASE, false), { timeout: 5_000 })
  })

  it('a wrap at 100,000 iterations is made again at 600,000 and its fields handed on', async () => {
    const w = await makePinWrap('1234', PHRASE)
    // A wrap made by an older version, at 100,000 iterations.
    const key = await crypto.subtle.deriveKey(
      { name: 'PBKDF2', hash: 'SHA-256', salt: Uint8Array.from(atob(w.salt), (c) => c.charCodeAt(0)), iterations: 100_000 },
      await crypto.subtle.importKey('raw', new TextEncoder().encode('1234'), 'PBKDF2', false, ['deriveKey']),
      { name: 'AES-GCM', length: 256 },
      false,
      ['encrypt'],
    )
    const iv = crypto.getRandomValues(new Uint8Array(12))
    const ct = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode(PHRASE)))
    const b64 = (b: Uint8Array) => btoa(String.fromCharCode(...b))
    replaceLocalWrap({ salt: w.salt, iv: b64(iv), ciphertext: b64(ct), iterations: 100_000 })
    const onPinRewrapped = vi.fn()
    render(<LockScreen onUnlock={async () => true} onPinRewrapped={onPinRewrapped} />)
    typePin('1234')
    await waitFor(() => expect(onPinRewrapped).toHaveBeenCalledOnce(), { timeout: 5_000 })
    expect(onPinRewrapped.mock.calls[0][0].pinWrapIterations).toBe(600_000)
    expect(readLocalWrap()?.iterations).toBe(600_000)
  })

  it('a wrong PIN says so and counts; the fifth locks out for 30 s', async () => {
    replaceLocalWrap(await makePinWrap('1234', PHRASE))
    for (let i = 0; i < 4; i++) recordPinFailure()
    const onUnlock = vi.fn(async () => true)
    render(<LockScreen onUnlock={onUnlock} />)
    typePin('9999')
    await screen.findByText('Too many attempts. Try again in 30s.', {}, { timeout: 5_000 })
    expect(screen.getByText('Incorrect PIN. Try again.')).toBeTruthy()
    expect(pinLockout().attempts).toBe(5)
    expect(onUnlock).not.toHaveBeenCalled()
  })

  it('opens on the recovery view after ten failures, and the phrase unlocks as recovery', async () => {
    replaceLocalWrap(await makePinWrap('1234', PHRASE))
    for (let i = 0; i < 10; i++) recordPinFailure()
    const onUnlock = vi.fn(async () => true)
    render(<LockScreen onUnlock={onUnlock} />)
    expect(screen.getByText('Enter your 12-word recovery phrase. It unlocks the app and clears the PIN.')).toBeTruthy()
    fireEvent.change(screen.getByLabelText('Recovery phrase'), { target: { value: PHRASE } })
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Unlock' })))
    expect(onUnlock).toHaveBeenCalledWith(PHRASE, true)
  })

  it('another tab\'s tenth failure opens the recovery view here too', async () => {
    replaceLocalWrap(await makePinWrap('1234', PHRASE))
    for (let i = 0; i < 9; i++) recordPinFailure()
    render(<LockScreen onUnlock={async () => true} />)
    expect(screen.getAllByLabelText(/^PIN \d$/)).toHaveLength(4)
    recordPinFailure()
    act(() => void window.dispatchEvent(new StorageEvent('storage', { key: 'marrowleaf.pinFailCount' })))
    expect(screen.getByText('Enter your 12-word recovery phrase. It unlocks the app and clears the PIN.')).toBeTruthy()
  })

  it('an invalid phrase is refused before it is tried', async () => {
    const onUnlock = vi.fn(async () => true)
    render(<LockScreen onUnlock={onUnlock} />)
    fireEvent.change(screen.getByLabelText('Recovery phrase'), { target: { value: 'not a phrase' } })
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Unlock' })))
    expect(screen.getByText('Invalid phrase. Check spelling and word order.')).toBeTruthy()
    expect(onUnlock).not.toHaveBeenCalled()
  })
})

describe('submissions arriving together', () => {
  // Before a render shows the check running, a second submission must not count a second failure.
  it.each<[string, () => Promise<void>, () => void]>([
    [
      'Enter twice and the Unlock button on a passcode',
      async () => void replacePinVerifier(await hashNewPin('correct horse', 'passcode')),
      () => {
        const field = screen.getByLabelText('Passcode')
        fireEvent.change(field, { target: { value: 'wrong horse' } })
        act(() => {
          fireEvent.keyDown(field, { key: 'Enter' })
          fireEvent.keyDown(field, { key: 'Enter' })
          fireEvent.click(screen.getByRole('button', { name: 'Unlock' }))
        })
      },
    ],
    [
      'two pastes of four digits on a PIN',
      async () => void replaceLocalWrap(await makePinWrap('1234', PHRASE)),
      () => {
        const first = screen.getAllByLabelText(/^PIN \d$/)[0]
        act(() => {
          fireEvent.paste(first, { clipboardData: { getData: () => '9999' } })
          fireEvent.paste(first, { clipboardData: { getData: () => '9998' } })
        })
      },
    ],
  ])('%s count one attempt', async (_, setup, submit) => {
    await setup()
    render(<LockScreen onUnlock={async () => true} onPinVerified={() => {}} />)
    submit()
    await screen.findByText(/^Incorrect (PIN|passcode)\. Try again\.$/, {}, { timeout: 5_000 })
    expect(pinLockout().attempts).toBe(1)
  })
})

describe('LockScreen with only a verifier', () => {
  it('a passcode verifier asks for the passcode and a right one reports itself verified', async () => {
    replacePinVerifier(await hashNewPin('correct horse', 'passcode'))
    const onPinVerified = vi.fn()
    render(<LockScreen onUnlock={async () => true} onPinVerified={onPinVerified} />)
    expect(screen.getByText('Enter your passcode to continue.')).toBeTruthy()
    const field = screen.getByLabelText('Passcode')
    fireEvent.change(field, { target: { value: 'correct horse' } })
    fireEvent.keyDown(field, { key: 'Enter' })
    await waitFor(() => expect(onPinVerified).toHaveBeenCalledOnce(), { timeout: 5_000 })
  })
})
