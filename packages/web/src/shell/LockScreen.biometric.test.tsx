// @vitest-environment jsdom
// The lock screen's biometric part: one prompt by itself at start, the button for another, and
// the texts of each failure; a cancel leaves the PIN entry as it was.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { enrollBiometric, isBiometricEnrolled } from '@/security/biometric'
import { resetPinRecordPorts, setPinRecordPorts } from '@/security/pinRecords'
import { makePinWrap, replaceLocalWrap } from '@/security/pinVerifier'
import { installNativeDouble, uninstallNativeDouble, type NativeDouble } from '@/test/nativeDouble'
import LockScreen from './LockScreen'

const PHRASE = 'legal winner thank year wave sausage worth useful legal winner thank yellow'

let host: NativeDouble
let opens: unknown[]
beforeAll(async () => {
  await (await import('@/i18n/i18n')).bootLanguage
})
beforeEach(async () => {
  localStorage.clear()
  sessionStorage.clear()
  localStorage.setItem('marrowleaf.trusted', '1')
  host = installNativeDouble()
  const secret = 'c3'.repeat(32)
  host.handle('biometric_key_create', () => ({ handle: 'se1.' + '0'.repeat(32) + '.00', secret }))
  opens = []
  host.handle('biometric_key_open', () => {
    const o = opens.shift()
    if (o) throw o
    return secret
  })
  host.handle('biometric_key_delete', () => null)
  await enrollBiometric(PHRASE, 'Enable', 'Cancel')
  replaceLocalWrap(await makePinWrap('1234', PHRASE))
})
afterEach(() => {
  cleanup()
  uninstallNativeDouble()
  resetPinRecordPorts()
})

const openCalls = () => host.callsOf('biometric_key_open')

describe('LockScreen with biometric unlock', () => {
  it('prompts once by itself and a match opens the app', async () => {
    const onUnlock = vi.fn(async () => true)
    render(<LockScreen onUnlock={onUnlock} />)
    await waitFor(() => expect(onUnlock).toHaveBeenCalledWith(PHRASE, false))
    expect(openCalls()).toHaveLength(1)
    expect((openCalls()[0].args as { reason: string }).reason).toBe('Unlock with biometrics')
    expect(screen.getByText('Use your fingerprint, face, or PIN to continue.')).toBeTruthy()
  })

  it('a cancel of the first prompt leaves the PIN entry without a message; the button asks again', async () => {
    opens = ['cancelled', 'cancelled']
    const onUnlock = vi.fn(async () => true)
    render(<LockScreen onUnlock={onUnlock} />)
    await waitFor(() => expect(openCalls()).toHaveLength(1))
    await waitFor(() => expect(screen.getByRole('button', { name: 'Unlock with biometrics' }).hasAttribute('disabled')).toBe(false))
    expect(screen.queryByRole('alert')).toBeNull()
    expect(screen.getAllByLabelText(/^PIN \d$/)).toHaveLength(4)
    fireEvent.click(screen.getByRole('button', { name: 'Unlock with biometrics' }))
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('Biometric verification failed or was cancelled.'))
    expect(openCalls()).toHaveLength(2)
    expect(onUnlock).not.toHaveBeenCalled()
  })

  it.each([
    ['gone', 'Biometric unlock stopped working on this device and must be set up again.', false],
    ['failed', 'Biometric unlock could not open your notes.', true],
  ])('a %s key shows its text (button kept: %s)', async (tag, text, button) => {
    setPinRecordPorts({ phraseStored: () => false })
    opens = [tag]
    render(<LockScreen onUnlock={async () => true} />)
    await waitFor(() => expect(screen.getByRole('alert').textContent).toContain(text))
    expect(screen.queryByRole('button', { name: 'Unlock with biometrics' }) !== null).toBe(button)
    // "gone" with a PIN wrap removes the enrolment; the PIN remains
    expect(isBiometricEnrolled()).toBe(tag !== 'gone')
    expect(screen.getAllByLabelText(/^PIN \d$/)).toHaveLength(4)
  })

  it('without an enrolment there is no prompt and no button', async () => {
    localStorage.removeItem('marrowleaf.bio.enrollment')
    render(<LockScreen onUnlock={async () => true} />)
    expect(screen.getByText('Enter your PIN to continue.')).toBeTruthy()
    expect(screen.queryByRole('button', { name: 'Unlock with biometrics' })).toBeNull()
    expect(openCalls()).toHaveLength(0)
  })
})
