// @vitest-environment jsdom
import 'fake-indexeddb/auto'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { randomBytes } from '@marrowleaf/crypto'
import { createDb, db, type NoteRecord } from './db'
import { ledgerBetween } from './dayLedger'
import { setLocalDataKey, setSealingEnabled } from './localSeal'
import {
  cleanTag,
  clearFavicons,
  clearLocalNotes,
  clearTombstoneHold,
  clearTombstoneState,
  countUnsynced,
  createNote,
  deleteNoteForever,
  dropUnsentBlobRefs,
  duplicateNote,
  faviconObjectUrl,
  faviconUrlOrFetch,
  frontMatterTags,
  getNote,
  guardMassDelete,
  hashtagsIn,
  heldTombstoneIds,
  listNotes,
  markPulled,
  moveNotesToFolder,
  nextUpdatedAt,
  patchNote,
  pullGeneration,
  renameTag,
  restoreGate,
  rewriteBodies,
  setLocked,
  setStarred,
  splitSeriesNote,
  trashNote,
  trashNotes,
  undoNoteSplit,
  updateNote,
} from './notesRepo'

const raw = createDb('marrowleaf', { seal: false, readHook: false })

beforeAll(() => {
  setLocalDataKey(randomBytes(32))
  setSealingEnabled(true)
})

beforeEach(async () => {
  localStorage.clear()
  clearTombstoneState()
  await Promise.all(db.tables.map((t) => t.clear()))
})

afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

async function stored(id: string): Promise<Record<string, unknown>> {
  return (await raw.notes.get(id)) as unknown as Record<string, unknown>
}

