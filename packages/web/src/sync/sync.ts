// The sync engine: one run pulls the rows the service changed since the cursor and writes
// them over local copies without unsynced changes, then pushes the dirty rows: deletions,
// inserts, and updates that land only while the service row still carries the nonce this
// device last synced (a compare-and-swap). A row that moved on is merged field by field
// against its fingerprint, or handed to the conflict dialog when both sides changed the body.
import { base64ToBytes, bytesToBase64, decryptNote, encryptNote, notePlaintext, type DecryptedNote, type NotePlaintextInput } from '@marrowleaf/crypto'
import type { SupabaseClient } from '@supabase/supabase-js'
import { isLowerUuid, isUuid } from '@/lib/uuid'
import { db, kvDelete, kvGet, kvSet, logAuthEvent, notesMutationCount, type NoteRecord } from '@/store/db'
import { openSideField } from '@/store/localSeal'
import {
  compareIsoTimes,
  localFields,
  mergeEditedAt,
  mergeFields,
  mergeWithBody,
  noteFingerprint,
  parseFingerprint,
  plainFields,
  sameFields,
  storedFields,
  timesDiffer,
  type NoteFields,
  type NoteFingerprint,
} from '@/store/noteMerge'
import { clearTombstoneHold, guardMassDelete, heldTombstoneIds, nextUpdatedAt, sameContent, uncountMassDelete } from '@/store/notesRepo'
import { normalizeSchedule } from '@/journal/schedule'
import { isDemo } from '@/lib/demo'
import { deviceHeartbeat } from '@/account/devices'
import { requireMfa } from '@/account/mfa'
import { checkInactivitySwitch } from '@/account/inactivitySwitch'
import { signInChanged, signInStamp } from '@/account/liveSignIn'
import { claimOf } from '@/account/serviceSession'
import { recordSyncFault } from '@/account/syncFaults'
import { syncBlocked } from './syncPause'
import { MfaRequiredError, classifyServiceError } from '@/account/syncService'
import {
  SYNC_CURSOR_KEY,
  backoffInForce,
  isResyncRequested,
  onResyncCleared,
  resyncGeneration,
  setEngineBackoff,
} from '@/account/syncControl'

export { MfaRequiredError }

// ---------------------------------------------------------------------------
// Errors

export class DeviceRevokedError extends Error {
  constructor() {
    super('device_revoked')
    this.name = 'DeviceRevokedError'
  }
}

export class QuotaExceededError extends Error {
  constructor(message: string) {
    super(message)
    this.name = 'QuotaExceededError'
  }
}

export class SessionExpiredError extends Error {
  constructor() {
    super('session_expired')
    this.name = 'SessionExpiredError'
  }
}

export { RateLimitedError } from '@/account/signInErrors'

export function isRateLimited(error: unknown): boolean {
  const e = (error ?? {}) as { status?: unknown; code?: unknown; message?: unknown }
  return e.status === 429 || e.code === 'over_request_rate_limit' || (typeof e.message === 'string' && /rate limit/i.test(e.message))
}

// ---------------------------------------------------------------------------
// Constants and records

export const NOTE_SIZE_LIMIT = 1_048_576
export const TOO_LARGE_MESSAGE = 'a note is over the 1 MB size limit'
export const UNRECORDED_NONCE = 'unrecorded'
export const KEPT_NONCE = 'kept'
export const EPOCH = '1970-01-01T00:00:00Z'

const CURSOR_KV = 'lastSync'
const RETRY_KV = 'pullRetryIds'
const HEAL_FLAGS = [
  ['marrowleaf.ingestedHeal', 'one-time full pull to recover backdated imported notes'],
  ['marrowleaf.keysetHeal', 'one-time full pull to recover rows stranded by offset paging'],
  ['marrowleaf.baseHeal', 'one-time full pull to record every row\'s server generation'],
] as const
const BASE_HEAL = 'marrowleaf.baseHeal'
const FIRST_PAGE = 100
const PAGE = 500
const RETRY_SLICE = 100
const RETRY_MAX = 1_000
const PROBE_SLICE = 200
const BATCH = 50
const WORKERS = 8
// Probe slices and insert batches in flight at once.
const PARALLEL_REQUESTS = 3
const FUTURE_SLACK_MS = 300_000
const CLAIM_GRACE_MS = 15_000
const RECENT_PUSHES = 5
const ROW_COLUMNS = 'id,ciphertext,nonce,created_at,updated_at,deleted_at,changed_at'

export interface ServerNoteRow {
  id: string
  ciphertext: string
  nonce: string
  created_at: string
  updated_at: string
  deleted_at: string | null
  changed_at: string
}

export interface SyncResult {
  ran: boolean
  pullOk: boolean
  changed: boolean
  pushed?: number
  pulled?: number
  halted?: { reason: 'refused' | 'blocked' | 'aborted'; unreached: number }
}

export interface NoteConflict {
  noteId: string
  localNote: NoteRecord
  serverTitle: string
  serverBody: string
  serverTags: string[]
  serverTrackers?: Record<string, unknown>
  serverStarred: boolean
  serverTrashed: boolean
  serverLocked: boolean
  serverPinProtected: boolean
  serverType: string
  serverFolderId: string | null
  serverArchived: boolean
  serverArchiveAbsent: boolean
  serverUpdatedAt: string
  serverEditedAt?: string
  serverRow: { ciphertext: string; nonce: string; updated_at: string; deleted_at: string | null }
}

export interface RunOptions {
  flushOnly?: boolean
}

export interface RunSyncArgs {
  client: SupabaseClient
  pubkey: string
  contentKey: Uint8Array
  deviceId: string
  onFirstPage?: () => Promise<unknown> | unknown
  onPushFailure?: (noteId: string, message: string) => void
  onConflict?: (conflict: NoteConflict) => void
  /** A deletion made here did not land: the note changed on another device and is back. */
  onDeletionKept?: (note: NoteRecord) => void
  options?: RunOptions
}

type EncryptFn = (fields: NotePlaintextInput) => { ciphertext: string; nonce: string }

// ---------------------------------------------------------------------------
// Module state

let running = false
let suspended = false
let claimBrokenSince: number | null = null
let claimExpiredLogged = false
// Whether this page has checked that the service still holds the cursor's row.
let lostRowsChecked = false
const recentPushes = new Map<string, { nonce: string; base?: NoteFingerprint }[]>()
// This page's writes that landed, by note id: the change time the service answered and the nonce
// written, for one account. The pull skips a row that carries exactly these without reading its
// local copy: that copy was marked synced with them, or changed since and is left alone anyway.
const landed = new Map<string, { changedAt: string; nonce: string }>()
let landedFor = ''

onResyncCleared(() => {
  claimBrokenSince = null
  claimExpiredLogged = false
  lostRowsChecked = false
  landed.clear()
})

function rememberLanded(pubkey: string, id: string, answer: unknown, nonce: string): void {
  const changedAt = (answer as { changed_at?: unknown } | undefined)?.changed_at
  if (typeof changedAt !== 'string') return
  if (landedFor !== pubkey) {
    landed.clear()
    landedFor = pubkey
  }
  landed.set(id, { changedAt, nonce })
}

/** Whether the row is this page's own write for the account, as it landed. */
function ownLanded(pubkey: string, row: ServerNoteRow): boolean {
  if (landedFor !== pubkey || row.deleted_at) return false
  const own = landed.get(row.id)
  return !!own && own.changedAt === row.changed_at && own.nonce === row.nonce
}

export function setSyncSuspended(flag: boolean): void {
  suspended = flag
}

/** For that long a broken claim does not end the session (0 clears it). */
export const backOffFor = (ms: number): void => setEngineBackoff(ms)

function rememberPush(id: string, nonce: string, base?: NoteFingerprint): void {
  const list = recentPushes.get(id) ?? []
  list.push({ nonce, base })
  recentPushes.set(id, list.slice(-RECENT_PUSHES))
}

function recalledPush(id: string, nonce: string): { nonce: string; base?: NoteFingerprint } | undefined {
  return recentPushes.get(id)?.find((p) => p.nonce === nonce)
}

// ---------------------------------------------------------------------------
// Push fields and sizes

