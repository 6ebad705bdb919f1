// The editor pane in a chunk of its own (the rich editor, its Markdown, maths and code
// highlighting are most of the workspace's code). The first list never waits for it: its load
// starts once the first rows were painted, or at once when an item opens before that. Until it
// lands the pane shows a plain stand-in with the item's title; keys typed into the stand-in are
// held and typed into the editor when it takes over, with the focus moved there.
import type { EditorView } from '@tiptap/pm/view'
import { type ComponentType, useEffect, useLayoutEffect, useRef, useState } from 'react'
import { afterPaint } from '@/lib/afterPaint'
import { isKnownType, isMarkdownItem, itemTitle } from '@/ui/notesViewUtils'
import { runTracked } from '@/lib/chunkLoad'
import type { NoteRecord } from '@/store/notesRepo'
import { type WorkspaceStore, useWorkspaceState } from '@/workspace/workspaceStore'
import { insertOver, setAreaText } from './areaText'
import { type FocusAsk, takeFocusAsk, useFocusAsk } from './focusAsk'

type PaneModule = { NoteEditorPane: ComponentType<{ store: WorkspaceStore; focusAsk?: FocusAsk }> }

/** How long the editor's text surface may take to appear after its chunk landed. */
const SURFACE_WAIT_MS = 10_000

/** What the stand-in took while it had the focus, for the editor that replaces it, and for which item. */
interface Held {
  focused: boolean
  text: string
  itemId: string | null
}

/** Whether the editor will take typing for this item (the stand-in holds keys only then). */
function typable(item: NoteRecord, lockedAway: boolean): boolean {
  return isKnownType(item.type) && isMarkdownItem(item) && !lockedAway && item.trashed !== 1 && item.locked !== 1
}

/** The key as text the editor would have taken, '\n' for Enter; null for keys that are not typing. */
function typedText(e: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; isComposing?: boolean }): string | null {
  if (e.ctrlKey || e.metaKey || e.altKey || e.isComposing) return null
  if (e.key === 'Enter') return '\n'
  return [...e.key].length === 1 ? e.key : null
}

/** Applies a key to the held text; true when the key was taken. */
function holdKey(held: Held, e: KeyboardEvent | React.KeyboardEvent): boolean {
  if (e.key === 'Backspace' && !e.ctrlKey && !e.metaKey && !e.altKey && held.text) {
    held.text = [...held.text].slice(0, -1).join('')
    return true
  }
  const text = typedText(e)
  if (text === null) return false
  held.text += text
  return true
}

/** The pane as it stands before the editor's chunk landed. */
function EditorStandIn({ store, held, focusAsk }: { store: WorkspaceStore; held: Held; focusAsk: FocusAsk }) {
  const state = useWorkspaceState(store)
  const item = state.selectedId ? state.items.find((n) => n.id === state.selectedId) : undefined
  const lockedAway = !!item && item.pinProtected === 1 && store.slots.isLockedAway(item)
  const takesKeys = !!item && typable(item, lockedAway)
  const box = useRef<HTMLDivElement>(null)
  // The focus asked for this item: the stand-in takes it, and hands it to the editor when it lands.
  // An item the stand-in takes no keys for leaves the ask to its pane.
  useEffect(() => {
    if (item && takesKeys && box.current && takeFocusAsk(focusAsk, item.id)) box.current.focus()
  }, [item, takesKeys, focusAsk])
  if (!item) return <div data-testid="editor-empty" className="flex-1" />
  // Keys typed for another item are never typed into this one.
  if (held.itemId !== item.id) Object.assign(held, { itemId: item.id, text: '' })
  return (
    <div
      ref={box}
      data-testid="editor-standin"
      tabIndex={takesKeys ? -1 : undefined}
      className="flex min-h-0 flex-1 flex-col px-6 pt-4 outline-none"
      onFocus={(e) => {
        held.focused = takesKeys
        // The body takes the focus, where an input method can compose.
        if (e.target === e.currentTarget) e.currentTarget.querySelector<HTMLElement>('[data-testid="editor-standin-input"]')?.focus()
      }}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) held.focused = false
      }}
      onKeyDown={(e) => {
        if (takesKeys && holdKey(held, e)) e.preventDefault()
      }}
    >
      <div className="min-w-0 truncate text-xl font-semibold text-fg">{itemTitle(item, lockedAway)}</div>
      {takesKeys && <ComposeCatcher held={held} />}
    </div>
  )
}

