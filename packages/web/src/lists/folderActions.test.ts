// @vitest-environment jsdom
// Folder and tag operations over the real repository (fake IndexedDB) and the settings record.
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { db } from '@/store/db'
import type { FolderRecord } from '@/store/folders'
import { createNote, getNote, listNotes, setArchived, trashNote } from '@/store/notesRepo'
import { getSettings, updateSettings } from '@/store/userSettings'
import { createWorkspaceStore } from '@/workspace/workspaceStore'
import { adoptLegacyFolderSort, createFolderActions, importFolderFor, undoImportedFolders } from './folderActions'
import { createSpaceMoves, itemSpaceTarget } from './spaceMoves'
import { createTagActions } from './tagActions'
import { useSealedStore } from '@/test/sealedStore'

useSealedStore()

beforeEach(async () => {
  vi.restoreAllMocks()
})

const folder = (id: string, parentId: string | null, order = 0): FolderRecord => ({ id, name: id, parentId, order })

async function setup(folders: FolderRecord[]) {
  updateSettings((s) => ({ ...s, folders }))
  const requestSync = vi.fn()
  const store = createWorkspaceStore({ sync: { refresh: listNotes, requestSync } })
  await store.refresh()
  return { store, requestSync, folders: createFolderActions(store), tags: createTagActions(store) }
}

const put = (title: string, folderId: string | null, tags: string[] = []) =>
  createNote(title, '', tags, false, 'note', folderId, { counted: false })

describe('deleting a folder', () => {
  // top > mid > leaf; items in mid and leaf, one trashed, one archived.
  const tree = [folder('top', null), folder('mid', 'top'), folder('leaf', 'mid')]

  it.each([
    ['without its subfolders', false, ['top', 'leaf'], { leaf: 'top' }],
    ['with its subfolders', true, ['top'], { leaf: 'top' }],
  ])('a nested folder %s moves all its items to the parent', async (_name, withSubs, remaining, parents) => {
    const a = await put('a', 'mid')
    const b = await put('b', 'mid')
    const c = await put('c', 'leaf')
    await trashNote(a.id)
    await setArchived(b.id, true)
    const { folders, requestSync, store } = await setup(tree)
    await store.selectFolder('mid')
    expect(await folders.remove('mid', withSubs)).toEqual({ ok: true })
    const after = getSettings().folders
    expect(after.map((f) => f.id).sort()).toEqual([...remaining].sort())
    for (const [id, parent] of Object.entries(parents)) if (!withSubs) expect(after.find((f) => f.id === id)?.parentId).toBe(parent)
    expect((await getNote(a.id))?.folderId).toBe('top')
    expect((await getNote(b.id))?.folderId).toBe('top')
    expect((await getNote(c.id))?.folderId).toBe(withSubs ? 'top' : 'leaf')
    expect(store.getState().folderFilter).toBe('top')
    expect(requestSync).toHaveBeenCalled()
  })

  it('a write failing during the move leaves the folder list and every item unchanged and says so', async () => {
    const a = await put('a', 'mid')
    const c = await put('c', 'leaf')
    const { folders } = await setup(tree)
    const before = getSettings().folders
    const fault = new Error('disk full')
    const realBulkPut = db.notes.bulkPut.bind(db.notes)
    vi.spyOn(db.notes, 'bulkPut').mockImplementation(((...args: Parameters<typeof realBulkPut>) =>
      realBulkPut(...args).then(() => {
        throw fault
      })) as unknown as typeof realBulkPut)
    const result = await folders.remove('mid', true)
    expect(result).toEqual({ ok: false, error: fault })
    expect(getSettings().folders).toEqual(before)
    expect((await getNote(a.id))?.folderId).toBe('mid')
    expect((await getNote(c.id))?.folderId).toBe('leaf')
  })

  it('a subfolder another tab adds while the items move is emptied too before the list changes', async () => {
    // An item synced ahead of its folder; the other tab's settings then add that folder under "mid".
    const late = await put('late', 'late')
    const a = await put('a', 'mid')
    const { folders } = await setup(tree)
    const realBulkPut = db.notes.bulkPut.bind(db.notes)
    let added = false
    vi.spyOn(db.notes, 'bulkPut').mockImplementation(((...args: Parameters<typeof realBulkPut>) =>
      realBulkPut(...args).then((r) => {
        if (!added) updateSettings((s) => ({ ...s, folders: [...s.folders, folder('late', 'mid')] }))
        added = true
        return r
      })) as unknown as typeof realBulkPut)
    expect(await folders.remove('mid', true)).toEqual({ ok: true })
    expect(getSettings().folders.map((f) => f.id)).toEqual(['top'])
    expect([(await getNote(a.id))?.folderId, (await getNote(late.id))?.folderId]).toEqual(['top', 'top'])
  })
})

