// The PIN records of this device: the local PIN wrap of the recovery phrase (a
// copy of the settings record's wrap), the local PIN verifier and the attempt
// counters, and the three operations that keep them in step with the settings
// record and with the phrase stored on the device.
//
// The phrase at rest, biometric enrolment, the trusted-device switch and the
// live sign-in belong to their own modules; they plug in through
// `setPinRecordPorts`. Until they do, the defaults read the stored records
// directly and never claim more than storage shows: there is no live sign-in,
// and storing the phrase at rest is refused, so no wrap is ever dropped on the
// strength of a phrase that is not really kept elsewhere.
import { base64ToBytes } from '@marrowleaf/crypto'
import { demoKey } from '@/lib/demo'
import { readPref } from '@/lib/localPrefs'
import { PHRASE_KEY } from '@/store/phraseKey'
import { samePhrase } from './samePhrase'
import { type UserSettings } from '@/store/userSettingsShape'
import { getSettings, pinWrapWithheld } from '@/store/userSettings'

export const LOCAL_WRAP_KEYS = {
  salt: 'marrowleaf.pin.pbkdf2Salt',
  iv: 'marrowleaf.pin.iv',
  wrapped: 'marrowleaf.pin.wrapped',
  iterations: 'marrowleaf.pin.iterations',
} as const
export const VERIFIER_KEYS = {
  salt: 'marrowleaf.pinSalt',
  hash: 'marrowleaf.pinHash',
  iterations: 'marrowleaf.pinIterations',
} as const
export const PIN_FAIL_COUNT_KEY = 'marrowleaf.pinFailCount'
export const PIN_LOCKED_UNTIL_KEY = 'marrowleaf.pinLockedUntil'
export { PHRASE_KEY }
export const BIO_KEYS = [
  'marrowleaf.bio.enrollment',
  'marrowleaf.bio.wrapped',
  'marrowleaf.bio.credentialId',
] as const
const TRUSTED_KEY = 'marrowleaf.trusted'
export const LEGACY_ITERATIONS = 100_000
export const MIN_ITERATIONS = 100_000
export const MAX_ITERATIONS = 2_000_000

/**
 * An iteration count as stored or synced, when it can be used: a whole number from
 * 100,000 to 2,000,000. Anything else counts as absent, so that a synced count of
 * 10^12 cannot hang every unlock. The stored value itself is left as it is (the
 * settings merge fingerprints the PIN group).
 */
export function usableIterations(value: unknown): number | null {
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value
  return typeof n === 'number' && Number.isInteger(n) && n >= MIN_ITERATIONS && n <= MAX_ITERATIONS ? n : null
}

export interface PinWrap {
  salt: string
  iv: string
  ciphertext: string
  iterations: number
}

export interface LiveSignIn {
  phrase: string
  /** Moves on at every sign-in and sign-out. */
  generation: number
}

export interface PinRecordPorts {
  trustedDevice(): boolean
  liveSignIn(): LiveSignIn | null
  biometricEnrolled(): boolean
  phraseStored(): boolean
  /** Stores the phrase wrapped at rest; answers whether it is stored. */
  protectPhraseAtRest(phrase: string): Promise<boolean>
  forgetStoredPhrase(): void
  /** The stored settings record holds back its wrap for now. */
  wrapWithheld(): boolean
  storedSettings(): UserSettings
}

export const readEither = (key: string): string | null => {
  const k = demoKey(key)
  const local = readPref(k)
  if (local !== null) return local
  try {
    return sessionStorage.getItem(k)
  } catch {
    return null
  }
}

const removeEverywhere = (key: string) => {
  const k = demoKey(key)
  for (const store of [() => localStorage, () => sessionStorage]) {
    try {
      store().removeItem(k)
    } catch {
      /* storage refused */
    }
  }
}

const defaultPorts: PinRecordPorts = {
  trustedDevice: () => readPref(TRUSTED_KEY) === '1',
  liveSignIn: () => null,
  biometricEnrolled: () => BIO_KEYS.some((k) => readPref(demoKey(k)) !== null),
  phraseStored: () => readEither(PHRASE_KEY) !== null,
  protectPhraseAtRest: async () => false,
  forgetStoredPhrase: () => removeEverywhere(PHRASE_KEY),
  wrapWithheld: () => pinWrapWithheld(),
  storedSettings: () => getSettings(),
}

let ports: PinRecordPorts = defaultPorts

/** The sign-in provider and the phrase store plug their parts in here. */
export function setPinRecordPorts(next: Partial<PinRecordPorts>): void {
  ports = { ...ports, ...next }
}

