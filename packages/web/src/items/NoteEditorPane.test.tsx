// @vitest-environment jsdom
// The editor pane over a store and the real repository: the title's rules, body saves through
// the edit hook with the editing token, the store's editor slot, the mode switch, and what a
// read-only or PIN-locked item shows.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import { StrictMode } from 'react'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { recoverDrafts } from '@/store/draftStash'
import { db, onNotesWritten } from '@/store/db'
import { createNote, getNote, listNotes, patchNote, setLocked, setPinProtected } from '@/store/notesRepo'
import { createWorkspaceStore, type WorkspaceStore } from '@/workspace/workspaceStore'
import { createProtectedAccess } from '@/workspace/protectedAccess'
import { PIN_UNLOCKED_AT_KEY } from '@/security/pinVerifier'
import { NoteEditorPane, cleanTitle } from './NoteEditorPane'
import { tagsToAdd } from './TagInput'
import { useSealedStore } from '@/test/sealedStore'

useSealedStore()

afterEach(() => cleanup())

async function open(body = 'First line', options: { lockedAway?: boolean } = {}) {
  const note = await createNote('Trip', body, ['Work'], false, 'note', null, { counted: false })
  const requestSync = vi.fn()
  const store: WorkspaceStore = createWorkspaceStore({
    sync: { refresh: listNotes, requestSync },
    isLockedAway: () => !!options.lockedAway,
  })
  return { note, store, requestSync }
}

/** A row written as a pull writes it: clean, with the other device's body. */
async function pulled(id: string, body: string): Promise<void> {
  const row = (await db.notes.get(id))!
  await db.notes.put({ ...row, body, dirty: 0, updatedAt: new Date(Date.parse(row.updatedAt) + 1000).toISOString() })
}

async function show(store: WorkspaceStore, id: string) {
  render(<NoteEditorPane store={store} />)
  await act(async () => {
    await store.refresh()
    await store.selectItem(id)
  })
  await screen.findByTestId('note-title')
}

/**
 * Holds the edit hook's body saves for which `holds(n)` says so (n counting from 1) until
 * `release`; `saving` lists the bodies handed to it.
 */
function holdSaves(store: WorkspaceStore, holds: (n: number) => boolean): { saving: string[]; release: () => void } {
  const hook = store.slots.edits
  const save = hook.handleBodyChange
  const saving: string[] = []
  let release!: () => void
  const held = new Promise<void>((resolve) => (release = resolve))
  vi.spyOn(hook, 'handleBodyChange').mockImplementation(async (id, body, token) => {
    saving.push(body)
    if (holds(saving.length)) await held
    return save(id, body, token)
  })
  return { saving, release }
}

/**
 * "Beds" typed into "Raised beds" and its save asked for. The fresh editor takes no change in its
 * first frame (its own clean-ups): the text goes in again, by way of the old one, until its save
 * is asked for.
 */
async function typeHeld(store: WorkspaceStore, id: string, saving: string[]): Promise<void> {
  await waitFor(() => {
    act(() => {
      store.slots.editor.replaceBody(id, 'Beds\n\nCarrots')
      store.slots.editor.replaceBody(id, 'Raised beds\n\nCarrots')
      void store.slots.editor.flush()
    })
    expect(saving).toContain('Raised beds\n\nCarrots')
  }, { timeout: 10_000 })
}

const title = () => screen.getByTestId('note-title') as HTMLInputElement

/** Switches the shown item to its Markdown source; answers the source's text area. */
async function showSource(): Promise<HTMLTextAreaElement> {
  fireEvent.click(screen.getByTestId('mode-switch'))
  return waitFor(() => {
    const el = document.querySelector<HTMLTextAreaElement>('[data-ml-source]')
    expect(el).not.toBeNull()
    return el!
  })
}

