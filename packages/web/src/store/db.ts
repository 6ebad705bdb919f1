// The local database: one IndexedDB database reached through Dexie, its schema
// history with the upgrade steps, the key-value table, the authentication log in
// localStorage, and the journal read sanitiser applied to every note read.
import Dexie, { type DBCoreMutateRequest, type Table, type Transaction } from 'dexie'
import { DEMO_DB_NAME, isDemo } from '@/lib/demo'
import { DB_NAME, type LeadingNoteRows, answer, noteRowsWritten, readKvValue, readLiveNoteRows, takeBootRead } from './bootRead'
import { localSeal } from './localSeal'
import { ACTIVITY_LEVELS, MEDICATION_STATUSES, SLEEP_QUALITY } from './trackers'

export { DB_NAME } from './bootRead'
export const SCHEMA_VERSION = 15

// ---------------------------------------------------------------------------
// Rows

export type Flag = 0 | 1

/** One item. Times are ISO 8601 UTC texts with milliseconds. */
export interface NoteRecord {
  id: string
  title: string
  body: string
  tags: string[]
  createdAt: string
  updatedAt: string
  editedAt?: string
  /** 0 in sync, 1 changed locally, 2 changed locally and stored sealed. */
  dirty: 0 | 1 | 2
  deleted: Flag
  trashed: Flag
  starred: Flag
  locked: Flag
  pinProtected: Flag
  type?: string
  folderId: string | null
  archived?: Flag
  archivedUnknown?: Flag
  trackers?: Record<string, unknown>
  syncedNonce?: string
  syncBase?: unknown
  syncBaseSealed?: { n: string; ct: string }
  /** Seal version, kept on rows opened from sealed storage. */
  sv?: 1
}

export interface ImageCacheRow {
  id: string
  data: Uint8Array
  cachedAt: string
}

export interface AttachmentCacheRow {
  id: string
  meta?: { name: string; mime: string; size: number }
  data: Uint8Array
  cachedAt: string
}

export interface BlobDedupRow {
  hash: string
  uuid: string
  encryptedSize: number
  /** 0 uploaded, 1 waiting, 2 given up. */
  pendingUpload: 0 | 1 | 2
  quotaBlocked?: boolean
  removingAt?: number
}

export interface BlobGcRow {
  uuid: string
  kind: 'image' | 'attachment'
  size: number
  enqueuedAt: string
}

export interface EditorDocCacheRow {
  noteId: string
  body: string
  json: unknown
  parser: number
  cachedAt: number
}

export interface DemoVersionRow {
  id: string
  noteId: string
  createdAt: string
  title: string
  body: string
  tags: string[]
  [extra: string]: unknown
}

export interface KvRow {
  key: string
  value: unknown
}

export interface DayLedgerRow {
  date: string
  words: number
  edits: number
  creates: number
  hours: number[]
  estimated?: boolean
}

export interface VersionQueueRow {
  id?: number
  noteId: string
  hash: string
  ciphertext: string
  nonce: string
  queuedAt: string
}

export class MarrowleafDb extends Dexie {
  notes!: Table<NoteRecord, string>
  imageCache!: Table<ImageCacheRow, string>
  imageDedup!: Table<BlobDedupRow, string>
  attachmentCache!: Table<AttachmentCacheRow, string>
  attachmentDedup!: Table<BlobDedupRow, string>
  blobGC!: Table<BlobGcRow, string>
  editorDocCache!: Table<EditorDocCacheRow, string>
  demoVersions!: Table<DemoVersionRow, string>
  kv!: Table<KvRow, string>
  dayLedger!: Table<DayLedgerRow, string>
  versionQueue!: Table<VersionQueueRow, number>
}

// ---------------------------------------------------------------------------
// Schema history

type RawRow = Record<string, unknown>

/**
 * Runs an upgrade step over the stored notes rows through the upgrade
 * transaction's own object store, below every middleware: an old database may
 * already hold sealed rows, and no key is registered while it opens.
 * `step` returns the row to store, or nothing to leave it.
 */
