// @vitest-environment jsdom
// The cold open's read: only the first screen's sealed rows are opened at once, the rest later.
import 'fake-indexeddb/auto'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import * as crypto from '@marrowleaf/crypto'
import { compareItems, filterItems, itemsOfView, sortItems, type ViewFilter } from '@/lists/listOrder'
import type { ListPrefsEntry } from './userSettingsShape'
import { createDb, db, type NoteRecord } from './db'
import { clearLocalKey, LocalSealKeyMissing, LocalSealReadError, setLocalDataKey, setSealingEnabled } from './localSeal'
import { createNote, listNotes, prefetchStoredNotes, readFirstNotes, type FirstNotesPlan } from './notesRepo'

vi.mock('@marrowleaf/crypto', async (original) => {
  const actual = await original<typeof import('@marrowleaf/crypto')>()
  return { ...actual, decryptJsonAad: vi.fn(actual.decryptJsonAad) }
})
const opens = () => vi.mocked(crypto.decryptJsonAad).mock.calls.length

const raw = createDb('marrowleaf', { seal: false, readHook: false })
const COUNT = 300
const SCREEN = 20

/** Notes with edit times, creation times and pins that disagree, some tagged, some trashed. */
function rows(): NoteRecord[] {
  return Array.from({ length: COUNT }, (_, i) => {
    const at = (n: number) => new Date(Date.UTC(2026, 0, 1) + n * 60_000).toISOString()
    return {
      id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
      title: `Note ${i}`,
      body: `Body ${i}`,
      tags: i % 7 === 0 ? ['seven'] : [],
      createdAt: at((i * 37) % COUNT),
      updatedAt: at(i),
      editedAt: i % 5 === 0 ? at(COUNT - i) : at(i),
      dirty: 0,
      deleted: i % 50 === 3 ? 1 : 0,
      trashed: i % 11 === 0 ? 1 : 0,
      starred: i % 61 === 0 ? 1 : 0,
      locked: 0,
      pinProtected: 0,
      type: 'note',
      folderId: null,
    }
  })
}

let key: Uint8Array = new Uint8Array(32)

beforeEach(async () => {
  key = crypto.randomBytes(32)
  setLocalDataKey(key)
  setSealingEnabled(true)
  await Promise.all(db.tables.map((t) => t.clear()))
  await db.notes.bulkPut(rows())
  // Another key and back empties the open cache the writes filled: the rows are as a cold page finds them.
  setLocalDataKey(crypto.randomBytes(32))
  setLocalDataKey(key)
  vi.mocked(crypto.decryptJsonAad).mockClear()
})

afterEach(() => vi.mocked(crypto.decryptJsonAad).mockClear())

const listOf = (items: readonly NoteRecord[], f: ViewFilter, p: ListPrefsEntry) => sortItems(filterItems(itemsOfView(items, f), f, p), p)
const filter = (over: Partial<ViewFilter> = {}): ViewFilter => ({ view: 'home', tagFilter: null, folderFilter: null, folders: [], searching: false, ...over })
const prefs = (over: Partial<ListPrefsEntry> = {}) => ({ sortField: 'modified', sortDir: 'desc', showLocked: true, showProtected: true, ...over }) as ListPrefsEntry
const ids = (items: readonly NoteRecord[]) => items.map((n) => n.id)

function plan(f: ViewFilter, p: ListPrefsEntry, also: string[] = []): FirstNotesPlan {
  return {
    order: (a, b) => compareItems(a as NoteRecord, b as NoteRecord, p),
    candidates: (rows) => itemsOfView(rows as NoteRecord[], f),
    enough: (opened) => listOf(opened, f, p).length >= SCREEN,
    also,
  }
}

/** Spoils a stored envelope so that it no longer authenticates; `dirty` marks the row unsynced. */
async function damage(id: string, dirty = false): Promise<void> {
  const row = (await raw.notes.get(id)) as unknown as { sealed: { n: string; ct: string } }
  const ct = row.sealed.ct
  await raw.notes.update(id, { sealed: { n: row.sealed.n, ct: (ct[0] === 'A' ? 'B' : 'A') + ct.slice(1) }, ...(dirty ? { dirty: 2 } : {}) } as never)
}

