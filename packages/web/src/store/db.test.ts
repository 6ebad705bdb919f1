// @vitest-environment jsdom
import 'fake-indexeddb/auto'
import Dexie from 'dexie'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { randomBytes } from '@marrowleaf/crypto'
import {
  createDb,
  isMostlyTasks,
  logAuthEvent,
  normalizeTrackers,
  noteWritesSeen,
  readAuthLog,
  SCHEMA_VERSION,
  type MarrowleafDb,
} from './db'
import { clearLocalKey, sealRow, setLocalDataKey, setSealingEnabled } from './localSeal'

let counter = 0
const opened: Dexie[] = []

function track<T extends Dexie>(d: T): T {
  opened.push(d)
  return d
}

afterEach(() => {
  for (const d of opened.splice(0)) d.close()
})

const base = {
  createdAt: '2020-01-01T00:00:00.000Z',
  updatedAt: '2020-01-01T00:00:00.000Z',
  dirty: 0,
  deleted: 0,
}

/** The rows a version 1 database held: no flags, no type, no folder; marker tags. */
const V1_ROWS = [
  { id: 'plain', title: 'Plain', body: 'Just text', tags: ['work'], ...base },
  { id: 'login', title: 'Bank', body: '{"username":"me"}', tags: ['login', 'money'], ...base },
  { id: 'journal', title: 'Monday', body: 'Dear diary', tags: ['journal'], ...base },
  { id: 'tasks', title: 'Todo', body: '- [ ] one\n- [x] two\n\n- [ ] three\nnote a\nnote b', tags: [], ...base },
  { id: 'half', title: 'Half', body: '- [ ] one\n- [x] two\nnote a\nnote b', tags: [], ...base },
  { id: 'flags', title: 'Flagged', body: 'x', tags: [], ...base, trashed: 1, starred: 'yes' },
]

async function v1Fixture(name: string): Promise<void> {
  const old = new Dexie(name)
  old.version(1).stores({ notes: 'id, updatedAt, dirty, deleted' })
  await old.open()
  await old.table('notes').bulkAdd(V1_ROWS)
  old.close()
}

describe('schema upgrades', () => {
  it('upgrades a version 1 database to version 15 with nothing lost', async () => {
    const name = `upgrade-v1-${++counter}`
    await v1Fixture(name)
    setSealingEnabled(true)
    setLocalDataKey(randomBytes(32))
    const d = track(createDb(name, { seal: true, readHook: true }))
    await d.open()
    expect(d.verno).toBe(SCHEMA_VERSION)
    expect(d.tables.map((t) => t.name).sort()).toEqual(
      [
        'attachmentCache',
        'attachmentDedup',
        'blobGC',
        'dayLedger',
        'demoVersions',
        'editorDocCache',
        'imageCache',
        'imageDedup',
        'kv',
        'notes',
        'versionQueue',
      ].sort(),
    )
    const rows = Object.fromEntries((await d.notes.toArray()).map((r) => [r.id, r]))
    expect(Object.keys(rows).sort()).toEqual(V1_ROWS.map((r) => r.id).sort())
    for (const r of V1_ROWS) {
      expect(rows[r.id].title).toBe(r.title)
      expect(rows[r.id].body).toBe(r.body)
      expect(rows[r.id].folderId).toBeNull()
    }
    expect(rows.plain).toMatchObject({ type: 'note', tags: ['work'], trashed: 0, starred: 0, dirty: 0 })
    expect(rows.login).toMatchObject({ type: 'login', tags: ['money'], dirty: 1 })
    expect(rows.journal).toMatchObject({ type: 'journal', tags: [], dirty: 1 })
    // Three task lines of five non-blank lines make a task list; two of four do not.
    expect(rows.tasks).toMatchObject({ type: 'task', dirty: 0 })
    expect(rows.half).toMatchObject({ type: 'note' })
    expect(rows.flags).toMatchObject({ trashed: 1, starred: 0 })
  })

  it('opens an old database that already holds sealed rows, with no key registered', async () => {
    const name = `upgrade-sealed-${++counter}`
    const key = randomBytes(32)
    setLocalDataKey(key)
    // A sealed journal entry whose tags and task body the content steps would want to read.
    const sealedRow = sealRow('notes', {
      id: 'sealed',
      title: 'Secret',
      body: '- [ ] a\n- [ ] b\n- [ ] c',
      tags: ['journal', 'private'],
      ...base,
      trashed: 0,
      starred: 0,
      type: 'note',
    })
    const old = new Dexie(name)
    old.version(6).stores({
      notes: 'id, updatedAt, dirty, deleted, trashed, starred, type',
      imageCache: 'id, cachedAt',
      imageDedup: 'hash, uuid',
      attachmentCache: 'id, cachedAt',
      attachmentDedup: 'hash, uuid',
    })
    await old.open()
    await old.table('notes').bulkAdd([
      sealedRow,
      { id: 'open-journal', title: 'Tue', body: 'x', tags: ['journal'], ...base, trashed: 0, starred: 0, type: 'note' },
    ])
    const storedBefore = await old.table('notes').get('sealed')
    old.close()

    clearLocalKey()
    const d = track(createDb(name, { seal: true, readHook: true }))
    await d.open()
    expect(d.verno).toBe(SCHEMA_VERSION)

    const raw = track(createDb(name, { seal: false, readHook: false }))
    const storedAfter = await raw.notes.get('sealed')
    expect(storedAfter).toEqual({ ...storedBefore, folderId: null })
    expect((await raw.notes.get('open-journal'))?.type).toBe('journal')

    setLocalDataKey(key)
    expect(await d.notes.get('sealed')).toMatchObject({
      title: 'Secret',
      tags: ['journal', 'private'],
      body: '- [ ] a\n- [ ] b\n- [ ] c',
      type: 'note',
    })
  })

  it('recognises mostly-task bodies', () => {
    expect(isMostlyTasks('- [ ] a\n- [x] b\nc')).toBe(true)
    expect(isMostlyTasks('- [ ] a\nb')).toBe(false)
    expect(isMostlyTasks('  \n')).toBe(false)
  })
})

