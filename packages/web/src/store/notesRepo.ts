// The note repository: every change of an item made by the user goes through
// here, each in one read-write transaction that re-reads the row first. It
// keeps the rules the rest of the front end relies on: a locked item never
// changes title or body, `updatedAt` only moves forward, `editedAt` moves only
// for real content edits, and every local change leaves the row unsynced.
import Dexie from 'dexie'
import { useSyncExternalStore } from 'react'
import { BOOT_NOTES_READ_KEY, DB_NAME, LEADING_LIVE_ROWS, type LeadingNoteRows, answer, bootNotesReadValue, editedLaterWritten, editedLaterWrittenSince, readLiveNoteRows, sinceCoveringLaterEdits } from './bootRead'
import { cleanNoteRead, db, reopenDb, requestPersistentStorage, startEarlyReads, takeEarlyLeadingNotes, takeEarlyLiveNotes, type NoteRecord } from './db'
import { RowOpening, localDataKey, warmOpenCache } from './localSeal'
import { recordDayLedger } from './dayLedger'
import { isDemo } from '@/lib/demo'
import { writePref } from '@/lib/localPrefs'
import { cutGraphemes } from './folders'
import { stripMissingMediaRefs } from './imageProcessing'
import { blobIdsOf } from './blobRefs'
import { canonicalTrackerJson } from './trackers'
import { settingsStorageKey } from './userSettings'
import { isVaultType, parseVaultJson, vaultBodyFiles, withVaultFiles } from '@/store/bodies/vaultBody'
import { deleteDatabaseWithin } from '@/lib/deleteDatabase'

export type { NoteRecord } from './db'

type Patch = Partial<NoteRecord>
type Trackers = Record<string, unknown>

export interface WriteOptions {
  /** false: not a content edit (editedAt stays). */
  edit?: boolean
  /** The edit time to record. */
  editedAt?: string
  onWrite?: (updatedAt: string, editedAt: string) => void
}

// ---------------------------------------------------------------------------
// Time

/** Now, or the previous time plus 1 ms when the previous time is now or later. */
export function nextUpdatedAt(previous?: string | null): string {
  const now = Date.now()
  const prev = previous ? Date.parse(previous) : NaN
  return new Date(Number.isFinite(prev) && prev >= now ? prev + 1 : now).toISOString()
}

// ---------------------------------------------------------------------------
// Tags