describe('the title', () => {
  it.each([
    ['line feeds are removed', 'Day\none\r\ntwo', 'Dayonetwo'],
    ['a 201st character is cut', 'x'.repeat(201), 'x'.repeat(200)],
    ['plain text stays', 'Paris 2026', 'Paris 2026'],
    ['the cut never splits a character in two', 'x'.repeat(199) + '😀' + 'y', 'x'.repeat(199)],
    ['line feeds go before the cut', 'a\n'.repeat(150) + '😀', 'a'.repeat(150) + '😀'],
  ])('%s', (_name, typed, stored) => {
    expect(cleanTitle(typed)).toBe(stored)
  })

  it('is saved through the edit hook, on one line, and asks for a sync', async () => {
    const { note, store, requestSync } = await open()
    await show(store, note.id)
    fireEvent.change(title(), { target: { value: 'Paris\nin May' } })
    await act(() => store.slots.editor.flush())
    expect((await getNote(note.id))?.title).toBe('Parisin May')
    expect(title().value).toBe('Parisin May')
    expect(title().maxLength).toBe(200)
    expect(requestSync).toHaveBeenCalled()
  })
})

describe('a title at the limit', () => {
  it('is stored without half a character', async () => {
    const { note, store } = await open()
    await show(store, note.id)
    fireEvent.change(title(), { target: { value: 'x'.repeat(199) + '😀' } })
    await act(() => store.slots.editor.flush())
    expect((await getNote(note.id))?.title).toBe('x'.repeat(199))
  })
})

