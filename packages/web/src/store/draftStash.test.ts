import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { NoteRecord } from '@/store/db'

// A fake repository: rows in a map; patchNote runs `make` on a copy of the row
// and refuses locked notes, as the real one does.
const repo = vi.hoisted(() => {
  const rows = new Map<string, Record<string, unknown>>()
  let clock = Date.parse('2026-03-01T12:00:00.000Z')
  const state = { beforePatch: null as null | (() => void), writes: [] as { id: string; body: unknown; editedAt?: string }[] }
  return {
    rows,
    state,
    tick: () => new Date(++clock).toISOString(),
    getNote: async (id: string) => {
      const row = rows.get(id)
      return row ? { ...row } : undefined
    },
    patchNote: async (id: string, make: (row: unknown) => Record<string, unknown> | null, options?: { editedAt?: string }) => {
      state.beforePatch?.()
      const row = rows.get(id)
      if (!row) return null
      const patch = make({ ...row })
      if (!patch) return null
      if (row.locked === 1 && 'body' in patch) return null
      Object.assign(row, patch, { updatedAt: new Date(++clock).toISOString(), editedAt: options?.editedAt })
      state.writes.push({ id, body: patch.body, editedAt: options?.editedAt })
      return patch
    },
  }
})
vi.mock('@/store/notesRepo', () => ({ getNote: repo.getNote, patchNote: repo.patchNote }))

const demo = vi.hoisted(() => ({ on: false }))
vi.mock('@/lib/demo', () => ({ isDemo: () => demo.on }))

import { db } from '@/store/db'
import { setLocalDataKey, clearLocalKey, setSealingEnabled } from '@/store/localSeal'
import { cyrb53 } from '@/store/noteMerge'
import { baseHash, bodyDigest, clearDrafts, draftSeq, dropDraft, dropOwnDraft, keepDraft, KEPT_ROW, LEGACY_KEPT_KEY, RECOVER_LOCK, RECOVER_WAIT_MS, recoverDrafts, setDraftResolver, STASH_KEY } from './draftStash'

const KEY = new Uint8Array(32).map((_, i) => i + 1)
const AT = '2026-03-01T10:00:00.000Z'

class FakeStorage {
  data = new Map<string, string>()
  full = false
  getItem = vi.fn((k: string) => this.data.get(k) ?? null)
  setItem = vi.fn((k: string, v: string) => {
    if (this.full) throw new DOMException('full', 'QuotaExceededError')
    this.data.set(k, v)
  })
  removeItem = vi.fn((k: string) => void this.data.delete(k))
}
let storage: FakeStorage
let warn: ReturnType<typeof vi.spyOn>

const stash = () => (storage.data.has(STASH_KEY) ? JSON.parse(storage.data.get(STASH_KEY)!) : null)
/** The kept draft's row as stored in the database, or null. */
const keptRaw = async () => ((await db.kv.get(KEPT_ROW))?.value as string | undefined) ?? null
const kept = async () => {
  const raw = await keptRaw()
  return raw === null ? null : JSON.parse(raw)
}
const warned = () => warn.mock.calls.map((c: unknown[]) => c[0])

function row(id: string, body: string, extra: Partial<NoteRecord> = {}): void {
  repo.rows.set(id, { id, body, updatedAt: '2026-03-01T09:00:00.000Z', deleted: 0, locked: 0, ...extra })
}

beforeEach(async () => {
  // The copies made are remembered in the database, which outlives a test.
  await db.kv.clear()
  storage = new FakeStorage()
  vi.stubGlobal('localStorage', storage)
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(new Date(AT))
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
  repo.rows.clear()
  repo.state.beforePatch = null
  repo.state.writes = []
  demo.on = false
  setSealingEnabled(true)
  setLocalDataKey(KEY)
  setDraftResolver(null)
})

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
  // The database spies of a test that failed half-way, too.
  vi.restoreAllMocks()
  warn.mockRestore()
  clearLocalKey()
  setSealingEnabled(false)
})

