// @vitest-environment jsdom
// The find and replace bars in the editor pane: how they open (shortcuts, the menu, the list
// search's terms), the counter, replace all through the bar, and Escape kept in the editor.
import { Editor } from '@tiptap/core'
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { EDITOR_PARSE_OPTIONS, editorExtensions } from '@/editor/extensions'
import { createNote, getNote, listNotes } from '@/store/notesRepo'
import { createWorkspaceStore, type WorkspaceStore } from '@/workspace/workspaceStore'
import { type FindEngine, counterText, richFindEngine, startText } from './FindBar'
import { findInText, replacedSpan } from './sourceFind'
import { NoteEditorPane } from './NoteEditorPane'
import { useSealedStore } from '@/test/sealedStore'

useSealedStore()

afterEach(() => cleanup())

describe('the bar texts', () => {
  it.each([
    ['the seeded term first', 'trip', 'carried', 'selected', 'trip'],
    ['then the carried query', null, 'carried', 'selected', 'carried'],
    ['then a short selection, trimmed', null, '', '  tent  ', 'tent'],
    ['not a selection over 80 characters', null, '', 'x'.repeat(81), ''],
    ['not a selection with a line feed', null, '', 'one\ntwo', ''],
  ])('%s', (_name, seed, carried, selected, expected) => {
    expect(startText(seed, carried, selected)).toBe(expected)
  })

  it.each([
    ['', { total: 0, active: -1 }, ''],
    ['  ', { total: 3, active: 0 }, ''],
    ['x', { total: 0, active: -1 }, '0/0'],
    ['x', { total: 3, active: 1 }, '2/3'],
  ])('counter for %j', (query, status, expected) => {
    expect(counterText(query, { ...status, replaceable: false })).toBe(expected)
  })
})

async function opened(body: string) {
  const note = await createNote('Trip', body, [], false, 'note', null, { counted: false })
  const store: WorkspaceStore = createWorkspaceStore({ sync: { refresh: listNotes, requestSync: vi.fn() } })
  render(<NoteEditorPane store={store} />)
  await act(async () => {
    await store.refresh()
    await store.selectItem(note.id)
  })
  await waitFor(() => expect(document.querySelector('.ml-editor-body')).not.toBeNull())
  // The find engine follows the editor once it is ready.
  await act(async () => {})
  return { note, store }
}

const ctrl = (key: string, more: Partial<KeyboardEventInit> = {}) => fireEvent.keyDown(window, { key, code: `Key${key.toUpperCase()}`, ctrlKey: true, ...more })
const counter = () => screen.getByTestId('match-counter').textContent

describe('the rich engine of an editor a remount has replaced', () => {
  const editorWith = (text: string) =>
    new Editor({ element: document.createElement('div'), extensions: editorExtensions({}), content: text, parseOptions: EDITOR_PARSE_OPTIONS })
  const keys: [string, (e: FindEngine) => unknown][] = [
    ['Enter in the field', (e) => e.step(1)],
    ['Shift+Enter', (e) => e.step(-1)],
    ['Escape', (e) => e.end()],
    ['the list search going', (e) => e.end(false)],
    ['typing', (e) => e.setQuery('tent', false)],
    ['replace', (e) => e.replace('tarp')],
    ['replace all', (e) => e.replaceAll('tarp')],
  ]
  it.each(['destroyed', 'unmounted'] as const)('once %s, answers every key without throwing and writes nothing', (gone) => {
    const editor = editorWith('tent pegs and a tent')
    const engine = richFindEngine(editor)
    engine.setQuery('tent', false)
    expect(engine.status().total).toBe(2)
    const doc = editor.state.doc
    if (gone === 'destroyed') editor.destroy()
    else editor.unmount()
    for (const [name, press] of keys) expect(() => press(engine), name).not.toThrow()
    expect(engine.replace('tarp')).toBe(false)
    expect(engine.replaceAll('tarp')).toBe(0)
    expect(editor.state.doc.eq(doc)).toBe(true)
  })

  it('while mounted, steps, replaces and ends as before', () => {
    const editor = editorWith('tent pegs and a tent')
    const engine = richFindEngine(editor)
    engine.setQuery('tent', false)
    engine.step(1)
    expect(engine.status().active).toBe(1)
    expect(engine.replace('tarp')).toBe(true)
    expect(editor.getText()).toBe('tent pegs and a tarp')
    engine.end(false)
    expect(engine.status().total).toBe(0)
    editor.destroy()
  })
})