describe('the body', () => {
  it('a body put in through the editor slot is stored, synced and listed', async () => {
    const { note, store, requestSync } = await open()
    await show(store, note.id)
    await waitFor(() => expect(document.querySelector('.ml-editor-body')).not.toBeNull())
    act(() => void expect(store.slots.editor.replaceBody(note.id, 'Second text')).toBe(true))
    expect(store.slots.editor.replaceBody('another-id', 'x')).toBe(false)
    await act(() => store.slots.editor.flush())
    expect((await getNote(note.id))?.body).toBe('Second text')
    expect(store.getState().items.find((n) => n.id === note.id)?.body).toBe('Second text')
    expect(requestSync).toHaveBeenCalled()
    expect(store.slots.editor.textAroundCaret()).not.toBeNull()
  })

  it('an editor whose body was replaced behind it does not overwrite the newer body', async () => {
    const { note, store } = await open()
    await show(store, note.id)
    await waitFor(() => expect(document.querySelector('.ml-editor-body')).not.toBeNull())
    // Another device's text arrives in the store while text typed here still waits for its save.
    act(() => void store.slots.editor.replaceBody(note.id, 'Typed here'))
    await act(() => pulled(note.id, 'From the other device'))
    await act(() => store.refresh())
    await act(() => store.slots.editor.flush())
    expect((await getNote(note.id))?.body).toBe('From the other device')
  })

  it.each([
    ['a write of this device (a tick in a list, a quick add)', (id: string, body: string) => patchNote(id, () => ({ body }))],
    ['a pull', pulled],
  ])('a body stored by %s under an editor with no unsaved text is shown in place, and typing edits it', async (_name, write) => {
    const { note, store } = await open('Beds\n\nCarrots')
    await show(store, note.id)
    await waitFor(() => expect(document.querySelector('.ml-editor-body')?.textContent).toContain('Carrots'))
    await act(async () => void (await write(note.id, 'Beds\n\nCarrots\n\nLeeks')))
    await waitFor(() => expect(document.querySelector('.ml-editor-body')?.textContent).toContain('Leeks'), { timeout: 10_000 })
    act(() => void store.slots.editor.replaceBody(note.id, 'Beds\n\nCarrots\n\nLeeks, typed'))
    await act(() => store.slots.editor.flush())
    expect((await getNote(note.id))?.body).toBe('Beds\n\nCarrots\n\nLeeks, typed')
    expect((await listNotes()).filter((n) => n.title.startsWith('Trip')).map((n) => n.id)).toContain(note.id)
    expect((await listNotes()).some((n) => n.title === 'Trip (conflict)')).toBe(false)
  })

  it('a pull under unsaved text that touches other lines is merged into the editor', async () => {
    const { note, store } = await open('Beds\n\nCarrots')
    await show(store, note.id)
    await waitFor(() => expect(document.querySelector('.ml-editor-body')?.textContent).toContain('Carrots'))
    // The typed text's save is held until the pull has landed, so the pull always meets unsaved
    // text (the editor's own save timer may fire at any time on a loaded machine).
    const { saving, release } = holdSaves(store, () => true)
    await typeHeld(store, note.id, saving)
    expect((await getNote(note.id))?.body).toBe('Beds\n\nCarrots')
    await act(() => pulled(note.id, 'Beds\n\nCarrots and leeks'))
    release()
    await act(() => store.slots.editor.flush())
    expect((await getNote(note.id))?.body).toBe('Raised beds\n\nCarrots and leeks')
    await waitFor(() => expect(document.querySelector('.ml-editor-body')?.textContent).toContain('Carrots and leeks'), { timeout: 10_000 })
    expect(document.querySelector('.ml-editor-body')?.textContent).toContain('Raised beds')
  })

  it('text the editor wrote while a look at a pulled body waited is merged, not replaced by that body', async () => {
    const { note, store } = await open('Beds\n\nCarrots')
    await show(store, note.id)
    await waitFor(() => expect(document.querySelector('.ml-editor-body')?.textContent).toContain('Carrots'))
    // The first save is held, so that the look at the pulled body waits behind it and the
    // editor's next save (its timer fired) is queued behind that look.
    const { saving, release } = holdSaves(store, (n) => n === 1)
    await typeHeld(store, note.id, saving)
    // Another device's change lands; the pane hears of it (its listener is older than this one).
    let heard = false
    const stop = onNotesWritten((ids) => (heard ||= ids.has(note.id)))
    await act(() => pulled(note.id, 'Beds\n\nCarrots and leeks'))
    await waitFor(() => expect(heard).toBe(true))
    stop()
    // More typing, written by the editor before the held save lands.
    act(() => {
      store.slots.editor.replaceBody(note.id, 'Raised beds, two\n\nCarrots')
      void store.slots.editor.flush()
    })
    expect(saving).toHaveLength(1)
    release()
    await act(() => store.slots.editor.flush())
    await waitFor(() => expect(saving.at(-1)).toBe('Raised beds, two\n\nCarrots'))
    await act(() => store.slots.editor.flush())
    // Both edits and the pulled change, in the store and in the editor.
    await waitFor(() => expect(document.querySelector('.ml-editor-body')?.textContent).toContain('Carrots and leeks'), { timeout: 10_000 })
    await act(() => store.slots.editor.flush())
    expect((await getNote(note.id))?.body).toBe('Raised beds, two\n\nCarrots and leeks')
    expect(document.querySelector('.ml-editor-body')?.textContent).toContain('Raised beds, two')
    expect(document.querySelector('.ml-editor-body')?.textContent).toContain('Carrots and leeks')
  })

  it('after the cached body is dropped the editor remounts with the stored body and saves again', async () => {
    const { note, store } = await open()
    await show(store, note.id)
    await patchNote(note.id, () => ({ body: 'Newer body' }))
    await act(async () => {
      await store.refresh()
      store.slots.editor.dropCachedBody(note.id)
    })
    // A loaded machine may take seconds to mount the fresh editor.
    await waitFor(() => expect(document.querySelector('.ml-editor-body')?.textContent).toContain('Newer body'), { timeout: 10_000 })
    // The fresh editor takes no change in its first frame (its own clean-ups): put the body in until it lands.
    await waitFor(async () => {
      act(() => void store.slots.editor.replaceBody(note.id, 'Newer body, edited'))
      await act(() => store.slots.editor.flush())
      expect((await getNote(note.id))?.body).toBe('Newer body, edited')
    }, { timeout: 10_000 })
  })

  it('the mode switch shows the Markdown source, whose edits are saved, and switches back', async () => {
    const { note, store } = await open('# Heading\n\nSome **bold** text')
    await show(store, note.id)
    const source = await showSource()
    expect(source.value).toBe('# Heading\n\nSome **bold** text')
    fireEvent.change(source, { target: { value: '# Heading\n\nSome *other* text' } })
    await act(() => store.slots.editor.flush())
    expect((await getNote(note.id))?.body).toBe('# Heading\n\nSome *other* text')
    fireEvent.click(screen.getByTestId('mode-switch'))
    await waitFor(() => expect(document.querySelector('.ml-editor-body em')?.textContent).toBe('other'))
  })
})

