// Injected into the served page by localStore.e2e.ts: the local store's own
// modules, bundled, so the browser test drives them in Chromium's IndexedDB.
import { db, notesMutationCount, openRawDb } from '@/store/db'
import { setLocalDataKey, setSealingEnabled } from '@/store/localSeal'
import { createNote, getNote, listNotes, updateNote } from '@/store/notesRepo'

export function unlock(keyHex: string): void {
  const key = new Uint8Array(keyHex.match(/../g)!.map((h) => parseInt(h, 16)))
  setLocalDataKey(key)
  setSealingEnabled(true)
}

export async function create(title: string, body: string): Promise<string> {
  return (await createNote(title, body, ['e2e'], false, 'note', null, { counted: false })).id
}

export async function titles(): Promise<string[]> {
  return (await listNotes()).map((n) => n.title).sort()
}

export async function rename(id: string, title: string): Promise<boolean> {
  return updateNote(id, { title })
}

export async function title(id: string): Promise<string | undefined> {
  return (await getNote(id))?.title
}

/** How the rows lie in storage: sealed, with no plain title or body. */
export async function storedRows(): Promise<{ sv: unknown; sealed: boolean; plain: boolean }[]> {
  const raw = openRawDb()
  try {
    const rows = (await raw.notes.toArray()) as unknown as Record<string, unknown>[]
    return rows.map((r) => ({ sv: r.sv, sealed: !!r.sealed, plain: 'title' in r || 'body' in r }))
  } finally {
    raw.close()
  }
}

export const mutations = () => notesMutationCount()
export const dbName = () => db.name
