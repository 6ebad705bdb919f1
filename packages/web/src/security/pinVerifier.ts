// The PIN or passcode itself: its rules, the verifier that checks it, the wrap of the
// recovery phrase that it opens, and the attempt counters. The records live in
// `pinRecords`; this module makes and checks them.
//
// Tabs share the verifier, the wrap and the counters through storage. A failure is
// counted before a check runs, so that tabs checking at once cannot get more tries
// than the lock-out allows between them, and a check whose verifier or sign-in moved
// while it ran answers `changed` instead of its result.
import { base64ToBytes, bytesToBase64 } from '@marrowleaf/crypto'
import { demoKey } from '@/lib/demo'
import type { UserSettings } from '@/store/userSettingsShape'
import { PIN_CHANGE_LOST_KEY } from '@/store/userSettings'
import { APP_UNLOCKED_AT_KEY, PIN_UNLOCKED_AT_KEY, clearUnlockStamps } from './idleLock'
import {
  LEGACY_ITERATIONS,
  LOCAL_WRAP_KEYS,
  PIN_FAIL_COUNT_KEY,
  PIN_LOCKED_UNTIL_KEY,
  type PinWrap,
  VERIFIER_KEYS,
  readEither,
  readLocalWrap,
  removeLocalVerifier,
  signInGeneration,
  trustStore,
  usableIterations,
} from './pinRecords'

export { usableIterations }

export const PIN_ITERATIONS = 600_000
export const PIN_SALT_BYTES = 16
export const PASSCODE_SALT_BYTES = 24
export const WRAP_IV_BYTES = 12
export const PIN_LENGTH = 4
export const PASSCODE_MIN = 8
export const PASSCODE_MAX = 256
/** The failure that starts the lock-outs, and the one that opens the recovery view. */
export const LOCKOUT_FROM = 5
export const RECOVERY_AT = 10
const LOCKOUT_BASE_MS = 30_000

export type CredentialKind = 'pin' | 'passcode'

export interface PinHashRecord {
  pinSalt: string
  pinHash: string
  pinIterations: number
}

export interface VerifyResult {
  valid: boolean
  needsRehash: boolean
  /** The verifier or the sign-in changed while the check ran: its result was dropped. */
  changed?: boolean
}

export interface Lockout {
  locked: boolean
  secondsLeft: number
  attempts: number
}

/** The page has no PBKDF2 or AES-GCM (an insecure origin). */
export class PinCryptoUnavailableError extends Error {
  constructor() {
    super('PIN requires a secure connection (HTTPS). Please access the app over HTTPS.')
    this.name = 'PinCryptoUnavailableError'
  }
}

/** The attempt counter could not be stored, so the check was not run. */
export class PinStorageError extends Error {
  constructor() {
    super('the PIN attempt counter could not be stored')
    this.name = 'PinStorageError'
  }
}

// ---------------------------------------------------------------------------
// Rules

export const isPinText = (pin: string): boolean => /^[0-9]{4}$/.test(pin)

export interface PasscodeRuleState {
  length: boolean
  notDigits: boolean
  max: boolean
  ok: boolean
}

/** The passcode rules, counted in code points of the NFC form. */
export function passcodeRules(passcode: string): PasscodeRuleState {
  const nfc = passcode.normalize('NFC')
  const points = [...nfc].length
  const length = points >= PASSCODE_MIN
  const notDigits = points > 0 && !/^[0-9]+$/.test(nfc)
  const max = points <= PASSCODE_MAX
  return { length, notDigits, max, ok: length && notDigits && max }
}

/** Whether a new credential of this kind may be set. */
export function credentialAcceptable(kind: CredentialKind, value: string): boolean {
  return kind === 'pin' ? isPinText(value) : passcodeRules(value).ok
}

/** An entry can be checked: four characters of a PIN, or any passcode. */
export function entryComplete(kind: CredentialKind, value: string): boolean {
  return kind === 'pin' ? value.length === PIN_LENGTH : value.length > 0
}

