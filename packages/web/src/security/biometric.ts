// Biometric unlock: a copy of the recovery phrase wrapped under a key that only a biometric
// check releases. In the desktop application that key comes from the native key store (a
// 32-byte secret behind the fingerprint reader; version 2 records); elsewhere from a platform
// authenticator's WebAuthn PRF output (version 1). Records of older builds, which kept their
// wrapping key beside the wrapped phrase, are opened once and converted or dropped.
//
// Every operation compares the enrolment snapshot before and after its prompt, so a tab that
// lost a race to another gives way instead of overwriting it. Nothing here logs a secret.
import { base64ToBytes, bytesToBase64 } from '@marrowleaf/crypto'
import { demoKey } from '@/lib/demo'
import { readPref, removePref, writePref } from '@/lib/localPrefs'
import { isDesktop } from '@/native/bridge'
import { readLocalWrap, signInGeneration, phraseStoredOnDevice } from './pinRecords'

export const ENROLLMENT_KEY = 'marrowleaf.bio.enrollment'
/** The separate keys of older records, in the snapshot's order. */
export const OLDER_KEYS = ['marrowleaf.bio.credentialId', 'marrowleaf.bio.wrapKey', 'marrowleaf.bio.iv', 'marrowleaf.bio.wrapped'] as const
const OLDER_EXTRA_KEYS = ['marrowleaf.bio.prfSalt', 'marrowleaf.bio.hkdfSalt'] as const
const WATCHED_KEYS = ['marrowleaf.bio.wrapped', 'marrowleaf.bio.credentialId', ENROLLMENT_KEY, 'marrowleaf.pin.wrapped']
const NATIVE_INFO = 'marrowleaf-bio-native-v1'
const PRF_INFO = 'marrowleaf-bio-prf-v1'

export interface NativeEnrollment {
  v: 2
  handle: string
  iv: string
  wrapped: string
}
export interface PrfEnrollment {
  v: 1
  credentialId: string
  prfSalt: string
  iv: string
  wrapped: string
}
export type BioEnrollment = NativeEnrollment | PrfEnrollment

export type EnrollResult = { ok: true } | { ok: false; reason: 'user_cancelled' | 'changed' | 'error'; message: string }
export type UnlockFailure = 'cancelled' | 'gone' | 'unopened'
export type UnlockResult = { phrase: string; failure?: undefined } | { phrase: null; failure: UnlockFailure }

type StoreError = 'unsupported' | 'cancelled' | 'gone' | 'unenrolled' | 'failed'

const CANCELLED_TEXT = 'Biometric verification was cancelled.'
export const NO_PRF_TEXT = 'This browser gave no PRF output.'

// --- Records ---

const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v !== ''

export function parseEnrollment(text: string | null): BioEnrollment | null {
  if (!text) return null
  let r: Record<string, unknown>
  try {
    r = JSON.parse(text)
  } catch {
    return null
  }
  if (!r || typeof r !== 'object') return null
  if (r.v === 2 && nonEmpty(r.handle) && nonEmpty(r.iv) && nonEmpty(r.wrapped)) return { v: 2, handle: r.handle, iv: r.iv, wrapped: r.wrapped }
  if (r.v === 1 && nonEmpty(r.credentialId) && nonEmpty(r.prfSalt) && nonEmpty(r.iv) && nonEmpty(r.wrapped))
    return { v: 1, credentialId: r.credentialId, prfSalt: r.prfSalt, iv: r.iv, wrapped: r.wrapped }
  return null
}

const read = (key: string) => readPref(demoKey(key))
function readSession(key: string): string | null {
  try {
    return sessionStorage.getItem(demoKey(key))
  } catch {
    return null
  }
}
const readEnrollment = () => parseEnrollment(read(ENROLLMENT_KEY))
const hasOlderRecord = () => OLDER_KEYS.some((k) => read(k) !== null)

