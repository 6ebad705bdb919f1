// The app lock's side in the App root: the inactivity timer, locking by hand and
// the lock reason the lock screen reads.
import { demoKey } from './demo'
import { writePref } from './localPrefs'
import { hasPinVerifier, hasWrappedPhrase } from './pinRecords'
import { inTray, trayReturnedAt } from './trayState'
import { getSettings } from './userSettings'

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
