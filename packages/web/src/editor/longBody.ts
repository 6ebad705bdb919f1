// Long bodies: the browser lays out only the top-level blocks near the view (the style sheet's
// `content-visibility: auto` under `data-long-body`), so an edit no longer lays out the whole
// document. Below the threshold a full layout costs a few milliseconds, and every block stays
// laid out, as the page's text and the browser's own caret moves expect.
//
// The browser moves the caret by the layout of the blocks it moves into, so the caret's own block
// and its neighbours are always laid out (the `is-near-caret` class): from a caret scrolled far
// away, ArrowLeft into a skipped block landed inside its last line. The moves to the document's
// ends go through the editor's own selection: the browser's Ctrl+End stopped at the start of a
// last paragraph it had not laid out. Like the browser's, they stop at text that can be seen,
// never in a folded callout's hidden content.
import { Extension } from '@tiptap/core'
import type { Node as PMNode } from '@tiptap/pm/model'
import { type EditorState, Plugin, PluginKey, Selection, TextSelection } from '@tiptap/pm/state'
import { Decoration, DecorationSet, type EditorView } from '@tiptap/pm/view'

/** From this size in positions (about 25,000 words) one edit's full layout passes 3 ms. */
export const LONG_BODY_SIZE = 150_000
/** Back to full layout below this size: typing and deleting around the threshold does not flip the rule. */
export const SHORT_BODY_SIZE = 120_000

interface LongBodyState {
  long: boolean
  doc: PMNode
  /** The start of the top-level block the selection's head is in (or before), and its neighbours' marks. */
  at: number
  /** The footnote definition kept laid out in the middle of its neighbours, or -1. */
  definition: number
  near: DecorationSet
}

export const longBodyKey = new PluginKey<LongBodyState>('longBody')

export const isLongBody = (state: EditorState): boolean => longBodyKey.getState(state)?.long ?? false

/** The caret's top-level block and the ones before and after it, marked to stay laid out. */
function nearCaret(state: EditorState, was?: LongBodyState): LongBodyState {
  const long = longAfter(state.doc, was?.long ?? false)
  if (!long) return { long, doc: state.doc, at: -1, definition: -1, near: DecorationSet.empty }
  const { doc } = state
  const $head = state.selection.$head
  const i = $head.index(0)
  const at = $head.depth ? $head.before(1) : $head.pos
  const definition = nearCaretDefinition(state)
  if (was?.long && was.doc === doc && was.at === at && was.definition === definition) return was
  const marks: Decoration[] = []
  if (i > 0) marks.push(Decoration.node(at - doc.child(i - 1).nodeSize, at, { class: 'is-near-caret' }))
  if (i < doc.childCount) {
    const end = at + doc.child(i).nodeSize
    marks.push(Decoration.node(at, end, { class: 'is-near-caret' }))
    if (i + 1 < doc.childCount) marks.push(Decoration.node(end, end + doc.child(i + 1).nodeSize, { class: 'is-near-caret' }))
  }
  if (definition >= 0) marks.push(...definitionMarks(doc, definition))
  return { long, doc, at, definition, near: DecorationSet.create(doc, marks) }
}

/**
 * The footnotes section's definitions are laid out one by one as well (a hostile body holds tens of
 * thousands): the caret's definition and its neighbours stay laid out, or the first ones when the
 * caret is in the block before the section. -1 when the caret is further up.
 */
function nearCaretDefinition(state: EditorState): number {
  const { doc } = state
  const section = doc.lastChild
  if (section?.type.name !== 'footnotes') return -1
  const $head = state.selection.$head
  if ($head.depth >= 1 && $head.before(1) === doc.content.size - section.nodeSize) return Math.min($head.index(1), section.childCount - 1)
  return $head.index(0) + 1 >= doc.childCount - 1 ? 0 : -1
}

/** Marks on the definition `j` of the section and on its neighbours. */
function definitionMarks(doc: PMNode, j: number): Decoration[] {
  const section = doc.lastChild!
  const marks: Decoration[] = []
  let pos = doc.content.size - section.nodeSize + 1
  for (let k = 0; k < section.childCount && k <= j + 1; k++) {
    const size = section.child(k).nodeSize
    if (k >= j - 1) marks.push(Decoration.node(pos, pos + size, { class: 'is-near-caret' }))
    pos += size
  }
  return marks
}

function longAfter(doc: PMNode, was: boolean): boolean {
  const size = doc.content.size
  return was ? size >= SHORT_BODY_SIZE : size >= LONG_BODY_SIZE
}

/** Whether the text at `pos` is hidden (in a folded callout); a block merely not laid out is not. */
function hiddenAt(view: EditorView, pos: number): boolean {
  const { node } = view.domAtPos(pos)
  const el = node instanceof Element ? node : node.parentElement
  return !!el && typeof el.checkVisibility === 'function' && !el.checkVisibility()
}

/** The first (or last) place of the document a caret can be seen at, as the browser's own move finds. */
function visibleEdge(view: EditorView, edge: 'start' | 'end'): Selection {
  const { doc } = view.state
  const dir = edge === 'end' ? -1 : 1
  const first = edge === 'end' ? Selection.atEnd(doc) : Selection.atStart(doc)
  let at: Selection | null = first
  // Past the hidden text block to the nearest one before (or after) it.
  while (at && at.$head.depth && hiddenAt(view, at.head)) at = Selection.findFrom(doc.resolve(dir < 0 ? at.$head.before() : at.$head.after()), dir, true)
  return at ?? first
}

/** The caret (or the selection's head with `extend`) at the start or end of the document, in view. */
export function moveToDocumentEdge(view: EditorView, edge: 'start' | 'end', extend: boolean): boolean {
  const { state } = view
  const target = visibleEdge(view, edge)
  const selection = extend ? TextSelection.between(state.selection.$anchor, target.$head) : target
  view.dispatch(state.tr.setSelection(selection).scrollIntoView())
  return true
}

export const LongBody = Extension.create({
  name: 'longBody',
  addKeyboardShortcuts() {
    const edge = (to: 'start' | 'end', extend: boolean) => () => moveToDocumentEdge(this.editor.view, to, extend)
    return {
      'Mod-Home': edge('start', false),
      'Mod-End': edge('end', false),
      'Shift-Mod-Home': edge('start', true),
      'Shift-Mod-End': edge('end', true),
    }
  },
  addProseMirrorPlugins() {
    return [
      new Plugin<LongBodyState>({
        key: longBodyKey,
        state: {
          init: (_, state) => nearCaret(state),
          apply: (tr, was, _old, state) => (tr.docChanged || tr.selectionSet ? nearCaret(state, was) : was),
        },
        props: {
          attributes: (state): Record<string, string> => (isLongBody(state) ? { 'data-long-body': '' } : {}),
          decorations: (state) => longBodyKey.getState(state)?.near,
        },
      }),
    ]
  },
})
