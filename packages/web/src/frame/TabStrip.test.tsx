// @vitest-environment jsdom
// The strip over a real workspace store: which tabs it draws.
import 'fake-indexeddb/auto'
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, describe, expect, it } from 'vitest'
import { setActiveSpace, setFolderSpace } from '@/account/spaces'
import { db } from '@/store/db'
import { createNote } from '@/store/notesRepo'
import { MAX_DRAWN_TABS, OPEN_TABS_KEY } from '@/store/openTabs'
import { getSettings, saveSettings } from '@/store/userSettings'
import { TabStrip } from './TabStrip'
import { createTabs } from '@/workspace/tabsController'
import { createWorkspaceStore } from '@/workspace/workspaceStore'
import { useSealedStore } from '@/test/sealedStore'

useSealedStore()

afterEach(() => {
  cleanup()
  setActiveSpace('all')
})

const tabTitles = () => screen.queryAllByRole('tab').map((t) => t.getAttribute('aria-label'))

describe('the tab strip', () => {
  it('draws no tab before its item is read, and then the tab with its title', async () => {
    const note = await createNote('Garden', '', [], false, 'note', null, { counted: false })
    localStorage.setItem(OPEN_TABS_KEY, JSON.stringify({ ids: [note.id], pinned: [] }))
    const tabs = createTabs({ wide: () => true })
    const store = createWorkspaceStore({ tabs: tabs.slot })
    tabs.attach(store)
    render(<TabStrip store={store} tabs={tabs} />)
    expect(tabTitles()).toEqual([])
    await act(() => store.refresh())
    expect(tabTitles()).toEqual(['Garden'])
  })

  it('with spaces on shows only the tabs of items in the active space', async () => {
    const s = getSettings()
    saveSettings({ ...s, spaces: true, folders: [{ id: 'w', name: 'Office', parentId: null, order: 0 }], itemStyles: setFolderSpace(s.itemStyles, 'w', 'work') })
    const home = await createNote('At home', '', [], false, 'note', null, { counted: false })
    const office = await createNote('Quarterly plan', '', [], false, 'note', 'w', { counted: false })
    const tabs = createTabs({ wide: () => true })
    const store = createWorkspaceStore({ tabs: tabs.slot })
    tabs.attach(store)
    await store.setManualSelection(true)
    await store.refresh()
    await tabs.openInTab([home.id, office.id])
    setActiveSpace('all')
    render(<TabStrip store={store} tabs={tabs} />)
    expect(tabTitles()).toEqual(['At home', 'Quarterly plan'])
    act(() => setActiveSpace('work'))
    expect(tabTitles()).toEqual(['Quarterly plan'])
    act(() => setActiveSpace('personal'))
    expect(tabTitles()).toEqual(['At home'])
    // The tabs themselves stay open for when the space comes back.
    expect(tabs.getSnapshot().tabs.ids).toEqual([home.id, office.id])
  })

  it('steps and closes among the tabs of the active space only', async () => {
    const s = getSettings()
    saveSettings({ ...s, spaces: true, folders: [{ id: 'w', name: 'Office', parentId: null, order: 0 }], itemStyles: setFolderSpace(s.itemStyles, 'w', 'work') })
    const make = (title: string, folder: string | null) => createNote(title, '', [], false, 'note', folder, { counted: false })
    const [w1, p1, w2] = [await make('W1', 'w'), await make('P1', null), await make('W2', 'w')]
    const tabs = createTabs({ wide: () => true })
    const store = createWorkspaceStore({ tabs: tabs.slot })
    tabs.attach(store)
    await store.setManualSelection(true)
    setActiveSpace('all')
    await store.refresh()
    await tabs.openInTab([w1.id, p1.id, w2.id])
    setActiveSpace('work')
    await store.selectItem(w1.id)
    expect(tabs.stepTab(1)).toBe(true)
    await expect.poll(() => store.getState().selectedId).toBe(w2.id)
    expect(tabs.stepTab(1)).toBe(true)
    await expect.poll(() => store.getState().selectedId).toBe(w1.id)
    // Closing the active tab shows the next one in sight, not the other space's.
    await tabs.closeTab(w1.id)
    expect(store.getState().selectedId).toBe(w2.id)
    expect(tabs.getSnapshot().tabs.ids).toEqual([p1.id, w2.id])
  })
})

describe('hundreds of stored tabs', () => {
  it('draws a limited run around the active tab; "More tabs" counts and lists the others', { timeout: 60_000 }, async () => {
    const count = 400
    const rows = Array.from({ length: count }, (_, i) => ({ title: `Tab ${i}`, id: '' }))
    await db.transaction('rw', db.notes, async () => {
      for (const row of rows) row.id = (await createNote(row.title, '', [], false, 'note', null, { counted: false })).id
    })
    localStorage.setItem(OPEN_TABS_KEY, JSON.stringify({ ids: rows.map((r) => r.id), pinned: [rows[0].id] }))
    const tabs = createTabs({ wide: () => true })
    const store = createWorkspaceStore({ tabs: tabs.slot })
    tabs.attach(store)
    await store.setManualSelection(true)
    await store.refresh()
    await store.selectItem(rows[300].id)
    render(<TabStrip store={store} tabs={tabs} />)
    const drawn = tabTitles()
    expect(drawn).toHaveLength(MAX_DRAWN_TABS)
    expect(drawn[0]).toBe('Tab 0')
    expect(drawn).toContain('Tab 300')
    expect(screen.getByRole('tab', { selected: true }).getAttribute('aria-label')).toBe('Tab 300')
    const more = screen.getByTestId('more-tabs')
    expect(more.textContent).toBe(String(count - MAX_DRAWN_TABS))
    fireEvent.click(more)
    const listed = screen.getAllByRole('menuitem').map((m) => m.textContent)
    expect(listed).toHaveLength(count - MAX_DRAWN_TABS)
    expect(listed[0]).toBe('Tab 1')
    expect(listed).not.toContain('Tab 300')
  })
})