/**
 * The stand-in's body: an editable area, so that an input method composes there (a plain element
 * takes no composition: its text was lost, or typed as the raw keys). Keys the stand-in holds
 * never reach it; composed and other inserted text is held as it is committed, and the area is
 * emptied again (the held text is shown once the editor takes over).
 */
function ComposeCatcher({ held }: { held: Held }) {
  const take = (el: HTMLElement, text: string | null) => {
    if (text) held.text += text
    el.textContent = ''
  }
  return (
    <div
      data-testid="editor-standin-input"
      contentEditable="plaintext-only"
      suppressContentEditableWarning
      className="min-h-0 flex-1 outline-none"
      onBeforeInput={(e) => {
        const { inputType, data, isComposing } = e.nativeEvent as InputEvent
        // A composition's steps stay in the area until it ends, and its end brings its text.
        if (isComposing || inputType === 'insertCompositionText') return
        e.preventDefault()
        if (inputType === 'insertText' || inputType === 'insertReplacementText') take(e.currentTarget, data)
      }}
      onCompositionEnd={(e) => take(e.currentTarget, e.data)}
    />
  )
}

/** The first text surface of the editor pane under `anchor`'s region (rich body or Markdown source). */
function textSurface(anchor: Element): HTMLElement | null {
  const region = anchor.closest('[data-region="editor"]') ?? anchor.parentElement
  return region?.querySelector<HTMLElement>('[contenteditable="true"], textarea') ?? null
}

/**
 * Types `text` at the caret of the focused surface as the keys would have: a text field takes it
 * in one input; in the rich editor each line feed is an Enter for the editor's own key handling.
 */
function typeInto(surface: HTMLElement, text: string): void {
  if (surface instanceof HTMLTextAreaElement) return insertOver(surface, surface.selectionStart, surface.selectionEnd, text)
  for (const [i, run] of text.split('\n').entries()) {
    if (i > 0 && surface.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true })))
      edit('insertParagraph', '')
    if (run) edit('insertText', run)
  }
}

function edit(command: 'insertText' | 'insertParagraph', text: string): void {
  if (typeof document.execCommand === 'function') document.execCommand(command, false, text)
}

/** The rich editor's view, which its text surface carries. */
type RichSurface = HTMLElement & { editor?: { view: EditorView } }

/**
 * Types `text` into the surface without taking the focus from where it is: a text field by its
 * range, the rich editor through its own text input and Enter handling.
 */
function typeAside(surface: HTMLElement, text: string): void {
  if (surface instanceof HTMLTextAreaElement) return setAreaText(surface, text)
  const view = (surface as RichSurface).editor?.view
  if (!view) return
  for (const [i, run] of text.split('\n').entries()) {
    if (i > 0 && surface.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true })))
      view.dispatch(view.state.tr.deleteSelection().split(view.state.selection.from))
    if (!run) continue
    const { from, to } = view.state.selection
    const plain = () => view.state.tr.insertText(run, from, to)
    if (!view.someProp('handleTextInput', (f) => f(view, from, to, run, plain))) view.dispatch(plain())
  }
}

/** Whether typing aimed at `el` is that field's own. */
const isField = (el: Element | null): el is HTMLElement => el instanceof HTMLElement && (el.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName))

/**
 * Mounted beside the editor once its chunk landed: when the stand-in had the focus, the focus
 * moves to the editor's text and what was typed meanwhile is typed there. Keys pressed between
 * the stand-in leaving and the surface appearing are held as well.
 */
