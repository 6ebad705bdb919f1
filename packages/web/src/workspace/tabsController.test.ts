// @vitest-environment jsdom
// The tabs and the history over a real workspace store and repository.
import 'fake-indexeddb/auto'
import { describe, expect, it } from 'vitest'
import { createNote, getNote, trashNote } from '@/store/notesRepo'
import { OPEN_TABS_KEY, readTabs } from '@/store/openTabs'
import { createTabs } from './tabsController'
import { FIRST_SCREEN_ROWS, createWorkspaceStore, type WorkspaceState } from './workspaceStore'
import { db } from '@/store/db'
import { useSealedStore } from '@/test/sealedStore'

useSealedStore()

const note = (title: string, body = `Body of ${title}`) => createNote(title, body, [], false, 'note', null, { counted: false })

async function workspace(options: { pref?: () => boolean } = {}) {
  const tabs = createTabs({ wide: () => true, ...options })
  const store = createWorkspaceStore({ tabs: tabs.slot })
  tabs.attach(store)
  // Nothing opens by itself, so every tab comes from the test.
  await store.setManualSelection(true)
  await store.refresh()
  return { tabs, store, ids: () => tabs.getSnapshot().tabs.ids, open: () => store.getState().selectedId }
}

describe('tabs fed by the selection', () => {
  it('A then B opens one tab; pinning A first gives two; both are stored', async () => {
    const [a, b, c] = [await note('A'), await note('B'), await note('C')]
    const w = await workspace()
    await w.store.selectItem(a.id)
    await w.store.selectItem(b.id)
    expect(w.ids()).toEqual([b.id])
    await w.store.selectItem(a.id)
    w.tabs.setPinned(a.id, true)
    await w.store.selectItem(c.id)
    expect(w.ids()).toEqual([a.id, c.id])
    expect(readTabs()).toEqual({ ids: [a.id, c.id], pinned: [a.id] })
    expect(JSON.parse(localStorage.getItem(OPEN_TABS_KEY)!)).toEqual({ ids: [a.id, c.id], pinned: [a.id] })
  })

  it('the trash view and hidden tabs change no tabs', async () => {
    const [a, b] = [await note('A'), await note('B')]
    let on = false
    const w = await workspace({ pref: () => on })
    await w.store.selectItem(a.id)
    expect(w.ids()).toEqual([])
    on = true
    await w.tabs.prefChanged(true)
    expect(w.ids()).toEqual([a.id])
    await trashNote(b.id)
    await w.store.selectView('trash')
    await w.store.selectItem(b.id)
    expect(w.ids()).toEqual([a.id])
  })

  it('the replaced tab of a blank item throws the item away', async () => {
    const blank = await note('', '')
    const other = await note('Kept')
    const w = await workspace()
    await w.store.selectItem(blank.id)
    await w.store.selectItem(other.id)
    expect(w.ids()).toEqual([other.id])
    expect((await getNote(blank.id))?.trashed).toBe(1)
  })
})

