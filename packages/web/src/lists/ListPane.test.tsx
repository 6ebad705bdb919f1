// @vitest-environment jsdom
// The list pane over a workspace store on fake-indexeddb: order and prefs,
// search through the index, groups, the keyboard and the hidden read-only items.
import 'fake-indexeddb/auto'
import { act, cleanup, fireEvent, render, renderHook, screen, within } from '@testing-library/react'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import i18n, { bootLanguage } from '@/i18n/i18n'
import { db } from '@/store/db'
import { setActiveSpace, setFolderSpace } from '@/account/spaces'
import { createNote, updateNote } from '@/store/notesRepo'
import { getSettings, saveSettings } from '@/store/userSettings'
import { setListPrefs, listPrefsFor } from '@/store/userSettingsShape'
import { createWorkspaceStore, type WorkspaceSlots } from '@/workspace/workspaceStore'
import { placeOf, rememberPlace, useListSettings } from './ListFrame'
import { ListPane, REVEAL_STEP, screenfulEntries, useReveal } from './ListPane'
import { createFolderActions } from './folderActions'
import { UNFILED } from '@/store/folders'
import { folderLookKey, itemLookKey, setItemLook, tagLookKey, type ItemStyles } from '@/store/itemLooks'

// A first render over the database can take seconds on a loaded machine.
vi.setConfig({ testTimeout: 30_000 })

beforeAll(async () => {
  await bootLanguage
})
beforeEach(async () => {
  localStorage.clear()
  sessionStorage.clear()
  await Promise.all(db.tables.map((t) => t.clear()))
})
afterEach(() => {
  cleanup()
  setActiveSpace('all')
})

// Notes made one after the other, a minute apart: rows made within one millisecond would tie.
let minute = 0
async function note(title: string, body = '', tags: string[] = []) {
  const row = await createNote(title, body, tags, false, 'note', null, { counted: false })
  const at = new Date(Date.UTC(2026, 0, 1, 0, ++minute)).toISOString()
  await db.notes.update(row.id, { createdAt: at, updatedAt: at, editedAt: at })
  return { ...row, createdAt: at, updatedAt: at, editedAt: at }
}

async function mount(slots: Partial<WorkspaceSlots> = {}) {
  const store = createWorkspaceStore(slots)
  await store.refresh()
  render(<ListPane store={store} />)
  return store
}

const rowTitles = () => within(screen.getByRole('listbox')).queryAllByRole('option').map((r) => r.getAttribute('aria-label'))

function setPrefs(view: string, patch: Record<string, unknown>) {
  const s = getSettings()
  saveSettings({ ...s, listPrefs: setListPrefs(s.listPrefs, view, { ...listPrefsFor(s.listPrefs, view), ...patch }) })
}

