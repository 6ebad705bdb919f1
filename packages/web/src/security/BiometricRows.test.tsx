// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { clearSettings, getSettings } from '@/store/userSettings'
import { installNativeDouble, uninstallNativeDouble, type NativeDouble } from '@/test/nativeDouble'
import { BiometricRows } from './BiometricRows'
import { isBiometricEnrolled } from './biometric'
import { LOCAL_WRAP_KEYS, resetPinRecordPorts, setPinRecordPorts } from './pinRecords'

const PHRASE = 'legal winner thank year wave sausage worth useful legal winner thank yellow'
const HANDLE = 'se1.' + '0'.repeat(32) + '.00'

let host: NativeDouble
let available: boolean
let creates: unknown[]
let phraseStored: boolean
const protect = vi.fn(async () => true)

beforeAll(async () => {
  await (await import('@/i18n/i18n')).bootLanguage
})
beforeEach(() => {
  localStorage.clear()
  sessionStorage.clear()
  clearSettings()
  localStorage.setItem('marrowleaf.trusted', '1')
  available = true
  creates = []
  phraseStored = true
  protect.mockClear()
  host = installNativeDouble()
  const secret = 'a1'.repeat(32)
  host.handle('biometric_available', () => available)
  host.handle('biometric_key_create', () => {
    const o = creates.shift()
    if (o) throw o
    return { handle: HANDLE, secret }
  })
  host.handle('biometric_key_open', () => secret)
  host.handle('biometric_key_delete', () => null)
  setPinRecordPorts({
    phraseStored: () => phraseStored,
    forgetStoredPhrase: () => {
      phraseStored = false
    },
    protectPhraseAtRest: protect,
  })
})
afterEach(() => {
  cleanup()
  uninstallNativeDouble()
  resetPinRecordPorts()
})

// The button waits for the availability check before it can be pressed.
async function enableButton() {
  const button = await screen.findByRole('button', { name: 'Enable biometric unlock' })
  await waitFor(() => expect(button.hasAttribute('disabled')).toBe(false))
  return button
}

describe('BiometricRows', () => {
  it('says when this computer has no biometric unlock, and offers nothing', async () => {
    available = false
    render(<BiometricRows phrase={PHRASE} />)
    await waitFor(() => expect(screen.getByTestId('biometric-unavailable').textContent).toBe('Biometric unlock is not available on this computer.'))
    expect(screen.queryByRole('button', { name: 'Enable biometric unlock' })).toBeNull()
  })

  it('turning it on enrols, turns the app lock on and lets the stored phrase go', async () => {
    render(<BiometricRows phrase={PHRASE} />)
    fireEvent.click(await enableButton())
    await waitFor(() => expect(screen.queryByRole('alert')?.textContent ?? screen.getByRole('status').textContent).toBe('Biometric unlock enabled.'))
    expect(isBiometricEnrolled()).toBe(true)
    expect(getSettings().appLockEnabled).toBe(true)
    expect(phraseStored).toBe(false)
    expect(screen.getByRole('button', { name: 'Disable biometric unlock' })).toBeTruthy()
  })

  it('a cancelled enrolment leaves no record and changes nothing', async () => {
    creates = ['cancelled']
    render(<BiometricRows phrase={PHRASE} />)
    fireEvent.click(await enableButton())
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('Biometric verification was cancelled.'))
    expect(isBiometricEnrolled()).toBe(false)
    expect(getSettings().appLockEnabled).toBe(false)
    expect(phraseStored).toBe(true)
  })

  it('an untrusted device is told to trust it first', async () => {
    localStorage.removeItem('marrowleaf.trusted')
    setPinRecordPorts({ trustedDevice: () => false })
    render(<BiometricRows phrase={PHRASE} />)
    fireEvent.click(await enableButton())
    expect(screen.getByRole('alert').textContent).toContain('Turn on "Trust this device" first.')
    expect(host.callsOf('biometric_key_create')).toHaveLength(0)
  })

  it.each([
    [false, 'Disable biometric unlock on this device? App lock will also be turned off.'],
    [true, 'Disable biometric unlock on this device?'],
  ])('disabling with a PIN wrap %s', async (pin, body) => {
    render(<BiometricRows phrase={PHRASE} />)
    fireEvent.click(await enableButton())
    await screen.findByRole('button', { name: 'Disable biometric unlock' })
    if (pin) {
      localStorage.setItem(LOCAL_WRAP_KEYS.salt, 'c2FsdA==')
      localStorage.setItem(LOCAL_WRAP_KEYS.iv, 'aXY=')
      localStorage.setItem(LOCAL_WRAP_KEYS.wrapped, 'Y3Q=')
    }
    fireEvent.click(screen.getByRole('button', { name: 'Disable biometric unlock' }))
    expect(screen.getByText(body)).toBeTruthy()
    const buttons = screen.getAllByRole('button', { name: 'Disable biometric unlock' })
    fireEvent.click(buttons[buttons.length - 1])
    await waitFor(() => expect(isBiometricEnrolled()).toBe(false))
    expect(host.callsOf('biometric_key_open')).toHaveLength(1)
    await waitFor(() => expect(host.callsOf('biometric_key_delete').length).toBeGreaterThan(0))
    // without a PIN the phrase is stored again and the app lock goes off; with one both stay
    expect(protect.mock.calls).toEqual(pin ? [] : [[PHRASE]])
    expect(getSettings().appLockEnabled).toBe(pin)
  })

  it('a phrase that cannot be stored again keeps everything as it was', async () => {
    render(<BiometricRows phrase={PHRASE} />)
    fireEvent.click(await enableButton())
    await screen.findByRole('button', { name: 'Disable biometric unlock' })
    protect.mockResolvedValueOnce(false)
    fireEvent.click(screen.getByRole('button', { name: 'Disable biometric unlock' }))
    const buttons = screen.getAllByRole('button', { name: 'Disable biometric unlock' })
    fireEvent.click(buttons[buttons.length - 1])
    await waitFor(() => expect(screen.getByRole('alert')).toBeTruthy())
    expect(isBiometricEnrolled()).toBe(true)
    expect(getSettings().appLockEnabled).toBe(true)
  })
})
