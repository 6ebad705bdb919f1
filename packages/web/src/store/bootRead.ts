// The cold open's read of the notes, started by a script of its own before the main bundle is
// fetched and evaluated (the page's first script): every live row as stored, sealed, so that no
// key is needed, and whether any note is stored. The database's early reads take it over
// (`takeBootRead`) when it read the version they opened; otherwise they read again. Nothing here
// may import the rest of the store: this module is all that script holds.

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

export interface BootRead {
  /** The database and its version the rows were read from. */
  name: string
  version: number
  liveNotes: Promise<unknown[]>
  anyNote: Promise<boolean>
}

let started: Promise<BootRead | null> | null = null

/** Opens the database as it stands (never making or upgrading it) and starts the read. */
function read(name: string): Promise<BootRead | null> {
  return new Promise((resolve) => {
    const request = indexedDB.open(name)
    // No database yet: making it is the application's own step, with its schema.
    request.onupgradeneeded = () => request.transaction?.abort()
    request.onerror = () => resolve(null)
    request.onsuccess = () => {
      const connection = request.result
      // The application's own open may upgrade the schema: this connection never holds it up.
      connection.onversionchange = () => connection.close()
      if (!connection.objectStoreNames.contains('notes')) {
        connection.close()
        return resolve(null)
      }
      const t = connection.transaction('notes', 'readonly')
      const done = () => connection.close()
      t.oncomplete = done
      t.onabort = done
      // In this order: requests of one transaction are answered in the order they were asked.
      const anyNote = answer(t.objectStore('notes').getAllKeys(null, 1)).then((keys) => keys.length > 0)
      resolve({ name, version: connection.version, anyNote, liveNotes: readLiveNoteRows(t) })
    }
  })
}

/** Starts the read of the page's database, once. */
export function startBootRead(name = DB_NAME): void {
  if (started || typeof indexedDB === 'undefined') return
  started = read(name).catch(() => null)
  // A read nobody takes (another database, a failed open) is no error of the page.
  void started.then((r) => r && Promise.all([r.anyNote, r.liveNotes]).catch(() => {}))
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
