// The PIN stamp of protected items: whether it is valid for the PIN timeout, stamping it after an
// unlock, keeping it fresh while a protected item is open and in use, and the counted check that
// opens a protected item.
import { ACTIVITY_EVENTS } from './idleLock'
import { PIN_UNLOCKED_AT_KEY, PinStorageError, attemptPin, markPinAndAppUnlocked, unlockExpired } from './pinVerifier'

/** Activity refreshes the stamps at most this often. */
export const ACTIVITY_STAMP_MS = 10_000

/** The PIN stamp is valid for `pinTimeoutMinutes` (−1: for the browser session; 0: never). */
export function pinStampValid(minutes: number, now = Date.now()): boolean {
  return !unlockExpired(PIN_UNLOCKED_AT_KEY, minutes, now)
}

/**
 * While a protected item is open: input refreshes both stamps, at most every 10 s, and only while
 * the PIN stamp is still valid (an expired stamp is never brought back by activity). Answers the
 * stop function.
 */
export function watchActivity(minutes: () => number, now: () => number = Date.now): () => void {
  let last = -Infinity
  const touch = () => {
    const at = now()
    if (at - last < ACTIVITY_STAMP_MS) return
    if (!pinStampValid(minutes(), at)) return
    last = at
    markPinAndAppUnlocked()
  }
  for (const e of ACTIVITY_EVENTS) document.addEventListener(e, touch, { capture: true, passive: true })
  return () => {
    for (const e of ACTIVITY_EVENTS) document.removeEventListener(e, touch, { capture: true })
  }
}

export type GateCheck =
  | { kind: 'ok' }
  | { kind: 'wrong' }
  | { kind: 'locked'; secondsLeft: number }
  /** The counters or the verifier could not be read or written: nothing was checked. */
  | { kind: 'failed' }

/** One counted PIN check; a success stamps both unlocks. */
export async function checkItemPin(credential: string): Promise<GateCheck> {
  try {
    const a = await attemptPin(credential)
    if (a.kind === 'ok') {
      markPinAndAppUnlocked()
      return { kind: 'ok' }
    }
    if (a.kind === 'locked') return { kind: 'locked', secondsLeft: a.secondsLeft }
    // A credential changed in another tab meanwhile: the entry starts again.
    if (a.kind === 'changed') return { kind: 'wrong' }
    return a.locked ? { kind: 'locked', secondsLeft: a.secondsLeft } : { kind: 'wrong' }
  } catch (e) {
    if (!(e instanceof PinStorageError)) console.error('[protect] PIN check failed:', e)
    return { kind: 'failed' }
  }
}
