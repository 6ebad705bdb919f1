// Footnotes: references "[^label]", inline notes "^[text]" and definitions
// "[^label]: text", read with markdown-it-footnote's syntax and kept in one
// section at the end of the document.
import { Extension, InputRule, Node, mergeAttributes } from '@tiptap/core'
import type { Node as PMNode } from '@tiptap/pm/model'
import { NodeSelection, Plugin, PluginKey, TextSelection, type Transaction } from '@tiptap/pm/state'
import { Document as BaseDocument } from '@tiptap/extension-document'
import type MarkdownIt from 'markdown-it'
import type StateCore from 'markdown-it/lib/rules_core/state_core.mjs'
import type StateInline from 'markdown-it/lib/rules_inline/state_inline.mjs'
import type Token from 'markdown-it/lib/token.mjs'
import footnotePlugin from 'markdown-it-footnote'
import { type MarkdownStorage, attr, setupOnce } from './markdownForms'
import { ensureDefinition, footnotesSection } from './footnoteSection'
import { backToReference, definitionView, footnoteNumbersPlugin, jumpToDefinition, referenceView } from './footnoteView'
import type { NodeWriter } from './markdownWriter'

interface Definition {
  label: string
  tokens: Token[]
}

/** A fresh label: the largest label of 1 to 9 digits plus one, then up while taken. */
export function freshLabel(taken: Set<string>): string {
  let max = 0
  for (const label of taken) if (/^\d{1,9}$/.test(label)) max = Math.max(max, Number(label))
  let n = max + 1
  while (taken.has(String(n))) n++
  return String(n)
}

/**
 * Fresh labels one after another, each taken as made: the same as `freshLabel` each time, without
 * reading every label again for each (thousands of duplicate definitions or inline notes).
 */
export function freshLabels(taken: Set<string>): () => string {
  let n = 0
  return () => {
    n = n ? n + 1 : Number(freshLabel(taken))
    while (taken.has(String(n))) n++
    const label = String(n)
    taken.add(label)
    return label
  }
}

function refsIn(tokens: Token[], out: Token[]): Token[] {
  for (const t of tokens) {
    if (t.type === 'footnote_ref') out.push(t)
    if (t.children) refsIn(t.children, out)
  }
  return out
}

/**
 * The final step in place of the plugin's own: duplicate labels and inline
 * notes get fresh labels, definitions follow in order of first use (references
 * in the text, then those inside the definitions reached), unused ones after.
 */
function footnoteSection(state: StateCore): void {
  const env = state.env.footnotes as { list?: { label?: string; tokens?: Token[] }[] } | undefined
  if (!env) return
  const defs: Definition[] = []
  const rest: Token[] = []
  let current: Definition | null = null
  for (const t of state.tokens) {
    if (t.type === 'footnote_reference_open') current = { label: t.meta.label, tokens: [] }
    else if (t.type === 'footnote_reference_close') {
      defs.push(current!)
      current = null
    } else (current ? current.tokens : rest).push(t)
  }
  state.tokens = rest
  const fresh = freshLabels(new Set(defs.map((d) => d.label)))
  const byLabel = new Map<string, Definition>()
  for (const d of defs) {
    if (byLabel.has(d.label)) d.label = fresh()
    byLabel.set(d.label, d)
  }
  const inlineNote = (ref: Token) => {
    const entry = env.list?.[ref.meta.id]
    if (!entry?.tokens || ref.meta.label) return
    const label = fresh()
    ref.meta.label = label
    const open = new state.Token('paragraph_open', 'p', 1)
    const inline = new state.Token('inline', '', 0)
    inline.children = entry.tokens
    const close = new state.Token('paragraph_close', 'p', -1)
    const d = { label, tokens: [open, inline, close] }
    defs.push(d)
    byLabel.set(label, d)
  }
  const ordered: Definition[] = []
  const used = new Set<Definition>()
  const reach = (tokens: Token[]) => {
    for (const ref of refsIn(tokens, [])) {
      inlineNote(ref)
      const d = byLabel.get(ref.meta.label)
      if (d && !used.has(d)) {
        used.add(d)
        ordered.push(d)
      }
    }
  }
  reach(rest)
  for (let i = 0; i < ordered.length; i++) reach(ordered[i].tokens)
  for (const d of defs) if (!used.has(d)) ordered.push(d)
  if (!ordered.length) return
  state.tokens.push(new state.Token('ml_footnotes_open', 'section', 1))
  for (const d of ordered) {
    const open = new state.Token('ml_footnote_open', 'div', 1)
    open.attrSet('data-type', 'footnote')
    open.attrSet('data-label', d.label)
    state.tokens.push(open, ...d.tokens, new state.Token('ml_footnote_close', 'div', -1))
  }
  state.tokens.push(new state.Token('ml_footnotes_close', 'section', -1))
}

