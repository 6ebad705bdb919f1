// The run log of sync ("marrowleaf.syncLog"): one entry per run, idle runs folded into one,
// and the health the status line reads from it.
import { demoKey } from '@/lib/demo'
import { readPref, removePref, writePref } from '@/lib/localPrefs'

export const SYNC_LOG_KEY = 'marrowleaf.syncLog'
const SYNC_LOG_MAX = 12

export interface SyncLogEntry {
  at: number
  ms: number
  /** The pull succeeded. */
  ok: boolean
  up: number
  down: number
  /** Distinct notes whose push failed. */
  failed?: number
  halted?: { reason: string; unreached: number }
  /** Idle runs folded into this entry. */
  n?: number
}

function isEntry(v: unknown): v is SyncLogEntry {
  const e = v as SyncLogEntry
  return !!e && typeof e === 'object' && typeof e.at === 'number' && typeof e.ms === 'number' && typeof e.ok === 'boolean' && typeof e.up === 'number' && typeof e.down === 'number'
}

export function readSyncLog(): SyncLogEntry[] {
  try {
    const parsed: unknown = JSON.parse(readPref(demoKey(SYNC_LOG_KEY)) ?? '[]')
    return Array.isArray(parsed) ? parsed.filter(isEntry) : []
  } catch {
    return []
  }
}

const idle = (e: SyncLogEntry) => e.ok && e.up === 0 && e.down === 0 && !e.failed && !e.halted

/** Appends a run; an idle run after an idle entry replaces it and counts one more. */
export function appendSyncLog(entry: SyncLogEntry): void {
  const log = readSyncLog()
  const last = log[log.length - 1]
  const next: SyncLogEntry = { ...entry }
  if (!next.failed) delete next.failed
  if (!next.halted) delete next.halted
  delete next.n
  if (last && idle(last) && idle(next)) {
    next.n = (last.n ?? 1) + 1
    log[log.length - 1] = next
  } else log.push(next)
  writePref(demoKey(SYNC_LOG_KEY), JSON.stringify(log.slice(-SYNC_LOG_MAX)))
}

export type SyncHealth = 'ok' | 'pullFailed' | 'never'

export function syncHealth(log: readonly SyncLogEntry[] = readSyncLog()): SyncHealth {
  const last = log[log.length - 1]
  if (last?.ok) return 'ok'
  if (last && log.some((e) => e.ok)) return 'pullFailed'
  return 'never'
}

export function clearSyncLog(): void {
  removePref(demoKey(SYNC_LOG_KEY))
}