function eachRawNote(tx: Transaction, step: (row: RawRow) => RawRow | void): Promise<void> {
  const store = (tx as unknown as { idbtrans: IDBTransaction }).idbtrans.objectStore('notes')
  return new Promise((resolve, reject) => {
    const req = store.openCursor()
    req.onerror = () => reject(req.error)
    req.onsuccess = () => {
      const cursor = req.result
      if (!cursor) return resolve()
      const next = step(cursor.value as RawRow)
      if (next) cursor.update(next)
      cursor.continue()
    }
  })
}

/** Content-reading steps leave sealed rows alone: their content cannot be read here. */
function eachPlainNote(tx: Transaction, step: (row: RawRow) => RawRow | void): Promise<void> {
  return eachRawNote(tx, (row) => (row.sv === 1 && row.sealed != null ? undefined : step(row)))
}

function tagsOf(row: RawRow): string[] {
  return Array.isArray(row.tags) ? (row.tags as unknown[]).filter((t): t is string => typeof t === 'string') : []
}

/** Moves a marker tag into the row's type (versions 5 and 7). */
function typeFromTag(row: RawRow, tag: string): RawRow | void {
  const tags = tagsOf(row)
  if (!tags.includes(tag)) return
  return { ...row, type: tag, tags: tags.filter((t) => t !== tag), dirty: 1 }
}

const TASK_LINE = /^- \[[ x]\] /

export function isMostlyTasks(body: string): boolean {
  const lines = body.split('\n').filter((l) => l.trim() !== '')
  const tasks = lines.filter((l) => TASK_LINE.test(l)).length
  return lines.length > 0 && tasks * 2 > lines.length
}

const NOTES_V1 = 'id, updatedAt, dirty, deleted'
const NOTES_V2 = 'id, updatedAt, dirty, deleted, trashed, starred'
const NOTES_V5 = 'id, updatedAt, dirty, deleted, trashed, starred, type'
const NOTES_V9 = 'id, updatedAt, dirty, deleted, trashed, starred, type, folderId'

/** Declares the fifteen schema versions with their upgrade steps on a database object. */
export function defineSchema(d: Dexie): void {
  d.version(1).stores({ notes: NOTES_V1 })
  d.version(2)
    .stores({ notes: NOTES_V2 })
    .upgrade((tx) =>
      eachRawNote(tx, (row) => {
        if (typeof row.trashed === 'number' && typeof row.starred === 'number') return
        return {
          ...row,
          trashed: typeof row.trashed === 'number' ? row.trashed : 0,
          starred: typeof row.starred === 'number' ? row.starred : 0,
        }
      }),
    )
  d.version(3).stores({ notes: NOTES_V2, imageCache: 'id, cachedAt' })
  d.version(4).stores({ notes: NOTES_V2, imageCache: 'id, cachedAt', imageDedup: 'hash, uuid' })
  const v6 = {
    imageCache: 'id, cachedAt',
    imageDedup: 'hash, uuid',
    attachmentCache: 'id, cachedAt',
    attachmentDedup: 'hash, uuid',
  }
  d.version(5)
    .stores({ notes: NOTES_V5, imageCache: 'id, cachedAt', imageDedup: 'hash, uuid' })
    .upgrade((tx) => eachPlainNote(tx, (row) => typeFromTag(row, 'login') ?? { ...row, type: 'note' }))
  d.version(6).stores({ notes: NOTES_V5, ...v6 })
  d.version(7)
    .stores({ notes: NOTES_V5, ...v6 })
    .upgrade((tx) => eachPlainNote(tx, (row) => typeFromTag(row, 'journal')))
  d.version(8)
    .stores({ notes: NOTES_V5, ...v6 })
    .upgrade((tx) =>
      eachPlainNote(tx, (row) => {
        if (row.type !== 'note' || typeof row.body !== 'string' || !isMostlyTasks(row.body)) return
        return { ...row, type: 'task' }
      }),
    )
  d.version(9)
    .stores({ notes: NOTES_V9, ...v6 })
    .upgrade((tx) => eachRawNote(tx, (row) => (row.folderId === undefined ? { ...row, folderId: null } : undefined)))
  const v10 = { notes: NOTES_V9, ...v6, blobGC: 'uuid, enqueuedAt' }
  d.version(10).stores(v10)
  const v11 = { ...v10, editorDocCache: 'noteId, cachedAt' }
  d.version(11).stores(v11)
  const v12 = { ...v11, kv: 'key' }
  d.version(12).stores(v12)
  const v13 = { ...v12, demoVersions: 'id, noteId, createdAt' }
  d.version(13).stores(v13)
  const v14 = { ...v13, dayLedger: 'date' }
  d.version(14).stores(v14)
  d.version(15).stores({ ...v14, versionQueue: '++id, noteId, hash' })
}