/** The kind a Base64 salt belongs to (16 bytes: a PIN, 24: a passcode). */
export function kindOfSalt(salt: string | null | undefined): CredentialKind | null {
  if (!salt) return null
  try {
    const n = base64ToBytes(salt).length
    return n === PASSCODE_SALT_BYTES ? 'passcode' : n === PIN_SALT_BYTES ? 'pin' : null
  } catch {
    return null
  }
}

// ---------------------------------------------------------------------------
// Derivation

function subtle(): SubtleCrypto {
  const s = globalThis.crypto?.subtle
  if (!s || typeof s.deriveBits !== 'function') throw new PinCryptoUnavailableError()
  return s
}

export function pinCryptoAvailable(): boolean {
  try {
    subtle()
    return true
  } catch {
    return false
  }
}

// Web Crypto takes views over a plain ArrayBuffer; decoded Base64 is typed more loosely.
const plain = (b: Uint8Array): Uint8Array<ArrayBuffer> => b as Uint8Array<ArrayBuffer>
const randomBytes = (n: number) => globalThis.crypto.getRandomValues(new Uint8Array(n))
const saltBytesFor = (kind: CredentialKind) => (kind === 'passcode' ? PASSCODE_SALT_BYTES : PIN_SALT_BYTES)
const kindOfValue = (value: string): CredentialKind => (isPinText(value) ? 'pin' : 'passcode')

async function pbkdf2Key(credential: string): Promise<CryptoKey> {
  const bytes = new TextEncoder().encode(credential.normalize('NFC'))
  return subtle().importKey('raw', bytes, 'PBKDF2', false, ['deriveBits', 'deriveKey'])
}

async function deriveHash(credential: string, salt: Uint8Array, iterations: number): Promise<Uint8Array> {
  const base = await pbkdf2Key(credential)
  const bits = await subtle().deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt: plain(salt), iterations }, base, 256)
  return new Uint8Array(bits)
}

async function deriveWrapKey(credential: string, salt: Uint8Array, iterations: number): Promise<CryptoKey> {
  const base = await pbkdf2Key(credential)
  return subtle().deriveKey(
    { name: 'PBKDF2', hash: 'SHA-256', salt: plain(salt), iterations },
    base,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  )
}

/** Equal bytes, compared in time that does not depend on where they differ. */
export function constantTimeEqual(a: Uint8Array, b: Uint8Array): boolean {
  let diff = a.length ^ b.length
  const n = Math.max(a.length, b.length)
  for (let i = 0; i < n; i++) diff |= (a[i] ?? 0) ^ (b[i] ?? 0)
  return diff === 0
}

// ---------------------------------------------------------------------------
// The verifier

/** A fresh verifier (kind from the value unless given). */
export async function hashNewPin(
  credential: string,
  kind: CredentialKind = kindOfValue(credential),
): Promise<PinHashRecord> {
  const salt = randomBytes(saltBytesFor(kind))
  const hash = await deriveHash(credential, salt, PIN_ITERATIONS)
  return { pinSalt: bytesToBase64(salt), pinHash: bytesToBase64(hash), pinIterations: PIN_ITERATIONS }
}

interface StoredVerifier {
  pinSalt: string
  pinHash: string
  /** The usable stored count, or null when absent or out of range. */
  pinIterations: number | null
}

function storedVerifier(): StoredVerifier | null {
  const pinSalt = readEither(VERIFIER_KEYS.salt)
  const pinHash = readEither(VERIFIER_KEYS.hash)
  if (!pinSalt || !pinHash) return null
  return { pinSalt, pinHash, pinIterations: usableIterations(readEither(VERIFIER_KEYS.iterations)) }
}

/** The local verifier (a missing or unusable count reads as 100,000). */
export function pinVerifier(): PinHashRecord | null {
  const v = storedVerifier()
  return v && { ...v, pinIterations: v.pinIterations ?? LEGACY_ITERATIONS }
}

/** "salt:hash" of a verifier (the local one when none is given), or null. */
export function pinVerifierTag(record?: { pinSalt?: string | null; pinHash?: string | null } | null): string | null {
  const r = record === undefined ? storedVerifier() : record
  return r?.pinSalt && r.pinHash ? `${r.pinSalt}:${r.pinHash}` : null
}

