// Injected into the served page by localStore.e2e.ts: the local store's own
// modules, bundled, so the browser test drives them in Chromium's IndexedDB.
import Dexie, { add, liveQuery, remove } from 'dexie'
import { bytesToBase64 } from '@marrowleaf/crypto'
import { type MarrowleafDb, type NoteRecord, createDb, db, kvGet, kvSet, notesMutationCount, openRawDb } from '@/store/db'
import { isSealed, setLocalDataKey, setSealingEnabled } from '@/store/localSeal'
import { createNote, getNote, listNotes, prefetchStoredNotes, readFirstNotes, setLocked, setPinProtected, updateNote } from '@/store/notesRepo'

export function unlock(keyHex: string): void {
  const key = new Uint8Array(keyHex.match(/../g)!.map((h) => parseInt(h, 16)))
  setLocalDataKey(key)
  setSealingEnabled(true)
}

export async function create(title: string, body: string): Promise<string> {
  return (await createNote(title, body, ['e2e'], false, 'note', null, { counted: false })).id
}

/** A PIN-protected note, as one protected on another device before its PIN synced arrives. */
export async function createProtected(title: string, body: string): Promise<string> {
  const id = await create(title, body)
  await setPinProtected(id, true)
  return id
}

/** An item of a given type and body, read-only when `locked`. */
export async function createItem(title: string, body: string, type: string, locked = false): Promise<string> {
  const id = (await createNote(title, body, [], false, type, null, { counted: false })).id
  if (locked) await setLocked(id, true)
  return id
}

