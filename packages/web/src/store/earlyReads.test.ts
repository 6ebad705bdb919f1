// @vitest-environment jsdom
// The start-up's reads: the sign-in's key-value rows are asked before the notes' rows, and each
// early answer is taken once, only while nothing was written since.
import 'fake-indexeddb/auto'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { localNotesExist } from '@/account/localOwner'
import { phraseKept } from './phraseKey'
import { PHRASE_KEY, phraseStoredOnDevice } from '@/security/pinRecords'
import { dropBootRead, startBootRead, takeBootRead } from './bootRead'
import { DB_NAME, db, kvGet, kvSet, startEarlyReads, takeEarlyAnyNote, takeEarlyLiveNotes } from './db'

const note = (id: string, deleted: 0 | 1 = 0) => ({
  id,
  title: id,
  body: '',
  tags: [],
  createdAt: '2026-01-01T00:00:00.000Z',
  updatedAt: '2026-01-01T00:00:00.000Z',
  dirty: 0 as const,
  deleted,
  trashed: 0 as const,
  starred: 0 as const,
  locked: 0 as const,
  pinProtected: 0 as const,
  folderId: null,
})

/** A write through IndexedDB itself, as another tab's page would make it (this page's counters never see it). */
async function writeElsewhere(key: string, value: unknown): Promise<void> {
  const open = indexedDB.open(DB_NAME)
  const handle = await new Promise<IDBDatabase>((resolve, reject) => {
    open.onsuccess = () => resolve(open.result)
    open.onerror = () => reject(open.error)
  })
  const t = handle.transaction('kv', 'readwrite')
  t.objectStore('kv').put({ key, value })
  await new Promise((resolve) => (t.oncomplete = resolve))
  handle.close()
}

beforeEach(async () => {
  await Promise.all(db.tables.map((t) => t.clear()))
  await db.kv.bulkPut([
    { key: 'first', value: 'one' },
    { key: 'second', value: { pubkey: 'ab' } },
  ])
  await db.notes.bulkPut([note('live'), note('gone', 1)])
})

afterEach(() => vi.restoreAllMocks())

describe('early reads', () => {
  it('ask the key-value rows before the notes rows, in one transaction', async () => {
    const asked: string[] = []
    const transactions = vi.spyOn(IDBDatabase.prototype, 'transaction')
    const get = IDBObjectStore.prototype.get
    vi.spyOn(IDBObjectStore.prototype, 'get').mockImplementation(function (this: IDBObjectStore, key) {
      asked.push(`${this.name}:${String(key)}`)
      return get.call(this, key)
    })
    const getAll = IDBObjectStore.prototype.getAll
    vi.spyOn(IDBObjectStore.prototype, 'getAll').mockImplementation(function (this: IDBObjectStore, ...args) {
      asked.push(`${this.name}:all`)
      return getAll.apply(this, args)
    })
    startEarlyReads(['first', 'second'])
    expect(await kvGet('first')).toBe('one')
    expect(await kvGet('second')).toEqual({ pubkey: 'ab' })
    expect(((await takeEarlyLiveNotes()) as { id: string }[]).map((r) => r.id)).toEqual(['live'])
    expect(asked).toEqual(['kv:first', 'kv:second', 'notes:all'])
    expect(transactions).toHaveBeenCalledTimes(1)
  })

  it('answer each reader once, then the reader reads for itself', async () => {
    startEarlyReads(['first'])
    expect(await kvGet('first')).toBe('one')
    expect(await takeEarlyLiveNotes()).not.toBeNull()
    expect(await takeEarlyAnyNote()).toBe(true)
    const gets = vi.spyOn(IDBObjectStore.prototype, 'get')
    expect(await kvGet('first')).toBe('one')
    expect(gets).toHaveBeenCalledTimes(1)
    expect(await takeEarlyLiveNotes()).toBeNull()
    expect(await takeEarlyAnyNote()).toBeNull()
  })

  it.each([
    ['the row itself written here', () => kvSet('first', 'written here'), 'written here'],
    ['another row written here, this one by another tab', async () => {
      await kvSet('other', 'x')
      await writeElsewhere('first', 'changed elsewhere')
    }, 'changed elsewhere'],
  ])('read again after %s since the early read', async (_name, write, expected) => {
    startEarlyReads(['first'])
    await write()
    expect(await kvGet('first')).toBe(expected)
  })

  it('read again a row the early read did not find (another tab may have made it since)', async () => {
    startEarlyReads(['made later'])
    await takeEarlyLiveNotes()
    await writeElsewhere('made later', 'made by another tab')
    expect(await kvGet('made later')).toBe('made by another tab')
  })

  it('say whether notes are stored without a count of their own, unless notes were written since', async () => {
    const counts = vi.spyOn(IDBObjectStore.prototype, 'count')
    startEarlyReads([])
    expect(await localNotesExist()).toBe(true)
    expect(counts).not.toHaveBeenCalled()

    await db.notes.clear()
    startEarlyReads([])
    expect(await localNotesExist()).toBe(false)

    await db.notes.bulkPut([note('live')])
    startEarlyReads([])
    await db.notes.clear()
    expect(await takeEarlyAnyNote()).toBeNull()
    expect(await localNotesExist()).toBe(false)
  })

  it('give no answer when the early read fails: the reader reads for itself', async () => {
    vi.spyOn(IDBDatabase.prototype, 'transaction').mockImplementationOnce(() => {
      throw new DOMException('gone', 'InvalidStateError')
    })
    startEarlyReads(['first'])
    expect(await takeEarlyLiveNotes()).toBeNull()
    expect(await kvGet('first')).toBe('one')
  })
})

