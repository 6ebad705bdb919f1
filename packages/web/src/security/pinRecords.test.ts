// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  LOCAL_WRAP_KEYS, type PinRecordPorts, VERIFIER_KEYS, persistPhrase, readLocalWrap, resetPinRecordPorts,
  restoreSessionPhrase, setPinRecordPorts, storePinWrap, writeLocalWrap,
} from './pinRecords'
import { type UserSettings, defaultSettings } from '@/store/userSettingsShape'

const PHRASE = 'abandon math mimic master filter design carbon crystal rookie group knife young'
// Of the shape of a real wrap: a 16-byte salt, a 12-byte IV, a tag and some ciphertext.
const b64 = (n: number, fill: number) => btoa(String.fromCharCode(...new Array<number>(n).fill(fill)))
const WRAP = { salt: b64(16, 1), iv: b64(12, 2), ciphertext: b64(60, 3), iterations: 600_000 }
const withWrap = (s: UserSettings, w = WRAP): UserSettings => ({
  ...s,
  pinWrapSalt: w.salt,
  pinWrapIV: w.iv,
  pinWrapCiphertext: w.ciphertext,
  pinWrapIterations: w.iterations,
})

function device(over: Partial<PinRecordPorts> & { stored?: boolean } = {}) {
  const state = { stored: over.stored ?? false, generation: 1 }
  const ports: PinRecordPorts = {
    trustedDevice: () => true,
    liveSignIn: () => ({ phrase: PHRASE, generation: state.generation }),
    biometricEnrolled: () => false,
    phraseStored: () => state.stored,
    protectPhraseAtRest: vi.fn(async () => {
      state.stored = true
      return true
    }),
    forgetStoredPhrase: vi.fn(() => {
      state.stored = false
    }),
    wrapWithheld: () => false,
    storedSettings: () => defaultSettings(),
    ...over,
  }
  setPinRecordPorts(ports)
  return { state, ports }
}

beforeEach(() => {
  localStorage.clear()
  sessionStorage.clear()
})
afterEach(() => resetPinRecordPorts())

describe('storePinWrap with a wrap in the settings', () => {
  it('copies the wrap on a trusted, signed-in device and then forgets the stored phrase under the app lock', async () => {
    const { ports } = device({ stored: true })
    await storePinWrap({ ...withWrap(defaultSettings()), appLockEnabled: true }, PHRASE)
    expect(readLocalWrap()).toEqual(WRAP)
    expect(ports.forgetStoredPhrase).toHaveBeenCalledOnce()
  })

  it.each([
    ['an untrusted device', { trustedDevice: () => false }],
    ['no live sign-in', { liveSignIn: () => null }],
  ])('writes nothing on %s', async (_case, over) => {
    device(over)
    await storePinWrap(withWrap(defaultSettings()), PHRASE)
    expect(readLocalWrap()).toBeNull()
  })

  it('removes the wrap it just wrote when the sign-in ended meanwhile', async () => {
    let calls = 0
    device({ liveSignIn: () => (calls++ === 0 ? { phrase: PHRASE, generation: 1 } : null) })
    await storePinWrap(withWrap(defaultSettings()), PHRASE)
    expect(readLocalWrap()).toBeNull()
  })

  it('keeps the stored phrase for another phrase than the live one, or without the app lock', async () => {
    const { ports } = device({ stored: true })
    await storePinWrap({ ...withWrap(defaultSettings()), appLockEnabled: true }, PHRASE.replace('young', 'yield'))
    await storePinWrap(withWrap(defaultSettings()), PHRASE)
    expect(ports.forgetStoredPhrase).not.toHaveBeenCalled()
  })

  it.each([
    ['a salt of 20 bytes', { ...WRAP, salt: b64(20, 1) }],
    ['an IV of 16 bytes', { ...WRAP, iv: b64(16, 2) }],
    ['no ciphertext beyond the tag', { ...WRAP, ciphertext: b64(16, 3) }],
    ['a ciphertext that is no Base64', { ...WRAP, ciphertext: '%%%%' }],
  ])('a synced wrap with %s replaces no local wrap and lets go of no stored phrase', async (_, damaged) => {
    const { ports } = device({ stored: true })
    const mine = { ...WRAP, ciphertext: b64(60, 9) }
    writeLocalWrap(mine)
    await storePinWrap({ ...withWrap(defaultSettings(), damaged), appLockEnabled: true }, PHRASE)
    expect(readLocalWrap()).toEqual(mine)
    expect(ports.forgetStoredPhrase).not.toHaveBeenCalled()
  })

  it('counts a wrap without iterations as 100,000', async () => {
    device()
    await storePinWrap({ ...withWrap(defaultSettings()), pinWrapIterations: null }, PHRASE)
    expect(readLocalWrap()?.iterations).toBe(100_000)
  })
})

