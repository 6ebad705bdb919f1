// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { base64ToBytes, bytesToBase64 } from '@marrowleaf/crypto'
import {
  LOCAL_WRAP_KEYS, PIN_FAIL_COUNT_KEY, VERIFIER_KEYS, readLocalWrap, resetPinRecordPorts, setPinRecordPorts,
  settingsWrap, usableIterations,
} from './pinRecords'
import {
  ATTEMPT_LOCK, ATTEMPT_WAIT_MS, PIN_ITERATIONS, PinAttemptBusyError, attemptCredential, attemptWrap, constantTimeEqual, credentialKind, hashNewPin, kindOfSalt,
  makePinWrap, openPinWrap, passcodeRules, pinLockout, pinVerifierTag, recordPinFailure, clearPinFailures,
  replaceLocalWrap, replacePinVerifier, unlockExpired, verifyPin,
} from './pinVerifier'
import { defaultSettings } from '@/store/userSettingsShape'

const PHRASE = 'abandon math mimic master filter design carbon crystal rookie group knife young'
let generation = 1

beforeEach(() => {
  localStorage.clear()
  sessionStorage.clear()
  generation = 1
  setPinRecordPorts({ trustedDevice: () => true, liveSignIn: () => ({ phrase: PHRASE, generation }) })
})
afterEach(() => resetPinRecordPorts())

// A verifier made at a chosen count, as an older version or another device would have stored it.
async function legacyVerifier(pin: string, iterations: number, saltBytes = 16) {
  const salt = crypto.getRandomValues(new Uint8Array(saltBytes))
  const base = await crypto.subtle.importKey('raw', new TextEncoder().encode(pin.normalize('NFC')), 'PBKDF2', false, ['deriveBits'])
  const bits = await crypto.subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations }, base, 256)
  return { pinSalt: bytesToBase64(salt), pinHash: bytesToBase64(new Uint8Array(bits)) }
}

function storeVerifier(v: { pinSalt: string; pinHash: string }, iterations?: string) {
  localStorage.setItem(VERIFIER_KEYS.salt, v.pinSalt)
  localStorage.setItem(VERIFIER_KEYS.hash, v.pinHash)
  if (iterations !== undefined) localStorage.setItem(VERIFIER_KEYS.iterations, iterations)
}

describe('passcodeRules', () => {
  it.each([
    ['12345678', { length: true, notDigits: false, max: true, ok: false }],
    ['abc', { length: false, notDigits: true, max: true, ok: false }],
    ['abcdefg1', { length: true, notDigits: true, max: true, ok: true }],
    ['a'.repeat(256), { length: true, notDigits: true, max: true, ok: true }],
    ['a'.repeat(257), { length: true, notDigits: true, max: false, ok: false }],
    // 256 astral code points are 512 UTF-16 units and still allowed.
    ['😀'.repeat(256), { length: true, notDigits: true, max: true, ok: true }],
    ['😀'.repeat(257), { length: true, notDigits: true, max: false, ok: false }],
    // Seven letters plus a combining accent: 8 units but 7 code points once composed.
    ['abcdefe\u0301', { length: false, notDigits: true, max: true, ok: false }],
  ])('%j', (passcode, expected) => {
    expect(passcodeRules(passcode)).toEqual(expected)
  })
})

