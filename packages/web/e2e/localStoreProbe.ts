// Injected into the served page by localStore.e2e.ts: the local store's own
// modules, bundled, so the browser test drives them in Chromium's IndexedDB.
import Dexie from 'dexie'
import { type MarrowleafDb, type NoteRecord, createDb, db, notesMutationCount, openRawDb } from '@/store/db'
import { isSealed, setLocalDataKey, setSealingEnabled } from '@/store/localSeal'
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

// ---------------------------------------------------------------------------
// Dexie's query and cursor paths over a sealed and an unsealed database: each
// operation runs on freshly seeded rows and gives its answer, or its error.

function seedNotes(): NoteRecord[] {
  const row = (n: number, title: string, body: string, type: string, starred: 0 | 1, folderId: string | null): NoteRecord => {
    const at = `2026-01-0${n}T00:00:00.000Z`
    return {
      id: `n${n}`, title, body, tags: ['e2e'], createdAt: at, updatedAt: `2026-02-0${9 - n}T00:00:00.000Z`, editedAt: at,
      dirty: 0, deleted: 0, trashed: 0, starred, locked: 0, pinProtected: 0, type, folderId,
    }
  }
  return [
    row(1, 'Alpha', 'keep', 'note', 0, 'work'),
    row(2, 'Beta', 'drop me', 'task', 0, 'home'),
    row(3, 'Gamma', 'keep', 'journal', 1, 'workshop'),
    row(4, 'Delta', 'drop too', 'note', 1, null),
    row(5, 'Bravo', 'keep', 'task', 0, 'garden'),
    row(6, 'Epsilon', 'keep', 'login', 0, 'homework'),
  ]
}

const titlesOf = (rows: NoteRecord[]) => rows.map((r) => r.title)

const DEXIE_OPERATIONS: Record<string, (d: MarrowleafDb) => Promise<unknown>> = {
  'filter().modify() with changes': async (d) => {
    const n = await d.notes.filter((r) => r.title.startsWith('B')).modify({ starred: 1 })
    return { n, starred: (await d.notes.where('starred').equals(1).primaryKeys()).sort() }
  },
  'filter().modify() with a function': async (d) => {
    const n = await d.notes.filter((r) => r.type === 'task').modify((r) => void (r.title += '!'))
    return { n, titles: titlesOf(await d.notes.toArray()) }
  },
  'filter().delete()': async (d) => {
    const n = await d.notes.filter((r) => r.body.startsWith('drop')).delete()
    return { n, left: await d.notes.toCollection().primaryKeys() }
  },
  'each() with the cursor keys': async (d) => {
    const seen: unknown[] = []
    await d.notes.orderBy('updatedAt').each((r, cursor) => seen.push([cursor.key, cursor.primaryKey, r.title]))
    return seen
  },
  'filter().each() with the primary key': async (d) => {
    const seen: unknown[] = []
    await d.notes.filter((r) => r.body === 'keep').each((r, cursor) => seen.push([cursor.primaryKey, r.title]))
    return seen
  },
  // The two halves of or() run side by side: their order is not part of the answer.
  'or()': async (d) => titlesOf(await d.notes.where('type').equals('task').or('starred').equals(1).toArray()).sort(),
  'anyOf()': async (d) => titlesOf(await d.notes.where('type').anyOf('task', 'journal').toArray()),
  'noneOf()': async (d) => titlesOf(await d.notes.where('type').noneOf(['note', 'task']).toArray()),
  'notEqual()': async (d) => titlesOf(await d.notes.where('type').notEqual('note').toArray()),
  'startsWithAnyOf()': async (d) => titlesOf(await d.notes.where('folderId').startsWithAnyOf(['work', 'hom']).toArray()),
  'filter().primaryKeys() and first()': async (d) => ({
    keys: await d.notes.filter((r) => r.title.includes('l')).primaryKeys(),
    first: (await d.notes.orderBy('updatedAt').filter((r) => r.type === 'task').first())?.title,
  }),
  'filter() with offset() and limit()': async (d) =>
    titlesOf(await d.notes.orderBy('updatedAt').reverse().filter((r) => r.body === 'keep').offset(1).limit(2).toArray()),
}

export async function dexieOperations(sealedDb: boolean): Promise<{ answers: Record<string, unknown>; storedSealed: boolean[] }> {
  const name = sealedDb ? 'probe-ops-sealed' : 'probe-ops-plain'
  await Dexie.delete(name)
  const d = createDb(name, { seal: sealedDb, readHook: true })
  const raw = createDb(name, { seal: false, readHook: false })
  const answers: Record<string, unknown> = {}
  const storedSealed: boolean[] = []
  try {
    for (const [op, run] of Object.entries(DEXIE_OPERATIONS)) {
      await d.notes.clear()
      await d.notes.bulkAdd(seedNotes())
      try {
        answers[op] = await run(d)
      } catch (e) {
        answers[op] = { error: String(e) }
      }
      // What each operation left behind lies in storage as it was written.
      for (const r of (await raw.notes.toArray()) as unknown as Record<string, unknown>[]) {
        storedSealed.push(isSealed(r) && !('title' in r))
      }
    }
  } finally {
    d.close()
    raw.close()
  }
  return { answers, storedSealed }
}

/** Picture bytes given as an ArrayBuffer, a Blob, text or nothing to a sealed cache: what is stored, or the error. */
export async function cacheBytes(): Promise<Record<string, unknown>> {
  const name = 'probe-bytes'
  await Dexie.delete(name)
  const d = createDb(name, { seal: true, readHook: true })
  const out: Record<string, unknown> = {}
  try {
    const inputs: Record<string, unknown> = {
      arrayBuffer: new Uint8Array([1, 2, 3, 250]).buffer,
      blob: new Blob([new Uint8Array([1, 2, 3])]),
      text: 'abc',
      missing: undefined,
    }
    for (const [kind, data] of Object.entries(inputs)) {
      let error: string | null = null
      try {
        await d.imageCache.put({ id: kind, data: data as Uint8Array, cachedAt: '2026-01-01T00:00:00.000Z' })
      } catch (e) {
        error = String(e)
      }
      const back = await d.imageCache.get(kind)
      out[kind] = { error, stored: back ? [Object.prototype.toString.call(back.data), ...back.data] : null }
    }
  } finally {
    d.close()
  }
  return out
}