describe('the focus asked for as an item opens', () => {
  beforeAll(() => {
    // jsdom draws nothing; the editor's focus scrolls the caret into view with these.
    Range.prototype.getClientRects ??= () => ({ length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] }) as unknown as DOMRectList
    Range.prototype.getBoundingClientRect ??= () => new DOMRect()
    Element.prototype.getClientRects ??= () => ({ length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] }) as unknown as DOMRectList
  })

  it.each([
    ['formatted', '.ml-editor-body[contenteditable="true"]'],
    ['markdown', '[data-ml-source]'],
  ] as const)('goes into the %s editor of the item just opened, once it is there', async (mode, editorSelector) => {
    const { note, store } = await open('First body')
    const other = await createNote('Other', 'Second body', [], false, 'note', null, { counted: false })
    store.slots.settings.mutate((s) => ({ ...s, editorMode: mode }))
    await show(store, note.id)
    // As Enter on a list row does: the item opens, then the focus is asked for.
    await act(async () => {
      await store.selectItem(other.id)
      store.slots.focusEditor()
    })
    await waitFor(() => expect(document.activeElement?.closest(editorSelector) ?? null).not.toBeNull())
    expect(title().value).toBe('Other')
  })

  it.each([
    ['formatted', '.ml-editor-body[contenteditable="true"]'],
    ['markdown', '[data-ml-source]'],
  ] as const)('Enter in the title goes to the start of the %s body, leaving the title as it is', async (mode, editorSelector) => {
    const { note, store } = await open('First body')
    store.slots.settings.mutate((s) => ({ ...s, editorMode: mode }))
    await show(store, note.id)
    await waitFor(() => expect(document.querySelector(editorSelector)).not.toBeNull())
    title().focus()
    fireEvent.keyDown(title(), { key: 'Enter' })
    // At once, not after a frame: the next key, however soon it comes, is the body's.
    expect(document.activeElement?.closest(editorSelector) ?? null).not.toBeNull()
    if (mode === 'markdown') {
      const area = document.activeElement as HTMLTextAreaElement
      expect([area.selectionStart, area.selectionEnd]).toEqual([0, 0])
    } else {
      const selection = document.getSelection()!
      expect(selection.isCollapsed).toBe(true)
      const first = document.querySelector(`${editorSelector} p`)!
      expect(first.contains(selection.anchorNode)).toBe(true)
      expect(selection.anchorOffset).toBe(0)
    }
    expect(title().value).toBe('Trip')
  })
})

describe('the find pill', () => {
  /** Every element as tall as given, inside a view of the given height. */
  function layout(content: number, view: number) {
    vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockReturnValue(content)
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(view)
  }
  afterEach(() => vi.restoreAllMocks())

  it('shows on a body longer than the pane, opens the find bar and hides while the bar is open', async () => {
    layout(2400, 600)
    const { note, store } = await open('A long day\n\nat the river')
    await show(store, note.id)
    const pill = await screen.findByTestId('find-pill')
    const button = within(pill).getByRole('button', { name: 'Find in note' })
    fireEvent.click(button)
    expect(await screen.findByTestId('find-field')).toBeTruthy()
    expect(screen.queryByTestId('find-pill')).toBeNull()
    fireEvent.click(screen.getByTestId('close-find'))
    await screen.findByTestId('find-pill')
  })

  it.each([
    ['a body that fits the pane', 600, 600, false],
    ['in the Markdown source', 2400, 600, true],
  ])('is not shown %s', async (_name, content, view, source) => {
    layout(content, view)
    const { note, store } = await open('A short note')
    await show(store, note.id)
    await waitFor(() => expect(document.querySelector('.ml-editor-body')).not.toBeNull())
    if (source) {
      fireEvent.click(screen.getByTestId('mode-switch'))
      await waitFor(() => expect(document.querySelector('[data-ml-source]')).not.toBeNull())
    }
    expect(screen.queryByTestId('find-pill')).toBeNull()
  })
})