describe('verifyPin', () => {
  it('a passcode stored from composed input verifies when typed decomposed, and a wrong one does not', async () => {
    const composed = 'caf\u00e9-au-lait'
    const record = await hashNewPin(composed)
    expect(kindOfSalt(record.pinSalt)).toBe('passcode')
    expect(base64ToBytes(record.pinSalt)).toHaveLength(24)
    expect(record.pinIterations).toBe(PIN_ITERATIONS)
    storeVerifier(record, String(record.pinIterations))
    expect(await verifyPin('cafe\u0301-au-lait')).toEqual({ valid: true, needsRehash: false })
    expect(await verifyPin('cafe-au-lait')).toEqual({ valid: false, needsRehash: false })
  })

  it('a PIN gets a 16-byte salt', async () => {
    const record = await hashNewPin('1234')
    expect(base64ToBytes(record.pinSalt)).toHaveLength(16)
    expect(kindOfSalt(record.pinSalt)).toBe('pin')
  })

  it.each([
    ['none', undefined],
    ['10^12', '1000000000000'],
    ['-5', '-5'],
    ['abc', 'abc'],
  ])('a stored count of %s acts as absent: 100,000, asking for a re-hash, within 2 s', async (_c, stored) => {
    storeVerifier(await legacyVerifier('4821', 100_000), stored)
    const started = performance.now()
    expect(await verifyPin('4821')).toEqual({ valid: true, needsRehash: true })
    expect(await verifyPin('0000')).toEqual({ valid: false, needsRehash: false })
    expect(performance.now() - started).toBeLessThan(2_000)
  })

  it('a record whose count is missing but made at 600,000 matches on the second count and stores it', async () => {
    storeVerifier(await legacyVerifier('4821', 600_000), '1000000000000')
    expect(await verifyPin('4821')).toEqual({ valid: true, needsRehash: false })
    expect(localStorage.getItem(VERIFIER_KEYS.iterations)).toBe('600000')
  })

  it('drops its answer when the verifier changes while it runs', async () => {
    storeVerifier(await legacyVerifier('4821', 100_000), '100000')
    const running = verifyPin('4821')
    localStorage.setItem(VERIFIER_KEYS.hash, bytesToBase64(new Uint8Array(32)))
    expect(await running).toEqual({ valid: false, needsRehash: false, changed: true })
  })

  it('drops its answer when the sign-in moves while it runs', async () => {
    storeVerifier(await legacyVerifier('4821', 100_000), '100000')
    const running = verifyPin('4821')
    generation += 1
    expect((await running).changed).toBe(true)
  })
})

describe('usableIterations', () => {
  it.each([
    [100_000, 100_000], [2_000_000, 2_000_000], [600_000, 600_000], ['600000', 600_000],
    [99_999, null], [2_000_001, null], [1e12, null], [-5, null], ['abc', null], [600_000.5, null],
    [Number.NaN, null], [null, null], [undefined, null], ['', null],
  ])('%j → %j', (value, expected) => {
    expect(usableIterations(value)).toBe(expected)
  })

  it('a synced wrap count of 10^12 reads as 100,000 and the record keeps its value', () => {
    const s = { ...defaultSettings(), pinWrapSalt: 'c2FsdA==', pinWrapIV: 'aXY=', pinWrapCiphertext: 'Y3Q=', pinWrapIterations: 1e12 }
    expect(settingsWrap(s)?.iterations).toBe(100_000)
    expect(s.pinWrapIterations).toBe(1e12)
  })
})