type FootnoteEnv = { footnotes?: { refs?: Record<string, number>; list?: { label: string; count: number }[] }; references?: Record<string, unknown> }

/** Whether a link definition's label starts with "^": only then can "[^label]" alone be a link. */
const caretLinks = new WeakMap<object, boolean>()
function hasCaretLinks(env: FootnoteEnv): boolean {
  let known = caretLinks.get(env)
  if (known == null) caretLinks.set(env, (known = Object.keys(env.references ?? {}).some((k) => k.startsWith('^'))))
  return known
}

/** Letters, digits and "-": no inline rule starts on one, so the label ends at the first "]" for the link rule as well. */
const isPlainLabelChar = (c: number) => (c >= 0x30 && c <= 0x39) || (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a) || c === 0x2d

/**
 * "[^label]" of a plain label, read ahead of the link rule, which would read the label and look it
 * up among the link definitions for nothing at each of thousands of references. Only where the link
 * rule cannot take it: no "(" or "[" after, no link definition starting with "^". Otherwise as
 * markdown-it-footnote's own rule, which still reads every other reference.
 */
function plainReference(state: StateInline, silent: boolean): boolean {
  const { src, posMax: max, pos: start } = state
  if (src.charCodeAt(start) !== 0x5b || src.charCodeAt(start + 1) !== 0x5e) return false
  let pos = start + 2
  while (pos < max && isPlainLabelChar(src.charCodeAt(pos))) pos++
  if (pos === start + 2 || pos >= max || src.charCodeAt(pos) !== 0x5d) return false
  const after = src.charCodeAt(pos + 1)
  const env = state.env as FootnoteEnv
  const refs = env.footnotes?.refs
  const label = src.slice(start + 2, pos)
  if (after === 0x28 || after === 0x5b || !refs || refs[`:${label}`] === undefined || hasCaretLinks(env)) return false
  if (!silent) {
    const list = (env.footnotes!.list ??= [])
    let id = refs[`:${label}`]
    if (id < 0) {
      id = list.length
      list[id] = { label, count: 0 }
      refs[`:${label}`] = id
    }
    const token = state.push('footnote_ref', '', 0)
    token.meta = { id, subId: list[id].count++, label }
  }
  state.pos = pos + 1
  return true
}

function setup(md: MarkdownIt): void {
  setupOnce(md, 'footnotes', () => {
    md.use(footnotePlugin)
    md.inline.ruler.before('link', 'ml_plain_footnote_ref', plainReference)
    md.core.ruler.at('footnote_tail', footnoteSection)
    md.renderer.rules.footnote_ref = (tokens, i) => `<sup data-type="footnoteReference" data-label="${attr(tokens[i].meta.label ?? '')}"></sup>`
    md.renderer.rules.ml_footnotes_open = () => '<section data-type="footnotes">'
    md.renderer.rules.ml_footnotes_close = () => '</section>'
  })
}

/**
 * A label as "[^label]" can hold it: pasted HTML may put spaces, line breaks or "]" in it, which
 * become "-" in the reference and its definition alike, so the two still meet.
 */
function labelFromHtml(el: HTMLElement): string {
  return (el.getAttribute('data-label') ?? '').replace(/[\]\s]+/g, '-') || '1'
}

export const Document = BaseDocument.extend({
  content: 'block+ footnotes?',
})

export const FootnoteReference = Node.create({
  name: 'footnoteReference',
  group: 'inline',
  inline: true,
  atom: true,
  selectable: true,
  addAttributes() {
    return {
      label: { default: '1', parseHTML: labelFromHtml, renderHTML: (a) => ({ 'data-label': a.label }) },
      carry: { default: null, rendered: false },
    }
  },
  parseHTML() {
    return [{ tag: 'sup[data-type="footnoteReference"]', priority: 1000 }]
  },
  renderHTML({ HTMLAttributes }) {
    return ['sup', mergeAttributes(HTMLAttributes, { 'data-type': 'footnoteReference', class: 'footnote-ref' })]
  },
  renderText: ({ node }) => `[^${node.attrs.label}]`,
  addNodeView() {
    return ({ node, view, editor, getPos }) => referenceView(node, view, editor, getPos)
  },
  addKeyboardShortcuts() {
    return {
      // Enter on a selected reference goes to its definition.
      Enter: ({ editor }) => {
        const sel = editor.state.selection
        if (!(sel instanceof NodeSelection) || sel.node.type !== this.type) return false
        jumpToDefinition(editor, sel.node.attrs.label, sel.from)
        return true
      },
    }
  },
  addProseMirrorPlugins() {
    return [footnoteNumbersPlugin()]
  },
  addStorage() {
    const serialize: NodeWriter = (state, node) => state.write(`[^${node.attrs.label}]`)
    return { markdown: { serialize, parse: { setup } } satisfies MarkdownStorage }
  },
})

