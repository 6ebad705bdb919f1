// @vitest-environment jsdom
import 'fake-indexeddb/auto'
import Dexie, { liveQuery } from 'dexie'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { base64ToBytes, randomBytes } from '@marrowleaf/crypto'
import { createDb, type MarrowleafDb, type NoteRecord } from './db'
import {
  clearLocalKey,
  isSealed,
  localSeal,
  LocalSealKeyMissing,
  LocalSealReadError,
  openSideField,
  sealAad,
  sealRow,
  setLocalDataKey,
  setSealingEnabled,
} from './localSeal'

let name = ''
let sealed: MarrowleafDb
let raw: MarrowleafDb
let counter = 0

function note(id: string, extra: Partial<NoteRecord> = {}): NoteRecord {
  return {
    id,
    title: `Title ${id}`,
    body: `Body of ${id}`,
    tags: ['a', 'b'],
    createdAt: '2026-01-01T00:00:00.000Z',
    updatedAt: '2026-01-01T00:00:00.000Z',
    editedAt: '2026-01-01T00:00:00.000Z',
    dirty: 0,
    deleted: 0,
    trashed: 0,
    starred: 0,
    locked: 0,
    pinProtected: 0,
    type: 'note',
    folderId: null,
    trackers: { mood: 7 },
    ...extra,
  }
}

/** Spoils a stored envelope so that it no longer authenticates. */
async function damage(id: string): Promise<void> {
  const row = (await raw.notes.get(id)) as unknown as { sealed: { n: string; ct: string } }
  const ct = row.sealed.ct
  const flipped = (ct[0] === 'A' ? 'B' : 'A') + ct.slice(1)
  await raw.notes.update(id, { sealed: { n: row.sealed.n, ct: flipped } } as never)
}

beforeEach(async () => {
  name = `seal-test-${++counter}`
  setLocalDataKey(randomBytes(32))
  setSealingEnabled(true)
  sealed = createDb(name, { seal: true, readHook: true })
  raw = createDb(name, { seal: false, readHook: false })
  await sealed.open()
  await raw.open()
})

afterEach(async () => {
  sealed.close()
  raw.close()
  vi.restoreAllMocks()
})