describe('the lock-out schedule', () => {
  const t0 = 1_700_000_000_000
  it.each([
    [4, false, 0],
    [5, true, 30],
    [6, true, 60],
    [7, true, 120],
  ])('after %i failures: locked %s for %is', (failures, locked, seconds) => {
    let last = recordPinFailure(t0)
    for (let i = 1; i < failures; i++) last = recordPinFailure(t0)
    expect(last).toEqual({ locked, secondsLeft: seconds, attempts: failures })
    expect(pinLockout(t0)).toEqual({ locked, secondsLeft: seconds, attempts: failures })
    expect(pinLockout(t0 + seconds * 1000).locked).toBe(false)
  })

  it('a success resets the counters', async () => {
    for (let i = 0; i < 4; i++) recordPinFailure(t0)
    const r = await attemptCredential(async () => 'ok', () => t0)
    expect(r).toEqual({ kind: 'ok', value: 'ok' })
    expect(localStorage.getItem(PIN_FAIL_COUNT_KEY)).toBeNull()
    expect(pinLockout(t0).attempts).toBe(0)
  })

  it('counts the failure before the check completes, so a parallel attempt sees it', async () => {
    for (let i = 0; i < 4; i++) recordPinFailure(t0)
    let release!: () => void
    const gate = new Promise<void>((r) => (release = r))
    const first = attemptCredential(async () => {
      await gate
      return null
    }, () => t0)
    // The other tab's attempt while the first one still runs.
    const second = await attemptCredential(async () => 'would pass', () => t0)
    expect(second).toEqual({ kind: 'locked', secondsLeft: 30, attempts: 5 })
    release()
    expect(await first).toEqual({ kind: 'wrong', locked: true, secondsLeft: 30, attempts: 5 })
  })

  describe('across tabs', () => {
    // The browser's Web Locks: one holder per name, the others wait in turn.
    function stubLocks() {
      const tails = new Map<string, Promise<unknown>>()
      const request = <T,>(name: string, options: { signal?: AbortSignal }, run: () => Promise<T>): Promise<T> => {
        const signal = options.signal
        // A request aborted while it waits leaves the queue at once, without running.
        const aborted = new Promise<never>((_, reject) =>
          signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))),
        )
        const before = tails.get(name) ?? Promise.resolve()
        const mine = Promise.race([before, aborted]).then(() => run())
        tails.set(name, Promise.all([before, mine]).catch(() => before))
        return mine
      }
      vi.stubGlobal('navigator', { ...navigator, locks: { request } })
    }
    afterEach(() => {
      vi.unstubAllGlobals()
      vi.useRealTimers()
    })

    it('an attempt waits for another tab\'s and reads the counter it left, which this tab saw late', async () => {
      stubLocks()
      for (let i = 0; i < 4; i++) recordPinFailure(t0)
      let release: (() => void) | null = null
      // The other tab holds its turn; its counted failure reaches this tab's copy of storage only later.
      const elsewhere = navigator.locks.request(ATTEMPT_LOCK, {}, () => new Promise<void>((r) => (release = r)))
      await vi.waitFor(() => expect(release).not.toBeNull())
      const check = vi.fn(async () => null)
      const mine = attemptCredential(check, () => t0)
      await new Promise((r) => setTimeout(r, 0))
      recordPinFailure(t0)
      release!()
      await elsewhere
      expect(await mine).toEqual({ kind: 'locked', secondsLeft: 30, attempts: 5 })
      expect(check).not.toHaveBeenCalled()
    })

    it('gives up without checking when the other tab\'s turn does not end', async () => {
      stubLocks()
      vi.useFakeTimers()
      void navigator.locks.request(ATTEMPT_LOCK, {}, () => new Promise<void>(() => {}))
      const check = vi.fn(async () => 'x')
      const mine = attemptCredential(check, () => t0)
      const settled = expect(mine).rejects.toBeInstanceOf(PinAttemptBusyError)
      await vi.advanceTimersByTimeAsync(ATTEMPT_WAIT_MS)
      await settled
      expect(check).not.toHaveBeenCalled()
      expect(pinLockout(t0).attempts).toBe(0)
    })
  })

  it('refuses to check when the failure cannot be counted', async () => {
    const check = vi.fn(async () => 'x')
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota')
    })
    await expect(attemptCredential(check)).rejects.toThrow('counter')
    spy.mockRestore()
    expect(check).not.toHaveBeenCalled()
  })

  it('a clock set back cannot stretch the lock-out beyond the schedule', () => {
    for (let i = 0; i < 5; i++) recordPinFailure(t0 + 10_000_000)
    expect(pinLockout(t0).secondsLeft).toBe(30)
    // The lock-out then runs down from the moment the clock went back, and ends.
    expect(pinLockout(t0 + 20_000).secondsLeft).toBe(10)
    expect(pinLockout(t0 + 30_000).locked).toBe(false)
    clearPinFailures()
    expect(pinLockout(t0).locked).toBe(false)
  })
})

describe('the PIN wrap', () => {
  it('wraps and opens the phrase, with a 12-byte IV; a wrong PIN opens nothing', async () => {
    const w = await makePinWrap('1234', PHRASE)
    expect(base64ToBytes(w.iv)).toHaveLength(12)
    expect(base64ToBytes(w.salt)).toHaveLength(16)
    expect(w.iterations).toBe(600_000)
    expect(await openPinWrap('1234', w)).toEqual({ phrase: PHRASE, iterations: 600_000 })
    expect(await openPinWrap('1235', w)).toBeNull()
  })

  it('a wrap whose count is out of range opens with 600,000 after trying 100,000, within 2 s', async () => {
    const w = await makePinWrap('passcode-1', PHRASE, 'passcode')
    const started = performance.now()
    expect(await openPinWrap('passcode-1', { ...w, iterations: 1e12 })).toEqual({ phrase: PHRASE, iterations: 600_000 })
    expect(performance.now() - started).toBeLessThan(2_000)
  })

  it('the credential kind comes from the wrap salt, else from the verifier', async () => {
    expect(credentialKind()).toBeNull()
    storeVerifier(await hashNewPin('1234'))
    expect(credentialKind()).toBe('pin')
    const w = await makePinWrap('a long passcode', PHRASE, 'passcode')
    expect(replaceLocalWrap(w)).not.toBeNull()
    expect(credentialKind()).toBe('passcode')
  })

  // A synced wrap whose salt is of no known length (or no Base64 at all) says nothing of the
  // kind: the verifier's decides, so a passcode is not asked for in four digit cells.
  it.each([
    ['20 bytes', bytesToBase64(new Uint8Array(20))],
    ['no Base64', '%%%'],
  ])('a wrap salt of %s leaves the kind to the verifier', async (_, salt) => {
    storeVerifier(await hashNewPin('a long passcode', 'passcode'))
    const w = await makePinWrap('a long passcode', PHRASE, 'passcode')
    expect(replaceLocalWrap({ ...w, salt })).not.toBeNull()
    expect(credentialKind()).toBe('passcode')
  })

  it('counted wrap attempts: wrong, then right', async () => {
    const w = await makePinWrap('1234', PHRASE)
    replaceLocalWrap(w)
    expect(await attemptWrap('9999')).toMatchObject({ kind: 'wrong', attempts: 1 })
    expect(await attemptWrap('1234')).toEqual({ kind: 'ok', value: { phrase: PHRASE, iterations: 600_000 } })
    expect(pinLockout().attempts).toBe(0)
  })
})