/** The fields a push encrypts; `archived` is left out while the flag is unknown and off. */
export function pushFields(row: NoteRecord): NotePlaintextInput {
  const fields: NotePlaintextInput = {
    title: row.title,
    body: row.body,
    tags: row.tags,
    trashed: row.trashed === 1,
    starred: row.starred === 1,
    locked: row.locked === 1,
    pinProtected: row.pinProtected === 1,
    type: row.type || 'note',
    folderId: row.folderId,
    archived: row.archivedUnknown === 1 && row.archived !== 1 ? undefined : row.archived === 1,
    editedAt: row.editedAt,
    id: row.id,
  }
  if (row.trackers) fields.trackers = row.trackers
  return fields
}

function fieldsInput(id: string, fields: NoteFields, editedAt: string | undefined, archived: boolean | undefined): NotePlaintextInput {
  const out: NotePlaintextInput = {
    title: fields.title,
    body: fields.body,
    tags: fields.tags,
    trashed: fields.trashed,
    starred: fields.starred,
    locked: fields.locked,
    pinProtected: fields.pinProtected,
    type: fields.type,
    folderId: fields.folderId,
    archived,
    editedAt,
    id,
  }
  if (fields.trackers) out.trackers = fields.trackers
  return out
}

/** The Base64 length of the note's ciphertext, computed without encrypting it. */
export function pushSize(note: NoteRecord): number {
  return 4 * Math.ceil((notePlaintext(pushFields(note)).length + 16) / 3)
}

export const encryptFields =
  (key: Uint8Array): EncryptFn =>
  (fields) => {
    const { ciphertext, nonce } = encryptNote(fields, key)
    return { ciphertext: bytesToBase64(ciphertext), nonce: bytesToBase64(nonce) }
  }

/** The row decrypted; throws when it does not open or names another note. */
function openRow(row: { id: string; ciphertext: string; nonce: string }, key: Uint8Array): DecryptedNote {
  const note = decryptNote(base64ToBytes(row.ciphertext), base64ToBytes(row.nonce), key)
  if (note.id !== undefined && note.id !== row.id) throw new Error('ciphertext of another note')
  return note
}

// ---------------------------------------------------------------------------
// Errors of the service's answers

interface PgError {
  code?: string
  message?: string
  details?: string
}

function errorMessage(e: PgError | null | undefined, fallback: string): string {
  return (e?.message && String(e.message)) || fallback
}

/** Throws the errors that end a run; answers the kind otherwise. */
function raiseFatal(e: PgError, status?: number): ReturnType<typeof classifyServiceError> {
  const kind = classifyServiceError(e, status)
  if (kind === 'second-factor') throw new MfaRequiredError()
  if (kind === 'session') throw new SessionExpiredError()
  return kind
}

function fault(step: 'pull' | 'push', e: PgError | null, status?: number, ref?: string, code?: string): void {
  recordSyncFault({ step, status, code: code ?? e?.code, ref })
}

// ---------------------------------------------------------------------------
// Cursor

interface Cursor {
  time: string
  id: string | null
}

function readStoredCursor(): string | null {
  try {
    return localStorage.getItem(SYNC_CURSOR_KEY)
  } catch {
    return null
  }
}

async function storeCursor(cursor: Cursor): Promise<void> {
  const text = cursor.id ? `${cursor.time}|${cursor.id}` : cursor.time
  try {
    localStorage.setItem(SYNC_CURSOR_KEY, text)
  } catch {
    // The next run pulls from the older cursor again.
  }
  await kvSet(CURSOR_KV, text)
}

async function forgetCursor(): Promise<void> {
  try {
    localStorage.removeItem(SYNC_CURSOR_KEY)
  } catch {
    // Nothing stored.
  }
  await kvDelete(CURSOR_KV).catch(() => {})
}

function pastEpoch(raw: string | null): boolean {
  if (!raw) return false
  const t = Date.parse(raw.split('|')[0])
  return !(Number.isFinite(t) && t <= 0)
}

function flagSet(key: string): boolean {
  try {
    return localStorage.getItem(key) === '1'
  } catch {
    return false
  }
}

/** `reset`: the stored cursor was set back to re-read everything (a recovery). */
async function prepareCursor(ctx: RunContext): Promise<{ cursor: Cursor; pendingHeals: string[]; baseHeal: boolean; reset: boolean }> {
  let raw = readStoredCursor() ?? EPOCH
  let reset = false
  const pendingHeals: string[] = []
  const stored = await kvGet<string>(CURSOR_KV).catch(() => undefined)
  if (pastEpoch(raw) && stored !== raw) {
    // A database restored from an older copy (or a new one) does not hold what the cursor says.
    console.info('[sync] database does not match the stored cursor - full pull')
    raw = EPOCH
    reset = true
    await forgetCursor()
  }
  for (const [flag, message] of HEAL_FLAGS) {
    if (flagSet(flag)) continue
    if (pastEpoch(raw)) {
      console.info(`[sync] ${message}`)
      raw = EPOCH
      reset = true
      await forgetCursor()
    }
    pendingHeals.push(flag)
  }
  if (pastEpoch(raw) && (await db.notes.count()) === 0) {
    console.info('[sync] empty IndexedDB with stale lastSync - resetting cursor for full pull')
    raw = EPOCH
    reset = true
  }
  const bar = raw.indexOf('|')
  const time = bar < 0 ? raw : raw.slice(0, bar)
  const id = bar < 0 ? null : raw.slice(bar + 1)
  const t = Date.parse(time)
  const unreadable = !Number.isFinite(t) || (id !== null && !isLowerUuid(id))
  if (unreadable || (t - Date.now() > FUTURE_SLACK_MS && !(await serviceReached(ctx, time)))) {
    console.info('[sync] cursor is unreadable or in the future - resetting for a full re-read')
    return { cursor: { time: EPOCH, id: null }, pendingHeals, baseHeal: pendingHeals.includes(BASE_HEAL), reset: true }
  }
  return { cursor: { time, id }, pendingHeals, baseHeal: pendingHeals.includes(BASE_HEAL), reset }
}

/**
 * Whether the service has a change at or after `time`. The cursor is a `changed_at` the service
 * stamped, so a device whose clock runs behind sees it "in the future"; only the service's own
 * rows tell a real cursor from one past everything it holds.
 */
async function serviceReached(ctx: RunContext, time: string): Promise<boolean> {
  const { data, error } = await ctx.client.from('notes').select('id').eq('user_pubkey', ctx.pubkey).gte('changed_at', time).limit(1)
  return !error && Array.isArray(data) && data.length > 0
}

/**
 * Whether `next` lies past `cursor` in the pull's order. Two texts of one millisecond count as
 * later: the service's times carry digits finer than `Date.parse` reads.
 */
function cursorAfter(next: Cursor, cursor: Cursor): boolean {
  const d = Date.parse(next.time) - Date.parse(cursor.time)
  if (d !== 0) return d > 0
  if (next.time !== cursor.time) return true
  return cursor.id === null || (next.id ?? '') > cursor.id
}

function isEpoch(cursor: Cursor): boolean {
  return Date.parse(cursor.time) <= 0 && cursor.id === null
}

// ---------------------------------------------------------------------------
// The run

interface RunContext {
  client: SupabaseClient
  pubkey: string
  key: Uint8Array
  stamp: ReturnType<typeof signInStamp>
  generation: number
  onPushFailure?: (noteId: string, message: string) => void
  onConflict?: (conflict: NoteConflict) => void
  onDeletionKept?: (note: NoteRecord) => void
  /** Rows the push itself wrote locally (merges, adoptions, deletions, copies, re-keys). */
  ownWrites: number
  /** Pushed rows waiting to be marked synced, in batches beside the requests still going out. */
  marks: SyncedMarks
}

function stopped(ctx: RunContext): boolean {
  return isResyncRequested() || resyncGeneration() !== ctx.generation || signInChanged(ctx.stamp)
}

const SKIPPED: SyncResult = { ran: false, pullOk: false, changed: false }
const NOT_OK: SyncResult = { ran: true, pullOk: false, changed: false }

async function claimGate(client: SupabaseClient, pubkey: string, flushOnly: boolean): Promise<boolean> {
  let session
  try {
    const { data, error } = await client.auth.getSession()
    if (error) throw error
    session = data.session
  } catch (e) {
    if ((e as Error)?.name === 'AuthRetryableFetchError') return false
    session = null
  }
  const claim = claimOf(session)
  if (session && claim === pubkey) {
    claimBrokenSince = null
    claimExpiredLogged = false
    return true
  }
  const now = Date.now()
  if (claimBrokenSince === null) {
    claimBrokenSince = now
    logAuthEvent('sync:claim-gate-broken', {
      hasSession: !!session,
      sessionPk: (claim ?? '').slice(0, 8),
      expectedPk: pubkey.slice(0, 8),
    })
  }
  if (backoffInForce(now) || flushOnly || now - claimBrokenSince < CLAIM_GRACE_MS) return false
  if (!claimExpiredLogged) {
    claimExpiredLogged = true
    logAuthEvent('sync:claim-gate-expired', { brokenForMs: now - claimBrokenSince })
  }
  throw new SessionExpiredError()
}