export const TAG_SEPARATORS = [',', '\u060C', '\u3001', '\uFF0C'] as const
export const TAG_STRIP = [...TAG_SEPARATORS, '#'] as const
const TAG_MAX = 30
const TAG_STRIP_RUNS = /[,\u060C\u3001\uFF0C#]+/g
// eslint-disable-next-line no-control-regex
const CONTROL_CHARS = /[\u0000-\u001F\u007F]/g

export function cleanTag(tag: string): string {
  const text = String(tag ?? '')
    .trim()
    .replace(/^#+/, '')
    .replace(TAG_STRIP_RUNS, '')
    .replace(CONTROL_CHARS, '')
    .replace(/\s+/g, ' ')
    .trim()
  return cutGraphemes(text, TAG_MAX).trim()
}

/** Tags compare ignoring letter case and how an accent is encoded (composed or not). */
export const sameTagKey = (tag: string): string => tag.normalize('NFC').toLowerCase()

function cleanTags(tags: readonly string[]): string[] {
  const out: string[] = []
  for (const t of tags) {
    const c = cleanTag(t)
    if (c && !out.includes(c)) out.push(c)
  }
  return out
}

// ---------------------------------------------------------------------------
// Trackers

const INTERNAL_TRACKER_KEYS = ['journalDate', 'backfilled']
const SCHEDULE_KEYS = ['journalDate', 'dateEnd', 'time', 'timeEnd', 'repeat', 'alerts', 'detachedFrom']

/** The trackers without the internal keys. */
export function userTrackers(trackers: Trackers | undefined | null): Trackers {
  const out: Trackers = {}
  for (const [k, v] of Object.entries(trackers ?? {})) if (!INTERNAL_TRACKER_KEYS.includes(k)) out[k] = v
  return out
}

/** The incoming members except internal and schedule keys, plus the existing internal and schedule keys. */
export function mergeUserTrackers(existing: Trackers | undefined | null, incoming: Trackers | undefined | null): Trackers {
  const out: Trackers = {}
  for (const [k, v] of Object.entries(incoming ?? {})) {
    if (!INTERNAL_TRACKER_KEYS.includes(k) && !SCHEDULE_KEYS.includes(k)) out[k] = v
  }
  for (const [k, v] of Object.entries(existing ?? {})) {
    if (INTERNAL_TRACKER_KEYS.includes(k) || SCHEDULE_KEYS.includes(k)) out[k] = v
  }
  return out
}

export function sameContent(
  a: Pick<NoteRecord, 'title' | 'body' | 'trackers'>,
  b: Pick<NoteRecord, 'title' | 'body' | 'trackers'>,
): boolean {
  return a.title === b.title && a.body === b.body && canonicalTrackerJson(userTrackers(a.trackers)) === canonicalTrackerJson(userTrackers(b.trackers))
}

/** The patch changes title, body or user tracker values. */
export function patchChanges(row: NoteRecord, patch: Patch): boolean {
  if ('title' in patch && patch.title !== row.title) return true
  if ('body' in patch && patch.body !== row.body) return true
  if ('trackers' in patch && canonicalTrackerJson(userTrackers(patch.trackers)) !== canonicalTrackerJson(userTrackers(row.trackers))) return true
  return false
}

function isContentChange(row: NoteRecord, patch: Patch): boolean {
  if ('title' in patch && patch.title !== row.title) return true
  if ('body' in patch && patch.body !== row.body) return true
  if (row.type === 'login' && 'trackers' in patch) {
    return JSON.stringify(patch.trackers?.login) !== JSON.stringify(row.trackers?.login)
  }
  return false
}

function deepCopy<T>(value: T): T {
  return value === undefined ? value : structuredClone(value)
}

function withoutIcs(trackers: Trackers | undefined): Trackers | undefined {
  if (!trackers) return undefined
  const copy = deepCopy(trackers)
  delete copy.ics
  return copy
}

// ---------------------------------------------------------------------------
// Reading

const newestFirst = (a: { updatedAt: string }, b: { updatedAt: string }) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0)

/** A read that fails once is tried again over a new connection. */
async function withReopen<T>(read: () => Promise<T>): Promise<T> {
  try {
    return await read()
  } catch {
    await reopenDb()
    return read()
  }
}

export async function listNotes(): Promise<NoteRecord[]> {
  return withReopen(async () => (await db.notes.where('deleted').equals(0).toArray()).sort(newestFirst))
}

/** The members of a notes row that are stored in plain, so an order over them needs no row opened. */
export type PlainNoteFields = Omit<NoteRecord, 'title' | 'body' | 'tags' | 'trackers' | 'syncBase'>

export interface FirstNotesPlan {
  /** The order of the first screen's rows; reads only the members stored in plain. */
  order: (a: PlainNoteFields, b: PlainNoteFields) => number
  /** Of the rows, in their order, those that may be on the first screen at all, by their plain members (view, space); one call over all. */
  candidates?: (rows: PlainNoteFields[]) => PlainNoteFields[]
  /** Whether the rows opened so far (in `listNotes` order) fill the first screen. */
  enough: (opened: NoteRecord[]) => boolean
  /** Rows opened first wherever they stand in the order (the item to reopen). */
  also?: readonly string[]
  /**
   * Set when the order is pinned rows first, then this time of each row, newest first: the first
   * screen may then come from the leading rows.
   */
  changeTime?: (row: PlainNoteFields) => string
}

export interface FirstNotes {
  /** The rows opened first, in `listNotes` order. */
  first: NoteRecord[]
  /** Whether `first` holds every live row. */
  complete: boolean
  /**
   * Every live row as stored, for what reads only its plain members (counts by view, flag or
   * folder); null while only the leading rows were read (`openRest` gives them).
   */
  plain: readonly PlainNoteFields[] | null
  /**
   * Opens the other rows in slices, between which the page renders; a `listNotes` after it finds
   * them open. Where `plain` was null it reads every row first and hands them to `onPlain`.
   */
  openRest: (o?: { stop?: () => boolean; sliceMs?: number; onPlain?: (plain: readonly PlainNoteFields[]) => void }) => Promise<void>
}

const FIRST_OPEN_STEP = 32

/** The live rows exactly as stored (sealed), through IndexedDB itself: no key is needed to read them. */
function readStoredLive(): Promise<PlainNoteFields[]> {
  return withReopen(async () => {
    if (!db.isOpen()) await db.open()
    return (await readLiveNoteRows(db.backendDB().transaction('notes', 'readonly'))) as PlainNoteFields[]
  })
}

/**
 * Starts the cold open's read of the stored rows while the page still boots (the key comes
 * later; the rows are read sealed), after the key-value rows named, which the sign-in needs
 * first. `readFirstNotes` takes it while no note was written since.
 */
export function prefetchStoredNotes(kvKeys: readonly string[] = []): void {
  startEarlyReads(kvKeys)
}

/** Stored rows by id, as stored (sealed), in one read. */
function readStoredRows(ids: readonly string[]): Promise<PlainNoteFields[]> {
  if (!ids.length) return Promise.resolve([])
  return withReopen(async () => {
    if (!db.isOpen()) await db.open()
    const notes = db.backendDB().transaction('notes', 'readonly').objectStore('notes')
    const rows = await Promise.all(ids.map((id) => answer(notes.get(id))))
    return rows.filter((r): r is PlainNoteFields => !!r && (r as PlainNoteFields).deleted === 0)
  })
}

/** Opens rows of the first screen, the leading ones in the plan's order, as `readFirstNotes` tells. */
function openFirst(plan: FirstNotesPlan, stored: readonly PlainNoteFields[], ordered: readonly PlainNoteFields[], sure: number) {
  const opening = new RowOpening('notes')
  const opened = new Map<PlainNoteFields, NoteRecord | undefined>()
  const openThese = (rows: readonly PlainNoteFields[]) => {
    const todo = rows.filter((r) => !opened.has(r))
    const rowsOpened = opening.open(todo, true) as (NoteRecord | undefined)[]
    todo.forEach((r, i) => {
      const row = rowsOpened[i]
      opened.set(r, row && cleanNoteRead(row))
    })
  }
  const inListOrder = () => stored.flatMap((r) => opened.get(r) ?? [])
  const also = new Set(plan.also ?? [])
  if (also.size) openThese(stored.filter((r) => also.has(r.id)))
  let upTo = 0
  let enough = false
  // Only the rows of the order's prefix fill the screen: one opened by id behind it may stand
  // after rows not opened yet.
  const prefix = new Set<PlainNoteFields>()
  for (let step = FIRST_OPEN_STEP; upTo < sure; step = Math.ceil(step * 1.5)) {
    const slice = ordered.slice(upTo, (upTo = Math.min(sure, upTo + step)))
    openThese(slice)
    for (const r of slice) prefix.add(r)
    if ((enough = plan.enough(stored.flatMap((r) => (prefix.has(r) && opened.get(r)) || [])))) break
  }
  return { opening, opened, first: inListOrder(), enough, upTo }
}

/**
 * The first screen from the leading rows (every pinned row and those changed since a time),
 * when they surely hold it: the rows not read changed before that time, and so, under the plan's
 * change time, follow every row read whose change time is not before it. (A row whose edit
 * comes after its change, as a pulled row may have, moves the time back to its change when the
 * time is chosen and when it is written: see `chooseNextBootRead` and `noteRowsWritten`.) Null
 * when the first screen reaches past those rows.
 */
async function firstFromLeading(plan: FirstNotesPlan, leading: LeadingNoteRows, changeTime: (row: PlainNoteFields) => string): Promise<FirstNotes | null> {
  const { since } = leading
  const rows = leading.rows as PlainNoteFields[]
  const have = new Set(rows.map((r) => r.id))
  const stored = [...rows, ...(await readStoredRows((plan.also ?? []).filter((id) => !have.has(id))))].sort(newestFirst)
  const ordered = [...(plan.candidates?.(stored) ?? stored)].sort(plan.order)
  let sure = 0
  while (sure < ordered.length && (ordered[sure].starred === 1 || changeTime(ordered[sure]) >= since)) sure++
  const { opened, first, enough, upTo } = openFirst(plan, stored, ordered, sure)
  if (!enough) return null
  return {
    first,
    complete: false,
    plain: null,
    openRest: async (o) => {
      // A failed read leaves the rows to the full read that follows, which reports it.
      const mark = editedLaterWritten()
      const all = await readStoredLive().catch(() => null)
      if (!all || o?.stop?.()) return
      all.sort(newestFirst)
      chooseNextBootRead(all, ordered.slice(0, upTo), changeTime, mark)
      o?.onPlain?.(all)
      const openedIds = new Set([...opened.keys()].map((r) => r.id))
      await warmOpenCache('notes', all.filter((r) => !openedIds.has(r.id)), o)
    },
  }
}

/**
 * The cold open's read: the first screen's rows opened, the leading rows in the plan's order,
 * in growing steps until `enough` holds, and the rows it names. They come from the leading rows
 * the page's first script read, where those surely hold them (`firstFromLeading`), otherwise
 * from every live row as stored, in one read of the database. A damaged clean row is skipped, a
 * damaged unsynced row or a missing key throws, as in `listNotes`, which reads the rest
 * afterwards.
 */
export async function readFirstNotes(plan: FirstNotesPlan): Promise<FirstNotes> {
  const mark = editedLaterWritten()
  const leading = await takeEarlyLeadingNotes()
  if (leading && !leading.complete && plan.changeTime) {
    const fast = await firstFromLeading(plan, leading, plan.changeTime)
    if (fast) return fast
  }
  const stored =
    (leading?.complete ? (leading.rows as PlainNoteFields[]) : null) ?? ((await takeEarlyLiveNotes()) as PlainNoteFields[] | null) ?? (await readStoredLive())
  // As `listNotes` orders them, then stably in the plan's order: the opened rows are a prefix of the list.
  stored.sort(newestFirst)
  // A copy: the candidates may be the stored rows themselves, whose order stays the list's.
  const ordered = [...(plan.candidates?.(stored) ?? stored)].sort(plan.order)
  const { opening, opened, first, upTo } = openFirst(plan, stored, ordered, ordered.length)
  const rest = stored.filter((r) => !opened.has(r))
  // Everything opened here: the skip policy's count over all rows applies now.
  if (rest.length === 0) opening.check()
  chooseNextBootRead(stored, ordered.slice(0, upTo), plan.changeTime, mark)
  return {
    first,
    complete: rest.length === 0,
    plain: stored,
    openRest: (o) => warmOpenCache('notes', rest, o),
  }
}

/** Tells the next start's first script to read every row (the first screen here came from them all). */
export function readAllNextStart(): void {
  if (db.name === DB_NAME) writePref(BOOT_NOTES_READ_KEY, bootNotesReadValue(null))
}

/**
 * Tells the next start's first script which notes to read: the rows changed since the change of
 * the last of the most recently changed ones (`stored` is newest first), when under the plan's
 * order they would surely have held this start's first rows; otherwise every row.
 */
function chooseNextBootRead(
  stored: readonly PlainNoteFields[],
  firstRows: readonly PlainNoteFields[],
  changeTime: ((row: PlainNoteFields) => string) | undefined,
  mark: number,
): void {
  // The first script reads the account's database: the demo's rows tell nothing of it.
  if (db.name !== DB_NAME) return
  // Rows whose edit comes after their change are read too, also those written since `mark`,
  // while `stored` was read: the read may have found them as they were.
  const since = sinceCoveringLaterEdits(stored.length < LEADING_LIVE_ROWS ? '' : stored[LEADING_LIVE_ROWS - 1].updatedAt, [
    ...stored,
    ...editedLaterWrittenSince(mark),
  ])
  const holds = !!changeTime && firstRows.every((r) => r.starred === 1 || changeTime(r) >= since)
  writePref(BOOT_NOTES_READ_KEY, bootNotesReadValue(holds ? since : null))
}

export async function getNote(id: string): Promise<NoteRecord | undefined> {
  return db.notes.get(id)
}

export async function countUnsynced(): Promise<number> {
  const ids = await db.notes.where('dirty').anyOf(1, 2).primaryKeys()
  const dirty = new Set(ids)
  const held = tombstoneHold()?.ids ?? []
  return dirty.size + held.filter((id) => !dirty.has(id)).length
}

// ---------------------------------------------------------------------------
// Settings counters on a counted creation

function signedInOrDemo(): boolean {
  if (isDemo()) return true
  const key = localDataKey()
  key?.fill(0)
  return !!key
}

function floorCount(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) && v >= 0 ? Math.floor(v) : 0
}