const openRaw = (name: string, version?: number, upgrade?: (d: IDBDatabase) => void) =>
  new Promise<IDBDatabase>((resolve, reject) => {
    const open = indexedDB.open(name, version)
    open.onupgradeneeded = () => upgrade?.(open.result)
    open.onsuccess = () => resolve(open.result)
    open.onerror = () => reject(open.error)
    open.onblocked = () => reject(new Error('blocked'))
  })

describe("the page's first script", () => {
  it('reads the notes rows ahead; the early reads take them and read no notes themselves', async () => {
    const getAll = vi.spyOn(IDBObjectStore.prototype, 'getAll')
    const transactions = vi.spyOn(IDBDatabase.prototype, 'transaction')
    startBootRead()
    startEarlyReads(['first'])
    expect(await kvGet('first')).toBe('one')
    expect(((await takeEarlyLiveNotes()) as { id: string }[]).map((r) => r.id)).toEqual(['live'])
    expect(await takeEarlyAnyNote()).toBe(true)
    expect(getAll).toHaveBeenCalledTimes(1)
    expect(transactions.mock.calls.map((c) => [c[0]].flat().join('+'))).toEqual(['notes', 'kv'])
  })

  it("answers the sign-in's rows from its own read, with the page's connection still closed", async () => {
    db.close()
    const transactions = vi.spyOn(IDBDatabase.prototype, 'transaction')
    startBootRead(DB_NAME, ['first', 'second'])
    startEarlyReads(['first', 'second'])
    expect(await kvGet('first')).toBe('one')
    expect(await kvGet('second')).toEqual({ pubkey: 'ab' })
    expect(db.isOpen()).toBe(false)
    expect(transactions.mock.calls.map((c) => [c[0]].flat().join('+'))).toEqual(['kv+notes'])
    // A page's own close stops Dexie's opening on first use: the next tests open it again.
    await db.open()
  })

  it('reads again a row this page wrote after the first script read it', async () => {
    const get = IDBObjectStore.prototype.get
    const answered = new Promise<void>((resolve) => {
      vi.spyOn(IDBObjectStore.prototype, 'get').mockImplementation(function (this: IDBObjectStore, key) {
        const request = get.call(this, key)
        if (this.name === 'kv' && key === 'first') request.addEventListener('success', () => resolve())
        return request
      })
    })
    startBootRead(DB_NAME, ['first'])
    await answered
    await kvSet('first', 'two')
    startEarlyReads(['first'])
    expect(await kvGet('first')).toBe('two')
  })

  it.each([
    ['another version of the database', (v: number) => takeBootRead(DB_NAME, v + 1)],
    ['another database (the demo)', (v: number) => takeBootRead(`${DB_NAME}-demo`, v)],
  ])('gives nothing for %s', async (_name, take) => {
    startBootRead()
    expect(await take(db.backendDB().version)).toBeNull()
    // Taken once: the early reads then read for themselves.
    const getAll = vi.spyOn(IDBObjectStore.prototype, 'getAll')
    startEarlyReads([])
    expect(((await takeEarlyLiveNotes()) as { id: string }[]).map((r) => r.id)).toEqual(['live'])
    expect(getAll).toHaveBeenCalledTimes(1)
  })

  it('keeps nothing once dropped (a page without the workspace)', async () => {
    startBootRead()
    dropBootRead()
    expect(await takeBootRead(DB_NAME, db.backendDB().version)).toBeNull()
  })

  it('gives way, and never leaves the sign-in waiting, when its connection closes under it', async () => {
    const transaction = IDBDatabase.prototype.transaction
    vi.spyOn(IDBDatabase.prototype, 'transaction').mockImplementationOnce(() => {
      throw new DOMException('The database connection is closing.', 'InvalidStateError')
    })
    startBootRead(DB_NAME, ['first'])
    startEarlyReads(['first'])
    vi.spyOn(IDBDatabase.prototype, 'transaction').mockImplementation(transaction)
    expect(await kvGet('first')).toBe('one')
    expect(((await takeEarlyLiveNotes()) as { id: string }[]).map((r) => r.id)).toEqual(['live'])
  })

  it('makes no database where there is none, and never holds up an upgrade of one', async () => {
    startBootRead('not-there')
    expect(await takeBootRead('not-there', 1)).toBeNull()
    expect((await indexedDB.databases()).map((d) => d.name)).not.toContain('not-there')

    const old = await openRaw('upgrading', 1, (d) => d.createObjectStore('notes', { keyPath: 'id' }))
    old.close()
    startBootRead('upgrading')
    const next = await openRaw('upgrading', 2)
    expect(next.version).toBe(2)
    next.close()
    expect(await takeBootRead('upgrading', 2)).toBeNull()
  })
})