function removeOlderKeys(): void {
  for (const k of [...OLDER_KEYS, ...OLDER_EXTRA_KEYS]) removePref(demoKey(k))
}

/** The enrolment and the four older keys, as one text to compare across a prompt. */
export function enrollmentSnapshot(): string {
  return [ENROLLMENT_KEY, ...OLDER_KEYS].map((k) => read(k) ?? '').join('|')
}

export function isBiometricEnrolled(): boolean {
  return readEnrollment() !== null || hasOlderRecord()
}

// --- The native key store ---

async function native<T>(cmd: string, args?: object): Promise<T> {
  const { invoke } = await import('@/native/core')
  return invoke<T>(cmd, args)
}

function storeError(e: unknown): StoreError {
  const text = typeof e === 'string' ? e : e instanceof Error ? e.message : ''
  return text === 'unsupported' || text === 'cancelled' || text === 'gone' || text === 'unenrolled' ? text : 'failed'
}

const HEX_SECRET = /^(?:[0-9a-f]{2}){32,}$/i

function secretBytes(hex: unknown): Uint8Array | null {
  if (typeof hex !== 'string' || !HEX_SECRET.test(hex)) return null
  const out = new Uint8Array(hex.length / 2)
  for (let i = 0; i < out.length; i++) out[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16)
  return out
}

async function deleteNativeKey(handle: string): Promise<void> {
  try {
    await native('biometric_key_delete', { handle })
  } catch {
    /* the record goes either way */
  }
}

// --- Wrapping ---

async function wrapKey(secret: Uint8Array, info: string): Promise<CryptoKey> {
  const base = await crypto.subtle.importKey('raw', secret as BufferSource, 'HKDF', false, ['deriveKey'])
  return crypto.subtle.deriveKey(
    { name: 'HKDF', hash: 'SHA-256', salt: new Uint8Array(0), info: new TextEncoder().encode(info) },
    base,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  )
}

async function wrapPhrase(phrase: string, key: CryptoKey): Promise<{ iv: string; wrapped: string }> {
  const iv = crypto.getRandomValues(new Uint8Array(12))
  const wrapped = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode(phrase)))
  const back = await unwrapPhrase(key, bytesToBase64(iv), bytesToBase64(wrapped))
  if (back !== phrase) throw new Error('The new biometric wrap did not open.')
  return { iv: bytesToBase64(iv), wrapped: bytesToBase64(wrapped) }
}

async function unwrapPhrase(key: CryptoKey, iv: string, wrapped: string): Promise<string | null> {
  try {
    const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: base64ToBytes(iv) as BufferSource }, key, base64ToBytes(wrapped) as BufferSource)
    return new TextDecoder().decode(plain)
  } catch {
    return null
  }
}

// --- WebAuthn PRF (outside the native application) ---

const b64url = (bytes: Uint8Array) => bytesToBase64(bytes).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')
const fromB64url = (text: string) => base64ToBytes(text.replace(/-/g, '+').replace(/_/g, '/') + '='.repeat((4 - (text.length % 4)) % 4))

interface PrfOutput {
  results?: { first?: ArrayBuffer }
}

function prfOf(credential: Credential | null): Uint8Array | null {
  const ext = (credential as PublicKeyCredential | null)?.getClientExtensionResults?.() as { prf?: PrfOutput } | undefined
  const first = ext?.prf?.results?.first
  return first && first.byteLength === 32 ? new Uint8Array(first) : null
}

async function prfAssertion(credentialId: Uint8Array, salt: Uint8Array): Promise<Uint8Array | null> {
  const assertion = await navigator.credentials.get({
    publicKey: {
      challenge: crypto.getRandomValues(new Uint8Array(32)),
      rpId: location.hostname,
      allowCredentials: [{ type: 'public-key', id: credentialId as BufferSource }],
      userVerification: 'required',
      extensions: { prf: { eval: { first: salt } } } as AuthenticationExtensionsClientInputs,
    },
  })
  return prfOf(assertion)
}

