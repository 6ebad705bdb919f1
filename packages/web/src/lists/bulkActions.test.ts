// @vitest-environment jsdom
// Bulk actions over the real repository: one transaction per action, all or nothing.
import 'fake-indexeddb/auto'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { randomBytes } from '@marrowleaf/crypto'
import { bootLanguage } from '@/i18n/i18n'
import { db, type NoteRecord } from '@/store/db'
import { setLocalDataKey, setSealingEnabled } from '@/store/localSeal'
import { createNote, getNote, listNotes, restoreNotes, setLocked } from '@/store/notesRepo'
import { updateSettings } from '@/store/userSettings'
import { createProtectedAccess } from '@/workspace/protectedAccess'
import { createWorkspaceStore } from '@/workspace/workspaceStore'
import { createBulkActions, trashRequest } from './bulkActions'
import { selectionFor } from './selection'
import { tagChoices } from './SelectionToolbar'

beforeAll(async () => {
  await bootLanguage
  setLocalDataKey(randomBytes(32))
  setSealingEnabled(true)
})

let unhook: () => void = () => {}
beforeEach(async () => {
  localStorage.clear()
  await Promise.all(db.tables.map((t) => t.clear()))
})
afterEach(() => unhook())

const note = (title: string) => createNote(title, `Body of ${title}`, [], false, 'note', null, { counted: false })

async function workspace() {
  const toasts: string[] = []
  let syncs = 0
  const store = createWorkspaceStore({ toast: (text) => toasts.push(text), sync: { refresh: listNotes, requestSync: () => void syncs++ } })
  await store.setManualSelection(true)
  await store.refresh()
  return { store, bulk: createBulkActions(store), selection: selectionFor(store), toasts, syncs: () => syncs }
}

type Gated = { store: ReturnType<typeof createWorkspaceStore>; bulk: ReturnType<typeof createBulkActions>; diary: string; plain: string }