describe('keeping a draft', () => {
  it('writes a plain record with sealing off, its seq growing', () => {
    setSealingEnabled(false)
    const before = draftSeq()
    keepDraft('n1', 'hello')
    expect(stash()).toMatchObject({ noteId: 'n1', body: 'hello', at: AT, seq: before + 1 })
    expect(stash().tab).toMatch(/^[0-9a-z]+$/)
    keepDraft('n1', 'hello again')
    expect(stash().seq).toBe(before + 2)
    expect(draftSeq()).toBe(before + 2)
  })

  it.each<[string, string | null, number]>([
    ['without a base: version 2', null, 2],
    ['with a base: version 4', 'the body the editor showed', 4],
  ])('sealed %s holds no plain text', (_, base, version) => {
    setDraftResolver(() => base)
    keepDraft('n1', 'secret words')
    const raw = storage.data.get(STASH_KEY)!
    expect(raw).not.toContain('secret')
    expect(stash()).toMatchObject({ v: version, noteId: 'n1', at: AT })
    expect(stash()).not.toHaveProperty('body')
    expect(stash().sealed).toMatch(/^[A-Za-z0-9+/]+=*:[A-Za-z0-9+/]+=*$/)
  })

  it('writes nothing and logs without a local key', () => {
    clearLocalKey()
    keepDraft('n1', 'text')
    expect(storage.setItem).not.toHaveBeenCalled()
    expect(warned()).toContain('seal:stash-skipped-no-key')
  })

  it('keeps 2,000,000 characters but not 2,000,001', () => {
    setSealingEnabled(false)
    keepDraft('n1', 'x'.repeat(2_000_001))
    expect(stash()).toBeNull()
    keepDraft('n1', 'x'.repeat(2_000_000))
    expect(stash().body.length).toBe(2_000_000)
  })

  it('keeps and recovers nothing in demo mode', async () => {
    demo.on = true
    keepDraft('n1', 'text')
    expect(stash()).toBeNull()
    storage.data.set(STASH_KEY, JSON.stringify({ noteId: 'n1', body: 'x', at: AT }))
    row('n1', 'old')
    expect(await recoverDrafts(async () => true)).toBe(false)
    expect(storage.data.has(STASH_KEY)).toBe(true)
  })

  it('ignores a full storage', () => {
    storage.full = true
    expect(() => keepDraft('n1', 'text')).not.toThrow()
  })

  it('base hash and digest', () => {
    expect(baseHash('abc')).toBe(`3:${cyrb53('abc', 0)}`)
    expect(baseHash('abc')).not.toBe(baseHash('abd'))
    // SHA-256("abc") begins ba7816bf8f01cfea414140de5dae2223.
    expect(bodyDigest('abc')).toBe('ba7816bf8f01cfea414140de5dae2223')
  })
})

describe('dropping a draft', () => {
  it('drops only the named note, and only own keeps up to the number', () => {
    keepDraft('n1', 'a')
    dropDraft('n2')
    expect(stash()).not.toBeNull()
    const mine = draftSeq()
    dropOwnDraft('n1', mine - 1)
    expect(stash()).not.toBeNull()
    dropOwnDraft('n1', mine)
    expect(stash()).toBeNull()
    keepDraft('n1', 'a')
    dropDraft('n1')
    expect(stash()).toBeNull()
  })

  it('two pages have their own tab and seq: the one saving last does not remove the other\'s newer draft', async () => {
    const pageA = { keepDraft, dropOwnDraft, draftSeq }
    vi.resetModules()
    const pageB = await import('./draftStash')
    pageA.keepDraft('n1', 'from A')
    const seqA = pageA.draftSeq()
    const tabA = stash().tab
    pageB.keepDraft('n1', 'from B')
    expect(stash().tab).not.toBe(tabA)
    expect(stash().seq).toBe(1)
    // A's save finishes later: B's stash stays, even though B's seq is lower.
    pageA.dropOwnDraft('n1', seqA)
    expect(stash()).not.toBeNull()
    pageB.dropOwnDraft('n1', pageB.draftSeq())
    expect(stash()).toBeNull()
  })
})

type Form = 'plain' | 'v2' | 'v4'

function keepAs(form: Form, id: string, text: string, base = 'base body'): void {
  setSealingEnabled(form !== 'plain')
  setDraftResolver(form === 'v4' ? () => base : null)
  keepDraft(id, text)
  setSealingEnabled(true)
}