function bumpSettingsCounters(): void {
  if (!signedInOrDemo()) return
  const storageKey = settingsStorageKey()
  try {
    const raw = localStorage.getItem(storageKey)
    const record = raw ? JSON.parse(raw) : { settings: {}, everPulled: false }
    if (!record || typeof record !== 'object') return
    const settings = record.settings && typeof record.settings === 'object' ? record.settings : {}
    settings.notesCreated = floorCount(settings.notesCreated) + 1
    settings.settingsRev = floorCount(settings.settingsRev) + 1
    record.settings = settings
    const now = new Date().toISOString()
    if (record.split && typeof record.split === 'object') record.split.updatedAt = now
    else record.updatedAt = now
    record.dirty = true
    localStorage.setItem(storageKey, JSON.stringify(record))
    if (!signedInOrDemo()) localStorage.removeItem(storageKey)
  } catch {
    // The counters stay as they were.
  }
}

// ---------------------------------------------------------------------------
// Creating and editing

export interface CreateOptions {
  counted?: boolean
  id?: string
}

export async function createNote(
  title = '',
  body = '',
  tags: string[] = [],
  starred = false,
  type = 'note',
  folderId: string | null = null,
  options: CreateOptions = {},
): Promise<NoteRecord> {
  requestPersistentStorage()
  const now = new Date().toISOString()
  const row: NoteRecord = {
    id: options.id ?? crypto.randomUUID(),
    title,
    body,
    tags: cleanTags(tags),
    createdAt: now,
    updatedAt: now,
    editedAt: now,
    dirty: 1,
    deleted: 0,
    trashed: 0,
    starred: starred ? 1 : 0,
    locked: 0,
    pinProtected: 0,
    type,
    folderId,
  }
  await db.notes.add(row)
  if (options.counted !== false) {
    bumpSettingsCounters()
    recordDayLedger({ kind: 'create', body })
  }
  return row
}

interface GuardedResult {
  written: Patch | null
  ledger?: { prevBody: string; nextBody: string }
}

/** The guarded write, on a row read inside the caller's transaction. */
async function guardedWrite(row: NoteRecord, patch: Patch, override?: string, options: WriteOptions = {}): Promise<GuardedResult> {
  if (row.locked === 1 && isContentChange(row, patch)) return { written: null }
  const updatedAt = override ?? nextUpdatedAt(row.updatedAt)
  const contentEdit = override === undefined && options.edit !== false && patchChanges(row, patch)
  const editedAt = contentEdit ? (options.editedAt ?? updatedAt) : (row.editedAt ?? row.updatedAt)
  const written: Patch = { ...patch, updatedAt, editedAt, dirty: 1 }
  await db.notes.put({ ...row, ...written, id: row.id })
  options.onWrite?.(updatedAt, editedAt)
  let ledger: GuardedResult['ledger']
  const changed =
    ('title' in patch && patch.title !== row.title) ||
    ('body' in patch && patch.body !== row.body) ||
    ('tags' in patch && JSON.stringify(patch.tags) !== JSON.stringify(row.tags))
  if (override === undefined && options.edit !== false && changed) {
    ledger = { prevBody: row.body ?? '', nextBody: patch.body ?? row.body ?? '' }
  }
  return { written, ledger }
}

function reportLedger(result: GuardedResult): void {
  if (result.ledger) recordDayLedger({ kind: 'edit', ...result.ledger })
}

/** Applies a patch through the guarded write; false when refused or missing. */
export async function updateNote(id: string, patch: Patch, updatedAtOverride?: string, options?: WriteOptions): Promise<boolean> {
  requestPersistentStorage()
  const result = await db.transaction('rw', db.notes, async () => {
    const row = await db.notes.get(id)
    if (!row) return { written: null } as GuardedResult
    return guardedWrite(row, patch, updatedAtOverride, options)
  })
  reportLedger(result)
  return result.written !== null
}

/**
 * Empties the titles the predicate picks, in one transaction. Not an edit:
 * `updatedAt` moves on so the change syncs, `editedAt` stays.
 */