describe('bulk writes', () => {
  it('an archive of 300 whose 150th write fails leaves all 300 as they were, keeps the selection and says so', async () => {
    const ids: string[] = []
    for (let i = 0; i < 300; i++) ids.push((await note(`n${i}`)).id)
    const w = await workspace()
    w.selection.setOrder(ids)
    w.selection.selectAll()
    let writes = 0
    const fail = (_: unknown, __: unknown, ___: unknown) => {
      if (++writes === 150) throw new Error('disk full')
    }
    db.notes.hook('updating', fail)
    unhook = () => db.notes.hook('updating').unsubscribe(fail)
    expect(await w.bulk.archive(ids)).toBe(false)
    expect(writes).toBeGreaterThanOrEqual(150)
    const rows = await listNotes()
    expect(rows.filter((n) => n.archived === 1)).toHaveLength(0)
    expect(w.toasts).toEqual(['Nothing was changed: the items could not be saved.'])
    expect(w.selection.getState().ids).toHaveLength(300)
    expect(w.syncs()).toBe(0)
    unhook()
    // Without the fault the same call archives all of them at once and clears the selection.
    expect(await w.bulk.archive(ids)).toBe(true)
    expect((await listNotes()).filter((n) => n.archived === 1)).toHaveLength(300)
    expect(w.selection.getState().mode).toBe(false)
  })

  it('pins a mixed selection, then unpins it; the selection stays', async () => {
    const [a, b] = [await note('A'), await note('B')]
    const w = await workspace()
    await w.bulk.pin([a.id])
    w.selection.toggle(a.id)
    w.selection.toggle(b.id)
    await w.bulk.pin([a.id, b.id])
    expect([(await getNote(a.id))?.starred, (await getNote(b.id))?.starred]).toEqual([1, 1])
    await w.bulk.pin([a.id, b.id])
    expect([(await getNote(a.id))?.starred, (await getNote(b.id))?.starred]).toEqual([0, 0])
    expect(w.selection.getState().ids).toEqual([a.id, b.id])
  })

  it('trashes past read-only items, closes the open one among them, and leaves protected items locked away alone', async () => {
    const [a, b, c] = [await note('A'), await note('B'), await note('C')]
    await setLocked(b.id, true)
    const w = await workspace()
    await w.store.selectItem(a.id)
    expect(await w.bulk.trash([a.id, b.id, c.id])).toBe(true)
    expect([(await getNote(a.id))?.trashed, (await getNote(b.id))?.trashed, (await getNote(c.id))?.trashed]).toEqual([1, 0, 1])
    expect(w.store.getState().selectedId).toBeNull()
    const locked = await note('Diary')
    await db.notes.update(locked.id, { pinProtected: 1 })
    const guarded = createWorkspaceStore({ toast: () => {}, isLockedAway: () => true })
    await guarded.refresh()
    expect(await createBulkActions(guarded).trash([locked.id])).toBe(false)
    expect((await getNote(locked.id))?.trashed).toBe(0)
  })

  it.each([
    ['the PIN entered: trashed', true, 1],
    ['the question cancelled: left as it was', false, 0],
  ])('trashing a protected item locked away asks for the PIN first (%s)', async (_name, passed, trashed) => {
    const [diary, plain] = [await note('Diary'), await note('Plain')]
    await db.notes.update(diary.id, { pinProtected: 1 })
    let unlocked = false
    const ask = vi.fn(async () => {
      unlocked = passed
      return passed
    })
    const store = createWorkspaceStore({
      toast: () => {},
      isLockedAway: (n) => n.pinProtected === 1 && !unlocked,
      protection: { ask, unlocked: () => {}, keepOpen: () => {}, forget: () => {} },
    })
    await store.refresh()
    const bulk = createBulkActions(store)
    expect(await bulk.trash([plain.id])).toBe(true)
    expect(ask).not.toHaveBeenCalled()
    expect(await bulk.trash([diary.id])).toBe(passed)
    expect(ask).toHaveBeenCalledWith('delete')
    expect((await getNote(diary.id))?.trashed).toBe(trashed)
    // One item from the editor or a key asks the same question.
    await restoreNotes([diary.id])
    unlocked = false
    await store.refresh()
    expect(await store.trashItem(diary.id)).toBe(passed ? 'trashed' : 'cancelled')
    expect(ask).toHaveBeenCalledTimes(2)
    expect((await getNote(diary.id))?.trashed).toBe(trashed)
  })

  it.each([
    ['deleted for ever from the editor', (w: Gated) => w.store.deleteForever(w.diary)],
    ['deleted for ever as a selection', (w: Gated) => w.bulk.deleteForever([w.diary, w.plain])],
    ['the trash emptied', (w: Gated) => w.store.emptyTrash()],
  ])('a protected item in the trash goes for good only after the PIN (%s)', async (_name, run) => {
    for (const passed of [false, true]) {
      await Promise.all(db.tables.map((t) => t.clear()))
      const [diary, plain] = [await note('Diary'), await note('Plain')]
      await db.notes.update(diary.id, { pinProtected: 1, trashed: 1 })
      await db.notes.update(plain.id, { trashed: 1 })
      let unlocked = false
      const ask = vi.fn(async () => (unlocked = passed))
      const store = createWorkspaceStore({
        toast: () => {},
        isLockedAway: (n) => n.pinProtected === 1 && !unlocked,
        protection: { ask, unlocked: () => {}, keepOpen: () => {}, forget: () => {} },
      })
      await store.refresh()
      await run({ store, bulk: createBulkActions(store), diary: diary.id, plain: plain.id })
      expect(ask).toHaveBeenCalledWith('delete')
      expect((await getNote(diary.id))?.deleted).toBe(passed ? 1 : 0)
    }
  })

  it('protects a selection that keeps open in this page, and asks for the PIN before the protection comes off', async () => {
    const [a, b] = [await note('A'), await note('B')]
    localStorage.setItem('marrowleaf.pinSalt', 'c2FsdHNhbHRzYWx0c2FsdA==')
    localStorage.setItem('marrowleaf.pinHash', 'aGFzaA==')
    const kept: string[] = []
    const forgotten: string[] = []
    let answer = false
    const ask = vi.fn(async () => answer)
    const store = createWorkspaceStore({
      toast: () => {},
      protection: { ask, unlocked: () => {}, keepOpen: (id) => void kept.push(id), forget: (id) => void forgotten.push(id) },
    })
    await store.refresh()
    const bulk = createBulkActions(store)
    expect(await bulk.protect([a.id, b.id])).toBe(true)
    expect(ask).not.toHaveBeenCalled()
    expect(kept.sort()).toEqual([a.id, b.id].sort())
    expect([(await getNote(a.id))?.pinProtected, (await getNote(b.id))?.pinProtected]).toEqual([1, 1])
    expect(await bulk.protect([a.id, b.id])).toBe(false)
    expect(ask).toHaveBeenCalledWith('remove')
    expect((await getNote(a.id))?.pinProtected).toBe(1)
    answer = true
    expect(await bulk.protect([a.id, b.id])).toBe(true)
    expect([(await getNote(a.id))?.pinProtected, (await getNote(b.id))?.pinProtected]).toEqual([0, 0])
    expect(forgotten.sort()).toEqual([a.id, b.id].sort())
  })

  it('protecting a selection that holds a protected item locked away leaves that item locked', async () => {
    const [diary, plain] = [await note('Diary'), await note('Plain')]
    await db.notes.update(diary.id, { pinProtected: 1 })
    localStorage.setItem('marrowleaf.pinSalt', 'c2FsdHNhbHRzYWx0c2FsdA==')
    localStorage.setItem('marrowleaf.pinHash', 'aGFzaA==')
    sessionStorage.clear()
    const access = createProtectedAccess({ minutes: () => 5, openItem: () => null, flush: async () => {}, changed: () => {} })
    const ask = vi.fn(async () => false)
    const store = createWorkspaceStore({
      toast: () => {},
      isLockedAway: access.isLockedAway,
      protection: { ask, unlocked: access.unlocked, keepOpen: access.keepOpen, forget: access.forget },
    })
    await store.refresh()
    expect(await createBulkActions(store).protect([diary.id, plain.id])).toBe(true)
    const [d, p] = [await getNote(diary.id), await getNote(plain.id)]
    expect([d?.pinProtected, p?.pinProtected]).toEqual([1, 1])
    expect(access.isLockedAway(p!)).toBe(false)
    expect(access.isLockedAway(d!)).toBe(true)
  })

  it('copies of protected items stay open in this page, as a single copy does', async () => {
    const [diary, plain] = [await note('Diary'), await note('Plain')]
    await db.notes.update(diary.id, { pinProtected: 1 })
    sessionStorage.clear()
    const access = createProtectedAccess({ minutes: () => 5, openItem: () => null, flush: async () => {}, changed: () => {} })
    // The PIN is entered for the copy, and its stamp has run out again since.
    const ask = vi.fn(async () => true)
    const store = createWorkspaceStore({
      toast: () => {},
      isLockedAway: access.isLockedAway,
      protection: { ask, unlocked: () => {}, keepOpen: access.keepOpen, forget: access.forget },
    })
    await store.refresh()
    expect(await createBulkActions(store).duplicate([diary.id, plain.id])).toBe(true)
    expect(ask).toHaveBeenCalledWith('unlock')
    const copies = (await listNotes()).filter((n) => n.id !== diary.id && n.id !== plain.id)
    expect(copies.map((n) => n.title).sort()).toEqual(['Diary (copy)', 'Plain (copy)'])
    expect(copies.map((n) => access.isLockedAway(n))).toEqual([false, false])
    expect(access.isLockedAway((await getNote(diary.id))!)).toBe(true)
  })

  it('without a PIN on this device, protecting opens the security settings and protects nothing', async () => {
    const a = await note('A')
    const openSecurity = vi.fn()
    const store = createWorkspaceStore({ toast: () => {}, openSecurity })
    await store.refresh()
    expect(await createBulkActions(store).protect([a.id])).toBe(false)
    expect(openSecurity).toHaveBeenCalledWith('protect')
    expect((await getNote(a.id))?.pinProtected).toBe(0)
  })

  it('keeps the open item open when it is a read-only one the trash skipped', async () => {
    const [a, b] = [await note('A'), await note('B')]
    await setLocked(a.id, true)
    const w = await workspace()
    await w.store.selectItem(a.id)
    expect(await w.bulk.trash([a.id, b.id])).toBe(true)
    expect([(await getNote(a.id))?.trashed, (await getNote(b.id))?.trashed]).toEqual([0, 1])
    expect(w.store.getState().selectedId).toBe(a.id)
  })

  it('delete forever from the question trashes and then writes tombstones only', async () => {
    const [a, b] = [await note('A'), await note('B')]
    const w = await workspace()
    expect(await w.bulk.trashForever([a.id, b.id])).toBe(true)
    const rows = await Promise.all([getNote(a.id), getNote(b.id)])
    // Still there, marked deleted and waiting to be sent.
    expect(rows.map((r) => [r?.trashed, r?.deleted, r?.dirty !== 0])).toEqual([[1, 1, true], [1, 1, true]])
  })

  it.each([
    ['the trash step', (m: Partial<NoteRecord>) => m.trashed === 1, [0, 0], 'Nothing was changed: the items could not be saved.', 2],
    [
      'the delete step',
      (m: Partial<NoteRecord>) => m.deleted === 1,
      [1, 0],
      'Moved to the Trash, but not deleted forever: the items could not be saved. They are still in the Trash.',
      // In the Trash they have left the list shown, and so the selection.
      0,
    ],
  ] as const)('delete forever from the question that fails in %s says what really happened', async (_, failsOn, state, message, selected) => {
    const [a, b] = [await note('A'), await note('B')]
    const w = await workspace()
    w.selection.setOrder([a.id, b.id])
    w.selection.selectAll()
    const fail = (mods: object) => {
      if (failsOn(mods as Partial<NoteRecord>)) throw new Error('disk full')
    }
    db.notes.hook('updating', fail)
    unhook = () => db.notes.hook('updating').unsubscribe(fail)
    expect(await w.bulk.trashForever([a.id, b.id])).toBe(false)
    const rows = await Promise.all([getNote(a.id), getNote(b.id)])
    expect(rows.map((r) => [r?.trashed, r?.deleted])).toEqual([state, state])
    expect(w.toasts).toEqual([message])
    expect(w.selection.getState().ids).toHaveLength(selected)
  })
})