describe('recovering drafts', () => {
  const later = '2026-03-01T11:00:00.000Z'
  const earlier = '2026-03-01T09:00:00.000Z'

  it.each<[string, Form, () => void, 'applied' | 'dropped' | 'copy' | 'kept-v3' | 'kept-as-is']>([
    ['v4 same: the body already holds the text', 'v4', () => row('n1', 'typed'), 'dropped'],
    ['v4 same: the note is deleted', 'v4', () => row('n1', 'base body', { deleted: 1 }), 'dropped'],
    ['v4 write: the body is still the base', 'v4', () => row('n1', 'base body'), 'applied'],
    ['v4 newer: moved on at or after the draft', 'v4', () => row('n1', 'elsewhere', { updatedAt: later }), 'dropped'],
    ['v4 moved: another body, not newer', 'v4', () => row('n1', 'elsewhere', { updatedAt: earlier }), 'copy'],
    ['v4 refused: a locked note', 'v4', () => row('n1', 'base body', { locked: 1 }), 'kept-v3'],
    ['v4 no row', 'v4', () => {}, 'dropped'],
    ['v2 write', 'v2', () => row('n1', 'old', { updatedAt: earlier }), 'applied'],
    ['v2 newer', 'v2', () => row('n1', 'old', { updatedAt: AT }), 'dropped'],
    ['v2 equal body', 'v2', () => row('n1', 'typed', { updatedAt: earlier }), 'dropped'],
    ['v2 refused', 'v2', () => row('n1', 'old', { updatedAt: earlier, locked: 1 }), 'kept-v3'],
    ['v2 row changed in between', 'v2', () => {
      row('n1', 'old', { updatedAt: earlier })
      repo.state.beforePatch = () => Object.assign(repo.rows.get('n1')!, { body: 'moved', updatedAt: later })
    }, 'kept-as-is'],
    ['plain write', 'plain', () => row('n1', 'old', { updatedAt: earlier }), 'applied'],
    ['plain newer', 'plain', () => row('n1', 'old', { updatedAt: later }), 'dropped'],
    ['plain deleted', 'plain', () => row('n1', 'old', { updatedAt: earlier, deleted: 1 }), 'dropped'],
    ['plain refused', 'plain', () => row('n1', 'old', { updatedAt: earlier, locked: 1 }), 'kept-v3'],
  ])('%s', async (_, form, setup, outcome) => {
    keepAs(form, 'n1', 'typed')
    const record = stash()
    setup()
    const bodyBefore = repo.rows.get('n1')?.body
    const makeCopy = vi.fn(async () => true)
    const applied = await recoverDrafts(makeCopy)
    expect(applied).toBe(outcome === 'applied')
    expect(stash()).toBeNull()
    if (outcome === 'applied') {
      expect(repo.rows.get('n1')!.body).toBe('typed')
      expect(repo.state.writes).toEqual([{ id: 'n1', body: 'typed', editedAt: AT }])
    } else if (outcome !== 'kept-as-is') expect(repo.rows.get('n1')?.body).toBe(bodyBefore)
    if (outcome === 'copy') {
      expect(makeCopy).toHaveBeenCalledWith(expect.objectContaining({ id: 'n1', body: 'elsewhere' }), 'typed')
      expect(warned()).toContain('seal:stash-kept-as-copy')
    } else expect(makeCopy).not.toHaveBeenCalled()
    if (outcome === 'kept-v3') {
      expect((await kept())).toMatchObject({ v: 3, noteId: 'n1', at: AT })
      expect((await keptRaw())).not.toContain('typed')
    } else if (outcome === 'kept-as-is') expect((await kept())).toEqual(record)
    else expect((await kept())).toBeNull()
  })

  it('a moved draft whose copy fails is kept unchanged', async () => {
    keepAs('v4', 'n1', 'typed')
    const record = stash()
    row('n1', 'elsewhere', { updatedAt: earlier })
    expect(await recoverDrafts(async () => false)).toBe(false)
    expect((await kept())).toEqual(record)
  })

  it('a kept version 3 applies once the note can be written, and is superseded when the body moved', async () => {
    keepAs('v2', 'n1', 'typed')
    row('n1', 'old', { updatedAt: earlier, locked: 1 })
    await recoverDrafts(async () => true)
    expect((await kept())?.v).toBe(3)
    // Still locked: kept, the row not rewritten.
    const before = await keptRaw()
    const put = vi.spyOn(db.kv, 'put')
    await recoverDrafts(async () => true)
    expect(await keptRaw()).toBe(before)
    expect(put.mock.calls.filter(([r]) => r.key === KEPT_ROW)).toEqual([])
    put.mockRestore()
    repo.rows.get('n1')!.locked = 0
    expect(await recoverDrafts(async () => true)).toBe(true)
    expect(repo.rows.get('n1')!.body).toBe('typed')
    expect((await kept())).toBeNull()

    keepAs('v2', 'n2', 'draft two')
    row('n2', 'old', { updatedAt: earlier, locked: 1 })
    await recoverDrafts(async () => true)
    Object.assign(repo.rows.get('n2')!, { locked: 0, body: 'edited elsewhere' })
    expect(await recoverDrafts(async () => true)).toBe(false)
    expect(warned()).toContain('seal:stash-superseded')
    expect(repo.rows.get('n2')!.body).toBe('edited elsewhere')
    expect((await kept())).toBeNull()
  })

  it('holds one kept draft: a second one is lost with a log', async () => {
    keepAs('v2', 'n1', 'first')
    row('n1', 'old', { updatedAt: earlier, locked: 1 })
    await recoverDrafts(async () => true)
    const firstKept = (await kept())
    keepAs('v2', 'n2', 'second')
    row('n2', 'old', { updatedAt: earlier, locked: 1 })
    await recoverDrafts(async () => true)
    expect(warned()).toContain('seal:stash-kept-replaced')
    // The stash is decided first, so its draft takes the slot.
    expect((await kept()).noteId).toBe('n2')
    expect((await kept())).not.toEqual(firstKept)
  })

  it('drops unreadable records, records without a note or time, and sealed ones without a key', async () => {
    for (const raw of ['not json', '[]', JSON.stringify({ body: 'x', at: AT }), JSON.stringify({ noteId: 'n1', body: 'x' }), JSON.stringify({ v: 2, noteId: 'n1', sealed: 'AAAA:BBBB', at: AT })]) {
      storage.data.set(STASH_KEY, raw)
      row('n1', 'old', { updatedAt: earlier })
      expect(await recoverDrafts(async () => true)).toBe(false)
      expect(stash()).toBeNull()
      expect(repo.rows.get('n1')!.body).toBe('old')
    }
    expect(warned()).toContain('seal:stash-open-failed')
    keepAs('v2', 'n1', 'typed')
    clearLocalKey()
    expect(await recoverDrafts(async () => true)).toBe(false)
    expect(repo.rows.get('n1')!.body).toBe('old')
  })

  it.each<[string, () => Promise<void>]>([
    ['a stash', async () => {}],
    ['a kept draft', async () => {
      await db.kv.put({ key: KEPT_ROW, value: storage.data.get(STASH_KEY)! })
      storage.data.delete(STASH_KEY)
    }],
    ['a stash and a kept draft of another note', async () => {
      const first = storage.data.get(STASH_KEY)!
      keepAs('v2', 'n2', 'second draft')
      row('n2', 'old two', { updatedAt: earlier })
      await db.kv.put({ key: KEPT_ROW, value: first })
    }],
  ])('keeps %s sealed while the local key is not loaded, and applies it once the key is there', async (_, setup) => {
    keepAs('v4', 'n1', 'typed before the reload')
    row('n1', 'base body', { updatedAt: earlier })
    await setup()
    const slotBefore = storage.data.get(STASH_KEY)
    const keptBefore = await keptRaw()
    clearLocalKey()
    expect(await recoverDrafts(async () => true)).toBe(false)
    expect(storage.data.get(STASH_KEY)).toBe(slotBefore)
    expect(await keptRaw()).toBe(keptBefore)
    expect(repo.state.writes).toEqual([])
    setLocalDataKey(KEY)
    expect(await recoverDrafts(async () => true)).toBe(true)
    expect(repo.rows.get('n1')!.body).toBe('typed before the reload')
    if (repo.rows.has('n2')) expect(repo.rows.get('n2')!.body).toBe('second draft')
    expect(stash()).toBeNull()
    expect(await kept()).toBeNull()
  })

  it.each<Form>(['plain', 'v2', 'v4'])('a %s record whose time is not a time is dropped and writes no bad edit time', async (form) => {
    keepAs(form, 'n1', 'typed')
    storage.data.set(STASH_KEY, JSON.stringify({ ...stash(), at: 'soon' }))
    row('n1', 'base body', { updatedAt: earlier })
    expect(await recoverDrafts(async () => true)).toBe(false)
    expect(repo.state.writes).toEqual([])
    expect(repo.rows.get('n1')!.body).toBe('base body')
    expect(stash()).toBeNull()
    expect((await kept())).toBeNull()
  })

  it('a record sealed for one note does not open as another', async () => {
    keepAs('v2', 'n1', 'typed')
    const moved = { ...stash(), noteId: 'n2' }
    storage.data.set(STASH_KEY, JSON.stringify(moved))
    row('n2', 'old', { updatedAt: earlier })
    expect(await recoverDrafts(async () => true)).toBe(false)
    expect(repo.rows.get('n2')!.body).toBe('old')
    expect(warned()).toContain('seal:stash-open-failed')
  })

  it('never writes a kept plain record in the clear while sealing is on', async () => {
    keepAs('plain', 'n1', 'typed words')
    row('n1', 'old', { updatedAt: earlier })
    repo.state.beforePatch = () => Object.assign(repo.rows.get('n1')!, { body: 'moved', updatedAt: later })
    await recoverDrafts(async () => true)
    expect((await kept())).toMatchObject({ v: 2, noteId: 'n1' })
    expect((await keptRaw())).not.toContain('typed')
  })
})