export async function clearTitlesWhere(predicate: (row: NoteRecord) => boolean): Promise<string[]> {
  requestPersistentStorage()
  return db.transaction('rw', db.notes, async () => {
    const cleared: string[] = []
    for (const row of await db.notes.toArray()) {
      if (row.deleted === 1 || row.locked === 1 || !row.title || !predicate(row)) continue
      if ((await guardedWrite(row, { title: '' }, undefined, { edit: false })).written) cleared.push(row.id)
    }
    return cleared
  })
}

/** `make` runs inside the transaction on the freshly read row; returns the patch written, or null. */
export async function patchNote(
  id: string,
  make: (row: NoteRecord) => Patch | null | undefined | void,
  options?: WriteOptions,
): Promise<Patch | null> {
  requestPersistentStorage()
  const result = await db.transaction('rw', db.notes, async () => {
    const row = await db.notes.get(id)
    if (!row) return { written: null } as GuardedResult
    const patch = make(row)
    if (!patch) return { written: null } as GuardedResult
    return guardedWrite(row, patch, undefined, options)
  })
  reportLedger(result)
  return result.written
}

/**
 * Bulk body rewrites (a renamed link target, say). A system rewrite, not a user
 * edit: `editedAt` is kept and `locked` is not consulted, so it may change the
 * body of a locked note. This and `dropUnsentBlobRefs` are the only writes
 * that may.
 */
export async function rewriteBodies(
  ids: readonly string[],
  rewrite: (row: NoteRecord) => string | null | undefined,
): Promise<{ id: string; body: string }[]> {
  requestPersistentStorage()
  return db.transaction('rw', db.notes, async () => {
    const changed: { id: string; body: string }[] = []
    const rows = await db.notes.bulkGet([...ids])
    for (const row of rows) {
      if (!row || row.deleted === 1) continue
      const body = rewrite(row)
      if (body == null || body === row.body) continue
      await db.notes.put({
        ...row,
        body,
        updatedAt: nextUpdatedAt(row.updatedAt),
        editedAt: row.editedAt ?? row.updatedAt,
        dirty: 1,
      })
      changed.push({ id: row.id, body })
    }
    return changed
  })
}

async function dropEditorCache(ids: readonly string[]): Promise<void> {
  if (!ids.length) return
  try {
    await db.editorDocCache.bulkDelete([...ids])
  } catch {
    // Only a cache.
  }
}

function closedForSplit(row: NoteRecord): boolean {
  return row.deleted === 1 || row.trashed === 1 || row.locked === 1 || row.pinProtected === 1
}

/** Undoes a note split when both halves are still as the split left them. */
export async function undoNoteSplit(
  firstId: string,
  secondId: string,
  headBody: string,
  tailBody: string,
  bodyBefore: string,
  secondUpdatedAt: string,
): Promise<boolean> {
  if (firstId === secondId) return false
  const result = await db.transaction('rw', db.notes, async () => {
    const [first, second] = await db.notes.bulkGet([firstId, secondId])
    if (!first || !second) return null
    if (first.body !== headBody || second.body !== tailBody || second.updatedAt !== secondUpdatedAt) return null
    if (closedForSplit(first) || closedForSplit(second)) return null
    const res = await guardedWrite(first, { body: bodyBefore })
    if (!res.written) return null
    await db.notes.put({
      ...second,
      trashed: 1,
      deleted: 1,
      dirty: 1,
      updatedAt: nextUpdatedAt(second.updatedAt),
      editedAt: second.editedAt ?? second.updatedAt,
    })
    return res
  })
  if (!result) return false
  reportLedger(result)
  await dropEditorCache([secondId])
  return true
}

/** Cuts a repeating series: the row gets `series` as its trackers and a new row gets `copy`. */
export async function splitSeriesNote(
  id: string,
  make: (row: NoteRecord) => { series: Trackers; copy: Trackers } | null | undefined,
): Promise<{ copy: NoteRecord; series: Patch } | null> {
  requestPersistentStorage()
  return db.transaction('rw', db.notes, async () => {
    const row = await db.notes.get(id)
    if (!row || row.deleted === 1) return null
    const parts = make(row)
    if (!parts) return null
    const res = await guardedWrite(row, { trackers: parts.series }, undefined, { edit: false })
    if (!res.written) return null
    const copy: NoteRecord = {
      ...newRowFrom(row, new Date().toISOString(), row.title, row.type),
      trackers: withoutIcs(parts.copy),
    }
    await db.notes.add(copy)
    return { copy, series: res.written }
  })
}

// ---------------------------------------------------------------------------
// Flags

type FlagName = 'trashed' | 'starred' | 'archived' | 'locked' | 'pinProtected'

function flagPatch(row: NoteRecord, flag: FlagName, on: boolean): NoteRecord {
  const next: NoteRecord = {
    ...row,
    [flag]: on ? 1 : 0,
    updatedAt: nextUpdatedAt(row.updatedAt),
    editedAt: row.editedAt ?? row.updatedAt,
    dirty: 1,
  }
  // Every archive write settles whether the item is archived.
  if (flag === 'archived') delete next.archivedUnknown
  return next
}

async function setFlag(id: string, flag: FlagName, on: boolean, when?: (row: NoteRecord) => boolean): Promise<boolean> {
  return db.transaction('rw', db.notes, async () => {
    const row = await db.notes.get(id)
    if (!row || (when && !when(row))) return false
    await db.notes.put(flagPatch(row, flag, on))
    return true
  })
}

export const trashNote = (id: string) => setFlag(id, 'trashed', true)
export const restoreNote = (id: string) => setFlag(id, 'trashed', false)
export const setStarred = (id: string, on: boolean) => setFlag(id, 'starred', on)
export const setArchived = (id: string, on: boolean) => setFlag(id, 'archived', on)
export const setLocked = (id: string, on: boolean) => setFlag(id, 'locked', on)
export const setPinProtected = (id: string, on: boolean) => setFlag(id, 'pinProtected', on)

/**
 * The first live row the predicate picks, else the one `make` writes, in one transaction: two
 * tabs asking at once get one row.
 */
export function firstLiveOrCreate(
  pick: (row: NoteRecord) => boolean,
  make: () => Promise<NoteRecord>,
): Promise<{ row: NoteRecord; created: boolean }> {
  return db.transaction('rw', db.notes, async () => {
    const found = (await db.notes.where('deleted').equals(0).toArray()).find(pick)
    return found ? { row: found, created: false } : { row: await make(), created: true }
  })
}

/** Trashes a live, untrashed row for which the predicate holds. */
export function trashNoteIf(id: string, predicate: (row: NoteRecord) => boolean): Promise<boolean> {
  return setFlag(id, 'trashed', true, (row) => row.deleted === 0 && row.trashed === 0 && predicate(row))
}

