// @vitest-environment jsdom
// The connections panel on its own (sections, order, hidden count, missing targets), and the
// control in the editor pane over a store and the real repository: shown only for a connected
// note, the pill, the shortcut, the remembered open state, a find bar closing it, an entry
// opening its item, and the index following changed bodies and the trash.
import i18next from 'i18next'
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createNote, listNotes, patchNote, setPinProtected, trashNote, type NoteRecord } from '@/store/notesRepo'
import { createWorkspaceStore, type WorkspaceStore } from '@/workspace/workspaceStore'
import { useWorkspaceKeys } from '@/frame/workspaceKeys'
import { CONNECTIONS_OPEN_KEY, ConnectionsPanel } from './ConnectionsPanel'
import { NoteEditorPane } from './NoteEditorPane'
import { useSealedStore } from '@/test/sealedStore'

useSealedStore()

beforeEach(() => localStorage.removeItem(CONNECTIONS_OPEN_KEY))
afterEach(() => cleanup())

const record = (id: string, title: string, type = 'note'): NoteRecord =>
  ({ id, title, body: '', type, tags: [], createdAt: '', updatedAt: '', dirty: 0, deleted: 0, trashed: 0, starred: 0, locked: 0, pinProtected: 0, folderId: null }) as NoteRecord

const panel = () => screen.getByRole('complementary', { name: 'Connections' })
const rowTexts = (testId: string) =>
  [...within(panel()).getByTestId(testId).querySelectorAll('button, div')].map((el) => el.textContent)

describe('the panel', () => {
  const items = new Map([
    ['z', record('z', 'Zebra')],
    ['a', record('a', 'apple')],
    ['m', record('m', 'Mango', 'contact')],
  ])

  it('lists linking items by title, the hidden count, then the linked items and the missing targets', () => {
    const onOpen = vi.fn()
    const onClose = vi.fn()
    render(
      <ConnectionsPanel
        connections={{ incoming: ['z', 'a', 'gone'], hidden: 2, outgoing: { ids: ['m'], missing: ['Paris'] } }}
        itemsById={items}
        titleOf={(n) => n.title}
        onOpen={onOpen}
        onClose={onClose}
      />,
    )
    const from = within(panel()).getByTestId('connections-linked-from')
    expect(within(from).getByRole('heading').textContent).toBe('Linked from5')
    expect(rowTexts('connections-linked-from')).toEqual(['apple', 'Zebra'])
    expect(from.textContent).toContain('2 PIN-protected items not shown')
    const to = within(panel()).getByTestId('connections-links-to')
    expect(within(to).getByRole('heading').textContent).toBe('Links to2')
    expect(rowTexts('connections-links-to')).toEqual(['Mango', 'ParisNot created yet'])
    expect(panel().querySelectorAll('hr')).toHaveLength(1)

    fireEvent.click(within(from).getByRole('button', { name: 'Zebra' }))
    expect(onOpen).toHaveBeenCalledWith('z')
    // A missing target is no button.
    expect(within(to).queryByRole('button', { name: /Paris/ })).toBeNull()
    fireEvent.click(screen.getByRole('button', { name: 'Hide connections' }))
    expect(onClose).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['en', ['Day 10', 'day 2', 'Day 1'], ['Day 1', 'day 2', 'Day 10']],
    // Swedish puts Ö after Z, as the lists of a Swedish page do.
    ['sv', ['Örn', 'Zebra', 'Ost'], ['Ost', 'Zebra', 'Örn']],
  ])('orders rows as the lists order titles (%s): numbers by value, in the page language', async (language, titles, want) => {
    await i18next.changeLanguage(language)
    try {
      const byId = new Map(titles.map((title, i) => [`n${i}`, record(`n${i}`, title)]))
      const ids = [...byId.keys()]
      render(<ConnectionsPanel connections={{ incoming: ids, hidden: 0, outgoing: { ids, missing: [] } }} itemsById={byId} titleOf={(n) => n.title} onOpen={() => {}} onClose={() => {}} />)
      const rows = (testId: string) => [...panel().querySelector(`[data-testid="${testId}"]`)!.querySelectorAll('button')].map((el) => el.textContent)
      expect(rows('connections-linked-from')).toEqual(want)
      expect(rows('connections-links-to')).toEqual(want)
    } finally {
      await i18next.changeLanguage('en')
    }
  })

  it.each([
    ['only incoming', { incoming: ['a'], hidden: 0, outgoing: { ids: [], missing: [] } }, ['connections-linked-from'], '1 PIN'],
    ['only hidden', { incoming: [], hidden: 1, outgoing: { ids: [], missing: [] } }, ['connections-linked-from'], null],
    ['only missing', { incoming: [], hidden: 0, outgoing: { ids: [], missing: ['Rome'] } }, ['connections-links-to'], 'PIN'],
  ])('with %s shows that section alone and no divider', (_name, connections, sections, absent) => {
    render(<ConnectionsPanel connections={connections} itemsById={items} titleOf={(n) => n.title} onOpen={() => {}} onClose={() => {}} />)
    expect([...panel().querySelectorAll('section')].map((s) => s.dataset.testid)).toEqual(sections)
    expect(panel().querySelector('hr')).toBeNull()
    if (absent) expect(panel().textContent).not.toContain(absent)
    else expect(panel().textContent).toContain('1 PIN-protected item not shown')
  })
})

