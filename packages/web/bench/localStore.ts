// Writing and reading 10,000 sealed notes through the local database: the work
// of a large workspace's first list and of a bulk import.
import { createDb, type NoteRecord } from '@/store/db'
import { clearLocalKey, setLocalDataKey, setSealingEnabled } from '@/store/localSeal'

export interface StoreFigures {
  notes: number
  bodyBytes: number
  writeMs: number
  readColdMs: number
  readWarmMs: number
  starOneByOneMs: number
  starred: number
  titleEditsMs: number
  titleEdits: number
  /** The same write and read without sealing, for comparison. */
  plainWriteMs: number
  plainReadMs: number
}

function body(size: number, seed: number): string {
  const words = ['marrow', 'leaf', 'note', 'journal', 'täsk', 'día', '日記', 'plan', 'idea', 'list']
  let text = `# Note ${seed}\n\n`
  for (let i = 0; text.length < size; i++) text += words[(i * 7 + seed) % words.length] + (i % 12 === 11 ? '\n' : ' ')
  return text.slice(0, size)
}

/** One note of the benchmarks: a Markdown body of about `bodyBytes`, two tags, a day of its own. */
export function benchNote(i: number, bodyBytes: number): NoteRecord {
  const t = new Date(Date.UTC(2026, 0, 1) + i * 1000).toISOString()
  return {
    id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
    title: `Note ${i}`,
    body: body(bodyBytes, i),
    tags: ['bench', `t${i % 20}`],
    createdAt: t,
    updatedAt: t,
    editedAt: t,
    dirty: 1,
    deleted: 0,
    trashed: 0,
    starred: 0,
    locked: 0,
    pinProtected: 0,
    type: 'note',
    folderId: null,
  }
}

const ms = (start: number) => Math.round(performance.now() - start)

export async function runStoreBenchmark(count = 10_000, bodyBytes = 2048): Promise<StoreFigures> {
  const key = crypto.getRandomValues(new Uint8Array(32))
  setLocalDataKey(key)
  setSealingEnabled(true)
  const db = createDb(`ml-bench-${Date.now()}`, { seal: true, readHook: true })
  await db.open()
  const rows = Array.from({ length: count }, (_, i) => benchNote(i, bodyBytes))

  let start = performance.now()
  await db.notes.bulkPut(rows)
  const writeMs = ms(start)

  // Cold: the open cache is emptied with the key, as after an unlock.
  clearLocalKey()
  setLocalDataKey(key)
  start = performance.now()
  const cold = await db.notes.where('deleted').equals(0).toArray()
  const readColdMs = ms(start)
  if (cold.length !== count || cold[count - 1].body !== rows[count - 1].body) throw new Error('read back differs')

  start = performance.now()
  await db.notes.where('deleted').equals(0).toArray()
  const readWarmMs = ms(start)

  // Flag changes keep their envelopes; each is its own read-write transaction.
  const starred = Math.min(1000, count)
  start = performance.now()
  for (let i = 0; i < starred; i++) await db.notes.update(rows[i].id, { starred: 1 })
  const starOneByOneMs = ms(start)

  const titleEdits = Math.min(1000, count)
  start = performance.now()
  for (let i = 0; i < titleEdits; i++) await db.notes.update(rows[i].id, { title: `Renamed ${i}` })
  const titleEditsMs = ms(start)

  db.close()
  key.fill(0)

  const plain = createDb(`ml-bench-plain-${Date.now()}`, { seal: false, readHook: true })
  await plain.open()
  start = performance.now()
  await plain.notes.bulkPut(rows)
  const plainWriteMs = ms(start)
  start = performance.now()
  await plain.notes.where('deleted').equals(0).toArray()
  const plainReadMs = ms(start)
  plain.close()
  return {
    notes: count,
    bodyBytes,
    writeMs,
    readColdMs,
    readWarmMs,
    starOneByOneMs,
    starred,
    titleEditsMs,
    titleEdits,
    plainWriteMs,
    plainReadMs,
  }
}
