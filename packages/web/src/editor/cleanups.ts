// Clean-ups of the document: the trailing paragraph (after every change, looking
// only at the end), the ones that run once on the first transaction after
// loading, and the Escape the body keeps for itself.
import { Extension } from '@tiptap/core'
import type { Node as PMNode } from '@tiptap/pm/model'
import { isHistoryTransaction } from '@tiptap/pm/history'
import { Plugin, PluginKey, type Transaction } from '@tiptap/pm/state'

const isMedia = (n: PMNode | null | undefined) => n?.type.name === 'image' || n?.type.name === 'attachment'
const isEmptyParagraph = (n: PMNode) => {
  if (n.type.name !== 'paragraph') return false
  let only = true
  n.forEach((c) => (only &&= c.type.name === 'hardBreak'))
  return only
}

const keepEndKey = 'mlKeepEnd'

/**
 * Marks a change that only rewrites text where it stands (find's Replace and Replace all): it
 * leaves the end of the document alone, so a body ending in a quote or list does not gain an
 * empty line that nobody typed.
 */
export function keepDocumentEnd(tr: Transaction): Transaction {
  return tr.setMeta(keepEndKey, true)
}

/** Keeps an empty paragraph at the end of the document (before its footnotes) when the last block is not a paragraph. */
export const TrailingParagraph = Extension.create({
  name: 'trailingParagraph',
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey('trailingParagraph'),
        appendTransaction: (trs, _old, state) => {
          // An undo or redo gives back a document as it was: it gains nothing at its end.
          if (!trs.some((tr) => tr.docChanged && !tr.getMeta(keepEndKey) && !isHistoryTransaction(tr))) return null
          const doc = state.doc
          const last = doc.lastChild
          const footnotes = last?.type.name === 'footnotes'
          const block = footnotes ? doc.maybeChild(doc.childCount - 2) : last
          if (block && block.type.name === 'paragraph') return null
          const at = footnotes ? doc.content.size - last!.nodeSize : doc.content.size
          return state.tr.insert(at, state.schema.nodes.paragraph.create()).setMeta('addToHistory', false)
        },
      }),
    ]
  },
})

/** Removes empty paragraphs between media blocks and a hard break opening a paragraph right after media. */
export function cleanMediaGaps(tr: Transaction): void {
  const doc = tr.doc
  const remove: [number, number][] = []
  const breaks: number[] = []
  const scan = (parent: PMNode, offset: number) => {
    const children: { node: PMNode; pos: number }[] = []
    parent.forEach((node, pos) => children.push({ node, pos: offset + pos }))
    children.forEach(({ node, pos }, i) => {
      if (isEmptyParagraph(node)) {
        let before = i - 1
        while (before >= 0 && isEmptyParagraph(children[before].node)) before--
        let after = i + 1
        while (after < children.length && isEmptyParagraph(children[after].node)) after++
        if (isMedia(children[before]?.node) && isMedia(children[after]?.node)) remove.push([pos, pos + node.nodeSize])
      } else if (node.type.name === 'paragraph' && isMedia(children[i - 1]?.node) && node.firstChild?.type.name === 'hardBreak') {
        breaks.push(pos + 1)
      }
    })
  }
  scan(doc, 0)
  for (const at of breaks.reverse()) tr.delete(at, at + 1)
  for (const [from, to] of remove.reverse()) tr.delete(tr.mapping.map(from), tr.mapping.map(to))
}

/** Empties paragraphs that hold only no-break spaces (top level, callouts, quotes, first paragraphs of task items). */
export function cleanNbspParagraphs(tr: Transaction): void {
  const targets: [number, number][] = []
  tr.doc.descendants((node, pos, parent, index) => {
    if (node.type.name !== 'paragraph') return !node.isTextblock
    const where = parent?.type.name
    const allowed = where === 'doc' || where === 'callout' || where === 'blockquote' || (where === 'taskItem' && index === 0)
    if (allowed && node.childCount > 0 && /^\u00a0+$/.test(node.textContent) && node.textContent.length === node.content.size) {
      targets.push([pos + 1, pos + node.nodeSize - 1])
    }
    return false
  })
  for (const [from, to] of targets.reverse()) tr.delete(from, to)
}

const firstKey = new PluginKey('loadCleanups')

/** The clean-ups that run once, on the editor's first transaction. */
export const LoadCleanups = Extension.create({
  name: 'loadCleanups',
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: firstKey,
        state: { init: () => false, apply: (_tr, done) => done || true },
        appendTransaction: (_trs, oldState, state) => {
          if (firstKey.getState(oldState)) return null
          const tr = state.tr
          cleanMediaGaps(tr)
          cleanNbspParagraphs(tr)
          return tr.docChanged ? tr.setMeta('addToHistory', false) : null
        },
      }),
    ]
  },
})

const seenEscapes = new WeakSet<Event>()

/** Whether the editor body already handled this Escape (page-level handlers leave it alone). */
export function escapeSeenByEditor(event: Event): boolean {
  return seenEscapes.has(event)
}

export const PlainEscape = Extension.create({
  name: 'plainEscape',
  addProseMirrorPlugins() {
    return [
      new Plugin({
        props: {
          handleKeyDown: (view, event) => {
            if (event.key === 'Escape' && !event.isComposing && !view.composing) seenEscapes.add(event)
            return false
          },
        },
      }),
    ]
  },
})