export const currentPinTag = (): string | null => pinVerifierTag()
export const hasPin = (): boolean => storedVerifier() !== null
export const isPasscode = (): boolean => kindOfSalt(storedVerifier()?.pinSalt) === 'passcode'

/**
 * The kind of the stored credential: from the wrap's salt when it has a known length, else
 * from the verifier's (a synced wrap may be damaged while the verifier is whole).
 */
export function credentialKind(): CredentialKind | null {
  const wrap = readLocalWrap()
  const fromWrap = wrap && kindOfSalt(wrap.salt)
  if (fromWrap) return fromWrap
  const v = storedVerifier()
  const fromVerifier = v && kindOfSalt(v.pinSalt)
  return fromVerifier ?? (wrap || v ? 'pin' : null)
}

interface Snapshot {
  tag: string | null
  generation: number | null
}

const snapshot = (): Snapshot => ({ tag: pinVerifierTag(), generation: signInGeneration() })
const moved = (s: Snapshot) => {
  const now = snapshot()
  return now.tag !== s.tag || now.generation !== s.generation
}

/**
 * Checks a credential against the local verifier: the stored count first (100,000 when
 * absent), then the other of the two counts, whose match is stored. Does not count
 * attempts (see `attemptCredential`).
 */
export async function verifyPin(credential: string): Promise<VerifyResult> {
  const taken = snapshot()
  const v = storedVerifier()
  if (!v) return { valid: false, needsRehash: false }
  let salt: Uint8Array
  let expected: Uint8Array
  try {
    salt = base64ToBytes(v.pinSalt)
    expected = base64ToBytes(v.pinHash)
  } catch {
    return { valid: false, needsRehash: false }
  }
  const first = v.pinIterations ?? LEGACY_ITERATIONS
  const second = first === LEGACY_ITERATIONS ? PIN_ITERATIONS : LEGACY_ITERATIONS
  let matched: number | null = null
  for (const count of [first, second]) {
    const hash = await deriveHash(credential, salt, count)
    if (moved(taken)) return { valid: false, needsRehash: false, changed: true }
    if (constantTimeEqual(hash, expected)) {
      matched = count
      break
    }
  }
  if (matched === null) return { valid: false, needsRehash: false }
  if (matched !== first) writeVerifierField(VERIFIER_KEYS.iterations, String(matched))
  return { valid: true, needsRehash: matched < PIN_ITERATIONS }
}

function writeVerifierField(key: string, value: string): void {
  try {
    trustStore()?.setItem(demoKey(key), value)
  } catch {
    /* storage refused: the other count is tried again next time */
  }
}

type Stores = { local: Storage | null; session: Storage | null }
function stores(): Stores {
  const get = (f: () => Storage) => {
    try {
      return f()
    } catch {
      return null
    }
  }
  return { local: get(() => localStorage), session: get(() => sessionStorage) }
}

function safeGet(s: Storage | null, key: string): string | null {
  try {
    return s?.getItem(key) ?? null
  } catch {
    return null
  }
}

function safePut(s: Storage | null, key: string, value: string | null): void {
  try {
    if (value === null) s?.removeItem(key)
    else s?.setItem(key, value)
  } catch {
    /* storage refused */
  }
}

const VERIFIER_FIELDS = [VERIFIER_KEYS.salt, VERIFIER_KEYS.hash, VERIFIER_KEYS.iterations] as const

/**
 * Writes a new local verifier and reads it back. Answers an undo function, or null
 * when the write did not read back (then the earlier verifier is back in place). The
 * undo puts the earlier verifier back only while the one written here is still in
 * place, so it never removes a newer one another tab wrote meanwhile.
 */