const isRefusal = (e: unknown) => e instanceof DOMException && (e.name === 'NotAllowedError' || e.name === 'AbortError')

async function platformAuthenticator(): Promise<boolean> {
  try {
    return typeof PublicKeyCredential !== 'undefined' && (await PublicKeyCredential.isUserVerifyingPlatformAuthenticatorAvailable())
  } catch {
    return false
  }
}

// --- Interfaces ---

export async function biometricSupported(): Promise<boolean> {
  if (isDesktop()) {
    try {
      return (await native<boolean>('biometric_available')) === true
    } catch {
      return false
    }
  }
  return platformAuthenticator()
}

/** Stores a new record unless another tab enrolled meanwhile; undoes a write that did not stick. */
function storeRecord(record: BioEnrollment, snapshot: string, generation: number | null): EnrollResult {
  if (enrollmentSnapshot() !== snapshot) return { ok: false, reason: 'changed', message: 'Enrolled in another tab.' }
  if (signInGeneration() !== generation) return { ok: false, reason: 'error', message: 'Signed out during enrollment.' }
  const previousText = read(ENROLLMENT_KEY)
  const text = JSON.stringify(record)
  writePref(demoKey(ENROLLMENT_KEY), text)
  if (read(ENROLLMENT_KEY) !== text) {
    const now = enrollmentSnapshot()
    if (previousText === null) removePref(demoKey(ENROLLMENT_KEY))
    else writePref(demoKey(ENROLLMENT_KEY), previousText)
    if (now !== snapshot && read(ENROLLMENT_KEY) !== previousText)
      return { ok: false, reason: 'changed', message: 'Enrolled in another tab.' }
    return { ok: false, reason: 'error', message: 'This device could not store biometric unlock.' }
  }
  removeOlderKeys()
  const previous = parseEnrollment(previousText)
  if (previous?.v === 2 && (record.v !== 2 || previous.handle !== record.handle)) void deleteNativeKey(previous.handle)
  return { ok: true }
}

export async function enrollBiometric(phrase: string, reason: string, cancelLabel: string): Promise<EnrollResult> {
  const snapshot = enrollmentSnapshot()
  const generation = signInGeneration()
  try {
    if (isDesktop()) {
      let made: { handle: string; secret: string }
      try {
        made = await native<{ handle: string; secret: string }>('biometric_key_create', { reason, cancelLabel })
      } catch (e) {
        return storeError(e) === 'cancelled'
          ? { ok: false, reason: 'user_cancelled', message: CANCELLED_TEXT }
          : { ok: false, reason: 'error', message: 'Biometric unlock could not be set up on this device.' }
      }
      const secret = secretBytes(made?.secret)
      if (!secret || typeof made.handle !== 'string' || !made.handle) {
        if (typeof made?.handle === 'string') void deleteNativeKey(made.handle)
        return { ok: false, reason: 'error', message: 'Biometric unlock could not be set up on this device.' }
      }
      let wrap: { iv: string; wrapped: string }
      try {
        wrap = await wrapPhrase(phrase, await wrapKey(secret, NATIVE_INFO))
      } catch (e) {
        void deleteNativeKey(made.handle)
        throw e
      } finally {
        secret.fill(0)
      }
      const stored = storeRecord({ v: 2, handle: made.handle, ...wrap }, snapshot, generation)
      if (!stored.ok) void deleteNativeKey(made.handle)
      return stored
    }
    return await enrollPrf(phrase, snapshot, generation)
  } catch (e) {
    if (isRefusal(e)) return { ok: false, reason: 'user_cancelled', message: CANCELLED_TEXT }
    return { ok: false, reason: 'error', message: e instanceof Error && e.message ? e.message : 'Unknown error during biometric enrollment.' }
  }
}