describe('list pane', () => {
  it('keeps one preferences object across renders, also for a view without its own entry', () => {
    const store = createWorkspaceStore()
    const { result, rerender } = renderHook(({ view }) => useListSettings(store, view), { initialProps: { view: 'bookmarks' } })
    const first = result.current.prefs
    expect(first.showNoteLinks).toBe(true)
    rerender({ view: 'bookmarks' })
    expect(result.current.prefs).toBe(first)
    act(() => result.current.setPrefs({ showDate: true }))
    expect(result.current.prefs).not.toBe(first)
    expect(result.current.prefs.showDate).toBe(true)
  })

  // The sidebar makes folders and files items while the pane stays drawn.
  it('follows folders made after it was drawn: an item filed there leaves "Unfiled" and is listed in the folder', async () => {
    const alpha = await note('Alpha')
    await note('Beta')
    const store = await mount()
    await act(() => store.selectFolder(UNFILED))
    await vi.waitFor(() => expect(rowTitles().sort()).toEqual(['Alpha', 'Beta']))
    const folders = createFolderActions(store)
    const apple = await act(() => folders.create('Apple', null))
    const berry = await act(() => folders.create('Berry', null))
    expect(apple && berry).toBeTruthy()
    expect(await act(() => folders.dropItemsOnFolder([alpha.id], apple!))).toBe(1)
    await vi.waitFor(() => expect(rowTitles()).toEqual(['Beta']))
    await act(() => store.selectFolder(apple))
    await vi.waitFor(() => expect(rowTitles()).toEqual(['Alpha']))
    await act(() => store.selectFolder(berry))
    await vi.waitFor(() => expect(rowTitles()).toEqual([]))
  })

  it('names the chosen folder in its filter chip, and follows a rename', async () => {
    await note('Alpha')
    const store = await mount()
    const folders = createFolderActions(store)
    const apple = (await act(() => folders.create('Apple', null)))!
    const chip = () => [...document.querySelectorAll('button')].map((b) => b.getAttribute('aria-label')).filter((l) => l?.startsWith('Remove '))
    await act(() => store.selectFolder(UNFILED))
    await vi.waitFor(() => expect(chip()).toEqual(['Remove Not in a folder']))
    await act(() => store.selectFolder(apple))
    await vi.waitFor(() => expect(chip()).toEqual(['Remove Apple']))
    await act(() => folders.rename(apple, 'Apricot'))
    await vi.waitFor(() => expect(chip()).toEqual(['Remove Apricot']))
  })

  it('lists the notes pinned first, then by title with numbers by value', async () => {
    setPrefs('all', { sortField: 'title', sortDir: 'asc' })
    for (const t of ['Note 10', 'Note 2', 'Alpha']) await note(t)
    const pinned = await note('Zulu')
    await updateNote(pinned.id, { starred: 1 }, undefined, { edit: false })
    const store = await mount()
    await vi.waitFor(() => expect(rowTitles()).toEqual(['Zulu', 'Alpha', 'Note 2', 'Note 10']))
    await act(() => store.selectView('trash'))
    expect(rowTitles()).toEqual([])
  })

  it('searches through the index: title hits first, inside-word hits after', async () => {
    setPrefs('all', { sortField: 'modified', sortDir: 'desc' })
    await note('Garden', 'we planted basil')
    await note('Basil', 'pesto')
    await note('Ideas', 'a sweet-basilisk story')
    await note('Other', 'nothing here')
    const store = await mount()
    await vi.waitFor(() => expect(rowTitles()).toHaveLength(4))
    act(() => store.setSearch('basil'))
    await vi.waitFor(() => expect(new Set(rowTitles())).toEqual(new Set(['Basil', 'Garden', 'Ideas'])))
    expect(rowTitles()[0]).toBe('Basil')
  })

  it('lists inside-word hits in list order, newest first', async () => {
    setPrefs('all', { sortField: 'modified', sortDir: 'desc' })
    await note('Garden', 'we planted basil')
    await note('Basil', 'pesto')
    await note('Ideas', 'a sweet-basilisk story')
    await note('Other', 'nothing here')
    const store = await mount()
    await vi.waitFor(() => expect(rowTitles()).toHaveLength(4))
    act(() => store.setSearch('asil'))
    await vi.waitFor(() => expect(rowTitles()).toEqual(['Ideas', 'Basil', 'Garden']))
  })

  it('hides read-only items from the notes when locked items are hidden', async () => {
    setPrefs('all', { showLocked: false })
    const ro = await note('Read only')
    await updateNote(ro.id, { locked: 1 }, undefined, { edit: false })
    await note('Writable')
    await mount()
    await vi.waitFor(() => expect(rowTitles()).toEqual(['Writable']))
  })

  it('lists under "Unfiled" the items whose folder was deleted on another device', async () => {
    saveSettings({ ...getSettings(), folders: [{ id: 'kept', name: 'Kept', parentId: null, order: 0 }] })
    await note('Loose')
    const orphan = await note('Orphan')
    await updateNote(orphan.id, { folderId: 'gone' }, undefined, { edit: false })
    const filed = await note('Filed')
    await updateNote(filed.id, { folderId: 'kept' }, undefined, { edit: false })
    const store = await mount()
    await act(() => store.selectFolder('__unfiled__'))
    await vi.waitFor(() => expect(rowTitles().sort()).toEqual(['Loose', 'Orphan']))
    await act(() => store.selectFolder('kept'))
    await vi.waitFor(() => expect(rowTitles()).toEqual(['Filed']))
  })

  it('says below All how many matching items views hidden from All hold', async () => {
    saveSettings({ ...getSettings(), hiddenInAll: ['vault'] })
    await note('Groceries')
    await createNote('Bank', '{}', [], false, 'login', null, { counted: false })
    const store = createWorkspaceStore({}, { view: 'home' })
    await store.refresh()
    render(<ListPane store={store} />)
    await vi.waitFor(() => expect(rowTitles()).toEqual(['Groceries']))
    expect(screen.getByTestId('list-notes').textContent).toBe('1 matching item is in a view hidden from All.')
    act(() => store.setSearch('bank'))
    await vi.waitFor(() => expect(screen.getByText('No matches.')).toBeTruthy())
    expect(screen.getByTestId('list-notes').textContent).toBe('1 matching item is in a view hidden from All.')
    act(() => store.setSearch('groc'))
    await vi.waitFor(() => expect(rowTitles()).toEqual(['Groceries']))
    expect(screen.queryByTestId('list-notes')).toBeNull()
  })

  it('counts no item of a view hidden from All by a secret of its own', async () => {
    saveSettings({ ...getSettings(), hiddenInAll: ['vault'] })
    await note('Groceries')
    const body = JSON.stringify({ url: 'https://bank.example', username: 'annlee', password: 'hunter2secret', totp: 'JBSWY3DPEHPK3PXP', notes: '' })
    await createNote('Bank', body, [], false, 'login', null, { counted: false })
    await createNote('Card', JSON.stringify({ cardholderName: 'Ann', cardNumber: '4111111111111111', cvv: '737' }), [], false, 'card', null, { counted: false })
    const store = createWorkspaceStore({}, { view: 'home' })
    await store.refresh()
    render(<ListPane store={store} />)
    await vi.waitFor(() => expect(rowTitles()).toEqual(['Groceries']))
    for (const secret of ['hunter2', 'JBSWY3DP', '4111', '737']) {
      act(() => store.setSearch(secret))
      await vi.waitFor(() => expect(screen.getByText('No matches.')).toBeTruthy())
      expect(screen.queryByTestId('list-notes'), secret).toBeNull()
    }
    act(() => store.setSearch('annlee'))
    await vi.waitFor(() => expect(screen.getByTestId('list-notes').textContent).toBe('1 matching item is in a view hidden from All.'))
  })

  it('lists the active space only and says what the other space holds, outside the trash', async () => {
    const s = getSettings()
    saveSettings({ ...s, spaces: true, folders: [{ id: 'w', name: 'Office', parentId: null, order: 0 }], itemStyles: setFolderSpace(s.itemStyles, 'w', 'work') })
    setActiveSpace('personal')
    await note('At home')
    const office = await createNote('Quarterly plan', '', [], false, 'note', 'w', { counted: false })
    await createNote('Old memo', '', [], false, 'note', 'w', { counted: false })
    const store = await mount()
    await vi.waitFor(() => expect(rowTitles()).toEqual(['At home']))
    expect(store.list().map((n) => n.title)).toEqual(['At home'])
    expect(screen.getByTestId('list-notes').textContent).toBe('2 items are in your Work space. Switch to Work in the sidebar to see them.')
    await act(() => store.trashItem(office.id))
    await vi.waitFor(() => expect(screen.getByTestId('list-notes').textContent).toBe('1 item is in your Work space. Switch to Work in the sidebar to see it.'))
    await act(() => store.selectView('trash'))
    await vi.waitFor(() => expect(rowTitles()).toEqual([]))
    expect(screen.queryByTestId('list-notes')).toBeNull()
    act(() => setActiveSpace('work'))
    await act(() => store.selectView('all'))
    await vi.waitFor(() => expect(rowTitles()).toEqual(['Old memo']))
    expect(screen.getByTestId('list-notes').textContent).toBe('1 item is in your Personal space. Switch to Personal in the sidebar to see it.')
  })

  it('shows each row\'s icon: its own, a mood, a site, else the type where types mix', async () => {
    await note('Plain')
    const looked = await note('Looked')
    await createNote('Milk', '- [ ] milk', [], false, 'task', null, { counted: false })
    await createNote('Docs', JSON.stringify({ url: 'https://example.org/docs' }), [], false, 'link', null, { counted: false })
    const day = await createNote('Today', 'fine', [], false, 'journal', null, { counted: false })
    await updateNote(day.id, { trackers: { mood: 4 } }, undefined, { edit: false })
    const s = getSettings()
    saveSettings({ ...s, itemStyles: setItemLook(s.itemStyles, itemLookKey(looked.id), { icon: 'star' }) })
    const store = createWorkspaceStore({}, { view: 'home' })
    await store.refresh()
    render(<ListPane store={store} />)
    const icons = () => Object.fromEntries(within(screen.getByRole('listbox')).queryAllByRole('option').map((r) => [r.getAttribute('aria-label'), r.querySelector('[data-row-icon]')?.getAttribute('data-row-icon') ?? (r.querySelector('[data-row-glyph]') ? 'look' : null)]))
    await vi.waitFor(() => expect(icons()).toEqual({ Plain: 'type', Looked: 'look', Milk: 'type', Docs: 'site', Today: 'mood' }))
    await act(() => store.selectView('all'))
    await vi.waitFor(() => expect(icons()).toEqual({ Plain: null, Looked: 'look' }))
    // The pin shows only where types mix (the pinned rows lead every list anyway).
    await updateNote(looked.id, { starred: 1 }, undefined, { edit: false })
    await act(() => store.refresh())
    const pinMarks = () => screen.queryAllByLabelText('Pinned').length
    await vi.waitFor(() => expect(rowTitles()[0]).toBe('Looked'))
    expect(pinMarks()).toBe(0)
    await act(() => store.selectView('home'))
    await vi.waitFor(() => expect(pinMarks()).toBe(1))
  })

  it('groups by letter and folds a group, storing the fold', async () => {
    setPrefs('all', { sortField: 'title', sortDir: 'asc', showGroups: true })
    for (const t of ['Ápfel', 'apple']) await note(t)
    const banana = await note('Banana')
    const store = await mount()
    await vi.waitFor(() => expect(rowTitles()).toHaveLength(3))
    // The store opens the pane's first row by itself; the folding below needs the open item elsewhere.
    expect(store.getState().items.find((n) => n.id === store.getState().selectedId)?.title).toBe(rowTitles()[0])
    await act(() => store.selectItem(banana.id))
    const header = await screen.findByRole('button', { name: /^A\s*2$/ })
    fireEvent.click(header)
    await vi.waitFor(() => expect(rowTitles()).toEqual(['Banana']))
    expect(Object.values(JSON.parse(localStorage.getItem('marrowleaf.listGroupsFolded')!))).toEqual([['A']])
    fireEvent.click(header)
    await vi.waitFor(() => expect(rowTitles()).toHaveLength(3))
    expect(localStorage.getItem('marrowleaf.listGroupsFolded')).toBeNull()
    // The header menu folds every group but the one of the open item, and unfolds them again.
    expect(store.getState().items.find((n) => n.id === store.getState().selectedId)?.title).toBe('Banana')
    fireEvent.contextMenu(header)
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Collapse all' }))
    await vi.waitFor(() => expect(rowTitles()).toEqual(['Banana']))
    fireEvent.contextMenu(screen.getByRole('button', { name: /^B\s*1$/ }))
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Expand all' }))
    await vi.waitFor(() => expect(rowTitles()).toHaveLength(3))
  })

  it('moves from the search field to the first row, opens rows with the arrows and hands Enter to the editor', async () => {
    await note('First')
    await note('Second')
    const focusEditor = vi.fn()
    const store = await mount({ focusEditor })
    await vi.waitFor(() => expect(rowTitles()).toHaveLength(2))
    const input = screen.getByRole('searchbox')
    fireEvent.keyDown(input, { key: 'ArrowDown' })
    const rows = within(screen.getByRole('listbox')).getAllByRole('option')
    expect(document.activeElement).toBe(rows[0])
    fireEvent.keyDown(rows[0], { key: 'ArrowDown' })
    await vi.waitFor(() => expect(store.getState().selectedId).toBe(rows[1].dataset.itemId))
    fireEvent.keyDown(rows[1], { key: 'Enter' })
    await vi.waitFor(() => expect(focusEditor).toHaveBeenCalled())
  })

  it('gives the focus to the row at its place when the focused row goes, but not after the user left the row', async () => {
    await note('First')
    await note('Second')
    const third = await note('Third')
    const store = await mount()
    await vi.waitFor(() => expect(rowTitles()).toHaveLength(3))
    const rowOf = (title: string) => within(screen.getByRole('listbox')).getAllByRole('option').find((r) => r.getAttribute('aria-label') === title)!
    // A focused row that disappears hands the focus on.
    act(() => rowOf('Third').focus())
    await act(async () => {
      await updateNote(third.id, { trashed: 1 }, undefined, { edit: false })
      await store.refresh()
    })
    await vi.waitFor(() => expect(rowTitles()).toHaveLength(2))
    expect((document.activeElement as HTMLElement).dataset.itemId).toBeDefined()
    // Escape goes to the search; leaving the search and changing the list takes no row back.
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' })
    const input = screen.getByRole('searchbox')
    expect(document.activeElement).toBe(input)
    act(() => input.blur())
    act(() => store.setSearch('Sec'))
    await vi.waitFor(() => expect(rowTitles()).toEqual(['Second']))
    act(() => store.setSearch(''))
    await vi.waitFor(() => expect(rowTitles()).toHaveLength(2))
    expect(document.activeElement).toBe(document.body)
  })
})

