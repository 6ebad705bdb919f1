// Changing the credential and the app lock: setting or replacing the PIN or passcode,
// removing it, turning the app lock on or off, and re-wrapping the phrase after an entry.
//
// Each change writes its local parts with a read-back first (the verifier, the wrap), then
// the settings through `applyPinChange` with the verifier the change was made against; any
// failure undoes every part. The settings are read again after the key derivation, which
// takes a while at 600,000 iterations: another tab may have changed them meanwhile.
import { applyPinChange, getSettings, saveSettings } from '@/store/userSettings'
import type { UserSettings } from '@/store/userSettingsShape'
import {
  biometricEnrolledHere,
  forgetStoredPhrase,
  persistPhrase,
  phraseStoredOnDevice,
  readLocalWrap,
  restoreSessionPhrase,
  storePhraseAgain,
  trustedForPin,
} from './pinRecords'
import {
  type CredentialKind,
  clearPin,
  credentialKind,
  currentPinTag,
  hashNewPin,
  makePinWrap,
  markAppUnlocked,
  markPinAndAppUnlocked,
  pinVerifier,
  replaceLocalWrap,
  replacePinVerifier,
  verifierFields,
  withoutPinCredential,
  wrapFields,
} from './pinVerifier'

export type ChangeOutcome = 'saved' | 'notSaved' | 'phraseNotSaved' | 'refused'

type Writer = (s: UserSettings) => unknown
export interface ExpectedVerifier {
  pinSalt: string | null
  pinHash: string | null
}

const NO_VERIFIER: ExpectedVerifier = { pinSalt: null, pinHash: null }

/** The verifier on this device now, as `applyPinChange` expects it. */
export function expectedVerifier(): ExpectedVerifier {
  const v = pinVerifier()
  return v ? { pinSalt: v.pinSalt, pinHash: v.pinHash } : NO_VERIFIER
}

function tryApply(next: UserSettings, previous: UserSettings, writer: Writer, expected: ExpectedVerifier): boolean {
  try {
    return applyPinChange(next, previous, writer, expected)
  } catch {
    return false
  }
}

function undoAll(undo: (() => void)[]): 'notSaved' {
  for (const u of undo.reverse()) u()
  return 'notSaved'
}

export interface SaveCredential {
  credential: string
  kind: CredentialKind
  /** The phrase to wrap; a wrap is made when the app lock is on or a wrap exists. */
  phrase: string | null
  /** The verifier the current credential was entered against (none for a first PIN). */
  expected: ExpectedVerifier | null
  writer?: Writer
}

/** Sets or replaces the credential. */
export async function saveCredential({ credential, kind, phrase, expected, writer = saveSettings }: SaveCredential): Promise<ChangeOutcome> {
  const tag = currentPinTag()
  const verifier = await hashNewPin(credential, kind)
  const wantWrap = !!phrase && (getSettings().appLockEnabled || readLocalWrap() !== null)
  const wrap = wantWrap && phrase ? await makePinWrap(credential, phrase, kind) : null
  // Another tab changed the credential while this one derived: its PIN stays.
  if (currentPinTag() !== tag) return 'notSaved'
  const settings = getSettings()
  const undo: (() => void)[] = []
  const undoVerifier = replacePinVerifier(verifier)
  if (!undoVerifier) return 'notSaved'
  undo.push(undoVerifier)
  if (wrap && trustedForPin()) {
    const undoWrap = replaceLocalWrap(wrap)
    if (!undoWrap) return undoAll(undo)
    undo.push(undoWrap)
  }
  const next = { ...settings, ...verifierFields(verifier), ...(wrap ? wrapFields(wrap) : {}) }
  if (!tryApply(next, settings, writer, expected ?? NO_VERIFIER)) return undoAll(undo)
  markPinAndAppUnlocked()
  if (next.appLockEnabled && wrap && readLocalWrap()?.ciphertext === wrap.ciphertext) forgetStoredPhrase()
  return 'saved'
}

/**
 * Removes the credential (after it was entered, or by the recovery phrase): the phrase is
 * stored again first when the wrap is its only holder, and nothing changes when that fails.
 */
export async function removeCredential(
  phrase: string,
  expected: ExpectedVerifier,
  writer: Writer = saveSettings,
): Promise<ChangeOutcome> {
  const tag = currentPinTag()
  const prepared = await persistPhrase(getSettings(), phrase, () => currentPinTag() === tag)
  if (!prepared) return 'phraseNotSaved'
  const settings = getSettings()
  if (!tryApply(withoutPinCredential(settings), settings, writer, expected)) {
    await restoreSessionPhrase(phrase, prepared)
    return 'notSaved'
  }
  clearPin()
  return 'saved'
}

/**
 * Turns the app lock on with a credential already checked: a fresh wrap of the phrase
 * replaces any older one, and the stored phrase goes once the settings hold the lock.
 */
export async function enableAppLock(
  credential: string,
  phrase: string,
  demo: boolean,
  writer: Writer = saveSettings,
): Promise<ChangeOutcome> {
  if (!trustedForPin() && !demo) return 'refused'
  const kind = credentialKind() ?? 'pin'
  const tag = currentPinTag()
  const expected = expectedVerifier()
  if (!tag) return 'refused'
  const wrap = await makePinWrap(credential, phrase, kind)
  // The PIN was replaced meanwhile: a wrap under the old one would lock the app under a PIN nobody knows.
  if (currentPinTag() !== tag) return 'notSaved'
  const settings = getSettings()
  const undoWrap = replaceLocalWrap(wrap)
  if (!undoWrap) return 'notSaved'
  if (!tryApply({ ...settings, ...wrapFields(wrap), appLockEnabled: true }, settings, writer, expected)) {
    undoWrap()
    return 'notSaved'
  }
  markAppUnlocked()
  forgetStoredPhrase()
  return 'saved'
}

/** Turns the app lock off: the phrase is stored again first, and nothing changes when it cannot be. */
export async function disableAppLock(phrase: string, writer: Writer = saveSettings): Promise<ChangeOutcome> {
  const storedBefore = phraseStoredOnDevice()
  if (!storedBefore && !(await storePhraseAgain(phrase))) return 'phraseNotSaved'
  const settings = getSettings()
  try {
    writer({ ...settings, appLockEnabled: false })
  } catch {
    if (!storedBefore && readLocalWrap() !== null) forgetStoredPhrase()
    return 'notSaved'
  }
  return 'saved'
}

/**
 * After the current credential was entered: with the app lock on, on a trusted device
 * without biometric unlock, the phrase is wrapped again under it (a fresh salt and IV).
 */
export async function rewrapAfterEntry(credential: string, phrase: string, writer: Writer = saveSettings): Promise<ChangeOutcome> {
  if (!getSettings().appLockEnabled || !trustedForPin() || biometricEnrolledHere()) return 'refused'
  const tag = currentPinTag()
  const expected = expectedVerifier()
  const wrap = await makePinWrap(credential, phrase, credentialKind() ?? 'pin')
  if (currentPinTag() !== tag) return 'notSaved'
  const settings = getSettings()
  if (!settings.appLockEnabled) return 'refused'
  const undoWrap = replaceLocalWrap(wrap)
  if (!undoWrap) return 'notSaved'
  if (!tryApply({ ...settings, ...wrapFields(wrap) }, settings, writer, expected)) {
    undoWrap()
    return 'notSaved'
  }
  return 'saved'
}
