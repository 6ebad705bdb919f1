// @vitest-environment jsdom
// The options and share menus of the editor pane: which entries show for which item, and what
// choosing them writes through the repository over a store (flags, copies, trash, details,
// the history dialog, the clipboard).
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react'
import type { SupabaseClient } from '@supabase/supabase-js'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { randomBytes } from '@marrowleaf/crypto'
import { AuthContext, type AuthContextValue } from '@/account/authState'
import i18next from 'i18next'
import { db } from '@/store/db'
import { createNote, getNote, listNotes, setLocked, setStarred, trashNote } from '@/store/notesRepo'
import { createWorkspaceStore, type WorkspaceStore } from '@/workspace/workspaceStore'
import { NoteEditorPane } from './NoteEditorPane'
import { type OptionActions, optionGroups } from './NoteOptionsMenu'
import { shareEntries } from './ShareMenu'
import { useSealedStore } from '@/test/sealedStore'

useSealedStore()

afterEach(() => cleanup())

const t = (key: string) => i18next.t(key)
const noop = () => {}
const every: OptionActions = {
  restore: noop, deleteForever: noop, togglePin: noop, duplicate: noop, share: noop,
  toggleMode: { label: 'Show markdown', run: noop }, findReplace: noop, history: noop, toggleReadOnly: noop, toggleArchive: noop, trash: noop,
}
const flags = { trashed: 0, starred: 0, locked: 0, archived: 0 }
const ids = (groups: { id: string }[][]) => groups.map((g) => g.map((e) => e.id))
const details = { size: '1 KB', openDetails: noop }

describe('the entries of the options menu', () => {
  it.each([
    ['every action offered, in its groups', flags, every, [['pin', 'duplicate', 'share'], ['mode', 'findReplace'], ['history'], ['readOnly', 'archive'], ['details'], ['delete']]],
    ['in the trash only restore and delete forever', { ...flags, trashed: 1 }, every, [['restore', 'deleteForever']]],
    ['an action not offered leaves its entry out', flags, { ...every, share: undefined, toggleMode: undefined, findReplace: undefined, history: undefined }, [['pin', 'duplicate'], ['readOnly', 'archive'], ['details'], ['delete']]],
  ])('%s', (_name, item, actions, expected) => {
    expect(ids(optionGroups(item, actions, t, details))).toEqual(expected)
  })

  it.each([
    ['a pinned item offers unpin, pressed', { ...flags, starred: 1 }, 'pin', 'Unpin', true],
    ['an unpinned item offers pin', flags, 'pin', 'Pin', false],
    ['an archived item offers unarchive', { ...flags, archived: 1 }, 'archive', 'Unarchive', undefined],
    ['a read-only item shows read-only pressed', { ...flags, locked: 1 }, 'readOnly', 'Read-only', true],
  ])('%s', (_name, item, id, label, pressed) => {
    const entry = optionGroups(item, every, t, details).flat().find((e) => e.id === id)!
    expect(entry.label).toBe(label)
    expect(entry.pressed).toBe(pressed)
  })
})

describe('the entries of the share menu', () => {
  const uuid = '0b6f1c9e-3a1d-4e7b-9c2a-5d8e7f6a1b2c'
  it.each([
    ['a note with a UUID and a title', { id: uuid, title: 'Trip', type: 'note' }, ['Copy shortcut to note', 'Copy note-link'], '[[Trip]]'],
    ['a bookmark is an item', { id: uuid, title: 'Maps', type: 'link' }, ['Copy shortcut to item', 'Copy note-link'], '[[Maps]]'],
    ['an id that is no UUID has no shortcut', { id: 'local-1', title: 'Trip', type: 'note' }, ['Copy note-link'], '[[Trip]]'],
    ['link characters of the title are cleaned', { id: 'x', title: ' [Trip|Day]  one ', type: 'note' }, ['Copy note-link'], '[[Trip Day one]]'],
    ['an untitled item has no note-link', { id: uuid, title: '', type: 'note' }, ['Copy shortcut to note'], undefined],
  ])('%s', (_name, item, titles, noteLink) => {
    const entries = shareEntries(item, t)
    expect(entries.map((e) => e.title)).toEqual(titles)
    expect(entries.find((e) => e.id === 'noteLink')?.text).toBe(noteLink)
  })

  it('the shortcut is the web link of the item', () => {
    const [shortcut] = shareEntries({ id: uuid, title: '', type: 'note' }, t)
    expect(shortcut.text).toMatch(new RegExp(`/note#${uuid}$`))
  })
})

