// What the update flow knows in this page: the newest version the updater has
// reported (screens that tell about an available update read it), and the
// per-device snooze of dismissed notices.
import { useSyncExternalStore } from 'react'
import { readPref, writePref } from '@/lib/localPrefs'
import { compareVersions } from '@/sync/syncPause'

let reported: string | null = null
const watchers = new Set<() => void>()

/** Keeps the newest version the updater reported; watchers hear only of a change. */
export function recordUpdateVersion(version: string): void {
  if (reported !== null && compareVersions(version, reported) <= 0) return
  reported = version
  for (const watcher of [...watchers]) watcher()
}

export function reportedUpdateVersion(): string | null {
  return reported
}

function watch(onChange: () => void): () => void {
  watchers.add(onChange)
  return () => void watchers.delete(onChange)
}

/** The newest version the updater has reported in this page, or null. */
export function useUpdateInfo(): string | null {
  return useSyncExternalStore(watch, reportedUpdateVersion, reportedUpdateVersion)
}

/** Tests only: forget what was reported. */
export function resetUpdateInfo(): void {
  reported = null
  for (const watcher of [...watchers]) watcher()
}

export const SNOOZE_KEY = 'marrowleaf.updateSnooze'
export const SNOOZE_MS = 172_800_000 // 48 hours

/** The version is snoozed while its stored deadline lies in the future. */
export function isSnoozed(version: string, now = Date.now()): boolean {
  try {
    const snooze: unknown = JSON.parse(readPref(SNOOZE_KEY) ?? 'null')
    if (!snooze || typeof snooze !== 'object') return false
    const { version: v, until } = snooze as { version?: unknown; until?: unknown }
    return v === version && typeof until === 'number' && until > now
  } catch {
    return false
  }
}

export function snoozeVersion(version: string, now = Date.now()): void {
  writePref(SNOOZE_KEY, JSON.stringify({ version, until: now + SNOOZE_MS }))
}