describe('what an item allows', () => {
  it('a read-only item shows the notice, no mode switch, no tag row, and its title cannot be edited', async () => {
    const { note, store } = await open()
    await setLocked(note.id, true)
    await show(store, note.id)
    expect(screen.getByTestId('read-only-notice').textContent).toContain('Read-only')
    expect(screen.queryByTestId('mode-switch')).toBeNull()
    expect(screen.queryByTestId('tag-row')).toBeNull()
    expect(title().readOnly).toBe(true)
  })

  it('a PIN-locked item shows the gate under its title: its body and tags never reach the page, the title cannot be edited', async () => {
    const { note, store } = await open('Secret body text', { lockedAway: true })
    await setPinProtected(note.id, true)
    await show(store, note.id)
    expect(screen.getByTestId('protected-gate')).not.toBeNull()
    expect(document.body.textContent).not.toContain('Secret body text')
    expect(document.body.innerHTML).not.toContain('Work')
    expect(title().value).toBe('Trip')
    expect(title().readOnly).toBe(true)
    expect(screen.queryByTestId('mode-switch')).toBeNull()
  })
})

describe('a protected item whose PIN stamp runs out while it is open', () => {
  it('writes what was typed, then shows the gate in its place', async () => {
    const note = await createNote('Journal', 'Before', [], false, 'note', null, { counted: false })
    await setPinProtected(note.id, true)
    sessionStorage.setItem(PIN_UNLOCKED_AT_KEY, String(Date.now()))
    let now = Date.now()
    let store!: WorkspaceStore
    // What the database held when the item locked: read then, ahead of any later write.
    let atLock: Promise<string | undefined> | null = null
    const access = createProtectedAccess({
      minutes: () => 5,
      now: () => now,
      openItem: () => store.getState().items.find((n) => n.id === store.getState().selectedId) ?? null,
      flush: () => store.slots.editor.flush(),
      changed: () => {
        atLock = getNote(note.id).then((n) => n?.body)
        store.relock()
      },
    })
    store = createWorkspaceStore({ sync: { refresh: listNotes, requestSync: vi.fn() }, isLockedAway: access.isLockedAway })
    store.slots.settings.mutate((s) => ({ ...s, editorMode: 'markdown' }))
    await show(store, note.id)
    const source = await waitFor(() => {
      const el = document.querySelector<HTMLTextAreaElement>('[data-ml-source]')
      expect(el).not.toBeNull()
      return el!
    })
    fireEvent.change(source, { target: { value: 'Typed just before the lock' } })
    // The save waits for its pause; the stamp runs out first.
    expect((await getNote(note.id))?.body).toBe('Before')
    now += 5 * 60_000 + 1
    await act(() => access.check())
    expect(await atLock).toBe('Typed just before the lock')
    expect((await getNote(note.id))?.body).toBe('Typed just before the lock')
    expect(screen.getByTestId('protected-gate')).not.toBeNull()
    expect(document.querySelector('[data-ml-source]')).toBeNull()
    expect(document.body.innerHTML).not.toContain('Typed just before the lock')
    expect(title().value).toBe('Journal')
    expect(title().readOnly).toBe(true)
  })
})