// Writes to the notes table made by other tabs. Each committed transaction that
// wrote notes is announced on a channel of our own; a channel never hears its
// own messages, so what arrives comes from other tabs.

const NOTES_CHANNEL = 'ml-notes-mutated'
let foreignNoteWrites = 0
let ownNoteWrites = 0
let notesChannel: BroadcastChannel | null = null
const foreignWriteListeners = new Set<() => void>()
const writtenListeners = new Set<(ids: ReadonlySet<string>) => void>()

// The bodies this device wrote itself, per note (a short hash each, the newest few): a body
// that moved under an open editor through one of them is this device's change, never another
// device's. Pulled rows are written clean and never enter here; other tabs report theirs.
const OWN_BODIES_PER_NOTE = 8
const OWN_BODY_NOTES = 256
const ownBodies = new Map<string, string[]>()

function bodyHash(body: string): string {
  let h1 = 0xdeadbeef
  let h2 = 0x41c6ce57
  for (let i = 0; i < body.length; i++) {
    const c = body.charCodeAt(i)
    h1 = Math.imul(h1 ^ c, 2654435761)
    h2 = Math.imul(h2 ^ c, 1597334677)
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909)
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909)
  return `${body.length}:${(h1 >>> 0).toString(36)}:${(h2 >>> 0).toString(36)}`
}

function rememberOwnBody(id: string, hash: string): void {
  const list = ownBodies.get(id) ?? []
  ownBodies.delete(id)
  if (!list.includes(hash)) list.push(hash)
  ownBodies.set(id, list.slice(-OWN_BODIES_PER_NOTE))
  while (ownBodies.size > OWN_BODY_NOTES) ownBodies.delete(ownBodies.keys().next().value as string)
}

/** Whether `body` is one this device (this tab or another) wrote into note `id` lately. */
export function isOwnBody(id: string, body: string): boolean {
  return ownBodies.get(id)?.includes(bodyHash(body)) ?? false
}

/** Subscribe to every committed write of note rows, this tab's and other tabs'; answers the ids written. */
export function onNotesWritten(listener: (ids: ReadonlySet<string>) => void): () => void {
  channel()
  writtenListeners.add(listener)
  return () => writtenListeners.delete(listener)
}

function tellWritten(ids: ReadonlySet<string>): void {
  for (const l of [...writtenListeners]) {
    try {
      l(ids)
    } catch (e) {
      console.error('[db] notes write listener failed:', e)
    }
  }
}