/** Stands in for the origin's Web Locks: requests for one name run one after another, in order. */
function stubLocks() {
  const tails = new Map<string, Promise<unknown>>()
  const names: string[] = []
  const request = async <T>(name: string, options: { signal?: AbortSignal }, run: () => Promise<T>): Promise<T> => {
    names.push(name)
    const before = tails.get(name) ?? Promise.resolve()
    // A request aborted while it waits leaves the queue without running.
    const mine = before.then(() => {
      if (options.signal?.aborted) throw new DOMException('aborted', 'AbortError')
      return run()
    })
    tails.set(name, mine.catch(() => {}))
    outstanding.push(name)
    void mine.catch(() => {}).then(() => outstanding.splice(outstanding.indexOf(name), 1))
    return mine
  }
  // Held and waiting requests alike: which is which does not matter here.
  const outstanding: string[] = []
  const query = async () => ({ held: outstanding.map((name) => ({ name })), pending: [] })
  vi.stubGlobal('navigator', { locks: { request, query } })
  return names
}

/** A second page of the origin: its own module instances over the same storage, repository and key. */
async function secondPage() {
  vi.resetModules()
  const seal = await import('@/store/localSeal')
  seal.setSealingEnabled(true)
  seal.setLocalDataKey(KEY)
  return import('./draftStash')
}

