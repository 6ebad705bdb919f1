// Unlock records left behind by a sign-out. A PIN wrap or a biometric enrolment
// holds a copy of the recovery phrase; after a sign-out (announced by one tab
// while another kept its records, or cut short by a closed window) such a copy
// can outlive everything else of the account on this device. At page start it
// is removed when the sign-out was announced and nothing of a signed-in device
// is left in either storage: no settings record, no stored phrase and no
// session of the sync service.
import { logAuthEvent } from '@/store/db'
import { demoKey } from '@/lib/demo'
import { clearBiometric } from './biometric'
import { BIO_KEYS, LOCAL_WRAP_KEYS, PHRASE_KEY } from './pinRecords'
import { SEALED_SETTINGS_KEY, settingsStorageKey } from '@/store/userSettings'

/** Written by every sign-out announcement (the largest value wins). */
export const SIGNED_OUT_KEY = 'marrowleaf.signedOut'
export const BIO_ENROLLMENT_KEY = BIO_KEYS[0]
/** Every key of a biometric enrolment: the current records and the older separate keys. */
export const BIO_RECORD_KEYS = [
  ...BIO_KEYS,
  'marrowleaf.bio.wrapKey',
  'marrowleaf.bio.iv',
  'marrowleaf.bio.prfSalt',
  'marrowleaf.bio.hkdfSalt',
] as const
export const DROPPED_DOORS_EVENT = 'auth:boot-dropped-signed-out-doors'

// Any stored session of a sync service ("sb-<host label>-auth-token"): with one
// left the device may still be signed in, so nothing is removed.
const SERVICE_SESSION = /^sb-.+-auth-token$/

type StoreName = 'local' | 'session'

function store(name: StoreName): Storage | null {
  try {
    return name === 'local' ? localStorage : sessionStorage
  } catch {
    return null
  }
}

function read(name: StoreName, key: string): string | null {
  try {
    return store(name)?.getItem(key) ?? null
  } catch {
    return null
  }
}

const inEither = (key: string) => read('local', key) !== null || read('session', key) !== null

function keysOf(name: StoreName): string[] {
  const s = store(name)
  const out: string[] = []
  try {
    if (s) for (let i = 0; i < s.length; i++) out.push(s.key(i) ?? '')
  } catch {
    /* storage refused */
  }
  return out
}

function removeEverywhere(key: string): void {
  for (const name of ['local', 'session'] as const) {
    try {
      store(name)?.removeItem(key)
    } catch {
      /* storage refused */
    }
  }
}

/** The device still holds something of a signed-in account besides its unlock records. */
function signedInLeftovers(): boolean {
  if (inEither(settingsStorageKey()) || inEither(SEALED_SETTINGS_KEY)) return true
  if (inEither(demoKey(PHRASE_KEY))) return true
  return [...keysOf('local'), ...keysOf('session')].some((k) => SERVICE_SESSION.test(k))
}

export interface DroppedDoors {
  pin: boolean
  biometric: boolean
}

/**
 * Removes the PIN wrap and the biometric enrolment of a signed-out device (see
 * above). Answers what was removed, or null when nothing was; a removal is
 * logged in the sign-in log.
 */
export function dropSignedOutDoors(): DroppedDoors | null {
  const pinKeys = Object.values(LOCAL_WRAP_KEYS).map(demoKey)
  const bioKeys = BIO_RECORD_KEYS.map(demoKey)
  const pin = pinKeys.some(inEither)
  const biometric = bioKeys.some(inEither)
  if (!pin && !biometric) return null
  if (read('local', demoKey(SIGNED_OUT_KEY)) === null) return null
  if (signedInLeftovers()) return null

  if (biometric) {
    // Through clearBiometric, so the native key of a version 2 enrolment goes with its record.
    clearBiometric()
  }
  for (const k of [...pinKeys, ...bioKeys]) removeEverywhere(k)
  const dropped = { pin, biometric }
  logAuthEvent(DROPPED_DOORS_EVENT, { ...dropped })
  return dropped
}