describe('journal read hook', () => {
  let d: MarrowleafDb
  beforeEach(async () => {
    d = track(createDb(`hook-${++counter}`, { seal: false, readHook: true }))
    await d.open()
  })

  it('removes invalid journal values from journal rows only', async () => {
    const trackers = { mood: 'bad', steps: 1000, sleep: { quality: 'good', hours: 'x' }, activity: 'flying', journalDate: '2026-01-02' }
    await d.notes.bulkPut([
      { id: 'j', type: 'journal', trackers, ...base } as never,
      { id: 'n', type: 'note', trackers, ...base } as never,
    ])
    expect((await d.notes.get('j'))?.trackers).toEqual({ steps: 1000, sleep: { quality: 'good' }, journalDate: '2026-01-02' })
    expect((await d.notes.get('n'))?.trackers).toEqual(trackers)
  })

  it('returns the same object when nothing changes', () => {
    const clean = { mood: 5, habits: { walk: true } }
    expect(normalizeTrackers(clean)).toBe(clean)
  })
})

describe('writes to the notes table', () => {
  // Another tab's side of the channel: a channel never hears its own messages.
  let heard: unknown[]
  let other: BroadcastChannel
  beforeEach(() => {
    heard = []
    other = new BroadcastChannel('ml-notes-mutated')
    other.onmessage = (e: MessageEvent) => heard.push(e.data)
  })
  afterEach(() => other.close())

  it('are announced once per committed transaction that wrote notes, and counted as issued', async () => {
    const d = track(createDb(`announce-${++counter}`, { seal: false, readHook: true }))
    await d.open()
    const before = noteWritesSeen()
    await d.transaction('rw', d.notes, async () => {
      await d.notes.put({ id: 'a', title: 'A', body: '', tags: [], ...base } as never)
      await d.notes.put({ id: 'b', title: 'B', body: '', tags: [], ...base } as never)
    })
    await vi.waitFor(() => expect(heard).toHaveLength(1))
    // Neither a key-value write nor a transaction that never committed is announced.
    await d.kv.put({ key: 'k', value: 1 })
    await expect(
      d.transaction('rw', d.notes, async () => {
        await d.notes.put({ id: 'c', title: 'C', body: '', tags: [], ...base } as never)
        throw new Error('abort')
      }),
    ).rejects.toThrow('abort')
    expect(await d.notes.get('c')).toBeUndefined()
    // A write to another database marks where the announcements of the writes before it end.
    const later = track(createDb(`announce-${++counter}`, { seal: false, readHook: true }))
    await later.notes.put({ id: 'a', title: 'A', body: '', tags: [], ...base } as never)
    await vi.waitFor(() => expect(heard.at(-1)).toEqual({ db: later.name, table: 'notes' }))
    expect(heard).toEqual([
      { db: d.name, table: 'notes' },
      { db: later.name, table: 'notes' },
    ])
    // Every write asked of the table, the aborted one too: a read kept from before it is stale.
    expect(noteWritesSeen() - before).toBe(4)
  })
})

describe('authentication log', () => {
  it('keeps the last 200 entries with time and online flag', () => {
    localStorage.clear()
    for (let i = 0; i < 205; i++) logAuthEvent('sync:run', { n: i })
    const all = readAuthLog(1000)
    expect(all).toHaveLength(200)
    expect(all[0].n).toBe(5)
    expect(readAuthLog()).toHaveLength(20)
    expect(readAuthLog(1)[0]).toMatchObject({ event: 'sync:run', n: 204, online: expect.any(Boolean), t: expect.any(String) })
  })
})
