// @vitest-environment jsdom
// The editor header's arrows over a real workspace store: through the tabs while there are some,
// else through the displayed list past bookmarks; enabled only when there is somewhere to go.
import 'fake-indexeddb/auto'
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react'
import i18next from 'i18next'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createNote } from '@/store/notesRepo'
import { settingsStorageKey, updateSettings } from '@/store/userSettings'
import { listPrefsFor, setListPrefs } from '@/store/userSettingsShape'
import { EditorSteps } from './EditorSteps'
import { shortcutLabel } from '@/lib/shortcutMatch'
import { TabsContext, createTabs } from './tabsController'
import { createWorkspaceStore } from './workspaceStore'
import { useSealedStore } from '@/test/sealedStore'

vi.setConfig({ testTimeout: 30_000 })

useSealedStore()
afterEach(cleanup)

const make = (title: string, type = 'note') => createNote(title, type === 'link' ? '{"url":"https://example.org"}' : '', [], false, type as 'note', null, { counted: false })

async function workspace(withTabs: boolean) {
  const tabs = createTabs({ wide: () => true, pref: () => withTabs })
  const store = createWorkspaceStore({ tabs: tabs.slot })
  tabs.attach(store)
  await store.setManualSelection(true)
  await store.refresh()
  render(
    <TabsContext.Provider value={tabs}>
      <EditorSteps store={store} />
    </TabsContext.Provider>,
  )
  return { store, tabs }
}

const buttons = () => {
  const [previous, next] = screen.getByTestId('editor-steps').querySelectorAll('button')
  return { previous, next, kind: screen.getByTestId('editor-steps').dataset.kind }
}
const enabled = () => [!buttons().previous.disabled, !buttons().next.disabled]

/** The shortcut a button's hover hint shows. */
function hint(button: HTMLElement): string {
  fireEvent.pointerEnter(button.parentElement!, { pointerType: 'mouse' })
  const text = screen.getByRole('tooltip').querySelector('kbd')?.textContent ?? ''
  fireEvent.pointerLeave(button.parentElement!)
  return text
}

describe('the editor header arrows without tabs', () => {
  it('step through the displayed list past bookmarks and stop at its ends', async () => {
    for (const [title, type] of [['One', 'note'], ['Site', 'link'], ['Two', 'note'], ['Three', 'task']]) await make(title, type)
    const { store } = await workspace(false)
    await act(() => store.selectView('home'))
    const rows = store.list().filter((n) => n.type !== 'link').map((n) => n.id)
    expect(rows).toHaveLength(3)
    await act(() => store.selectItem(rows[0]))
    expect(buttons().kind).toBe('list')
    expect(hint(buttons().next)).toBe(shortcutLabel('nextInList'))
    expect(hint(buttons().previous)).toBe(shortcutLabel('previousInList'))
    expect(buttons().next.getAttribute('aria-label')).toBe('Next')
    const seen = [store.getState().selectedId]
    const states = [enabled()]
    for (let i = 0; i < 2; i++) {
      fireEvent.click(buttons().next)
      await vi.waitFor(() => expect(store.getState().selectedId).not.toBe(seen[seen.length - 1]))
      seen.push(store.getState().selectedId)
      states.push(enabled())
    }
    // The bookmark between the notes is never opened: it would leave the application.
    expect(seen).toEqual(rows)
    expect(states).toEqual([[false, true], [true, true], [true, false]])
    fireEvent.click(buttons().previous)
    await vi.waitFor(() => expect(store.getState().selectedId).toBe(rows[1]))
  })

  it('reach bookmarks in the bookmarks view, opening them for editing', async () => {
    const [a, b] = [await make('Site A', 'link'), await make('Site B', 'link')]
    const { store } = await workspace(false)
    await act(() => store.selectView('bookmarks'))
    const rows = store.list().map((n) => n.id)
    expect([...rows].sort()).toEqual([a.id, b.id].sort())
    await act(() => store.selectItem(rows[0]))
    expect(enabled()).toEqual([false, true])
    fireEvent.click(buttons().next)
    await vi.waitFor(() => expect(store.getState().selectedId).toBe(rows[1]))
    expect(enabled()).toEqual([true, false])
  })
})

describe('the list the arrows step through', () => {
  it('is made once per change of what decides it, for every reader, and follows the order', async () => {
    for (const title of ['Alpha', 'Beta', 'Gamma']) await make(title)
    const byTitle = (dir: 'asc' | 'desc') =>
      updateSettings((s) => ({ ...s, listPrefs: setListPrefs(s.listPrefs, 'home', { ...listPrefsFor(s.listPrefs, 'home'), sortField: 'title', sortDir: dir }) }))
    byTitle('asc')
    const { store } = await workspace(false)
    // A second reader of the same render, as the footer is.
    render(<EditorSteps store={store} />)
    await act(() => store.selectView('home'))
    const titles = () => store.list().map((n) => n.title)
    expect(titles()).toEqual(['Alpha', 'Beta', 'Gamma'])
    const [alpha, beta] = store.list()
    await act(() => store.selectItem(alpha.id))
    const list = vi.spyOn(store, 'list')
    const both = () => screen.getAllByTestId('editor-steps').map((el) => [...el.querySelectorAll('button')].map((b) => !b.disabled))
    // Opening another item changes no row: nothing is listed again.
    await act(() => store.selectItem(beta.id))
    expect(list).not.toHaveBeenCalled()
    expect(both()).toEqual([[true, true], [true, true]])
    await act(() => store.setSearch('a'))
    expect(list).toHaveBeenCalledTimes(1)
    await act(() => store.setSearch(''))
    await act(() => store.selectItem(alpha.id))
    expect(both()).toEqual([[false, true], [false, true]])
    // Another order in the settings: the next render lists again, and Alpha is now last.
    list.mockClear()
    byTitle('desc')
    await act(() => store.selectItem(beta.id))
    expect(list).toHaveBeenCalledTimes(1)
    await act(() => store.selectItem(alpha.id))
    expect(list).toHaveBeenCalledTimes(1)
    expect(both()).toEqual([[true, false], [true, false]])
  })
})