describe('the kept draft in the database', () => {
  const earlier = '2026-03-01T09:00:00.000Z'

  /** A draft of a read-only note, stashed as a page leaving does. */
  function stashForReadOnly(text = 'typed'): string {
    keepAs('v2', 'n1', text)
    row('n1', 'old', { updatedAt: earlier, locked: 1 })
    return storage.data.get(STASH_KEY)!
  }

  it('holds the draft a start keeps, never in localStorage, and nothing of its text in the clear', async () => {
    stashForReadOnly('words typed on a read-only note')
    expect(await recoverDrafts(async () => true)).toBe(false)
    expect(await kept()).toMatchObject({ v: 3, noteId: 'n1', at: AT })
    expect(await keptRaw()).not.toContain('words typed')
    expect([...storage.data.keys()]).toEqual([])
    expect(storage.setItem).toHaveBeenCalledTimes(1)
  })

  it.each<[string, () => void, boolean]>([
    ['nothing stashed or kept: no lock', () => {}, false],
    ['a stash: the lock', () => void stashForReadOnly(), true],
    ['a kept draft: the lock', () => void db.kv.put({ key: KEPT_ROW, value: stashForReadOnly() }).then(() => storage.data.delete(STASH_KEY)), true],
    ['the kept slot of an earlier version: the lock', () => {
      storage.data.set(LEGACY_KEPT_KEY, stashForReadOnly())
      storage.data.delete(STASH_KEY)
    }, true],
  ])('a start with %s', async (_, setup, locked) => {
    setup()
    await vi.waitFor(async () => expect(storage.data.size > 0 || (await db.kv.count()) > 0).toBe(locked))
    const names = stubLocks()
    await recoverDrafts(async () => true)
    expect(names).toEqual(locked ? [RECOVER_LOCK] : [])
  })

  it('a start with nothing stored still waits for a recovery under way elsewhere, whose writes its first read must see', async () => {
    const names = stubLocks()
    let release: () => void = () => {}
    const elsewhere = navigator.locks.request(RECOVER_LOCK, {}, () => new Promise<void>((resolve) => (release = resolve)))
    let done = false
    const start = recoverDrafts(async () => true).finally(() => (done = true))
    await vi.waitFor(() => expect(names).toEqual([RECOVER_LOCK, RECOVER_LOCK]))
    expect(done).toBe(false)
    release()
    await elsewhere
    expect(await start).toBe(false)
  })

  describe('moving the kept slot of an earlier version', () => {
    it.each<[string, () => void, 'moved' | 'applied']>([
      ['a draft still held back moves as it is', () => row('n1', 'old', { updatedAt: earlier, locked: 1 }), 'moved'],
      ['a draft its note can take now is applied', () => row('n1', 'old', { updatedAt: earlier }), 'applied'],
    ])('%s, once, and the slot is removed', async (_, setup, outcome) => {
      keepAs('v2', 'n1', 'kept by an earlier version')
      const legacy = storage.data.get(STASH_KEY)!
      storage.data.delete(STASH_KEY)
      storage.data.set(LEGACY_KEPT_KEY, legacy)
      setup()
      expect(await recoverDrafts(async () => true)).toBe(outcome === 'applied')
      expect(storage.data.has(LEGACY_KEPT_KEY)).toBe(false)
      if (outcome === 'applied') {
        expect(repo.rows.get('n1')!.body).toBe('kept by an earlier version')
        expect(await kept()).toBeNull()
        return
      }
      // Held against the stored body, as any refused write is; sealed, so nothing in the clear.
      expect(await kept()).toMatchObject({ v: 3, noteId: 'n1', at: AT })
      expect(await keptRaw()).not.toContain('earlier version')
      // Shown the slot again (another window's view a moment late): not moved a second time.
      const movedRow = await keptRaw()
      storage.data.set(LEGACY_KEPT_KEY, legacy)
      expect(await recoverDrafts(async () => true)).toBe(false)
      expect(await keptRaw()).toBe(movedRow)
      expect(warned()).not.toContain('seal:stash-kept-replaced')
      storage.data.delete(LEGACY_KEPT_KEY)
      repo.rows.get('n1')!.locked = 0
      expect(await recoverDrafts(async () => true)).toBe(true)
      expect(repo.rows.get('n1')!.body).toBe('kept by an earlier version')
      expect(await kept()).toBeNull()
    })

    it('a plain record of an earlier version is sealed on its way in while sealing is on', async () => {
      storage.data.set(LEGACY_KEPT_KEY, JSON.stringify({ noteId: 'n1', body: 'plain words kept before', at: AT }))
      row('n1', 'old', { updatedAt: earlier })
      // The row changes while the draft is written: kept as it was, sealed.
      repo.state.beforePatch = () => Object.assign(repo.rows.get('n1')!, { body: 'moved', updatedAt: '2026-03-01T08:00:00.000Z' })
      expect(await recoverDrafts(async () => true)).toBe(false)
      expect(await kept()).toMatchObject({ v: 2, noteId: 'n1', at: AT })
      expect(await keptRaw()).not.toContain('plain words')
      expect(storage.data.has(LEGACY_KEPT_KEY)).toBe(false)
    })
  })

  describe('a database that fails', () => {
    it.each<[string, string]>([
      ['the stash', STASH_KEY],
      ['the kept slot of an earlier version', LEGACY_KEPT_KEY],
    ])('a write that fails leaves %s where it was, and the next start keeps its draft', async (_, slot) => {
      const raw = stashForReadOnly()
      storage.data.delete(STASH_KEY)
      storage.data.set(slot, raw)
      const put = vi.spyOn(db.kv, 'put').mockRejectedValue(new DOMException('disk full', 'QuotaExceededError'))
      expect(await recoverDrafts(async () => true)).toBe(false)
      expect(put).toHaveBeenCalled()
      expect(storage.data.get(slot)).toBe(raw)
      expect(await kept()).toBeNull()
      expect(warned()).toContain('seal:stash-kept-lost')
      put.mockRestore()
      expect(await recoverDrafts(async () => true)).toBe(false)
      expect(await kept()).toMatchObject({ v: 3, noteId: 'n1' })
      expect(storage.data.has(slot)).toBe(false)
      repo.rows.get('n1')!.locked = 0
      expect(await recoverDrafts(async () => true)).toBe(true)
      expect(repo.rows.get('n1')!.body).toBe('typed')
    })

    it('a kept draft applied while the write of the row fails is found applied by the next start', async () => {
      stashForReadOnly()
      await recoverDrafts(async () => true)
      repo.rows.get('n1')!.locked = 0
      const remove = vi.spyOn(db.kv, 'delete').mockRejectedValue(new DOMException('disk full', 'QuotaExceededError'))
      expect(await recoverDrafts(async () => true)).toBe(true)
      expect(remove).toHaveBeenCalled()
      expect(await kept()).toMatchObject({ v: 3, noteId: 'n1' })
      remove.mockRestore()
      repo.state.writes = []
      expect(await recoverDrafts(async () => true)).toBe(false)
      expect(repo.state.writes).toEqual([])
      expect(await kept()).toBeNull()
    })

    it('a database that never answers holds a start no longer than the bounded wait', async () => {
      vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] })
      vi.setSystemTime(new Date(AT))
      const names = stubLocks()
      // Held by an upgrade in another tab, say: the look for a kept draft never comes back.
      vi.spyOn(db.kv, 'get').mockReturnValue(new Promise(() => {}) as ReturnType<typeof db.kv.get>)
      const start = recoverDrafts(async () => true)
      await vi.advanceTimersByTimeAsync(RECOVER_WAIT_MS)
      expect(await start).toBe(false)
      expect(warned()).toContain('seal:stash-recovery-timeout')
      expect(names).toEqual([])
    })

    it('a read that fails touches no slot', async () => {
      const raw = stashForReadOnly()
      storage.data.set(LEGACY_KEPT_KEY, raw)
      const read = vi.spyOn(db.kv, 'get').mockRejectedValue(new DOMException('gone', 'UnknownError'))
      await expect(recoverDrafts(async () => true)).rejects.toThrow()
      expect(read).toHaveBeenCalled()
      expect(storage.data.get(STASH_KEY)).toBe(raw)
      expect(storage.data.get(LEGACY_KEPT_KEY)).toBe(raw)
      expect(storage.removeItem).not.toHaveBeenCalled()
      expect(repo.state.writes).toEqual([])
    })
  })

  it('clearing the drafts removes the kept row and the slots', async () => {
    stashForReadOnly()
    await recoverDrafts(async () => true)
    stashForReadOnly('another')
    storage.data.set(LEGACY_KEPT_KEY, storage.data.get(STASH_KEY)!)
    await clearDrafts()
    expect([...storage.data.keys()]).toEqual([])
    expect(await db.kv.count()).toBe(0)
  })

  it.each([
    ['with Web Locks', true],
    ['without Web Locks', false],
  ])('a device given to another account while a recovery runs keeps nothing of the draft (%s)', async (_, withLocks) => {
    if (withLocks) stubLocks()
    keepAs('v4', 'n1', 'typed')
    row('n1', 'elsewhere', { updatedAt: '2026-03-01T09:00:00.000Z' })
    // The wipe starts while the recovery waits on its copy, which then fails: the notes are gone.
    let cleared: Promise<void> | null = null
    expect(
      await recoverDrafts(async () => {
        cleared = clearDrafts()
        return false
      }),
    ).toBe(false)
    await cleared
    expect([...storage.data.keys()]).toEqual([])
    expect(await db.kv.count()).toBe(0)
  })
})