async function enrollPrf(phrase: string, snapshot: string, generation: number | null): Promise<EnrollResult> {
  const salt = crypto.getRandomValues(new Uint8Array(32))
  const created = (await navigator.credentials.create({
    publicKey: {
      challenge: crypto.getRandomValues(new Uint8Array(32)),
      rp: { id: location.hostname, name: 'Marrowleaf' },
      user: { id: crypto.getRandomValues(new Uint8Array(16)), name: 'Marrowleaf', displayName: 'Marrowleaf' },
      pubKeyCredParams: [
        { type: 'public-key', alg: -7 },
        { type: 'public-key', alg: -257 },
      ],
      authenticatorSelection: { authenticatorAttachment: 'platform', userVerification: 'required', residentKey: 'preferred' },
      extensions: { prf: { eval: { first: salt } } } as AuthenticationExtensionsClientInputs,
    },
  })) as PublicKeyCredential | null
  if (!created) return { ok: false, reason: 'user_cancelled', message: CANCELLED_TEXT }
  const id = new Uint8Array(created.rawId)
  const output = prfOf(created) ?? (await prfAssertion(id, salt))
  if (!output) {
    await reportUnknown(id)
    return { ok: false, reason: 'error', message: NO_PRF_TEXT }
  }
  const wrap = await wrapPhrase(phrase, await wrapKey(output, PRF_INFO))
  output.fill(0)
  return storeRecord({ v: 1, credentialId: b64url(id), prfSalt: bytesToBase64(salt), ...wrap }, snapshot, generation)
}

// The authenticator is told the credential is of no use, where the browser lets it.
async function reportUnknown(id: Uint8Array): Promise<void> {
  const signal = (PublicKeyCredential as unknown as { signalUnknownCredential?: (o: object) => Promise<void> }).signalUnknownCredential
  try {
    await signal?.call(PublicKeyCredential, { rpId: location.hostname, credentialId: b64url(id) })
  } catch {
    /* best effort */
  }
}

/** Another way in than biometric unlock: a PIN wrap or the phrase stored on this device. */
const otherWayIn = () => readLocalWrap() !== null || phraseStoredOnDevice()

export async function unlockSecret(reason: string, cancelLabel: string): Promise<UnlockResult> {
  const snapshot = enrollmentSnapshot()
  const generation = signInGeneration()
  const unchanged = () => enrollmentSnapshot() === snapshot && signInGeneration() === generation
  const answer = (r: UnlockResult): UnlockResult => (r.phrase !== null && !unchanged() ? { phrase: null, failure: 'cancelled' } : r)
  const record = readEnrollment()
  if (record?.v === 2) {
    let hex: unknown
    try {
      hex = await native('biometric_key_open', { handle: record.handle, reason, cancelLabel })
    } catch (e) {
      const tag = storeError(e)
      if (tag === 'cancelled') return { phrase: null, failure: 'cancelled' }
      if (tag === 'gone') {
        if (enrollmentSnapshot() === snapshot && otherWayIn()) clearBiometric()
        return { phrase: null, failure: 'gone' }
      }
      if (tag === 'unenrolled') return { phrase: null, failure: 'gone' }
      return { phrase: null, failure: 'unopened' }
    }
    const secret = secretBytes(hex)
    if (!secret) return { phrase: null, failure: 'unopened' }
    const phrase = await unwrapPhrase(await wrapKey(secret, NATIVE_INFO), record.iv, record.wrapped)
    secret.fill(0)
    if (phrase === null) return { phrase: null, failure: 'unopened' }
    if (unchanged()) removeOlderKeys()
    return answer({ phrase })
  }
  if (record?.v === 1) {
    let output: Uint8Array | null
    try {
      output = await prfAssertion(fromB64url(record.credentialId), base64ToBytes(record.prfSalt))
    } catch {
      return { phrase: null, failure: 'cancelled' }
    }
    if (!output) return { phrase: null, failure: 'unopened' }
    const phrase = await unwrapPhrase(await wrapKey(output, PRF_INFO), record.iv, record.wrapped)
    output.fill(0)
    return phrase === null ? { phrase: null, failure: 'unopened' } : answer({ phrase })
  }
  if (hasOlderRecord()) {
    // The conversion writes the enrolment itself: only the sign-in must stay the same.
    const r = await convertOlder(reason, cancelLabel, snapshot)
    return r.phrase !== null && signInGeneration() !== generation ? { phrase: null, failure: 'cancelled' } : r
  }
  return { phrase: null, failure: 'gone' }
}