describe('import suggestion and new vault items', () => {
  it('offers the import of a short list, none while searching or filtering, and hiding it lasts', async () => {
    for (const t of ['One', 'Two']) await note(t, '', ['work'])
    const importItems = vi.fn()
    const store = await mount({ importItems })
    await vi.waitFor(() => expect(rowTitles()).toHaveLength(2))
    fireEvent.click(screen.getByRole('button', { name: 'Import notes' }))
    expect(importItems).toHaveBeenCalledWith('notes')
    await act(() => store.setSearch('one'))
    await vi.waitFor(() => expect(rowTitles()).toEqual(['One']))
    expect(screen.queryByTestId('import-offer')).toBeNull()
    await act(() => store.setSearch(''))
    await act(() => store.selectTag('work'))
    expect(screen.queryByTestId('import-offer')).toBeNull()
    await act(() => store.selectTag(null))
    await act(() => store.selectView('vault'))
    fireEvent.click(screen.getByRole('button', { name: 'Import passwords' }))
    expect(importItems).toHaveBeenLastCalledWith('vault')
    fireEvent.click(screen.getByRole('button', { name: 'Hide this suggestion' }))
    expect(screen.queryByTestId('import-offer')).toBeNull()
    expect(getSettings().importPromptDismissed).toBe(true)
    await act(() => store.selectView('all'))
    expect(screen.queryByTestId('import-offer')).toBeNull()
  })

  it('offers none at 25 notes, nor without an importer', async () => {
    for (let i = 0; i < 25; i++) await note(`Note ${i}`)
    await mount({ importItems: vi.fn() })
    await vi.waitFor(() => expect(rowTitles()).toHaveLength(25))
    expect(screen.queryByTestId('import-offer')).toBeNull()
    cleanup()
    await db.notes.clear()
    await note('Alone')
    await mount()
    await vi.waitFor(() => expect(rowTitles()).toEqual(['Alone']))
    expect(screen.queryByTestId('import-offer')).toBeNull()
  })

  it.each([
    ['Login', 'login'],
    ['Card', 'card'],
    ['SSH key', 'ssh-key'],
  ])('the vault\u2019s new button makes the %s item', async (label, type) => {
    const store = await mount()
    await act(() => store.selectView('vault'))
    fireEvent.click(screen.getByRole('button', { name: 'New item' }))
    const menu = screen.getByRole('menu')
    expect(within(menu).getAllByRole('menuitem').map((m) => m.textContent)).toEqual(['Login', 'Card', 'SSH key'])
    fireEvent.click(within(menu).getByRole('menuitem', { name: label }))
    await vi.waitFor(() => expect(store.getState().items.map((n) => n.type)).toEqual([type]))
    expect(store.getState().view).toBe('vault')
    expect(store.getState().selectedId).toBe(store.getState().items[0].id)
  })

  it('the vault\u2019s new button closes its open menu when pressed again', async () => {
    const store = await mount()
    await act(() => store.selectView('vault'))
    const button = screen.getByRole('button', { name: 'New item' })
    const press = () => {
      fireEvent.pointerDown(button)
      fireEvent.click(button)
    }
    press()
    expect(screen.getByRole('menu')).toBeTruthy()
    press()
    expect(screen.queryByRole('menu')).toBeNull()
    press()
    expect(screen.getByRole('menu')).toBeTruthy()
  })

  it('lists the password generator once one is plugged in', async () => {
    const passwordGenerator = vi.fn()
    const store = await mount({ passwordGenerator })
    await act(() => store.selectView('vault'))
    fireEvent.click(screen.getByRole('button', { name: 'New item' }))
    fireEvent.click(within(screen.getByRole('menu')).getByRole('menuitem', { name: 'Password generator' }))
    expect(passwordGenerator).toHaveBeenCalledTimes(1)
    expect(store.getState().items).toEqual([])
  })
})