describe('items deleted on another device meanwhile', () => {
  it.each([
    ['pin', (w: Awaited<ReturnType<typeof workspace>>, ids: string[]) => w.bulk.pin(ids)],
    ['archive', (w: Awaited<ReturnType<typeof workspace>>, ids: string[]) => w.bulk.archive(ids)],
    ['read-only', (w: Awaited<ReturnType<typeof workspace>>, ids: string[]) => w.bulk.readOnly(ids)],
    ['move to folder', (w: Awaited<ReturnType<typeof workspace>>, ids: string[]) => w.bulk.moveToFolder(ids, 'f1')],
    ['tag', (w: Awaited<ReturnType<typeof workspace>>, ids: string[]) => w.bulk.addTag(ids, 'work')],
  ])('%s leaves their tombstones as the service sent them', async (_name, act) => {
    updateSettings((s) => ({ ...s, folders: [{ id: 'f1', name: 'One', parentId: null, order: 0 }] }))
    const [a, b] = [await note('A'), await note('B')]
    const w = await workspace()
    // The pull wrote the other device's deletion after the rows were selected.
    await db.notes.update(b.id, { deleted: 1, dirty: 0 })
    const [live, gone] = [await db.notes.get(a.id), await db.notes.get(b.id)]
    expect(await act(w, [a.id, b.id])).toBe(true)
    expect(await db.notes.get(b.id)).toEqual(gone)
    expect((await db.notes.get(a.id))?.updatedAt).not.toBe(live?.updatedAt)
  })
})

