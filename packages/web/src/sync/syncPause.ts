// Whether sync may run: the user's pause switch, the service's release floor
// and the inactivity hold.
import { useSyncExternalStore } from 'react'
import { APP_VERSION } from '@/lib/version'
import { readPref, removePref, writePref } from '@/lib/localPrefs'
import { setSyncHold } from '@/store/notesRepo'

const PAUSED_KEY = 'marrowleaf.syncPaused'
const FLOOR_KEY = 'marrowleaf.versionFloor'

let inactivityHold = false

// A part that is not a whole number ("x", "9-beta", "") counts as 0, like a missing one.
const versionPart = (x: string) => (/^\d+$/.test(x.trim()) ? Number(x.trim()) : 0)

/** Numbers of dotted versions compared part by part; missing parts count 0. */
export function compareVersions(a: string, b: string): -1 | 0 | 1 {
  const pa = a.split('.').map(versionPart)
  const pb = b.split('.').map(versionPart)
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = (pa[i] ?? 0) - (pb[i] ?? 0)
    if (d) return d < 0 ? -1 : 1
  }
  return 0
}

export function isSyncPaused(): boolean {
  return readPref(PAUSED_KEY) === '1'
}

const pauseWatchers = new Set<() => void>()
const resumeListeners = new Set<() => void>()

let lastSeenPaused = false

function announcePause(wasPaused: boolean): void {
  const paused = isSyncPaused()
  lastSeenPaused = paused
  if (paused === wasPaused) return
  for (const watcher of [...pauseWatchers]) watcher()
  if (!paused) for (const listener of [...resumeListeners]) listener()
}

/** Pauses or resumes sync on this device (every tab hears of it); resuming asks for a run. */
export function setSyncPaused(paused: boolean): void {
  const was = isSyncPaused()
  if (paused) writePref(PAUSED_KEY, '1')
  else removePref(PAUSED_KEY)
  announcePause(was)
}

/** Hears when sync is resumed, in this tab or another; the runner starts a run then. */
export function onSyncResumed(listener: () => void): () => void {
  resumeListeners.add(listener)
  return () => resumeListeners.delete(listener)
}

function watchPause(onChange: () => void): () => void {
  pauseWatchers.add(onChange)
  return () => pauseWatchers.delete(onChange)
}

// Another tab's switch arrives as a storage event; this tab never sees its own writes there.
if (typeof window !== 'undefined') {
  lastSeenPaused = isSyncPaused()
  window.addEventListener('storage', (e: StorageEvent) => {
    if (e.key !== null && e.key !== PAUSED_KEY) return
    announcePause(lastSeenPaused)
  })
}

/** Whether sync is paused on this device, kept current (also across tabs). */
export function useSyncPaused(): boolean {
  return useSyncExternalStore(watchPause, isSyncPaused, () => false)
}

/** The oldest application version the service still accepts, or null when none is known. */
export function versionFloor(): string | null {
  try {
    const floor: unknown = JSON.parse(readPref(FLOOR_KEY) ?? 'null')?.minVersion
    return typeof floor === 'string' ? floor : null
  } catch {
    return null
  }
}

/** The application version is below the oldest version the service accepts. */
export function isOutdated(): boolean {
  const floor = versionFloor()
  return floor !== null && compareVersions(APP_VERSION, floor) < 0
}

const floorWatchers = new Set<() => void>()

/** Stores a new floor (null removes it); watchers hear of it only when it changed. */
export function setVersionFloor(version: string | null): void {
  if (version === versionFloor()) return
  if (version === null) removePref(FLOOR_KEY)
  else writePref(FLOOR_KEY, JSON.stringify({ minVersion: version }))
  for (const watcher of [...floorWatchers]) watcher()
}

function watchFloor(onChange: () => void): () => void {
  floorWatchers.add(onChange)
  const onStorage = (e: StorageEvent) => {
    if (e.key === null || e.key === FLOOR_KEY) onChange()
  }
  window.addEventListener('storage', onStorage)
  return () => {
    floorWatchers.delete(onChange)
    window.removeEventListener('storage', onStorage)
  }
}

/** Whether this version is below the floor, kept current (also across tabs). */
export function useOutdated(): boolean {
  return useSyncExternalStore(watchFloor, isOutdated, () => false)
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

// The store's restore gate waits for a pull; while sync is held it says why instead.
setSyncHold(() => (isOutdated() ? 'belowFloor' : isSyncPaused() || isInactivityHeld() ? 'paused' : null))