describe('readFirstNotes', () => {
  // The most rows each may open: one first step, or the steps up to the rows a rare tag needs.
  const orders: [string, ViewFilter, ListPrefsEntry, number][] = [
    ['last edited first, pinned on top', filter(), prefs(), 32],
    ['oldest created first', filter(), prefs({ sortField: 'created', sortDir: 'asc' }), 32],
    ['a tag filter that keeps one row in seven', filter({ tagFilter: 'seven' }), prefs(), 170],
    ['the trash, which a row\'s plain members tell', filter({ view: 'trash' }), prefs({ sortDir: 'asc' }), 32],
  ]
  it.each(orders)('opens a prefix that lists as the full read does (%s)', async (_name, f, p, most) => {
    const read = await readFirstNotes(plan(f, p))
    const opened = opens()
    const full = await listNotes()
    expect(read.complete).toBe(false)
    expect(opened).toBeLessThanOrEqual(most)
    expect(opened).toBe(read.first.length)
    // The first screen's rows, in their order and with their content.
    const screen = listOf(full, f, p).slice(0, SCREEN)
    expect(listOf(read.first, f, p).slice(0, SCREEN)).toEqual(screen)
    // As `listNotes` orders them, live rows only.
    expect(ids(read.first)).toEqual(ids(full).filter((id) => read.first.some((n) => n.id === id)))
  })

  it('opens the item to reopen wherever it stands, and the rest ahead of the full read', async () => {
    const full = listOf(await listNotes(), filter(), prefs())
    const oldest = full[full.length - 1]
    setLocalDataKey(crypto.randomBytes(32))
    setLocalDataKey(key)
    vi.mocked(crypto.decryptJsonAad).mockClear()
    const read = await readFirstNotes(plan(filter(), prefs(), [oldest.id]))
    expect(read.first.find((n) => n.id === oldest.id)).toEqual(oldest)
    const first = opens()
    await read.openRest()
    const live = rows().filter((r) => !r.deleted).length
    expect(opens()).toBe(live)
    // Everything is open now: the full read decrypts nothing more and gives every live row.
    const after = await listNotes()
    expect(opens()).toBe(live)
    expect(after).toHaveLength(live)
    expect(first).toBeLessThan(live)
  })

  it('opens the rest a row a slice with the page free in between, and stops when told', async () => {
    const read = await readFirstNotes(plan(filter(), prefs()))
    const before = opens()
    let otherTasks = 0
    let slices = 0
    const ticker = setInterval(() => otherTasks++, 0)
    await read.openRest({ sliceMs: 0, stop: () => ++slices > 40 })
    clearInterval(ticker)
    expect(opens() - before).toBe(40)
    expect(otherTasks).toBeGreaterThan(0)
  })

  it('skips a damaged synced row of the first screen and refuses a damaged unsynced one or a missing key', async () => {
    const top = listOf(await listNotes(), filter(), prefs())
    await damage(top[2].id)
    const read = await readFirstNotes(plan(filter(), prefs()))
    expect(ids(read.first)).not.toContain(top[2].id)
    expect(listOf(read.first, filter(), prefs())[2]).toEqual(top[3])
    await damage(top[4].id, true)
    await expect(readFirstNotes(plan(filter(), prefs()))).rejects.toBeInstanceOf(LocalSealReadError)
    clearLocalKey()
    await expect(readFirstNotes(plan(filter(), prefs()))).rejects.toBeInstanceOf(LocalSealKeyMissing)
  })

  it('takes the rows read while the page booted, unless a note was written since', async () => {
    const screen = listOf(await listNotes(), filter(), prefs()).slice(0, SCREEN)
    const getAll = IDBObjectStore.prototype.getAll
    let notesReads = 0
    const reads = vi.spyOn(IDBObjectStore.prototype, 'getAll').mockImplementation(function (this: IDBObjectStore, ...args) {
      if (this.name === 'notes') notesReads++
      return getAll.apply(this, args)
    })
    prefetchStoredNotes()
    const kept = await readFirstNotes(plan(filter(), prefs()))
    expect(notesReads).toBe(1)
    expect(listOf(kept.first, filter(), prefs()).slice(0, SCREEN)).toEqual(screen)
    // Taken once: the next read is a read of its own.
    await readFirstNotes(plan(filter(), prefs()))
    expect(notesReads).toBe(2)
    prefetchStoredNotes()
    const written = await createNote('Written after the early read', '', [], false, 'note', null, { counted: false })
    const fresh = await readFirstNotes(plan(filter(), prefs()))
    expect(notesReads).toBe(4)
    expect(ids(fresh.first)).toContain(written.id)
    reads.mockRestore()
  })

  it('holds the skip policy over all rows when the first screen needed every one', async () => {
    const live = (await listNotes()).slice(0, 31)
    for (const n of live) await damage(n.id)
    // One row in ten failing is the limit: here every row opens in the first read, so it is checked there.
    await expect(readFirstNotes({ order: plan(filter(), prefs()).order, enough: () => false })).rejects.toBeInstanceOf(LocalSealReadError)
  })
})