describe('row colours', () => {
  // A red folder holding a note tagged "b" and "a" (blue, green), and a note of its own "none".
  async function coloured(style: 'background' | 'accent', patch: (styles: ItemStyles, ids: Record<string, string>) => ItemStyles = (x) => x) {
    const inFolder = await createNote('In folder', '', ['b', 'a'], false, 'note', 'f1', { counted: false })
    const plain = await createNote('Uncoloured', '', [], false, 'note', 'f1', { counted: false })
    let styles: ItemStyles = {}
    styles = setItemLook(styles, folderLookKey('f1'), { color: 'red' })
    styles = setItemLook(styles, tagLookKey('a'), { color: 'green' })
    styles = setItemLook(styles, tagLookKey('b'), { color: 'blue' })
    styles = setItemLook(styles, itemLookKey(plain.id), { color: 'none' })
    styles = patch(styles, { inFolder: inFolder.id, plain: plain.id })
    const s = getSettings()
    saveSettings({ ...s, tintNotes: true, noteColorStyle: style, folders: [{ id: 'f1', name: 'Red', parentId: null, order: 0 }], itemStyles: styles })
    return { inFolder, plain }
  }
  const row = (title: string) => screen.getAllByRole('option').find((r) => r.getAttribute('aria-label') === title)!

  it.each([
    ['the first tag in tag order tints the background', 'background', null, 'green', true],
    ['the filtering tag wins over the tag order', 'background', 'b', 'blue', true],
    ['"icon only" colours the icon, not the row', 'accent', null, 'green', false],
  ] as const)('%s', async (_name, style, tag, colour, background) => {
    await coloured(style)
    const store = await mount()
    if (tag) await act(() => store.selectTag(tag))
    const r = await screen.findByRole('option', { name: 'In folder' })
    expect(r.style.getPropertyValue('--ml-note-ink')).toBe(`var(--ml-label-${colour}-ink)`)
    // A selected row shows the selection instead.
    expect(r.hasAttribute('data-tint')).toBe(background && r.getAttribute('aria-selected') !== 'true')
    expect(r.style.getPropertyValue('--ml-note-tint')).toBe(background ? `var(--ml-label-${colour}-tint)` : '')
    expect(r.querySelector('[data-row-glyph]') !== null).toBe(!background)
    // An own "none" is no colour at all, the folder's red included (it has no tag to be filtered by).
    if (!tag) expect(row('Uncoloured').style.getPropertyValue('--ml-note-ink')).toBe('')
  })

  it('shows an own icon and own colour as a background even in the "icon only" style, and dots coloured tags', async () => {
    await coloured('accent', (styles, ids) => setItemLook(setItemLook(styles, itemLookKey(ids.inFolder), { color: 'pink' }), itemLookKey(ids.inFolder), { icon: 'airplane' }))
    setPrefs('all', { showTags: true })
    await mount()
    const r = await screen.findByRole('option', { name: 'In folder' })
    expect(r.style.getPropertyValue('--ml-note-tint')).toBe('var(--ml-label-pink-tint)')
    expect(r.querySelector('[data-row-glyph]')).not.toBeNull()
    expect([...r.querySelectorAll('[data-tag-dot]')].map((d) => d.getAttribute('data-tag-dot')).sort()).toEqual(['a', 'b'])
  })
})

