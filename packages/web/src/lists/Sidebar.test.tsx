// @vitest-environment jsdom
// The sidebar mounted on a workspace store over the real repository (fake IndexedDB).
import type { ReactElement } from 'react'
import { act, cleanup, fireEvent, render, renderHook, screen, waitFor, within } from '@testing-library/react'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { randomBytes } from '@marrowleaf/crypto'
import { bootLanguage } from '@/i18n/i18n'
import { setActiveSpace } from '@/account/spaces'
import { db } from '@/store/db'
import type { FolderRecord } from '@/store/folders'
import type { NoteRecord } from '@/store/db'
import type { View } from '@/workspace/workspaceStore'
import { localDataKey, setLocalDataKey, setSealingEnabled } from '@/store/localSeal'
import { BOOT_NOTES_READ_KEY, DB_NAME, bootNotesReadValue, startBootRead } from '@/store/bootRead'
import { createNote, getNote, listNotes, prefetchStoredNotes } from '@/store/notesRepo'
import { getSettings, readSettingsRecord, updateSettings, writeSettingsRecord } from '@/store/userSettings'
import { createWorkspaceStore, type WorkspaceStore } from '@/workspace/workspaceStore'
import { expansion } from './folderTreeModel'
import { ITEM_DRAG_TYPE } from './itemDrag'
import { useItemActions } from './SelectionToolbar'
import { Sidebar, viewCount } from './Sidebar'
import { ViewRail } from './ViewRail'

beforeAll(async () => {
  // jsdom lays nothing out, so it has no scrolling either.
  Element.prototype.scrollIntoView ??= () => {}
  await bootLanguage
  setLocalDataKey(randomBytes(32))
  setSealingEnabled(true)
})

beforeEach(async () => {
  localStorage.clear()
  expansion.reset()
  setActiveSpace('all')
  await Promise.all(db.tables.map((t) => t.clear()))
})
afterEach(cleanup)

const folder = (id: string, name: string, parentId: string | null, order = 0): FolderRecord => ({ id, name, parentId, order })

async function mount(folders: FolderRecord[], browse: 'tags' | 'folders' = 'folders') {
  updateSettings((s) => ({ ...s, folders, sidebarBrowse: browse }))
  const toast = vi.fn()
  const store = createWorkspaceStore({ sync: { refresh: listNotes, requestSync: () => {} }, toast })
  await store.refresh()
  render(<Sidebar store={store} />)
  return { store, toast }
}