describe('the selection after a bulk write', () => {
  it('drops items that the move took out of the folder shown, so a later delete cannot reach them unseen', async () => {
    updateSettings((s) => ({ ...s, folders: [{ id: 'f1', name: 'One', parentId: null, order: 0 }, { id: 'f2', name: 'Two', parentId: null, order: 1 }] }))
    const [a, b, c] = [await note('A'), await note('B'), await note('C')]
    const w = await workspace()
    await w.bulk.moveToFolder([a.id, b.id, c.id], 'f1')
    await w.store.selectFolder('f1')
    expect(w.store.list().map((n) => n.id).sort()).toEqual([a.id, b.id, c.id].sort())
    w.selection.toggle(a.id)
    w.selection.toggle(b.id)
    expect(await w.bulk.moveToFolder([a.id], 'f2')).toBe(true)
    expect(w.store.list().map((n) => n.id).sort()).toEqual([b.id, c.id].sort())
    expect(w.selection.getState().ids).toEqual([b.id])
  })

  it('moves nothing into a folder a sync deleted after it was picked, and says so', async () => {
    updateSettings((s) => ({ ...s, folders: [{ id: 'f1', name: 'One', parentId: null, order: 0 }, { id: 'f2', name: 'Two', parentId: null, order: 1 }] }))
    const [a, b] = [await note('A'), await note('B')]
    const w = await workspace()
    expect(await w.bulk.moveToFolder([a.id], 'f1')).toBe(true)
    const before = [await db.notes.get(a.id), await db.notes.get(b.id)]
    // The picker was open on f2 while the other device's deletion came in.
    updateSettings((s) => ({ ...s, folders: s.folders.filter((f) => f.id !== 'f2') }))
    expect(await w.bulk.moveToFolder([a.id, b.id], 'f2')).toBe(false)
    expect([await db.notes.get(a.id), await db.notes.get(b.id)]).toEqual(before)
    expect(w.toasts).toEqual(['The items could not be moved. Nothing was lost; please try again.'])
    expect(w.syncs()).toBe(1)
  })

  it('keeps an archived item that the search shows while pinning it', async () => {
    const [a, b] = [await note('Receipt one'), await note('Receipt two')]
    const w = await workspace()
    await w.bulk.archive([a.id])
    // All items list archived ones while searching.
    await w.store.selectView('home')
    w.store.setSearch('Receipt')
    expect(w.store.list().map((n) => n.id).sort()).toEqual([a.id, b.id].sort())
    w.selection.toggle(a.id)
    w.selection.toggle(b.id)
    expect(await w.bulk.pin([a.id, b.id])).toBe(true)
    expect(w.selection.getState().ids).toEqual([a.id, b.id])
  })
})