describe('tab actions', () => {
  async function three() {
    const [a, b, c] = [await note('A'), await note('B'), await note('C')]
    const w = await workspace()
    await w.tabs.openInTab([a.id, b.id, c.id])
    return { w, a, b, c }
  }

  it('open in tab shows the first id not open before', async () => {
    const { w, a, b, c } = await three()
    expect([w.ids(), w.open()]).toEqual([[a.id, b.id, c.id], a.id])
    await w.tabs.openInTab([a.id, c.id])
    expect(w.open()).toBe(a.id)
  })

  it('closing the active middle tab shows its right neighbour; the last tab closes the item', async () => {
    const { w, a, b, c } = await three()
    await w.tabs.showTab(b.id)
    await w.tabs.closeTab(b.id)
    expect([w.ids(), w.open()]).toEqual([[a.id, c.id], c.id])
    await w.tabs.closeTab(c.id)
    expect([w.ids(), w.open()]).toEqual([[a.id], a.id])
    await w.tabs.closeTab(a.id)
    expect([w.ids(), w.open()]).toEqual([[], null])
  })

  it('close all with the active tab pinned keeps it open and removes the others', async () => {
    const { w, b } = await three()
    w.tabs.setPinned(b.id, true)
    await w.tabs.showTab(b.id)
    await w.tabs.closeAllTabs()
    expect([w.ids(), w.open()]).toEqual([[b.id], b.id])
    await w.tabs.closeTab(b.id)
    expect(w.ids()).toEqual([b.id])
  })

  it('close others shows the tab and leaves the pinned ones', async () => {
    const { w, b, c } = await three()
    w.tabs.setPinned(c.id, true)
    await w.tabs.closeOtherTabs(b.id)
    expect([w.ids(), w.open()]).toEqual([[c.id, b.id], b.id])
  })

  it('steps through the tabs with wrap-around', async () => {
    const { w, a, c } = await three()
    expect(w.tabs.stepTab(-1)).toBe(true)
    await expect.poll(w.open).toBe(c.id)
    expect(w.tabs.stepTab(1)).toBe(true)
    await expect.poll(w.open).toBe(a.id)
  })

  it('trashing an item drops its tab; turning tabs off closes the unpinned ones', async () => {
    const { w, a, b, c } = await three()
    await w.store.trashItem(b.id)
    expect(w.ids()).toEqual([a.id, c.id])
    w.tabs.setPinned(c.id, true)
    await w.tabs.prefChanged(false)
    expect(w.ids()).toEqual([c.id])
    expect(w.tabs.getSnapshot().shown).toBe(false)
  })
})

describe('tabs of another account', () => {
  it('go when the read finds no items; the store\u2019s list before any read keeps them', async () => {
    const gone = ['00000000-0000-4000-8000-00000000000a', '00000000-0000-4000-8000-00000000000b']
    localStorage.setItem(OPEN_TABS_KEY, JSON.stringify({ ids: gone, pinned: [gone[0]] }))
    const tabs = createTabs({ wide: () => true })
    const store = createWorkspaceStore({ tabs: tabs.slot })
    tabs.attach(store)
    expect(tabs.getSnapshot().tabs.ids).toEqual(gone)
    await store.refresh()
    expect(tabs.getSnapshot().tabs).toEqual({ ids: [], pinned: [] })
    expect(readTabs()).toEqual({ ids: [], pinned: [] })
  })
})

describe('history', () => {
  it('steps back over a trashed item to the one before, and forward again', async () => {
    const [a, b, c] = [await note('A'), await note('B'), await note('C')]
    const w = await workspace()
    for (const n of [a, b, c]) await w.store.selectItem(n.id)
    await trashNote(b.id)
    await w.store.refresh()
    expect(await w.tabs.stepHistory(-1)).toBe(true)
    expect(w.open()).toBe(a.id)
    expect(await w.tabs.stepHistory(-1)).toBe(false)
    expect(await w.tabs.stepHistory(1)).toBe(true)
    expect(w.open()).toBe(c.id)
    expect(w.tabs.recent()).toEqual([c.id, b.id, a.id])
  })
})

describe('tabs over the cold open', () => {
  it('a tab of an item past the first screen stays open and has its item from the first rows on', async () => {
    const stamp = (n: number) => new Date(Date.UTC(2026, 0, 1) + n * 60_000).toISOString()
    const rows = Array.from({ length: FIRST_SCREEN_ROWS * 3 }, (_, i) => ({
      id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`, title: `Note ${i}`, body: '', tags: [], createdAt: stamp(i), updatedAt: stamp(i),
      dirty: 0 as const, deleted: 0 as const, trashed: 0 as const, starred: 0 as const, locked: 0 as const, pinProtected: 0 as const, type: 'note', folderId: null,
    }))
    await db.notes.bulkPut(rows)
    const oldest = rows[0].id
    localStorage.setItem(OPEN_TABS_KEY, JSON.stringify({ ids: [oldest], pinned: [] }))
    const tabs = createTabs({ wide: () => true })
    const store = createWorkspaceStore({ tabs: tabs.slot })
    tabs.attach(store)
    const partial: WorkspaceState[] = []
    const stop = store.subscribe(() => void (store.getState().partialItems && partial.push(store.getState())))
    await store.startUp()
    stop()
    expect(partial.length).toBeGreaterThan(0)
    expect(partial.every((s) => s.items.some((n) => n.id === oldest))).toBe(true)
    expect(tabs.getSnapshot().tabs.ids).toContain(oldest)
  })
})