export const Footnotes = Node.create({
  name: 'footnotes',
  content: 'footnote+',
  isolating: true,
  addAttributes() {
    return { kind: { default: 'footnotes', rendered: false } }
  },
  parseHTML() {
    return [{ tag: 'section[data-type="footnotes"]' }]
  },
  renderHTML({ HTMLAttributes }) {
    return ['section', mergeAttributes(HTMLAttributes, { 'data-type': 'footnotes', class: 'footnotes' }), 0]
  },
  addStorage() {
    const serialize: NodeWriter = (state, node) => state.renderContent(node)
    return { markdown: { serialize } satisfies MarkdownStorage }
  },
})

/** The definition around the caret: its position, node and the caret's paragraph. */
function definitionAt(editor: import('@tiptap/core').Editor) {
  const { $from, empty } = editor.state.selection
  if (!empty) return null
  for (let d = $from.depth; d > 0; d--) {
    if ($from.node(d).type.name === 'footnote') return { pos: $from.before(d), node: $from.node(d), depth: d }
  }
  return null
}

export const Footnote = Node.create({
  name: 'footnote',
  content: 'block+',
  defining: true,
  addNodeView() {
    return ({ node, view, editor, getPos }) => definitionView(node, view, editor, getPos)
  },
  addKeyboardShortcuts() {
    const removeEmpty = () => {
      const at = definitionAt(this.editor)
      if (!at || at.node.textContent !== '' || at.node.childCount !== 1 || at.node.firstChild!.content.size) return false
      this.editor.commands.command(({ tr }) => {
        const notes = footnotesSection(tr.doc)!
        if (notes.node.childCount === 1) tr.delete(notes.pos, notes.pos + notes.node.nodeSize)
        else tr.delete(at.pos, at.pos + at.node.nodeSize)
        tr.setSelection(TextSelection.near(tr.doc.resolve(Math.min(at.pos, tr.doc.content.size)), -1))
        return true
      })
      return true
    }
    return {
      Escape: () => {
        const at = definitionAt(this.editor)
        if (!at) return false
        backToReference(this.editor, at.node.attrs.label)
        return true
      },
      // Enter in an empty last paragraph: on to the next definition, or back before the section.
      Enter: () => {
        const at = definitionAt(this.editor)
        const { $from } = this.editor.state.selection
        if (!at || $from.parent.content.size || $from.index(at.depth) !== at.node.childCount - 1 || at.node.childCount < 2) return false
        this.editor.commands.command(({ tr }) => {
          tr.delete($from.before(), $from.after())
          const next = at.pos + tr.doc.nodeAt(at.pos)!.nodeSize
          const notes = footnotesSection(tr.doc)!
          if (next < notes.pos + notes.node.nodeSize - 1) tr.setSelection(TextSelection.near(tr.doc.resolve(next + 2)))
          else {
            tr.insert(notes.pos, tr.doc.type.schema.nodes.paragraph.create())
            tr.setSelection(TextSelection.create(tr.doc, notes.pos + 1))
          }
          return true
        })
        return true
      },
      Backspace: removeEmpty,
      Delete: removeEmpty,
    }
  },
  addAttributes() {
    return { label: { default: '1', parseHTML: labelFromHtml, renderHTML: (a) => ({ 'data-label': a.label }) } }
  },
  parseHTML() {
    return [{ tag: 'div[data-type="footnote"]' }]
  },
  renderHTML({ HTMLAttributes }) {
    return ['div', mergeAttributes(HTMLAttributes, { 'data-type': 'footnote', class: 'footnote' }), 0]
  },
  addStorage() {
    const serialize: NodeWriter = (state, node) => {
      const head = `[^${node.attrs.label}]:`
      const empty = node.childCount === 1 && node.firstChild!.type.name === 'paragraph' && node.firstChild!.content.size === 0
      if (empty) {
        state.write(head)
        state.closeBlock(node)
        return
      }
      state.wrapBlock('    ', head + ' ', node, () => state.renderContent(node))
    }
    return { markdown: { serialize } satisfies MarkdownStorage }
  },
})