describe('two pages starting at once', () => {
  const earlier = '2026-03-01T09:00:00.000Z'
  /** The reads of a start looking whether there is anything to recover. */
  const LOOKED = [[STASH_KEY], [LEGACY_KEPT_KEY]]

  /** A kept slot holding a draft of n1 that a start before could not settle. */
  const keptCases: [string, () => Promise<void>, 'copy' | 'write'][] = [
    ['a moved draft whose copy failed before', async () => {
      keepAs('v4', 'n1', 'typed')
      row('n1', 'elsewhere', { updatedAt: earlier })
      await recoverDrafts(async () => false)
    }, 'copy'],
    ['a draft of a note locked before, writable now', async () => {
      keepAs('v2', 'n1', 'typed')
      row('n1', 'old', { updatedAt: earlier, locked: 1 })
      await recoverDrafts(async () => true)
      repo.rows.get('n1')!.locked = 0
    }, 'write'],
  ]

  it.each(keptCases)('%s is applied by one page only, and the slot is gone for both', async (_, setup, outcome) => {
    await setup()
    expect((await kept())).not.toBeNull()
    repo.state.writes = []
    const names = stubLocks()
    const pageB = await secondPage()
    const copiesA = vi.fn(async () => true)
    const copiesB = vi.fn(async () => true)
    const [appliedA, appliedB] = await Promise.all([recoverDrafts(copiesA), pageB.recoverDrafts(copiesB)])
    expect(names).toEqual([RECOVER_LOCK, RECOVER_LOCK])
    expect(copiesA.mock.calls.length + copiesB.mock.calls.length).toBe(outcome === 'copy' ? 1 : 0)
    expect(repo.state.writes).toEqual(outcome === 'write' ? [{ id: 'n1', body: 'typed', editedAt: AT }] : [])
    expect([appliedA, appliedB]).toEqual(outcome === 'write' ? [true, false] : [false, false])
    expect((await kept())).toBeNull()
  })

  /** A moved draft in the slot whose copy a start before failed to make. */
  async function movedDraftIn(slot: string): Promise<string> {
    keepAs('v4', 'n1', 'typed')
    row('n1', 'elsewhere', { updatedAt: earlier })
    const raw = storage.data.get(STASH_KEY)!
    storage.data.delete(STASH_KEY)
    storage.data.set(slot, raw)
    return raw
  }

  it.each([
    ['the stash', STASH_KEY],
    ['the kept slot of an earlier version', LEGACY_KEPT_KEY],
  ])('a page still shown %s as it was before the other settled it makes no second copy and removes no newer slot', async (_, slot) => {
    const raw = await movedDraftIn(slot)
    stubLocks()
    const pageB = await secondPage()
    const copiesA = vi.fn(async () => true)
    const copiesB = vi.fn(async () => true)
    expect(await recoverDrafts(copiesA)).toBe(false)
    expect(storage.data.has(slot)).toBe(false)
    expect(await kept()).toBeNull()
    // Another window's localStorage catches up with a removal a moment later than the lock passes;
    // by the time it would remove the slot, a page may have written a newer draft there.
    storage.data.set(slot, raw)
    storage.removeItem.mockClear()
    expect(await pageB.recoverDrafts(copiesB)).toBe(false)
    expect(copiesA).toHaveBeenCalledTimes(1)
    expect(copiesB).not.toHaveBeenCalled()
    expect(storage.removeItem).not.toHaveBeenCalled()
    expect(await kept()).toBeNull()
  })

  it('a page still shown the older kept draft, already applied, leaves the newer one the other kept', async () => {
    // A draft a start before kept for a read-only note, writable now; and a newer draft of another read-only note.
    keepAs('v2', 'n1', 'older')
    row('n1', 'old', { updatedAt: earlier, locked: 1 })
    await recoverDrafts(async () => true)
    repo.rows.get('n1')!.locked = 0
    keepAs('v2', 'n2', 'newer')
    row('n2', 'old', { updatedAt: earlier, locked: 1 })
    const stashed = storage.data.get(STASH_KEY)!
    stubLocks()
    const pageB = await secondPage()
    expect(await recoverDrafts(async () => true)).toBe(true)
    expect(repo.rows.get('n1')!.body).toBe('older')
    expect(await kept()).toMatchObject({ v: 3, noteId: 'n2' })
    // Page B is still shown the stash: it neither decides it again nor loses the kept draft.
    storage.data.set(STASH_KEY, stashed)
    expect(await pageB.recoverDrafts(async () => true)).toBe(false)
    expect(await kept()).toMatchObject({ v: 3, noteId: 'n2' })
    repo.rows.get('n2')!.locked = 0
    expect(await pageB.recoverDrafts(async () => true)).toBe(true)
    expect(repo.rows.get('n2')!.body).toBe('newer')
  })

  it('the second page reads the slots only once the first has left them', async () => {
    await keptCases[0][1]()
    const names = stubLocks()
    const pageB = await secondPage()
    let release: (done: boolean) => void = () => {}
    const copiesA = vi.fn(() => new Promise<boolean>((resolve) => (release = resolve)))
    const copiesB = vi.fn(async () => true)
    const first = recoverDrafts(copiesA)
    await vi.waitFor(() => expect(copiesA).toHaveBeenCalledTimes(1))
    storage.getItem.mockClear()
    const second = pageB.recoverDrafts(copiesB)
    // The first page's copy is still pending: the second page only looks whether there is anything
    // to wait for, and waits without reading the slots for their drafts.
    await vi.waitFor(() => expect(names).toHaveLength(2))
    for (let i = 0; i < 20; i++) await Promise.resolve()
    expect(storage.getItem.mock.calls).toEqual(LOOKED)
    // The copy fails: the slot keeps the draft, and the second page settles it.
    release(false)
    expect(await first).toBe(false)
    expect(await second).toBe(false)
    expect(copiesB).toHaveBeenCalledTimes(1)
    expect((await kept())).toBeNull()
  })

  it('without Web Locks the calls of one page still take turns', async () => {
    vi.stubGlobal('navigator', {})
    await keptCases[0][1]()
    const copies = vi.fn(async () => true)
    await Promise.all([recoverDrafts(copies), recoverDrafts(copies), recoverDrafts(copies)])
    expect(copies).toHaveBeenCalledTimes(1)
    expect((await kept())).toBeNull()
  })

  describe('a recovery that never finishes', () => {
    beforeEach(() => {
      vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] })
      vi.setSystemTime(new Date(AT))
    })

    /** Page A's copy hangs while it holds the lock; returns the copy's release. */
    async function hungFirstPage() {
      await keptCases[0][1]()
      let release: (done: boolean) => void = () => {}
      const copiesA = vi.fn(() => new Promise<boolean>((resolve) => (release = resolve)))
      const first = recoverDrafts(copiesA)
      // Not vi.waitFor: under fake timers it moves the clock on. The database answers in
      // macrotasks of its own, which the fake timers leave alone.
      for (let i = 0; i < 200 && !copiesA.mock.calls.length; i++) await new Promise((resolve) => setImmediate(resolve))
      expect(copiesA).toHaveBeenCalledTimes(1)
      return { first, release: (done: boolean) => release(done) }
    }

    it.each([
      ['with Web Locks', true],
      ['without Web Locks', false],
    ])('%s: a start behind a holder that never finishes reads the notes after a bounded wait, and the slot is applied once', async (_, withLocks) => {
      if (withLocks) stubLocks()
      else vi.stubGlobal('navigator', {})
      const { first, release } = await hungFirstPage()
      // A page of its own with Web Locks; the same page's next call without them.
      const page = withLocks ? await secondPage() : { recoverDrafts }
      const copiesB = vi.fn(async () => true)
      storage.getItem.mockClear()
      const second = page.recoverDrafts(copiesB)
      await vi.advanceTimersByTimeAsync(RECOVER_WAIT_MS)
      // Both starts go on; the waiting one only looked whether there was anything to wait for.
      expect(await first).toBe(false)
      expect(await second).toBe(false)
      expect(storage.getItem.mock.calls).toEqual(LOOKED)
      expect(warned()).toContain('seal:stash-recovery-timeout')
      // The holder's copy fails long after: the slot stays for the next start, the waiter never runs.
      release(false)
      await vi.advanceTimersByTimeAsync(RECOVER_WAIT_MS)
      expect((await kept())).not.toBeNull()
      expect(copiesB).not.toHaveBeenCalled()
      // The next start settles it with one copy.
      const copiesC = vi.fn(async () => true)
      expect(await recoverDrafts(copiesC)).toBe(false)
      expect(copiesC).toHaveBeenCalledTimes(1)
      expect((await kept())).toBeNull()
    })

    it('a recovery that finishes in time is not cut short', async () => {
      stubLocks()
      const { first, release } = await hungFirstPage()
      await vi.advanceTimersByTimeAsync(RECOVER_WAIT_MS - 1)
      release(true)
      expect(await first).toBe(false)
      expect((await kept())).toBeNull()
      expect(warned()).not.toContain('seal:stash-recovery-timeout')
    })
  })
})
