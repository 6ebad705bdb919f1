// The app lock's side in the App root: the inactivity timer, locking by hand and
// the lock reason the lock screen reads.
import { demoKey } from '@/lib/demo'
import { readPref, removePref, writePref } from '@/lib/localPrefs'
import { hasPinVerifier, hasWrappedPhrase } from './pinRecords'
import { inTray, trayReturnedAt } from '@/lib/trayState'
import { getSettings } from '@/store/userSettings'

export const ACTIVITY_EVENTS = ['pointerdown', 'keydown', 'wheel', 'touchstart'] as const
export const IDLE_CHECK_MS = 5_000
export const MANUAL_LOCK_KEY = 'marrowleaf.manualLock'

export type LockReason = 'idle' | 'manual'
type LockHandler = (reason: LockReason) => void

let handler: LockHandler | null = null
let lastReason: LockReason | null = null

export function setLockHandler(next: LockHandler | null): void {
  handler = next
}

/** The reason of the last lock, once. */
export function takeLockReason(): LockReason | null {
  const r = lastReason
  lastReason = null
  return r
}

/** A credential exists that can open the app again: a wrapped phrase or a PIN verifier. */
export function canLock(): boolean {
  return hasWrappedPhrase() || hasPinVerifier()
}

function lock(reason: LockReason): void {
  lastReason = reason
  handler?.(reason)
}

/** Locks by hand when the root listens and a credential exists; answers whether it locked. */
export function lockNow(): boolean {
  if (!handler || !canLock()) return false
  writePref(demoKey(MANUAL_LOCK_KEY), '1')
  lock('manual')
  return true
}

/**
 * Locks after `appLockTimeoutMinutes` without input while the app lock is on and
 * a wrapped phrase exists. Never while the window is in the tray; its return
 * counts as activity. Answers the stop function.
 */
export function startIdleLockTimer(onLock: LockHandler): () => void {
  let lastActivity = Date.now()
  const touch = () => {
    lastActivity = Date.now()
  }
  const check = () => {
    if (inTray()) return
    const s = getSettings()
    const minutes = s.appLockTimeoutMinutes
    if (!s.appLockEnabled || !hasWrappedPhrase() || !(minutes > 0)) return
    const since = Math.max(lastActivity, trayReturnedAt())
    if (Date.now() - since >= minutes * 60_000) lock('idle')
  }
  const onVisible = () => {
    if (document.visibilityState === 'visible') check()
  }
  setLockHandler(onLock)
  for (const e of ACTIVITY_EVENTS) document.addEventListener(e, touch, { capture: true, passive: true })
  document.addEventListener('visibilitychange', onVisible)
  const timer = setInterval(check, IDLE_CHECK_MS)
  return () => {
    for (const e of ACTIVITY_EVENTS) document.removeEventListener(e, touch, { capture: true })
    document.removeEventListener('visibilitychange', onVisible)
    clearInterval(timer)
    setLockHandler(null)
  }
}

// ---------------------------------------------------------------------------
// Lock state at start and the unlock stamps

export const APP_UNLOCKED_AT_KEY = 'marrowleaf.appUnlockedAt'
export const PIN_UNLOCKED_AT_KEY = 'marrowleaf.pinUnlockedAt'

function session(): Storage | null {
  try {
    return sessionStorage
  } catch {
    return null
  }
}

/** A stamp is valid for a timeout of t minutes (-1: until the browser session ends). */
export function stampValid(stamp: string | null, minutes: number, now = Date.now()): boolean {
  if (stamp === null) return false
  if (minutes === -1) return true
  const at = Number(stamp)
  return minutes > 0 && Number.isFinite(at) && now - at < minutes * 60_000
}

/** Whether the app opens locked (computed once when the root mounts). */
export function initialLocked(phraseStored: boolean): boolean {
  const manual = readPref(demoKey(MANUAL_LOCK_KEY)) === '1'
  if (manual && canLock()) return true
  if (!hasWrappedPhrase()) return false
  if (!phraseStored) return true
  const s = getSettings()
  if (!s.appLockEnabled) return false
  const stamp = session()?.getItem(demoKey(APP_UNLOCKED_AT_KEY)) ?? null
  return !stampValid(stamp, s.appLockTimeoutMinutes)
}

export function clearUnlockStamps(): void {
  const s = session()
  try {
    s?.removeItem(demoKey(APP_UNLOCKED_AT_KEY))
    s?.removeItem(demoKey(PIN_UNLOCKED_AT_KEY))
  } catch {
    /* storage refused */
  }
}

export function clearManualLock(): void {
  removePref(demoKey(MANUAL_LOCK_KEY))
}