describe('the scroll restore of a place', () => {
  /** A scroller whose content height the test sets; the browser clamps the position and says so with a scroll event. */
  function scroller(height: number) {
    const el = document.createElement('div')
    let top = 0
    let content = height
    Object.defineProperty(el, 'clientHeight', { get: () => 500 })
    Object.defineProperty(el, 'scrollHeight', { get: () => content })
    Object.defineProperty(el, 'scrollTop', {
      get: () => top,
      set: (v: number) => {
        const next = Math.max(0, Math.min(v, content - 500))
        if (next === top) return
        top = next
        el.dispatchEvent(new Event('scroll'))
      },
    })
    return { el, grow: (h: number) => void (content = h) }
  }
  const frames = (n: number) => {
    for (let i = 0; i < n; i++) act(() => void vi.advanceTimersToNextFrame())
  }
  afterEach(() => void vi.useRealTimers())

  it.each([
    ['waits out rows that arrive after many frames', 40, true],
    ['stops at a pointer pressed on the pane', 5, false],
  ])('%s', (_, late, reaches) => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame'] })
    const key = `restore-${late}`
    rememberPlace(key, { top: 2_000, revealed: 200 })
    const s = scroller(600)
    renderHook(() => useReveal(key, 200, { current: s.el }, 0))
    frames(late)
    if (!reaches) s.el.dispatchEvent(new Event('pointerdown'))
    // The clamped position the browser reported is not taken for the place.
    expect(placeOf(key)?.top).toBe(2_000)
    s.grow(8_000)
    frames(3)
    expect(s.el.scrollTop).toBe(reaches ? 2_000 : 100)
  })
})