describe('a protected item that locks while its share menu is open', () => {
  it('closes the menu with the item, and it stays closed after the PIN', async () => {
    const note = await createNote('Journal', 'Private words', [], false, 'note', null, { counted: false })
    await setPinProtected(note.id, true)
    let away = false
    const store = createWorkspaceStore({ sync: { refresh: listNotes, requestSync: vi.fn() }, isLockedAway: (n) => n.pinProtected === 1 && away })
    await show(store, note.id)
    fireEvent.click(screen.getByTestId('share-button'))
    expect(screen.getByTestId('share-menu')).not.toBeNull()
    away = true
    act(() => store.relock())
    expect(screen.getByTestId('protected-gate')).not.toBeNull()
    expect(screen.queryByTestId('share-menu')).toBeNull()
    away = false
    act(() => store.relock())
    expect(screen.queryByTestId('protected-gate')).toBeNull()
    expect(screen.queryByTestId('share-menu')).toBeNull()
  })
})

describe('tags', () => {
  it.each([
    ['two tags split at a comma', [], 'Work, Home', ['Work', 'Home']],
    ['a hashed tag the item has in another case', ['Work'], '#work', []],
    ['hash signs split and are cleaned away', [], '#trip#paris', ['trip', 'paris']],
    ['duplicates within the text', [], 'a, A, b', ['a', 'b']],
    ['blank parts', ['x'], ' , ,', []],
    ['an Arabic comma separates', [], 'one\u060Ctwo', ['one', 'two']],
  ])('%s', (_name, tags, text, added) => {
    expect(tagsToAdd(tags, text)).toEqual(added)
  })

  it('the tag input adds tags through the edit hook; Backspace in an empty input removes the last', async () => {
    const { note, store } = await open()
    await show(store, note.id)
    const input = screen.getByTestId('tag-input') as HTMLInputElement
    fireEvent.change(input, { target: { value: 'Home, ' } })
    await act(() => store.slots.editor.flush())
    expect((await getNote(note.id))?.tags).toEqual(['Work', 'Home'])
    fireEvent.change(input, { target: { value: '#work' } })
    fireEvent.keyDown(input, { key: 'Enter' })
    await act(() => store.slots.editor.flush())
    expect((await getNote(note.id))?.tags).toEqual(['Work', 'Home'])
    await waitFor(() => expect(document.querySelector('[data-tag="Home"]')).not.toBeNull())
    fireEvent.keyDown(input, { key: 'Backspace' })
    await act(() => store.slots.editor.flush())
    expect((await getNote(note.id))?.tags).toEqual(['Work'])
  })

  it('a pasted list longer than the input adds every tag, the last one staying in the input', async () => {
    const { note, store } = await open()
    await show(store, note.id)
    const input = screen.getByTestId('tag-input') as HTMLInputElement
    fireEvent.paste(input, { clipboardData: { getData: (type: string) => (type === 'text/plain' ? 'Home, Travel, Family, Friends, Projects, Later' : '') } })
    await act(() => store.slots.editor.flush())
    expect((await getNote(note.id))?.tags).toEqual(['Work', 'Home', 'Travel', 'Family', 'Friends', 'Projects'])
    expect(input.value).toBe('Later')
  })

  it('a tag committed before the last one came back from the store builds on it', async () => {
    const { note, store } = await open()
    await show(store, note.id)
    const input = screen.getByTestId('tag-input') as HTMLInputElement
    fireEvent.change(input, { target: { value: 'Home,' } })
    fireEvent.change(input, { target: { value: 'Trip' } })
    fireEvent.keyDown(input, { key: 'Enter' })
    await act(() => store.slots.editor.flush())
    expect((await getNote(note.id))?.tags).toEqual(['Work', 'Home', 'Trip'])
    const chips = () => [...document.querySelectorAll('[data-testid="tag-row"] [data-tag]')].map((e) => e.getAttribute('data-tag'))
    await waitFor(() => expect(chips()).toEqual(['Work', 'Home', 'Trip']))
  })
})

