// @vitest-environment jsdom
// The bookmarks and tasks views over a workspace store on fake-indexeddb.
import 'fake-indexeddb/auto'
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { setActiveSpace, setFolderSpace } from '@/account/spaces'
import { bootLanguage } from '@/i18n/i18n'
import { db } from '@/store/db'
import { type NoteRecord, createNote, listNotes } from '@/store/notesRepo'
import { serializeLinkBody } from '@/store/bodies/linkBody'
import { getSettings, saveSettings } from '@/store/userSettings'
import { listPrefsFor, setListPrefs } from '@/store/userSettingsShape'
import { shortcutLabel } from '@/lib/shortcutMatch'
import { createWorkspaceStore } from '@/workspace/workspaceStore'
import { isEmptyKanban } from '@/ui/notesViewUtils'
import { BookmarksList, ContactsList, TasksList } from './TypedLists'
import { REVEAL_STEP } from './ListPane'
import { indexKeeperFor } from './searchIndex'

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

async function mount(view: 'bookmarks' | 'tasks' | 'contacts', Pane: typeof BookmarksList, isLockedAway = (_n: NoteRecord) => false) {
  const requestSync = vi.fn()
  const store = createWorkspaceStore({ sync: { refresh: listNotes, requestSync }, isLockedAway })
  await store.refresh()
  await act(() => store.selectView(view))
  render(<Pane store={store} />)
  return { store, requestSync }
}

const links = async () => (await listNotes()).filter((n) => n.type === 'link' && !n.trashed)

describe('import suggestion of the typed views', () => {
  it.each([
    ['bookmarks', BookmarksList, 'Import bookmarks'],
    ['tasks', TasksList, 'Import tasks'],
    ['contacts', ContactsList, 'Import contacts'],
  ] as const)('the %s view offers its import, and none while searching', async (view, Pane, label) => {
    // One item, so that the list is not empty (an empty one has its own import button).
    if (view === 'bookmarks') await createNote('Site', serializeLinkBody('https://site.example/'), [], false, 'link', null, { counted: false })
    if (view === 'contacts') await createNote('Ann', JSON.stringify({ name: 'Ann' }), [], false, 'contact', null, { counted: false })
    const importItems = vi.fn()
    const store = createWorkspaceStore({ importItems })
    await store.refresh()
    await act(() => store.selectView(view))
    render(<Pane store={store} />)
    fireEvent.click(screen.getByRole('button', { name: label }))
    expect(importItems).toHaveBeenCalledWith(view)
    await act(() => store.setSearch('x'))
    expect(screen.queryByTestId('import-offer')).toBeNull()
  })
})

describe('empty bookmarks and contacts views', () => {
  it.each([
    ['bookmarks', BookmarksList, 'Import from a browser', 'Add a bookmark'],
    ['contacts', ContactsList, 'Import contacts', 'Add a contact'],
  ] as const)('the empty %s view imports through its own button, in place of the suggestion', async (view, Pane, label, add) => {
    const importItems = vi.fn()
    const store = createWorkspaceStore({ importItems })
    await store.refresh()
    await act(() => store.selectView(view))
    render(<Pane store={store} />)
    expect(screen.getByRole('button', { name: add })).toBeTruthy()
    expect(screen.queryByTestId('import-offer')).toBeNull()
    const buttons = screen.getAllByRole('button', { name: label })
    expect(buttons).toHaveLength(1)
    fireEvent.click(buttons[0])
    expect(importItems).toHaveBeenCalledWith(view)
  })

  it.each([
    ['bookmarks', BookmarksList, 'Import from a browser'],
    ['contacts', ContactsList, 'Import contacts'],
  ] as const)('without an importer the empty %s view offers no import', async (view, Pane, label) => {
    await mount(view, Pane)
    expect(screen.getByText(view === 'bookmarks' ? 'Save the sites worth keeping' : 'An address book, encrypted on your device')).toBeTruthy()
    expect(screen.queryByRole('button', { name: label })).toBeNull()
  })
})

