// How sync is doing, in one of eight states for the status indicator, and the busy counter
// that makes it spin.
import { useSyncExternalStore } from 'react'
import { demoKey } from '@/lib/demo'
import { readPref } from '@/lib/localPrefs'
import { SYNC_LOG_KEY } from '@/account/authStorage'

/** What the run log says about the last runs (the sync engine hands it over). */
export interface SyncRunState {
  /** "ok": the last run pulled; "pullFailed": it did not, an earlier one did; "never": no good run yet. */
  health: 'ok' | 'pullFailed' | 'never'
  /** The last run stopped before it tried every note. */
  halted?: { unreached: number } | null
  /** Notes whose latest push failed. */
  failures: number
}

export interface SyncStatusInputs {
  ready: boolean
  demo: boolean
  outdated: boolean
  paused: boolean
  online: boolean
  busy: boolean
  run: SyncRunState
  uploads: { count: number; blocked: number }
  heldForWifi: boolean
  /** The indicator opens the sync settings. */
  canOpen: boolean
}

export type SyncStatusState =
  | 'demo'
  | 'outdated'
  | 'paused'
  | 'offline'
  | 'syncing'
  | 'notSynced'
  | 'waitingForWifi'
  | 'storageFull'
  | 'uploading'
  | 'synced'
  | 'firstSyncPending'
  | 'pullFailed'

/** A translation key with its options; `ns:` prefixed. */
export interface StatusText {
  key: string
  count?: number
}

export interface SyncStatus {
  state: SyncStatusState
  label: StatusText
  tooltip: StatusText
  aria: StatusText
  /** The tooltip ends with the hint that a click opens the sync settings. */
  openHint: boolean
  spinning: boolean
}

const s = (key: string, count?: number): StatusText => (count === undefined ? { key: `settings:syncStatus.${key}` } : { key: `settings:syncStatus.${key}`, count })

function status(state: SyncStatusState, label: StatusText, tooltip: StatusText, aria: StatusText, canOpen: boolean, spinning = false): SyncStatus {
  return { state, label, tooltip, aria, openHint: canOpen && state !== 'synced', spinning }
}

/** The first matching state wins; null while the workspace is not ready. */
export function syncStatusOf(i: SyncStatusInputs): SyncStatus | null {
  if (!i.ready) return null
  const open = i.canOpen
  if (i.demo) return status('demo', s('notSaved'), s('demoTooltip'), s('notSavedAria'), open)
  if (i.outdated) return status('outdated', { key: 'common:updateToast.required' }, s('outdatedTooltip'), s('outdatedAria'), open)
  if (i.paused) return status('paused', s('paused'), s('pausedTooltip'), s('pausedAria'), open)
  if (!i.online) return status('offline', s('offline'), s('offlineTooltip'), s('offlineAria'), open)
  if (i.busy) return status('syncing', s('syncing'), s('syncingTooltip'), s('syncingAria'), open, true)
  if (i.run.halted) return status('notSynced', s('notSynced'), s('haltedTooltip', i.run.halted.unreached), s('notSyncedAria'), open)
  if (i.run.failures > 0) return status('notSynced', s('notSynced'), s('notBackedUpTooltip', i.run.failures), s('notSyncedAria'), open)
  if (i.run.health === 'ok') {
    const { count, blocked } = i.uploads
    if (count > 0 && i.heldForWifi) return status('waitingForWifi', s('waitingForWifi'), s('waitingForWifiTooltip'), s('waitingForWifiAria'), open)
    if (count > 0 && blocked === count) return status('storageFull', s('storageFull'), s('storageFullTooltip', count), s('storageFullAria'), open)
    if (count > 0) return status('uploading', s('uploading'), s('uploadingTooltip', count), s('uploadingAria'), open)
    return status('synced', s('synced'), s(open ? 'syncedOpenTooltip' : 'syncedTooltip'), s('syncedAria'), open)
  }
  if (i.run.health === 'never') return status('firstSyncPending', s('notSynced'), s('firstSyncPending'), s('notSyncedAria'), open)
  return status('pullFailed', s('notSynced'), s('pullFailed'), s('notSyncedAria'), open)
}

// ---------------------------------------------------------------------------
// The busy counter: a sync pass, an upload batch or a restore each count one while they run.

let busy = 0
const busyWatchers = new Set<() => void>()

/** Counts one busy operation; answers its release (idempotent). */
export function takeBusy(): () => void {
  busy += 1
  for (const w of [...busyWatchers]) w()
  let released = false
  return () => {
    if (released) return
    released = true
    busy -= 1
    for (const w of [...busyWatchers]) w()
  }
}

export function isBusy(): boolean {
  return busy > 0
}

function watchBusy(onChange: () => void): () => void {
  busyWatchers.add(onChange)
  return () => busyWatchers.delete(onChange)
}

export function useUploadsBusy(): boolean {
  return useSyncExternalStore(watchBusy, isBusy, () => false)
}

// ---------------------------------------------------------------------------
// The run log the sync runner keeps ("marrowleaf.syncLog", newest last), read for the indicator.


interface LoggedRun {
  ok?: unknown
  failed?: unknown
  halted?: { unreached?: unknown } | null
}

/** Health, halt and failures of the last run as the log tells them. */
export function runStateFromLog(raw = readPref(demoKey(SYNC_LOG_KEY))): SyncRunState {
  let entries: LoggedRun[] = []
  try {
    const parsed: unknown = JSON.parse(raw ?? '[]')
    if (Array.isArray(parsed)) entries = parsed.filter((e): e is LoggedRun => !!e && typeof e === 'object')
  } catch {
    entries = []
  }
  const last = entries.at(-1)
  const health = last?.ok === true ? 'ok' : entries.some((e) => e.ok === true) ? 'pullFailed' : 'never'
  const unreached = Number(last?.halted?.unreached)
  const failed = Number(last?.failed)
  return {
    health,
    halted: last?.halted && Number.isFinite(unreached) ? { unreached } : null,
    failures: Number.isFinite(failed) && failed > 0 ? failed : 0,
  }
}

const runWatchers = new Set<() => void>()
// Keyed by the stored text, so a change that arrived before anyone listened is still seen.
let runSnapshot: { raw: string | null; state: SyncRunState } | null = null

/** The sync runner calls this after it wrote a run to the log. */
export function syncRunLogged(): void {
  for (const w of [...runWatchers]) w()
}

function watchRuns(onChange: () => void): () => void {
  runWatchers.add(onChange)
  const onStorage = (e: StorageEvent) => {
    if (e.key === null || e.key === demoKey(SYNC_LOG_KEY)) syncRunLogged()
  }
  window.addEventListener('storage', onStorage)
  return () => {
    runWatchers.delete(onChange)
    window.removeEventListener('storage', onStorage)
  }
}

function readRuns(): SyncRunState {
  const raw = readPref(demoKey(SYNC_LOG_KEY))
  if (!runSnapshot || runSnapshot.raw !== raw) runSnapshot = { raw, state: runStateFromLog(raw) }
  return runSnapshot.state
}

export function useSyncRunState(): SyncRunState {
  return useSyncExternalStore(watchRuns, readRuns, readRuns)
}