async function setFlagMany(ids: readonly string[], flag: FlagName, on: boolean, when?: (row: NoteRecord) => boolean): Promise<number> {
  return db.transaction('rw', db.notes, async () => {
    const rows = await db.notes.bulkGet([...ids])
    // A tombstone (deleted meanwhile, perhaps on another device) takes no further writes.
    const next = rows.filter((r): r is NoteRecord => !!r && r.deleted === 0 && (!when || when(r))).map((r) => flagPatch(r, flag, on))
    await db.notes.bulkPut(next)
    return next.length
  })
}

export const trashNotes = (ids: readonly string[]) =>
  setFlagMany(ids, 'trashed', true, (r) => r.locked !== 1 && r.deleted === 0 && r.trashed === 0)
export const restoreNotes = (ids: readonly string[]) => setFlagMany(ids, 'trashed', false, (r) => r.trashed === 1 && r.deleted === 0)
export const setLockedMany = (ids: readonly string[], on: boolean) => setFlagMany(ids, 'locked', on)
export const setPinProtectedMany = (ids: readonly string[], on: boolean) => setFlagMany(ids, 'pinProtected', on)
export const setStarredMany = (ids: readonly string[], on: boolean) => setFlagMany(ids, 'starred', on)
export const setArchivedMany = (ids: readonly string[], on: boolean) => setFlagMany(ids, 'archived', on)

/**
 * Rows already in the folder are skipped; `filedIn` says where a row is filed (the caller knows
 * the tree: a row naming a folder that no longer exists is unfiled, and stays as stored).
 */
export async function moveNotesToFolder(
  ids: readonly string[],
  folderId: string | null,
  filedIn: (folderId: string | null | undefined) => string | null = (f) => f ?? null,
): Promise<number> {
  return db.transaction('rw', db.notes, async () => {
    const rows = await db.notes.bulkGet([...ids])
    const next = rows
      .filter((r): r is NoteRecord => !!r && r.deleted === 0 && filedIn(r.folderId) !== folderId)
      .map((r) => ({
        ...r,
        folderId,
        updatedAt: nextUpdatedAt(r.updatedAt),
        editedAt: r.editedAt ?? r.updatedAt,
        dirty: 1 as const,
      }))
    await db.notes.bulkPut(next)
    return next.length
  })
}

// ---------------------------------------------------------------------------
// Deleting

function tombstone(row: NoteRecord): NoteRecord {
  return { ...row, deleted: 1, updatedAt: nextUpdatedAt(row.updatedAt), dirty: 1 }
}

async function deleteTrashed(filter: (row: NoteRecord) => boolean, ids?: readonly string[]) {
  const deleted = await db.transaction('rw', db.notes, async () => {
    const rows = ids ? await db.notes.bulkGet([...ids]) : await db.notes.where('trashed').equals(1).toArray()
    const next = rows.filter((r): r is NoteRecord => !!r && r.trashed === 1 && r.deleted === 0 && filter(r)).map(tombstone)
    await db.notes.bulkPut(next)
    return next.map((r) => ({ id: r.id, body: r.body }))
  })
  await dropEditorCache(deleted.map((d) => d.id))
  return deleted
}

/** Only for a row in the trash and not yet deleted. */
export async function deleteNoteForever(id: string): Promise<{ id: string; body: string } | null> {
  const [done] = await deleteTrashed(() => true, [id])
  return done ?? null
}

export const emptyTrash = () => deleteTrashed(() => true)
export const deleteNotesForever = (ids: readonly string[]) => deleteTrashed(() => true, ids)

// ---------------------------------------------------------------------------
// Copies

/** A new unlocked, unsynced row with the row's content, flags and folder, and fresh times. */
function newRowFrom(row: NoteRecord, now: string, title: string, type: string | undefined): NoteRecord {
  return {
    id: crypto.randomUUID(),
    title,
    body: row.body,
    tags: [...(row.tags ?? [])],
    createdAt: now,
    updatedAt: now,
    editedAt: now,
    dirty: 1,
    deleted: 0,
    trashed: 0,
    starred: row.starred,
    locked: 0,
    pinProtected: row.pinProtected,
    type,
    folderId: row.folderId ?? null,
  }
}

function copyOf(row: NoteRecord, now: string): NoteRecord {
  const title = row.title?.trim() ? `${row.title.trim()} (copy)` : ''
  const copy = newRowFrom(row, now, title, row.type || 'note')
  if (row.archived === 1) copy.archived = 1
  const trackers = withoutIcs(row.trackers)
  if (trackers) copy.trackers = trackers
  return copy
}

export async function duplicateNote(id: string): Promise<NoteRecord | null> {
  requestPersistentStorage()
  return db.transaction('rw', db.notes, async () => {
    const row = await db.notes.get(id)
    if (!row || row.deleted === 1) return null
    const copy = copyOf(row, new Date().toISOString())
    await db.notes.add(copy)
    return copy
  })
}

/** `made` hears of the copies once they are written. */
export async function duplicateNotes(ids: readonly string[], made?: (copies: readonly NoteRecord[]) => void): Promise<number> {
  requestPersistentStorage()
  const copies = await db.transaction('rw', db.notes, async () => {
    const rows = await db.notes.bulkGet([...ids])
    const now = new Date().toISOString()
    const copies = rows.filter((r): r is NoteRecord => !!r && r.deleted === 0).map((r) => copyOf(r, now))
    await db.notes.bulkAdd(copies)
    return copies
  })
  made?.(copies)
  return copies.length
}

// ---------------------------------------------------------------------------
// Tags over all rows

async function retagAll(change: (row: NoteRecord) => string[] | null, ids?: readonly string[]): Promise<number> {
  return db.transaction('rw', db.notes, async () => {
    const rows = ids ? await db.notes.bulkGet([...ids]) : await db.notes.where('deleted').equals(0).toArray()
    const next: NoteRecord[] = []
    for (const row of rows) {
      if (!row || row.deleted === 1) continue
      const tags = change(row)
      if (!tags) continue
      next.push({
        ...row,
        tags,
        updatedAt: nextUpdatedAt(row.updatedAt),
        editedAt: row.editedAt ?? row.updatedAt,
        dirty: 1,
      })
    }
    await db.notes.bulkPut(next)
    return next.length
  })
}

export function addTagToNotes(ids: readonly string[], tag: string): Promise<number> {
  const clean = cleanTag(tag)
  if (!clean) return Promise.resolve(0)
  const key = sameTagKey(clean)
  return retagAll((row) => {
    const tags = row.tags ?? []
    return tags.some((t) => sameTagKey(t) === key) ? null : [...tags, clean]
  }, ids)
}

export function renameTag(from: string, to: string, predicate?: (row: NoteRecord) => boolean): Promise<number> {
  const target = cleanTag(to)
  if (!target) return Promise.resolve(0)
  return retagAll((row) => {
    const tags = row.tags ?? []
    if (!tags.includes(from) || (predicate && !predicate(row))) return null
    // Other spellings of the target merge into it, so no item keeps "Home" and "home".
    const same = sameTagKey(target)
    const out: string[] = []
    for (const t of tags) {
      const next = t === from || sameTagKey(t) === same ? target : t
      if (!out.includes(next)) out.push(next)
    }
    return out
  })
}