describe('bookmarks view', () => {
  it.each([
    ['bookmarks', BookmarksList, 'link', serializeLinkBody('https://aaa.example/')],
    ['contacts', ContactsList, 'contact', JSON.stringify({ name: 'Aaron Aardvark' })],
  ] as const)('by title, %s locked away sort by the title they show, and the store opens the first row', async (view, Pane, type, hidden) => {
    const s = getSettings()
    saveSettings({ ...s, listPrefs: setListPrefs(s.listPrefs, view, { ...listPrefsFor(s.listPrefs, view), sortField: 'title', sortDir: 'asc' }) })
    const locked = await createNote('', hidden, [], false, type, null, { counted: false })
    await db.notes.update(locked.id, { pinProtected: 1 })
    const open = await createNote('Beta', type === 'link' ? serializeLinkBody('https://beta.example/') : JSON.stringify({ name: 'Beta' }), [], false, type, null, { counted: false })
    const { store } = await mount(view, Pane, (n) => n.pinProtected === 1)
    const labels = () => within(screen.getAllByRole('listbox')[0]).queryAllByRole('option').map((r) => r.getAttribute('aria-label'))
    // What the locked item holds gives its row no place: "Beta" comes before its untitled label.
    await vi.waitFor(() => expect(labels()).toHaveLength(2))
    expect(labels()[0]).toBe('Beta')
    expect(store.getState().selectedId).toBe(open.id)
  })

  it('lists the bookmarks of the active space only', async () => {
    const s = getSettings()
    saveSettings({ ...s, spaces: true, folders: [{ id: 'w', name: 'Office', parentId: null, order: 0 }], itemStyles: setFolderSpace(s.itemStyles, 'w', 'work') })
    await createNote('Home page', serializeLinkBody('https://home.example/'), [], false, 'link', null, { counted: false })
    await createNote('Intranet', serializeLinkBody('https://intranet.example/'), [], false, 'link', 'w', { counted: false })
    setActiveSpace('work')
    await mount('bookmarks', BookmarksList)
    const rows = () => within(screen.getAllByRole('listbox')[0]).queryAllByRole('option').map((r) => r.getAttribute('aria-label'))
    await vi.waitFor(() => expect(rows()).toEqual(['Intranet']))
    act(() => setActiveSpace('all'))
    await vi.waitFor(() => expect(rows().sort()).toEqual(['Home page', 'Intranet']))
  })

  it('marks an invalid address red and a saved one amber, creating nothing; a new one becomes a bookmark', async () => {
    await createNote('', serializeLinkBody('https://example.com/'), [], false, 'link', null, { counted: false })
    await createNote('Reading', 'see https://news.example.org/today.', [], false, 'note', null, { counted: false })
    const { store, requestSync } = await mount('bookmarks', BookmarksList)
    const field = screen.getByRole('textbox', { name: 'Paste or type a link…' })

    fireEvent.change(field, { target: { value: 'ftp://files.example.com' } })
    fireEvent.keyDown(field, { key: 'Enter' })
    await vi.waitFor(() => expect(field.getAttribute('data-mark')).toBe('invalid'))
    expect(screen.getByRole('alert').textContent).toMatch(/Enter a web address/)
    fireEvent.change(field, { target: { value: 'example.com' } })
    expect(field.getAttribute('data-mark')).toBeNull()
    fireEvent.keyDown(field, { key: 'Enter' })
    await vi.waitFor(() => expect(field.getAttribute('data-mark')).toBe('duplicate'))
    expect(screen.getByRole('alert').textContent).toBe('This URL is already in your bookmarks.')
    expect(await links()).toHaveLength(1)

    // The link in the note is listed under its heading, without the final full stop.
    expect(screen.getByText('Links in other items')).toBeTruthy()
    expect(screen.getByText('https://news.example.org/today')).toBeTruthy()

    fireEvent.change(field, { target: { value: 'news.example.org/today' } })
    fireEvent.click(screen.getByRole('button', { name: 'Add' }))
    await vi.waitFor(async () => expect(await links()).toHaveLength(2))
    const created = (await links()).find((n) => n.body.includes('news.example.org'))!
    expect(JSON.parse(created.body).url).toBe('https://news.example.org/today')
    await vi.waitFor(() => expect(store.getState().selectedId).toBe(created.id))
    await vi.waitFor(() => expect(requestSync).toHaveBeenCalled())
    // Now bookmarked, the note's link is no longer offered.
    await vi.waitFor(() => expect(screen.queryByText('Links in other items')).toBeNull())

  })
})

describe('contacts view', () => {
  // The switcher or a link opens a contact while the search stands: its row is what the user asked to see.
  it('draws a contact opened during a search wherever it ranks among the hits', async () => {
    for (let i = 0; i < REVEAL_STEP + 30; i++) {
      const name = `Contact ${String(i).padStart(3, '0')}`
      await createNote(name, JSON.stringify({ name }), [], false, 'contact', null, { counted: false })
    }
    const { store } = await mount('contacts', ContactsList)
    await act(() => store.setSearch('contact'))
    const ids = () => within(screen.getByRole('listbox', { name: 'Contacts' })).queryAllByRole('option').map((r) => r.dataset.itemId)
    const keeper = indexKeeperFor(store)
    await vi.waitFor(() => expect(keeper.index.isBuilt()).toBe(true))
    const ranked = (await keeper.index.query('contact', 'probe'))!.ranked
    expect(ranked).toHaveLength(REVEAL_STEP + 30)
    // The index's answer is drawn: one step of its hits.
    await vi.waitFor(() => expect(ids()).toEqual(ranked.slice(0, REVEAL_STEP)))
    const far = ranked.at(-1)!
    await act(() => store.selectItem(far))
    await vi.waitFor(() => expect(ids().indexOf(far)).toBe(ranked.length - 1))
  })
})