/** Typing "[^x]" after a word makes a reference; "[^x]: " at a paragraph's start goes to its definition. */
export const FootnoteTyping = Extension.create({
  name: 'footnoteTyping',
  addCommands() {
    return {
      // A reference with a fresh label after the selection, an empty definition, and the caret in it.
      insertFootnote:
        () =>
        ({ tr, dispatch }) => {
          const taken = new Set<string>()
          tr.doc.descendants((n) => {
            if (n.type.name === 'footnoteReference' || n.type.name === 'footnote') taken.add(n.attrs.label)
            return true
          })
          const label = freshLabel(taken)
          if (!dispatch) return true
          tr.insert(tr.selection.to, tr.doc.type.schema.nodes.footnoteReference.create({ label }))
          const inside = ensureDefinition(tr, label)
          tr.setSelection(TextSelection.near(tr.doc.resolve(inside))).scrollIntoView()
          return true
        },
    }
  },
  addInputRules() {
    return [
      new InputRule({
        find: /(\S)\[\^([^\]\s]+)\]$/,
        handler: ({ state, range, match }) => {
          const { tr } = state
          const from = range.from + match[1].length
          tr.replaceWith(from, range.to, state.schema.nodes.footnoteReference.create({ label: match[2] }))
          const caret = tr.mapping.map(from) + 1
          ensureDefinition(tr, match[2])
          tr.setSelection(TextSelection.create(tr.doc, caret))
        },
      }),
      new InputRule({
        find: /^\[\^([^\]\s]+)\]:\s$/,
        handler: ({ state, range, match }) => {
          const $from = state.doc.resolve(range.from)
          if ($from.depth !== 1 || $from.parent.type.name !== 'paragraph') return null
          const { tr } = state
          tr.delete(range.from, range.to)
          const paragraph = tr.doc.resolve(range.from).parent
          if (paragraph.content.size === 0 && tr.doc.childCount > 1) tr.delete(range.from - 1, range.from + 1)
          const inside = ensureDefinition(tr, match[1])
          tr.setSelection(TextSelection.near(tr.doc.resolve(inside)))
        },
      }),
    ]
  },
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey('footnoteLabels'),
        // Definitions with a label already used get a fresh one; an empty definition whose
        // last reference this change removed goes. Only the section and the replaced ranges are looked at.
        appendTransaction: (trs, _old, state) => {
          if (!trs.some((t) => t.docChanged)) return null
          const section = state.doc.lastChild
          if (section?.type.name !== 'footnotes') return null
          const start = state.doc.content.size - section.nodeSize
          const tr = state.tr
          // A section left as it was has no new duplicate: typing elsewhere reads no definition.
          if (_old.doc.lastChild !== section) {
            const taken = new Set<string>()
            section.forEach((def) => taken.add(def.attrs.label))
            const seen = new Set<string>()
            const fresh = freshLabels(taken)
            section.forEach((def, offset) => {
              if (seen.has(def.attrs.label)) tr.setNodeAttribute(start + 1 + offset, 'label', fresh())
              else seen.add(def.attrs.label)
            })
          }
          const removed = removedReferences(trs)
          if (removed.size) {
            for (const label of referenceLabels(state.doc)) removed.delete(label)
            const empty: [number, number][] = []
            section.forEach((def, offset) => {
              if (removed.has(def.attrs.label) && isEmptyDefinition(def)) empty.push([start + 1 + offset, start + 1 + offset + def.nodeSize])
            })
            if (empty.length === section.childCount) tr.delete(start, start + section.nodeSize)
            else for (const [from, to] of empty.reverse()) tr.delete(from, to)
          }
          return tr.docChanged ? tr : null
        },
      }),
    ]
  },
})

const isEmptyDefinition = (def: PMNode) => def.childCount === 1 && def.firstChild!.type.name === 'paragraph' && def.firstChild!.content.size === 0

/** The labels of the references that the steps of these transactions replaced. */
function removedReferences(trs: readonly Transaction[]): Set<string> {
  const labels = new Set<string>()
  for (const t of trs) {
    t.steps.forEach((step, i) => {
      const before = t.docs[i]
      step.getMap().forEach((from, to) => {
        if (to > from) before.nodesBetween(from, to, (node) => void (node.type.name === 'footnoteReference' && labels.add(node.attrs.label)))
      })
    })
  }
  return labels
}

/** The labels of every reference, in the text and in definitions. */
function referenceLabels(doc: PMNode): Set<string> {
  const labels = new Set<string>()
  doc.descendants((node) => {
    if (node.type.name === 'footnoteReference') labels.add(node.attrs.label)
    return !node.isLeaf
  })
  return labels
}

export const FootnoteKit = [Document, FootnoteReference, Footnotes, Footnote, FootnoteTyping]

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    footnotes: { insertFootnote: () => ReturnType }
  }
}
