// The at-rest re-seal sweep: rows written before sealing was on, or by an older tab that does
// not seal, stay plain until written again. The sweep seals them in place through a database
// object without the sealing middleware, so it sees and writes rows exactly as stored. One tab
// at a time (a Web Lock); each batch re-reads its rows in its own transaction, so an edit made
// meanwhile is never overwritten with older content.
import type { Table } from 'dexie'
import { isDemo } from '@/lib/demo'
import { type MarrowleafDb, kvSet, logAuthEvent, openRawDb } from './db'
import { SEAL_TABLE_SPECS, isSealed, localDataKey, sealRow } from './localSeal'

export const SWEEP_LOCK = 'ml-at-rest-sweep'
export const SWEEP_CLEAN_KEY = 'atRestSweepCleanAt'
const PAGE = 200
const BATCH_CHARS = 2_000_000

type Row = Record<string, unknown>

let running = false

function holdsKey(): boolean {
  const key = localDataKey()
  key?.fill(0)
  return !!key
}

function keyHeld(): void {
  if (!holdsKey()) throw new Error('key cleared mid-sweep')
}

/** A row still holding plain content: never sealed, or written over by a writer that does not seal. */
function needsSeal(table: keyof typeof SEAL_TABLE_SPECS, row: Row): boolean {
  const spec = SEAL_TABLE_SPECS[table]
  if (!isSealed(row)) return true
  if (spec.mode === 'bytes') return row.data !== undefined || (!!spec.metaField && row[spec.metaField] !== undefined)
  return spec.content.some((f) => Object.hasOwn(row, f)) || (!!spec.sideField && Object.hasOwn(row, spec.sideField))
}

const textLength = (row: Row) => (typeof row.title === 'string' ? row.title.length : 0) + (typeof row.body === 'string' ? row.body.length : 0)

async function sealNotes(raw: MarrowleafDb): Promise<void> {
  const table = raw.table<Row, string>('notes')
  const read = (after: string | null): Promise<Row[]> => {
    const reading = (after === null ? table.orderBy(':id') : table.where(':id').above(after)).limit(PAGE).toArray()
    // Awaited later, or dropped when the sweep stops first.
    reading.catch(() => {})
    return reading
  }
  let next = read(null)
  // The batch being written: the next one is sealed meanwhile, and written once it is done.
  let writing: Promise<void> = Promise.resolve()
  for (;;) {
    keyHeld()
    const page: Row[] = await next
    if (page.length === 0) return writing
    // The next page is read while this one is sealed on the page thread.
    next = read(page[page.length - 1].id as string)
    const batches: string[][] = []
    let batch: string[] = []
    let chars = 0
    for (const row of page) {
      if (!needsSeal('notes', row)) continue
      const size = textLength(row)
      if (batch.length > 0 && (batch.length >= PAGE || chars + size > BATCH_CHARS)) {
        batches.push(batch)
        batch = []
        chars = 0
      }
      batch.push(row.id as string)
      chars += size
    }
    if (batch.length > 0) batches.push(batch)
    for (const ids of batches) {
      const sealed = await sealInSlices(page, ids)
      await writing
      writing = writeBatch(raw, table, ids, sealed)
      // Awaited before the next write, or at the end.
      writing.catch(() => {})
    }
  }
}

/** Rows sealed per slice between turns of the page: a batch sealed in one go held the page thread for 60 ms and more. */
const SEAL_SLICE = 20

/** Lets the page run between slices of work (input, painting), without the clamp that nested timers get. */
function yieldToPage(): Promise<void> {
  const scheduler = (globalThis as { scheduler?: { yield?: () => Promise<void> } }).scheduler
  if (scheduler?.yield) return scheduler.yield()
  return new Promise((resolve) => {
    const channel = new MessageChannel()
    channel.port1.onmessage = () => {
      channel.port1.close()
      resolve()
    }
    channel.port2.postMessage(null)
  })
}

/** Same stored members with the same values: the row was not written since it was read. */
function unchanged(a: Row, b: Row): boolean {
  const keys = Object.keys(a)
  if (keys.length !== Object.keys(b).length) return false
  for (const k of keys) {
    const x = a[k]
    const y = b[k]
    if (x === y) continue
    if (typeof x !== 'object' || typeof y !== 'object' || x === null || y === null || JSON.stringify(x) !== JSON.stringify(y)) return false
  }
  return true
}

type Sealed = Map<string, { from: Row; to: Row }>

/** Seals a batch from the rows as the page read them, in slices between turns of the page. */
async function sealInSlices(page: Row[], ids: string[]): Promise<Sealed> {
  const want = new Set(ids)
  const read = page.filter((row) => want.has(row.id as string))
  const sealed: Sealed = new Map()
  for (let at = 0; at < read.length; at += SEAL_SLICE) {
    await yieldToPage()
    keyHeld()
    for (const row of read.slice(at, at + SEAL_SLICE)) sealed.set(row.id as string, { from: row, to: sealRow('notes', row) })
  }
  await yieldToPage()
  return sealed
}

/**
 * Writes a sealed batch in one transaction: each row is read again and takes its sealed form
 * only when it is still exactly what was sealed (a row written meanwhile is sealed there as it
 * now stands, and one sealed meanwhile is left alone).
 */
function writeBatch(raw: MarrowleafDb, table: Table<Row, string>, ids: string[], sealed: Sealed): Promise<void> {
  return raw.transaction('rw', table, async () => {
    const rows = (await table.bulkGet(ids)).filter((r): r is Row => !!r && needsSeal('notes', r))
    if (rows.length === 0) return
    await table.bulkPut(rows.map((r) => {
      const done = sealed.get(r.id as string)
      return done && unchanged(done.from, r) ? done.to : sealRow('notes', r)
    }))
  })
}

async function sealBlobCache(raw: MarrowleafDb, name: 'imageCache' | 'attachmentCache'): Promise<void> {
  const table = raw.table<Row, string>(name)
  for (const id of await table.toCollection().primaryKeys()) {
    keyHeld()
    await raw.transaction('rw', table, async () => {
      const row = await table.get(id)
      if (row && needsSeal(name, row)) await table.put(sealRow(name, row))
    })
  }
}

async function sweepPass(raw: MarrowleafDb): Promise<void> {
  await sealNotes(raw)
  // The editor's document cache is rebuilt on demand: plain rows are dropped, not sealed.
  const cache = raw.table<Row, string>('editorDocCache')
  await raw.transaction('rw', cache, () => cache.filter((row) => needsSeal('editorDocCache', row)).delete())
  await sealBlobCache(raw, 'imageCache')
  await sealBlobCache(raw, 'attachmentCache')
  await kvSet(SWEEP_CLEAN_KEY, new Date().toISOString())
}

async function sweepWithRetry(): Promise<void> {
  let raw = openRawDb()
  try {
    await sweepPass(raw)
  } catch {
    raw.close()
    raw = openRawDb()
    try {
      await sweepPass(raw)
    } catch (e) {
      logAuthEvent('seal:sweep-stopped', { message: e instanceof Error ? e.message : String(e) })
    }
  } finally {
    raw.close()
  }
}

/** Seals what is still plain; does nothing in demo mode, without the key, or while another tab sweeps. */
export async function runAtRestSweep(): Promise<void> {
  if (running || isDemo() || !holdsKey()) return
  running = true
  try {
    const locks = typeof navigator !== 'undefined' ? navigator.locks : undefined
    if (locks) await locks.request(SWEEP_LOCK, { ifAvailable: true }, (lock) => (lock ? sweepWithRetry() : undefined))
    else await sweepWithRetry()
  } finally {
    running = false
  }
}
