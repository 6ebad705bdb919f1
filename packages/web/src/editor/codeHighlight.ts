// Highlighting of code blocks as decorations, redone only for the code blocks a
// change touched (the library's plugin walks the whole document on every
// transaction and redoes every block when the caret is in one).
import type { Node as PMNode } from '@tiptap/pm/model'
import { Plugin, PluginKey, type Transaction } from '@tiptap/pm/state'
import { Decoration, DecorationSet } from '@tiptap/pm/view'
import type { createLowlight } from 'lowlight'

type Lowlight = ReturnType<typeof createLowlight>
interface HastNode {
  type: string
  value?: string
  properties?: { className?: string[] }
  children?: HastNode[]
}

/** Automatic detection, for languages the highlighter does not know, looks at most at this much of a block. */
export const AUTO_DETECT_LIMIT = 20_000

export const codeHighlightKey = new PluginKey<DecorationSet>('codeHighlight')

/** Text runs of a highlighted tree with the classes around each. */
function runs(nodes: HastNode[], classes: string[] = [], out: { text: string; classes: string[] }[] = []) {
  for (const node of nodes) {
    if (node.type === 'text') out.push({ text: node.value ?? '', classes })
    else if (node.children) runs(node.children, [...classes, ...(node.properties?.className ?? [])], out)
  }
  return out
}

function blockDecorations(lowlight: Lowlight, node: PMNode, pos: number, defaultLanguage: string): Decoration[] {
  const language = node.attrs.language || defaultLanguage
  const code = node.textContent
  if (!code) return []
  let tree: { children: HastNode[] }
  try {
    // An unknown language is detected on the block's start, then the whole block is highlighted in it.
    const known = lowlight.registered(language) ? language : lowlight.highlightAuto(code.slice(0, AUTO_DETECT_LIMIT)).data?.language
    if (!known) return []
    tree = lowlight.highlight(known, code) as unknown as { children: HastNode[] }
  } catch {
    return []
  }
  const decorations: Decoration[] = []
  let from = pos + 1
  for (const run of runs(tree.children)) {
    const to = from + run.text.length
    if (run.classes.length) decorations.push(Decoration.inline(from, to, { class: run.classes.join(' ') }))
    from = to
  }
  return decorations
}

function allDecorations(doc: PMNode, lowlight: Lowlight, name: string, defaultLanguage: string): DecorationSet {
  const decorations: Decoration[] = []
  doc.descendants((node, pos) => {
    if (node.type.name === name) decorations.push(...blockDecorations(lowlight, node, pos, defaultLanguage))
    return node.isBlock && !node.isTextblock
  })
  return DecorationSet.create(doc, decorations)
}

/** The code blocks in the ranges a transaction changed. */
function touchedBlocks(tr: Transaction, name: string): { node: PMNode; pos: number }[] {
  const found = new Map<number, PMNode>()
  tr.mapping.maps.forEach((map, i) => {
    map.forEach((_oldFrom, _oldTo, newFrom, newTo) => {
      const rest = tr.mapping.slice(i + 1)
      const from = Math.max(0, rest.map(newFrom, -1) - 1)
      const to = Math.min(tr.doc.content.size, rest.map(newTo, 1) + 1)
      tr.doc.nodesBetween(from, to, (node, pos) => {
        if (node.type.name === name) found.set(pos, node)
        return node.isBlock && !node.isTextblock
      })
    })
  })
  return [...found].map(([pos, node]) => ({ pos, node }))
}

export function codeHighlightPlugin(lowlight: Lowlight, name: string, defaultLanguage: string): Plugin<DecorationSet> {
  return new Plugin<DecorationSet>({
    key: codeHighlightKey,
    state: {
      init: (_, { doc }) => allDecorations(doc, lowlight, name, defaultLanguage),
      apply: (tr, set) => {
        if (tr.getMeta('mlRehighlight')) return allDecorations(tr.doc, lowlight, name, defaultLanguage)
        if (!tr.docChanged) return set
        let next = set.map(tr.mapping, tr.doc)
        for (const { node, pos } of touchedBlocks(tr, name)) {
          next = next.remove(next.find(pos, pos + node.nodeSize)).add(tr.doc, blockDecorations(lowlight, node, pos, defaultLanguage))
        }
        return next
      },
    },
    props: {
      decorations: (state) => codeHighlightKey.getState(state),
    },
  })
}
