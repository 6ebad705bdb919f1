// The recovery phrase at rest: never stored readable. The stored value is "mlwrap1:" + the
// Base64 of a 12-byte IV + ":" + the Base64 of the AES-GCM-256 ciphertext of the phrase,
// under a device key that cannot be exported, kept as the `kv` row "phraseWrapKey". When the
// wrapping does not work, nothing is stored.
import { base64ToBytes, bytesToBase64, isValidPhrase } from '@marrowleaf/crypto'
import { demoKey } from '@/lib/demo'
import { db, kvGet, logAuthEvent, reopenDb } from '@/store/db'
import { isLiveSignIn, signInChanged, signInStamp } from '@/account/liveSignIn'
import { sessionStore } from '@/account/sessionStore'
import { WRAP_KEY_ROW } from '@/store/bootRows'
import { PHRASE_KEY } from '@/security/pinRecords'
import { normalisePhrase } from '@/security/samePhrase'

export const WRAP_PREFIX = 'mlwrap1:'
export { WRAP_KEY_ROW }

const phraseKey = () => demoKey(PHRASE_KEY)
const encoder = new TextEncoder()
const decoder = new TextDecoder()

const isCryptoKey = (v: unknown): v is CryptoKey =>
  typeof CryptoKey !== 'undefined' && v instanceof CryptoKey && (v as CryptoKey).algorithm?.name === 'AES-GCM'

/** A valid phrase in the one normal form, or null. */
function validPhrase(text: string): string | null {
  const phrase = normalisePhrase(text)
  return isValidPhrase(phrase) ? phrase : null
}

export function isWrappedPhrase(value: string | null | undefined): boolean {
  return typeof value === 'string' && value.startsWith(WRAP_PREFIX)
}

/** The wrapping key, made on first need; a key another tab made first is taken instead. */
async function wrapKey(): Promise<CryptoKey> {
  const existing = await kvGet(WRAP_KEY_ROW)
  if (isCryptoKey(existing)) return existing
  const fresh = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt'])
  await db.transaction('rw', db.kv, async () => {
    const row = await db.kv.get(WRAP_KEY_ROW)
    if (!isCryptoKey(row?.value)) await db.kv.put({ key: WRAP_KEY_ROW, value: fresh })
  })
  const stored = await kvGet(WRAP_KEY_ROW)
  if (!isCryptoKey(stored)) throw new Error('wrap key unreadable after create')
  return stored
}

async function wrap(phrase: string): Promise<string> {
  const key = await wrapKey()
  const iv = crypto.getRandomValues(new Uint8Array(12))
  const ciphertext = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, encoder.encode(phrase)))
  const back = decoder.decode(await crypto.subtle.decrypt({ name: 'AES-GCM', iv }, key, ciphertext))
  if (back !== phrase) throw new Error('wrap round trip mismatch')
  return `${WRAP_PREFIX}${bytesToBase64(iv)}:${bytesToBase64(ciphertext)}`
}

function refuse(): false {
  logAuthEvent('auth:phrase-persist-refused')
  return false
}

/** Stores the live sign-in's phrase wrapped; answers whether it is stored. */
export async function protectPhraseAtRest(phrase: string): Promise<boolean> {
  if (!isLiveSignIn(phrase)) return refuse()
  const stamp = signInStamp()
  const normal = normalisePhrase(phrase)
  let value: string
  try {
    value = await wrap(normal)
  } catch (e) {
    logAuthEvent('auth:phrase-wrap-fallback', { message: e instanceof Error ? e.message : String(e) })
    return refuse()
  }
  if (signInChanged(stamp)) return refuse()
  sessionStore.setItem(phraseKey(), value)
  if (signInChanged(stamp)) {
    sessionStore.removeItem(phraseKey())
    return refuse()
  }
  if ((await storedPhrase()) !== normal) {
    logAuthEvent('auth:phrase-persist-unconfirmed')
    return false
  }
  return true
}

async function openWrapped(value: string): Promise<string | null | 'no-key'> {
  const parts = value.slice(WRAP_PREFIX.length).split(':')
  if (parts.length !== 2) return null
  const key = await kvGet(WRAP_KEY_ROW)
  if (!isCryptoKey(key)) return 'no-key'
  const iv = new Uint8Array(base64ToBytes(parts[0]))
  const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv }, key, new Uint8Array(base64ToBytes(parts[1])))
  return decoder.decode(plain)
}

/** The phrase of a wrapped value, or null (unreadable, damaged, or its key is gone). */
export async function unwrapPhrase(value: string): Promise<string | null> {
  if (!isWrappedPhrase(value) || value.slice(WRAP_PREFIX.length).split(':').length !== 2) return null
  for (let attempt = 0; attempt < 2; attempt++) {
    try {
      const opened = await openWrapped(value)
      if (opened === 'no-key') {
        logAuthEvent('auth:phrase-wrap-key-missing')
        return null
      }
      return opened === null ? null : validPhrase(opened)
    } catch (e) {
      if (attempt === 0) {
        // A database handle that went stale (another tab upgraded it) is opened again once.
        await reopenDb().catch(() => {})
        continue
      }
      logAuthEvent('auth:phrase-unwrap-failed', { message: e instanceof Error ? e.message : String(e) })
    }
  }
  return null
}

/** The stored phrase, wrapped or (from earlier versions) plain, or null. */
export async function storedPhrase(): Promise<string | null> {
  const value = sessionStore.getItem(phraseKey())
  if (value === null) return null
  if (isWrappedPhrase(value)) return unwrapPhrase(value)
  return validPhrase(value)
}

/** The stored value is a valid phrase in plain (left by an earlier version). */
export function isPlainStoredPhrase(): boolean {
  const value = sessionStore.getItem(phraseKey())
  return value !== null && !isWrappedPhrase(value) && validPhrase(value) !== null
}

/** A value in some version of the wrapped format ("mlwrap", a version, ":"), this one's or a later one's. */
export function looksWrapped(value: string): boolean {
  return /^mlwrap\d+:/.test(value)
}

/**
 * At start: a stored value that is neither in a wrapped format nor a valid phrase can never
 * open anything, so it is removed; left standing it would count as a phrase kept here. A
 * wrapped value is kept even when it does not open now (its key may come back, a later
 * version may read it).
 */
export function dropUnusableStoredPhrase(): boolean {
  const value = sessionStore.getItem(phraseKey())
  if (value === null || looksWrapped(value) || validPhrase(value) !== null) return false
  forgetStoredPhrase()
  logAuthEvent('auth:phrase-unusable-removed')
  return true
}

/** Removes the stored phrase from both storages. */
export function forgetStoredPhrase(): void {
  sessionStore.removeItem(phraseKey())
}