/** One sync run; see the module comment. */
export async function runSync(args: RunSyncArgs): Promise<SyncResult> {
  const flushOnly = args.options?.flushOnly === true
  if (isDemo() || syncBlocked() || suspended || isResyncRequested() || running) return SKIPPED
  running = true
  const key = args.contentKey.slice()
  const ctx: RunContext = {
    client: args.client,
    pubkey: args.pubkey,
    key,
    stamp: signInStamp(),
    generation: resyncGeneration(),
    onPushFailure: args.onPushFailure,
    onConflict: args.onConflict,
    onDeletionKept: args.onDeletionKept,
    ownWrites: 0,
    marks: new SyncedMarks(),
  }
  try {
    if (!(await claimGate(args.client, args.pubkey, flushOnly))) return NOT_OK
    let pullOk = false
    let pulled = 0
    if (flushOnly) {
      try {
        await requireMfa(args.client)
      } catch (e) {
        if (e instanceof MfaRequiredError) throw e
        // The second factor could not be checked (the service is unreachable): nothing is pushed.
        return NOT_OK
      }
    } else {
      const verdict = await checkInactivitySwitch(args.client, args.pubkey)
      if (verdict === 'refused') throw new SessionExpiredError()
      if (verdict !== 'run') return NOT_OK
      const pull = await pullAll(ctx, args.deviceId, args.onFirstPage)
      pullOk = pull.ok
      pulled = pull.pulled
    }
    const mutations = notesMutationCount()
    const push = await pushAll(ctx)
    const changed = pulled > 0 || notesMutationCount() !== mutations || ctx.ownWrites > 0
    const result: SyncResult = { ran: true, pullOk, changed, pushed: push.pushed, pulled }
    if (push.halted) result.halted = push.halted
    return result
  } finally {
    key.fill(0)
    running = false
  }
}

// ---------------------------------------------------------------------------
// Pull

interface PullState {
  retry: Set<string>
  /** Retry ids that had no room: the pull stops before the row that would pass the limit. */
  full: boolean
  deletions: string[]
  baseHeal: boolean
  seen: Set<string>
  /** Skip this page's own landed writes (not in a pull that re-reads everything to recover). */
  skipOwn: boolean
}

async function pullAll(ctx: RunContext, deviceId: string, onFirstPage?: () => Promise<unknown> | unknown): Promise<{ ok: boolean; pulled: number }> {
  const prepared = await prepareCursor(ctx)
  let cursor = prepared.cursor
  const storedRetry = await kvGet<unknown>(RETRY_KV).catch(() => undefined)
  const state: PullState = {
    retry: new Set(Array.isArray(storedRetry) ? storedRetry.filter((x): x is string => typeof x === 'string' && isLowerUuid(x)) : []),
    full: false,
    deletions: [],
    baseHeal: prepared.baseHeal,
    seen: new Set(),
    skipOwn: !prepared.reset,
  }
  if (!lostRowsChecked && cursor.id) {
    lostRowsChecked = true
    if (await serviceLostCursorRow(ctx, cursor.id)) {
      console.info('[sync] the service lacks the cursor\'s row - full pull')
      cursor = { time: EPOCH, id: null }
      state.skipOwn = false
    }
  }
  const fromEpoch = isEpoch(cursor)
  // Notes another tab pushes while this pull pages are on the service though the pull missed them.
  const syncedBefore = fromEpoch ? await syncedNonces() : null
  let pulled = 0
  let ok = true
  let limit = FIRST_PAGE
  let first = true
  let lastGood = cursor
  const page = (after: Cursor, size: number) => {
    let q = ctx.client.from('notes').select(ROW_COLUMNS).eq('user_pubkey', ctx.pubkey)
    q = after.id ? q.or(`changed_at.gt."${after.time}",and(changed_at.eq."${after.time}",id.gt.${after.id})`) : q.gt('changed_at', after.time)
    // Sent now (the builder alone waits to be awaited).
    return Promise.resolve(q.order('changed_at', { ascending: true }).order('id', { ascending: true }).limit(size))
  }
  let asked = page(cursor, limit)
  // A page asked for ahead that is not used: its answer (or failure) is let go.
  const drop = (p: Promise<unknown> | null) => void p?.catch(() => {})
  for (;;) {
    const [answer, alive] = await Promise.all([asked, first ? deviceHeartbeat(ctx.client, deviceId) : Promise.resolve(true)])
    if (!alive) throw new DeviceRevokedError()
    if (answer.error) {
      fault('pull', answer.error, answer.status)
      raiseFatal(answer.error, answer.status)
      ok = false
      break
    }
    if (stopped(ctx)) {
      ok = false
      break
    }
    const rows = (answer.data ?? []) as ServerNoteRow[]
    // The next page is asked for while this one is opened and written: it starts after this
    // page's last row, where the cursor moves once the page is written.
    const tail = rows.at(-1)
    const ahead = rows.length === limit && tail && Number.isFinite(Date.parse(tail.changed_at)) ? { time: tail.changed_at, id: tail.id } : null
    const prefetched = ahead && cursorAfter(ahead, cursor) && !stopped(ctx) ? page(ahead, PAGE) : null
    let written: { pulled: number; last: ServerNoteRow | null }
    try {
      written = await writePage(ctx, rows, state, false)
    } catch (e) {
      console.warn('[sync] writing a pulled page failed', e)
      drop(prefetched)
      ok = false
      break
    }
    pulled += written.pulled
    const next = written.last && Number.isFinite(Date.parse(written.last.changed_at)) ? { time: written.last.changed_at, id: written.last.id } : null
    const moved = !!next && cursorAfter(next, cursor)
    if (moved) {
      cursor = next!
      lastGood = cursor
    }
    if (first) {
      first = false
      try {
        await onFirstPage?.()
      } catch (e) {
        drop(prefetched)
        throw e
      }
    }
    if (state.full) {
      drop(prefetched)
      ok = false
      break
    }
    if (rows.length < limit) break
    if (!moved) {
      // A full page that leaves the cursor where it was (or sends it back) would be read again forever.
      console.warn('[sync] a pulled page does not move the cursor - pull stopped')
      drop(prefetched)
      ok = false
      break
    }
    limit = PAGE
    if (stopped(ctx)) {
      drop(prefetched)
      ok = false
      break
    }
    // Asked for ahead from where the cursor now stands, unless the page was cut short.
    asked = prefetched && ahead!.time === cursor.time && ahead!.id === cursor.id ? prefetched : (drop(prefetched), page(cursor, PAGE))
  }
  if (ok && !stopped(ctx)) {
    const retryIds = [...state.retry].filter((id) => !state.seen.has(id))
    for (let i = 0; i < retryIds.length; i += RETRY_SLICE) {
      const slice = retryIds.slice(i, i + RETRY_SLICE)
      const { data, error, status } = await ctx.client.from('notes').select(ROW_COLUMNS).in('id', slice).eq('user_pubkey', ctx.pubkey)
      if (error) {
        fault('pull', error, status)
        raiseFatal(error, status)
        break
      }
      const rows = (data ?? []) as ServerNoteRow[]
      const found = new Set(rows.map((r) => r.id))
      // Ids the service no longer has need no further fetch.
      for (const id of slice) if (!found.has(id)) state.retry.delete(id)
      try {
        pulled += (await writePage(ctx, rows, state, true)).pulled
      } catch (e) {
        // Nothing of the slice was written: all of it is fetched again next time.
        for (const id of slice) state.retry.add(id)
        console.warn('[sync] writing retried rows failed', e)
        break
      }
    }
  }
  if (stopped(ctx)) return { ok: false, pulled }
  try {
    pulled += await applyRemoteDeletions(ctx, state.deletions)
  } catch (e) {
    console.warn('[sync] applying remote deletions failed', e)
    return { ok: false, pulled }
  }
  if (ok && syncedBefore) pulled += await reinsertLost(state.seen, syncedBefore)
  if (stopped(ctx)) return { ok: false, pulled }
  try {
    if (!isEpoch(lastGood)) await storeCursor(lastGood)
    else if (ok) await forgetCursor()
    if (state.retry.size) await kvSet(RETRY_KV, [...state.retry].slice(0, RETRY_MAX))
    else await kvDelete(RETRY_KV)
  } catch (e) {
    console.warn('[sync] the cursor could not be stored', e)
    return { ok: false, pulled }
  }
  if (ok) {
    for (const flag of prepared.pendingHeals) {
      try {
        localStorage.setItem(flag, '1')
      } catch {
        // Healed again next time.
      }
    }
  }
  return { ok, pulled }
}