function TakeOver({ store, held }: { store: WorkspaceStore; held: Held }) {
  const anchor = useRef<HTMLSpanElement>(null)
  useLayoutEffect(() => {
    if (!held.focused && !held.text) return
    let stopped = false
    const onKey = (e: KeyboardEvent) => {
      // Only keys aimed at nothing (the stand-in left with the focus) are held: a key pressed
      // where the user went on purpose, a field or a button, is that element's.
      if (e.target !== document.body && e.target !== document.documentElement) return
      if (holdKey(held, e)) e.preventDefault()
    }
    document.addEventListener('keydown', onKey, true)
    const started = performance.now()
    const finish = () => {
      stopped = true
      document.removeEventListener('keydown', onKey, true)
    }
    const look = () => {
      if (stopped) return
      const surface = anchor.current && textSurface(anchor.current)
      if (!surface) {
        if (performance.now() - started < SURFACE_WAIT_MS) requestAnimationFrame(look)
        else finish()
        return
      }
      // The editor takes the changes of its first frame for its own clean-ups, not edits: the
      // held keys go in after a frame was drawn (still held meanwhile).
      void afterPaint().then(() => {
        if (stopped) return
        finish()
        const text = held.text
        const same = store.getState().selectedId === held.itemId
        // The focus left the stand-in after the typing: it goes back there once the keys are in.
        const back = held.focused ? null : document.activeElement
        Object.assign(held, { focused: false, text: '', itemId: null })
        // Another item opened meanwhile: the keys were not for it.
        if (!same) return
        // A field the user went to would take the editor's focus as a blur and commit or close
        // (a folder's new name does): the keys go in with the focus left there.
        if (isField(back)) return void (text && typeAside(surface, text))
        surface.focus()
        if (text) typeInto(surface, text)
        if (back instanceof HTMLElement && back !== document.body) back.focus()
      })
    }
    look()
    return finish
  }, [store, held])
  return <span ref={anchor} hidden />
}

/**
 * The editor pane behind `load` (the chunk's import), with its stand-in and take-over. The
 * module is held in state rather than behind Suspense: the editor then mounts in an ordinary
 * render, never in a retry that could yield after the rich editor was made and before it mounted.
 * A failed load keeps the stand-in and is tried again at the next item opened.
 */
export function editorPaneSeam(load: () => Promise<PaneModule>) {
  let loaded: PaneModule | null = null
  let loading: Promise<PaneModule> | null = null
  const loadPane = () =>
    (loading ??= runTracked(load).then(
      (m) => (loaded = m),
      (e: unknown) => {
        loading = null
        throw e
      },
    ))

  function EditorPane({ store }: { store: WorkspaceStore }) {
    // Mutable on purpose: keys are held without drawing, and the take-over reads them once.
    const [held] = useState<Held>(() => ({ focused: false, text: '', itemId: null }))
    const focusAsk = useFocusAsk(store)
    const { selectedId, localReadDone } = useWorkspaceState(store)
    const [pane, setPane] = useState(loaded)
    // An item open: at once. Nothing open: once the first rows were painted.
    const wanted = !pane && (selectedId !== null || localReadDone)
    useEffect(() => {
      if (!wanted) return
      let live = true
      void (selectedId !== null ? Promise.resolve() : afterPaint())
        .then(() => (live ? loadPane() : null))
        .then((m) => live && m && setPane(m))
        .catch((e: unknown) => console.warn('[editor] the editor did not load:', e))
      return () => void (live = false)
    }, [wanted, selectedId])
    return pane ? (
      <>
        <pane.NoteEditorPane store={store} focusAsk={focusAsk} />
        <TakeOver store={store} held={held} />
      </>
    ) : (
      <EditorStandIn store={store} held={held} focusAsk={focusAsk} />
    )
  }
  return EditorPane
}

/** The workspace's editor pane. */
export const EditorPane = editorPaneSeam(() => import('./NoteEditorPane'))
