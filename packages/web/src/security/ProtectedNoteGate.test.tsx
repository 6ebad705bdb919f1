// @vitest-environment jsdom
// The gate of a protected item, its dialog form, and setting a first PIN on a device without one.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import '@/i18n/i18n'
import { setSealingEnabled } from '@/store/localSeal'
import { getSettings, resetSettingsHooks, saveSettings, setSettingsHooks } from '@/store/userSettings'
import { PIN_UNLOCKED_AT_KEY, hashNewPin, hasPin, pinVerifier, replacePinVerifier, verifierFields } from './pinVerifier'
import { ProtectedNoteGate } from './ProtectedNoteGate'
import { UnlockPrompt } from './UnlockPrompt'
import { bootstrapPin } from './PinBootstrapGate'

async function setPin(pin: string) {
  const record = await hashNewPin(pin, 'pin')
  expect(replacePinVerifier(record)).not.toBeNull()
  saveSettings({ ...getSettings(), ...verifierFields(record) })
}

const type = (text: string) => fireEvent.change(screen.getByTestId('protected-gate-input'), { target: { value: text } })

beforeEach(() => {
  localStorage.clear()
  sessionStorage.clear()
  setSealingEnabled(false)
  resetSettingsHooks()
  // A trusted device keeps the PIN fields of the settings and the verifier in localStorage.
  setSettingsHooks({ isTrustedDevice: () => true })
  localStorage.setItem('marrowleaf.trusted', '1')
})
afterEach(() => cleanup())

describe('the protected item gate', () => {
  it('asks for the PIN, refuses a wrong one, and opens with the right one (stamping both unlocks)', async () => {
    await setPin('1234')
    const onUnlock = vi.fn()
    render(<ProtectedNoteGate onUnlock={onUnlock} />)
    expect(screen.getByTestId('protected-gate-subtitle').textContent).toBe(
      'Enter your 4-digit PIN to unlock this item. The unlock lasts for the timeout you set in Security.',
    )
    await act(async () => type('9999'))
    expect((await screen.findByTestId('protected-gate-error')).textContent).toBe('Incorrect PIN. Try again.')
    expect(onUnlock).not.toHaveBeenCalled()
    expect(sessionStorage.getItem(PIN_UNLOCKED_AT_KEY)).toBeNull()
    await act(async () => type('1234'))
    await waitFor(() => expect(onUnlock).toHaveBeenCalledTimes(1))
    expect(sessionStorage.getItem(PIN_UNLOCKED_AT_KEY)).not.toBeNull()
    expect(sessionStorage.getItem('marrowleaf.appUnlockedAt')).not.toBeNull()
  }, 30_000)

  it('shows the lock-out and takes no entry while it lasts', async () => {
    await setPin('1234')
    localStorage.setItem('marrowleaf.pinFailCount', '5')
    localStorage.setItem('marrowleaf.pinLockedUntil', String(Date.now() + 30_000))
    const check = vi.fn()
    render(<ProtectedNoteGate onUnlock={() => {}} check={check} />)
    expect(screen.getByTestId('protected-gate-locked').textContent).toMatch(/^Locked for (30|29)s$/)
    expect((screen.getByTestId('protected-gate-input') as HTMLInputElement).disabled).toBe(true)
    expect(check).not.toHaveBeenCalled()
  })

  it('takes the protection off only after the PIN, from the gate\'s own link', async () => {
    const onRemove = vi.fn()
    const onUnlock = vi.fn()
    localStorage.setItem('marrowleaf.pinSalt', 'c2FsdHNhbHRzYWx0c2FsdA==')
    localStorage.setItem('marrowleaf.pinHash', 'aGFzaA==')
    const check = vi.fn(async (pin: string) => (pin === '4321' ? { kind: 'ok' as const } : { kind: 'wrong' as const }))
    render(<ProtectedNoteGate onUnlock={onUnlock} onRemoveProtection={onRemove} check={check} />)
    fireEvent.click(screen.getByTestId('protected-gate-disable'))
    expect(screen.getByText('Enter PIN to disable protection')).not.toBeNull()
    expect(screen.getByTestId('protected-gate-subtitle').textContent).toBe('The note stays where it is. Only the lock comes off.')
    await act(async () => type('1111'))
    fireEvent.submit(screen.getByTestId('protected-gate-input').closest('form')!)
    await screen.findByTestId('protected-gate-error')
    expect(onRemove).not.toHaveBeenCalled()
    await act(async () => type('4321'))
    fireEvent.submit(screen.getByTestId('protected-gate-input').closest('form')!)
    await waitFor(() => expect(onRemove).toHaveBeenCalledTimes(1))
    expect(onUnlock).not.toHaveBeenCalled()
  })

  it('offers to set a PIN on a device without one', () => {
    render(<ProtectedNoteGate onUnlock={() => {}} />)
    expect(screen.getByText('Set a PIN')).not.toBeNull()
    expect(screen.getByText(/Setting a PIN here does not require knowledge of the prior PIN/)).not.toBeNull()
    expect(screen.queryByTestId('protected-gate-input')).toBeNull()
  })
})