export function replacePinVerifier(record: PinHashRecord): (() => void) | null {
  const { local, session } = stores()
  const before = VERIFIER_FIELDS.map((k) => ({
    key: demoKey(k),
    local: safeGet(local, demoKey(k)),
    session: safeGet(session, demoKey(k)),
  }))
  const restore = () => {
    for (const b of before) {
      safePut(local, b.key, b.local)
      safePut(session, b.key, b.session)
    }
  }
  const target = trustStore()
  const other = target === local ? session : local
  const values = [record.pinSalt, record.pinHash, String(record.pinIterations)]
  try {
    if (!target) throw new Error('no storage')
    VERIFIER_FIELDS.forEach((k, i) => {
      target.setItem(demoKey(k), values[i])
      // A copy left in the other store would be read instead of this one.
      other?.removeItem(demoKey(k))
    })
  } catch {
    restore()
    return null
  }
  if (!VERIFIER_FIELDS.every((k, i) => readEither(k) === values[i])) {
    restore()
    return null
  }
  const written = pinVerifierTag(record)
  return () => {
    if (pinVerifierTag() === written) restore()
  }
}

/** Settings without the verifier fields. */
export function withoutPin(s: UserSettings): UserSettings {
  return { ...s, pinSalt: null, pinHash: null, pinIterations: null }
}

/** Settings without the verifier and the wrap fields. */
export function withoutPinCredential(s: UserSettings): UserSettings {
  return { ...withoutPin(s), pinWrapSalt: null, pinWrapIV: null, pinWrapCiphertext: null, pinWrapIterations: null }
}

/** Removes the local verifier, the attempt counters, the unlock stamps and the lost-change flag. */
export function clearPin(): void {
  removeLocalVerifier()
  clearPinFailures()
  clearUnlockStamps()
  safePut(stores().local, demoKey(PIN_CHANGE_LOST_KEY), null)
}

// ---------------------------------------------------------------------------
// The wrap of the phrase

/** A fresh wrap of the phrase under the credential (kind from the value unless given). */
export async function makePinWrap(
  credential: string,
  phrase: string,
  kind: CredentialKind = kindOfValue(credential),
): Promise<PinWrap> {
  const salt = randomBytes(saltBytesFor(kind))
  const iv = randomBytes(WRAP_IV_BYTES)
  const key = await deriveWrapKey(credential, salt, PIN_ITERATIONS)
  const sealed = await subtle().encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode(phrase))
  return {
    salt: bytesToBase64(salt),
    iv: bytesToBase64(iv),
    ciphertext: bytesToBase64(new Uint8Array(sealed)),
    iterations: PIN_ITERATIONS,
  }
}

export interface OpenedWrap {
  phrase: string
  /** The count that opened it; below 600,000 the wrap should be made again. */
  iterations: number
}

/**
 * Opens a wrap with the credential: with its count, or when that is absent or unusable
 * with 100,000 and then 600,000. Answers null for a wrong credential.
 */
export async function openPinWrap(credential: string, wrap: PinWrap): Promise<OpenedWrap | null> {
  let salt: Uint8Array
  let iv: Uint8Array
  let data: Uint8Array
  try {
    salt = base64ToBytes(wrap.salt)
    iv = base64ToBytes(wrap.iv)
    data = base64ToBytes(wrap.ciphertext)
  } catch {
    return null
  }
  const first = usableIterations(wrap.iterations) ?? LEGACY_ITERATIONS
  const counts = first === LEGACY_ITERATIONS ? [LEGACY_ITERATIONS, PIN_ITERATIONS] : [first]
  for (const count of counts) {
    const key = await deriveWrapKey(credential, salt, count)
    try {
      const opened = await subtle().decrypt({ name: 'AES-GCM', iv: plain(iv) }, key, plain(data))
      return { phrase: new TextDecoder().decode(opened), iterations: count }
    } catch {
      /* not this count, or not this credential */
    }
  }
  return null
}

/** The settings fields of a wrap. */
export function wrapFields(
  w: PinWrap,
): Pick<UserSettings, 'pinWrapSalt' | 'pinWrapIV' | 'pinWrapCiphertext' | 'pinWrapIterations'> {
  return { pinWrapSalt: w.salt, pinWrapIV: w.iv, pinWrapCiphertext: w.ciphertext, pinWrapIterations: w.iterations }
}

/** The settings fields of a verifier. */
export function verifierFields(v: PinHashRecord): Pick<UserSettings, 'pinSalt' | 'pinHash' | 'pinIterations'> {
  return { pinSalt: v.pinSalt, pinHash: v.pinHash, pinIterations: v.pinIterations }
}