// An older record: opened once after a biometric check and re-wrapped under a native key; its
// keys go in every case, so no record keeps its wrapping key beside the wrapped phrase.
async function convertOlder(reason: string, cancelLabel: string, snapshot: string): Promise<UnlockResult> {
  const wrapKeyText = read('marrowleaf.bio.wrapKey')
  const iv = read('marrowleaf.bio.iv')
  const wrapped = read('marrowleaf.bio.wrapped')
  try {
    let passed = false
    try {
      passed = isDesktop() ? (await native<boolean>('biometric_authenticate', { reason, cancelLabel })) === true : false
    } catch {
      passed = false
    }
    if (!passed) return { phrase: null, failure: isDesktop() ? 'cancelled' : 'gone' }
    let phrase: string | null = null
    if (wrapKeyText && iv && wrapped) {
      try {
        const key = await crypto.subtle.importKey('raw', base64ToBytes(wrapKeyText) as BufferSource, 'AES-GCM', false, ['decrypt'])
        phrase = await unwrapPhrase(key, iv, wrapped)
      } catch {
        phrase = null
      }
    }
    if (phrase === null) return { phrase: null, failure: 'unopened' }
    let made: { handle: string; secret: string }
    try {
      made = await native<{ handle: string; secret: string }>('biometric_key_create', { reason, cancelLabel })
    } catch {
      return { phrase: null, failure: 'gone' }
    }
    const secret = secretBytes(made?.secret)
    if (!secret) {
      if (typeof made?.handle === 'string') void deleteNativeKey(made.handle)
      return { phrase: null, failure: 'gone' }
    }
    const wrap = await wrapPhrase(phrase, await wrapKey(secret, NATIVE_INFO))
    secret.fill(0)
    const stored = storeRecord({ v: 2, handle: made.handle, ...wrap }, snapshot, signInGeneration())
    if (!stored.ok) void deleteNativeKey(made.handle)
    return { phrase }
  } finally {
    removeOlderKeys()
  }
}

export async function unlockPhrase(reason: string, cancelLabel: string): Promise<string | null> {
  return (await unlockSecret(reason, cancelLabel)).phrase
}

/** Removes every enrolment key, and the native key of a version 2 record with them. */
export function clearBiometric(): void {
  // A record in the session store (the clean-ups look in both) has a key file of its own too.
  const handles = new Set<string>()
  for (const record of [readEnrollment(), parseEnrollment(readSession(ENROLLMENT_KEY))])
    if (record?.v === 2) handles.add(record.handle)
  if (isDesktop()) for (const handle of handles) void deleteNativeKey(handle)
  removePref(demoKey(ENROLLMENT_KEY))
  removeOlderKeys()
  try {
    for (const k of [ENROLLMENT_KEY, ...OLDER_KEYS, ...OLDER_EXTRA_KEYS]) sessionStorage.removeItem(demoKey(k))
  } catch {
    /* storage refused */
  }
}

/** Storage events on the biometric and PIN wraps (other tabs enrolling, clearing, signing out). */
export function onLockKeysChanged(listener: () => void): () => void {
  const watched = new Set(WATCHED_KEYS.map(demoKey))
  const onStorage = (e: StorageEvent) => {
    if (e.key === null || watched.has(e.key)) listener()
  }
  window.addEventListener('storage', onStorage)
  return () => window.removeEventListener('storage', onStorage)
}
