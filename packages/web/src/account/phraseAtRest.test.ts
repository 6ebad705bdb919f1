// @vitest-environment jsdom
// The phrase at rest: stored only wrapped under the device key, read back, and refused (with
// nothing stored) whenever wrapping does not work or the sign-in moved on.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { bumpSignIn, holdLiveSignIn, signInStamp } from '@/account/liveSignIn'
import { setTrustedDevice } from '@/account/sessionStore'
import { db, kvDelete, readAuthLog } from '@/store/db'
import { WRAP_KEY_ROW, dropUnusableStoredPhrase, isPlainStoredPhrase, isWrappedPhrase, protectPhraseAtRest, storedPhrase, unwrapPhrase } from './phraseAtRest'

const PHRASE = 'letter advice cage absurd amount doctor acoustic avoid letter advice cage above'
const events = () => readAuthLog(50).map((e) => e.event)

beforeEach(async () => {
  localStorage.clear()
  sessionStorage.clear()
  await db.kv.clear()
  setTrustedDevice(true)
  holdLiveSignIn(PHRASE, signInStamp())
})
afterEach(() => vi.restoreAllMocks())

describe('protectPhraseAtRest', () => {
  it('stores "mlwrap1:" + IV + ciphertext, with no word of the phrase, and reads it back', async () => {
    expect(await protectPhraseAtRest(`  ${PHRASE.toUpperCase()}`)).toBe(true)
    const value = localStorage.getItem('marrowleaf.phrase')!
    expect(value).toMatch(/^mlwrap1:[A-Za-z0-9+/]+=*:[A-Za-z0-9+/]+=*$/)
    expect(atobSafe(value.split(':')[1])).toHaveLength(12)
    for (const word of new Set(PHRASE.split(' '))) expect(value).not.toContain(word)
    expect(isWrappedPhrase(value)).toBe(true)
    expect(isPlainStoredPhrase()).toBe(false)
    expect(await storedPhrase()).toBe(PHRASE)
    // The key cannot be exported.
    const key = (await db.kv.get(WRAP_KEY_ROW))!.value as CryptoKey
    expect(key.extractable).toBe(false)
    await expect(crypto.subtle.exportKey('raw', key)).rejects.toThrow()
  })

  it('refuses a phrase that is not the live sign-in\'s, and one whose sign-in ended meanwhile', async () => {
    expect(await protectPhraseAtRest('zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong')).toBe(false)
    expect(events()).toContain('auth:phrase-persist-refused')

    const encrypt = crypto.subtle.encrypt.bind(crypto.subtle)
    vi.spyOn(crypto.subtle, 'encrypt').mockImplementation(async (...args) => {
      bumpSignIn() // a sign-out while the phrase is being wrapped
      return encrypt(...args)
    })
    expect(await protectPhraseAtRest(PHRASE)).toBe(false)
    expect(localStorage.getItem('marrowleaf.phrase')).toBeNull()
    expect(sessionStorage.getItem('marrowleaf.phrase')).toBeNull()
  })

  it('stores nothing when wrapping fails', async () => {
    vi.spyOn(crypto.subtle, 'encrypt').mockRejectedValue(new Error('no crypto here'))
    expect(await protectPhraseAtRest(PHRASE)).toBe(false)
    expect(localStorage.getItem('marrowleaf.phrase')).toBeNull()
    const fallback = readAuthLog(50).find((e) => e.event === 'auth:phrase-wrap-fallback')
    expect(fallback?.message).toBe('no crypto here')
    expect(JSON.stringify(readAuthLog(50))).not.toContain(PHRASE.split(' ')[0])
  })

  it('keeps an untrusted device\'s phrase in sessionStorage only', async () => {
    setTrustedDevice(false)
    expect(await protectPhraseAtRest(PHRASE)).toBe(true)
    expect(localStorage.getItem('marrowleaf.phrase')).toBeNull()
    expect(isWrappedPhrase(sessionStorage.getItem('marrowleaf.phrase'))).toBe(true)
  })
})

describe('reading the stored phrase', () => {
  it('accepts a valid plain phrase of an earlier version and refuses anything else', async () => {
    const cases: [string, string | null, boolean][] = [
      [PHRASE, PHRASE, true],
      [`  ${PHRASE.toUpperCase()}  `, PHRASE, true],
      ['not a phrase at all', null, false],
      ['mlwrap1:a:b:c', null, false], // three parts
      ['mlwrap1:only-one', null, false],
      ['mlwrap1:AAAAAAAAAAAAAAAA:AAAA', null, false], // no key yet, and not a ciphertext
    ]
    for (const [value, phrase, plain] of cases) {
      localStorage.setItem('marrowleaf.phrase', value)
      expect(await storedPhrase(), value).toBe(phrase)
      expect(isPlainStoredPhrase(), value).toBe(plain)
    }
  })

  it('gives null, and says why, when the wrapping key is gone', async () => {
    expect(await protectPhraseAtRest(PHRASE)).toBe(true)
    const value = localStorage.getItem('marrowleaf.phrase')!
    await kvDelete(WRAP_KEY_ROW)
    expect(await unwrapPhrase(value)).toBeNull()
    expect(events()).toContain('auth:phrase-wrap-key-missing')
  })

  it('gives null for a damaged ciphertext after one retry', async () => {
    expect(await protectPhraseAtRest(PHRASE)).toBe(true)
    const [prefix, iv, ct] = localStorage.getItem('marrowleaf.phrase')!.split(':')
    const damaged = `${prefix}:${iv}:${ct.slice(0, -4)}AAAA`
    expect(await unwrapPhrase(damaged)).toBeNull()
    expect(events()).toContain('auth:phrase-unwrap-failed')
  })
})

describe('removing a stored value that can never open anything', () => {
  const cases: [string, string, boolean][] = [
    ['a valid plain phrase', PHRASE, false],
    ['a plain phrase in capitals with spaces', `  ${PHRASE.toUpperCase()} `, false],
    ['this version\'s wrap', 'mlwrap1:AAAAAAAAAAAAAAAA:AAAA', false],
    ['a damaged wrap of this version', 'mlwrap1:a:b:c', false],
    ['a later version\'s wrap', 'mlwrap2:whatever:it-holds', false],
    ['a wrap with a many-digit version', 'mlwrap12:x', false],
    ['words that are not a phrase', 'not a phrase at all', true],
    ['twelve words with a wrong checksum', 'zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo', true],
    ['eleven words of a phrase', PHRASE.split(' ').slice(0, 11).join(' '), true],
    ['the prefix without a version', 'mlwrap:AAAA:BBBB', true],
    ['the prefix without its colon', 'mlwrap1AAAA', true],
    ['an upper-case prefix', 'MLWRAP1:AAAA:BBBB', true],
    ['an empty value', '', true],
  ]
  it.each(cases)('%s: removed %s', (_what, value, removed) => {
    // A trusted device keeps it in localStorage, any other in sessionStorage.
    for (const [trusted, storage] of [[true, localStorage], [false, sessionStorage]] as const) {
      setTrustedDevice(trusted)
      storage.setItem('marrowleaf.phrase', value)
      expect(dropUnusableStoredPhrase()).toBe(removed)
      expect(storage.getItem('marrowleaf.phrase')).toBe(removed ? null : value)
    }
    expect(events().includes('auth:phrase-unusable-removed')).toBe(removed)
  })

  it('does nothing when no phrase is stored', () => {
    expect(dropUnusableStoredPhrase()).toBe(false)
    expect(events()).not.toContain('auth:phrase-unusable-removed')
  })
})

function atobSafe(b64: string): string {
  return atob(b64)
}