describe('sealing notes rows', () => {
  // First in the file: the announcement is made once per page.
  it('announces a sealed writer to other tabs', async () => {
    const other = new BroadcastChannel('ml-writer-gen')
    const heard = new Promise((resolve) => (other.onmessage = (ev) => resolve(ev.data)))
    await sealed.notes.put(note('w1'))
    expect(await heard).toBe('sealed-writer-active')
    other.close()
  })

  it('stores sv 1, sealed and dirty 2 with no plain content, and reads back whole', async () => {
    const row = note('n1', { dirty: 1 })
    await sealed.notes.put(row)
    const stored = (await raw.notes.get('n1')) as unknown as Record<string, unknown>
    expect(stored.sv).toBe(1)
    expect(stored.dirty).toBe(2)
    expect(stored.sealed).toEqual({ n: expect.any(String), ct: expect.any(String) })
    for (const f of ['title', 'body', 'tags', 'trackers']) expect(stored).not.toHaveProperty(f)
    expect(JSON.stringify(stored)).not.toContain('Body of n1')
    // Indexed fields stay plain, so lists can be queried without opening rows.
    expect(stored.updatedAt).toBe(row.updatedAt)

    const back = await sealed.notes.get('n1')
    expect(back).toMatchObject({ ...row, dirty: 2, sv: 1 })
    expect(back).not.toHaveProperty('sealed')
    expect(await sealed.notes.where('dirty').equals(2).toArray()).toHaveLength(1)
  })

  it('refuses an envelope copied onto another row', async () => {
    await sealed.notes.bulkPut([note('a'), note('b')])
    const a = (await raw.notes.get('a')) as unknown as { sealed: unknown }
    await raw.notes.update('b', { sealed: a.sealed } as never)
    const err = await sealed.notes.get('b').catch((e) => e)
    expect(err).toBeInstanceOf(LocalSealReadError)
    expect(err.message).toBe('sealed row failed to open: notes/b')
    expect(err.cause).toBeInstanceOf(Error)
    expect((await sealed.notes.get('a'))?.title).toBe('Title a')
  })

  it('skips and logs up to five damaged clean rows, and fails on the sixth', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    const ids = Array.from({ length: 100 }, (_, i) => `row-${String(i).padStart(3, '0')}`)
    await sealed.notes.bulkPut(ids.map((id) => note(id)))
    for (const id of ids.slice(0, 5)) await damage(id)

    const rows = await sealed.notes.toArray()
    expect(rows).toHaveLength(95)
    expect(rows.map((r) => r.id)).not.toContain('row-000')
    expect(warn).toHaveBeenCalledWith('seal:row-open-failed', 'row-000')
    expect(warn).toHaveBeenCalledTimes(5)

    // getMany keeps an empty slot for a failed row.
    const many = await sealed.notes.bulkGet([ids[0], ...ids.slice(50, 69)])
    expect(many).toHaveLength(20)
    expect(many[0]).toBeUndefined()
    expect(many[19]?.title).toBe('Title row-068')

    await damage(ids[5])
    const err = await sealed.notes.toArray().catch((e) => e)
    expect(err).toBeInstanceOf(LocalSealReadError)
    expect(err.message).toBe('sealed row failed to open: notes/6 of 100 rows')
  })

  it('fails when more than a tenth of the sealed rows are damaged', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    await sealed.notes.bulkPut(Array.from({ length: 20 }, (_, i) => note(`r${i}`)))
    await damage('r1')
    await damage('r2')
    expect(await sealed.notes.toArray()).toHaveLength(18)
    await damage('r3')
    const err = await sealed.notes.toArray().catch((e) => e)
    expect(err).toBeInstanceOf(LocalSealReadError)
    expect(err.key).toBe('3 of 20 rows')
  })

  it('fails at once on a damaged row with unsynced changes', async () => {
    await sealed.notes.bulkPut([...Array.from({ length: 30 }, (_, i) => note(`c${i}`)), note('dirty', { dirty: 1 })])
    await damage('dirty')
    const err = await sealed.notes.toArray().catch((e) => e)
    expect(err).toBeInstanceOf(LocalSealReadError)
    expect(err.key).toBe('dirty')
  })

  it('keeps the envelope of a starred-only update and re-seals a title change', async () => {
    await sealed.notes.put(note('s1'))
    const before = (await raw.notes.get('s1')) as unknown as { sealed: { n: string; ct: string } }

    await sealed.notes.update('s1', { starred: 1 })
    const afterStar = (await raw.notes.get('s1')) as unknown as { sealed: unknown; starred: number }
    expect(afterStar.starred).toBe(1)
    expect(afterStar.sealed).toEqual(before.sealed)

    await sealed.notes.update('s1', { title: 'New title' })
    const afterTitle = (await raw.notes.get('s1')) as unknown as { sealed: { n: string } }
    expect(afterTitle.sealed.n).not.toBe(before.sealed.n)
    expect(await sealed.notes.get('s1')).toMatchObject({ title: 'New title', body: 'Body of s1', tags: ['a', 'b'], starred: 1 })
  })

  it('lays a partial plain update over the sealed content', async () => {
    await sealed.notes.put(note('p1'))
    const stored = (await raw.notes.get('p1')) as unknown as Record<string, unknown>
    // A sealed row written back with only the body in plain (as the re-seal sweep may).
    await sealed.notes.put({ ...stored, body: 'changed body' } as never)
    expect(await sealed.notes.get('p1')).toMatchObject({ title: 'Title p1', body: 'changed body', tags: ['a', 'b'] })
  })

  it('seals syncBase apart and removes both members when it is written undefined', async () => {
    await sealed.notes.put(note('sb', { syncBase: { title: 'x' } }))
    const stored = (await raw.notes.get('sb')) as unknown as Record<string, unknown>
    expect(stored).not.toHaveProperty('syncBase')
    expect(stored.syncBaseSealed).toEqual({ n: expect.any(String), ct: expect.any(String) })
    const row = await sealed.notes.get('sb')
    expect(row).not.toHaveProperty('syncBase')
    expect(openSideField('notes', row as never)).toEqual({ title: 'x' })

    await sealed.notes.put({ ...(row as NoteRecord), syncBase: undefined })
    const cleared = (await raw.notes.get('sb')) as unknown as Record<string, unknown>
    expect(cleared).not.toHaveProperty('syncBase')
    expect(cleared).not.toHaveProperty('syncBaseSealed')
  })

  it('aborts a write without the key, so no plain row is stored', async () => {
    await sealed.notes.put(note('k1'))
    clearLocalKey()
    const err = await sealed
      .transaction('rw', sealed.notes, async () => {
        await sealed.notes.put(note('k2'))
      })
      .catch((e) => e)
    expect(err).toBeInstanceOf(LocalSealKeyMissing)
    expect(await raw.notes.get('k2')).toBeUndefined()
    await expect(sealed.notes.get('k1')).rejects.toBeInstanceOf(LocalSealKeyMissing)
    // Keys-only reads need no key.
    expect(await sealed.notes.toCollection().primaryKeys()).toEqual(['k1'])
  })

  it('does not reuse an envelope made under an earlier key', async () => {
    await sealed.notes.put(note('rk'))
    const row = await sealed.notes.get('rk')
    setLocalDataKey(randomBytes(32))
    await sealed.notes.put(row!)
    expect((await sealed.notes.get('rk'))?.title).toBe('Title rk')
  })

  it('opens rows read through a cursor', async () => {
    await sealed.notes.bulkPut([note('x1'), note('x2')])
    const titles: string[] = []
    await sealed.notes.each((r) => titles.push(r.title))
    expect(titles).toEqual(['Title x1', 'Title x2'])
    expect(await sealed.notes.filter((r) => r.title === 'Title x2').count()).toBe(1)
  })

  it.each([
    ['an unknown seal version', { sv: 2 }],
    ['a seal version that is not the number 1', { sv: '1' }],
  ])('neither opens nor overwrites a row with %s', async (_, spoil) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    await sealed.notes.bulkPut([note('u1'), ...Array.from({ length: 20 }, (_, i) => note(`c${i}`))])
    await raw.notes.update('u1', spoil as never)
    const before = await raw.notes.get('u1')

    const err = await sealed.notes.get('u1').catch((e) => e)
    expect(err).toBeInstanceOf(LocalSealReadError)
    expect(err.key).toBe('u1')
    // Left out of a list like a damaged row, never listed empty.
    expect((await sealed.notes.toArray()).map((r) => r.id)).not.toContain('u1')
    await expect(sealed.notes.update('u1', { starred: 1 })).rejects.toBeInstanceOf(LocalSealReadError)
    expect(() => sealRow('notes', before as never)).toThrow(/unknown seal version/)
    expect(await raw.notes.get('u1')).toEqual(before)
  })

  it('reads and keeps the fields an older tab wrote in plain over a sealed row', async () => {
    await sealed.notes.put(note('o1'))
    const stored = (await raw.notes.get('o1')) as unknown as Record<string, unknown>
    // A tab that does not seal lays its change over the row as it finds it stored.
    await raw.notes.put({ ...stored, title: 'Older tab title', trackers: undefined } as never)

    const seen = await sealed.notes.get('o1')
    expect(seen).toMatchObject({ title: 'Older tab title', body: 'Body of o1', tags: ['a', 'b'] })
    expect(seen).not.toHaveProperty('trackers')
    // The sealing tab's next write keeps it, and nothing stays in plain.
    await sealed.notes.update('o1', { starred: 1 })
    const resealed = (await raw.notes.get('o1')) as unknown as Record<string, unknown>
    for (const f of ['title', 'body', 'tags', 'trackers']) expect(resealed).not.toHaveProperty(f)
    expect(await sealed.notes.get('o1')).toMatchObject({ title: 'Older tab title', body: 'Body of o1', starred: 1 })
  })

  it('serves nothing of a sealed table from the live-query cache once the key is cleared', async () => {
    await sealed.notes.bulkPut([note('l1'), note('l2')])
    const answers = (): Promise<unknown> =>
      new Promise((resolve) => {
        const sub = liveQuery(() => sealed.notes.where('deleted').equals(0).toArray()).subscribe({
          next: (rows) => resolve(rows.map((r) => r.title)),
          error: (e) => resolve(e),
        })
        subs.push(sub)
      })
    const subs: { unsubscribe(): void }[] = []
    try {
      // The first subscription keeps the query's result cached for the second.
      expect(await answers()).toEqual(['Title l1', 'Title l2'])
      clearLocalKey()
      expect(await answers()).toBeInstanceOf(LocalSealKeyMissing)
    } finally {
      for (const sub of subs) sub.unsubscribe()
    }
  })

  it('refuses to open a database that indexes sealed content', async () => {
    const d = new Dexie(`${name}-indexed`)
    d.version(1).stores({ notes: 'id, updatedAt, *tags' })
    d.use(localSeal)
    await expect(d.open()).rejects.toThrow(/notes cannot index tags: its rows are stored sealed/)
    d.close()
  })

  it('writes plain rows while sealing is off and still reads sealed ones', async () => {
    await sealed.notes.put(note('on'))
    setSealingEnabled(false)
    await sealed.notes.put(note('off'))
    expect(isSealed(await raw.notes.get('off'))).toBe(false)
    expect((await raw.notes.get('off'))?.title).toBe('Title off')
    expect((await sealed.notes.get('on'))?.title).toBe('Title on')
  })
})