describe('tasks view', () => {
  it('says "No open tasks. Nice." when every line is ticked and completed tasks are hidden, and ticks a line through the store', async () => {
    await createNote('Chores', '- [x] sweep\n- [x] dust', [], false, 'task', null, { counted: false })
    await mount('tasks', TasksList)
    await vi.waitFor(() => expect(screen.getByText('No open tasks. Nice.')).toBeTruthy())
    fireEvent.click(screen.getByRole('button', { name: 'Show completed tasks' }))
    const boxes = await screen.findAllByRole('checkbox', { name: 'Mark incomplete' })
    expect(boxes).toHaveLength(2)
    fireEvent.click(boxes[0])
    await vi.waitFor(async () => expect((await listNotes())[0].body).toBe('- [ ] sweep\n- [x] dust'))
    await vi.waitFor(() => expect(screen.getAllByRole('checkbox', { name: 'Mark complete' })).toHaveLength(1))
    expect(within(screen.getByRole('listbox', { name: 'Items with tasks' })).getAllByRole('option')).toHaveLength(1)
  })

  it.each([
    ['Task', 'task', false],
    ['Kanban', 'task', true],
  ] as const)('the new menu\u2019s %s entry makes a task list, as a board for Kanban', async (entry, type, board) => {
    const { store } = await mount('tasks', TasksList)
    const button = screen.getByRole('button', { name: 'New task note' })
    expect(button.getAttribute('aria-haspopup')).toBe('menu')
    fireEvent.click(button)
    const menu = await screen.findByRole('menu')
    const entries = within(menu).getAllByRole('menuitem')
    expect(entries.map((e) => e.textContent)).toEqual([expect.stringMatching(/^Task/), 'Kanban'])
    // The task entry names the new-item key, which makes a task in this view.
    expect(shortcutLabel('newNote')).not.toBe('')
    expect(entries[0].textContent).toBe(`Task${shortcutLabel('newNote')}`)
    fireEvent.click(within(menu).getByRole('menuitem', { name: new RegExp(`^${entry}`) }))
    await vi.waitFor(async () => expect(await listNotes()).toHaveLength(1))
    const [made] = await listNotes()
    expect(made.type).toBe(type)
    expect(isEmptyKanban(made.body)).toBe(board)
    expect(store.getState().selectedId).toBe(made.id)
    expect(screen.queryByRole('menu')).toBeNull()
  })

  it('the new button closes its open menu when pressed again, as a mouse presses it', async () => {
    await mount('tasks', TasksList)
    const button = screen.getByRole('button', { name: 'New task note' })
    const press = () => {
      fireEvent.pointerDown(button)
      fireEvent.pointerUp(button)
      fireEvent.click(button)
    }
    press()
    expect(await screen.findByRole('menu')).toBeTruthy()
    expect(button.getAttribute('aria-expanded')).toBe('true')
    press()
    expect(screen.queryByRole('menu')).toBeNull()
    expect(button.getAttribute('aria-expanded')).toBe('false')
    // And the next press opens it again.
    press()
    expect(await screen.findByRole('menu')).toBeTruthy()
  })

  it('adds a quick task to the Quick Tasks list, made when there is none', async () => {
    const { store } = await mount('tasks', TasksList)
    const field = screen.getByRole('textbox', { name: 'Add a quick task' })
    fireEvent.change(field, { target: { value: 'call the plumber' } })
    fireEvent.keyDown(field, { key: 'Enter' })
    await vi.waitFor(async () => expect((await listNotes()).map((n) => [n.title, n.type])).toEqual([['Quick Tasks', 'task']]))
    expect((field as HTMLInputElement).value).toBe('')
    fireEvent.change(field, { target: { value: 'buy milk' } })
    fireEvent.keyDown(field, { key: 'Enter' })
    await vi.waitFor(async () => expect((await listNotes())[0].body).toMatch(/call the plumber[\s\S]*buy milk/))
    expect(await listNotes()).toHaveLength(1)
    expect(store.getState().selectedId).toBe((await listNotes())[0].id)
  })
})