describe('Sidebar', () => {
  it('shows the sync status once the first read is done', async () => {
    const { store } = await mount([])
    expect(document.querySelector('[data-sync-state]')).toBeNull()
    await act(() => store.startUp())
    const status = await screen.findByRole('status', { name: /not synced/i })
    expect(status.dataset.syncState).toBe('firstSyncPending')
  })

  it('a tag delete whose write fails says so and leaves every item tagged', async () => {
    const row = await createNote('Tagged', '', ['work'], false, 'note', null, { counted: false })
    const { toast } = await mount([], 'tags')
    const failing = vi.spyOn(db.notes, 'bulkPut').mockRejectedValue(new Error('disk full'))
    try {
      fireEvent.click(await screen.findByLabelText('Actions for tag work'))
      fireEvent.click(await screen.findByText('Delete Tag'))
      const dialog = await screen.findByRole('dialog')
      fireEvent.click(within(dialog).getByRole('button', { name: 'Delete Tag' }))
      await waitFor(() => expect(toast).toHaveBeenCalledWith('The tag could not be changed. Nothing was lost; please try again.'))
    } finally {
      failing.mockRestore()
    }
    expect((await getNote(row.id))?.tags).toEqual(['work'])
  })

  it('a new tag whose write fails says so and makes no item', async () => {
    const { toast, store } = await mount([], 'tags')
    const failing = vi.spyOn(db.notes, 'add').mockRejectedValue(new Error('disk full'))
    try {
      fireEvent.click(await screen.findByText('New tag'))
      const input = await screen.findByPlaceholderText('Tag name')
      fireEvent.change(input, { target: { value: 'Errands' } })
      fireEvent.keyDown(input, { key: 'Enter' })
      await waitFor(() => expect(toast).toHaveBeenCalledWith('The tag could not be changed. Nothing was lost; please try again.'))
    } finally {
      failing.mockRestore()
    }
    expect(await listNotes()).toEqual([])
    expect(store.getState().tagFilter).toBeNull()
  })

  it('a new tag opens its new note filtered by that tag', async () => {
    const { store } = await mount([], 'tags')
    fireEvent.click(await screen.findByText('New tag'))
    const input = await screen.findByPlaceholderText('Tag name')
    fireEvent.change(input, { target: { value: 'Errands' } })
    fireEvent.keyDown(input, { key: 'Enter' })
    let id = ''
    await waitFor(async () => {
      const made = (await listNotes()).filter((n) => n.tags.includes('Errands'))
      expect(made).toHaveLength(1)
      id = made[0].id
      expect(store.getState().selectedId).toBe(id)
    })
    expect(store.getState()).toMatchObject({ view: 'home', tagFilter: 'Errands', folderFilter: null, selectedId: id })
  })

  it('renaming the tag the list is filtered by moves the filter to the new name', async () => {
    await createNote('Tagged', '', ['Work'], false, 'note', null, { counted: false })
    const { store } = await mount([], 'tags')
    await store.selectTag('Work')
    fireEvent.click(await screen.findByLabelText('Actions for tag Work'))
    fireEvent.click(await screen.findByText('Rename'))
    const input = await screen.findByDisplayValue('Work')
    fireEvent.change(input, { target: { value: 'Errands' } })
    fireEvent.keyDown(input, { key: 'Enter' })
    await waitFor(() => expect(store.getState().items.map((n) => n.tags)).toEqual([['Errands']]))
    expect(store.getState().tagFilter).toBe('Errands')
  })

  it.each(['<b>Evil</b>', '<highlight>x</highlight>', '<script>x</script>', 'R&D', '{{count}}', '{{tag}}'])('the delete confirmation names the tag %s literally', async (tag) => {
    await createNote('Tagged', '', [tag], false, 'note', null, { counted: false })
    await mount([], 'tags')
    fireEvent.click(await screen.findByLabelText(`Actions for tag ${tag}`))
    fireEvent.click(await screen.findByText('Delete Tag'))
    const dialog = await screen.findByRole('dialog')
    expect(dialog.textContent).toContain(`Remove tag “${tag}” from 1 note? The note itself is not deleted.`)
  })

  it.each([
    ['1', false],
    ['true', false],
    ['0', true],
    ['false', true],
    ['yes', true],
  ])('a stored views-collapsed flag "%s" shows the views expanded: %s', async (stored, expanded) => {
    localStorage.setItem('marrowleaf.ui.viewsCollapsed', stored)
    await mount([])
    const header = await screen.findByTestId('sidebar-views')
    expect(within(header).getAllByRole('button')[0].getAttribute('aria-expanded')).toBe(String(expanded))
  })

  it('clicking a folder sets the filter and clicking it again clears it', async () => {
    const { store } = await mount([folder('a', 'Alpha', null)])
    fireEvent.click(await screen.findByText('Alpha'))
    await waitFor(() => expect(store.getState().folderFilter).toBe('a'))
    fireEvent.click(screen.getByText('Alpha'))
    await waitFor(() => expect(store.getState().folderFilter).toBeNull())
  })

  it('the picker in folder mode disables the moving subtree and offers "Top level" only for a nested folder', async () => {
    await mount([folder('a', 'Alpha', null, 0), folder('a1', 'Alpha kid', 'a', 0), folder('b', 'Beta', null, 1)])
    expansion.expand(getSettings().folders, 'a')
    const openPicker = async (name: string) => {
      fireEvent.click(await screen.findByLabelText(`Actions for folder ${name}`))
      fireEvent.click(await screen.findByText('Move folder'))
      return screen.findByTestId('folder-picker')
    }
    let picker = await openPicker('Alpha')
    const row = (name: string) => within(picker).getByText(name).closest('[role="treeitem"]')!
    expect(row('Alpha').getAttribute('aria-disabled')).toBe('true')
    expect(row('Alpha kid').getAttribute('aria-disabled')).toBe('true')
    expect(row('Beta').getAttribute('aria-disabled')).toBeNull()
    expect(within(picker).queryByText('Top level')).toBeNull()
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' })
    await waitFor(() => expect(screen.queryByTestId('folder-picker')).toBeNull())
    picker = await openPicker('Alpha kid')
    expect(within(picker).getByText('Top level')).toBeTruthy()
    fireEvent.click(within(picker).getByText('Beta'))
    await waitFor(() => expect(getSettings().folders.find((f) => f.id === 'a1')?.parentId).toBe('b'))
  })

  it('unticking the current view in "Show in sidebar" goes to All', async () => {
    const { store } = await mount([])
    await act(() => store.selectView('tasks'))
    fireEvent.click(screen.getByLabelText('Sidebar options'))
    fireEvent.click(await screen.findByRole('checkbox', { name: 'Tasks' }))
    await waitFor(() => expect(store.getState().view).toBe('home'))
    expect(getSettings().hiddenViews).toContain('tasks')
  })

  it('a row dropped on a folder and on "Unfiled" moves it, with the counted toast', async () => {
    const item = await createNote('Row', '', [], false, 'note', null, { counted: false })
    const { toast } = await mount([folder('a', 'Alpha', null)])
    const drag = (target: Element) => {
      const data = { types: [ITEM_DRAG_TYPE], getData: (t: string) => (t === ITEM_DRAG_TYPE ? JSON.stringify([item.id]) : ''), dropEffect: 'none' }
      fireEvent.dragOver(target, { dataTransfer: data })
      fireEvent.drop(target, { dataTransfer: data })
    }
    drag(await screen.findByText('Alpha'))
    await waitFor(async () => expect((await getNote(item.id))?.folderId).toBe('a'))
    expect(toast).toHaveBeenCalledWith('Moved 1 item to Alpha')
    await waitFor(() => expect(screen.queryByText('Unfiled')).toBeNull())
  })

  it('a row drop whose write fails says so and moves nothing', async () => {
    const item = await createNote('Row', '', [], false, 'note', null, { counted: false })
    const { toast } = await mount([folder('a', 'Alpha', null)])
    const failing = vi.spyOn(db.notes, 'bulkPut').mockRejectedValue(new Error('disk full'))
    try {
      const data = { types: [ITEM_DRAG_TYPE], getData: (t: string) => (t === ITEM_DRAG_TYPE ? JSON.stringify([item.id]) : ''), dropEffect: 'none' }
      const target = await screen.findByText('Alpha')
      fireEvent.dragOver(target, { dataTransfer: data })
      fireEvent.drop(target, { dataTransfer: data })
      await waitFor(() => expect(toast).toHaveBeenCalledWith('The items could not be moved. Nothing was lost; please try again.'))
    } finally {
      failing.mockRestore()
    }
    expect((await getNote(item.id))?.folderId ?? null).toBeNull()
  })

  it('the browse switch focuses the current row a frame later, unless a folder name field took the focus meanwhile', async () => {
    await createNote('Alpha', '', [], false, 'note', null, { counted: false })
    await mount([folder('f1', 'Old', null)], 'tags')
    const frames: FrameRequestCallback[] = []
    const raf = vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => (frames.push(cb), frames.length))
    const runFrames = () => act(() => { for (const cb of frames.splice(0)) cb(0) })
    try {
      fireEvent.click(document.querySelector('[data-browse-mode="folders"]')!)
      runFrames()
      expect(screen.getByTestId('sidebar-browse').contains(document.activeElement)).toBe(true)

      fireEvent.click(document.querySelector('[data-browse-mode="tags"]')!)
      fireEvent.click(document.querySelector('[data-browse-mode="folders"]')!)
      fireEvent.click(await screen.findByText('New folder'))
      const field = await screen.findByPlaceholderText('Folder name')
      expect(document.activeElement).toBe(field)
      // The frames the switches asked for come late, as on a loaded machine.
      runFrames()
      expect(document.activeElement).toBe(field)
    } finally {
      raf.mockRestore()
    }
  })

  it('typing a letter in the list focuses the next folder whose folded name starts with it', async () => {
    await mount([folder('a', 'Alpha', null, 0), folder('e', 'Élan', null, 1)])
    const list = screen.getByTestId('sidebar-browse')
    fireEvent.keyDown(list, { key: 'e' })
    expect(document.activeElement?.getAttribute('data-row-name')).toBe('Élan')
  })

  it('follows a settings record a sync wrote at once, with the items unchanged', async () => {
    const { store } = await mount([folder('a', 'Alpha', null)])
    expect(await screen.findByText('Alpha')).toBeTruthy()
    const items = store.getState().items
    // As the settings sync stores the record it pulled: another device added a folder and coloured one.
    const pulled = readSettingsRecord()
    act(() =>
      writeSettingsRecord({
        ...pulled,
        settings: {
          ...pulled.settings,
          folders: [folder('a', 'Alpha', null), folder('b', 'Beta', null, 1)],
          itemStyles: { 'f:a': { color: { v: 'red', at: '2026-01-01T10:00:00.000Z' } } },
        },
      }),
    )
    expect(await screen.findByText('Beta')).toBeTruthy()
    expect(store.getState().items).toBe(items)
  })

  it('a colour picked for a folder is written at once, and Cancel writes back what was seen', async () => {
    await mount([folder('a', 'Alpha', null)])
    fireEvent.click(await screen.findByLabelText('Actions for folder Alpha'))
    fireEvent.click(await screen.findByText('Icon and color'))
    const picker = await screen.findByTestId('look-picker')
    fireEvent.click(within(picker).getByRole('tab', { name: 'Color' }))
    fireEvent.click(within(picker).getByRole('button', { name: 'Red' }))
    await waitFor(() => expect(getSettings().itemStyles['f:a']?.color?.v).toBe('red'))
    fireEvent.click(within(picker).getByRole('radio', { name: 'Icon only' }))
    await waitFor(() => expect([getSettings().tintNotes, getSettings().noteColorStyle]).toEqual([true, 'accent']))
    fireEvent.click(within(picker).getByRole('radio', { name: 'Off' }))
    await waitFor(() => expect(getSettings().tintNotes).toBe(false))
    fireEvent.click(within(picker).getByRole('button', { name: 'Cancel' }))
    await waitFor(() => expect(getSettings().itemStyles['f:a']?.color).toMatchObject({ v: null }))
    expect(screen.queryByTestId('look-picker')).toBeNull()
  })
  it('Cancel after a colour that the subfolders followed gives them back their colours too', async () => {
    updateSettings((s) => ({ ...s, itemStyles: {
      'f:a': { color: { v: 'green', at: '2026-01-01T10:00:00.000Z' } },
      'f:b': { color: { v: 'green', at: '2026-01-01T10:00:00.000Z' } },
      'f:c': { color: { v: 'green', at: '2026-01-01T10:00:00.000Z' } },
    } }))
    await mount([folder('a', 'Alpha', null), folder('b', 'Beta', 'a'), folder('c', 'Gamma', 'b')])
    fireEvent.click(await screen.findByLabelText('Actions for folder Alpha'))
    fireEvent.click(await screen.findByText('Icon and color'))
    const picker = await screen.findByTestId('look-picker')
    fireEvent.click(within(picker).getByRole('tab', { name: 'Color' }))
    fireEvent.click(within(picker).getByRole('button', { name: 'Red' }))
    await waitFor(() => expect(['a', 'b', 'c'].map((id) => getSettings().itemStyles[`f:${id}`]?.color?.v)).toEqual(['red', 'red', 'red']))
    fireEvent.click(within(picker).getByRole('button', { name: 'Cancel' }))
    await waitFor(() => expect(['a', 'b', 'c'].map((id) => getSettings().itemStyles[`f:${id}`]?.color?.v)).toEqual(['green', 'green', 'green']))
  })
})

