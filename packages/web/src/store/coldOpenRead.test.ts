// @vitest-environment jsdom
// The cold open's read: only the first screen's sealed rows are opened at once, the rest later.
import 'fake-indexeddb/auto'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import * as crypto from '@marrowleaf/crypto'
import { compareItems, editTime, filterItems, itemsOfView, newestEditedOrder, sortItems, type ViewFilter } from '@/workspace/listOrder'
import type { ListPrefsEntry } from './userSettingsShape'
import { createDb, db, type NoteRecord } from './db'
import { clearLocalKey, LocalSealKeyMissing, LocalSealReadError, setLocalDataKey, setSealingEnabled } from './localSeal'
import { BOOT_NOTES_READ_KEY, DB_NAME, LEADING_LIVE_ROWS, bootNotesReadValue, startBootRead } from './bootRead'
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

describe('readFirstNotes from the leading rows', () => {
  const at = (n: number) => new Date(Date.UTC(2026, 0, 1) + n * 60_000).toISOString()
  const SINCE = at(200)
  // One row in five was last edited long before its last change (a move, a pin, a sync): the
  // edit order and the change order disagree, and an edit never comes after a change.
  const withinRule = () => rows().map((r, i) => ({ ...r, editedAt: i % 5 === 0 ? at(Math.max(0, i - 90)) : at(i) }))
  const byEditTime = (f: ViewFilter, p: ListPrefsEntry, also: string[] = []): FirstNotesPlan => ({
    ...plan(f, p, also),
    changeTime: newestEditedOrder(p) && ((r) => editTime(r as NoteRecord)),
  })
  /** Live rows past the leading rows' count, each changed before any of the others. */
  const older = () =>
    Array.from({ length: 40 }, (_, i): NoteRecord => ({ ...rows()[1], id: `00000000-0000-4000-9000-${String(i).padStart(12, '0')}`, updatedAt: `2025-12-${String(i % 28 + 1).padStart(2, '0')}T00:00:00.000Z`, editedAt: undefined, starred: 0 }))
  let tableReads = 0

  beforeEach(async () => {
    await db.notes.clear()
    await db.notes.bulkPut(withinRule())
    setLocalDataKey(crypto.randomBytes(32))
    setLocalDataKey(key)
    vi.mocked(crypto.decryptJsonAad).mockClear()
    tableReads = 0
    const getAll = IDBObjectStore.prototype.getAll
    vi.spyOn(IDBObjectStore.prototype, 'getAll').mockImplementation(function (this: IDBObjectStore, ...args) {
      if (this.name === 'notes') tableReads++
      return getAll.apply(this, args)
    })
  })

  afterEach(() => {
    vi.restoreAllMocks()
    localStorage.clear()
  })

  /** The page's first script as a start after one whose first screen came from the rows changed since `since`. */
  function bootRead(since: string | null): void {
    localStorage.setItem(BOOT_NOTES_READ_KEY, bootNotesReadValue(since))
    startBootRead(DB_NAME)
    prefetchStoredNotes()
  }

  it('lists the first screen as the full read does without reading the table, then hands every row over', async () => {
    bootRead(SINCE)
    const read = await readFirstNotes(byEditTime(filter(), prefs()))
    expect(tableReads).toBe(0)
    expect(read.plain).toBeNull()
    expect(read.complete).toBe(false)
    const full = await listNotes()
    tableReads = 0
    expect(listOf(read.first, filter(), prefs()).slice(0, SCREEN)).toEqual(listOf(full, filter(), prefs()).slice(0, SCREEN))
    // Pinned rows changed long ago come first, as they do in the full list.
    expect(listOf(read.first, filter(), prefs())[0].starred).toBe(1)
    let plain: readonly unknown[] = []
    await read.openRest({ onPlain: (rows) => (plain = rows) })
    expect(tableReads).toBe(1)
    expect(plain).toHaveLength(full.length)
    // Fewer live rows than the leading rows hold: the next start reads them all that way.
    expect(localStorage.getItem(BOOT_NOTES_READ_KEY)).toBe(bootNotesReadValue(''))
  })

  it.each([
    ['a list whose first screen reaches past the rows read (one row in seven tagged)', filter({ tagFilter: 'seven' }), prefs(), []],
    ['an order by creation', filter(), prefs({ sortField: 'created', sortDir: 'asc' }), []],
    ['the oldest edited first', filter(), prefs({ sortDir: 'asc' }), []],
  ] as const)('reads every row for %s, and lists as the full read does', async (_name, f, p, _also) => {
    bootRead(SINCE)
    const read = await readFirstNotes(byEditTime(f, p))
    expect(tableReads).toBe(1)
    expect(read.plain).not.toBeNull()
    expect(listOf(read.first, f, p).slice(0, SCREEN)).toEqual(listOf(await listNotes(), f, p).slice(0, SCREEN))
  })

  it('reads every row when most rows changed since were last edited before it: rows not read may come first', async () => {
    // Of the rows changed since, all but ten were edited long before: older rows not read were edited after them.
    for (const r of withinRule().slice(200).filter((_, i) => i % 10 !== 0)) {
      const row = (await raw.notes.get(r.id))!
      await raw.notes.put({ ...row, editedAt: at(50) })
    }
    bootRead(SINCE)
    const read = await readFirstNotes(byEditTime(filter(), prefs()))
    expect(tableReads).toBe(1)
    expect(listOf(read.first, filter(), prefs()).slice(0, SCREEN)).toEqual(listOf(await listNotes(), filter(), prefs()).slice(0, SCREEN))
  })

  it('lists a row read whose edit came after its last change (a pull from a clock ahead) by its edit, from the rows read', async () => {
    const row = (await raw.notes.get(rows()[250].id))!
    await raw.notes.put({ ...row, editedAt: at(400) })
    bootRead(SINCE)
    const read = await readFirstNotes(byEditTime(filter(), prefs()))
    expect(tableReads).toBe(0)
    // First after the pinned rows, where the full read puts it too.
    expect(listOf(read.first, filter(), prefs()).find((n) => n.starred !== 1)?.id).toBe(row.id)
  })

  it('opens the item to reopen though it changed long before, by its id', async () => {
    const oldest = rows()[1]
    bootRead(SINCE)
    const read = await readFirstNotes(byEditTime(filter(), prefs(), [oldest.id]))
    expect(tableReads).toBe(0)
    expect(read.first.find((n) => n.id === oldest.id)?.body).toBe(oldest.body)
  })

  it.each([
    // Rows changed since fall two short of a screen; two old rows of the tabs would make it up.
    ['the rows changed since', at(280), filter(), [12, 13]],
    // The first step's tagged rows fall short; old tagged rows of the tabs would make it up.
    ['every row', null, filter({ tagFilter: 'seven' }), [7, 14, 21, 28, 35, 42, 49, 56, 63, 70, 84, 91, 98, 105, 112, 119]],
  ] as const)('fills the first screen from %s in order, not with rows opened by id behind them', async (_name, since, f, tabs) => {
    const also = tabs.map((i) => rows()[i].id)
    bootRead(since)
    const read = await readFirstNotes(byEditTime(f, prefs(), also))
    expect(ids(read.first)).toEqual(expect.arrayContaining(also))
    expect(listOf(read.first, f, prefs()).slice(0, SCREEN)).toEqual(listOf(await listNotes(), f, prefs()).slice(0, SCREEN))
  })

  it('takes leading rows that hold every row as the full read', async () => {
    bootRead('')
    const read = await readFirstNotes(byEditTime(filter(), prefs()))
    expect(tableReads).toBe(0)
    expect(read.plain).toHaveLength((await listNotes()).length)
  })

  it('reads for itself once a note was written after the first script read', async () => {
    bootRead(SINCE)
    const written = await createNote('Written after the early read', '', [], false, 'note', null, { counted: false })
    const read = await readFirstNotes(byEditTime(filter(), prefs()))
    expect(tableReads).toBe(1)
    expect(ids(read.first)).toContain(written.id)
  })

  it('reads at the next start a row edited after its last change though that change is older than the rest', async () => {
    // A pulled row keeps the editing device's edit time beside the service's change time: a
    // clock ahead of the service's puts the edit after the change.
    const extra = older()
    const pulled = extra[5]
    pulled.editedAt = at(1000)
    await db.notes.bulkPut(extra)
    await readFirstNotes(byEditTime(filter(), prefs()))
    // The next start reads the rows changed since that row's change, so it is among them.
    expect(localStorage.getItem(BOOT_NOTES_READ_KEY)).toBe(bootNotesReadValue(pulled.updatedAt))
    startBootRead(DB_NAME)
    prefetchStoredNotes()
    const read = await readFirstNotes(byEditTime(filter(), prefs()))
    const full = listOf(await listNotes(), filter(), prefs())
    expect(full.find((n) => n.starred !== 1)?.id).toBe(pulled.id)
    expect(listOf(read.first, filter(), prefs()).slice(0, SCREEN)).toEqual(full.slice(0, SCREEN))
  })

  it('reads at the next start a row pulled after this one chose, edited after its older change', async () => {
    await db.notes.bulkPut(older())
    await readFirstNotes(byEditTime(filter(), prefs()))
    expect(localStorage.getItem(BOOT_NOTES_READ_KEY)).not.toBe(bootNotesReadValue(null))
    // Written afterwards, as a pull of it writes it, then both ways of keeping a row.
    const pulled = { ...rows()[1], id: '00000000-0000-4000-a000-000000000001', updatedAt: '2025-12-10T00:00:00.000Z', editedAt: at(1000), starred: 0 as const }
    await db.notes.put(pulled)
    await db.notes.update(rows()[2].id, { updatedAt: '2025-12-11T00:00:00.000Z', editedAt: at(999) })
    startBootRead(DB_NAME)
    prefetchStoredNotes()
    const read = await readFirstNotes(byEditTime(filter(), prefs()))
    const full = listOf(await listNotes(), filter(), prefs())
    expect(full.filter((n) => n.starred !== 1).slice(0, 2).map((n) => n.id)).toEqual([pulled.id, rows()[2].id])
    expect(listOf(read.first, filter(), prefs()).slice(0, SCREEN)).toEqual(full.slice(0, SCREEN))
  })

  it.each([
    ['the rows changed since a time', SINCE],
    ['every row', null],
  ])('reads at the next start a row pulled while this one read the rows, edited after its older change (last start chose %s)', async (_name, chosen) => {
    await db.notes.bulkPut(older())
    localStorage.setItem(BOOT_NOTES_READ_KEY, bootNotesReadValue(chosen))
    const pulled = { ...rows()[1], id: '00000000-0000-4000-a000-000000000001', updatedAt: '2025-12-10T00:00:00.000Z', editedAt: at(1000), starred: 0 as const }
    // Written once the read of the table is under way: the read finds the rows as they were.
    let written: Promise<unknown> | null = null
    const counted = vi.mocked(IDBObjectStore.prototype.getAll).getMockImplementation()!
    vi.mocked(IDBObjectStore.prototype.getAll).mockImplementation(function (this: IDBObjectStore, ...args) {
      const request = counted.apply(this, args)
      if (this.name === 'notes' && !written) written = db.notes.put(pulled)
      return request
    })
    const read = await readFirstNotes(byEditTime(filter(), prefs()))
    await written
    expect(ids(read.first)).not.toContain(pulled.id)
    startBootRead(DB_NAME)
    prefetchStoredNotes()
    const next = await readFirstNotes(byEditTime(filter(), prefs()))
    const full = listOf(await listNotes(), filter(), prefs())
    expect(full.find((n) => n.starred !== 1)?.id).toBe(pulled.id)
    expect(listOf(next.first, filter(), prefs()).slice(0, SCREEN)).toEqual(full.slice(0, SCREEN))
  })

  it('tells the next start to read the rows changed since the last of the most recent ones, or every row', async () => {
    // More live rows than the leading rows hold: the extra ones changed before any of the others.
    await db.notes.bulkPut(older())
    const live = (await listNotes()).length
    expect(live).toBeGreaterThan(LEADING_LIVE_ROWS)
    await readFirstNotes(byEditTime(filter(), prefs()))
    const newest = (await listNotes())[LEADING_LIVE_ROWS - 1].updatedAt
    expect(localStorage.getItem(BOOT_NOTES_READ_KEY)).toBe(bootNotesReadValue(newest))
    await readFirstNotes(byEditTime(filter(), prefs({ sortField: 'created' })))
    expect(localStorage.getItem(BOOT_NOTES_READ_KEY)).toBe(bootNotesReadValue(null))
  })
})