function channel(): BroadcastChannel | null {
  if (notesChannel || typeof BroadcastChannel === 'undefined') return notesChannel
  notesChannel = new BroadcastChannel(NOTES_CHANNEL)
  notesChannel.onmessage = (ev: MessageEvent) => {
    if (!ev.data || typeof ev.data !== 'object' || ev.data.table !== 'notes') return
    foreignNoteWrites++
    const ids = new Set<string>()
    if (ev.data.db === DB_NAME && Array.isArray(ev.data.rows)) {
      for (const entry of ev.data.rows as unknown[]) {
        if (!Array.isArray(entry) || typeof entry[0] !== 'string') continue
        ids.add(entry[0])
        if (typeof entry[1] === 'string') rememberOwnBody(entry[0], entry[1])
      }
    }
    for (const l of [...foreignWriteListeners]) l()
    tellWritten(ids)
  }
  ;(notesChannel as unknown as { unref?: () => void }).unref?.()
  return notesChannel
}

/** Calls `seen` with every write request to table `table` on its way down Dexie's core stack, at `level`. */
function onTableWrites(d: Dexie, name: string, level: number, table: string, seen: (req: DBCoreMutateRequest) => void): void {
  d.use({
    stack: 'dbcore',
    name,
    level,
    create(down) {
      return {
        ...down,
        table(tableName) {
          const below = down.table(tableName)
          if (tableName !== table) return below
          return {
            ...below,
            mutate(req) {
              seen(req)
              return below.mutate(req)
            },
          }
        },
      }
    },
  })
}

function trackForeignNoteWrites(d: Dexie): void {
  channel()
  const announced = new WeakMap<object, { ids: Set<string>; rows: [string, string | null][] }>()
  onTableWrites(d, 'notesWriteAnnouncer', 20, 'notes', (req) => {
    ownNoteWrites++
    const written: [string, string | null][] = []
    if (d.name === DB_NAME && (req.type === 'put' || req.type === 'add')) {
      noteRowsWritten(req.values)
      for (const row of req.values as Partial<NoteRecord>[]) {
        if (!row || typeof row.id !== 'string') continue
        // A dirty row is this device's own text; a clean one came from the service.
        written.push([row.id, row.dirty && typeof row.body === 'string' ? bodyHash(row.body) : null])
      }
    }
    const trans = req.trans as unknown as IDBTransaction
    if (!trans || typeof trans.addEventListener !== 'function') return
    let batch = announced.get(trans)
    if (!batch) {
      const made = { ids: new Set<string>(), rows: [] as [string, string | null][] }
      announced.set(trans, (batch = made))
      trans.addEventListener('complete', () => {
        // Only committed bodies count as written.
        for (const [id, hash] of made.rows) if (hash) rememberOwnBody(id, hash)
        try {
          channel()?.postMessage({ db: d.name, table: 'notes', ...(made.rows.length ? { rows: made.rows } : {}) })
        } catch {
          // A closed channel: nobody to tell.
        }
        if (d.name === DB_NAME) tellWritten(made.ids)
      })
    }
    for (const row of written) {
      batch.ids.add(row[0])
      batch.rows.push(row)
    }
  })
}

/** Writes to the notes table issued here or reported by other tabs since the page loaded: a read kept from before a change of it is stale. */
export function noteWritesSeen(): number {
  return ownNoteWrites + foreignNoteWrites
}

/** Change events that other tabs reported for the notes table since the page loaded. */
export function notesMutationCount(): number {
  return foreignNoteWrites
}

/** Subscribe to writes to the notes table by other tabs; returns the unsubscribe function. */
export function onForeignNotesWrite(listener: () => void): () => void {
  channel()
  foreignWriteListeners.add(listener)
  return () => foreignWriteListeners.delete(listener)
}

/** The journal read sanitiser over one opened row: the same row when nothing changes. */
export function cleanNoteRead(row: NoteRecord): NoteRecord {
  if (row && row.type === 'journal' && row.trackers) {
    const clean = normalizeTrackers(row.trackers)
    if (clean !== row.trackers) return { ...row, trackers: clean }
  }
  return row
}

