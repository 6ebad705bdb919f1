// @vitest-environment jsdom
// The session store: localStorage on a trusted device, else sessionStorage, one copy only;
// reads prefer sessionStorage; the trust choice moves what it holds.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { readAuthLog } from '@/store/db'
import { hasPhraseStored, isTrustedDevice, removeServiceSessions, sessionStore, setTrustedDevice } from './sessionStore'

const SESSION = 'sb-127-auth-token'

beforeEach(() => {
  localStorage.clear()
  sessionStorage.clear()
})
afterEach(() => vi.restoreAllMocks())

const where = (key: string) => ({ local: localStorage.getItem(key), session: sessionStorage.getItem(key) })

describe('sessionStore', () => {
  it('writes where the trust choice says and keeps one copy', () => {
    const cases: [string | null, 'local' | 'session'][] = [
      ['1', 'local'],
      ['0', 'session'],
      [null, 'session'], // no choice yet: nothing outlives the window
    ]
    for (const [trusted, target] of cases) {
      localStorage.clear()
      sessionStorage.clear()
      if (trusted !== null) localStorage.setItem('marrowleaf.trusted', trusted)
      // A copy in the other storage goes.
      ;(target === 'local' ? sessionStorage : localStorage).setItem(SESSION, 'old')
      sessionStore.setItem(SESSION, 'new')
      expect(where(SESSION), String(trusted)).toEqual(target === 'local' ? { local: 'new', session: null } : { local: null, session: 'new' })
      expect(sessionStore.getItem(SESSION)).toBe('new')
      expect(isTrustedDevice()).toBe(trusted === '1')
    }
  })

  it('reads sessionStorage first and removes from both', () => {
    localStorage.setItem(SESSION, 'from-local')
    expect(sessionStore.getItem(SESSION)).toBe('from-local')
    sessionStorage.setItem(SESSION, 'from-session')
    expect(sessionStore.getItem(SESSION)).toBe('from-session')
    sessionStore.removeItem(SESSION)
    expect(where(SESSION)).toEqual({ local: null, session: null })
    expect(sessionStore.getItem(SESSION)).toBeNull()
  })

  it('moves the phrase, the OAuth flag and the service sessions when the trust choice changes', () => {
    setTrustedDevice(false)
    sessionStore.setItem('marrowleaf.phrase', 'mlwrap1:a:b')
    sessionStore.setItem('marrowleaf.oauth.active', '1')
    sessionStore.setItem(SESSION, '{"access_token":"t"}')
    localStorage.setItem('marrowleaf.language', 'de')
    setTrustedDevice(true)
    for (const key of ['marrowleaf.phrase', 'marrowleaf.oauth.active', SESSION]) expect(where(key).session, key).toBeNull()
    expect(where('marrowleaf.phrase').local).toBe('mlwrap1:a:b')
    expect(where(SESSION).local).toBe('{"access_token":"t"}')
    expect(hasPhraseStored()).toBe(true)
    setTrustedDevice(false)
    expect(where('marrowleaf.phrase')).toEqual({ local: null, session: 'mlwrap1:a:b' })
    expect(localStorage.getItem('marrowleaf.language')).toBe('de')
    removeServiceSessions()
    expect(sessionStore.getItem(SESSION)).toBeNull()
    expect(hasPhraseStored()).toBe(true)
  })

  it('logs a write the storage refused, without its value', () => {
    setTrustedDevice(true)
    const write = Storage.prototype.setItem
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, key: string, value: string) {
      if (key === SESSION) throw new DOMException('full', 'QuotaExceededError')
      write.call(this, key, value)
    })
    sessionStore.setItem(SESSION, 'secret-token')
    vi.restoreAllMocks()
    const entry = readAuthLog().at(-1)!
    expect(entry.event).toBe('storage:setItem-dropped')
    expect(JSON.stringify(entry)).not.toContain('secret-token')
  })
})
