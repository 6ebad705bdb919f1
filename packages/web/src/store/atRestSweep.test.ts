// @vitest-environment jsdom
// The re-seal sweep over rows written plain, through the raw and the ordinary database.
import 'fake-indexeddb/auto'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { randomBytes } from '@marrowleaf/crypto'
import { SWEEP_CLEAN_KEY, SWEEP_LOCK, runAtRestSweep } from './atRestSweep'
import { db, kvGet, openRawDb, readAuthLog, type NoteRecord } from './db'
import { clearLocalKey, isSealed, setLocalDataKey, setSealingEnabled } from './localSeal'

const plainNote = (id: string, body = `Body of ${id}`): NoteRecord => ({
  id, title: `Title ${id}`, body, tags: ['t'], createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z',
  editedAt: '2026-01-01T00:00:00.000Z', dirty: 0, deleted: 0, trashed: 0, starred: 0, locked: 0, pinProtected: 0, type: 'note', folderId: null,
})

const raw = openRawDb()
const ids = (n: number) => Array.from({ length: n }, (_, i) => `note-${String(i).padStart(4, '0')}`)

beforeEach(async () => {
  localStorage.clear()
  setLocalDataKey(randomBytes(32))
  setSealingEnabled(true)
  await Promise.all(db.tables.map((t) => t.clear()))
})
afterEach(() => {
  vi.unstubAllGlobals()
})

/** Stands in for the browser's Web Locks: the lock is free, or another tab holds it. */
function stubLocks(free: boolean, before: () => void = () => {}) {
  const request = vi.fn(async (name: string, _opts: unknown, run: (lock: { name: string } | null) => unknown) => {
    before()
    return run(free ? { name } : null)
  })
  vi.stubGlobal('navigator', { ...navigator, locks: { request } })
  return request
}

describe('at-rest sweep', () => {
  it('seals plain notes over several pages and pictures, drops plain editor cache rows, and records the time', async () => {
    await raw.notes.bulkPut(ids(450).map((id) => plainNote(id)))
    await raw.table('editorDocCache').put({ noteId: 'note-0000', body: 'plain', json: '{}', cachedAt: 1 })
    await raw.table('imageCache').put({ id: 'pic', data: new Uint8Array([1, 2, 3]), cachedAt: 1 })
    const request = stubLocks(true)
    await runAtRestSweep()
    expect(request.mock.calls[0][0]).toBe(SWEEP_LOCK)
    const stored = await raw.notes.toArray()
    expect(stored.filter((r) => !isSealed(r) || 'body' in r)).toEqual([])
    expect(await db.notes.get('note-0449')).toMatchObject({ title: 'Title note-0449', body: 'Body of note-0449', tags: ['t'] })
    expect(await raw.table('editorDocCache').count()).toBe(0)
    const picture = await raw.table('imageCache').get('pic')
    expect(isSealed(picture)).toBe(true)
    expect([...((await db.imageCache.get('pic'))!.data as Uint8Array)]).toEqual([1, 2, 3])
    expect(typeof (await kvGet(SWEEP_CLEAN_KEY))).toBe('string')
  })

  it('seals a row written plain while its batch was being sealed as it now stands, not as it was read', async () => {
    await raw.notes.bulkPut(ids(60).map((id) => plainNote(id)))
    let wrote = false
    // The sweep lets the page run between its slices of sealing: a writer that does not seal writes then.
    vi.stubGlobal('scheduler', {
      yield: async () => {
        if (wrote) return
        wrote = true
        await raw.notes.put({ ...plainNote('note-0003', 'Written meanwhile'), updatedAt: '2026-01-02T00:00:00.000Z' })
        await raw.notes.put(plainNote('note-0050', 'Also meanwhile'))
      },
    })
    stubLocks(true)
    await runAtRestSweep()
    expect(wrote).toBe(true)
    expect((await raw.notes.toArray()).filter((r) => !isSealed(r) || 'body' in r)).toEqual([])
    expect(await db.notes.get('note-0003')).toMatchObject({ body: 'Written meanwhile', updatedAt: '2026-01-02T00:00:00.000Z' })
    expect(await db.notes.get('note-0050')).toMatchObject({ body: 'Also meanwhile' })
    expect(await db.notes.get('note-0004')).toMatchObject({ body: 'Body of note-0004' })
  })

  it('writes no row of a database that is sealed already, and records the time', async () => {
    await db.notes.bulkPut(ids(3).map((id) => plainNote(id)))
    const before = await raw.notes.toArray()
    stubLocks(true)
    await runAtRestSweep()
    expect(await raw.notes.toArray()).toEqual(before)
    expect(await kvGet(SWEEP_CLEAN_KEY)).toBeDefined()
  })

  it('does nothing while another tab sweeps', async () => {
    await raw.notes.put(plainNote('a'))
    stubLocks(false)
    await runAtRestSweep()
    expect(isSealed(await raw.notes.get('a'))).toBe(false)
    expect(await kvGet(SWEEP_CLEAN_KEY)).toBeUndefined()
  })

  it('a key cleared by a sign-out stops it, leaves the rows plain and logs the stop', async () => {
    await raw.notes.put(plainNote('a'))
    stubLocks(true, () => clearLocalKey())
    setLocalDataKey(randomBytes(32))
    await runAtRestSweep()
    expect(isSealed(await raw.notes.get('a'))).toBe(false)
    expect(await kvGet(SWEEP_CLEAN_KEY)).toBeUndefined()
    expect(readAuthLog().find((e) => e.event === 'seal:sweep-stopped')).toMatchObject({ message: 'key cleared mid-sweep' })
  })

  it('without the key it does not start', async () => {
    await raw.notes.put(plainNote('a'))
    clearLocalKey()
    const request = stubLocks(true)
    await runAtRestSweep()
    expect(request).not.toHaveBeenCalled()
  })
})
