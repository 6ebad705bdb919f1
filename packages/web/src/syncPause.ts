// Whether sync may run: the user's pause switch, the service's release floor
// and the inactivity hold.
import { APP_VERSION } from './version'
import { readPref } from './localPrefs'

const PAUSED_KEY = 'marrowleaf.syncPaused'
const FLOOR_KEY = 'marrowleaf.versionFloor'

let inactivityHold = false

/** Numbers of dotted versions compared part by part; missing parts count 0. */
export function compareVersions(a: string, b: string): -1 | 0 | 1 {
  const pa = a.split('.').map((x) => Number.parseInt(x, 10) || 0)
  const pb = b.split('.').map((x) => Number.parseInt(x, 10) || 0)
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = (pa[i] ?? 0) - (pb[i] ?? 0)
    if (d) return d < 0 ? -1 : 1
  }
  return 0
}

export function isSyncPaused(): boolean {
  return readPref(PAUSED_KEY) === '1'
}

/** The application version is below the oldest version the service accepts. */
export function isOutdated(): boolean {
  try {
    const floor = JSON.parse(readPref(FLOOR_KEY) ?? 'null')?.minVersion
    return typeof floor === 'string' && compareVersions(APP_VERSION, floor) < 0
  } catch {
    return false
  }
}

export function setInactivityHold(held: boolean): void {
  inactivityHold = held
}

export function isInactivityHeld(): boolean {
  return inactivityHold
}

export function syncBlocked(): boolean {
  return isOutdated() || isSyncPaused() || inactivityHold
}