describe('the first drawing of a place', () => {
  // A pane 400 x 500 px whose content is as high as the test says.
  const pane = (content: number) => {
    const el = document.createElement('div')
    Object.defineProperty(el, 'clientWidth', { get: () => 400 })
    Object.defineProperty(el, 'clientHeight', { get: () => 500 })
    Object.defineProperty(el, 'scrollHeight', { get: () => content })
    return { current: el }
  }
  afterEach(() => void vi.useRealTimers())

  it.each([
    ['rows', screenfulEntries(1024, 768, false)],
    ['tiles', screenfulEntries(1024, 768, true)],
  ] as const)('holds a screenful of %s, then the whole step once the page is idle', async (kind, first) => {
    vi.useFakeTimers()
    const { result } = renderHook(() => useReveal(`first-draw-${kind}`, 250, pane(5_000), 0, kind))
    // Nothing laid out yet: the window's size (jsdom's 1024 x 768) stands for the pane's.
    expect(first).toBeLessThan(REVEAL_STEP)
    expect(result.current).toBe(first)
    await act(() => vi.advanceTimersByTimeAsync(600))
    expect(result.current).toBe(REVEAL_STEP)
  })

  it('takes the screenful from the pane as laid out before the rows came', async () => {
    vi.useFakeTimers()
    const { result, rerender } = renderHook(({ total }) => useReveal('first-draw-measured', total, pane(5_000), 0, 'tiles'), { initialProps: { total: 0 } })
    expect(result.current).toBe(0)
    rerender({ total: 250 })
    expect(result.current).toBe(screenfulEntries(400, 500, true))
    await act(() => vi.advanceTimersByTimeAsync(600))
    expect(result.current).toBe(REVEAL_STEP)
  })

  // A pane the rows never fill goes on asking for more, as without the hold.
  it.each([
    ['a screenful that does not fill the pane', 'first-draw-short', 250, 300, 0, false, 250],
    ['the selected row past the screenful', 'first-draw-open', 250, 5_000, 70, false, 71],
    ['a place whose reveal is remembered', 'first-draw-remembered', 250, 5_000, 0, true, 200],
    ['rows fewer than a screenful', 'first-draw-few', 12, 5_000, 0, false, 12],
  ])('draws at once what it would without the hold for %s', (_, key, total, content, mustShow, remembered, expected) => {
    vi.useFakeTimers()
    if (remembered) rememberPlace(key, { top: 0, revealed: 200 })
    const { result } = renderHook(() => useReveal(key, total, pane(content), mustShow, 'rows'))
    expect(result.current).toBe(expected)
  })

  it('draws the whole step at once without the hold, and a later place in full', async () => {
    const { result, rerender } = renderHook(({ key, first }) => useReveal(key, 250, pane(5_000), 0, first), { initialProps: { key: 'first-draw-off', first: undefined as 'rows' | undefined } })
    expect(result.current).toBe(REVEAL_STEP)
    rerender({ key: 'first-draw-later', first: 'rows' })
    expect(result.current).toBe(REVEAL_STEP)
  })

  it.each([
    ['rows', 400, 0, 1],
    ['rows', 400, 768, 25],
    ['rows', 400, 10_000, REVEAL_STEP],
    ['tiles', 100, 500, 5],
    ['tiles', 400, 500, 10],
    ['tiles', 1600, 900, 64],
  ] as const)('%s in a pane of %i x %i px: %i first', (kind, width, height, entries) => {
    expect(screenfulEntries(width, height, kind === 'tiles')).toBe(entries)
  })
})

