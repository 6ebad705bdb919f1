// @vitest-environment jsdom
// The editor pane's chunk seam: when the chunk is asked for, what stands in until it lands, and
// the take-over that keeps the focus and every key typed meanwhile.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { type ComponentType, type ReactNode, useState } from 'react'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { createNote, listNotes, setLocked } from '@/store/notesRepo'
import { createWorkspaceStore, type WorkspaceStore, useWorkspaceState } from '@/workspace/workspaceStore'
import { useSealedStore } from '@/test/sealedStore'
import { EMPTY_BODIES } from '@/ui/notesViewUtils'
import { EditorPane, editorPaneSeam } from './EditorPaneSeam'

useSealedStore()
afterEach(() => cleanup())

/** A stand-in for the editor's module: a text area per open item, as the Markdown source has. */
function FakePane({ store }: { store: WorkspaceStore }) {
  const [value, setValue] = useState('')
  return useWorkspaceState(store).selectedId ? <textarea data-testid="fake-body" value={value} onChange={(e) => setValue(e.target.value)} /> : null
}

/** A seam over a module that lands when the test says so. */
function heldSeam() {
  let land: () => void = () => {}
  const load = vi.fn(() => new Promise<{ NoteEditorPane: typeof FakePane }>((resolve) => (land = () => resolve({ NoteEditorPane: FakePane }))))
  return { Pane: editorPaneSeam(load), load, land: () => act(async () => land()) }
}

async function storeWith(...titles: string[]) {
  const ids: string[] = []
  for (const title of titles) ids.push((await createNote(title, 'Body', [], false, 'note', null, { counted: false })).id)
  const store = createWorkspaceStore({ sync: { refresh: listNotes, requestSync: () => {} } })
  return { store, ids }
}

/** Selects `id` through the store, as a row click does. */
const select = (store: WorkspaceStore, id: string) => act(async () => void (await store.selectItem(id)))

const key = (el: Element, k: string) => fireEvent.keyDown(el, { key: k })

/** A seam whose editor draws its text only when told, a frame or more after its module landed. */
function lateSeam() {
  const seam = { land: () => {}, showText: (_on: boolean) => {} }
  function LatePane() {
    const [on, setOn] = useState(false)
    seam.showText = setOn
    const [value, setValue] = useState('')
    return on ? <textarea data-testid="late-body" value={value} onChange={(e) => setValue(e.target.value)} /> : null
  }
  const Pane = editorPaneSeam(() => new Promise((resolve) => (seam.land = () => resolve({ NoteEditorPane: LatePane }))))
  return { Pane, land: () => seam.land(), showText: (on: boolean) => seam.showText(on) }
}

/** The pane (after `beside`) over notes of these titles, the first open, its stand-in holding the focus. */
async function focusedStandIn(Pane: ComponentType<{ store: WorkspaceStore }>, titles: string[], beside?: ReactNode) {
  const { store, ids } = await storeWith(...titles)
  render(
    <>
      {beside}
      <Pane store={store} />
    </>,
  )
  await act(async () => void (await store.refresh()))
  await select(store, ids[0])
  const standIn = screen.getByTestId('editor-standin')
  act(() => standIn.focus())
  return { store, ids, standIn }
}

// The real pane's module graph (the whole editor) is transformed at its first import: seconds on a
// quiet machine, over 20 s on a loaded one. The tests of the real pane are about the seam, so the
// import is made ahead, with room for a loaded machine.
beforeAll(async () => void (await import('./NoteEditorPane')), 180_000)