describe('the list the arrows step through, when only the settings change', () => {
  it('follows a new order at once, with nothing else changing', async () => {
    for (const title of ['Alpha', 'Beta', 'Gamma']) await make(title)
    const byTitle = (dir: 'asc' | 'desc') =>
      updateSettings((s) => ({ ...s, listPrefs: setListPrefs(s.listPrefs, 'home', { ...listPrefsFor(s.listPrefs, 'home'), sortField: 'title', sortDir: dir }) }))
    byTitle('asc')
    const { store } = await workspace(false)
    await act(() => store.selectView('home'))
    await act(() => store.selectItem(store.list()[0].id))
    expect(enabled()).toEqual([false, true])
    await act(async () => byTitle('desc'))
    expect(store.list().map((n) => n.title)).toEqual(['Gamma', 'Beta', 'Alpha'])
    await waitFor(() => expect(enabled()).toEqual([true, false]))
    // Another tab writes the settings: this page hears of it through the storage event alone.
    const written = localStorage.getItem(settingsStorageKey())!
    await act(async () => byTitle('asc'))
    await waitFor(() => expect(enabled()).toEqual([false, true]))
    act(() => {
      localStorage.setItem(settingsStorageKey(), written)
      window.dispatchEvent(new StorageEvent('storage', { key: settingsStorageKey() }))
    })
    await waitFor(() => expect(enabled()).toEqual([true, false]))
  })
})

describe('the list the arrows step through, in another language', () => {
  it('follows the order of the language shown', async () => {
    for (const title of ['Zebra', 'Ärlig', 'Mango']) await make(title)
    updateSettings((s) => ({ ...s, listPrefs: setListPrefs(s.listPrefs, 'home', { ...listPrefsFor(s.listPrefs, 'home'), sortField: 'title', sortDir: 'asc' }) }))
    const before = i18next.language
    try {
      await act(() => i18next.changeLanguage('de'))
      const { store } = await workspace(false)
      await act(() => store.selectView('home'))
      const titles = () => store.list().map((n) => n.title)
      expect(titles()).toEqual(['Ärlig', 'Mango', 'Zebra'])
      await act(() => store.selectItem(store.list()[0].id))
      expect(enabled()).toEqual([false, true])
      // Swedish sorts Ä after Z: the same item is now last.
      await act(() => i18next.changeLanguage('sv'))
      expect(titles()).toEqual(['Mango', 'Zebra', 'Ärlig'])
      await waitFor(() => expect(enabled()).toEqual([true, false]))
    } finally {
      await act(() => i18next.changeLanguage(before))
    }
  })
})

describe('the editor header arrows with tabs', () => {
  it('step through the tabs, wrapping, enabled only when another tab is there', async () => {
    const [a, b, c] = [await make('A'), await make('B'), await make('C')]
    const { store, tabs } = await workspace(true)
    await act(() => store.selectItem(a.id))
    // The open item's own tab is the only one: nothing to go to.
    expect(tabs.getSnapshot().tabs.ids).toEqual([a.id])
    expect(buttons().kind).toBe('tabs')
    expect(enabled()).toEqual([false, false])
    expect(buttons().previous.getAttribute('aria-label')).toBe('Previous tab')
    expect(hint(buttons().previous)).toBe(shortcutLabel('previousTab'))
    expect(hint(buttons().next)).toBe(shortcutLabel('nextTab'))
    await act(() => tabs.openInTab([b.id, c.id]))
    await act(() => tabs.showTab(a.id))
    expect(enabled()).toEqual([true, true])
    fireEvent.click(buttons().next)
    await vi.waitFor(() => expect(store.getState().selectedId).toBe(b.id))
    fireEvent.click(buttons().previous)
    await vi.waitFor(() => expect(store.getState().selectedId).toBe(a.id))
    fireEvent.click(buttons().previous)
    await vi.waitFor(() => expect(store.getState().selectedId).toBe(c.id))
  })

  it('fall back to the list while no tab is open or the tabs are hidden', async () => {
    const [a, b] = [await make('A'), await make('B')]
    const { store, tabs } = await workspace(true)
    await act(() => store.selectView('trash'))
    // No tab is open (the trash feeds none): the list steps.
    expect(tabs.getSnapshot().tabs.ids).toEqual([])
    await act(() => store.selectView('home'))
    await act(() => store.selectItem(a.id))
    expect(buttons().kind).toBe('tabs')
    await act(() => tabs.prefChanged(false))
    expect(buttons().kind).toBe('list')
    const rows = store.list().map((n) => n.id)
    expect([...rows].sort()).toEqual([a.id, b.id].sort())
    expect(enabled()).toEqual(rows[0] === a.id ? [false, true] : [true, false])
  })
})