describe('the tag picker on hostile text', () => {
  it.each([
    ['only hashes: every tag, nothing to create', '###', ['Work plan'], null],
    ['a known tag spelt with more spaces', '  #Work    plan ', ['Work plan'], null],
    ['a comma run and a control character', 'to\u0007do,,', [], 'todo'],
    ['past the length a tag keeps', 'x'.repeat(200), [], 'x'.repeat(30)],
  ])('%s', (_name, typed, tags, create) => {
    const items = [{ id: 'a', tags: ['Work plan'], deleted: 0, trashed: 0 }] as unknown as NoteRecord[]
    expect(tagChoices(items, typed)).toEqual({ tags, create })
  })

  it('a tag that cleans to nothing adds nothing and reports nothing added', async () => {
    const a = await note('A')
    const w = await workspace()
    expect(await w.bulk.addTag([a.id], '#,#')).toBe(false)
    expect((await getNote(a.id))?.tags).toEqual([])
    expect(w.toasts).toEqual([])
  })

  it('the toast names the tag as it was written', async () => {
    const a = await note('A')
    const w = await workspace()
    expect(await w.bulk.addTag([a.id], ' ##Big   day ')).toBe(true)
    expect((await getNote(a.id))?.tags).toEqual(['Big day'])
    expect(w.toasts).toEqual(['Added #Big day to 1 item'])
  })
})

describe('the trash request', () => {
  const row = (id: string, locked = 0) => ({ id, locked }) as NoteRecord
  it.each([
    ['three read-only items get only the notice', [row('a', 1), row('b', 1), row('c', 1)], false, true, { kind: 'blocked', skipped: 3 }],
    ['with the confirmation off a mixed selection trashes the rest silently', [row('a', 1), row('b'), row('c')], false, false, { kind: 'trash', ids: ['b', 'c'] }],
    ['the explicit ask always asks', [row('a'), row('b')], true, false, { kind: 'confirm', ids: ['a', 'b'], skipped: 0 }],
    ['with the confirmation on it asks and counts the skipped', [row('a', 1), row('b')], false, true, { kind: 'confirm', ids: ['b'], skipped: 1 }],
  ] as const)('%s', (_, items, explicit, confirm, want) => {
    expect(trashRequest(items, explicit, confirm)).toEqual(want)
  })
})

describe('read-only', () => {
  it('turns a mixed selection read-only, then writable again, in one write each', async () => {
    const [a, b] = [await note('A'), await note('B')]
    await setLocked(a.id, true)
    const w = await workspace()
    expect(await w.bulk.readOnly([a.id, b.id])).toBe(true)
    expect([(await getNote(a.id))?.locked, (await getNote(b.id))?.locked]).toEqual([1, 1])
    expect(await w.bulk.readOnly([a.id, b.id])).toBe(true)
    expect([(await getNote(a.id))?.locked, (await getNote(b.id))?.locked]).toEqual([0, 0])
    expect(w.syncs()).toBe(2)
  })
})
