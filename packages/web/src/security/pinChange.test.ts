// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { getSettings, saveSettings } from '@/store/userSettings'
import type { UserSettings } from '@/store/userSettingsShape'
import { PHRASE_KEY, readLocalWrap, resetPinRecordPorts, setPinRecordPorts } from './pinRecords'
import { currentPinTag, openPinWrap, pinLockout, recordPinFailure, verifyPin } from './pinVerifier'
import { disableAppLock, enableAppLock, expectedVerifier, removeCredential, saveCredential } from './pinChange'

const PHRASE = 'legal winner thank year wave sausage worth useful legal winner thank yellow'

function device(protect: boolean) {
  const state = { stored: true }
  const ports = {
    trustedDevice: () => true,
    liveSignIn: () => ({ phrase: PHRASE, generation: 1 }),
    biometricEnrolled: () => false,
    phraseStored: () => state.stored,
    protectPhraseAtRest: vi.fn(async () => {
      if (protect) state.stored = true
      return protect
    }),
    forgetStoredPhrase: vi.fn(() => {
      state.stored = false
    }),
  }
  setPinRecordPorts(ports)
  return { state, ports }
}

beforeEach(() => {
  localStorage.clear()
  sessionStorage.clear()
  localStorage.setItem('marrowleaf.trusted', '1')
  saveSettings({ ...getSettings(), pinSalt: null, pinHash: null, appLockEnabled: false })
})
afterEach(() => resetPinRecordPorts())

// Everything a PIN change may touch, to compare before and after.
function records() {
  const pin = (k: string) => Object.keys(localStorage).filter((x) => x.startsWith(k)).sort().map((x) => [x, localStorage.getItem(x)])
  const s = getSettings()
  return {
    verifier: pin('marrowleaf.pin'),
    wrap: readLocalWrap(),
    settings: { pinSalt: s.pinSalt, pinHash: s.pinHash, wrap: s.pinWrapCiphertext, lock: s.appLockEnabled },
  }
}

async function setUpLockedPin(d: ReturnType<typeof device>) {
  expect(await saveCredential({ credential: '1111', kind: 'pin', phrase: PHRASE, expected: null })).toBe('saved')
  expect(await enableAppLock('1111', PHRASE, false)).toBe('saved')
  expect(d.state.stored).toBe(false)
}

describe('saveCredential', () => {
  it('a first PIN writes the verifier and the settings, and a change replaces both with a fresh wrap', async () => {
    const d = device(true)
    await setUpLockedPin(d)
    const first = records()
    expect(first.settings.pinSalt).toBeTruthy()
    expect((await verifyPin('1111')).valid).toBe(true)
    expect(await saveCredential({ credential: 'a new passcode', kind: 'passcode', phrase: PHRASE, expected: expectedVerifier() })).toBe('saved')
    expect((await verifyPin('a new passcode')).valid).toBe(true)
    expect(getSettings().pinSalt).not.toBe(first.settings.pinSalt)
    expect((await openPinWrap('a new passcode', readLocalWrap()!))?.phrase).toBe(PHRASE)
  })

  it.each<[string, (s: UserSettings) => unknown]>([
    ['throws', () => {
      throw new Error('quota exceeded')
    }],
    ['drops the write silently', () => undefined],
  ])('when the settings write %s, verifier, wrap, stored phrase and settings stay as they were', async (_c, writer) => {
    const d = device(true)
    await setUpLockedPin(d)
    d.state.stored = true // a phrase kept at rest too: it must stay
    const before = records()
    const outcome = await saveCredential({ credential: '2222', kind: 'pin', phrase: PHRASE, expected: expectedVerifier(), writer })
    expect(outcome).toBe('notSaved')
    expect(records()).toEqual(before)
    expect(d.state.stored).toBe(true)
    expect((await verifyPin('1111')).valid).toBe(true)
  })

  it('does not write over a PIN another tab set while this one derived', async () => {
    device(true)
    expect(await saveCredential({ credential: '1111', kind: 'pin', phrase: null, expected: null })).toBe('saved')
    const running = saveCredential({ credential: '2222', kind: 'pin', phrase: null, expected: expectedVerifier() })
    // The other tab's newer verifier.
    localStorage.setItem('marrowleaf.pinHash', btoa('x'.repeat(32)))
    const newer = currentPinTag()
    expect(await running).toBe('notSaved')
    expect(currentPinTag()).toBe(newer)
  })

  it('refuses a change made against a verifier the settings no longer hold', async () => {
    device(true)
    expect(await saveCredential({ credential: '1111', kind: 'pin', phrase: null, expected: null })).toBe('saved')
    const stale = { pinSalt: 'b2xk', pinHash: 'b2xk' }
    const before = records()
    expect(await saveCredential({ credential: '2222', kind: 'pin', phrase: null, expected: stale })).toBe('notSaved')
    expect(records()).toEqual(before)
  })
})