describe('writes', () => {
  it('lets two concurrent patches of one note both land', async () => {
    const n = await createNote('T', 'body', [], false, 'note', null, { counted: false })
    await updateNote(n.id, { trackers: { count: 0 } })
    const bump = (row: NoteRecord) => ({ trackers: { ...row.trackers, count: (row.trackers!.count as number) + 1 } })
    const [a, b, c] = await Promise.all([
      patchNote(n.id, bump),
      patchNote(n.id, bump),
      patchNote(n.id, (row) => ({ title: `${row.title}!` })),
    ])
    expect(a && b && c).toBeTruthy()
    const row = await getNote(n.id)
    expect(row?.trackers).toEqual({ count: 2 })
    expect(row?.title).toBe('T!')
    expect(row?.dirty).toBe(2)
  })

  it('keeps a locked note read-only but lets flags and moves through', async () => {
    const n = await createNote('Locked', 'text', [], false, 'note', null, { counted: false })
    await setLocked(n.id, true)
    expect(await updateNote(n.id, { title: 'Other' })).toBe(false)
    expect(await patchNote(n.id, () => ({ body: 'changed' }))).toBeNull()
    expect(await updateNote(n.id, { starred: 1 })).toBe(true)
    expect(await moveNotesToFolder([n.id], 'folder-1')).toBe(1)
    expect(await trashNotes([n.id])).toBe(0)
    expect(await trashNote(n.id)).toBe(true)
    expect(await getNote(n.id)).toMatchObject({ title: 'Locked', body: 'text', starred: 1, folderId: 'folder-1', trashed: 1 })
  })

  it('refuses a change of a locked login’s extras', async () => {
    const n = await createNote('Bank', '{}', [], false, 'login', null, { counted: false })
    await updateNote(n.id, { trackers: { login: { extraUrls: ['https://a.example'], fields: [] } } })
    await setLocked(n.id, true)
    expect(await updateNote(n.id, { trackers: { login: { extraUrls: ['https://evil.example'], fields: [] } } })).toBe(false)
    expect((await getNote(n.id))?.trackers).toEqual({ login: { extraUrls: ['https://a.example'], fields: [] } })
  })

  it('moves updatedAt forward even when the stored time lies in the future', async () => {
    const n = await createNote('F', '', [], false, 'note', null, { counted: false })
    const future = '2099-01-01T00:00:00.000Z'
    await updateNote(n.id, { body: 'x' }, future)
    await updateNote(n.id, { body: 'y' })
    expect((await getNote(n.id))?.updatedAt).toBe('2099-01-01T00:00:00.001Z')
    expect(nextUpdatedAt('2000-01-01T00:00:00.000Z') > '2000-01-01T00:00:00.000Z').toBe(true)
  })

  it('moves editedAt only for content edits', async () => {
    const n = await createNote('E', 'one', [], false, 'note', null, { counted: false })
    await updateNote(n.id, { starred: 1 })
    const starred = await getNote(n.id)
    expect(starred?.editedAt).toBe(n.editedAt)
    expect(starred!.updatedAt > n.updatedAt).toBe(true)
    await updateNote(n.id, { body: 'two' })
    const edited = await getNote(n.id)
    expect(edited?.editedAt).toBe(edited?.updatedAt)
  })

  it('leaves the sealed envelope untouched by a starred-only change', async () => {
    const n = await createNote('S', 'secret body', ['t'], false, 'note', null, { counted: false })
    const before = await stored(n.id)
    expect(before).not.toHaveProperty('body')
    await setStarred(n.id, true)
    const after = await stored(n.id)
    expect(after.starred).toBe(1)
    expect(after.sealed).toEqual(before.sealed)
  })

  it('lets system rewrites change a locked note’s body, and only those', async () => {
    const ref = 'ml:img/11111111-2222-3333-4444-555555555555'
    const n = await createNote('L', `See [[Old]] and ![pic](${ref})`, [], false, 'note', null, { counted: false })
    await setLocked(n.id, true)
    expect(await rewriteBodies([n.id], (row) => row.body.replace('[[Old]]', '[[New]]'))).toEqual([
      { id: n.id, body: `See [[New]] and ![pic](${ref})` },
    ])
    await db.imageDedup.put({ hash: 'h', uuid: ref.slice(7), encryptedSize: 10, pendingUpload: 1 })
    expect(await dropUnsentBlobRefs()).toBe(1)
    const row = await getNote(n.id)
    expect(row?.body).toBe('See [[New]] and ')
    expect(row?.editedAt).toBe(n.editedAt)
    expect(row?.locked).toBe(1)
  })

  it('turns a file item left without attachments into a tombstone', async () => {
    const uuid = 'aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee'
    const f = await createNote('F', `[a.pdf|12|application/pdf](ml:file/${uuid})`, [], false, 'file', null, { counted: false })
    await db.attachmentDedup.put({ hash: 'x', uuid, encryptedSize: 1, pendingUpload: 2 })
    await dropUnsentBlobRefs()
    expect(await getNote(f.id)).toMatchObject({ deleted: 1, dirty: 2 })
  })

  it('copies a note with "(copy)" only when it has a title', async () => {
    const a = await createNote('  Plan ', 'b', [], false, 'note', null, { counted: false })
    const b = await createNote('', 'b', [], false, 'note', null, { counted: false })
    expect((await duplicateNote(a.id))?.title).toBe('Plan (copy)')
    expect((await duplicateNote(b.id))?.title).toBe('')
  })

  it('deletes forever only from the trash', async () => {
    const n = await createNote('D', 'body', [], false, 'note', null, { counted: false })
    expect(await deleteNoteForever(n.id)).toBeNull()
    await trashNote(n.id)
    expect(await deleteNoteForever(n.id)).toEqual({ id: n.id, body: 'body' })
    expect(await getNote(n.id)).toMatchObject({ deleted: 1 })
    expect((await listNotes()).map((r) => r.id)).not.toContain(n.id)
  })

  it('renames a tag, merging it into an existing one', async () => {
    const n = await createNote('R', '', ['a', 'b', 'c'], false, 'note', null, { counted: false })
    expect(await renameTag('a', 'c')).toBe(1)
    expect((await getNote(n.id))?.tags).toEqual(['c', 'b'])
  })

  it('counts a creation in the settings record and the day ledger', async () => {
    const [before] = await ledgerBetween('0000-01-01', '9999-12-31')
    await createNote('C', 'three little words', [], false, 'note', null)
    await createNote('D', '', [], false, 'note', null)
    const record = JSON.parse(localStorage.getItem('marrowleaf.settings')!)
    expect(record.settings).toMatchObject({ notesCreated: 2, settingsRev: 2 })
    expect(record.dirty).toBe(true)
    const [after] = await ledgerBetween('0000-01-01', '9999-12-31')
    expect(after.words - (before?.words ?? 0)).toBe(3)
    expect(after.creates - (before?.creates ?? 0)).toBe(2)
  })
})