const WRAP_FIELDS = [LOCAL_WRAP_KEYS.salt, LOCAL_WRAP_KEYS.iv, LOCAL_WRAP_KEYS.wrapped, LOCAL_WRAP_KEYS.iterations]

/**
 * Writes the local wrap and reads it back. Answers an undo function, or null when the
 * write did not read back (then the earlier wrap is back in place): a partial wrap is
 * never left behind. The undo only acts while this wrap is still the stored one.
 */
export function replaceLocalWrap(w: PinWrap): (() => void) | null {
  const { local } = stores()
  const values = [w.salt, w.iv, w.ciphertext, String(w.iterations)]
  const before = WRAP_FIELDS.map((k) => safeGet(local, demoKey(k)))
  const restore = () => WRAP_FIELDS.forEach((k, i) => safePut(local, demoKey(k), before[i]))
  try {
    if (!local) throw new Error('no storage')
    WRAP_FIELDS.forEach((k, i) => local.setItem(demoKey(k), values[i]))
  } catch {
    restore()
    return null
  }
  if (!WRAP_FIELDS.every((k, i) => safeGet(local, demoKey(k)) === values[i])) {
    restore()
    return null
  }
  return () => {
    if (safeGet(local, demoKey(LOCAL_WRAP_KEYS.wrapped)) === w.ciphertext) restore()
  }
}

// ---------------------------------------------------------------------------
// Attempts

function readCount(): number {
  const n = Number(safeGet(stores().local, demoKey(PIN_FAIL_COUNT_KEY)))
  return Number.isInteger(n) && n > 0 ? n : 0
}

/** The lock-out after this many failures: none before the 5th, then 30 s doubling. */
export function lockoutMs(failures: number): number {
  if (failures < LOCKOUT_FROM) return 0
  // Capped so the doubling cannot grow into a lock that never ends.
  return LOCKOUT_BASE_MS * 2 ** Math.min(failures - LOCKOUT_FROM, 16)
}

/** The lock-out now (the counters are shared by every tab). */
export function pinLockout(now = Date.now()): Lockout {
  const attempts = readCount()
  const local = stores().local
  const until = Number(safeGet(local, demoKey(PIN_LOCKED_UNTIL_KEY)))
  const schedule = lockoutMs(attempts)
  const left = Number.isFinite(until) ? until - now : 0
  // An end further away than the schedule allows (a clock set back) is moved to a full
  // lock-out from now. Cut only in the answer, the end would stay away until the clock
  // caught up, showing the same seconds all that time.
  if (schedule > 0 && left > schedule) safePut(local, demoKey(PIN_LOCKED_UNTIL_KEY), String(now + schedule))
  const ms = Math.min(left, schedule)
  return ms > 0
    ? { locked: true, secondsLeft: Math.ceil(ms / 1000), attempts }
    : { locked: false, secondsLeft: 0, attempts }
}

/** Counts a failure; from the 5th on, locks for 30 s × 2^(failures − 5). Throws when it was not stored. */
export function recordPinFailure(now = Date.now()): Lockout {
  const local = stores().local
  const attempts = readCount() + 1
  const ms = lockoutMs(attempts)
  try {
    if (!local) throw new Error('no storage')
    local.setItem(demoKey(PIN_FAIL_COUNT_KEY), String(attempts))
    if (ms > 0) local.setItem(demoKey(PIN_LOCKED_UNTIL_KEY), String(now + ms))
  } catch {
    throw new PinStorageError()
  }
  if (readCount() < attempts) throw new PinStorageError()
  return ms > 0
    ? { locked: true, secondsLeft: Math.ceil(ms / 1000), attempts }
    : { locked: false, secondsLeft: 0, attempts }
}

export function clearPinFailures(): void {
  const local = stores().local
  safePut(local, demoKey(PIN_FAIL_COUNT_KEY), null)
  safePut(local, demoKey(PIN_LOCKED_UNTIL_KEY), null)
}

/** The Web Lock under which attempts take turns across the tabs. */
export const ATTEMPT_LOCK = 'marrowleaf.pinAttempt'
/** How long an attempt waits for another tab's: far longer than a check, short of a hang. */
export const ATTEMPT_WAIT_MS = 10_000