/** Makes a database object: sealed unless told otherwise, with the journal read hook unless raw. */
export function createDb(name: string, options: { seal: boolean; readHook: boolean }): MarrowleafDb {
  const d = new MarrowleafDb(name)
  defineSchema(d)
  if (options.seal) d.use(localSeal)
  if (options.readHook) {
    d.notes.hook('reading', cleanNoteRead)
  }
  trackForeignNoteWrites(d)
  countKvWrites(d)
  return d
}

function databaseName(): string {
  return isDemo() ? DEMO_DB_NAME : DB_NAME
}

/** The database of the page: sealed at rest unless in demo mode. */
export const db: MarrowleafDb = createDb(databaseName(), { seal: !isDemo(), readHook: true })

/** The same database without the sealing middleware and the read hook: rows exactly as stored. */
export function openRawDb(): MarrowleafDb {
  return createDb(db.name, { seal: false, readHook: false })
}

export async function reopenDb(): Promise<void> {
  db.close()
  await db.open()
}

let persistenceAsked = false

/** Once per page and never in demo mode: ask the browser to keep the site's storage. */
export function requestPersistentStorage(): void {
  if (persistenceAsked || isDemo()) return
  persistenceAsked = true
  const storage = typeof navigator !== 'undefined' ? navigator.storage : undefined
  if (!storage?.persisted || !storage.persist) return
  storage
    .persisted()
    .then((persisted) => (persisted ? true : storage.persist()))
    .catch(() => undefined)
}

// ---------------------------------------------------------------------------
// The start-up's reads. IndexedDB answers a database's requests in turn: a large read
// asked first holds back every request asked after it (the sign-in's few key-value rows
// waited for the whole read of the notes, and the workspace for the sign-in). So the
// start-up asks its small rows first and the notes' live rows after them, in one
// transaction, before anything else asks; each answer is taken once, by the reader
// that would otherwise ask again, while nothing was written since.

interface EarlyReads {
  kv: Map<string, Promise<unknown>>
  anyNote: Promise<boolean | null> | null
  liveNotes: Promise<unknown[] | null> | null
  leadingNotes: Promise<LeadingNoteRows | null> | null
  kvWrites: number
  noteWrites: number
}

let early: EarlyReads | null = null

/** The IndexedDB version this page's schema opens (Dexie opens ten times its declared version). */
const declaredVersion = () => Math.round(db.verno * 10)
let kvWrites = 0
let lastKvWriteAt = -Infinity

function countKvWrites(d: Dexie): void {
  // Dexie's default level.
  onTableWrites(d, 'kvWriteCounter', 10, 'kv', () => {
    kvWrites++
    lastKvWriteAt = performance.now()
  })
}

/**
 * Starts the start-up's reads: the key-value rows named, whether any note is stored, and
 * every live notes row exactly as stored (sealed: no key is needed to read them). The notes
 * come from the page's first script when it read the database as opened here.
 */
export function startEarlyReads(kvKeys: readonly string[]): void {
  // Taken against the version this page opens, without waiting for its own connection: the
  // database answers that one's opening only after the first script's read of the notes.
  const booted = takeBootRead(db.name, declaredVersion())
  const asked = (async () => {
    const boot = await booted
    // Rows the first script asked for are not asked again: asked now, they would wait behind
    // its read of the notes too. They hold while this page wrote no row since that read began.
    const bootKv = boot && lastKvWriteAt < boot.startedAt ? boot.kv : undefined
    const kvAsked = kvKeys.filter((k) => !bootKv?.has(k))
    const stores = [...(kvAsked.length ? ['kv'] : []), ...(boot ? [] : ['notes'])]
    if (stores.length && !db.isOpen()) await db.open()
    const t = stores.length ? db.backendDB().transaction(stores, 'readonly') : null
    // In this order: requests of one transaction are answered in the order they were asked.
    const kv = kvKeys.map((k) => bootKv?.get(k) ?? readKvValue(t!, k))
    const anyNote = boot?.anyNote ?? answer(t!.objectStore('notes').getAllKeys(null, 1)).then((keys) => keys.length > 0)
    // The first script read either every live row or the leading ones; without it, every one.
    const liveNotes = boot ? boot.liveNotes : readLiveNoteRows(t!)
    return { kv, anyNote, liveNotes, leadingNotes: boot?.leadingNotes ?? null }
  })()
  // A failed early read is no answer: its reader asks again.
  const settle = <T>(p: Promise<T>) => p.catch(() => null)
  early = {
    kv: new Map(kvKeys.map((k, i) => [k, settle(asked.then((a) => a.kv[i]))])),
    anyNote: settle(asked.then((a) => a.anyNote)),
    liveNotes: settle(asked.then((a) => a.liveNotes)),
    leadingNotes: settle(asked.then((a) => a.leadingNotes)),
    kvWrites,
    noteWrites: noteWritesSeen(),
  }
}