describe('mass-deletion guard', () => {
  const ids = (from: number, n: number) => Array.from({ length: n }, (_, i) => `id-${from + i}`)

  it('lets ten through in a day and holds the eleventh and everything after', () => {
    expect(guardMassDelete('pk', ids(0, 10))).toEqual([])
    expect(guardMassDelete('pk', ['id-10'])).toEqual(['id-10'])
    expect(guardMassDelete('pk', ['id-11'])).toEqual(['id-11'])
    expect(heldTombstoneIds('pk')).toEqual(['id-10', 'id-11'])
    // Another account has its own budget.
    expect(guardMassDelete('other', ['x'])).toEqual([])
    clearTombstoneState()
    expect(guardMassDelete('pk', ['id-12'])).toEqual([])
  })

  it('counts only the last 24 hours', () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date('2026-03-01T00:00:00Z'))
    expect(guardMassDelete('pk', ids(0, 9))).toEqual([])
    vi.setSystemTime(new Date('2026-03-02T00:00:01Z'))
    expect(guardMassDelete('pk', ids(9, 10))).toEqual([])
  })

  it('holds deletions while the log cannot be read', () => {
    localStorage.setItem('marrowleaf.tombstoneLog', '{broken')
    expect(guardMassDelete('pk', ['a'])).toEqual(['a'])
  })

  it('holds deletions when the log cannot be written', () => {
    const proto = Object.getPrototypeOf(localStorage)
    const setItem = proto.setItem
    vi.spyOn(proto, 'setItem').mockImplementation(function (this: Storage, key: unknown, value: unknown) {
      if (key === 'marrowleaf.tombstoneLog') throw new DOMException('full', 'QuotaExceededError')
      return setItem.call(this, key, value)
    })
    expect(guardMassDelete('pk', ['a', 'b'])).toEqual(['a', 'b'])
    expect(heldTombstoneIds('pk')).toEqual(['a', 'b'])
  })

  const HOLD = 'marrowleaf.tombstoneHold'
  const spoilers: [string, () => void][] = [
    ['storage refuses the read', () => {
      const proto = Object.getPrototypeOf(localStorage)
      const getItem = proto.getItem
      vi.spyOn(proto, 'getItem').mockImplementation(function (this: Storage, key: unknown) {
        if (key === HOLD) throw new DOMException('denied', 'SecurityError')
        return getItem.call(this, key)
      })
    }],
    ['the record is not JSON', () => localStorage.setItem(HOLD, '{"pubkey":"pk","ids":["id-')],
    ['the record has no id list', () => localStorage.setItem(HOLD, '{"pubkey":"pk","ids":"id-0"}')],
  ]

  it.each(spoilers)('an unreadable hold record keeps its deletions held (%s)', async (_, spoil) => {
    expect(guardMassDelete('pk', ids(0, 11))).toEqual(ids(0, 11))
    spoil()
    expect(heldTombstoneIds('pk')).toEqual(ids(0, 11))
    expect(await countUnsynced()).toBe(11)
    expect(guardMassDelete('pk', ['late'])).toEqual(['late'])
    expect(heldTombstoneIds('pk')).toEqual([...ids(0, 11), 'late'])
  })

  it.each(spoilers)('holds every deletion while a hold record this page never read is unreadable (%s)', (_, spoil) => {
    spoil()
    expect(guardMassDelete('pk', ['a'])).toEqual(['a'])
    expect(heldTombstoneIds('pk')).toEqual(['a'])
  })

  it('keeps held ids that storage could not take when the older stored hold is read again', () => {
    expect(guardMassDelete('pk', ids(0, 11))).toEqual(ids(0, 11))
    const setItem = vi.spyOn(Object.getPrototypeOf(localStorage), 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError')
    })
    expect(guardMassDelete('pk', ['late'])).toEqual(['late'])
    expect(heldTombstoneIds('pk')).toEqual([...ids(0, 11), 'late'])
    // Once storage takes writes again, the next hold stores both sets.
    setItem.mockRestore()
    expect(guardMassDelete('pk', ['later'])).toEqual(['later'])
    expect(JSON.parse(localStorage.getItem(HOLD)!).ids).toEqual([...ids(0, 11), 'late', 'later'])
  })

  it('keeps the hold in memory when storage refuses it too', async () => {
    vi.spyOn(Object.getPrototypeOf(localStorage), 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError')
    })
    expect(guardMassDelete('pk', ['a'])).toEqual(['a'])
    expect(heldTombstoneIds('pk')).toEqual(['a'])
    await createNote('U', '', [], false, 'note', null, { counted: false })
    expect(await countUnsynced()).toBe(2)
    vi.restoreAllMocks()
    clearTombstoneHold()
    expect(heldTombstoneIds('pk')).toEqual([])
  })
})