describe('the editor pane behind its chunk', () => {
  it('with nothing open asks for the chunk only after the first read, and shows the empty pane meanwhile', async () => {
    const { Pane, load } = heldSeam()
    const { store } = await storeWith()
    render(<Pane store={store} />)
    await act(async () => {})
    expect(screen.getByTestId('editor-empty')).toBeTruthy()
    expect(load).not.toHaveBeenCalled()
    await act(async () => void (await store.startUp()))
    await waitFor(() => expect(load).toHaveBeenCalledTimes(1))
    expect(screen.getByTestId('editor-empty')).toBeTruthy()
  })

  it('an item opened before the chunk landed asks for it at once and shows its title until then', async () => {
    const { Pane, load, land } = heldSeam()
    const { store, ids } = await storeWith('Trip')
    render(<Pane store={store} />)
    await act(async () => void (await store.refresh()))
    await select(store, ids[0])
    expect(load).toHaveBeenCalledTimes(1)
    expect(screen.getByTestId('editor-standin').textContent).toBe('Trip')
    await land()
    await screen.findByTestId('fake-body')
    expect(screen.queryByTestId('editor-standin')).toBeNull()
  })

  it('the focus asked for an item opened before the chunk landed goes to the stand-in, then to the editor', async () => {
    const { Pane, land } = heldSeam()
    const { store, ids } = await storeWith('Trip')
    render(<Pane store={store} />)
    await act(async () => void (await store.refresh()))
    // As Enter on a list row does: the item opens, then the focus is asked for.
    await act(async () => {
      await store.selectItem(ids[0])
      store.slots.focusEditor()
    })
    expect(screen.getByTestId('editor-standin').contains(document.activeElement)).toBe(true)
    key(screen.getByTestId('editor-standin'), 'k')
    await land()
    const body = (await screen.findByTestId('fake-body')) as HTMLTextAreaElement
    await waitFor(() => expect(document.activeElement).toBe(body))
    expect(body.value).toBe('k')
  })

  it('keys typed into the stand-in reach the editor with the focus, Backspace and Enter included', async () => {
    const { Pane, land } = heldSeam()
    const { store, ids, standIn } = await focusedStandIn(Pane, ['Trip'])
    for (const k of ['h', 'x', 'Backspace', 'i', 'Enter', 'é', 'Shift', ' ', '😀']) key(standIn, k)
    // A shortcut is not typing: it goes on to whoever takes it.
    fireEvent.keyDown(standIn, { key: 's', ctrlKey: true })
    await land()
    const body = (await screen.findByTestId('fake-body')) as HTMLTextAreaElement
    await waitFor(() => expect(body.value).toBe('hi\né 😀'))
    expect(document.activeElement).toBe(body)
  })

  it('text an input method composes in the stand-in\'s body is held as committed, beside the keys', async () => {
    const { Pane, land } = heldSeam()
    const { store, ids } = await storeWith('Trip')
    render(<Pane store={store} />)
    await act(async () => void (await store.refresh()))
    await select(store, ids[0])
    const standIn = screen.getByTestId('editor-standin')
    act(() => standIn.focus())
    // The focus goes on to the body, where a composition can take place.
    const input = screen.getByTestId('editor-standin-input')
    expect(document.activeElement).toBe(input)
    key(input, 'a')
    fireEvent.compositionStart(input)
    fireEvent.compositionEnd(input, { data: '日本' })
    key(input, 'b')
    await land()
    const body = (await screen.findByTestId('fake-body')) as HTMLTextAreaElement
    await waitFor(() => expect(body.value).toBe('a日本b'))
  })

  it('keys pressed after the stand-in left and before the editor drew its text are kept too', async () => {
    const { Pane, land, showText } = lateSeam()
    const { store, ids, standIn } = await focusedStandIn(Pane, ['Trip'])
    key(standIn, 'a')
    await act(async () => land())
    expect(screen.queryByTestId('editor-standin')).toBeNull()
    key(document.body, 'b')
    act(() => showText(true))
    const body = (await screen.findByTestId('late-body')) as HTMLTextAreaElement
    await waitFor(() => expect(body.value).toBe('ab'))
    expect(document.activeElement).toBe(body)
  })

  it('keys typed before the focus moved on reach the editor, and the focus stays where it went', async () => {
    const { Pane, land } = heldSeam()
    const { standIn } = await focusedStandIn(Pane, ['Trip'], <button data-testid="elsewhere" />)
    key(standIn, 'z')
    const elsewhere = screen.getByTestId('elsewhere')
    act(() => elsewhere.focus())
    await land()
    const body = (await screen.findByTestId('fake-body')) as HTMLTextAreaElement
    await waitFor(() => expect(body.value).toBe('z'))
    expect(document.activeElement).toBe(elsewhere)
  })

  it('keys typed before the user went to a field reach the editor, and that field never loses the focus', async () => {
    // A field that commits or closes on blur, as a folder's new name does.
    const blurs = vi.fn()
    function NameField() {
      const [value, setValue] = useState('')
      return <input data-testid="name" value={value} onChange={(e) => setValue(e.target.value)} onBlur={blurs} />
    }
    const { Pane, land } = heldSeam()
    const { standIn } = await focusedStandIn(Pane, ['Trip'], <NameField />)
    for (const k of ['z', 'Enter', 'y']) key(standIn, k)
    const name = screen.getByTestId('name') as HTMLInputElement
    act(() => name.focus())
    fireEvent.change(name, { target: { value: 'Tri' } })
    await land()
    const body = (await screen.findByTestId('fake-body')) as HTMLTextAreaElement
    await waitFor(() => expect(body.value).toBe('z\ny'))
    expect(document.activeElement).toBe(name)
    expect(blurs).not.toHaveBeenCalled()
    expect(name.value).toBe('Tri')
  })

  it('a key pressed on a button the user went to, before the editor drew its text, is that button\'s', async () => {
    const { Pane, land, showText } = lateSeam()
    const pressed = vi.fn()
    const { standIn } = await focusedStandIn(Pane, ['Trip'], <button data-testid="elsewhere" onKeyDown={(e) => pressed(e.key)} />)
    key(standIn, 'a')
    const elsewhere = screen.getByTestId('elsewhere')
    act(() => elsewhere.focus())
    await act(async () => land())
    // Enter and Space act on the button: not held, not kept from it.
    expect(key(elsewhere, 'Enter')).toBe(true)
    expect(key(elsewhere, ' ')).toBe(true)
    expect(pressed.mock.calls).toEqual([['Enter'], [' ']])
    act(() => showText(true))
    const body = (await screen.findByTestId('late-body')) as HTMLTextAreaElement
    await waitFor(() => expect(body.value).toBe('a'))
    expect(document.activeElement).toBe(elsewhere)
  })

  it('keys typed for one item never reach another opened before the editor landed', async () => {
    const { Pane, land } = heldSeam()
    const { store, ids, standIn } = await focusedStandIn(Pane, ['Trip', 'Other'])
    key(standIn, 'x')
    await select(store, ids[1])
    expect(screen.getByTestId('editor-standin').textContent).toBe('Other')
    await land()
    const body = (await screen.findByTestId('fake-body')) as HTMLTextAreaElement
    expect(body.value).toBe('')
  })

  it.each([
    ['read-only', async (id: string) => void (await setLocked(id, true))],
    ['trashed', async (id: string, store: WorkspaceStore) => void (await store.trashItem(id))],
  ])('a %s item takes no keys in its stand-in and the focus stays where it was', async (_name, change) => {
    const { Pane, land } = heldSeam()
    const { store, ids } = await storeWith('Trip', 'Other')
    render(
      <>
        <button data-testid="elsewhere" />
        <Pane store={store} />
      </>,
    )
    await act(async () => void (await store.refresh()))
    await act(async () => void (await change(ids[0], store)))
    await act(async () => void (await store.refresh()))
    await select(store, ids[0])
    const standIn = screen.getByTestId('editor-standin')
    expect(standIn.getAttribute('tabindex')).toBeNull()
    const elsewhere = screen.getByTestId('elsewhere')
    act(() => elsewhere.focus())
    expect(key(standIn, 'q')).toBe(true)
    await land()
    const body = (await screen.findByTestId('fake-body')) as HTMLTextAreaElement
    expect(body.value).toBe('')
    expect(document.activeElement).toBe(elsewhere)
  })

  it('a chunk that failed to load leaves the stand-in, and the next item opened loads it again', async () => {
    let fail: () => void = () => {}
    const load = vi
      .fn<() => Promise<{ NoteEditorPane: typeof FakePane }>>()
      .mockImplementationOnce(() => new Promise((_resolve, reject) => (fail = () => reject(new Error('Failed to fetch dynamically imported module')))))
      .mockResolvedValue({ NoteEditorPane: FakePane })
    const Pane = editorPaneSeam(load)
    const { store, ids } = await storeWith('Trip', 'Other')
    render(<Pane store={store} />)
    await act(async () => void (await store.refresh()))
    await select(store, ids[0])
    expect(load).toHaveBeenCalledTimes(1)
    await act(async () => fail())
    expect(screen.getByTestId('editor-standin').textContent).toBe('Trip')
    expect(load).toHaveBeenCalledTimes(1)
    await select(store, ids[1])
    await screen.findByTestId('fake-body')
    expect(load).toHaveBeenCalledTimes(2)
  })

  it('the workspace pane loads the real editor for an opened item', async () => {
    const { store, ids } = await storeWith('Trip')
    render(<EditorPane store={store} />)
    await act(async () => void (await store.refresh()))
    await select(store, ids[0])
    expect(((await screen.findByTestId('note-title', {}, { timeout: 20_000 })) as HTMLInputElement).value).toBe('Trip')
  })
})