describe('a failing disk', () => {
  it('a body that cannot be written says so, stays in the editor and is recovered on the next start', async () => {
    const { note, store } = await open()
    const toast = vi.fn()
    store.slots.toast = toast
    await show(store, note.id)
    await waitFor(() => expect(document.querySelector('.ml-editor-body')).not.toBeNull())
    const put = vi.spyOn(db.notes, 'put').mockRejectedValue(new DOMException('The quota has been exceeded.', 'QuotaExceededError'))
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    try {
      // The fresh editor takes no change in its first frame: put the body in until a save is tried.
      await waitFor(async () => {
        act(() => void store.slots.editor.replaceBody(note.id, 'Typed while the disk was full'))
        await act(() => store.slots.editor.flush())
        expect(toast).toHaveBeenCalled()
      }, { timeout: 5000 })
    } finally {
      put.mockRestore()
      error.mockRestore()
    }
    expect(toast.mock.calls[0][0]).toContain('could not be saved on this device')
    expect(toast.mock.calls[0][0]).toContain('The quota has been exceeded.')
    expect(document.querySelector('.ml-editor-body')?.textContent).toContain('Typed while the disk was full')
    expect((await getNote(note.id))?.body).toBe('First line')
    cleanup()
    expect(await recoverDrafts(async () => false)).toBe(true)
    expect((await getNote(note.id))?.body).toBe('Typed while the disk was full')
  })
})

describe('closing the page', () => {
  it('text typed in the Markdown source within the save pause is kept for the next start', async () => {
    const { note, store } = await open('# Heading')
    await show(store, note.id)
    const source = await showSource()
    fireEvent.change(source, { target: { value: '# Heading\n\nTyped just before closing' } })
    window.dispatchEvent(new Event('pagehide'))
    const record = JSON.parse(localStorage.getItem('marrowleaf.flushStash') ?? 'null')
    // Sealed against the body the editor started from, so the next start can put it in.
    expect(record).toMatchObject({ v: 4, noteId: note.id })
    expect(JSON.stringify(record)).not.toContain('Typed just before closing')
    await act(() => store.slots.editor.flush())
    expect((await getNote(note.id))?.body).toBe('# Heading\n\nTyped just before closing')
  })
})

describe('the source toolbar', () => {
  it('bold on a selected word is one edit of the text, saved; the last button shows the formatted view', async () => {
    const { note, store } = await open('Pack the tent')
    await show(store, note.id)
    const area = await showSource()
    const bar = await screen.findByTestId('source-toolbar')
    expect([...bar.querySelectorAll('[data-source-action]')].map((b) => b.getAttribute('data-source-action'))).toEqual([
      'bold', 'italic', 'strike', 'heading', 'tasks', 'link', 'notelink', 'bullets', 'numbered', 'quote', 'inlinecode', 'codeblock', 'table', 'hr',
    ])
    area.setSelectionRange(9, 13)
    fireEvent.click(bar.querySelector('[data-source-action="bold"]')!)
    expect(area.value).toBe('Pack the **tent**')
    expect([area.selectionStart, area.selectionEnd]).toEqual([11, 15])
    await act(() => store.slots.editor.flush())
    expect((await getNote(note.id))?.body).toBe('Pack the **tent**')
    fireEvent.click(within(bar).getByRole('button', { name: 'Show formatted' }))
    await waitFor(() => expect(document.querySelector('.ml-editor-body strong')?.textContent).toBe('tent'))
  })
})

describe('note links', () => {
  it.each([false, true])('a link opens the note it names (strict mode with its second mount: %s)', async (strict) => {
    const { note, store } = await open('Go to [[Paris]]')
    const paris = await createNote('Paris', 'The city', [], false, 'note', null, { counted: false })
    const pane = <NoteEditorPane store={store} />
    render(strict ? <StrictMode>{pane}</StrictMode> : pane)
    await act(async () => {
      await store.refresh()
      await store.selectItem(note.id)
    })
    const link = await waitFor(() => {
      const el = document.querySelector<HTMLElement>('.ml-editor-body [data-type="wikiLink"]')
      expect(el).not.toBeNull()
      return el!
    })
    fireEvent.click(link)
    await waitFor(() => expect(store.getState().selectedId).toBe(paris.id))
  })
})