describe('replacing records', () => {
  it('a verifier that does not read back is undone and answers null', async () => {
    const old = await legacyVerifier('1111', 100_000)
    storeVerifier(old, '100000')
    const next = await hashNewPin('2222')
    const real = Storage.prototype.setItem
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, k: string, v: string) {
      if (k === VERIFIER_KEYS.hash) return // dropped silently
      real.call(this, k, v)
    })
    expect(replacePinVerifier(next)).toBeNull()
    spy.mockRestore()
    expect(pinVerifierTag()).toBe(pinVerifierTag(old))
    expect(localStorage.getItem(VERIFIER_KEYS.iterations)).toBe('100000')
  })

  it('the undo restores the earlier verifier, but not over a newer one from another tab', async () => {
    const old = await legacyVerifier('1111', 100_000)
    storeVerifier(old, '100000')
    const undo = replacePinVerifier(await hashNewPin('2222'))!
    undo()
    expect(pinVerifierTag()).toBe(pinVerifierTag(old))
    const undo2 = replacePinVerifier(await hashNewPin('3333'))!
    const newer = await hashNewPin('4444')
    storeVerifier(newer, '600000')
    undo2()
    expect(pinVerifierTag()).toBe(pinVerifierTag(newer))
  })

  it('on an untrusted device the verifier goes to the session and a stale local copy goes', async () => {
    storeVerifier(await legacyVerifier('1111', 100_000), '100000')
    setPinRecordPorts({ trustedDevice: () => false })
    const next = await hashNewPin('2222')
    expect(replacePinVerifier(next)).not.toBeNull()
    expect(localStorage.getItem(VERIFIER_KEYS.salt)).toBeNull()
    expect(sessionStorage.getItem(VERIFIER_KEYS.salt)).toBe(next.pinSalt)
    expect((await verifyPin('2222')).valid).toBe(true)
  })

  it('a wrap write that fails part-way leaves the earlier wrap whole', async () => {
    const old = await makePinWrap('1111', PHRASE)
    replaceLocalWrap(old)
    const real = Storage.prototype.setItem
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, k: string, v: string) {
      if (k === LOCAL_WRAP_KEYS.wrapped && v !== old.ciphertext) throw new Error('quota')
      real.call(this, k, v)
    })
    expect(replaceLocalWrap(await makePinWrap('2222', PHRASE))).toBeNull()
    spy.mockRestore()
    expect(readLocalWrap()).toEqual(old)
  })
})

describe('constantTimeEqual', () => {
  it.each([
    [[1, 2, 3], [1, 2, 3], true],
    [[1, 2, 3], [1, 2, 4], false],
    [[1, 2], [1, 2, 0], false],
    [[], [], true],
  ])('%j vs %j', (a, b, same) => {
    expect(constantTimeEqual(new Uint8Array(a), new Uint8Array(b))).toBe(same)
  })
})

describe('unlockExpired', () => {
  const now = 1_700_000_000_000
  it.each([
    [-1, now - 86_400_000, false],
    [-1, null, true],
    [0, now, true],
    [5, now - 4 * 60_000, false],
    [5, now - 5 * 60_000, true],
    [5, null, true],
  ])('timeout %i, stamp %s → expired %s', (minutes, stamp, expired) => {
    if (stamp !== null) sessionStorage.setItem('marrowleaf.pinUnlockedAt', String(stamp))
    expect(unlockExpired('marrowleaf.pinUnlockedAt', minutes, now)).toBe(expired)
  })
})
