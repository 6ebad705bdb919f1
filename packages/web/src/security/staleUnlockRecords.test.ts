// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { readAuthLog } from '@/store/db'
import { LOCAL_WRAP_KEYS } from './pinRecords'
import { DROPPED_DOORS_EVENT, dropSignedOutDoors } from './staleUnlockRecords'
import { installNativeDouble, uninstallNativeDouble } from '@/test/nativeDouble'

type Entries = Record<string, string>

const PIN_WRAP: Entries = {
  [LOCAL_WRAP_KEYS.salt]: 'c2FsdA==',
  [LOCAL_WRAP_KEYS.iv]: 'aXY=',
  [LOCAL_WRAP_KEYS.wrapped]: 'Y3Q=',
  [LOCAL_WRAP_KEYS.iterations]: '600000',
}
const BIO_V2: Entries = {
  'marrowleaf.bio.enrollment': JSON.stringify({ v: 2, handle: 'se1.0a0b.0c0d', iv: 'aXY=', wrapped: 'd3JhcA==' }),
}
const BIO_OLDER: Entries = { 'marrowleaf.bio.wrapKey': 'a2V5', 'marrowleaf.bio.wrapped': 'd3JhcA==', 'marrowleaf.bio.iv': 'aXY=' }
const ANNOUNCED: Entries = { 'marrowleaf.signedOut': '1767225600000.k3j2' }
const UNLOCK_KEYS = [...Object.keys(PIN_WRAP), ...Object.keys(BIO_V2), ...Object.keys(BIO_OLDER)]

function put(entries: { local?: Entries; session?: Entries }) {
  for (const [k, v] of Object.entries(entries.local ?? {})) localStorage.setItem(k, v)
  for (const [k, v] of Object.entries(entries.session ?? {})) sessionStorage.setItem(k, v)
}
const unlockKeysLeft = () =>
  UNLOCK_KEYS.filter((k) => localStorage.getItem(k) !== null || sessionStorage.getItem(k) !== null)
const droppedLogged = () => readAuthLog(200).filter((e) => e.event === DROPPED_DOORS_EVENT)

beforeEach(() => {
  localStorage.clear()
  sessionStorage.clear()
})
afterEach(() => uninstallNativeDouble())