describe('clearing', () => {
  it('keeps unsynced notes and their waiting pictures', async () => {
    const keep = await createNote('Keep', 'x', [], false, 'note', null, { counted: false })
    const synced = await createNote('Synced', 'y', [], false, 'note', null, { counted: false })
    await raw.notes.update(synced.id, { dirty: 0 })
    await db.imageDedup.bulkPut([
      { hash: 'h1', uuid: 'waiting', encryptedSize: 1, pendingUpload: 1 },
      { hash: 'h2', uuid: 'sent', encryptedSize: 1, pendingUpload: 0 },
    ])
    await db.imageCache.bulkPut([
      { id: 'waiting', data: new Uint8Array([1]), cachedAt: 'x' },
      { id: 'sent', data: new Uint8Array([2]), cachedAt: 'x' },
    ])
    const gen = pullGeneration()
    markPulled(gen)
    expect(restoreGate()).toBe('open')
    await clearLocalNotes({ keepUnsyncedNotes: true })
    expect((await db.notes.toArray()).map((r) => r.id)).toEqual([keep.id])
    expect(await db.imageCache.toCollection().primaryKeys()).toEqual(['waiting'])
    expect(await db.imageDedup.toCollection().primaryKeys()).toEqual(['h1'])
    // The sign-out dropped the pulled flag, and an old generation cannot set it again.
    expect(restoreGate()).toBe('wait')
    markPulled(gen)
    expect(restoreGate()).toBe('wait')
  })
})

describe('tags', () => {
  it.each([
    ['  ##Work, Home ', 'Work Home'],
    ['a\u0007b', 'ab'],
    ['x'.repeat(40), 'x'.repeat(30)],
    ['tag\u3001more', 'tagmore'],
    ['👍🏽'.repeat(10) + 'abc', '👍🏽'.repeat(7)],
  ])('cleanTag(%j) = %j', (input, expected) => {
    expect(cleanTag(input)).toBe(expected)
  })

  it('finds hashtags but not colours, numbers, code or headings', () => {
    const body = '# Heading\n#abc #c0ffee #1st #_x #café/2024\n`#code` [l](#frag) [[#wiki]]\n```\n#fenced\n```\n[#linked]'
    expect(hashtagsIn(body)).toEqual(['_x', 'café/2024', 'linked'])
    expect(hashtagsIn('%% #hidden %% #shown', { stripComments: true })).toEqual(['shown'])
  })

  it('reads front-matter tags in their three forms', () => {
    expect(frontMatterTags('tags:\n  - one\n  - "two"\ntitle: x')).toEqual(['one', 'two'])
    expect(frontMatterTags('Tags: [a, \'b\', #c]')).toEqual(['a', 'b', 'c'])
    expect(frontMatterTags('tag: single')).toEqual(['single'])
  })
})