describe('sealing byte caches', () => {
  it('keeps picture bytes as raw envelope bytes under the picture id', async () => {
    const data = new Uint8Array([1, 2, 3, 4, 5])
    await sealed.imageCache.put({ id: 'img-1', data, cachedAt: '2026-01-01T00:00:00.000Z' })
    const stored = (await raw.imageCache.get('img-1')) as unknown as Record<string, unknown>
    expect(stored).not.toHaveProperty('data')
    expect(Object.prototype.toString.call((stored.sealed as { ct: unknown }).ct)).toBe('[object Uint8Array]')
    const back = await sealed.imageCache.get('img-1')
    expect(back?.data).toEqual(data)
    expect(back).not.toHaveProperty('sv')
  })

  it('reads and keeps bytes and metadata an older tab wrote in plain over a sealed row', async () => {
    const meta = { name: 'a.txt', mime: 'text/plain', size: 3 }
    await sealed.attachmentCache.put({ id: 'att-o', meta, data: new Uint8Array([1, 2, 3]), cachedAt: 'now' })
    const stored = (await raw.attachmentCache.get('att-o')) as unknown as Record<string, unknown>
    await raw.attachmentCache.put({ ...stored, data: new Uint8Array([4, 5, 6]) } as never)

    const opened = async () => {
      const row = (await sealed.attachmentCache.get('att-o'))!
      return { meta: row.meta, data: [...row.data], cachedAt: row.cachedAt }
    }
    expect(await opened()).toEqual({ meta, data: [4, 5, 6], cachedAt: 'now' })
    // Read and written back whole (Dexie's update() would clone the bytes across jsdom's realms).
    await sealed.attachmentCache.put({ ...(await sealed.attachmentCache.get('att-o'))!, cachedAt: 'later' })
    const resealed = (await raw.attachmentCache.get('att-o')) as unknown as Record<string, unknown>
    expect(resealed).not.toHaveProperty('data')
    expect(resealed).not.toHaveProperty('meta')
    expect(await opened()).toEqual({ meta, data: [4, 5, 6], cachedAt: 'later' })
  })

  it('opens the metadata envelope as metadata only, never as the bytes', async () => {
    const meta = { name: 'a.txt', mime: 'text/plain', size: 3 }
    await sealed.attachmentCache.put({ id: 'att-s', meta, data: new Uint8Array([1, 2, 3]), cachedAt: 'now' })
    const stored = (await raw.attachmentCache.get('att-s')) as unknown as { metaSealed: { n: string; ct: string } }
    const asBytes = { n: base64ToBytes(stored.metaSealed.n), ct: base64ToBytes(stored.metaSealed.ct) }
    await raw.attachmentCache.update('att-s', { sealed: asBytes } as never)
    await expect(sealed.attachmentCache.get('att-s')).rejects.toBeInstanceOf(LocalSealReadError)
  })

  it.each([true, false])('stores only the bytes of a view on a larger buffer (sealing %s)', async (on) => {
    setSealingEnabled(on)
    const buffer = new Uint8Array(64).map((_, i) => i)
    await sealed.imageCache.put({ id: 'view', data: buffer.subarray(8, 12), cachedAt: 'now' })
    const back = (await sealed.imageCache.get('view'))!.data
    expect([...back]).toEqual([8, 9, 10, 11])
    expect(back.buffer.byteLength).toBe(4)
    await expect(sealed.imageCache.put({ id: 'blob', data: new Blob(['x']) as never, cachedAt: 'now' })).rejects.toThrow(
      /imageCache data must be a Uint8Array or an ArrayBuffer/,
    )
  })

  it('seals attachment metadata with the bytes', async () => {
    const meta = { name: 'report.pdf', mime: 'application/pdf', size: 3 }
    await sealed.attachmentCache.put({ id: 'att-1', meta, data: new Uint8Array([9, 8, 7]), cachedAt: 'now' })
    const stored = (await raw.attachmentCache.get('att-1')) as unknown as Record<string, unknown>
    expect(stored).not.toHaveProperty('meta')
    expect(JSON.stringify(stored)).not.toContain('report.pdf')
    expect(await sealed.attachmentCache.get('att-1')).toMatchObject({ meta, data: new Uint8Array([9, 8, 7]) })
  })
})

it('builds associated data from the prefix, tag and key', () => {
  expect(sealAad('notes', 'abc')).toBe('ml-local-v1:notes:abc')
})