/** True when this device has synced notes and the service does not hold the cursor's row. */
async function serviceLostCursorRow(ctx: RunContext, id: string): Promise<boolean> {
  const synced = await db.notes.filter((r) => !!r.syncedNonce && r.syncedNonce !== KEPT_NONCE).first()
  if (!synced) return false
  const { data, error } = await ctx.client.from('notes').select('id').eq('id', id).eq('user_pubkey', ctx.pubkey)
  return !error && Array.isArray(data) && data.length === 0
}

/**
 * The synced nonces of the clean rows (a dirty row is never pushed again as new: it is pushed
 * anyway). Their ids come from the index alone, so a table of unsynced notes is not opened.
 */
async function syncedNonces(): Promise<Map<string, string>> {
  const out = new Map<string, string>()
  const ids = await db.notes.where('dirty').equals(0).primaryKeys()
  if (!ids.length) return out
  for (const r of await db.notes.bulkGet(ids)) if (r?.syncedNonce && r.dirty === 0) out.set(r.id, r.syncedNonce)
  return out
}

/**
 * After a full pull: synced notes the service did not return are pushed again as new. Only
 * rows still synced as they were before the pull count: one synced meanwhile was just written.
 */
async function reinsertLost(seen: ReadonlySet<string>, before: ReadonlyMap<string, string>): Promise<number> {
  const unseen = [...before.keys()].filter((id) => !seen.has(id))
  if (!unseen.length) return 0
  const marked = await db.transaction('rw', db.notes, async () => {
    const rows = (await db.notes.bulkGet(unseen)).filter(
      (r): r is NoteRecord => !!r && r.deleted === 0 && r.dirty === 0 && !!r.syncedNonce && before.get(r.id) === r.syncedNonce,
    )
    for (const row of rows) {
      const next: NoteRecord = { ...row, dirty: 1 }
      delete next.syncedNonce
      delete next.syncBase
      delete next.syncBaseSealed
      await db.notes.put(next)
    }
    return rows.length
  })
  if (marked) console.info(`[sync] service lacks ${marked} notes of this device - pushing them again`)
  return marked
}

function fingerprintUnreadable(row: NoteRecord): boolean {
  return !parseFingerprint(openSideField('notes', row as never), row.syncedNonce)
}

interface Built {
  record: NoteRecord
  nonce: string
  localUpdatedAt?: string
  localNonce?: string
}

function buildRecord(row: ServerNoteRow, note: DecryptedNote, local: NoteRecord | undefined): NoteRecord {
  const archiveAbsent = note.archived === undefined
  const archived = archiveAbsent ? local?.archived === 1 : note.archived === true
  const fields = plainFields(note as unknown as Record<string, unknown>, archived)
  const record: NoteRecord = {
    id: row.id,
    title: fields.title,
    body: fields.body,
    tags: fields.tags,
    createdAt: row.created_at,
    updatedAt: row.updated_at,
    deleted: 0,
    trashed: fields.trashed ? 1 : 0,
    starred: fields.starred ? 1 : 0,
    locked: fields.locked ? 1 : 0,
    pinProtected: fields.pinProtected ? 1 : 0,
    type: fields.type,
    folderId: fields.folderId,
    archived: archived ? 1 : 0,
    dirty: archiveAbsent && local?.archived === 1 ? 1 : 0,
    syncedNonce: row.nonce,
    syncBase: noteFingerprint(fields, row.nonce),
  }
  if (fields.trackers) record.trackers = fields.trackers
  if (archiveAbsent && !archived && (!local || local.archivedUnknown === 1)) record.archivedUnknown = 1
  if (note.editedAt) record.editedAt = note.editedAt
  else if (local && sameContent(local, record)) record.editedAt = local.editedAt ?? local.updatedAt
  return record
}

async function writePage(
  ctx: RunContext,
  rows: ServerNoteRow[],
  state: PullState,
  retry: boolean,
): Promise<{ pulled: number; last: ServerNoteRow | null }> {
  if (!rows.length || stopped(ctx)) return { pulled: 0, last: null }
  const own = rows.map((r) => state.skipOwn && ownLanded(ctx.pubkey, r))
  const read = await db.notes.bulkGet(rows.filter((_, i) => !own[i]).map((r) => r.id))
  const built: Built[] = []
  let last: ServerNoteRow | null = null
  for (let i = 0, at = 0; i < rows.length; i++) {
    const row = rows[i]
    state.seen.add(row.id)
    if (own[i]) {
      landed.delete(row.id)
      state.retry.delete(row.id)
      last = row
      continue
    }
    const local = read[at++]
    if (row.deleted_at) {
      state.deletions.push(row.id)
      state.retry.delete(row.id)
      last = row
      continue
    }
    const healing = state.baseHeal && !!local && local.dirty === 0 && fingerprintUnreadable(local)
    if (local && (local.dirty === 1 || local.dirty === 2)) {
      last = row
      continue
    }
    if (local && !healing && compareIsoTimes(local.updatedAt, row.updated_at) > 0) {
      last = row
      continue
    }
    const needed = !local || healing || timesDiffer(local.updatedAt, row.updated_at) || (!!local.syncedNonce && local.syncedNonce !== row.nonce)
    if (!needed) {
      state.retry.delete(row.id)
      last = row
      continue
    }
    let note: DecryptedNote
    try {
      note = openRow(row, ctx.key)
    } catch {
      if (!state.retry.has(row.id) && state.retry.size >= RETRY_MAX) {
        // No room to remember it: the cursor stays before this row.
        state.full = true
        break
      }
      state.retry.add(row.id)
      console.warn('[sync] a pulled note does not decrypt; it is fetched again later', row.id.slice(0, 8))
      recordSyncFault({ step: 'pull', code: 'decrypt', ref: row.id })
      last = row
      continue
    }
    state.retry.delete(row.id)
    built.push({ record: buildRecord(row, note, local), nonce: row.nonce, localUpdatedAt: local?.updatedAt, localNonce: local?.syncedNonce })
    last = row
  }
  if (stopped(ctx)) return { pulled: 0, last: null }
  const pulled = await db.transaction('rw', db.notes, async () => {
    const now = await db.notes.bulkGet(built.map((b) => b.record.id))
    const puts: NoteRecord[] = []
    for (let i = 0; i < built.length; i++) {
      const b = built[i]
      const current = now[i]
      if (current && (current.dirty === 1 || current.dirty === 2)) continue
      const healing = state.baseHeal && !!current && fingerprintUnreadable(current)
      const put =
        !current ||
        healing ||
        compareIsoTimes(current.updatedAt, b.record.updatedAt) < 0 ||
        (!timesDiffer(current.updatedAt, b.record.updatedAt) && current.syncedNonce !== b.nonce)
      if (put) puts.push(b.record)
    }
    await db.notes.bulkPut(puts)
    return puts.length
  })
  return { pulled, last: retry ? null : last }
}

// ---------------------------------------------------------------------------
// Remote deletions and the hold

/** A dirty live copy moves to a new note before its id is deleted here. */
async function deleteLocally(id: string): Promise<boolean> {
  const row = await db.notes.get(id)
  if (!row) return false
  if ((row.dirty === 1 || row.dirty === 2) && row.deleted === 0 && row.trashed === 0) {
    const copy: NoteRecord = { ...row, id: crypto.randomUUID(), dirty: 1 }
    delete copy.syncedNonce
    delete copy.syncBase
    delete copy.syncBaseSealed
    await db.notes.add(copy)
  }
  await db.notes.delete(id)
  return true
}

