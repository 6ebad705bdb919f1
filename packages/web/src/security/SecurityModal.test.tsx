// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { getSettings } from '@/store/userSettings'
import { resetPinRecordPorts, setPinRecordPorts } from './pinRecords'
import { currentPinTag, verifyPin } from './pinVerifier'
import { setSecurityHost } from './securityHost'
import { SecurityModal } from './SecurityModal'

const PHRASE = 'legal winner thank year wave sausage worth useful legal winner thank yellow'

beforeAll(async () => {
  await (await import('@/i18n/i18n')).bootLanguage
})
beforeEach(() => {
  localStorage.clear()
  sessionStorage.clear()
  localStorage.setItem('marrowleaf.trusted', '1')
  setPinRecordPorts({ liveSignIn: () => ({ phrase: PHRASE, generation: 1 }), phraseStored: () => true })
})
afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
  resetPinRecordPorts()
})

function pasteInto(label: RegExp, pin: string) {
  fireEvent.paste(screen.getAllByLabelText(label)[0], { clipboardData: { getData: () => pin } })
}

async function setPinThroughTab() {
  fireEvent.click(screen.getByRole('button', { name: 'Set a PIN' }))
  pasteInto(/^PIN \d$/, '1234')
  pasteInto(/^PIN \(2\) \d$/, '1234')
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save PIN' })))
}

describe('SecurityModal PIN tab', () => {
  it('sets a PIN', async () => {
    render(<SecurityModal phrase={PHRASE} onClose={() => {}} />)
    await setPinThroughTab()
    await screen.findByText('PIN saved.', {}, { timeout: 5_000 })
    expect((await verifyPin('1234')).valid).toBe(true)
    expect(getSettings().pinHash).toBeTruthy()
  })

  it('a settings write that fails leaves no PIN and says nothing was changed', async () => {
    const real = Storage.prototype.setItem
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, k: string, v: string) {
      if (k === 'marrowleaf.settings') throw new DOMException('full', 'QuotaExceededError')
      real.call(this, k, v)
    })
    render(<SecurityModal phrase={PHRASE} onClose={() => {}} />)
    await setPinThroughTab()
    await screen.findByText('This device could not save the change, so nothing was changed. Try again.', {}, { timeout: 5_000 })
    expect(currentPinTag()).toBeNull()
    expect(getSettings().pinHash).toBeNull()
  })

  it('PINs that differ are refused', async () => {
    render(<SecurityModal phrase={PHRASE} onClose={() => {}} />)
    fireEvent.click(screen.getByRole('button', { name: 'Set a PIN' }))
    pasteInto(/^PIN \d$/, '1234')
    pasteInto(/^PIN \(2\) \d$/, '1235')
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save PIN' })))
    expect(screen.getByText('PINs do not match.')).toBeTruthy()
    expect(currentPinTag()).toBeNull()
  })
})

describe('SecurityModal Lock tab', () => {
  it.each([
    [true, 1],
    [false, 0],
  ])('shows "Hide from screen capture" only where capture can be blocked (%s)', (can, count) => {
    setSecurityHost({ canBlockCapture: () => can })
    render(<SecurityModal phrase={PHRASE} onClose={() => {}} defaultTab="biometric" />)
    expect(screen.queryAllByText('Hide from screen capture')).toHaveLength(count)
    setSecurityHost({ canBlockCapture: () => false })
  })

  it('without a credential offers "Set a PIN", which goes to the PIN tab and back once a PIN is made', async () => {
    render(<SecurityModal phrase={PHRASE} onClose={() => {}} defaultTab="biometric" />)
    expect(screen.getByText('The app lock needs a PIN or biometric unlock on this device.')).toBeTruthy()
    fireEvent.click(screen.getByRole('button', { name: 'Set a PIN' }))
    await setPinThroughTab()
    await waitFor(() => expect(screen.getByText('Lock app on open')).toBeTruthy(), { timeout: 5_000 })
    expect(screen.queryByText('The app lock needs a PIN or biometric unlock on this device.')).toBeNull()
  })
})