async function opened(body = 'First line', options: { auth?: AuthContextValue; trashed?: boolean } = {}) {
  const note = await createNote('Trip', body, ['Work'], false, 'note', null, { counted: false })
  const other = await createNote('Other', 'Next one', [], false, 'note', null, { counted: false })
  if (options.trashed) await trashNote(note.id)
  const requestSync = vi.fn()
  const toast = vi.fn()
  const store: WorkspaceStore = createWorkspaceStore({ sync: { refresh: listNotes, requestSync }, toast }, options.trashed ? { view: 'trash' } : {})
  const pane = <NoteEditorPane store={store} />
  render(options.auth ? <AuthContext.Provider value={options.auth}>{pane}</AuthContext.Provider> : pane)
  await act(async () => {
    await store.refresh()
    await store.selectItem(note.id)
  })
  await screen.findByTestId('note-title')
  return { note, other, store, requestSync, toast }
}

const openMenu = async () => {
  fireEvent.click(screen.getByTestId('options-button'))
  return screen.findByTestId('note-options-menu')
}
const option = (id: string) => document.querySelector<HTMLButtonElement>(`[data-option="${id}"]`)!

describe('choosing from the options menu', () => {
  it('opening the menu writes the body being typed first', async () => {
    const { note, store } = await opened()
    await waitFor(() => expect(document.querySelector('.ml-editor-body')).not.toBeNull())
    act(() => void store.slots.editor.replaceBody(note.id, 'Typed just now'))
    await openMenu()
    expect((await getNote(note.id))?.body).toBe('Typed just now')
  })

  it.each([
    ['pin', (n: { starred: number }) => n.starred, 1],
    ['readOnly', (n: { locked: number }) => n.locked, 1],
    ['archive', (n: { archived?: number }) => n.archived, 1],
  ])('%s writes its flag, closes the menu and asks for a sync', async (id, flag, value) => {
    const { note, requestSync } = await opened()
    await openMenu()
    fireEvent.click(option(id))
    expect(screen.queryByTestId('note-options-menu')).toBeNull()
    await waitFor(async () => expect(flag((await getNote(note.id))!)).toBe(value))
    await waitFor(() => expect(requestSync).toHaveBeenCalled())
  })

  it('a pinned item unpins; a read-only item shows the notice once the flag is written', async () => {
    const { note, store } = await opened()
    await setStarred(note.id, true)
    await act(() => store.refresh())
    await openMenu()
    expect(option('pin').getAttribute('aria-checked')).toBe('true')
    fireEvent.click(option('pin'))
    await waitFor(async () => expect((await getNote(note.id))?.starred).toBe(0))
    await openMenu()
    fireEvent.click(option('readOnly'))
    await screen.findByTestId('read-only-notice')
    expect(screen.queryByTestId('mode-switch')).toBeNull()
  })

  it('duplicate opens the copy', async () => {
    const { store } = await opened()
    await openMenu()
    fireEvent.click(option('duplicate'))
    await waitFor(() => expect((screen.getByTestId('note-title') as HTMLInputElement).value).toBe('Trip (copy)'))
    expect(store.getState().items.filter((n) => n.title.startsWith('Trip'))).toHaveLength(2)
  })

  it('delete moves the item to the trash; a read-only one stays and says why', async () => {
    const { note, store, toast } = await opened()
    await setLocked(note.id, true)
    await act(() => store.refresh())
    await openMenu()
    fireEvent.click(option('delete'))
    await waitFor(() => expect(toast).toHaveBeenCalledWith('This item is locked. Unlock it to change it.'))
    expect((await getNote(note.id))?.trashed).toBe(0)
    await setLocked(note.id, false)
    await act(() => store.refresh())
    await openMenu()
    fireEvent.click(option('delete'))
    await waitFor(async () => expect((await getNote(note.id))?.trashed).toBe(1))
    await waitFor(() => expect(store.getState().selectedId).not.toBe(note.id))
  })

  it('details show the dates, the size and the tag count; Escape goes back to the main view, then closes', async () => {
    await opened()
    const menu = await openMenu()
    expect(option('details').textContent).toMatch(/\d/)
    fireEvent.click(option('details'))
    expect(menu.getAttribute('data-view')).toBe('details')
    const text = screen.getByTestId('note-details').textContent!
    expect(text).toContain('Last modified: ')
    expect(text).toContain('Created: ')
    expect(text).toMatch(/Storage used: [\d.,]+\s?(B|KB)/)
    expect(text).toContain(' · 1 tag')
    expect(text).toContain('Total encrypted size of this item.')
    fireEvent.keyDown(window, { key: 'Escape' })
    expect(screen.getByTestId('note-options-menu').getAttribute('data-view')).toBe('main')
    fireEvent.keyDown(window, { key: 'Escape' })
    expect(screen.queryByTestId('note-options-menu')).toBeNull()
  })

  it('arrow keys move through the entries', async () => {
    await opened()
    const menu = await openMenu()
    await waitFor(() => expect(document.activeElement).toBe(option('pin')))
    fireEvent.keyDown(menu, { key: 'ArrowDown' })
    expect(document.activeElement).toBe(option('duplicate'))
    fireEvent.keyDown(menu, { key: 'ArrowUp' })
    fireEvent.keyDown(menu, { key: 'ArrowUp' })
    expect(document.activeElement).toBe(option('delete'))
  })

  it('in the trash: restore brings it back; delete forever asks first, then deletes', async () => {
    const { note, store } = await opened('Old text', { trashed: true })
    await openMenu()
    expect([...document.querySelectorAll('[data-option]')].map((e) => e.getAttribute('data-option'))).toEqual(['restore', 'deleteForever'])
    fireEvent.click(option('deleteForever'))
    const confirm = await screen.findByRole('button', { name: 'Delete' })
    expect((await getNote(note.id))?.deleted).toBe(0)
    fireEvent.click(confirm)
    await waitFor(async () => expect((await getNote(note.id))?.deleted).toBe(1))
    expect(store.getState().selectedId).not.toBe(note.id)
  })

  it('restore from the trash', async () => {
    const { note } = await opened('Old text', { trashed: true })
    await openMenu()
    fireEvent.click(option('restore'))
    await waitFor(async () => expect((await getNote(note.id))?.trashed).toBe(0))
  })

  it('the history entry needs a signed-in account; it opens the history dialog', async () => {
    await opened()
    await openMenu()
    expect(document.querySelector('[data-option="history"]')).toBeNull()
    cleanup()
    const client = { from: () => { throw new Error('no service in this test') } } as unknown as SupabaseClient
    const auth = {
      auth: { status: 'authenticated', pubkey: 'ab'.repeat(32), encryptionKey: randomBytes(32), deviceId: 'd', method: 'phrase' },
      supabase: client,
    } as unknown as AuthContextValue
    await opened('Body', { auth })
    await openMenu()
    fireEvent.click(option('history'))
    expect(await screen.findByRole('dialog', { name: /History/ })).not.toBeNull()
  })
})

describe('the share menu', () => {
  it('copies the note-link and says so', async () => {
    const writeText = vi.fn(async () => {})
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    const { toast } = await opened()
    fireEvent.click(screen.getByTestId('share-button'))
    const menu = await screen.findByTestId('share-menu')
    expect(menu.textContent).toContain('For a link inside your notes.')
    fireEvent.click(menu.querySelector('[data-share="noteLink"]')!)
    await waitFor(() => expect(toast).toHaveBeenCalledWith('Note-link copied. Paste it into another note.'))
    expect(writeText).toHaveBeenCalledWith('[[Trip]]')
    expect(screen.queryByTestId('share-menu')).toBeNull()
  })

  it('a PIN-locked item has no share button', async () => {
    const note = await createNote('Hidden', 'x', [], false, 'note', null, { counted: false })
    const store = createWorkspaceStore({ sync: { refresh: listNotes, requestSync: noop }, isLockedAway: () => true })
    await db.notes.update(note.id, { pinProtected: 1 })
    render(<NoteEditorPane store={store} />)
    await act(async () => {
      await store.refresh()
      await store.selectItem(note.id)
    })
    await screen.findByTestId('protected-gate')
    expect(screen.queryByTestId('share-button')).toBeNull()
  })
})