async function applyRemoteDeletions(ctx: RunContext, ids: string[]): Promise<number> {
  if (!ids.length) return 0
  let counted = 0
  try {
    return await db.transaction('rw', db.notes, async () => {
      const rows = await db.notes.bulkGet(ids)
      const candidates = ids.filter((_, i) => {
        const r = rows[i]
        return !!r && r.deleted === 0 && r.trashed === 0 && r.dirty === 0
      })
      const held = new Set(guardMassDelete(ctx.pubkey, candidates))
      counted = held.size ? 0 : candidates.length
      let count = 0
      for (const id of ids) {
        if (held.has(id)) continue
        if (await deleteLocally(id)) count++
      }
      return count
    })
  } catch (e) {
    // Rolled back: the next pull brings the same deletions, and they count once.
    if (counted) uncountMassDelete(ctx.pubkey, counted)
    throw e
  }
}

export async function acceptHeldDeletions(pubkey: string): Promise<number> {
  const ids = heldTombstoneIds(pubkey)
  const count = await db.transaction('rw', db.notes, async () => {
    let n = 0
    for (const id of ids) if (await deleteLocally(id)) n++
    return n
  })
  clearTombstoneHold(ids)
  return count
}

/** The id a kept note takes: every hex digit moved one on, so two devices pick the same one. */
export function keptId(id: string): string {
  return id.toLowerCase().replace(/[0-9a-f]/g, (c) => ((parseInt(c, 16) + 1) % 16).toString(16))
}

export async function keepHeldNotes(pubkey: string): Promise<number> {
  const ids = heldTombstoneIds(pubkey)
  const count = await db.transaction('rw', db.notes, async () => {
    let n = 0
    for (const id of ids) {
      const row = await db.notes.get(id)
      if (!row || row.deleted === 1) continue
      const kept = keptId(id)
      const existing = await db.notes.get(kept)
      const fields = localFields(row as unknown as Record<string, unknown>)
      const copy: NoteRecord = { ...row, dirty: 1 }
      delete copy.syncBaseSealed
      if (!existing) {
        await db.notes.add({ ...copy, id: kept, syncedNonce: KEPT_NONCE, syncBase: noteFingerprint(fields, KEPT_NONCE) })
        n++
      } else if (!(existing.deleted === 0 && sameFields(localFields(existing as unknown as Record<string, unknown>), fields))) {
        const fresh: NoteRecord = { ...copy, id: crypto.randomUUID() }
        delete fresh.syncedNonce
        delete fresh.syncBase
        await db.notes.add(fresh)
        n++
      }
      await db.notes.delete(id)
    }
    return n
  })
  clearTombstoneHold(ids)
  return count
}

// ---------------------------------------------------------------------------
// Push

interface PushState {
  pushed: number
  halted?: { reason: 'refused' | 'blocked' | 'aborted'; unreached: number }
}

class PushHalt extends Error {
  constructor(readonly reason: 'refused' | 'blocked' | 'aborted') {
    super(reason)
  }
}

async function ownership(ctx: RunContext, stage: string): Promise<void> {
  if (syncBlocked()) throw new PushHalt('blocked')
  let claim: string | null = null
  if (!stopped(ctx)) {
    try {
      claim = claimOf((await ctx.client.auth.getSession()).data.session)
    } catch {
      claim = null
    }
  }
  if (stopped(ctx) || claim !== ctx.pubkey) {
    logAuthEvent('sync:push-aborted-ownership', { stage, expectedPk: ctx.pubkey.slice(0, 8) })
    throw new PushHalt('aborted')
  }
}

function report(ctx: RunContext, id: string, message: string): void {
  ctx.onPushFailure?.(id, message)
}

/** Gives dirty rows with ids that are not lower-case UUIDs a proper id (or drops unsent deletions). */
async function rekeyBadIds(ctx: RunContext, only?: string): Promise<void> {
  const moved = await db.transaction('rw', db.notes, async () => {
    const rows = only ? [await db.notes.get(only)].filter((r): r is NoteRecord => !!r) : await db.notes.where('dirty').anyOf(1, 2).toArray()
    let n = 0
    for (const row of rows) {
      if (!only && isLowerUuid(row.id)) continue
      await db.notes.delete(row.id)
      n++
      if (row.deleted === 1) continue
      const lower = row.id.toLowerCase()
      const id = isUuid(row.id) && lower !== row.id && !(await db.notes.get(lower)) ? lower : crypto.randomUUID()
      const next: NoteRecord = { ...row, id, dirty: 1 }
      delete next.syncedNonce
      delete next.syncBase
      delete next.syncBaseSealed
      await db.notes.add(next)
    }
    return n
  })
  ctx.ownWrites += moved
}

interface Pushed {
  id: string
  nonce: string
  fields: NoteFields
  updatedAt: string
}

/**
 * Pushed rows are marked synced in transactions of their own while the workers go on pushing:
 * one starts once a batch is waiting and takes every row waiting by then (so the transactions
 * grow when the database is slower than the service); `drain` waits for every mark and throws
 * the first failure.
 */
class SyncedMarks {
  private waiting: Pushed[] = []
  private chain: Promise<void> = Promise.resolve()
  private scheduled = false
  private failure: { error: unknown } | null = null

  add(list: Pushed[]): void {
    this.waiting.push(...list)
    if (this.waiting.length >= BATCH) this.schedule()
  }

  private schedule(): void {
    if (this.scheduled) return
    this.scheduled = true
    this.chain = this.chain.then(async () => {
      this.scheduled = false
      const batch = this.waiting.splice(0)
      if (!batch.length) return
      await markSynced(batch).catch((error) => {
        this.failure ??= { error }
      })
    })
  }

  async drain(): Promise<void> {
    while (this.waiting.length || this.scheduled) {
      this.schedule()
      await this.chain
    }
    if (this.failure) throw this.failure.error
  }
}

async function markSynced(list: Pushed[]): Promise<void> {
  if (!list.length) return
  await db.transaction('rw', db.notes, async () => {
    const rows = await db.notes.bulkGet(list.map((p) => p.id))
    const next: NoteRecord[] = []
    list.forEach((p, i) => {
      const row = rows[i]
      if (!row) return
      const marked: NoteRecord = { ...row, syncedNonce: p.nonce, syncBase: noteFingerprint(p.fields, p.nonce) }
      delete marked.syncBaseSealed
      if (row.updatedAt === p.updatedAt && sameFields(localFields(row as unknown as Record<string, unknown>), p.fields)) marked.dirty = 0
      next.push(marked)
    })
    await db.notes.bulkPut(next)
  })
}

async function pushAll(ctx: RunContext): Promise<PushState> {
  const state: PushState = { pushed: 0 }
  let dirty = await db.notes.where('dirty').anyOf(1, 2).toArray()
  if (dirty.some((r) => !isLowerUuid(r.id))) {
    await rekeyBadIds(ctx)
    dirty = await db.notes.where('dirty').anyOf(1, 2).toArray()
  }
  const deletions = dirty.filter((r) => r.deleted === 1)
  const live = dirty.filter((r) => r.deleted !== 1)
  let pending: NoteRecord[] = []
  const unreached = new Set(dirty.map((r) => r.id))
  try {
    for (let i = 0; i < deletions.length; i += BATCH) {
      await ownership(ctx, 'delete')
      const batch = deletions.slice(i, i + BATCH)
      await pushDeletions(ctx, batch, state)
      for (const r of batch) unreached.delete(r.id)
    }
    let single: NoteRecord[] = live
    if (live.length >= 2) {
      single = []
      const existing = new Set<string>()
      let probed = true
      const slices: string[][] = []
      for (let i = 0; i < live.length; i += PROBE_SLICE) slices.push(live.slice(i, i + PROBE_SLICE).map((r) => r.id))
      await inParallel(slices, PARALLEL_REQUESTS, async (slice) => {
        if (!probed) return
        await ownership(ctx, 'probe')
        const { data, error, status } = await ctx.client.from('notes').select('id').in('id', slice).eq('user_pubkey', ctx.pubkey)
        if (error) {
          fault('push', error, status)
          raiseFatal(error, status)
          probed = false
          return
        }
        for (const r of (data ?? []) as { id: string }[]) existing.add(r.id)
      })
      if (!probed) single = live
      else {
        const fresh = live.filter((r) => !existing.has(r.id))
        single = live.filter((r) => existing.has(r.id))
        // A few batches in flight at once; each is all-or-nothing on the service.
        const batches: NoteRecord[][] = []
        for (let i = 0; i < fresh.length; i += BATCH) batches.push(fresh.slice(i, i + BATCH))
        await inParallel(batches, PARALLEL_REQUESTS, async (batch) => {
          await ownership(ctx, 'insert')
          single.push(...(await insertBatch(ctx, batch, state)))
          for (const r of batch) unreached.delete(r.id)
        })
      }
    }
    pending = [...single]
    let failure: unknown = null
    const worker = async () => {
      while (pending.length && failure === null) {
        const row = pending.shift()!
        try {
          await ownership(ctx, 'update')
          unreached.delete(row.id)
          await pushOne(ctx, row, state)
        } catch (e) {
          if (failure === null) failure = e
          if (!(e instanceof PushHalt)) unreached.delete(row.id)
        }
      }
    }
    await Promise.all(Array.from({ length: Math.min(WORKERS, pending.length) }, worker))
    if (failure !== null) throw failure
  } catch (e) {
    // What landed is marked synced however the push ends.
    await ctx.marks.drain().catch((markFailure) => console.warn('[sync] marking pushed rows synced failed', markFailure))
    if (e instanceof PushHalt) {
      state.halted = { reason: e.reason, unreached: unreached.size }
      return state
    }
    throw e
  }
  await ctx.marks.drain()
  return state
}