describe('the focus asked for with the real editor pane landing late', () => {
  beforeAll(() => {
    // jsdom draws nothing; the editor's focus scrolls the caret into view with these.
    Range.prototype.getClientRects ??= () => ({ length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] }) as unknown as DOMRectList
    Range.prototype.getBoundingClientRect ??= () => new DOMRect()
    Element.prototype.getClientRects ??= () => ({ length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] }) as unknown as DOMRectList
  })

  /** The seam over the real pane's module, landing when told; a contact open and asked for. */
  async function askedForContact() {
    let land: () => void = () => {}
    const Pane = editorPaneSeam(() => new Promise((resolve) => (land = () => void import('./NoteEditorPane').then(resolve))))
    const contact = await createNote('', EMPTY_BODIES.contact, [], false, 'contact', null, { counted: false })
    const other = await createNote('Other', 'Body', [], false, 'note', null, { counted: false })
    const store = createWorkspaceStore({ sync: { refresh: listNotes, requestSync: () => {} } })
    render(
      <>
        <input data-testid="elsewhere" />
        <Pane store={store} />
      </>,
    )
    await act(async () => void (await store.refresh()))
    await act(async () => {
      await store.selectItem(contact.id)
      store.slots.focusEditor()
    })
    const pane = async () => {
      await screen.findByTestId('note-title')
      await waitFor(() => expect(screen.getByTestId('note-title').parentElement?.closest('[data-testid]')).toBeTruthy())
      // A frame for any late focus to land.
      await act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())))
    }
    return { store, ids: [contact.id, other.id], land: () => act(async () => land()), pane }
  }

  const fieldFocused = () => document.activeElement instanceof HTMLInputElement && document.activeElement.dataset.testid !== 'elsewhere'

  it('goes to the first field of an item without a body editor once its pane is there', async () => {
    const { land, pane } = await askedForContact()
    await land()
    await pane()
    await waitFor(() => expect(fieldFocused()).toBe(true))
  })

  it('leaves a field the user went to before the pane was there alone', async () => {
    const { land, pane } = await askedForContact()
    const elsewhere = screen.getByTestId('elsewhere')
    act(() => elsewhere.focus())
    await land()
    await pane()
    expect(document.activeElement).toBe(elsewhere)
  })

  it('is given up when another item opens, so a later click on the first takes no focus', async () => {
    const { store, ids, land, pane } = await askedForContact()
    await select(store, ids[1])
    await land()
    await pane()
    const elsewhere = screen.getByTestId('elsewhere')
    act(() => elsewhere.focus())
    // A click on the first item's row: the pane follows, the focus stays where it is.
    await select(store, ids[0])
    await pane()
    expect(document.activeElement).toBe(elsewhere)
  })
})