// A folder deleted on one device while another filed items into it: the items name a folder the
// tree no longer has, and are unfiled until moved.
describe('items whose folder is gone', () => {
  const unfiledRow = () => screen.findByRole('button', { name: /^Unfiled/ })

  it('are counted, listed and marked as unfiled', async () => {
    const orphan = await createNote('Orphan', '', [], false, 'note', 'gone', { counted: false })
    const kept = await createNote('Kept', '', [], false, 'note', 'a', { counted: false })
    const { store } = await mount([folder('a', 'Alpha', null)])
    const row = await unfiledRow()
    expect(row.textContent).toBe('Unfiled1')
    expect(within(screen.getByRole('tree')).getByText('Alpha').closest('[role="treeitem"]')?.textContent).toContain('1')
    fireEvent.click(row)
    await waitFor(() => expect(store.getState().folderFilter).toBe('__unfiled__'))
    await waitFor(() => expect(store.list().map((n) => n.title)).toEqual(['Orphan']))
    // Opening it keeps the filter (the list shows it) and marks "Unfiled" as its folder.
    await act(() => store.revealItem(orphan.id))
    expect(store.getState()).toMatchObject({ folderFilter: '__unfiled__', selectedId: orphan.id })
    await waitFor(() => expect(row.className).toContain('font-semibold'))
    // The stored row still names the folder: nothing was rewritten.
    expect((await getNote(orphan.id))?.folderId).toBe('gone')
    expect((await getNote(kept.id))?.folderId).toBe('a')
  })

  it('dropped on "Unfiled" are already there; dropped on a folder they move', async () => {
    const orphan = await createNote('Orphan', '', [], false, 'note', 'gone', { counted: false })
    const filed = await createNote('Filed', '', [], false, 'note', 'a', { counted: false })
    const { toast } = await mount([folder('a', 'Alpha', null), folder('b', 'Beta', null, 1)])
    const drop = (target: Element, ids: string[]) => {
      const data = { types: [ITEM_DRAG_TYPE], getData: (t: string) => (t === ITEM_DRAG_TYPE ? JSON.stringify(ids) : ''), dropEffect: 'none' }
      fireEvent.dragOver(target, { dataTransfer: data })
      fireEvent.drop(target, { dataTransfer: data })
    }
    drop(await unfiledRow(), [orphan.id, filed.id])
    await waitFor(() => expect(toast).toHaveBeenCalledWith('Moved 1 item to Unfiled'))
    expect([(await getNote(orphan.id))?.folderId, (await getNote(filed.id))?.folderId ?? null]).toEqual(['gone', null])
    drop(await screen.findByText('Beta'), [orphan.id])
    await waitFor(() => expect(toast).toHaveBeenCalledWith('Moved 1 item to Beta'))
    expect((await getNote(orphan.id))?.folderId).toBe('b')
  })

  it.each<[string, (ids: Record<string, string>) => string[], boolean]>([
    ['alone they are already unfiled', (n) => [n.orphan], false],
    ['with an unfiled item they share "no folder"', (n) => [n.orphan, n.loose], false],
    ['with a filed item they share nothing', (n) => [n.orphan, n.filed], true],
    ['a filed item alone', (n) => [n.filed], true],
  ])('the move picker offers "Unfiled": %s', async (_name, pick, offered) => {
    const ids = {
      orphan: (await createNote('Orphan', '', [], false, 'note', 'gone', { counted: false })).id,
      loose: (await createNote('Loose', '', [], false, 'note', null, { counted: false })).id,
      filed: (await createNote('Filed', '', [], false, 'note', 'a', { counted: false })).id,
    }
    const { store } = await mount([folder('a', 'Alpha', null)])
    const { result } = renderHook(() => useItemActions(store, getSettings()))
    act(() => result.current.pickFolder(pick(ids)))
    render(<>{result.current.dialogs}</>)
    const picker = await screen.findByTestId('folder-picker')
    expect(!!within(picker).queryByText('Unfiled')).toBe(offered)
  })
})


