// Callouts: a titled box of blocks written as quote lines "> [!type]+ Title".
// Kanban boards are callouts of type "kanban" holding "column" callouts (kanban.ts).
import { InputRule, Node, mergeAttributes } from '@tiptap/core'
import type { Node as PMNode } from '@tiptap/pm/model'
import { GapCursor } from '@tiptap/pm/gapcursor'
import { TextSelection } from '@tiptap/pm/state'
import type MarkdownIt from 'markdown-it'
import type StateBlock from 'markdown-it/lib/rules_block/state_block.mjs'
import { CALLOUT_LINE, calloutColor, calloutKeyword } from './calloutKeywords'
import { calloutView } from './calloutView'
import { withHtmlBreaks } from './inlineForms'
import { type MarkdownStorage, setupOnce } from './markdownForms'
import type { NodeWriter } from './markdownWriter'

/**
 * Enter in an empty last paragraph of a callout or quote: one more empty paragraph
 * inside; when the block before it is empty too, both go (the earlier one stays
 * as the body's first block) and the caret goes to a new paragraph after the
 * container, after the whole board for a kanban column.
 */
function enterInEmptyLast(editor: import('@tiptap/core').Editor): boolean {
  const { $from } = editor.state.selection
  const depth = $from.depth - 1
  const container = $from.node(depth)
  const kind = container.type.name
  if ((kind !== 'callout' && kind !== 'blockquote') || $from.index(depth) !== container.childCount - 1) return false
  const index = $from.index(depth)
  const firstOfBody = kind === 'callout' ? 1 : 0
  const previous = index > firstOfBody ? container.child(index - 1) : null
  const tr = editor.state.tr
  const here = $from.before()
  if (!previous || previous.type.name !== 'paragraph' || previous.content.size) {
    tr.insert($from.after(), editor.schema.nodes.paragraph.create())
    editor.view.dispatch(tr.setSelection(TextSelection.create(tr.doc, $from.after() + 1)).scrollIntoView())
    return true
  }
  const from = index - 1 === firstOfBody ? here : here - previous.nodeSize
  tr.delete(from, $from.after())
  const column = kind === 'callout' && container.attrs.type === 'column' && depth > 1 && $from.node(depth - 1).attrs.type === 'kanban'
  const outer = column ? depth - 1 : depth
  const after = tr.mapping.map($from.after(outer))
  tr.insert(after, editor.schema.nodes.paragraph.create())
  editor.view.dispatch(tr.setSelection(TextSelection.create(tr.doc, after + 1)).scrollIntoView())
  return true
}

export const CalloutTitle = Node.create({
  name: 'calloutTitle',
  content: 'inline*',
  defining: true,
  selectable: false,
  parseHTML() {
    return [{ tag: 'div[data-type="calloutTitle"]' }]
  },
  renderHTML({ HTMLAttributes }) {
    return ['div', mergeAttributes(HTMLAttributes, { 'data-type': 'calloutTitle', class: 'ml-callout-title' }), 0]
  },
  addStorage() {
    // Written by the callout, as the rest of its first line.
    const serialize: NodeWriter = (state, node) => withHtmlBreaks(state, () => state.renderInline(node, false))
    return { markdown: { serialize } satisfies MarkdownStorage }
  },
})

/** The block rule "ml_callout": the first line's form, then the quote lines after it as the body. */
function calloutRule(state: StateBlock, startLine: number, _endLine: number, silent: boolean): boolean {
  const start = state.bMarks[startLine] + state.tShift[startLine]
  if (state.sCount[startLine] - state.blkIndent >= 4) return false
  const first = state.src.slice(start, state.eMarks[startLine])
  const m = CALLOUT_LINE.exec(first)
  if (!m) return false
  if (silent) return true
  const body: string[] = []
  let line = startLine + 1
  for (; line < state.lineMax; line++) {
    const from = state.bMarks[line] + state.tShift[line]
    const text = state.src.slice(from, state.eMarks[line])
    if (state.sCount[line] < state.blkIndent || !text.startsWith('>')) break
    body.push(text.replace(/^> ?/, ''))
  }
  const [, word, meta, fold, title] = m
  const type = calloutKeyword(word)
  const open = state.push('callout_open', 'div', 1)
  open.map = [startLine, line]
  open.attrSet('data-type', 'callout')
  open.attrSet('data-callout', type)
  if (word !== type) open.attrSet('data-keyword', word)
  if (meta) open.attrSet('data-meta', meta)
  if (fold === '-') open.attrSet('data-folded', 'true')
  state.push('callout_title_open', 'div', 1).attrSet('data-type', 'calloutTitle')
  const inline = state.push('inline', '', 0)
  inline.content = title.trim()
  inline.map = [startLine, startLine + 1]
  inline.children = []
  state.push('callout_title_close', 'div', -1)
  const oldParent = state.parentType
  state.parentType = 'blockquote' as typeof state.parentType
  state.md.block.parse(body.join('\n'), state.md, state.env, state.tokens)
  state.parentType = oldParent
  state.push('callout_close', 'div', -1)
  state.line = line
  return true
}