/** The attempt could not take its turn (another tab held it too long). */
export class PinAttemptBusyError extends Error {
  constructor() {
    super('another tab is checking a PIN')
    this.name = 'PinAttemptBusyError'
  }
}

// Tabs keep their own copies of localStorage, updated a moment after another tab writes: two
// tabs reading the counter at the same moment would both find the same count and each get a
// try. Under the lock a tab reads the counter only after the other's attempt ended.
function inAttemptTurn<T>(work: () => Promise<T>): Promise<T> {
  const locks = typeof navigator !== 'undefined' ? navigator.locks : undefined
  if (!locks?.request) return work()
  const abort = new AbortController()
  const timer = setTimeout(() => abort.abort(), ATTEMPT_WAIT_MS)
  const turn = locks.request(ATTEMPT_LOCK, { signal: abort.signal }, () => {
    clearTimeout(timer)
    return work()
  })
  return Promise.resolve(turn).catch((e: unknown) => {
    clearTimeout(timer)
    throw abort.signal.aborted ? new PinAttemptBusyError() : e
  })
}

export type Attempt<T> =
  | { kind: 'locked'; secondsLeft: number; attempts: number }
  | { kind: 'wrong'; attempts: number; locked: boolean; secondsLeft: number }
  /** The verifier or the sign-in moved while the check ran: its answer was dropped. */
  | { kind: 'changed' }
  | { kind: 'ok'; value: T }

/**
 * One counted attempt: refused while locked out; otherwise the failure is counted
 * before the check runs and taken back only when it succeeds, so parallel tabs share
 * one allowance, and tabs take turns. `check` answers null for a wrong credential. Throws
 * `PinStorageError` when the failure could not be counted, `PinAttemptBusyError` when another
 * tab's turn did not end in time (the check is then not run).
 */
export async function attemptCredential<T>(
  check: () => Promise<T | null>,
  now: () => number = Date.now,
): Promise<Attempt<T>> {
  return inAttemptTurn(async (): Promise<Attempt<T>> => {
    const held = pinLockout(now())
    if (held.locked) return { kind: 'locked', secondsLeft: held.secondsLeft, attempts: held.attempts }
    const taken = snapshot()
    const failure = recordPinFailure(now())
    const value = await check()
    if (moved(taken)) return { kind: 'changed' }
    if (value === null) return { kind: 'wrong', ...failure }
    clearPinFailures()
    return { kind: 'ok', value }
  })
}

/** A counted check against the local verifier. */
export function attemptPin(credential: string): Promise<Attempt<VerifyResult>> {
  return attemptCredential(async () => {
    const r = await verifyPin(credential)
    return r.valid ? r : null
  })
}

/** A counted opening of the local wrap (or of the wrap given). */
export function attemptWrap(credential: string, wrap: PinWrap | null = readLocalWrap()): Promise<Attempt<OpenedWrap>> {
  return attemptCredential(async () => (wrap ? openPinWrap(credential, wrap) : null))
}

// ---------------------------------------------------------------------------
// Unlock stamps

function stampSession(keys: string[]): void {
  const { session } = stores()
  const now = String(Date.now())
  for (const k of keys) safePut(session, demoKey(k), now)
}

export function markPinAndAppUnlocked(): void {
  stampSession([PIN_UNLOCKED_AT_KEY, APP_UNLOCKED_AT_KEY])
}

export function markAppUnlocked(): void {
  stampSession([APP_UNLOCKED_AT_KEY])
}

export { clearUnlockStamps }

/** Whether an unlock stamp has expired for a timeout in minutes (−1: lasts for the session). */
export function unlockExpired(key: string, minutes: number, now = Date.now()): boolean {
  const stamp = safeGet(stores().session, demoKey(key))
  if (stamp === null || minutes === 0) return true
  if (minutes < 0) return false
  const at = Number(stamp)
  return !(Number.isFinite(at) && now - at < minutes * 60_000)
}

export { APP_UNLOCKED_AT_KEY, PIN_UNLOCKED_AT_KEY }