export function deleteTag(tag: string, predicate?: (row: NoteRecord) => boolean): Promise<number> {
  return retagAll((row) => {
    const tags = row.tags ?? []
    if (!tags.includes(tag) || (predicate && !predicate(row))) return null
    return tags.filter((t) => t !== tag)
  })
}

export async function trashTagged(tag: string, predicate?: (row: NoteRecord) => boolean): Promise<number> {
  return db.transaction('rw', db.notes, async () => {
    const rows = await db.notes.where('deleted').equals(0).toArray()
    const next = rows
      .filter((r) => r.trashed === 0 && r.locked !== 1 && (r.tags ?? []).includes(tag) && (!predicate || predicate(r)))
      .map((r) => flagPatch(r, 'trashed', true))
    await db.notes.bulkPut(next)
    return next.length
  })
}

// ---------------------------------------------------------------------------
// Tag discovery

function unquote(item: string): string {
  const t = item.trim()
  if (t.length >= 2 && ((t[0] === '"' && t.endsWith('"')) || (t[0] === "'" && t.endsWith("'")))) return t.slice(1, -1)
  return t
}

/** Tags of a front-matter block. */
export function frontMatterTags(text: string): string[] {
  const lines = (text ?? '').split(/\r?\n/)
  const out: string[] = []
  const push = (item: string) => {
    const c = cleanTag(unquote(item))
    if (c && !out.includes(c)) out.push(c)
  }
  for (let i = 0; i < lines.length; i++) {
    const colon = lines[i].indexOf(':')
    if (colon < 0) continue
    const name = lines[i].slice(0, colon).trim().toLowerCase()
    if (name !== 'tags' && name !== 'tag') continue
    const value = lines[i].slice(colon + 1).trim()
    if (!value) {
      while (i + 1 < lines.length && lines[i + 1].trim().startsWith('- ')) {
        push(lines[i + 1].trim().slice(2))
        i++
      }
    } else if (value.startsWith('[')) {
      const inner = value.slice(1, value.lastIndexOf(']') > 0 ? value.lastIndexOf(']') : undefined)
      for (const item of inner.split(',')) push(item)
    } else {
      push(value)
    }
  }
  return out
}