export interface CalloutAttrs {
  type: string
  folded: boolean
  keyword: string | null
  meta: string | null
}

const writeCallout: NodeWriter = (state, node) => {
  const { type, folded, keyword, meta } = node.attrs as CalloutAttrs
  const word = keyword && calloutKeyword(keyword) === type ? keyword : type
  state.wrapBlock('> ', null, node, () => {
    state.write(`[!${word}${meta ? `|${meta}` : ''}]${folded ? '-' : '+'}`)
    const title = node.firstChild
    if (title && title.type.name === 'calloutTitle' && title.childCount > 0) {
      state.append(' ')
      state.render(title, node, 0)
    }
    state.ensureNewLine()
    node.forEach((child, _, i) => {
      if (i > 0) state.render(child, node, i)
    })
  })
}

export const Callout = Node.create({
  name: 'callout',
  group: 'block',
  content: 'calloutTitle block+',
  defining: true,
  draggable: true,
  addAttributes() {
    return {
      // Pasted HTML may hold any text here: only a callout word can be written back as "[!word]".
      type: {
        default: 'info',
        parseHTML: (el) => calloutKeyword(el.getAttribute('data-callout') ?? 'info'),
        renderHTML: (a) => ({ 'data-callout': a.type }),
      },
      folded: {
        default: false,
        parseHTML: (el) => el.getAttribute('data-folded') === 'true',
        renderHTML: (a) => (a.folded ? { 'data-folded': 'true' } : {}),
      },
      keyword: {
        default: null,
        parseHTML: (el) => {
          const keyword = el.getAttribute('data-keyword')
          return keyword && /^[\w-]+$/.test(keyword) ? keyword : null
        },
        renderHTML: (a) => (a.keyword ? { 'data-keyword': a.keyword } : {}),
      },
      meta: {
        default: null,
        parseHTML: (el) => {
          const meta = el.getAttribute('data-meta')
          return meta && /^[\w-]+$/.test(meta) ? meta : null
        },
        renderHTML: (a) => (a.meta ? { 'data-meta': a.meta } : {}),
      },
    }
  },
  parseHTML() {
    return [{ tag: 'div[data-type="callout"]' }]
  },
  renderHTML({ node, HTMLAttributes }) {
    const color = calloutColor(node.attrs.type, node.attrs.meta)
    return [
      'div',
      mergeAttributes(HTMLAttributes, {
        'data-type': 'callout',
        class: `ml-callout ml-callout-${node.attrs.type}`,
        style: color ? `--callout-color: ${color}` : null,
      }),
      0,
    ]
  },
  addNodeView() {
    // A plain DOM view: the fold button and the board menus work without React.
    return ({ node, getPos, editor, HTMLAttributes }) => calloutView(node, editor, getPos, HTMLAttributes)
  },
  addInputRules() {
    // "[!word] " (with "+" or "-" for the fold) at the start of a paragraph makes a callout.
    return [
      new InputRule({
        find: /^\[!([\w-]+)\]([+-])?\s$/,
        handler: ({ state, range, match }) => {
          const $from = state.doc.resolve(range.from)
          if ($from.parent.type.name !== 'paragraph' || range.from !== $from.start()) return null
          const type = calloutKeyword(match[1])
          const callout = this.type.create(
            { type, folded: match[2] === '-', keyword: match[1] === type ? null : match[1] },
            [state.schema.nodes.calloutTitle.create(), state.schema.nodes.paragraph.create()],
          )
          const at = $from.before()
          state.tr.replaceWith(at, $from.after(), callout)
          state.tr.setSelection(TextSelection.create(state.tr.doc, at + 2))
        },
      }),
    ]
  },
  addKeyboardShortcuts() {
    const beforeTitle = ({ editor }: { editor: import('@tiptap/core').Editor }) => {
      const { $from, empty } = editor.state.selection
      if (!empty || $from.parent.type.name !== 'calloutTitle' || $from.parentOffset > 0) return false
      const $callout = editor.state.doc.resolve($from.before($from.depth - 1))
      if ($callout.nodeBefore?.isTextblock || $callout.index() > 0) return false
      const tr = editor.state.tr
      // At the top of the document a gap cursor stands before it; inside a container a paragraph is made.
      if ($callout.depth === 0) tr.setSelection(new GapCursor($callout))
      else tr.insert($callout.pos, editor.schema.nodes.paragraph.create()).setSelection(TextSelection.create(tr.doc, $callout.pos + 1))
      editor.view.dispatch(tr.scrollIntoView())
      return true
    }
    return {
      Enter: ({ editor }) => {
        const { $from, empty } = editor.state.selection
        if (empty && $from.parent.type.name === 'paragraph' && !$from.parent.content.size) return enterInEmptyLast(editor)
        if (!empty || $from.parent.type.name !== 'calloutTitle') return false
        const calloutPos = $from.before($from.depth - 1)
        const callout = editor.state.doc.nodeAt(calloutPos)!
        if (callout.attrs.folded) {
          const after = calloutPos + callout.nodeSize
          const tr = editor.state.tr.insert(after, editor.schema.nodes.paragraph.create())
          editor.view.dispatch(tr.setSelection(TextSelection.create(tr.doc, after + 1)).scrollIntoView())
          return true
        }
        const titleEnd = $from.after()
        editor.view.dispatch(editor.state.tr.setSelection(TextSelection.near(editor.state.doc.resolve(titleEnd + 1))).scrollIntoView())
        return true
      },
      Backspace: ({ editor }) => {
        const { $from, empty } = editor.state.selection
        if (!empty || $from.parent.type.name !== 'calloutTitle' || $from.parentOffset > 0) return false
        const callout = $from.node($from.depth - 1)
        if (callout.attrs.type === 'kanban' || callout.attrs.type === 'column') return true
        return editor.commands.removeCallout()
      },
      ArrowUp: beforeTitle,
      ArrowLeft: beforeTitle,
    }
  },
  addCommands() {
    return {
      insertCallout:
        (type = 'info') =>
        ({ state, dispatch, editor }) => {
          const { schema } = state
          const { $from, $to } = state.selection
          const range = $from.blockRange($to)
          const body = range && !state.selection.empty ? state.doc.slice(range.start, range.end).content : null
          const callout = schema.nodes.callout.create({ type }, [
            schema.nodes.calloutTitle.create(),
            ...(body && body.childCount ? (body.content as PMNode[]) : [schema.nodes.paragraph.create()]),
          ])
          if (!dispatch) return true
          const tr = state.tr
          if (range && body) tr.replaceWith(range.start, range.end, callout)
          else {
            const at = $from.depth > 0 ? $from.after(1) : $from.pos
            const empty = $from.depth === 1 && $from.parent.type.name === 'paragraph' && $from.parent.content.size === 0
            if (empty) tr.replaceWith($from.before(1), $from.after(1), callout)
            else tr.insert(at, callout)
          }
          const start = range && body ? range.start : tr.mapping.map($from.depth > 0 ? $from.before(1) : $from.pos, -1)
          const found = findCalloutAtOrAfter(tr.doc, start)
          if (found != null) tr.setSelection(TextSelection.create(tr.doc, found + 2))
          dispatch(tr.scrollIntoView())
          void editor
          return true
        },
      setCalloutType:
        (type: string) =>
        ({ state, dispatch }) => {
          const pos = innermostCallout(state.selection.$from)
          if (pos == null) return false
          if (dispatch) dispatch(state.tr.setNodeMarkup(pos, undefined, { ...state.doc.nodeAt(pos)!.attrs, type, keyword: null }))
          return true
        },
      removeCallout:
        () =>
        ({ state, dispatch }) => {
          const pos = innermostCallout(state.selection.$from)
          if (pos == null) return false
          const callout = state.doc.nodeAt(pos)!
          const blocks: PMNode[] = []
          callout.forEach((child, _, i) => {
            if (i === 0) {
              if (child.content.size) blocks.push(state.schema.nodes.paragraph.create(null, child.content))
            } else blocks.push(child)
          })
          if (!blocks.length) blocks.push(state.schema.nodes.paragraph.create())
          if (dispatch) {
            const tr = state.tr.replaceWith(pos, pos + callout.nodeSize, blocks)
            dispatch(tr.setSelection(TextSelection.near(tr.doc.resolve(pos + 1))))
          }
          return true
        },
    }
  },
  addStorage() {
    const setup = (md: MarkdownIt) =>
      setupOnce(md, 'ml_callout', () => {
        md.block.ruler.before('blockquote', 'ml_callout', calloutRule, { alt: ['paragraph', 'reference', 'blockquote', 'list'] })
      })
    return { markdown: { serialize: writeCallout, parse: { setup } } satisfies MarkdownStorage }
  },
})

function findCalloutAtOrAfter(doc: PMNode, from: number): number | null {
  let found: number | null = null
  doc.nodesBetween(from, doc.content.size, (node, pos) => {
    if (found != null) return false
    if (node.type.name === 'callout') {
      found = pos
      return false
    }
    return true
  })
  return found
}

function innermostCallout($pos: import('@tiptap/pm/model').ResolvedPos): number | null {
  for (let d = $pos.depth; d > 0; d--) if ($pos.node(d).type.name === 'callout') return $pos.before(d)
  return null
}

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    callout: {
      insertCallout: (type?: string) => ReturnType
      setCalloutType: (type: string) => ReturnType
      removeCallout: () => ReturnType
    }
  }
}
