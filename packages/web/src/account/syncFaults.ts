// The sync fault log: the last service failures of every step that talks to the service, kept
// on the device for the sync settings and bug reports. An entry holds only the step, the HTTP
// status, a short error code and a short id: never a message, an address or anything that could
// carry a secret, so a code that looks like one (a long hex run, a UUID) is stored as "other".
import { demoKey, isDemo } from '@/lib/demo'
import { readPref, removePref, writePref } from '@/lib/localPrefs'

export const SYNC_FAULTS_KEY = 'marrowleaf.syncFaults'
const MAX_FAULTS = 20

export type SyncFaultStep = 'pull' | 'push' | 'settings' | 'file-up' | 'file-down' | 'file-delete' | 'device'
const STEPS: readonly string[] = ['pull', 'push', 'settings', 'file-up', 'file-down', 'file-delete', 'device']

export interface SyncFault {
  at: number
  step: SyncFaultStep
  status?: number
  code?: string
  ref?: string
  /** How many times in a row it happened, when more than once. */
  n?: number
}

export interface SyncFaultFields {
  step: SyncFaultStep
  status?: unknown
  code?: unknown
  ref?: unknown
}

function cleanStatus(status: unknown): number | undefined {
  return typeof status === 'number' && Number.isInteger(status) && status >= 0 && status <= 999 ? status : undefined
}

/** A code token of letters, digits, "_" and "-", cut to 40; anything that may be an id is "other". */
export function cleanFaultCode(code: unknown): string | undefined {
  if (code === undefined || code === null || code === '') return undefined
  const text = typeof code === 'number' ? String(code) : code
  if (typeof text !== 'string' || !/^[A-Za-z0-9_-]+$/.test(text)) return 'other'
  if (/(?=[0-9a-f-]*[0-9])[0-9a-f-]{9,}/i.test(text)) return 'other'
  return text.slice(0, 40)
}

function cleanRef(ref: unknown): string | undefined {
  return typeof ref === 'string' && /^[A-Za-z0-9-]+$/.test(ref) ? ref.slice(0, 8) : undefined
}

function parseFault(v: unknown): SyncFault | null {
  if (!v || typeof v !== 'object') return null
  const f = v as Record<string, unknown>
  if (typeof f.at !== 'number' || typeof f.step !== 'string' || !STEPS.includes(f.step)) return null
  const out: SyncFault = { at: f.at, step: f.step as SyncFaultStep }
  const status = cleanStatus(f.status)
  const code = typeof f.code === 'string' ? cleanFaultCode(f.code) : undefined
  const ref = cleanRef(f.ref)
  if (status !== undefined) out.status = status
  if (code !== undefined) out.code = code
  if (ref !== undefined) out.ref = ref
  if (typeof f.n === 'number' && Number.isInteger(f.n) && f.n > 1) out.n = f.n
  return out
}

/** The current entries, oldest first. */
export function syncFaults(): SyncFault[] {
  try {
    const parsed: unknown = JSON.parse(readPref(demoKey(SYNC_FAULTS_KEY)) ?? '[]')
    return Array.isArray(parsed) ? parsed.map(parseFault).filter((f): f is SyncFault => f !== null) : []
  } catch {
    return []
  }
}

export function recordSyncFault(fields: SyncFaultFields, now = Date.now()): void {
  if (isDemo()) return
  const fault: SyncFault = { at: now, step: fields.step }
  const status = cleanStatus(fields.status)
  const code = cleanFaultCode(fields.code)
  const ref = cleanRef(fields.ref)
  if (status !== undefined) fault.status = status
  if (code !== undefined) fault.code = code
  if (ref !== undefined) fault.ref = ref
  const log = syncFaults()
  const last = log[log.length - 1]
  if (last && last.step === fault.step && last.status === fault.status && last.code === fault.code && last.ref === fault.ref) {
    last.n = (last.n ?? 1) + 1
  } else log.push(fault)
  writePref(demoKey(SYNC_FAULTS_KEY), JSON.stringify(log.slice(-MAX_FAULTS)))
}

/** A fault from a caught error: its status, and its code or else its name. */
export function noteSyncFault(step: SyncFaultStep, error: unknown, ref?: string): void {
  const e = (error ?? {}) as { status?: unknown; code?: unknown; name?: unknown }
  recordSyncFault({ step, status: e.status, code: e.code ?? e.name, ref })
}

export function clearSyncFaults(): void {
  removePref(demoKey(SYNC_FAULTS_KEY))
}