/**
 * Runs `work` over the items with `workers` at a time; after the first failure no item is
 * started, every started one settles, and that failure is thrown.
 */
async function inParallel<T>(items: readonly T[], workers: number, work: (item: T) => Promise<void>): Promise<void> {
  let next = 0
  let failure: { error: unknown } | null = null
  const worker = async () => {
    while (next < items.length && !failure) {
      const item = items[next++]
      try {
        await work(item)
      } catch (error) {
        failure ??= { error }
      }
    }
  }
  await Promise.all(Array.from({ length: Math.min(workers, items.length) }, worker))
  if (failure) throw (failure as { error: unknown }).error
}

/** The service nonces a deletion may land on: the synced one and this page's own later pushes. */
function deletionBases(row: NoteRecord): string[] {
  return [...new Set([row.syncedNonce ?? UNRECORDED_NONCE, ...(recentPushes.get(row.id) ?? []).map((p) => p.nonce)])]
}

/**
 * Deletions land only on the version this device last saw (a compare-and-swap on the nonce, as
 * updates do): a deletion made on an older copy must not erase another device's later edit.
 */
async function pushDeletions(ctx: RunContext, batch: NoteRecord[], state: PushState): Promise<void> {
  const ids = batch.map((r) => r.id)
  const bases = new Map(batch.map((r) => [r.id, deletionBases(r)]))
  const cas = batch.map((r) => `and(id.eq.${r.id},nonce.in.(${bases.get(r.id)!.map((n) => `"${n}"`).join(',')}))`).join(',')
  const { data, error, status } = await ctx.client
    .from('notes')
    .update({ deleted_at: new Date().toISOString() })
    .or(cas)
    .eq('user_pubkey', ctx.pubkey)
    .is('deleted_at', null)
    .select('id')
  if (error) {
    fault('push', error, status)
    raiseFatal(error, status)
    for (const id of ids) report(ctx, id, errorMessage(error, 'tombstone failed'))
    return
  }
  const returned = new Set(((data ?? []) as { id: string }[]).map((r) => r.id))
  const rest = batch.filter((r) => !returned.has(r.id))
  const gone = [...returned]
  if (rest.length) {
    const check = await ctx.client
      .from('notes')
      .select(ROW_COLUMNS)
      .in('id', rest.map((r) => r.id))
      .eq('user_pubkey', ctx.pubkey)
      .is('deleted_at', null)
    if (check.error) {
      for (const r of rest) report(ctx, r.id, 'tombstone confirmation failed')
    } else {
      const live = new Map(((check.data ?? []) as ServerNoteRow[]).map((s) => [s.id, s]))
      for (const r of rest) {
        const server = live.get(r.id)
        if (!server) gone.push(r.id)
        else if (bases.get(r.id)!.includes(server.nonce)) {
          recordSyncFault({ step: 'push', code: 'delete-refused', ref: r.id })
          report(ctx, r.id, 'delete not accepted by the server')
        } else if (await restoreMoved(ctx, r, server)) gone.push(r.id)
      }
    }
  }
  if (!gone.length) return
  await db.transaction('rw', db.notes, async () => {
    for (const id of gone) {
      const row = await db.notes.get(id)
      // A row revived meanwhile stays (it is pushed as new next time).
      if (row && row.deleted === 1) await db.notes.delete(id)
    }
  })
  state.pushed += gone.length
  ctx.ownWrites += gone.length
}

/**
 * The service's newer version replaces a deletion made on an older copy: the note comes back.
 * A newer version that holds just what this device deletes is this device's own write whose
 * answer was lost (in a page session the push memory no longer covers): the deletion lands on
 * it. Answers whether the note is gone from the service.
 */
async function restoreMoved(ctx: RunContext, row: NoteRecord, server: ServerNoteRow): Promise<boolean> {
  let note: DecryptedNote
  try {
    note = openRow(server, ctx.key)
  } catch {
    recordSyncFault({ step: 'push', code: 'decrypt', ref: row.id })
    report(ctx, row.id, 'conflict check failed')
    return false
  }
  if (sameFields(localFields(row as unknown as Record<string, unknown>), plainFields(note as unknown as Record<string, unknown>, row.archived === 1))) {
    const { data, error, status } = await ctx.client
      .from('notes')
      .update({ deleted_at: new Date().toISOString() })
      .eq('id', row.id)
      .eq('user_pubkey', ctx.pubkey)
      .eq('nonce', server.nonce)
      .is('deleted_at', null)
      .select('id')
    if (error) {
      fault('push', error, status, row.id)
      raiseFatal(error, status)
      report(ctx, row.id, errorMessage(error, 'tombstone failed'))
      return false
    }
    // Not landed: the row moved on again; the next run sees the newer version.
    return (data ?? []).length > 0
  }
  const record = buildRecord(server, note, row)
  const restored = await db.transaction('rw', db.notes, async () => {
    const current = await db.notes.get(row.id)
    if (!current || current.deleted !== 1 || current.updatedAt !== row.updatedAt) return false
    await db.notes.put(record)
    return true
  })
  if (!restored) return false
  ctx.ownWrites++
  recordSyncFault({ step: 'push', code: 'delete-stale', ref: row.id })
  console.info('[sync] a note deleted here was changed on another device - it is back', row.id.slice(0, 8))
  ctx.onDeletionKept?.(record)
  return false
}

interface Encrypted {
  row: NoteRecord
  ciphertext: string
  nonce: string
  fields: NoteFields
}

function encryptRow(ctx: RunContext, row: NoteRecord): Encrypted | null {
  const { ciphertext, nonce } = encryptFields(ctx.key)(pushFields(row))
  if (ciphertext.length > NOTE_SIZE_LIMIT) {
    report(ctx, row.id, TOO_LARGE_MESSAGE)
    return null
  }
  const fields = localFields(row as unknown as Record<string, unknown>)
  rememberPush(row.id, nonce, noteFingerprint(fields, nonce))
  return { row, ciphertext, nonce, fields }
}

function insertPayload(ctx: RunContext, e: Encrypted) {
  return {
    id: e.row.id,
    user_pubkey: ctx.pubkey,
    ciphertext: e.ciphertext,
    nonce: e.nonce,
    created_at: e.row.createdAt,
    updated_at: e.row.updatedAt,
  }
}

/** Inserts one batch; answers the rows to push one by one instead. */
async function insertBatch(ctx: RunContext, batch: NoteRecord[], state: PushState): Promise<NoteRecord[]> {
  const encrypted = batch.map((r) => encryptRow(ctx, r)).filter((e): e is Encrypted => e !== null)
  if (!encrypted.length) return []
  const { data, error, status } = await ctx.client
    .from('notes')
    .insert(encrypted.map((e) => insertPayload(ctx, e)))
    .select('id,changed_at')
  if (error) {
    fault('push', error, status)
    const kind = raiseFatal(error, status)
    if (kind === 'quota') throw new QuotaExceededError(errorMessage(error, 'Quota exceeded'))
    if (kind === 'row-security') {
      for (const e of encrypted) report(ctx, e.row.id, errorMessage(error, 'row-level security'))
      throw new PushHalt('refused')
    }
    return encrypted.map((e) => e.row)
  }
  const answered = new Map(((data ?? []) as { id: string; changed_at?: string }[]).map((r) => [r.id, r]))
  for (const e of encrypted) rememberLanded(ctx.pubkey, e.row.id, answered.get(e.row.id), e.nonce)
  ctx.marks.add(encrypted.map((e) => ({ id: e.row.id, nonce: e.nonce, fields: e.fields, updatedAt: e.row.updatedAt })))
  state.pushed += encrypted.length
  return []
}

