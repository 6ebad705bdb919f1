// The cold open's read of the notes, started by a script of its own before the main bundle is
// fetched and evaluated (the page's first script): the key-value rows the sign-in needs first,
// whether any note is stored, then the notes rows as stored, sealed, so that no key is needed.
// Of the notes it reads either every live row or, where the last start's first screen came from
// them, only the leading rows (`readLeadingNoteRows`): a read of the whole table holds up every
// other request to the database until it ends, the page's own opening of it included. The
// database's early reads take it over (`takeBootRead`) when it read the version they open;
// otherwise they read again. Nothing here may import the rest of the store: this module is all
// that script holds.

export const DB_NAME = 'marrowleaf'

export const answer = <T>(request: IDBRequest<T>) =>
  new Promise<T>((resolve, reject) => {
    request.onsuccess = () => resolve(request.result)
    request.onerror = () => reject(request.error)
  })

/**
 * The live notes rows exactly as stored, in key order, from one read of the whole table: WebKit
 * reads a table about twice as fast as the rows of an index (tombstones are few and small).
 */
export function readLiveNoteRows(t: IDBTransaction): Promise<unknown[]> {
  return answer(t.objectStore('notes').getAll()).then((rows) => rows.filter((r) => (r as { deleted?: unknown }).deleted === 0))
}

/**
 * The start-up's notes read the last start chose: "full", or "leading <time>" for the rows
 * changed since that time (with the pinned ones). Kept by the workspace.
 */
export const BOOT_NOTES_READ_KEY = 'marrowleaf.coldOpen.notesRead'
const LEADING = 'leading '

/** About this many of the most recently changed live rows make the leading rows. */
export const LEADING_LIVE_ROWS = 300

export interface LeadingNoteRows {
  /** Live rows as stored: every pinned one, and every one changed since `since`. */
  rows: unknown[]
  /** Whether every live row is among them. */
  complete: boolean
  /** Every row not read changed before this time. */
  since: string
}

const isLive = (r: unknown) => (r as { deleted?: unknown }).deleted === 0

/**
 * The rows the first screen of a list in change order is made of, without reading the table:
 * every pinned row and every row changed since `since`, each in one request (a cursor's steps
 * cost WebKit a round trip each).
 */
export function readLeadingNoteRows(t: IDBTransaction, since: string): Promise<LeadingNoteRows> {
  const notes = t.objectStore('notes')
  const total = answer(notes.count())
  const pinned = answer(notes.index('starred').getAll(1))
  const recent = answer(notes.index('updatedAt').getAll(IDBKeyRange.lowerBound(since)))
  return Promise.all([total, pinned, recent]).then(([count, p, r]) => {
    const rows = r.filter(isLive)
    const ids = new Set(rows.map((row) => (row as { id?: unknown }).id))
    for (const row of p) if (isLive(row) && !ids.has((row as { id?: unknown }).id)) rows.push(row)
    // Every row, only when the index held them all.
    return { rows, complete: r.length === count, since }
  })
}

/** The read the workspace asks the next start for: the rows changed since `since`, or all (null). */
export function bootNotesReadValue(since: string | null): string {
  return since === null ? 'full' : LEADING + since
}

/** The time the leading rows start at, when the last start chose them. */
function leadingSince(): string | null {
  try {
    const value = localStorage.getItem(BOOT_NOTES_READ_KEY)
    return value?.startsWith(LEADING) ? value.slice(LEADING.length) : null
  } catch {
    return null
  }
}

type RowTimes = { updatedAt?: unknown; editedAt?: unknown }
const editedAfterChange = (r: unknown): r is { updatedAt: string; editedAt: string } => {
  const { updatedAt, editedAt } = r as RowTimes
  return typeof updatedAt === 'string' && typeof editedAt === 'string' && editedAt > updatedAt
}

/**
 * `since` taken back to the change of each row whose edit comes after that change and not before
 * `since` (a pulled row keeps the editing device's edit time beside the service's change time):
 * not read, such a row would be missing above the rows read. Latest edits first: the time only
 * goes back.
 */
export function sinceCoveringLaterEdits(since: string, rows: readonly unknown[]): string {
  const later = rows.filter(editedAfterChange).sort((a, b) => (a.editedAt < b.editedAt ? 1 : -1))
  for (const r of later) if (r.updatedAt < since && r.editedAt >= since) since = r.updatedAt
  return since
}

/**
 * The rows this page wrote whose edit comes after their change, the last 1,000, each with its
 * number in the order written: a choice of the next start's read made from rows read meanwhile
 * may have found them as they were.
 */
const writtenEditedLater: { at: number; updatedAt: string; editedAt: string }[] = []
let editedLaterCount = 0

/** A mark for `editedLaterWrittenSince`: how many such rows this page wrote so far. */
export const editedLaterWritten = (): number => editedLaterCount