describe('the bars in the pane', () => {
  it('the find shortcut opens the bar; typing counts; Enter steps; the shortcut from the bar closes it', async () => {
    await opened('A tent, a stove and a second tent')
    act(() => void ctrl('f'))
    const field = (await screen.findByTestId('find-field')) as HTMLInputElement
    expect(document.activeElement).toBe(field)
    fireEvent.change(field, { target: { value: 'TENT' } })
    await waitFor(() => expect(counter()).toBe('1/2'))
    fireEvent.keyDown(field, { key: 'Enter' })
    expect(counter()).toBe('2/2')
    fireEvent.keyDown(field, { key: 'Enter', shiftKey: true })
    expect(counter()).toBe('1/2')
    expect(document.querySelectorAll('.ml-search-hit')).toHaveLength(2)
    expect(document.querySelectorAll('.ml-search-hit-current')).toHaveLength(1)
    // The replace shortcut switches bars and carries the query.
    act(() => void ctrl('h'))
    await waitFor(() => expect((screen.getByTestId('find-field') as HTMLInputElement).value).toBe('TENT'))
    expect(screen.getByTestId('find-bar').getAttribute('data-mode')).toBe('replace')
    act(() => void ctrl('f'))
    const back = (await screen.findByTestId('find-field')) as HTMLInputElement
    expect(back.value).toBe('TENT')
    fireEvent.change(back, { target: { value: 'boat' } })
    await waitFor(() => expect(counter()).toBe('0/0'))
    act(() => void ctrl('f'))
    expect(screen.queryByTestId('find-bar')).toBeNull()
    expect(document.querySelectorAll('.ml-search-hit')).toHaveLength(0)
    expect(document.activeElement?.closest('.ml-editor-body')).not.toBeNull()
  })

  it('Escape in an open bar does not reach the workspace', async () => {
    await opened('A tent')
    const workspace = vi.fn()
    window.addEventListener('keydown', workspace)
    try {
      act(() => void ctrl('f'))
      const field = await screen.findByTestId('find-field')
      fireEvent.keyDown(field, { key: 'Escape' })
      expect(workspace).not.toHaveBeenCalledWith(expect.objectContaining({ key: 'Escape' }))
      expect(screen.getByTestId('find-bar')).not.toBeNull()
    } finally {
      window.removeEventListener('keydown', workspace)
    }
  })

  it('replace all from the menu’s replace bar is written, and says how many', async () => {
    const { note, store } = await opened('cat and **cat** and dog')
    fireEvent.click(screen.getByTestId('options-button'))
    await screen.findByTestId('note-options-menu')
    fireEvent.click(document.querySelector<HTMLButtonElement>('[data-option="findReplace"]')!)
    const field = (await screen.findByTestId('find-field')) as HTMLInputElement
    fireEvent.change(field, { target: { value: 'cat' } })
    fireEvent.change(screen.getByTestId('replace-field'), { target: { value: 'fox' } })
    await waitFor(() => expect(counter()).toBe('1/2'))
    fireEvent.click(screen.getByTestId('replace-all'))
    expect(screen.getByTestId('replaced-count').textContent).toBe('2 replaced')
    expect(counter()).toBe('0/0')
    await act(() => store.slots.editor.flush())
    expect((await getNote(note.id))?.body).toBe('fox and **fox** and dog')
  })

  it('the list search’s first matching term opens a seeded find bar; clearing the search closes it, leaving the focus alone', async () => {
    const { store } = await opened('Packing list for the coast')
    // The list's search field has the focus while the user types there.
    const search = document.body.appendChild(document.createElement('input'))
    search.focus()
    act(() => store.slots.highlightSearch({ variants: ['boat'], words: ['coast'] }))
    const field = (await screen.findByTestId('find-field')) as HTMLInputElement
    expect(field.value).toBe('coast')
    expect(counter()).toBe('1/1')
    expect(document.activeElement).toBe(search)
    act(() => store.slots.highlightSearch(null))
    expect(screen.queryByTestId('find-bar')).toBeNull()
    // Had the editor taken it, the next Escape would be the editor's and not the workspace's.
    expect(document.activeElement).toBe(search)
    search.remove()
  })
})

describe('in the source editor', () => {
  it.each([
    ['literal, any case', 'Tent and tent (a.b)', 'TENT', false, [[0, 4], [9, 13]]],
    ['case kept when asked', 'Tent and tent', 'tent', true, [[9, 13]]],
    ['pattern characters', 'a.b axb', 'a.b', false, [[0, 3]]],
    ['empty query', 'text', '', false, []],
  ])('%s', (_name, text, query, caseSensitive, expected) => {
    expect(findInText(text, query, caseSensitive).map((h) => [h.from, h.to])).toEqual(expected)
  })

  it('replace all is one span from the first hit to the last', () => {
    const text = 'x cat y cat z'
    expect(replacedSpan(text, findInText(text, 'cat', false), 'dog')).toEqual({ from: 2, to: 11, text: 'dog y dog' })
    expect(replacedSpan(text, [], 'dog')).toBeNull()
  })

  it('the bar marks the hits in the copy of the text; replace all is saved; closing selects the current hit', async () => {
    const { note, store } = await opened('cat and cat and dog')
    fireEvent.click(screen.getByTestId('mode-switch'))
    const area = await waitFor(() => {
      const el = document.querySelector<HTMLTextAreaElement>('[data-ml-source]')
      expect(el).not.toBeNull()
      return el!
    })
    // The source editor hands its find engine over once mounted.
    await act(async () => {})
    act(() => void ctrl('f'))
    const field = (await screen.findByTestId('find-field')) as HTMLInputElement
    fireEvent.change(field, { target: { value: 'cat' } })
    await waitFor(() => expect(counter()).toBe('1/2'))
    const overlay = screen.getByTestId('source-overlay')
    expect([...overlay.querySelectorAll('mark')].map((m) => m.className)).toEqual(['ml-search-hit ml-search-hit-current', 'ml-search-hit'])
    expect(overlay.textContent).toBe('cat and cat and dog\u200b')
    fireEvent.keyDown(field, { key: 'Enter' })
    expect(counter()).toBe('2/2')
    act(() => void ctrl('f'))
    expect(screen.queryByTestId('source-overlay')).toBeNull()
    expect([area.selectionStart, area.selectionEnd]).toEqual([8, 11])

    act(() => void ctrl('h'))
    fireEvent.change(await screen.findByTestId('find-field'), { target: { value: 'cat' } })
    fireEvent.change(screen.getByTestId('replace-field'), { target: { value: 'fox' } })
    await waitFor(() => expect(counter()).toBe('1/2'))
    fireEvent.click(screen.getByTestId('replace-all'))
    expect(area.value).toBe('fox and fox and dog')
    expect(counter()).toBe('0/0')
    await act(() => store.slots.editor.flush())
    expect((await getNote(note.id))?.body).toBe('fox and fox and dog')
  })
})