/** Handles an error answer of a write: the run-ending kinds are thrown, the rest reported. */
async function writeError(ctx: RunContext, row: NoteRecord, error: PgError, status: number | undefined, fallback: string, insert: boolean): Promise<void> {
  const kind = classifyServiceError(error, status)
  if (kind !== 'note-too-large') fault('push', error, status, row.id)
  raiseFatal(error, status)
  if (kind === 'quota') throw new QuotaExceededError(errorMessage(error, 'Quota exceeded'))
  if (kind === 'note-too-large') return report(ctx, row.id, TOO_LARGE_MESSAGE)
  if (kind === 'bad-id') return rekeyBadIds(ctx, row.id)
  if (insert && kind === 'row-security') {
    report(ctx, row.id, errorMessage(error, 'row-level security'))
    throw new PushHalt('refused')
  }
  report(ctx, row.id, errorMessage(error, fallback))
}

function laterThanBoth(a: string | undefined, b: string | undefined): string {
  const ta = Date.parse(a ?? '')
  const tb = Date.parse(b ?? '')
  const latest = Math.max(Number.isFinite(ta) ? ta : 0, Number.isFinite(tb) ? tb : 0)
  return nextUpdatedAt(new Date(latest).toISOString())
}

function unchanged(current: NoteRecord | undefined, read: NoteRecord): current is NoteRecord {
  return (
    !!current &&
    current.deleted === read.deleted &&
    current.updatedAt === read.updatedAt &&
    sameFields(localFields(current as unknown as Record<string, unknown>), localFields(read as unknown as Record<string, unknown>))
  )
}

function conflictOf(row: NoteRecord, server: ServerNoteRow, note: DecryptedNote, fields: NoteFields): NoteConflict {
  const conflict: NoteConflict = {
    noteId: row.id,
    localNote: row,
    serverTitle: fields.title,
    serverBody: fields.body,
    serverTags: fields.tags,
    serverStarred: fields.starred,
    serverTrashed: fields.trashed,
    serverLocked: fields.locked,
    serverPinProtected: fields.pinProtected,
    serverType: fields.type,
    serverFolderId: fields.folderId,
    serverArchived: fields.archived,
    serverArchiveAbsent: note.archived === undefined,
    serverUpdatedAt: server.updated_at,
    serverRow: { ciphertext: server.ciphertext, nonce: server.nonce, updated_at: server.updated_at, deleted_at: server.deleted_at },
  }
  if (fields.trackers) conflict.serverTrackers = fields.trackers
  if (note.editedAt) conflict.serverEditedAt = note.editedAt
  return conflict
}

/** The server version written over the local row (if it did not change since `read`). */
async function adoptServer(ctx: RunContext, read: NoteRecord, server: ServerNoteRow, fields: NoteFields, editedAt: string | undefined, archiveAbsent: boolean): Promise<boolean> {
  return db.transaction('rw', db.notes, async () => {
    const current = await db.notes.get(read.id)
    if (!unchanged(current, read)) return false
    const next: NoteRecord = {
      ...current,
      ...(storedFields(fields) as Partial<NoteRecord>),
      dirty: 0,
      updatedAt: server.updated_at,
      editedAt: editedAt ?? server.updated_at,
      syncedNonce: server.nonce,
      syncBase: noteFingerprint(fields, server.nonce),
    }
    if (!fields.trackers) delete next.trackers
    if (archiveAbsent && !fields.archived) next.archivedUnknown = current.archivedUnknown
    else delete next.archivedUnknown
    delete next.syncBaseSealed
    await db.notes.put(next)
    ctx.ownWrites++
    return true
  })
}

async function pushOne(ctx: RunContext, row: NoteRecord, state: PushState): Promise<void> {
  const e = encryptRow(ctx, row)
  if (!e) return
  const update = await ctx.client
    .from('notes')
    .update({ ciphertext: e.ciphertext, nonce: e.nonce, updated_at: row.updatedAt })
    .eq('id', row.id)
    .eq('user_pubkey', ctx.pubkey)
    .eq('nonce', row.syncedNonce ?? UNRECORDED_NONCE)
    .is('deleted_at', null)
    .select('id,changed_at')
  if (update.error) return writeError(ctx, row, update.error, update.status, 'unknown error', false)
  if ((update.data ?? []).length) {
    rememberLanded(ctx.pubkey, row.id, update.data![0], e.nonce)
    ctx.marks.add([{ id: row.id, nonce: e.nonce, fields: e.fields, updatedAt: row.updatedAt }])
    state.pushed++
    return
  }
  const read = await ctx.client
    .from('notes')
    .select('ciphertext,nonce,updated_at,deleted_at,id,created_at,changed_at')
    .eq('id', row.id)
    .eq('user_pubkey', ctx.pubkey)
    .maybeSingle()
  if (read.error) {
    fault('push', read.error, read.status, row.id)
    raiseFatal(read.error, read.status)
    return report(ctx, row.id, 'conflict check failed')
  }
  const server = read.data as ServerNoteRow | null
  if (server && server.id !== row.id) {
    // Another note's row is no answer about this one: neither its deletion nor its text counts.
    recordSyncFault({ step: 'push', code: 'decrypt', ref: row.id })
    return report(ctx, row.id, 'conflict check failed')
  }
  if (server?.deleted_at) {
    const wrote = await db.transaction('rw', db.notes, () => deleteLocally(row.id))
    if (wrote) ctx.ownWrites++
    return
  }
  if (!server) {
    const insert = await ctx.client.from('notes').insert(insertPayload(ctx, e)).select('id,changed_at')
    if (insert.error) return writeError(ctx, row, insert.error, insert.status, 'insert failed', true)
    rememberLanded(ctx.pubkey, row.id, (insert.data ?? [])[0], e.nonce)
    ctx.marks.add([{ id: row.id, nonce: e.nonce, fields: e.fields, updatedAt: row.updatedAt }])
    state.pushed++
    return
  }
  try {
    await resolveMoved(ctx, row, server, state)
  } catch (err) {
    if (err instanceof MfaRequiredError || err instanceof SessionExpiredError || err instanceof QuotaExceededError || err instanceof PushHalt) throw err
    recordSyncFault({ step: 'push', code: 'merge', ref: row.id })
    report(ctx, row.id, 'conflict resolution failed')
  }
}

