// @vitest-environment jsdom
import { bytesToBase64 } from '@marrowleaf/crypto'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { installNativeDouble, uninstallNativeDouble, type NativeDouble } from '@/test/nativeDouble'
import {
  ENROLLMENT_KEY,
  OLDER_KEYS,
  clearBiometric,
  enrollBiometric,
  isBiometricEnrolled,
  onLockKeysChanged,
  parseEnrollment,
  unlockSecret,
} from './biometric'
import { LOCAL_WRAP_KEYS, resetPinRecordPorts, setPinRecordPorts } from './pinRecords'

const PHRASE = 'legal winner thank year wave sausage worth useful legal winner thank yellow'
const hex = (bytes: Uint8Array) => [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('')

// The native key store, in memory: handles name secrets; `next` scripts the next answers.
interface Store {
  host: NativeDouble
  keys: Map<string, string>
  next: { create: unknown[]; open: unknown[]; authenticate: unknown[] }
  beforeAnswer?: () => void
}

function installStore(): Store {
  const host = installNativeDouble()
  const s: Store = { host, keys: new Map(), next: { create: [], open: [], authenticate: [] } }
  let n = 0
  const outcome = (queue: unknown[]) => {
    s.beforeAnswer?.()
    const o = queue.shift()
    if (typeof o === 'string' && !o.startsWith('=')) throw o
    return o
  }
  host.handle('biometric_available', () => true)
  host.handle('biometric_key_create', () => {
    const o = outcome(s.next.create)
    const handle = `se1.${String(++n).padStart(32, '0')}.00`
    const secret = typeof o === 'string' ? o.slice(1) : hex(crypto.getRandomValues(new Uint8Array(32)))
    s.keys.set(handle, secret)
    return { handle, secret }
  })
  host.handle('biometric_key_open', ({ handle }: { handle: string }) => {
    const o = outcome(s.next.open)
    if (typeof o === 'string') return o.slice(1)
    const secret = s.keys.get(handle)
    if (!secret) throw 'gone'
    return secret
  })
  host.handle('biometric_key_delete', ({ handle }: { handle: string }) => {
    s.keys.delete(handle)
    return null
  })
  host.handle('biometric_authenticate', () => outcome(s.next.authenticate) ?? true)
  return s
}

const record = () => parseEnrollment(localStorage.getItem(ENROLLMENT_KEY))
const deletes = (s: Store) => s.host.callsOf('biometric_key_delete').map((c) => (c.args as { handle: string }).handle)
const settle = () => new Promise((r) => setTimeout(r, 0))

let store: Store
beforeEach(() => {
  localStorage.clear()
  sessionStorage.clear()
  store = installStore()
})
afterEach(() => {
  uninstallNativeDouble()
  resetPinRecordPorts()
})

describe('enrolment on the native store', () => {
  it.each<[string, unknown[], string | null]>([
    ['a new key', [undefined], null],
    ['a cancelled prompt', ['cancelled'], 'user_cancelled'],
    ['no store', ['unsupported'], 'error'],
    ['a failed store', ['failed'], 'error'],
    ['an unknown rejection', ['something else'], 'error'],
    ['a secret too short', ['=abcd'], 'error'],
  ])('%s', async (_name, answers, reason) => {
    store.next.create = answers
    const r = await enrollBiometric(PHRASE, 'Enable biometric unlock', 'Cancel')
    if (reason === null) {
      expect(r).toEqual({ ok: true })
      expect(record()).toMatchObject({ v: 2, handle: [...store.keys.keys()][0] })
      expect(isBiometricEnrolled()).toBe(true)
      // no copy of the phrase or the secret in the page's storage
      const stored = JSON.stringify({ ...localStorage })
      expect(stored).not.toContain('legal')
      expect(stored).not.toContain([...store.keys.values()][0])
    } else {
      expect(r).toMatchObject({ ok: false, reason })
      expect(localStorage.getItem(ENROLLMENT_KEY)).toBeNull()
      await settle()
      // a key the store did make is not left behind
      expect(store.keys.size).toBe(0)
    }
    expect(store.host.callsOf('biometric_key_create')[0].args).toEqual({ reason: 'Enable biometric unlock', cancelLabel: 'Cancel' })
  })

  it('gives way to a tab that enrolled meanwhile and deletes its own new key', async () => {
    const other = JSON.stringify({ v: 2, handle: 'se1.other.00', iv: 'aXY=', wrapped: 'd3JhcA==' })
    store.beforeAnswer = () => localStorage.setItem(ENROLLMENT_KEY, other)
    const r = await enrollBiometric(PHRASE, 'Enable', 'Cancel')
    expect(r).toEqual({ ok: false, reason: 'changed', message: 'Enrolled in another tab.' })
    expect(localStorage.getItem(ENROLLMENT_KEY)).toBe(other)
    await settle()
    expect(store.keys.size).toBe(0)
    expect(deletes(store)).toHaveLength(1)
    expect(deletes(store)[0]).not.toBe('se1.other.00')
  })

  it('replaces an earlier enrolment and deletes its key', async () => {
    await enrollBiometric(PHRASE, 'Enable', 'Cancel')
    const first = record()
    await enrollBiometric(PHRASE, 'Enable', 'Cancel')
    await settle()
    expect(record()).not.toEqual(first)
    expect(deletes(store)).toEqual([first?.v === 2 && first.handle])
  })
})

describe('unlocking', () => {
  const PIN: Record<string, string> = {
    [LOCAL_WRAP_KEYS.salt]: 'c2FsdA==',
    [LOCAL_WRAP_KEYS.iv]: 'aXY=',
    [LOCAL_WRAP_KEYS.wrapped]: 'Y3Q=',
    [LOCAL_WRAP_KEYS.iterations]: '600000',
  }
  it.each<[string, unknown, { pin?: boolean; phrase?: boolean }, string | null, boolean]>([
    ['a match', undefined, {}, null, true],
    ['a cancel', 'cancelled', { pin: true }, 'cancelled', true],
    ['gone with a PIN wrap', 'gone', { pin: true }, 'gone', false],
    ['gone with the phrase stored', 'gone', { phrase: true }, 'gone', false],
    ['gone with no other way in', 'gone', {}, 'gone', true],
    ['unenrolled', 'unenrolled', { pin: true }, 'gone', true],
    ['a failure', 'failed', { pin: true }, 'unopened', true],
    ['an unknown rejection', 'busy', {}, 'unopened', true],
    ['a secret too short', '=00ff', {}, 'unopened', true],
    ['another secret', '=' + 'ab'.repeat(32), {}, 'unopened', true],
  ])('%s', async (_name, answer, ways, failure, kept) => {
    await enrollBiometric(PHRASE, 'Enable', 'Cancel')
    const handle = [...store.keys.keys()][0]
    if (ways.pin) for (const [k, v] of Object.entries(PIN)) localStorage.setItem(k, v)
    setPinRecordPorts({ phraseStored: () => !!ways.phrase })
    store.next.open = [answer]
    const r = await unlockSecret('Unlock', 'Cancel')
    expect(r).toEqual(failure === null ? { phrase: PHRASE } : { phrase: null, failure })
    expect(localStorage.getItem(ENROLLMENT_KEY) !== null).toBe(kept)
    await settle()
    expect(deletes(store)).toEqual(kept ? [] : [handle])
  })

  it('answers nothing when the enrolment changed during the prompt', async () => {
    await enrollBiometric(PHRASE, 'Enable', 'Cancel')
    store.beforeAnswer = () => localStorage.setItem(OLDER_KEYS[0], 'x')
    expect(await unlockSecret('Unlock', 'Cancel')).toEqual({ phrase: null, failure: 'cancelled' })
  })

  describe('an older record', () => {
    async function putOlder() {
      const raw = crypto.getRandomValues(new Uint8Array(32))
      const key = await crypto.subtle.importKey('raw', raw, 'AES-GCM', false, ['encrypt'])
      const iv = crypto.getRandomValues(new Uint8Array(12))
      const wrapped = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode(PHRASE)))
      localStorage.setItem('marrowleaf.bio.credentialId', 'Y3JlZA')
      localStorage.setItem('marrowleaf.bio.wrapKey', bytesToBase64(raw))
      localStorage.setItem('marrowleaf.bio.iv', bytesToBase64(iv))
      localStorage.setItem('marrowleaf.bio.wrapped', bytesToBase64(wrapped))
      localStorage.setItem('marrowleaf.bio.hkdfSalt', 'c2FsdA==')
    }
    const olderLeft = () => [...OLDER_KEYS, 'marrowleaf.bio.hkdfSalt'].filter((k) => localStorage.getItem(k) !== null)

    it.each<[string, unknown, unknown, { phrase: string | null; failure?: string }, boolean]>([
      ['converted to a native key', true, undefined, { phrase: PHRASE }, true],
      ['no native key could be made', true, 'unsupported', { phrase: null, failure: 'gone' }, false],
      ['the check was refused', false, undefined, { phrase: null, failure: 'cancelled' }, false],
    ])('%s: its keys are gone after the first unlock', async (_name, passed, create, want, converted) => {
      await putOlder()
      expect(isBiometricEnrolled()).toBe(true)
      store.next.authenticate = [passed]
      store.next.create = [create]
      expect(await unlockSecret('Unlock', 'Cancel')).toEqual(want)
      expect(olderLeft()).toEqual([])
      expect(record()?.v === 2).toBe(converted)
      if (converted) {
        store.next.open = [undefined]
        expect(await unlockSecret('Unlock', 'Cancel')).toEqual({ phrase: PHRASE })
      }
    })
  })
})

describe('clearing and watching', () => {
  it('clearBiometric deletes the native key with every record', async () => {
    await enrollBiometric(PHRASE, 'Enable', 'Cancel')
    localStorage.setItem('marrowleaf.bio.wrapKey', 'a2V5')
    const handle = [...store.keys.keys()][0]
    clearBiometric()
    await settle()
    expect(deletes(store)).toEqual([handle])
    expect(isBiometricEnrolled()).toBe(false)
    expect(Object.keys(localStorage).filter((k) => k.startsWith('marrowleaf.bio.'))).toEqual([])
  })

  it.each([
    ['marrowleaf.bio.enrollment', true],
    ['marrowleaf.bio.wrapped', true],
    ['marrowleaf.bio.credentialId', true],
    ['marrowleaf.pin.wrapped', true],
    [null, true],
    ['marrowleaf.theme', false],
  ])('onLockKeysChanged hears %s: %s', (key, heard) => {
    let calls = 0
    const off = onLockKeysChanged(() => calls++)
    window.dispatchEvent(new StorageEvent('storage', { key }))
    off()
    window.dispatchEvent(new StorageEvent('storage', { key }))
    expect(calls).toBe(heard ? 1 : 0)
  })
})