/** The early answer for a key-value row, once; null when there is none to take (not asked, taken, written since). */
function takeEarlyKv(key: string): Promise<unknown> | null {
  const kept = early?.kvWrites === kvWrites ? early.kv.get(key) : undefined
  early?.kv.delete(key)
  return kept ?? null
}

/** An early answer about the notes, once; null when there is none to take or a note was written since. */
async function takeEarlyNotes<K extends 'anyNote' | 'liveNotes' | 'leadingNotes'>(key: K): Promise<Awaited<NonNullable<EarlyReads[K]>> | null> {
  const e = early
  const kept = e?.noteWrites === noteWritesSeen() ? e[key] : null
  if (e) e[key] = null
  const found = kept && (await kept)
  return found !== null && found !== undefined && e?.noteWrites === noteWritesSeen() ? (found as Awaited<NonNullable<EarlyReads[K]>>) : null
}

/** Whether any note is stored, from the early read. */
export const takeEarlyAnyNote = () => takeEarlyNotes('anyNote')
/** The live notes rows as stored, from the early read. */
export const takeEarlyLiveNotes = () => takeEarlyNotes('liveNotes')
/** The leading notes rows as stored, from the early read. */
export const takeEarlyLeadingNotes = () => takeEarlyNotes('leadingNotes')

// ---------------------------------------------------------------------------
// Key-value rows

export async function kvGet<T = unknown>(key: string): Promise<T | undefined> {
  // An early answer of a row found counts while nothing was written to the rows since;
  // a row it did not find is asked for again (another tab may have made it meanwhile).
  const kept = takeEarlyKv(key)
  const before = kvWrites
  const value = kept && (await kept)
  if (value !== undefined && value !== null && kvWrites === before) return value as T
  const row = await db.kv.get(key)
  return row?.value as T | undefined
}

export async function kvSet(key: string, value: unknown): Promise<void> {
  await db.kv.put({ key, value })
}

export async function kvDelete(key: string): Promise<void> {
  await db.kv.delete(key)
}

// ---------------------------------------------------------------------------
// Authentication log: append-only, at most 200 entries, never note content or keys.

const AUTH_LOG_KEY = 'marrowleaf.authlog'
const AUTH_LOG_MAX = 200

export interface AuthLogEntry {
  t: string
  online: boolean
  event: string
  [extra: string]: unknown
}

function readAuthEntries(): AuthLogEntry[] {
  try {
    const parsed = JSON.parse(localStorage.getItem(AUTH_LOG_KEY) ?? '[]')
    return Array.isArray(parsed) ? parsed : []
  } catch {
    return []
  }
}

export function logAuthEvent(event: string, extra: Record<string, unknown> = {}): void {
  try {
    const entry: AuthLogEntry = {
      ...extra,
      t: new Date().toISOString(),
      online: typeof navigator !== 'undefined' ? navigator.onLine !== false : true,
      event,
    }
    const entries = [...readAuthEntries(), entry].slice(-AUTH_LOG_MAX)
    localStorage.setItem(AUTH_LOG_KEY, JSON.stringify(entries))
  } catch {
    // A full or missing localStorage simply keeps no entry.
  }
}