describe('storePinWrap without a wrap in the settings', () => {
  // The local wrap is the only holder of the phrase unless biometrics or a stored phrase also hold it.
  it.each([
    // case, biometric, stored phrase, phrase passed, storing succeeds, wrap stays
    ['only holder, no phrase passed', false, false, false, true, true],
    ['only holder, phrase passed, storing fails', false, false, true, false, true],
    ['only holder, phrase passed, storing succeeds', false, false, true, true, false],
    ['phrase stored, no phrase passed', false, true, false, true, false],
    ['biometric enrolled, no phrase passed', true, false, false, true, false],
    ['phrase stored, phrase passed', false, true, true, true, false],
  ])('%s', async (_case, bio, stored, passPhrase, storing, stays) => {
    device({ biometricEnrolled: () => bio, stored, protectPhraseAtRest: async () => storing })
    writeLocalWrap(WRAP)
    await storePinWrap(defaultSettings(), passPhrase ? PHRASE : undefined)
    expect(readLocalWrap() !== null).toBe(stays)
  })

  it('leaves the wrap alone while the stored record withholds its wrap', async () => {
    device({ wrapWithheld: () => true, stored: true })
    writeLocalWrap(WRAP)
    await storePinWrap(defaultSettings(), PHRASE)
    expect(readLocalWrap()).toEqual(WRAP)
  })

  it('keeps the wrap with the default parts (nothing else is known to hold the phrase)', async () => {
    resetPinRecordPorts()
    writeLocalWrap(WRAP)
    await storePinWrap(defaultSettings(), PHRASE)
    expect(readLocalWrap()).toEqual(WRAP)
  })
})

describe('persistPhrase and restoreSessionPhrase', () => {
  function withVerifier() {
    localStorage.setItem(VERIFIER_KEYS.salt, 'cw==')
    localStorage.setItem(VERIFIER_KEYS.hash, 'aA==')
    localStorage.setItem('marrowleaf.pinFailCount', '3')
  }

  it('stores the phrase first when the wrap is its only holder, then clears the PIN records', async () => {
    const { state } = device()
    writeLocalWrap(WRAP)
    withVerifier()
    const settings = { ...withWrap(defaultSettings()), pinSalt: 'cw==', pinHash: 'aA==', pinIterations: 600_000 }
    const done = await persistPhrase(settings, PHRASE)
    expect(state.stored).toBe(true)
    expect(done?.phraseStored).toBe(true)
    expect(done?.settings).toMatchObject({ pinSalt: null, pinHash: null, pinIterations: null, pinWrapSalt: null,
      pinWrapIV: null, pinWrapCiphertext: null, pinWrapIterations: null })
    expect(readLocalWrap()).toBeNull()
    expect(localStorage.getItem(VERIFIER_KEYS.hash)).toBeNull()
    expect(localStorage.getItem('marrowleaf.pinFailCount')).toBeNull()
  })

  it('does nothing when the phrase cannot be stored and the wrap is its only holder', async () => {
    device({ protectPhraseAtRest: async () => false })
    writeLocalWrap(WRAP)
    expect(await persistPhrase(defaultSettings(), PHRASE)).toBeNull()
    expect(readLocalWrap()).toEqual(WRAP)
  })

  it('takes the stored phrase back when the removal is no longer wanted after storing it', async () => {
    const { state, ports } = device()
    writeLocalWrap(WRAP)
    let checks = 0
    expect(await persistPhrase(defaultSettings(), PHRASE, () => checks++ === 0)).toBeNull()
    expect(ports.forgetStoredPhrase).toHaveBeenCalledOnce()
    expect(state.stored).toBe(false)
    expect(readLocalWrap()).toEqual(WRAP)
  })

  it('restores the verifier and wrap of the stored record after a failed settings change', async () => {
    const record = { ...withWrap(defaultSettings()), pinSalt: 'cw==', pinHash: 'aA==', pinIterations: 600_000 }
    const { state } = device({ storedSettings: () => record })
    writeLocalWrap(WRAP)
    const done = await persistPhrase(record, PHRASE)
    expect(done).not.toBeNull()
    await restoreSessionPhrase(PHRASE, done!)
    expect(readLocalWrap()).toEqual(WRAP)
    expect(localStorage.getItem(VERIFIER_KEYS.hash)).toBe('aA==')
    expect(state.stored).toBe(false) // the wrap holds it alone again, as before
  })
})

it('stores the local wrap under its four keys', () => {
  writeLocalWrap(WRAP)
  expect(localStorage.getItem(LOCAL_WRAP_KEYS.wrapped)).toBe(WRAP.ciphertext)
  expect(localStorage.getItem(LOCAL_WRAP_KEYS.iterations)).toBe('600000')
})