const HEX_COLOUR = /^(?:[0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i

/** Tags written as "#word" in a body, once each in order of appearance. */
export function hashtagsIn(body: string, options: { stripComments?: boolean } = {}): string[] {
  let text = body ?? ''
  text = text.replace(/^(```|~~~)[^\n]*\n[\s\S]*?(^\1[^\n]*$|(?![\s\S]))/gm, ' ')
  text = text.replace(/`[^`\n]*`/g, ' ')
  text = text.replace(/\]\([^)\n]*\)/g, ']()')
  text = text.replace(/\[\[[^\]\n]*\]\]/g, ' ')
  text = text.replace(/^ {0,3}#{1,6} [^\n]*$/gm, ' ')
  if (options.stripComments) text = text.replace(/%%[\s\S]*?%%/g, ' ')
  const out: string[] = []
  for (const m of text.matchAll(/(^|[\s[])#([\p{L}\p{N}_/-]+)/gmu)) {
    const tag = m[2]
    if (!/^[\p{L}_]/u.test(tag) || HEX_COLOUR.test(tag)) continue
    const c = cleanTag(tag)
    if (c && !out.includes(c)) out.push(c)
  }
  return out
}

// ---------------------------------------------------------------------------
// Mass-deletion guard: at most 10 deletions per rolling 24 hours per account go
// through; more are held for the user to confirm.

const TOMBSTONE_LOG_KEY = 'marrowleaf.tombstoneLog'
const TOMBSTONE_HOLD_KEY = 'marrowleaf.tombstoneHold'
const DELETE_BUDGET = 10
const DAY_MS = 86_400_000

interface TombstoneLog {
  pubkey: string
  deletes: { at: number; n: number }[]
}

export interface TombstoneHold {
  pubkey: string
  ids: string[]
}

/** The hold as last read or set; kept in memory too, so a hold survives failing storage. */
let memoryHold: TombstoneHold | null = null
/** True while the hold in memory could not be stored (it is newer than what storage has). */
let memoryHoldUnstored = false
const holdListeners = new Set<() => void>()

function parseHold(raw: string): TombstoneHold | null {
  const parsed = JSON.parse(raw)
  if (!parsed || typeof parsed.pubkey !== 'string' || !Array.isArray(parsed.ids)) return null
  return { pubkey: parsed.pubkey, ids: parsed.ids.filter((x: unknown) => typeof x === 'string') }
}

function unionIds(a: readonly string[], b: readonly string[]): string[] {
  const out = [...a]
  for (const id of b) if (!out.includes(id)) out.push(id)
  return out
}

/**
 * Brings the memory copy up to date with storage; false when the stored record
 * could not be read. An unreadable record releases nothing: the memory copy stays.
 */
function loadHold(): boolean {
  let stored: TombstoneHold | null
  try {
    const raw = localStorage.getItem(TOMBSTONE_HOLD_KEY)
    stored = raw === null ? null : parseHold(raw)
    if (raw !== null && !stored) return false
  } catch {
    return false
  }
  if (!memoryHoldUnstored) memoryHold = stored
  else if (memoryHold && stored && stored.pubkey === memoryHold.pubkey) {
    // Storage missed our last write: both sets stay held.
    memoryHold = { pubkey: memoryHold.pubkey, ids: unionIds(memoryHold.ids, stored.ids) }
  }
  return true
}

function holdOf(pubkey: string | null): TombstoneHold | null {
  if (!memoryHold || (pubkey !== null && memoryHold.pubkey !== pubkey)) return null
  return memoryHold
}

function readHold(pubkey: string | null): TombstoneHold | null {
  loadHold()
  return holdOf(pubkey)
}

function writeHold(hold: TombstoneHold | null): void {
  memoryHold = hold
  try {
    if (hold) localStorage.setItem(TOMBSTONE_HOLD_KEY, JSON.stringify(hold))
    else localStorage.removeItem(TOMBSTONE_HOLD_KEY)
    memoryHoldUnstored = false
  } catch {
    memoryHoldUnstored = hold !== null
  }
  setTimeout(() => {
    for (const l of [...holdListeners]) l()
  }, 0)
}

/** The log entries of this account; throws when the log cannot be read. */
function readLog(pubkey: string): TombstoneLog {
  const raw = localStorage.getItem(TOMBSTONE_LOG_KEY)
  if (raw === null) return { pubkey, deletes: [] }
  const parsed = JSON.parse(raw)
  if (!parsed || typeof parsed !== 'object' || !Array.isArray(parsed.deletes)) throw new Error('tombstone log unreadable')
  if (parsed.pubkey !== pubkey) return { pubkey, deletes: [] }
  return { pubkey, deletes: parsed.deletes.filter((d: unknown) => !!d && typeof d === 'object') }
}

/**
 * The ids held back (empty when they may go). When the log or the hold cannot be
 * read, or the log cannot be written, the deletions are held: losing count must
 * never let a mass deletion through.
 */
export function guardMassDelete(pubkey: string, ids: readonly string[]): string[] {
  if (!ids.length) return []
  const now = Date.now()
  const holdOk = loadHold()
  const held = holdOf(pubkey)
  let logOk = true
  let recent: { at: number; n: number }[] = []
  try {
    recent = readLog(pubkey).deletes.filter(
      (d) => typeof d.at === 'number' && typeof d.n === 'number' && d.at <= now && now - d.at < DAY_MS,
    )
  } catch {
    logOk = false
  }
  const used = recent.reduce((sum, d) => sum + d.n, 0)
  if (logOk && holdOk && !held?.ids.length && used + ids.length <= DELETE_BUDGET) {
    try {
      const log: TombstoneLog = { pubkey, deletes: [...recent, { at: now, n: ids.length }] }
      localStorage.setItem(TOMBSTONE_LOG_KEY, JSON.stringify(log))
      return []
    } catch {
      // Unwritten, the next deletions would not be counted: hold these instead.
    }
  }
  writeHold({ pubkey, ids: unionIds(held?.ids ?? [], ids) })
  return [...ids]
}

/** Takes back the latest count of `n` deletions let through that were rolled back after all. */
export function uncountMassDelete(pubkey: string, n: number): void {
  try {
    const log = readLog(pubkey)
    const i = log.deletes.findLastIndex((d) => d.n === n)
    if (i < 0) return
    log.deletes.splice(i, 1)
    localStorage.setItem(TOMBSTONE_LOG_KEY, JSON.stringify(log))
  } catch {
    // Left counted: more is held, never less.
  }
}

export function heldTombstoneIds(pubkey: string): string[] {
  return [...(readHold(pubkey)?.ids ?? [])]
}

/** The current hold, whoever it belongs to. */
export function tombstoneHold(): TombstoneHold | null {
  const hold = readHold(null)
  return hold ? { pubkey: hold.pubkey, ids: [...hold.ids] } : null
}

export function onTombstoneHoldChange(listener: () => void): () => void {
  holdListeners.add(listener)
  return () => holdListeners.delete(listener)
}

/** Ends the hold, or with `ids` takes only those out of it (ids held meanwhile stay held). */
export function clearTombstoneHold(ids?: readonly string[]): void {
  if (!ids) return writeHold(null)
  loadHold()
  if (!memoryHold) return
  const gone = new Set(ids)
  const left = memoryHold.ids.filter((id) => !gone.has(id))
  writeHold(left.length ? { pubkey: memoryHold.pubkey, ids: left } : null)
}

export function clearTombstoneState(): void {
  try {
    localStorage.removeItem(TOMBSTONE_LOG_KEY)
  } catch {
    // Nothing more to do.
  }
  writeHold(null)
}

// ---------------------------------------------------------------------------
// Pulled gate: restores wait until this device has completed a sync.

let generation = 0
let pulled = false
const gateListeners = new Set<() => void>()

function gateChanged(): void {
  for (const l of [...gateListeners]) l()
}

export function pullGeneration(): number {
  return generation
}

export function markPulled(gen: number = generation): void {
  if (gen !== generation || pulled) return
  pulled = true
  gateChanged()
}

export type RestoreGate = 'open' | 'wait' | 'paused' | 'belowFloor'

/** Why sync is not pulling now, when it is held: the sync switch answers (it plugs in below). */
export type SyncHold = 'paused' | 'belowFloor' | null
let syncHold: () => SyncHold = () => null

/** The sync switch tells the restore gate why no pull may come. */
export function setSyncHold(read: () => SyncHold): void {
  syncHold = read
}

export function restoreGate(): RestoreGate {
  if (pulled || isDemo()) return 'open'
  return syncHold() ?? 'wait'
}

function subscribeGate(listener: () => void): () => void {
  gateListeners.add(listener)
  const onStorage = () => listener()
  if (typeof window !== 'undefined') window.addEventListener('storage', onStorage)
  return () => {
    gateListeners.delete(listener)
    if (typeof window !== 'undefined') window.removeEventListener('storage', onStorage)
  }
}

export function useRestoreGate(): RestoreGate {
  return useSyncExternalStore(subscribeGate, restoreGate, restoreGate)
}

export const RESTORE_GATE_TEXT: Record<Exclude<RestoreGate, 'open'>, string> = {
  wait: 'importExport:restoreGate.wait',
  paused: 'importExport:restoreGate.paused',
  belowFloor: 'importExport:restoreGate.belowFloor',
}

function nextGeneration(): void {
  generation++
  pulled = false
  gateChanged()
}

// ---------------------------------------------------------------------------
// Clearing local data

/**
 * The picture and attachment ids the unsynced notes show (read while the local key is loaded):
 * a sign-out that keeps those notes keeps their blobs' copies too, for the next sign-in to put
 * back on the service should it have lost them meanwhile.
 */
export async function unsyncedBlobIds(): Promise<Set<string>> {
  const ids = new Set<string>()
  for (const n of await db.notes.where('dirty').anyOf(1, 2).toArray()) for (const id of blobIdsOf(n.body)) ids.add(id)
  return ids
}

export async function clearLocalNotes(options: { keepUnsyncedNotes?: boolean; keepBlobs?: ReadonlySet<string> } = {}): Promise<void> {
  nextGeneration()
  if (options.keepUnsyncedNotes) {
    const keepBlobs = options.keepBlobs ?? new Set<string>()
    const held = new Set(tombstoneHold()?.ids ?? [])
    await db.transaction(
      'rw',
      [db.notes, db.imageCache, db.imageDedup, db.attachmentCache, db.attachmentDedup, db.editorDocCache, db.blobGC],
      async () => {
        const keys = await db.notes.toCollection().primaryKeys()
        const keep = new Set(await db.notes.where('dirty').anyOf(1, 2).primaryKeys())
        await db.notes.bulkDelete(keys.filter((k) => !keep.has(k) && !held.has(k)))
        for (const [cache, dedup] of [
          [db.imageCache, db.imageDedup],
          [db.attachmentCache, db.attachmentDedup],
        ] as const) {
          const rows = await dedup.toArray()
          const waiting = new Set(rows.filter((r) => r.pendingUpload === 1 || r.pendingUpload === 2).map((r) => r.uuid))
          for (const id of keepBlobs) waiting.add(id)
          const cached = await cache.toCollection().primaryKeys()
          await cache.bulkDelete(cached.filter((k) => !waiting.has(k)))
          await dedup.bulkDelete(rows.filter((r) => !waiting.has(r.uuid)).map((r) => r.hash))
        }
        await db.editorDocCache.clear()
        await db.blobGC.clear()
      },
    )
  } else {
    const tables = [
      db.notes,
      db.imageCache,
      db.imageDedup,
      db.attachmentCache,
      db.attachmentDedup,
      db.blobGC,
      db.editorDocCache,
      db.dayLedger,
      db.versionQueue,
    ]
    await db.transaction('rw', tables, async () => {
      for (const t of tables) await t.clear()
    })
  }
  await clearFavicons()
}

const FILE_REF = /ml:file\/[0-9a-f-]{36}/

/**
 * Before a sign-out that drops unsynced notes: removes references to blobs that
 * never reached the service. A system rewrite like `rewriteBodies`: it may
 * change a locked note's body, since the reference would point nowhere.
 */
export async function dropUnsentBlobRefs(): Promise<number> {
  return db.transaction('rw', [db.notes, db.imageDedup, db.attachmentDedup], async () => {
    const dedup = [...(await db.imageDedup.toArray()), ...(await db.attachmentDedup.toArray())]
    const unsent = new Set(dedup.filter((r) => r.pendingUpload === 1 || r.pendingUpload === 2).map((r) => r.uuid))
    if (!unsent.size) return 0
    const rows = await db.notes.where('deleted').equals(0).toArray()
    let count = 0
    for (const row of rows) {
      const body = stripUnsent(row, unsent)
      if (body === row.body) continue
      const next: NoteRecord = {
        ...row,
        body,
        updatedAt: nextUpdatedAt(row.updatedAt),
        editedAt: row.editedAt ?? row.updatedAt,
        dirty: 1,
      }
      if (row.type === 'file' && !FILE_REF.test(body)) next.deleted = 1
      await db.notes.put(next)
      count++
    }
    return count
  })
}

function stripUnsent(row: NoteRecord, unsent: ReadonlySet<string>): string {
  const body = row.body ?? ''
  if (isVaultType(row.type)) {
    // A vault body is JSON: drop the file entries rather than editing the text.
    const files = vaultBodyFiles(parseVaultJson(body))
    const kept = files.filter((f) => !unsent.has(f.uuid))
    return kept.length === files.length ? body : withVaultFiles(body, kept)
  }
  return stripMissingMediaRefs(body, unsent)
}

export async function deleteLocalDatabase(): Promise<void> {
  nextGeneration()
  await clearFavicons()
  db.close()
  await Dexie.delete(db.name)
}

// ---------------------------------------------------------------------------
// Site icons, in their own database "ml-favicons" (one store "icons", keyed by address).

const ICON_DB = 'ml-favicons'
const ICON_MAX_AGE_MS = 7_776_000_000
const ICON_MIN_BYTES = 100
const ICON_CONCURRENCY = 5

const iconUrls = new Map<string, string>()
const iconFailed = new Set<string>()
const iconLoads = new Map<string, Promise<string | null>>()
const iconWaiters = new Map<string, Set<(url: string) => void>>()
let iconDb: Promise<IDBDatabase | null> | null = null
let iconsRunning = 0
const iconQueue: (() => void)[] = []

function openIconDb(): Promise<IDBDatabase | null> {
  if (iconDb) return iconDb
  iconDb = new Promise((resolve) => {
    try {
      const req = indexedDB.open(ICON_DB, 1)
      req.onupgradeneeded = () => req.result.createObjectStore('icons')
      req.onsuccess = () => {
        const handle = req.result
        handle.onversionchange = () => {
          handle.close()
          iconDb = null
        }
        resolve(handle)
      }
      req.onerror = () => resolve(null)
      req.onblocked = () => resolve(null)
    } catch {
      resolve(null)
    }
  })
  return iconDb
}

function iconRequest<T>(mode: IDBTransactionMode, run: (store: IDBObjectStore) => IDBRequest<T>): Promise<T | undefined> {
  return openIconDb().then(
    (handle) =>
      new Promise<T | undefined>((resolve) => {
        if (!handle) return resolve(undefined)
        try {
          const req = run(handle.transaction('icons', mode).objectStore('icons'))
          req.onsuccess = () => resolve(req.result)
          req.onerror = () => resolve(undefined)
        } catch {
          resolve(undefined)
        }
      }),
  )
}

function withDownloadSlot<T>(work: () => Promise<T>): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const start = () => {
      iconsRunning++
      work()
        .then(resolve, reject)
        .finally(() => {
          iconsRunning--
          iconQueue.shift()?.()
        })
    }
    if (iconsRunning < ICON_CONCURRENCY) start()
    else iconQueue.push(start)
  })
}

async function loadIcon(address: string): Promise<string | null> {
  const stored = await iconRequest<{ blob: Blob; storedAt: number }>('readonly', (s) => s.get(address))
  if (stored && typeof stored.storedAt === 'number' && Date.now() - stored.storedAt < ICON_MAX_AGE_MS && stored.blob) {
    return URL.createObjectURL(stored.blob)
  }
  if (stored) await iconRequest('readwrite', (s) => s.delete(address))
  if (typeof navigator !== 'undefined' && navigator.onLine === false) return null
  return withDownloadSlot(async () => {
    try {
      const res = await fetch(address)
      const blob = res.ok ? await res.blob() : null
      if (!blob || blob.size < ICON_MIN_BYTES) {
        iconFailed.add(address)
        return null
      }
      await iconRequest('readwrite', (s) => s.put({ blob, storedAt: Date.now() }, address))
      return URL.createObjectURL(blob)
    } catch {
      iconFailed.add(address)
      return null
    }
  })
}

/** An object URL of the site icon at `address`, loading it when needed, or null. */
export async function faviconObjectUrl(address: string): Promise<string | null> {
  if (isDemo()) return null
  const known = iconUrls.get(address)
  if (known) return known
  if (iconFailed.has(address)) return null
  let load = iconLoads.get(address)
  if (!load) {
    load = loadIcon(address).finally(() => iconLoads.delete(address))
    iconLoads.set(address, load)
  }
  const url = await load
  if (url) iconUrls.set(address, url)
  return url
}

/**
 * The object URL if the icon is already in memory; otherwise starts loading it and calls back
 * once. Asking again with the same callback while it loads adds no second call, so an editor
 * that asks on every change is redrawn once per icon, not once per change.
 */
export function faviconUrlOrFetch(address: string, onLoaded: (url: string) => void): string | null {
  if (isDemo()) return null
  const known = iconUrls.get(address)
  if (known) return known
  if (iconFailed.has(address)) return null
  const waiting = iconWaiters.get(address)
  if (waiting) {
    waiting.add(onLoaded)
    return null
  }
  iconWaiters.set(address, new Set([onLoaded]))
  void faviconObjectUrl(address).then((url) => {
    const callbacks = iconWaiters.get(address)
    iconWaiters.delete(address)
    if (url) callbacks?.forEach((callback) => callback(url))
  })
  return null
}

/** Revokes every icon URL, forgets failures and deletes the icon database (waiting at most 2 s). */
export async function clearFavicons(): Promise<void> {
  for (const url of iconUrls.values()) URL.revokeObjectURL(url)
  iconUrls.clear()
  iconFailed.clear()
  const handle = iconDb ? await iconDb : null
  handle?.close()
  iconDb = null
  await deleteDatabaseWithin(ICON_DB)
}