async function resolveMoved(ctx: RunContext, row: NoteRecord, server: ServerNoteRow, state: PushState): Promise<void> {
  let note: DecryptedNote
  try {
    note = openRow(server, ctx.key)
  } catch {
    recordSyncFault({ step: 'push', code: 'decrypt', ref: row.id })
    return report(ctx, row.id, 'conflict check failed')
  }
  const archiveAbsent = note.archived === undefined
  const serverF = plainFields(note as unknown as Record<string, unknown>, row.archived === 1)
  const localF = localFields(row as unknown as Record<string, unknown>)

  if (row.syncedNonce === KEPT_NONCE && !sameFields(localF, serverF)) {
    await db.transaction('rw', db.notes, async () => {
      const current = await db.notes.get(row.id)
      if (!unchanged(current, row) || stopped(ctx)) return
      const copy: NoteRecord = { ...current, id: crypto.randomUUID(), dirty: 1 }
      delete copy.syncedNonce
      delete copy.syncBase
      delete copy.syncBaseSealed
      await db.notes.add(copy)
      ctx.ownWrites++
    })
    await adoptServer(ctx, row, server, serverF, note.editedAt, archiveAbsent)
    return
  }

  const recalled = recalledPush(row.id, server.nonce)
  const base = recalled
    ? (recalled.base ?? noteFingerprint(serverF, server.nonce))
    : parseFingerprint(openSideField('notes', row as never), row.syncedNonce)
  const localSide = { fields: localF, updatedAt: row.updatedAt, editedAt: row.editedAt }
  const serverSide = { fields: serverF, updatedAt: server.updated_at, editedAt: note.editedAt }
  const merged = mergeFields(base, localSide, serverSide)
  if (merged.body === null) {
    if (ctx.onConflict) ctx.onConflict(conflictOf(row, server, note, serverF))
    else console.warn('[sync] left dirty (no handler)', row.id.slice(0, 8))
    return
  }
  const fields: NoteFields = { ...merged.rest, body: merged.body }
  if (fields.trackers) fields.trackers = normalizeSchedule(fields.trackers, fields.type)
  else delete fields.trackers
  const editedAt = mergeEditedAt(localSide, serverSide, fields)
  const leaveArchive = row.archivedUnknown === 1 && archiveAbsent && !fields.archived
  const addsFlag = archiveAbsent && !leaveArchive
  if (sameFields(fields, serverF) && !addsFlag && editedAt === note.editedAt) {
    await adoptServer(ctx, row, server, serverF, note.editedAt, archiveAbsent)
    return
  }
  const updatedAt = laterThanBoth(row.updatedAt, server.updated_at)
  const enc = encryptFields(ctx.key)(fieldsInput(row.id, fields, editedAt, leaveArchive ? undefined : fields.archived))
  if (enc.ciphertext.length > NOTE_SIZE_LIMIT) return report(ctx, row.id, TOO_LARGE_MESSAGE)
  rememberPush(row.id, enc.nonce, noteFingerprint(localF, enc.nonce))
  const res = await ctx.client
    .from('notes')
    .update({ ciphertext: enc.ciphertext, nonce: enc.nonce, updated_at: updatedAt })
    .eq('id', row.id)
    .eq('user_pubkey', ctx.pubkey)
    .eq('nonce', server.nonce)
    .is('deleted_at', null)
    .select('id')
  if (res.error) {
    fault('push', res.error, res.status, row.id)
    raiseFatal(res.error, res.status)
    if (classifyServiceError(res.error, res.status) === 'quota') throw new QuotaExceededError(errorMessage(res.error, 'Quota exceeded'))
    return report(ctx, row.id, errorMessage(res.error, 'auto-merge failed'))
  }
  if (!(res.data ?? []).length) {
    console.warn('[sync] auto-merge lost a second race', row.id.slice(0, 8))
    return
  }
  await db.transaction('rw', db.notes, async () => {
    const current = await db.notes.get(row.id)
    if (!unchanged(current, row)) return
    const next: NoteRecord = {
      ...current,
      ...(storedFields(fields) as Partial<NoteRecord>),
      dirty: 0,
      updatedAt,
      syncedNonce: enc.nonce,
      syncBase: noteFingerprint(fields, enc.nonce),
    }
    if (editedAt) next.editedAt = editedAt
    if (!fields.trackers) delete next.trackers
    if (!leaveArchive) delete next.archivedUnknown
    delete next.syncBaseSealed
    await db.notes.put(next)
    ctx.ownWrites++
  })
  state.pushed++
}

// ---------------------------------------------------------------------------
// Answers of the conflict dialog

function conflictSides(row: NoteRecord, c: NoteConflict) {
  const serverF = plainFields(
    {
      title: c.serverTitle,
      body: c.serverBody,
      tags: c.serverTags,
      trashed: c.serverTrashed,
      starred: c.serverStarred,
      locked: c.serverLocked,
      pinProtected: c.serverPinProtected,
      type: c.serverType,
      folderId: c.serverFolderId,
      trackers: c.serverTrackers,
      archived: c.serverArchived,
    },
    row.archived === 1,
  )
  const base = parseFingerprint(openSideField('notes', row as never), row.syncedNonce)
  return {
    base,
    local: { fields: localFields(row as unknown as Record<string, unknown>), updatedAt: row.updatedAt, editedAt: row.editedAt },
    server: { fields: serverF, updatedAt: c.serverUpdatedAt, editedAt: c.serverEditedAt },
  }
}

/** Resolves a conflict with this device's body. */
export async function keepMinePush(
  client: SupabaseClient,
  pubkey: string,
  conflict: NoteConflict,
  encrypt: EncryptFn,
): Promise<'pushed' | 'deferred' | 'not-landed' | 'stale'> {
  const row = await db.notes.get(conflict.noteId)
  if (!row || row.syncedNonce !== conflict.localNote.syncedNonce) return 'stale'
  const sides = conflictSides(row, conflict)
  const { fields } = mergeWithBody(sides.base, sides.local, sides.server, 'local')
  if (fields.trackers) fields.trackers = normalizeSchedule(fields.trackers, fields.type)
  const editedAt = mergeEditedAt(sides.local, sides.server, fields)
  const nonce = conflict.serverRow.nonce
  const updatedAt = laterThanBoth(row.updatedAt, conflict.serverUpdatedAt)
  const store = (patch: Partial<NoteRecord>) =>
    db.transaction('rw', db.notes, async () => {
      const current = await db.notes.get(row.id)
      if (!unchanged(current, row)) return false
      const next: NoteRecord = { ...current, ...(storedFields(fields) as Partial<NoteRecord>), updatedAt, ...patch }
      if (editedAt) next.editedAt = editedAt
      if (!fields.trackers) delete next.trackers
      delete next.syncBaseSealed
      await db.notes.put(next)
      return true
    })
  if (syncBlocked()) {
    await store({ dirty: 1, syncedNonce: nonce, syncBase: noteFingerprint(sides.server.fields, nonce) })
    return 'deferred'
  }
  const leaveArchive = row.archivedUnknown === 1 && conflict.serverArchiveAbsent && !fields.archived
  const enc = encrypt(fieldsInput(row.id, fields, editedAt, leaveArchive ? undefined : fields.archived))
  rememberPush(row.id, enc.nonce, noteFingerprint(sides.local.fields, enc.nonce))
  const { data, error } = await client
    .from('notes')
    .update({ ciphertext: enc.ciphertext, nonce: enc.nonce, updated_at: updatedAt })
    .eq('id', row.id)
    .eq('user_pubkey', pubkey)
    .eq('nonce', nonce)
    .is('deleted_at', null)
    .select('id')
  if (error || !(data ?? []).length) {
    console.warn('[sync] keep-mine push did not land for', row.id.slice(0, 8))
    return 'not-landed'
  }
  await store({ dirty: 0, syncedNonce: enc.nonce, syncBase: noteFingerprint(fields, enc.nonce) })
  return 'pushed'
}

/** Resolves a conflict with the other device's body ("both" also keeps a copy; the caller makes it). */
export async function takeServerVersion(
  client: SupabaseClient,
  pubkey: string,
  contentKey: Uint8Array,
  conflict: NoteConflict,
  _choice: 'server' | 'both',
  onReplaced?: (replaced: NoteRecord) => void,
): Promise<'written' | 'stale'> {
  let c = conflict
  const { data } = await client
    .from('notes')
    .select('id,ciphertext,nonce,updated_at,deleted_at')
    .eq('id', conflict.noteId)
    .eq('user_pubkey', pubkey)
    .maybeSingle()
    .then(
      (r) => r,
      () => ({ data: null }),
    )
  const fresh = data as ServerNoteRow | null
  // A row of another note is no newer copy of this one: the conflict's copy stands.
  if (fresh && fresh.id === conflict.noteId && !fresh.deleted_at && fresh.nonce !== conflict.serverRow.nonce) {
    try {
      const note = openRow(fresh, contentKey)
      const f = plainFields(note as unknown as Record<string, unknown>, conflict.localNote.archived === 1)
      c = conflictOf(conflict.localNote, fresh, note, f)
    } catch {
      // The newer copy does not open: the conflict's copy stands.
    }
  }
  const row = await db.notes.get(c.noteId)
  if (!row || row.syncedNonce !== conflict.localNote.syncedNonce) return 'stale'
  const sides = conflictSides(row, c)
  const { fields, sameAsServer } = mergeWithBody(sides.base, sides.local, sides.server, 'server')
  if (fields.trackers) fields.trackers = normalizeSchedule(fields.trackers, fields.type)
  const nonce = c.serverRow.nonce
  const written = await db.transaction('rw', db.notes, async () => {
    const current = await db.notes.get(row.id)
    if (!unchanged(current, row)) return false
    const next: NoteRecord = {
      ...current,
      ...(storedFields(fields) as Partial<NoteRecord>),
      syncedNonce: nonce,
      syncBase: noteFingerprint(sides.server.fields, nonce),
    }
    if (sameAsServer) {
      next.dirty = 0
      next.updatedAt = c.serverUpdatedAt
      next.editedAt = c.serverEditedAt ?? c.serverUpdatedAt
    } else {
      next.dirty = 1
      next.updatedAt = laterThanBoth(row.updatedAt, c.serverUpdatedAt)
    }
    if (!fields.trackers) delete next.trackers
    delete next.syncBaseSealed
    await db.notes.put(next)
    onReplaced?.(current!)
    return true
  })
  return written ? 'written' : 'stale'
}