describe('the PIN question before deleting', () => {
  it('reads "PIN required", answers true after the PIN and false when cancelled', async () => {
    localStorage.setItem('marrowleaf.pinSalt', 'c2FsdHNhbHRzYWx0c2FsdA==')
    localStorage.setItem('marrowleaf.pinHash', 'aGFzaA==')
    const onDone = vi.fn()
    const check = vi.fn(async (pin: string) => (pin === '2468' ? { kind: 'ok' as const } : { kind: 'wrong' as const }))
    render(<UnlockPrompt purpose="delete" onDone={onDone} check={check} />)
    expect(screen.getByText('PIN required')).not.toBeNull()
    expect(screen.getByText('Enter your PIN to delete this protected item.')).not.toBeNull()
    await act(async () => type('2468'))
    fireEvent.click(screen.getByText('Confirm Delete'))
    await waitFor(() => expect(onDone).toHaveBeenCalledWith(true))
    cleanup()
    const cancelled = vi.fn()
    render(<UnlockPrompt purpose="delete" onDone={cancelled} check={check} />)
    fireEvent.click(screen.getByText('Cancel'))
    expect(cancelled).toHaveBeenCalledWith(false)
  })
})

describe('a first PIN on this device', () => {
  it('is stored here and in the settings, and opens protected items', async () => {
    expect(await bootstrapPin('1357')).toBe(true)
    expect(hasPin()).toBe(true)
    expect(getSettings().pinHash).toBe(pinVerifier()!.pinHash)
    expect(sessionStorage.getItem(PIN_UNLOCKED_AT_KEY)).not.toBeNull()
  }, 30_000)

  it('never replaces a PIN that arrived meanwhile, and leaves nothing of its own behind', async () => {
    const arrived = await hashNewPin('8642', 'pin')
    saveSettings({ ...getSettings(), ...verifierFields(arrived) })
    expect(await bootstrapPin('1357')).toBe(false)
    expect(getSettings().pinHash).toBe(arrived.pinHash)
    expect(hasPin()).toBe(false)
    expect(sessionStorage.getItem(PIN_UNLOCKED_AT_KEY)).toBeNull()
  }, 30_000)

  it('undoes the local verifier when the settings cannot be written', async () => {
    const write = vi.fn(() => {
      throw new Error('quota')
    })
    expect(await bootstrapPin('1357', write)).toBe(false)
    expect(write).toHaveBeenCalled()
    expect(hasPin()).toBe(false)
    expect(getSettings().pinHash ?? null).toBeNull()
  }, 30_000)
})

describe('the protected item gate with biometric unlock', () => {
  const PHRASE = 'legal winner thank year wave sausage worth useful legal winner thank yellow'
  let opens: unknown[]
  let host: Awaited<ReturnType<typeof enrol>>
  async function enrol() {
    const { installNativeDouble } = await import('@/test/nativeDouble')
    const { enrollBiometric } = await import('./biometric')
    const double = installNativeDouble()
    const secret = 'd4'.repeat(32)
    double.handle('biometric_key_create', () => ({ handle: 'se1.' + '0'.repeat(32) + '.00', secret }))
    double.handle('biometric_key_open', () => {
      const o = opens.shift()
      if (o) throw o
      return secret
    })
    double.handle('biometric_key_delete', () => null)
    await enrollBiometric(PHRASE, 'Enable', 'Cancel')
    return double
  }
  beforeEach(async () => {
    opens = []
    host = await enrol()
  })
  afterEach(async () => (await import('@/test/nativeDouble')).uninstallNativeDouble())

  it('offers the fingerprint first; a match opens the item and stamps both unlocks', async () => {
    await setPin('1234')
    const onUnlock = vi.fn()
    render(<ProtectedNoteGate onUnlock={onUnlock} />)
    expect(screen.getByTestId('protected-gate-subtitle').textContent).toBe('Use your fingerprint or face to unlock this item.')
    expect(screen.queryByTestId('protected-gate-input')).toBeNull()
    fireEvent.click(screen.getByRole('button', { name: 'Unlock with biometrics' }))
    await waitFor(() => expect(onUnlock).toHaveBeenCalledTimes(1))
    expect(host.callsOf('biometric_key_open')).toHaveLength(1)
    expect(localStorage.getItem(PIN_UNLOCKED_AT_KEY) ?? sessionStorage.getItem(PIN_UNLOCKED_AT_KEY)).not.toBeNull()
  })

  it('a cancel keeps the item locked; the PIN and the fingerprint swap places', async () => {
    await setPin('1234')
    opens = ['cancelled']
    const onUnlock = vi.fn()
    render(<ProtectedNoteGate onUnlock={onUnlock} />)
    fireEvent.click(screen.getByRole('button', { name: 'Unlock with biometrics' }))
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('Biometric verification failed or was cancelled.'))
    expect(onUnlock).not.toHaveBeenCalled()
    fireEvent.click(screen.getByRole('button', { name: 'Use PIN instead' }))
    expect(screen.getByTestId('protected-gate-input')).toBeTruthy()
    fireEvent.click(screen.getByRole('button', { name: 'Use biometric instead' }))
    expect(screen.getByRole('button', { name: 'Unlock with biometrics' })).toBeTruthy()
  })

  it('without a PIN there is no PIN to switch to', async () => {
    render(<ProtectedNoteGate onUnlock={() => {}} />)
    expect(screen.getByRole('button', { name: 'Unlock with biometrics' })).toBeTruthy()
    expect(screen.queryByRole('button', { name: 'Use PIN instead' })).toBeNull()
  })
})