export function resetPinRecordPorts(): void {
  ports = defaultPorts
}

/** The generation of the live sign-in, or null when none is live. */
export function signInGeneration(): number | null {
  return ports.liveSignIn()?.generation ?? null
}

// The verifier lives where the phrase does: localStorage on a trusted device, else the session.
export function trustStore(): Storage | null {
  try {
    return ports.trustedDevice() ? localStorage : sessionStorage
  } catch {
    return null
  }
}

function write(store: Storage | null, key: string, value: string): void {
  try {
    store?.setItem(demoKey(key), value)
  } catch {
    /* storage refused */
  }
}

// ---------------------------------------------------------------------------
// Local records

export function readLocalWrap(): PinWrap | null {
  const salt = readPref(demoKey(LOCAL_WRAP_KEYS.salt))
  const iv = readPref(demoKey(LOCAL_WRAP_KEYS.iv))
  const ciphertext = readPref(demoKey(LOCAL_WRAP_KEYS.wrapped))
  if (!salt || !iv || !ciphertext) return null
  const iterations = usableIterations(readPref(demoKey(LOCAL_WRAP_KEYS.iterations))) ?? LEGACY_ITERATIONS
  return { salt, iv, ciphertext, iterations }
}

export function writeLocalWrap(w: PinWrap): void {
  const store = (() => {
    try {
      return localStorage
    } catch {
      return null
    }
  })()
  write(store, LOCAL_WRAP_KEYS.salt, w.salt)
  write(store, LOCAL_WRAP_KEYS.iv, w.iv)
  write(store, LOCAL_WRAP_KEYS.wrapped, w.ciphertext)
  write(store, LOCAL_WRAP_KEYS.iterations, String(w.iterations))
}

export function removeLocalWrap(): void {
  for (const k of Object.values(LOCAL_WRAP_KEYS)) removeEverywhere(k)
}

export function hasPinVerifier(): boolean {
  return readEither(VERIFIER_KEYS.salt) !== null && readEither(VERIFIER_KEYS.hash) !== null
}

export function removeLocalVerifier(): void {
  for (const k of Object.values(VERIFIER_KEYS)) removeEverywhere(k)
  removeEverywhere(PIN_FAIL_COUNT_KEY)
  removeEverywhere(PIN_LOCKED_UNTIL_KEY)
}

function writeLocalVerifier(s: UserSettings): void {
  if (!s.pinSalt || !s.pinHash) return
  const store = trustStore()
  write(store, VERIFIER_KEYS.salt, s.pinSalt)
  write(store, VERIFIER_KEYS.hash, s.pinHash)
  if (s.pinIterations) write(store, VERIFIER_KEYS.iterations, String(s.pinIterations))
}

/** The local verifier follows the settings record: its fields, or none when they are empty. */
export function storePinVerifier(s: UserSettings): void {
  if (s.pinSalt && s.pinHash) writeLocalVerifier(s)
  else if (hasPinVerifier()) removeLocalVerifier()
}

/** A PIN wrap or a biometric enrolment holds the phrase on this device. */
export function hasWrappedPhrase(): boolean {
  return readLocalWrap() !== null || ports.biometricEnrolled()
}

export function settingsWrap(s: UserSettings): PinWrap | null {
  if (!s.pinWrapSalt || !s.pinWrapIV || !s.pinWrapCiphertext) return null
  return {
    salt: s.pinWrapSalt,
    iv: s.pinWrapIV,
    ciphertext: s.pinWrapCiphertext,
    iterations: usableIterations(s.pinWrapIterations) ?? LEGACY_ITERATIONS,
  }
}

const decodedLength = (b64: string): number => {
  try {
    return base64ToBytes(b64).length
  } catch {
    return -1
  }
}

/**
 * A wrap that can hold a phrase at all: a salt of 16 or 24 bytes, a 12-byte IV and more than
 * the 16-byte tag of ciphertext. A synced wrap of another shape can never open.
 */
export function wellFormedWrap(w: PinWrap): boolean {
  const salt = decodedLength(w.salt)
  return (salt === 16 || salt === 24) && decodedLength(w.iv) === 12 && decodedLength(w.ciphertext) > 16
}

const sameWrap = (a: PinWrap | null, b: PinWrap | null) =>
  !!a && !!b && a.salt === b.salt && a.iv === b.iv && a.ciphertext === b.ciphertext && a.iterations === b.iterations

const isLive = (phrase: string | null | undefined, live: LiveSignIn | null) =>
  !!phrase && !!live && samePhrase(phrase, live.phrase)