describe("the page's first script on a signed-out page", () => {
  afterEach(() => {
    localStorage.clear()
    sessionStorage.clear()
  })

  // The script starts the read exactly where main.tsx opens the workspace.
  it.each([
    ['a phrase kept in localStorage (a trusted device)', () => localStorage.setItem(PHRASE_KEY, 'wrapped'), true],
    ['a phrase kept in sessionStorage', () => sessionStorage.setItem(PHRASE_KEY, 'wrapped'), true],
    ['no phrase kept (signed out)', () => localStorage.setItem('marrowleaf.trusted', '1'), false],
    ['storage refused', () => vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => { throw new DOMException('denied', 'SecurityError') }), false],
  ])('with %s: reads ahead %s', async (_name, arrange, reads) => {
    arrange()
    expect(phraseKept()).toBe(reads)
    expect(phraseStoredOnDevice()).toBe(reads)
    vi.resetModules()
    const getAll = vi.spyOn(IDBObjectStore.prototype, 'getAll')
    await import('./startBootRead')
    const fresh = await import('./bootRead')
    const taken = await fresh.takeBootRead(DB_NAME, db.backendDB().version)
    expect(taken !== null).toBe(reads)
    if (taken) expect(((await taken.liveNotes) as { id: string }[]).map((r) => r.id)).toEqual(['live'])
    else expect(getAll).not.toHaveBeenCalled()
  })
})