export async function body(id: string): Promise<string | undefined> {
  return (await getNote(id))?.body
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

/**
 * The distinct answers of a live query in turn. Each step waits for an answer
 * that passes its check, then makes its change; the last step has none and ends it.
 */
function liveAnswers<T>(query: () => Promise<T>, steps: [(answer: T) => boolean, (() => Promise<unknown>) | null][]): Promise<T[]> {
  return new Promise((resolve, reject) => {
    const seen: T[] = []
    let step = 0
    const sub = liveQuery(query).subscribe({
      next: (answer) => {
        if (seen.length && JSON.stringify(seen[seen.length - 1]) === JSON.stringify(answer)) return
        seen.push(answer)
        const [ready, change] = steps[step]
        if (!ready(answer)) return
        step++
        if (change) return void change().catch(reject)
        sub.unsubscribe()
        resolve(seen)
      },
      error: (e) => {
        sub.unsubscribe()
        reject(e)
      },
    })
  })
}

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
  'table hooks on creating and updating': async (d) => {
    const seen: unknown[] = []
    const creating = (_key: unknown, row: NoteRecord) => {
      seen.push(['creating', row.title])
      row.title = row.title.trim()
    }
    const updating = (changes: object, _key: unknown, row: NoteRecord) => {
      seen.push(['updating', Object.keys(changes).sort(), row.title])
      return { body: `${row.body} (hooked)` }
    }
    d.notes.hook('creating', creating)
    d.notes.hook('updating', updating)
    try {
      await d.notes.add({ ...seedNotes()[0], id: 'n7', title: '  Zeta  ' })
      await d.notes.update('n1', { title: 'Alpha!' })
    } finally {
      d.notes.hook('creating').unsubscribe(creating)
      d.notes.hook('updating').unsubscribe(updating)
    }
    const [n1, n7] = await d.notes.bulkGet(['n1', 'n7'])
    return { seen, n1: [n1?.title, n1?.body], n7: n7?.title }
  },
  'modify() that changes the primary key': async (d) => {
    const n = await d.notes.where('id').equals('n2').modify((r) => void (r.id = 'n2-moved'))
    return { n, keys: await d.notes.toCollection().primaryKeys(), moved: (await d.notes.get('n2-moved'))?.title }
  },
  'bulkGet(), bulkDelete() and bulkPut() with missing keys': async (d) => {
    const got = (await d.notes.bulkGet(['n1', 'missing', 'n3'])).map((r) => r?.title ?? null)
    await d.notes.bulkDelete(['missing', 'n3'])
    await d.notes.bulkPut([{ ...seedNotes()[0], id: 'n9', title: 'Omega' }, { ...seedNotes()[1], title: 'Beta again' }])
    return { got, titles: titlesOf(await d.notes.toArray()) }
  },
  'bulkUpdate(), upsert() and a nested key path': async (d) => {
    const n = await d.notes.bulkUpdate([
      { key: 'n1', changes: { title: 'Alpha 2' } },
      { key: 'missing', changes: { title: 'Nobody' } },
      { key: 'n2', changes: { 'trackers.mood': 3 } },
    ])
    const upserted = [await d.notes.upsert('n4', { body: 'upserted' }), await d.notes.upsert('n8', { title: 'Eta', deleted: 0 })]
    const rows = await d.notes.bulkGet(['n1', 'n2', 'n4', 'n8'])
    return { n, upserted, rows: rows.map((r) => [r?.title, r?.body ?? null, r?.trackers ?? null]) }
  },
  'add() and remove() on the tags': async (d) => {
    await d.notes.update('n1', { tags: add(['x']) })
    await d.notes.where('type').equals('task').modify({ tags: remove(['e2e']) })
    return (await d.notes.toArray()).map((r) => [r.id, r.tags])
  },
  'sortBy(), reverse() and count()': async (d) => ({
    byTitle: titlesOf(await d.notes.where('deleted').equals(0).reverse().sortBy('title')),
    notes: await d.notes.where('type').equals('note').count(),
    endingInA: await d.notes.filter((r) => r.title.endsWith('a')).count(),
    last: (await d.notes.orderBy('updatedAt').reverse().last())?.title,
  }),
  'liveQuery()': (d) =>
    liveAnswers(() => d.notes.orderBy('updatedAt').toArray().then(titlesOf), [
      [() => true, () => d.notes.update('n1', { title: 'Alpha live' })],
      [(titles) => titles.includes('Alpha live'), () => d.notes.delete('n6')],
      [(titles) => !titles.includes('Epsilon'), null],
    ]),
  'put() of a changed date': async (d) => {
    const [n1] = seedNotes()
    await d.notes.put({ ...n1, trackers: { at: new Date('2020-01-01T00:00:00.000Z') } })
    await d.notes.put({ ...n1, trackers: { at: new Date('2025-05-05T00:00:00.000Z') } })
    return new Date((await d.notes.get('n1'))?.trackers?.at as string).toISOString()
  },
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

// ---------------------------------------------------------------------------
// A tab of a build from before sealing, writing beside a tab that seals.

const OLDER_WRITER_DB = 'probe-older-writer'

export async function seedOlderWriter(): Promise<void> {
  await Dexie.delete(OLDER_WRITER_DB)
  const d = createDb(OLDER_WRITER_DB, { seal: true, readHook: true })
  try {
    await d.notes.add(seedNotes()[0])
    await d.imageCache.add({ id: 'p1', data: new Uint8Array([1, 2, 3]), cachedAt: '2026-01-01T00:00:00.000Z' })
  } finally {
    d.close()
  }
}

/** The sealing tab: appends a mark to the note's body, once per round, reading the row in the same transaction. */
export async function sealedWriterRounds(rounds: number): Promise<void> {
  const d = createDb(OLDER_WRITER_DB, { seal: true, readHook: true })
  try {
    for (let i = 0; i < rounds; i++) {
      await d.transaction('rw', d.notes, async () => {
        const row = (await d.notes.get('n1'))!
        await d.notes.put({ ...row, body: `${row.body} s${i}`, dirty: 1 })
      })
    }
  } finally {
    d.close()
  }
}

/** The older tab: it cannot open sealed rows, so it lays the fields it changes over each row as stored. */
export async function olderWriterRounds(rounds: number): Promise<void> {
  const d = createDb(OLDER_WRITER_DB, { seal: false, readHook: false })
  try {
    for (let i = 0; i < rounds; i++) {
      await d.transaction('rw', d.notes, d.imageCache, async () => {
        const row = (await d.notes.get('n1'))!
        await d.notes.put({ ...row, title: `old ${i}`, starred: (i % 2) as 0 | 1, dirty: 1 })
        const picture = (await d.imageCache.get('p1'))!
        await d.imageCache.put({ ...picture, data: new Uint8Array([i, i, i]) })
      })
    }
  } finally {
    d.close()
  }
}

/** What the sealing tab reads once both are done and it has written each row once more, and how the rows are stored. */
export async function afterOlderWriter(): Promise<Record<string, unknown>> {
  const d = createDb(OLDER_WRITER_DB, { seal: true, readHook: true })
  const raw = createDb(OLDER_WRITER_DB, { seal: false, readHook: false })
  try {
    const seen = await d.notes.get('n1')
    // A field the older tab never writes, so the update is never a no-op.
    await d.notes.update('n1', { folderId: 'later' })
    await d.imageCache.update('p1', { cachedAt: '2026-02-01T00:00:00.000Z' })
    const note = (await d.notes.get('n1'))!
    const stored = (await raw.notes.get('n1')) as unknown as Record<string, unknown>
    const storedPicture = (await raw.imageCache.get('p1')) as unknown as Record<string, unknown>
    return {
      seenTitle: seen?.title,
      title: note.title,
      body: note.body,
      picture: [...(await d.imageCache.get('p1'))!.data],
      storedPlain: ['title', 'body', 'tags'].filter((f) => f in stored),
      storedSealed: isSealed(stored) && isSealed(storedPicture),
      pictureDataStored: 'data' in storedPicture,
    }
  } finally {
    d.close()
    raw.close()
  }
}

// ---------------------------------------------------------------------------
// A full disk: the origin's quota is made small by the test.

/** Bytes that do not compress (the browser compresses what it stores). */
function noise(bytes: number): Uint8Array {
  const out = new Uint8Array(bytes)
  // getRandomValues fills at most 64 KiB at a time.
  for (let at = 0; at < bytes; at += 65536) crypto.getRandomValues(out.subarray(at, at + 65536))
  return out
}

/** Writes that do not fit: each refusal as reported, then what the rows hold and whether a small write still goes through. */
export async function writesPastQuota(bytes: number): Promise<Record<string, unknown>> {
  const name = 'probe-quota'
  await Dexie.delete(name)
  const d = createDb(name, { seal: true, readHook: true })
  const refusal = (write: Promise<unknown>) =>
    write.then(
      () => 'written',
      (e: { name?: string; message?: string; inner?: { name?: string } }) => `${e.name}: ${e.inner?.name ?? e.message}`,
    )
  try {
    await d.notes.bulkAdd(seedNotes().slice(0, 2))
    await d.imageCache.add({ id: 'p1', data: new Uint8Array([1, 2, 3]), cachedAt: '2026-01-01T00:00:00.000Z' })
    const transaction = await refusal(
      d.transaction('rw', d.notes, async () => {
        await d.notes.update('n1', { title: 'Renamed' })
        await d.notes.update('n2', { body: bytesToBase64(noise(bytes)) })
      }),
    )
    const pictureWrite = await refusal(d.imageCache.put({ id: 'p1', data: noise(bytes), cachedAt: '2026-02-01T00:00:00.000Z' }))
    const held = { titles: titlesOf(await d.notes.toArray()), body: (await d.notes.get('n2'))?.body, picture: [...(await d.imageCache.get('p1'))!.data] }
    // The browser may count the refused writes' bytes for a moment after refusing them (one
    // refusal of this small write in a two-core run of every suite, never alone): the store
    // must take small writes again, not at the first try. A closed or broken database refuses
    // every try.
    const until = performance.now() + 10_000
    let small = await refusal(d.notes.update('n1', { starred: 1 }))
    while (small !== 'written' && performance.now() < until) {
      await new Promise((r) => setTimeout(r, 100))
      small = await refusal(d.notes.update('n1', { starred: 1 }))
    }
    return { transaction, pictureWrite, held, small, starred: (await d.notes.get('n1'))?.starred }
  } finally {
    d.close()
  }
}

/**
 * The cold open's read over `count` sealed notes, the first time read early as at boot: how many
 * rows it opened first, the newest ten then and after the full read, a read that follows a
 * write made after the early read, and the order in which the boot's key-value row and the rows
 * were answered.
 */
export async function firstRead(count: number): Promise<Record<string, unknown>> {
  const stamp = (i: number) => new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString()
  await db.notes.bulkPut(
    Array.from({ length: count }, (_, i) => ({
      id: `cold-${String(i).padStart(5, '0')}`, title: `Cold ${i}`, body: `Body ${i}`, tags: [], createdAt: stamp(i), updatedAt: stamp(i),
      dirty: 0 as const, deleted: 0 as const, trashed: 0 as const, starred: 0 as const, locked: 0 as const, pinProtected: 0 as const, type: 'note', folderId: null,
    })),
  )
  // Another key and back: the open cache the writes filled is empty, as in a new page.
  const key = new Uint8Array(32).fill(7)
  setLocalDataKey(key)
  unlock('a1'.repeat(32))
  const newest = (rows: NoteRecord[]) => [...rows].sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : -1)).slice(0, 10).map((n) => `${n.id}:${n.title}`)
  const plan = { order: (a: { updatedAt: string }, b: { updatedAt: string }) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0), enough: (opened: NoteRecord[]) => opened.length >= 10 }
  await kvSet('cold-boot-row', 'kept')
  prefetchStoredNotes(['cold-boot-row'])
  const answered: string[] = []
  const kv = kvGet('cold-boot-row').then((v) => void answered.push(`kv:${String(v)}`))
  const read = await readFirstNotes(plan)
  answered.push('rows')
  await kv
  const first = { opened: read.first.length, complete: read.complete, newest: newest(read.first) }
  await read.openRest()
  const full = await listNotes()
  prefetchStoredNotes()
  const written = await createNote('Written after the early read', '', [], false, 'note', null, { counted: false })
  const again = await readFirstNotes(plan)
  return { first, answered, full: { count: full.length, newest: newest(full) }, afterWrite: again.first.some((n) => n.id === written.id) }
}