// ---------------------------------------------------------------------------
// Operations

/**
 * Brings the local wrap in line with the settings record (read first, and after
 * every settings sync). The local wrap is never removed while it is the only
 * holder of the phrase on this device, whether or not a phrase was passed: a
 * record that arrives without a wrap would otherwise lock the user out of a
 * device whose phrase lives only in that wrap. Nor is it replaced by a wrap
 * that cannot open (`wellFormedWrap`).
 */
export async function storePinWrap(settings: UserSettings, phrase?: string | null): Promise<void> {
  const wrap = settingsWrap(settings)
  // A damaged wrap from the settings replaces nothing here, and lets go of no stored phrase:
  // it would be the only holder of a phrase it cannot give back.
  if (wrap && !wellFormedWrap(wrap)) return
  if (wrap) {
    const local = readLocalWrap()
    if (!(local && local.salt === wrap.salt && local.ciphertext === wrap.ciphertext)) {
      const live = ports.liveSignIn()
      if (ports.trustedDevice() && live) {
        writeLocalWrap(wrap)
        const after = ports.liveSignIn()
        if ((!after || after.generation !== live.generation) && sameWrap(readLocalWrap(), wrap)) removeLocalWrap()
      }
    }
    if (
      sameWrap(readLocalWrap(), wrap) &&
      settings.appLockEnabled &&
      isLive(phrase, ports.liveSignIn()) &&
      ports.phraseStored()
    ) {
      ports.forgetStoredPhrase()
    }
    return
  }
  if (ports.wrapWithheld() || readLocalWrap() === null) return
  const reachable = ports.biometricEnrolled() || ports.phraseStored()
  if (reachable) {
    removeLocalWrap()
    return
  }
  if (phrase && (await ports.protectPhraseAtRest(phrase))) removeLocalWrap()
}

export interface PersistedPhrase {
  settings: UserSettings
  phraseStored: boolean
  stamp: number | null
}

/**
 * Prepares the removal of the PIN credential: stores the phrase at rest first
 * when the wrap is its only holder, then removes the local records and answers
 * the settings without verifier and wrap. Answers null when nothing was done.
 */
export async function persistPhrase(
  settings: UserSettings,
  phrase: string,
  check: () => boolean = () => true,
): Promise<PersistedPhrase | null> {
  const stamp = ports.liveSignIn()?.generation ?? null
  const onlyHolder = readLocalWrap() !== null && !ports.biometricEnrolled() && !ports.phraseStored()
  if (!check()) return null
  let stored = false
  if (onlyHolder) {
    if (!(await ports.protectPhraseAtRest(phrase))) return null
    stored = true
  }
  if (!check()) {
    const live = ports.liveSignIn()
    if (stored && readLocalWrap() !== null && (live?.generation ?? null) === stamp && isLive(phrase, live)) {
      ports.forgetStoredPhrase()
    }
    return null
  }
  removeLocalWrap()
  removeLocalVerifier()
  return {
    settings: {
      ...settings,
      pinSalt: null,
      pinHash: null,
      pinIterations: null,
      pinWrapSalt: null,
      pinWrapIV: null,
      pinWrapCiphertext: null,
      pinWrapIterations: null,
    },
    phraseStored: stored,
    stamp,
  }
}

/** Undoes the local side of `persistPhrase` when the settings change that follows it fails. */
export async function restoreSessionPhrase(phrase: string, prepared: PersistedPhrase): Promise<void> {
  const stored = ports.storedSettings()
  writeLocalVerifier(stored)
  await storePinWrap(stored, phrase)
  const live = ports.liveSignIn()
  if (
    prepared.phraseStored &&
    readLocalWrap() !== null &&
    (live?.generation ?? null) === prepared.stamp &&
    isLive(phrase, live)
  ) {
    ports.forgetStoredPhrase()
  }
}

/** A recovery phrase is stored on this device. */
export function phraseStoredOnDevice(): boolean {
  return ports.phraseStored()
}

/** Stores the phrase at rest again (the app lock goes off); answers whether it is stored. */
export function storePhraseAgain(phrase: string): Promise<boolean> {
  return ports.protectPhraseAtRest(phrase)
}

/** The phrase now lives only in the wrap (the app lock came on). */
export function forgetStoredPhrase(): void {
  ports.forgetStoredPhrase()
}

export function trustedForPin(): boolean {
  return ports.trustedDevice()
}

export function biometricEnrolledHere(): boolean {
  return ports.biometricEnrolled()
}