describe('note splits', () => {
  it('undoes a split only while both halves are as the split left them', async () => {
    const first = await createNote('Long', 'head', [], false, 'note', null, { counted: false })
    const second = await createNote('Long 2', 'tail', [], false, 'note', null, { counted: false })
    const secondAt = (await getNote(second.id))!.updatedAt
    expect(await undoNoteSplit(first.id, second.id, 'head', 'tail', 'head\ntail', '1999-01-01T00:00:00.000Z')).toBe(false)
    expect(await undoNoteSplit(first.id, first.id, 'head', 'tail', 'head\ntail', secondAt)).toBe(false)
    expect(await undoNoteSplit(first.id, second.id, 'head', 'tail', 'head\ntail', secondAt)).toBe(true)
    expect((await getNote(first.id))?.body).toBe('head\ntail')
    expect(await getNote(second.id)).toMatchObject({ deleted: 1, trashed: 1, dirty: 2 })
  })

  it('cuts a series into a copy without calendar source data', async () => {
    const n = await createNote('Weekly', 'b', ['x'], true, 'event', null, { counted: false })
    await updateNote(n.id, { trackers: { journalDate: '2026-01-05', repeat: { every: 'week' }, ics: { uid: 'u' } } })
    const res = await splitSeriesNote(n.id, (row) => ({
      series: { ...row.trackers, repeat: { every: 'week', until: '2026-02-01' } },
      copy: { ...row.trackers, journalDate: '2026-02-02' },
    }))
    expect(res?.copy).toMatchObject({ title: 'Weekly', body: 'b', tags: ['x'], starred: 1, type: 'event', locked: 0 })
    expect(res?.copy.trackers).toEqual({ journalDate: '2026-02-02', repeat: { every: 'week' } })
    expect((await getNote(n.id))?.trackers?.repeat).toEqual({ every: 'week', until: '2026-02-01' })
  })
})

describe('site icons', () => {
  it('does not store a tiny icon and does not fetch it again in the page', async () => {
    const fetchMock = vi.fn(async () => new Response(new Uint8Array(99)))
    vi.stubGlobal('fetch', fetchMock)
    expect(await faviconObjectUrl('https://a.example/favicon.ico')).toBeNull()
    expect(await faviconObjectUrl('https://a.example/favicon.ico')).toBeNull()
    expect(fetchMock).toHaveBeenCalledTimes(1)
    vi.unstubAllGlobals()
  })

  it('keeps a good icon and serves it from memory', async () => {
    const fetchMock = vi.fn(async () => new Response(new Uint8Array(200)))
    vi.stubGlobal('fetch', fetchMock)
    const created = vi.fn(() => 'blob:icon-1')
    URL.createObjectURL = created
    URL.revokeObjectURL = vi.fn()
    expect(await faviconObjectUrl('https://b.example/icon.png')).toBe('blob:icon-1')
    expect(faviconUrlOrFetch('https://b.example/icon.png', () => undefined)).toBe('blob:icon-1')
    expect(fetchMock).toHaveBeenCalledTimes(1)
    await clearFavicons()
    vi.unstubAllGlobals()
  })

  it('calls each waiting callback once however often it asked while the icon loaded', async () => {
    let release!: () => void
    const gate = new Promise<void>((r) => (release = r))
    vi.stubGlobal('fetch', vi.fn(async () => (await gate, new Response(new Uint8Array(200)))))
    URL.createObjectURL = vi.fn(() => 'blob:icon-2')
    URL.revokeObjectURL = vi.fn()
    const editor = vi.fn()
    const row = vi.fn()
    for (let i = 0; i < 50; i++) expect(faviconUrlOrFetch('https://c.example/icon.png', editor)).toBeNull()
    faviconUrlOrFetch('https://c.example/icon.png', row)
    release()
    await vi.waitFor(() => expect(row).toHaveBeenCalledWith('blob:icon-2'))
    expect(editor).toHaveBeenCalledTimes(1)
    expect(row).toHaveBeenCalledTimes(1)
    await clearFavicons()
    vi.unstubAllGlobals()
  })
})