/** The rows written since `mark` whose edit comes after their change. */
export const editedLaterWrittenSince = (mark: number): readonly { updatedAt: string; editedAt: string }[] => writtenEditedLater.filter((r) => r.at > mark)

/** Takes the next start's leading rows back to cover rows written now (`sinceCoveringLaterEdits`). */
export function noteRowsWritten(rows: readonly unknown[]): void {
  const later = rows.filter(editedAfterChange)
  // Most writes hold no such row: storage is not read for them.
  if (!later.length) return
  for (const { updatedAt, editedAt } of later) writtenEditedLater.push({ at: ++editedLaterCount, updatedAt, editedAt })
  writtenEditedLater.splice(0, writtenEditedLater.length - 1000)
  const chosen = leadingSince()
  if (chosen === null) return
  const since = sinceCoveringLaterEdits(chosen, rows)
  if (since === chosen) return
  try {
    localStorage.setItem(BOOT_NOTES_READ_KEY, bootNotesReadValue(since))
  } catch {
    // No storage: the next start reads what the last one chose, or every row.
  }
}

/** The `value` of a key-value row (undefined where there is none). */
export function readKvValue(t: IDBTransaction, key: string): Promise<unknown> {
  return answer(t.objectStore('kv').get(key)).then((row) => (row as { value?: unknown } | undefined)?.value)
}

export interface BootRead {
  /** The database and its version the rows were read from, and when the read began (`performance.now()`). */
  name: string
  version: number
  startedAt: number
  /** The `value` of each key-value row asked for (undefined where there is none). */
  kv: ReadonlyMap<string, Promise<unknown>>
  /** One of the two: every live row, or the leading ones. */
  liveNotes: Promise<unknown[]> | null
  leadingNotes: Promise<LeadingNoteRows> | null
  anyNote: Promise<boolean>
}

let started: Promise<BootRead | null> | null = null

/** Opens the database as it stands (never making or upgrading it) and starts the read. */
function read(name: string, kvKeys: readonly string[]): Promise<BootRead | null> {
  const startedAt = performance.now()
  return new Promise((resolve) => {
    const request = indexedDB.open(name)
    // No database yet: making it is the application's own step, with its schema.
    request.onupgradeneeded = () => request.transaction?.abort()
    request.onerror = () => resolve(null)
    request.onsuccess = () => {
      const connection = request.result
      // The application's own open may upgrade the schema: this connection never holds it up.
      connection.onversionchange = () => connection.close()
      try {
        resolve(startReads(connection, startedAt, kvKeys))
      } catch {
        // Closed under it (another tab's upgrade): the page reads for itself, and never waits on this.
        connection.close()
        resolve(null)
      }
    }
  })
}

/** The reads on the open connection, in one transaction; null when it holds no notes. */
function startReads(connection: IDBDatabase, startedAt: number, kvKeys: readonly string[]): BootRead | null {
  if (!connection.objectStoreNames.contains('notes')) {
    connection.close()
    return null
  }
  const withKv = kvKeys.length > 0 && connection.objectStoreNames.contains('kv')
  const t = connection.transaction(withKv ? ['kv', 'notes'] : 'notes', 'readonly')
  const done = () => connection.close()
  t.oncomplete = done
  t.onabort = done
  // In this order: requests of one transaction are answered in the order they were asked,
  // and a database answers another connection's requests only after the table read.
  const kv = new Map(withKv ? kvKeys.map((k) => [k, readKvValue(t, k)] as const) : [])
  const anyNote = answer(t.objectStore('notes').getAllKeys(null, 1)).then((keys) => keys.length > 0)
  const indexes = t.objectStore('notes').indexNames
  const since = indexes.contains('starred') && indexes.contains('updatedAt') ? leadingSince() : null
  return {
    name: connection.name,
    version: connection.version,
    startedAt,
    kv,
    anyNote,
    liveNotes: since === null ? readLiveNoteRows(t) : null,
    leadingNotes: since === null ? null : readLeadingNoteRows(t, since),
  }
}

/** Starts the read of the page's database, once, with the key-value rows named. */
export function startBootRead(name = DB_NAME, kvKeys: readonly string[] = []): void {
  if (started || typeof indexedDB === 'undefined') return
  started = read(name, kvKeys).catch(() => null)
  // A read nobody takes (another database, a failed open) is no error of the page.
  void started.then((r) => r && Promise.all([...r.kv.values(), r.anyNote, r.liveNotes, r.leadingNotes]).catch(() => {}))
}

/** Lets go of the boot read (a page that shows no workspace): its rows are not kept. */
export function dropBootRead(): void {
  started = null
}

/** The boot read, once, when it read `version` of database `name`; null otherwise (the caller reads itself). */
export async function takeBootRead(name: string, version: number): Promise<BootRead | null> {
  const kept = started
  started = null
  const r = kept && (await kept)
  return r && r.name === name && r.version === version ? r : null
}