describe('Sidebar during the cold open', () => {
  const TOTAL = 300
  const stamp = (n: number) => new Date(Date.UTC(2026, 0, 1) + n * 60_000).toISOString()
  const id = (i: number) => `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`

  /** Sealed rows whose contacts, starred, archived, trashed, tagged and filed items are all among the oldest, then a cold open cache. */
  async function seedCold(browse: 'tags' | 'folders'): Promise<void> {
    updateSettings((s) => ({ ...s, folders: [folder('f1', 'Old', null)], sidebarBrowse: browse }))
    await db.notes.bulkPut(
      Array.from({ length: TOTAL }, (_, i) => ({
        id: id(i), title: `Note ${i}`, body: `Body ${i}`, tags: i < 5 ? ['old'] : [],
        createdAt: stamp(i), updatedAt: stamp(i), editedAt: stamp(i), dirty: 0 as const, deleted: 0 as const,
        trashed: (i === 3 ? 1 : 0) as 0 | 1, archived: (i === 4 ? 1 : 0) as 0 | 1, starred: (i === 2 ? 1 : 0) as 0 | 1,
        locked: 0 as const, pinProtected: 0 as const, type: i < 2 ? 'contact' : 'note', folderId: i < 6 ? 'f1' : null,
      })),
    )
    // A new page's open cache is empty: a key change clears it.
    const key = localDataKey()!
    setLocalDataKey(randomBytes(32))
    setLocalDataKey(key)
    key.fill(0)
  }

  /** What the sidebar draws: each view row with its count, then the folders or tags with theirs. */
  const drawn = () => ({
    views: [...document.querySelectorAll<HTMLElement>('button[data-view]')].map((b) => `${b.dataset.view}:${b.textContent}`),
    browse: screen.getByTestId('sidebar-browse').textContent ?? '',
  })

  const modes: ['tags' | 'folders', string][] = [['folders', 'Old2Unfiled294'], ['tags', 'old1Untagged295']]
  it.each(modes)('counts its views and %s from every row while only the first rows are open, or draws none', async (browse, full) => {
    await seedCold(browse)
    const store = createWorkspaceStore({ sync: { refresh: listNotes, requestSync: () => {} } })
    const partial: ReturnType<typeof drawn>[] = []
    const stop = store.subscribe(() => {
      const s = store.getState()
      if (!s.partialItems || partial.length) return
      // The oldest rows, which every count here depends on, are not open yet.
      expect(s.items.some((n) => n.id === id(0) || n.id === id(5))).toBe(false)
      act(() => {
        render(<Sidebar store={store} />)
      })
      partial.push(drawn())
    })
    await store.startUp()
    stop()
    expect(partial).toHaveLength(1)
    await waitFor(() => expect(drawn().browse.replace(/\s/g, '')).toContain(full))
    const after = drawn()
    // The partial phase drew the full read's views and counts; folders by their plain members too.
    expect(partial[0].views).toEqual(after.views)
    expect(after.views).toEqual(expect.arrayContaining(['contacts:Contacts2', 'trash:Trash1']))
    if (browse === 'folders') expect(partial[0].browse).toBe(after.browse)
    // Tags are sealed: no tag rows at all rather than a short list or "no tags yet".
    else expect(partial[0].browse).not.toMatch(/old|No tags yet/)
  })

  /**
   * A start after one whose first screen came from the rows changed since the 200th minute, with
   * a cold open cache: what `look` saw of `ui` drawn while only those rows were read.
   */
  async function startFromRecentRows<T>(ui: (store: WorkspaceStore) => ReactElement, look: () => T, view?: View) {
    const key = localDataKey()!
    setLocalDataKey(randomBytes(32))
    setLocalDataKey(key)
    localStorage.setItem(BOOT_NOTES_READ_KEY, bootNotesReadValue(stamp(200)))
    startBootRead(DB_NAME)
    prefetchStoredNotes()
    const store = createWorkspaceStore({ sync: { refresh: listNotes, requestSync: () => {} } }, view ? { view } : undefined)
    const seen: T[] = []
    const stop = store.subscribe(() => {
      const s = store.getState()
      if (!s.partialItems || s.plainItems || seen.length) return
      act(() => {
        render(ui(store))
      })
      seen.push(look())
    })
    await store.startUp()
    stop()
    return { store, seen }
  }

  it('draws no figure while the first screen came from the most recently changed rows alone, then every one', async () => {
    await seedCold('folders')
    const { store, seen } = await startFromRecentRows((store) => <Sidebar store={store} />, drawn)
    expect(seen).toHaveLength(1)
    // The first screen's rows are there, the pinned one changed long ago among them; no count is.
    expect(store.getState().items.some((n) => n.id === id(2))).toBe(true)
    expect(seen[0].views.join(' ')).not.toMatch(/\d/)
    expect(seen[0].browse).not.toMatch(/\d/)
    await waitFor(() => expect(drawn().browse.replace(/\s/g, '')).toContain('Old2Unfiled294'))
    expect(drawn().views).toEqual(expect.arrayContaining(['contacts:Contacts2', 'trash:Trash1']))
  })

  it('orders folders by their entries only once every row was read', async () => {
    await seedCold('folders')
    // "Old" lists six old rows (one pinned), "New" two recent ones: the recent rows alone would put "New" first.
    updateSettings((s) => ({ ...s, folders: [folder('f1', 'Old', null), folder('f2', 'New', null)], folderSort: { field: 'entries', direction: 'desc' } }))
    for (const i of [6, 7, 8, 9]) await db.notes.update(id(i), { folderId: 'f1' })
    for (const i of [298, 299]) await db.notes.update(id(i), { folderId: 'f2' })
    const folderOrder = () => {
      const text = drawn().browse
      return ['Old', 'New'].sort((a, b) => text.indexOf(a) - text.indexOf(b))
    }
    const { seen: leading } = await startFromRecentRows((store) => <Sidebar store={store} />, folderOrder)
    // The sidebar is drawn in the recent-rows phase only: without that phase there is nothing to look at.
    expect(leading).toHaveLength(1)
    await waitFor(() => expect(drawn().browse.replace(/\s/g, '')).toContain('Old6'))
    expect(folderOrder()).toEqual(['Old', 'New'])
    // Before, by name (the direction turned): not by figures it does not have.
    expect(leading).toEqual([['Old', 'New']])
  })

  it("draws no trash figure on the view rail either while only the most recently changed rows were read", async () => {
    await seedCold('folders')
    // The trash's first screen from the recent rows alone, an old trashed row besides.
    for (let i = 180; i < TOTAL; i++) await db.notes.update(id(i), { trashed: 1 })
    const trashTip = () => {
      const button = screen.getByRole('button', { name: 'Trash' })
      fireEvent.pointerEnter(button.parentElement!, { pointerType: 'mouse' })
      const tip = screen.getByRole('tooltip').textContent ?? ''
      fireEvent.pointerLeave(button.parentElement!)
      return tip
    }
    const { seen: leading } = await startFromRecentRows((store) => <ViewRail store={store} onExpand={() => {}} />, trashTip, 'trash')
    expect(leading).toEqual(['Trash'])
    await waitFor(() => expect(trashTip()).toBe('Trash121'))
  })
})

describe('viewCount', () => {
  const item = (over: Partial<NoteRecord>): NoteRecord =>
    ({ id: crypto.randomUUID(), title: '', body: '', tags: [], createdAt: '', updatedAt: '', dirty: 0, deleted: 0, trashed: 0, starred: 0, locked: 0, pinProtected: 0, type: 'note', folderId: null, ...over }) as NoteRecord
  const items = [item({}), item({ starred: 1 }), item({ starred: 1, archived: 1 }), item({ archived: 1 }), item({ trashed: 1, starred: 1 }), item({ deleted: 1, starred: 1 }), item({ type: 'contact' })]

  it.each<[View, number | null]>([
    ['starred', 1],
    ['archive', 2],
    ['contacts', 1],
  ])('counts %s as %s, leaving out trashed and deleted items', (view, count) => {
    expect(viewCount(view, items)).toBe(count)
  })

  it('counts a new list afresh', () => {
    expect(viewCount('starred', items)).toBe(1)
    expect(viewCount('starred', [...items, item({ starred: 1 })])).toBe(2)
    expect(viewCount('starred', items.slice(0, 1))).toBe(0)
  })
})