/** A pane 400 x 500 px whose content is `scrollHeight` px tall: taller, so no drawing is short of filling it. */
const tallPane = (scrollHeight: number) => {
  const el = document.createElement('div')
  Object.defineProperty(el, 'clientWidth', { get: () => 400 })
  Object.defineProperty(el, 'clientHeight', { get: () => 500 })
  Object.defineProperty(el, 'scrollHeight', { get: () => scrollHeight })
  return { current: el }
}

describe('a place drawn again after its first drawing', () => {
  afterEach(() => void vi.useRealTimers())

  type Drawing = { total: number; open: number; kind: 'rows' | 'tiles' }
  // The first drawing needed no hold (it drew all it would have without one); a later drawing of
  // the same place must not take back rows the earlier one drew, nor stop short of a full step.
  it.each<[string, Drawing, Drawing, number]>([
    ['more rows coming to a place first drawn with few', { total: 12, open: 0, kind: 'rows' }, { total: 250, open: 0, kind: 'rows' }, REVEAL_STEP],
    ['a row near the top opened after the start opened one past the step', { total: 250, open: 150, kind: 'rows' }, { total: 250, open: 5, kind: 'rows' }, REVEAL_STEP],
    ['the grid of a short list turning into rows', { total: 30, open: 0, kind: 'tiles' }, { total: 30, open: 0, kind: 'rows' }, 30],
  ])('draws at once what it would without the hold for %s', (_, first, later, atLeast) => {
    vi.useFakeTimers()
    const el = tallPane(5_000)
    const { result, rerender } = renderHook(({ total, open, kind }: Drawing) => useReveal(`drawn-again-${first.total}-${first.open}-${first.kind}`, total, el, open, kind), { initialProps: first })
    expect(result.current).toBe(Math.min(first.total, Math.max(REVEAL_STEP, first.open + 1)))
    rerender(later)
    expect(result.current).toBeGreaterThanOrEqual(atLeast)
  })
})

describe('the focus across a change of layout', () => {
  const setWidth = (width: number) => {
    Object.defineProperty(window, 'innerWidth', { value: width, configurable: true })
    act(() => void window.dispatchEvent(new Event('resize')))
  }
  afterEach(() => setWidth(1024))

  it('stays on the focused tile once it is a row, when the wide window narrows', async () => {
    for (let i = 0; i < 40; i++) await note(`Item ${String(i).padStart(2, '0')}`)
    setWidth(1500)
    await mount()
    await vi.waitFor(() => expect(rowTitles()).toHaveLength(40))
    expect(document.querySelector('.ml-list-tile')).not.toBeNull()
    // Selecting: Control and a click tick a tile far down and focus it, the open item stays the first.
    const tile = within(screen.getByRole('listbox')).getAllByRole('option')[35]
    const id = tile.dataset.itemId
    fireEvent.click(tile, { ctrlKey: true })
    act(() => tile.focus())
    expect(document.activeElement).toBe(tile)
    setWidth(1300)
    expect(document.querySelector('.ml-list-tile')).toBeNull()
    await vi.waitFor(() => expect(rowTitles()).toHaveLength(40))
    expect((document.activeElement as HTMLElement).dataset.itemId).toBe(id)
  })
})