describe('folder changes keep spaces', () => {
  it('a folder nested in work moved to the top stays work; a new top folder in "all" is personal', async () => {
    updateSettings((s) => ({ ...s, itemStyles: { 'f:w': { space: { v: 'work', at: '2026-01-01T00:00:00.000Z' } } } }))
    const { folders } = await setup([folder('w', null), folder('s', 'w')])
    await folders.move('s', null)
    expect(getSettings().itemStyles['f:s']?.space?.v).toBe('work')
    const id = await folders.create('New', null)
    expect(id).toBeTruthy()
    expect(getSettings().itemStyles[`f:${id}`]?.space).toBeUndefined()
  })

  it('dropping items keeps only live ones and only onto a folder that exists', async () => {
    const a = await put('a', null)
    const t = await put('t', null)
    await trashNote(t.id)
    const { folders } = await setup([folder('x', null)])
    expect(await folders.dropItemsOnFolder([a.id, t.id], 'x')).toBe(1)
    expect((await getNote(t.id))?.folderId ?? null).toBeNull()
    expect(await folders.dropItemsOnFolder([a.id], 'missing')).toBe(0)
    expect(await folders.dropItemsOnFolder([a.id], '__unfiled__')).toBe(1)
    expect((await getNote(a.id))?.folderId ?? null).toBeNull()
  })
})

describe('renaming tags', () => {
  it.each([
    ['Work to work asks nothing', 'work', { kind: 'rename', to: 'work' }, ['work']],
    ['Work to home with "Home" present asks to merge and leaves one "Home"', 'home', { kind: 'merge', to: 'Home', targetTag: 'Home', count: 2 }, ['Home']],
  ])('%s', async (_name, text, plan, want) => {
    const a = await put('a', null, ['Work'])
    const b = await put('b', null, ['Work', 'Home'])
    await put('c', null, ['Home'])
    const { tags } = await setup([])
    const planned = tags.planRename('Work', text)
    expect(planned).toEqual(plan)
    await tags.rename('Work', planned)
    expect((await getNote(a.id))?.tags).toEqual(want)
    expect((await getNote(b.id))?.tags).toEqual(want.length === 1 && want[0] === 'Home' ? ['Home'] : ['work', 'Home'])
  })

  it('a new name spelt with a decomposed accent merges into the composed spelling already present', async () => {
    const composed = 'Caf\u00e9'
    const a = await put('a', null, ['Work'])
    const b = await put('b', null, ['Work', composed])
    const { tags } = await setup([])
    const planned = tags.planRename('Work', 'cafe\u0301')
    expect(planned).toEqual({ kind: 'merge', to: composed, targetTag: composed, count: 2 })
    await tags.rename('Work', planned)
    expect((await getNote(a.id))?.tags).toEqual([composed])
    expect((await getNote(b.id))?.tags).toEqual([composed])
    const c = await put('c', null, [composed])
    const { tags: again } = await setup([])
    await again.dropItemsOnTag([c.id], 'CAFE\u0301')
    expect((await getNote(c.id))?.tags).toEqual([composed])
  })

  it('a deleted favourite tag that items in the other space still carry stays a favourite', async () => {
    updateSettings((s) => ({ ...s, favoriteTags: ['x'], itemStyles: { 'f:w': { space: { v: 'work', at: '2026-01-01T00:00:00.000Z' } } } }))
    const mine = await put('mine', null, ['x'])
    const theirs = await put('theirs', 'w', ['x'])
    const { tags } = await setup([folder('w', null)])
    await tags.remove('x')
    expect((await getNote(mine.id))?.tags).toEqual([])
    expect((await getNote(theirs.id))?.tags).toEqual(['x'])
    expect(getSettings().favoriteTags).toEqual(['x'])
  })
})