describe('removeCredential', () => {
  it('with the wrap as the only holder, stores the phrase first and then removes everything', async () => {
    const d = device(true)
    await setUpLockedPin(d)
    recordPinFailure()
    expect(await removeCredential(PHRASE, expectedVerifier())).toBe('saved')
    expect(d.ports.protectPhraseAtRest).toHaveBeenCalledWith(PHRASE)
    expect(d.state.stored).toBe(true)
    expect(readLocalWrap()).toBeNull()
    expect(currentPinTag()).toBeNull()
    expect(getSettings()).toMatchObject({ pinSalt: null, pinHash: null, pinWrapCiphertext: null })
    expect(pinLockout().attempts).toBe(0)
  })

  it('changes nothing when the phrase cannot be stored again', async () => {
    const d = device(true)
    await setUpLockedPin(d)
    d.ports.protectPhraseAtRest.mockImplementation(async () => false)
    const before = records()
    expect(await removeCredential(PHRASE, expectedVerifier())).toBe('phraseNotSaved')
    expect(records()).toEqual(before)
    expect(d.state.stored).toBe(false)
  })

  it('when the settings write fails, puts the wrap and verifier back and forgets the phrase it stored', async () => {
    const d = device(true)
    await setUpLockedPin(d)
    const before = records()
    const outcome = await removeCredential(PHRASE, expectedVerifier(), () => {
      throw new Error('quota exceeded')
    })
    expect(outcome).toBe('notSaved')
    expect(records()).toEqual(before)
    expect(d.state.stored).toBe(false)
  })
})

describe('the app lock', () => {
  it('turning it off stores the phrase again, and changes nothing when that fails', async () => {
    const d = device(true)
    await setUpLockedPin(d)
    d.ports.protectPhraseAtRest.mockImplementation(async () => false)
    expect(await disableAppLock(PHRASE)).toBe('phraseNotSaved')
    expect(getSettings().appLockEnabled).toBe(true)
    d.ports.protectPhraseAtRest.mockImplementation(async () => {
      d.state.stored = true
      return true
    })
    expect(await disableAppLock(PHRASE)).toBe('saved')
    expect(getSettings().appLockEnabled).toBe(false)
    expect(d.state.stored).toBe(true)
  })

  it('is refused on an untrusted device outside the demo', async () => {
    device(true)
    expect(await saveCredential({ credential: '1111', kind: 'pin', phrase: null, expected: null })).toBe('saved')
    setPinRecordPorts({ trustedDevice: () => false })
    expect(await enableAppLock('1111', PHRASE, false)).toBe('refused')
    expect(getSettings().appLockEnabled).toBe(false)
  })

  it('keeps no phrase copy under the lock once on', async () => {
    const d = device(true)
    await setUpLockedPin(d)
    expect(localStorage.getItem(PHRASE_KEY)).toBeNull()
    expect(getSettings().appLockEnabled).toBe(true)
    expect((await openPinWrap('1111', readLocalWrap()!))?.phrase).toBe(PHRASE)
  })
})