describe('the reveal of a search’s hits', () => {
  type Props = { key: string; total: number; open: number; search: boolean }
  const reveal = (initialProps: Props) => {
    const el = tallPane(50_000)
    return renderHook(({ key, total, open, search }: Props) => useReveal(key, total, el, open, undefined, search), { initialProps })
  }

  it('draws one step of 20,000 hits that rank the open item far down, where a list draws every row up to it', () => {
    const list = reveal({ key: 'hits-list', total: 20_000, open: 17_500, search: false })
    expect(list.result.current).toBe(17_501)
    const search = reveal({ key: 'hits-far', total: 20_000, open: 17_500, search: true })
    expect(search.result.current).toBe(REVEAL_STEP)
    // Another answer at the same place, the open item elsewhere far down: still one step.
    search.rerender({ key: 'hits-far', total: 19_000, open: 9_000, search: true })
    expect(search.result.current).toBe(REVEAL_STEP)
  })

  it('draws the open item stepped to from the last row drawn, one row at a time', () => {
    const { result, rerender } = reveal({ key: 'hits-step', total: 20_000, open: REVEAL_STEP - 1, search: true })
    expect(result.current).toBe(REVEAL_STEP)
    for (let open = REVEAL_STEP; open < REVEAL_STEP + 3; open++) {
      rerender({ key: 'hits-step', total: 20_000, open, search: true })
      expect(result.current).toBe(open + 1)
    }
    // A jump far past the drawn rows is not followed: the step alone is drawn.
    rerender({ key: 'hits-step', total: 20_000, open: 5_000, search: true })
    expect(result.current).toBe(REVEAL_STEP)
  })

  it('draws an item opened during the search wherever it ranks, until the query changes', () => {
    const el = tallPane(50_000)
    type Opened = Props & { id: string | null }
    const { result, rerender } = renderHook(({ key, total, open, search, id }: Opened) => useReveal(key, total, el, open, undefined, search, id), {
      initialProps: { key: 'hits-opened', total: 20_000, open: 17_500, search: true, id: 'a' },
    })
    expect(result.current).toBe(REVEAL_STEP)
    // Another item opened from the switcher or a link, ranked far down the same hits.
    rerender({ key: 'hits-opened', total: 20_000, open: 12_000, search: true, id: 'b' })
    expect(result.current).toBe(12_001)
    // Drawn again for the same query (the index's answer in place of the titles' matches): still there.
    rerender({ key: 'hits-opened', total: 19_000, open: 15_000, search: true, id: 'b' })
    expect(result.current).toBe(15_001)
    // The next letter re-ranks the hits: the open item is not followed down them.
    rerender({ key: 'hits-opened-2', total: 19_000, open: 15_000, search: true, id: 'b' })
    expect(result.current).toBe(REVEAL_STEP)
  })

  it('holds a screenful of each new query’s rows, then the whole step once painted', async () => {
    vi.useFakeTimers()
    try {
      const el = tallPane(50_000)
      const { result, rerender } = renderHook(({ key, total }) => useReveal(key, total, el, -1, 'rows', true), { initialProps: { key: 'hits-q1', total: 0 } })
      // The query's titles match nothing until the index answers: the pane is measured empty.
      rerender({ key: 'hits-q2', total: 0 })
      rerender({ key: 'hits-q2', total: 20_000 })
      expect(result.current).toBe(screenfulEntries(400, 500, false))
      await act(() => vi.advanceTimersByTimeAsync(600))
      expect(result.current).toBe(REVEAL_STEP)
    } finally {
      vi.useRealTimers()
    }
  })
})

describe('dragging rows', () => {
  it('carries a note link by title, but none for a protected item locked away', async () => {
    const diary = await note('Diary of secrets')
    await note('Shopping')
    await db.notes.update(diary.id, { pinProtected: 1 })
    await mount({ isLockedAway: (n) => n.pinProtected === 1 })
    const dragOf = (label: string) => {
      const data = new Map<string, string>()
      const transfer = { setData: (k: string, v: string) => void data.set(k, v), getData: (k: string) => data.get(k) ?? '', types: [], effectAllowed: 'all' }
      const row = within(screen.getByRole('listbox')).getAllByRole('option').find((r) => r.getAttribute('aria-label') === label)!
      fireEvent.dragStart(row, { dataTransfer: transfer })
      return data
    }
    expect(dragOf('Shopping').get('text/plain')).toBe('[[Shopping]]')
    const locked = dragOf('Diary of secrets')
    expect(locked.get('application/x-marrowleaf-items')).toBe(JSON.stringify([diary.id]))
    expect(locked.get('text/plain')).toBeUndefined()
  })
})