describe('import folder operations', () => {
  it('reuses a top-level folder of that name in that space, else creates one', () => {
    const s = { folders: [folder('p', null)], itemStyles: {} }
    s.folders[0].name = 'Inbox'
    expect(importFolderFor(s, ' inbox ', 'personal')).toMatchObject({ id: 'p', created: false })
    expect(importFolderFor(s, 'Inbox', 'work')).toMatchObject({ created: true })
  })

  it('undo removes imported folders nobody names, keeping those that hold items', () => {
    const s = { folders: [folder('a', null), folder('b', null)], foldersDeleted: [], itemStyles: { 'f:a': { icon: { v: 'leaf', at: '2026-01-01T00:00:00.000Z' } } } }
    const out = undoImportedFolders(s, ['a', 'b'], [{ folderId: 'b' }])
    expect(out.folders.map((f) => f.id)).toEqual(['b'])
    expect(out.itemStyles['f:a']).toBeUndefined()
  })
})


describe('legacy folder sort', () => {
  it.each([
    ['both keys valid', 'entries', 'desc', { field: 'entries', direction: 'desc' }],
    ['an unknown field keeps the settings one', 'size', 'desc', { field: 'name', direction: 'desc' }],
    ['only a direction', null, 'desc', { field: 'name', direction: 'desc' }],
  ])('%s', (_name, field, dir, want) => {
    if (field !== null) localStorage.setItem('marrowleaf.folderSort.field', field)
    if (dir !== null) localStorage.setItem('marrowleaf.folderSort.dir', dir)
    adoptLegacyFolderSort(updateSettings)
    expect(getSettings().folderSort).toEqual(want)
    expect(localStorage.getItem('marrowleaf.folderSort.field')).toBeNull()
    expect(localStorage.getItem('marrowleaf.folderSort.dir')).toBeNull()
  })
})

describe('moving items between spaces', () => {
  it.each([
    ['all personal under "all" go to work', ['p', null], null, 'work'],
    ['all work under "all" go to personal', ['w', 'w'], null, 'personal'],
    ['a mixed choice under "all" offers nothing', ['w', null], null, null],
    ['in the work space they go to personal', ['w'], 'work', 'personal'],
  ] as const)('%s', (_name, folders, filter, want) => {
    const map = new Map([['w', 'work' as const], ['p', 'personal' as const]])
    expect(itemSpaceTarget(folders.map((folderId) => ({ folderId })), map, filter)).toBe(want)
  })

  it('items moved to work while work has no folder go into a new top-level "Work" folder there', async () => {
    const a = await put('a', null)
    const { store, toast } = await setupWithToast([folder('p', null)])
    const moves = createSpaceMoves(store)
    expect(await moves.itemsToWorkDirect([a.id])).toBe(true)
    const made = getSettings().folders.find((f) => f.name === 'Work')!
    expect(made.parentId).toBeNull()
    expect(getSettings().itemStyles[`f:${made.id}`]?.space?.v).toBe('work')
    expect((await getNote(a.id))?.folderId).toBe(made.id)
    expect(toast).toHaveBeenCalledWith('Moved to Work')
    // With a work folder present the picker takes over.
    expect(await moves.itemsToWorkDirect([a.id])).toBe(false)
  })

  it('a move to a new "Work" folder whose item write fails leaves the folders and the items as they were', async () => {
    const a = await put('a', null)
    const { store, toast } = await setupWithToast([folder('p', null)])
    const before = getSettings()
    const moves = createSpaceMoves(store)
    vi.spyOn(db.notes, 'bulkPut').mockRejectedValue(new Error('disk full'))
    await expect(moves.itemsToWorkDirect([a.id])).rejects.toThrow('disk full')
    const after = getSettings()
    expect(after.folders).toEqual(before.folders)
    expect(Object.keys(after.itemStyles).filter((k) => k.startsWith('f:') && after.itemStyles[k].space?.v === 'work')).toEqual([])
    expect((await getNote(a.id))?.folderId ?? null).toBeNull()
    expect(toast).not.toHaveBeenCalled()
  })
})

async function setupWithToast(folders: FolderRecord[]) {
  updateSettings((s) => ({ ...s, folders }))
  const toast = vi.fn()
  const store = createWorkspaceStore({ sync: { refresh: listNotes, requestSync: () => {} }, toast })
  await store.refresh()
  return { store, toast }
}