async function workspace(lockedAway: ReadonlySet<string> = new Set()) {
  const store: WorkspaceStore = createWorkspaceStore({ sync: { refresh: listNotes, requestSync: vi.fn() }, isLockedAway: (n) => lockedAway.has(n.id) })
  render(<NoteEditorPane store={store} />)
  const select = async (id: string) => {
    await act(async () => {
      await store.refresh()
      await store.selectItem(id)
    })
    await waitFor(() => expect(document.querySelector(`[data-testid="editor"][data-id="${id}"] .ml-editor-body`)).not.toBeNull())
  }
  return { store, select }
}

const make = (title: string, body = '') => createNote(title, body, [], false, 'note', null, { counted: false })
const control = () => screen.getByTestId('connections-control')
const pill = () => within(control()).queryByRole('button', { name: 'Connections' })
const shortcut = (key = 'X') => fireEvent.keyDown(window, { key, code: `Key${key.toUpperCase()}`, ctrlKey: true, shiftKey: key === 'X' })

describe('the control in the pane', () => {
  it('shows for a linked note; opens, remembers it, and an entry opens its item', async () => {
    const trip = await make('Trip', 'The trip')
    const plan = await make('Plan', 'See [[Trip]] and [[Paris]]')
    const old = await make('Old plan', 'Was [[Trip]]')
    await trashNote(old.id)
    const secret = await make('Secret', 'Also [[Trip]]')
    await setPinProtected(secret.id, true)
    const lonely = await make('Lonely', 'No links here')
    const { store, select } = await workspace()

    await select(lonely.id)
    expect(control().childElementCount).toBe(0)

    await select(trip.id)
    await waitFor(() => expect(pill()).not.toBeNull())
    fireEvent.click(pill()!)
    expect(localStorage.getItem(CONNECTIONS_OPEN_KEY)).toBe('1')
    // The trashed note is no source; the PIN-protected one is counted, not listed.
    expect(rowTexts('connections-linked-from')).toEqual(['Plan'])
    expect(panel().textContent).toContain('1 PIN-protected item not shown')
    expect(within(panel()).queryByTestId('connections-links-to')).toBeNull()

    fireEvent.click(within(panel()).getByRole('button', { name: 'Plan' }))
    await waitFor(() => expect(store.getState().selectedId).toBe(plan.id))
    // The open state is kept: the next note shows the panel at once.
    await waitFor(() => expect(rowTexts('connections-links-to')).toEqual(['Trip', 'ParisNot created yet']))
    fireEvent.click(screen.getByRole('button', { name: 'Hide connections' }))
    expect(localStorage.getItem(CONNECTIONS_OPEN_KEY)).toBe('0')
    expect(pill()).not.toBeNull()
  })

  it('the shortcut toggles the panel; a find bar closes it and hides the control', async () => {
    const trip = await make('Trip', 'The trip')
    await make('Plan', 'See [[Trip]]')
    const { select } = await workspace()
    await select(trip.id)
    await waitFor(() => expect(pill()).not.toBeNull())
    act(() => void shortcut())
    expect(screen.getByRole('complementary', { name: 'Connections' })).toBeTruthy()
    act(() => void shortcut())
    expect(screen.queryByRole('complementary', { name: 'Connections' })).toBeNull()
    act(() => void shortcut())
    expect(screen.queryByRole('complementary', { name: 'Connections' })).not.toBeNull()

    act(() => void shortcut('f'))
    await waitFor(() => expect(screen.queryByRole('complementary', { name: 'Connections' })).toBeNull())
    expect(control().childElementCount).toBe(0)
    expect(localStorage.getItem(CONNECTIONS_OPEN_KEY)).toBe('0')
  })

  it('Escape closes the open panel and only that; the next one goes on with the workspace', async () => {
    const trip = await make('Trip', 'The trip')
    await make('Plan', 'See [[Trip]]')
    localStorage.setItem(CONNECTIONS_OPEN_KEY, '1')
    const store: WorkspaceStore = createWorkspaceStore({ sync: { refresh: listNotes, requestSync: vi.fn() } })
    const frame = { zen: false, setZen: () => {}, toggleSidebar: () => {}, searchField: () => null }
    function Keys() {
      useWorkspaceKeys(store, frame)
      return null
    }
    render(<><Keys /><NoteEditorPane store={store} /></>)
    await act(async () => {
      await store.refresh()
      await store.selectItem(trip.id)
    })
    await waitFor(() => expect(rowTexts('connections-linked-from')).toEqual(['Plan']))
    fireEvent.keyDown(document.body, { key: 'Escape', code: 'Escape' })
    expect(screen.queryByRole('complementary', { name: 'Connections' })).toBeNull()
    expect(localStorage.getItem(CONNECTIONS_OPEN_KEY)).toBe('0')
    expect(store.getState().selectedId).toBe(trip.id)
    fireEvent.keyDown(document.body, { key: 'Escape', code: 'Escape' })
    await waitFor(() => expect(store.getState().selectedId).toBeNull())
  })

  it('follows the bodies: a link removed elsewhere takes the pill away', async () => {
    const trip = await make('Trip', 'The trip')
    const plan = await make('Plan', 'See [[Trip]]')
    const { store, select } = await workspace()
    await select(trip.id)
    await waitFor(() => expect(pill()).not.toBeNull())
    await patchNote(plan.id, () => ({ body: 'No more links' }))
    await act(() => store.refresh())
    await waitFor(() => expect(pill()).toBeNull())
  })

  it('a note named only by its first line is no target while it is PIN-locked away, and is once unlocked', async () => {
    const hidden = await make('', 'Secret plan\n\nDetails')
    await setPinProtected(hidden.id, true)
    const plan = await make('Plan', 'See [[Secret plan]]')
    const locked = new Set([hidden.id])
    const { store, select } = await workspace(locked)
    await select(plan.id)
    await waitFor(() => expect(pill()).not.toBeNull())
    fireEvent.click(pill()!)
    await waitFor(() => expect(rowTexts('connections-links-to')).toEqual(['Secret planNot created yet']))
    locked.clear()
    await act(() => store.refresh())
    await waitFor(() => expect(rowTexts('connections-links-to')).toEqual(['Secret plan']))
  })
})