describe('unlock records of a signed-out device', () => {
  it.each<[string, { local?: Entries; session?: Entries }, { pin: boolean; biometric: boolean } | null]>([
    ['a PIN wrap after an announced sign-out', { local: { ...ANNOUNCED, ...PIN_WRAP } }, { pin: true, biometric: false }],
    ['a biometric enrolment after an announced sign-out', { local: { ...ANNOUNCED, ...BIO_V2 } }, { pin: false, biometric: true }],
    ['an older biometric record', { local: { ...ANNOUNCED, ...BIO_OLDER } }, { pin: false, biometric: true }],
    ['both wraps', { local: { ...ANNOUNCED, ...PIN_WRAP, ...BIO_V2 } }, { pin: true, biometric: true }],
    ['a half-written PIN wrap', { local: { ...ANNOUNCED, [LOCAL_WRAP_KEYS.wrapped]: 'Y3Q=' } }, { pin: true, biometric: false }],
    ['a wrap kept in the session store', { local: ANNOUNCED, session: PIN_WRAP }, { pin: true, biometric: false }],
    ['no sign-out was announced', { local: { ...PIN_WRAP, ...BIO_V2 } }, null],
    ['an announcement only in the session store', { local: PIN_WRAP, session: ANNOUNCED }, null],
    ['a settings record is left', { local: { ...ANNOUNCED, ...PIN_WRAP, 'marrowleaf.settings': '{"settings":{}}' } }, null],
    ['the sealed half of the settings is left', { local: { ...ANNOUNCED, ...PIN_WRAP, 'marrowleaf.settings.sealed': '{"n":"","ct":""}' } }, null],
    ['a phrase is stored on the device', { local: { ...ANNOUNCED, ...PIN_WRAP, 'marrowleaf.phrase': 'mlwrap1:x' } }, null],
    ['a phrase is stored for the tab', { local: { ...ANNOUNCED, ...BIO_V2 }, session: { 'marrowleaf.phrase': 'mlwrap1:x' } }, null],
    ['a service session is stored on the device', { local: { ...ANNOUNCED, ...PIN_WRAP, 'sb-127-auth-token': '{}' } }, null],
    ['a service session is stored for the tab', { local: { ...ANNOUNCED, ...PIN_WRAP }, session: { 'sb-sync-auth-token': '{}' } }, null],
    ['nothing to remove', { local: ANNOUNCED }, null],
  ])('%s', (_case, entries, expected) => {
    put(entries)
    const before = unlockKeysLeft()
    expect(dropSignedOutDoors()).toEqual(expected)
    if (expected) {
      expect(unlockKeysLeft()).toEqual([])
      expect(droppedLogged()).toHaveLength(1)
      expect(droppedLogged()[0]).toMatchObject(expected)
    } else {
      expect(unlockKeysLeft()).toEqual(before)
      expect(droppedLogged()).toEqual([])
    }
  })

  it('leaves everything else of the device alone', () => {
    put({
      local: { ...ANNOUNCED, ...PIN_WRAP, 'marrowleaf.theme': 'dark', 'marrowleaf.trusted': '1', 'sb-127-code-verifier': 'v' },
    })
    expect(dropSignedOutDoors()).not.toBeNull()
    expect(localStorage.getItem('marrowleaf.theme')).toBe('dark')
    expect(localStorage.getItem('marrowleaf.trusted')).toBe('1')
    expect(localStorage.getItem('marrowleaf.signedOut')).toBe(ANNOUNCED['marrowleaf.signedOut'])
    expect(localStorage.getItem('sb-127-code-verifier')).toBe('v')
  })

  it('runs once: a second page start finds nothing and logs nothing more', () => {
    put({ local: { ...ANNOUNCED, ...PIN_WRAP } })
    expect(dropSignedOutDoors()).not.toBeNull()
    expect(dropSignedOutDoors()).toBeNull()
    expect(droppedLogged()).toHaveLength(1)
  })

  it('deletes the native key of a removed enrolment in the desktop application', async () => {
    const host = installNativeDouble()
    host.handle('biometric_key_delete', () => null)
    put({ local: { ...ANNOUNCED, ...BIO_V2 } })
    dropSignedOutDoors()
    await vi.waitFor(() => expect(host.callsOf('biometric_key_delete')).toHaveLength(1))
    expect(host.callsOf('biometric_key_delete')[0].args).toEqual({ handle: 'se1.0a0b.0c0d' })
    expect(unlockKeysLeft()).toEqual([])
  })

  it('deletes the native key of an enrolment kept in the session store', async () => {
    const host = installNativeDouble()
    host.handle('biometric_key_delete', () => null)
    put({ local: ANNOUNCED, session: BIO_V2 })
    expect(dropSignedOutDoors()).toEqual({ pin: false, biometric: true })
    await vi.waitFor(() => expect(host.callsOf('biometric_key_delete')).toHaveLength(1))
    expect(host.callsOf('biometric_key_delete')[0].args).toEqual({ handle: 'se1.0a0b.0c0d' })
    expect(unlockKeysLeft()).toEqual([])
  })

  it('removes the enrolment even when the key store refuses the deletion', async () => {
    const host = installNativeDouble()
    host.handle('biometric_key_delete', () => {
      throw 'failed'
    })
    // A rejection left unhandled would fail the run (vitest reports it).
    put({ local: { ...ANNOUNCED, ...BIO_V2 } })
    expect(dropSignedOutDoors()).toEqual({ pin: false, biometric: true })
    await vi.waitFor(() => expect(host.callsOf('biometric_key_delete')).toHaveLength(1))
    expect(unlockKeysLeft()).toEqual([])
  })

  it('asks the key store for nothing for an older record or outside the desktop application', async () => {
    const host = installNativeDouble()
    put({ local: { ...ANNOUNCED, ...BIO_OLDER } })
    dropSignedOutDoors()
    uninstallNativeDouble()
    put({ local: { ...ANNOUNCED, ...BIO_V2 } })
    expect(dropSignedOutDoors()).toEqual({ pin: false, biometric: true }) // no host: no call, and no throw
    await Promise.resolve()
    expect(host.callsOf('biometric_key_delete')).toEqual([])
  })

  it('goes on when storage refuses to be read', () => {
    put({ local: { ...ANNOUNCED, ...PIN_WRAP } })
    const spy = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('refused', 'SecurityError')
    })
    try {
      expect(dropSignedOutDoors()).toBeNull()
    } finally {
      spy.mockRestore()
    }
    expect(unlockKeysLeft()).toEqual(Object.keys(PIN_WRAP))
  })
})