export function readAuthLog(count = 20): AuthLogEntry[] {
  return readAuthEntries().slice(-count)
}

// ---------------------------------------------------------------------------
// Journal read sanitiser: invalid journal values are removed; the same object
// is returned when nothing changes.

const NUMBER_VALUES = [
  'mood',
  'sleepScore',
  'heartRate',
  'energy',
  'focus',
  'weight',
  'steps',
  'water',
  'screenTime',
  'caffeine',
  'pain',
  'social',
]
const DAY_PATTERN = /^\d{4}-\d{2}-\d{2}$/

function isOptionalText(v: unknown): boolean {
  return v === undefined || typeof v === 'string'
}

export function normalizeTrackers(trackers: Record<string, unknown>): Record<string, unknown> {
  if (!trackers || typeof trackers !== 'object') return trackers
  let out: Record<string, unknown> | null = null
  const set = (k: string, v: unknown) => {
    out ??= { ...trackers }
    if (v === undefined) delete out[k]
    else out[k] = v
  }
  const t = trackers
  for (const k of NUMBER_VALUES) {
    if (k in t && !(typeof t[k] === 'number' && Number.isFinite(t[k]))) set(k, undefined)
  }
  for (const k of ['emotions', 'factors']) {
    if (!(k in t)) continue
    const v = t[k]
    if (!Array.isArray(v)) set(k, undefined)
    else if (v.some((x) => typeof x !== 'string')) set(k, v.filter((x) => typeof x === 'string'))
  }
  if ('medications' in t) {
    const v = t.medications
    const valid = (m: unknown) => {
      const r = m as Record<string, unknown>
      return (
        !!r &&
        typeof r === 'object' &&
        typeof r.medicationId === 'string' &&
        (MEDICATION_STATUSES as readonly unknown[]).includes(r.status) &&
        isOptionalText(r.at) &&
        isOptionalText(r.reason) &&
        isOptionalText(r.ts)
      )
    }
    if (!Array.isArray(v)) set('medications', undefined)
    else if (!v.every(valid)) set('medications', v.filter(valid))
  }
  if ('customTrackers' in t) {
    const v = t.customTrackers
    const valid = (m: unknown) => {
      const r = m as Record<string, unknown>
      if (!r || typeof r !== 'object' || typeof r.trackerId !== 'string') return false
      const x = r.value
      return typeof x === 'boolean' || typeof x === 'string' || (typeof x === 'number' && Number.isFinite(x))
    }
    if (!Array.isArray(v)) set('customTrackers', undefined)
    else if (!v.every(valid)) set('customTrackers', v.filter(valid))
  }
  if ('sleep' in t) {
    const s = t.sleep as Record<string, unknown>
    if (!s || typeof s !== 'object' || !(SLEEP_QUALITY as readonly unknown[]).includes(s.quality)) set('sleep', undefined)
    else if ('hours' in s && !(typeof s.hours === 'number' && Number.isFinite(s.hours))) set('sleep', { quality: s.quality })
  }
  if ('activity' in t && !(ACTIVITY_LEVELS as readonly unknown[]).includes(t.activity)) set('activity', undefined)
  if ('habits' in t) {
    const h = t.habits as Record<string, unknown>
    if (!h || typeof h !== 'object' || Array.isArray(h)) set('habits', undefined)
    else if (Object.values(h).some((x) => typeof x !== 'boolean')) {
      set('habits', Object.fromEntries(Object.entries(h).filter(([, x]) => typeof x === 'boolean')))
    }
  }
  if ('journalDate' in t && !(typeof t.journalDate === 'string' && DAY_PATTERN.test(t.journalDate))) set('journalDate', undefined)
  if ('backfilled' in t && typeof t.backfilled !== 'boolean') set('backfilled', undefined)
  if ('weekReflection' in t && typeof t.weekReflection !== 'string') set('weekReflection', undefined)
  return out ?? trackers
}
