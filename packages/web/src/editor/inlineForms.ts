// Paragraphs, headings, breaks, text and the marks of the editor, each with
// its Markdown form: how it is read (markdown-it rules) and written.
import { Mark, getHTMLFromFragment, mergeAttributes } from '@tiptap/core'
import { Code as BaseCode } from '@tiptap/extension-code'
import { Heading as BaseHeading } from '@tiptap/extension-heading'
import { HardBreak as BaseHardBreak } from '@tiptap/extension-hard-break'
import { Highlight as BaseHighlight } from '@tiptap/extension-highlight'
import { Link as BaseLink } from '@tiptap/extension-link'
import { Paragraph as BaseParagraph } from '@tiptap/extension-paragraph'
import { Subscript as BaseSubscript } from '@tiptap/extension-subscript'
import { Superscript as BaseSuperscript } from '@tiptap/extension-superscript'
import { Text as BaseText } from '@tiptap/extension-text'
import { TextStyle as BaseTextStyle } from '@tiptap/extension-text-style'
import { Underline as BaseUnderline } from '@tiptap/extension-underline'
import { Fragment, type Node as PMNode } from '@tiptap/pm/model'
import { Plugin, PluginKey } from '@tiptap/pm/state'
import { Decoration, DecorationSet } from '@tiptap/pm/view'
import type MarkdownIt from 'markdown-it'
import type StateCore from 'markdown-it/lib/rules_core/state_core.mjs'
import type Token from 'markdown-it/lib/token.mjs'
import type StateInline from 'markdown-it/lib/rules_inline/state_inline.mjs'
import { isKeepableLinkAddress } from './linkSafety'
import { type MarkdownStorage, attr, linkWriter, setupOnce, tagMark } from './markdownForms'
import { type MarkWriter, type NodeWriter, type WriterState, spaceRuns } from './markdownWriter'

const ALIGNED = new Set(['center', 'right', 'justify'])

/** The inline content of a block as HTML (for aligned blocks and HTML forms). */
export function inlineHtml(node: PMNode): string {
  return getHTMLFromFragment(Fragment.from(node.content), node.type.schema)
}

const alignOf = (node: PMNode): string | null => (ALIGNED.has(node.attrs.textAlign) ? node.attrs.textAlign : null)

const onlyBreaks = (node: PMNode) => {
  let only = node.childCount > 0
  node.forEach((c) => (only &&= c.type.name === 'hardBreak'))
  return only
}

const writeParagraph: NodeWriter = (state, node, parent, index) => {
  const align = alignOf(node)
  if (align) {
    state.write(`<p style="text-align: ${align}">${inlineHtml(node)}</p>`)
    state.closeBlock(node)
    return
  }
  if (node.childCount === 0) {
    // The empty paragraph kept before the footnotes section is not written.
    if (parent.type.name === 'doc' && parent.maybeChild(index + 1)?.type.name === 'footnotes') return
    state.write('&nbsp;')
    state.closeBlock(node)
    return
  }
  if (onlyBreaks(node)) {
    for (let i = 0; i <= node.childCount; i++) {
      state.write('&nbsp;')
      state.closeBlock(node)
    }
    return
  }
  state.renderInline(node)
  state.closeBlock(node)
}

/**
 * A list item whose first block is not a paragraph ("- # Foo") gets an empty
 * paragraph before it, as the list item's content wants: without it the block
 * would leave the list.
 */
function itemLeadRule(state: StateCore): void {
  const tokens = state.tokens
  const added = new Set<Token>()
  for (let i = tokens.length - 2; i >= 0; i--) {
    if (tokens[i].type !== 'list_item_open' || tokens[i + 1].type === 'paragraph_open' || tokens[i + 1].type === 'list_item_close') continue
    const open = new state.Token('paragraph_open', 'p', 1)
    const inline = new state.Token('inline', '', 0)
    inline.children = []
    const close = new state.Token('paragraph_close', 'p', -1)
    open.block = close.block = true
    open.level = close.level = tokens[i].level + 1
    added.add(open)
    tokens.splice(i + 1, 0, open, inline, close)
  }
  // The added paragraph is shown, but a tight list stays tight: the list says so itself, as it
  // does where its items hold other HTML with paragraphs (which the editor's reading of a list
  // without the mark would take for a loose list's).
  const open: { list: Token; tight: boolean }[] = []
  for (const t of tokens) {
    if (t.type === 'bullet_list_open' || t.type === 'ordered_list_open') open.push({ list: t, tight: true })
    else if (t.type === 'bullet_list_close' || t.type === 'ordered_list_close') {
      const done = open.pop()!
      if (done.tight) done.list.attrSet('data-tight', 'true')
    } else if (t.type === 'paragraph_open' && !t.hidden && !added.has(t)) {
      const top = open[open.length - 1]
      if (top && t.level === top.list.level + 2) top.tight = false
    }
  }
}

const NESTED_BLOCK = /^(?:UL|OL|BLOCKQUOTE|PRE|TABLE|DIV|H[1-6]|P|HR)$/

/**
 * The line end markdown-it leaves between a tight item's text and its nested
 * block ("<li>a\n<ul>") is no hard break of the text: it is dropped.
 */
function dropLineEndsBeforeBlocks(element: HTMLElement): void {
  for (const li of Array.from(element.querySelectorAll('li'))) {
    for (const child of Array.from(li.childNodes)) {
      const next = child.nextSibling
      if (!next || next.nodeType !== 1 || !NESTED_BLOCK.test((next as Element).tagName)) continue
      if (child.nodeType === 3 && child.textContent!.endsWith('\n')) child.textContent = child.textContent!.replace(/\n+$/, '')
      else if (child.nodeType === 1 && (child as Element).tagName === 'BR') child.remove()
    }
  }
}

export const Paragraph = BaseParagraph.extend({
  addStorage() {
    const setup = (md: MarkdownIt) => setupOnce(md, 'mlItemLead', () => md.core.ruler.after('block', 'ml_item_lead', itemLeadRule))
    return { markdown: { serialize: writeParagraph, parse: { setup, updateDOM: dropLineEndsBeforeBlocks } } satisfies MarkdownStorage }
  },
})

export const Heading = BaseHeading.extend({
  addKeyboardShortcuts() {
    // Mod-Alt-1 … 6 as the library has them, and Mod-Shift-1 … 6 of the PC layout.
    const own: Record<string, () => boolean> = {}
    for (const level of this.options.levels) own[`Mod-Shift-${level}`] = () => this.editor.commands.toggleHeading({ level })
    return { ...this.parent?.(), ...own }
  },
  addStorage() {
    const serialize: NodeWriter = (state, node) => {
      const align = alignOf(node)
      if (align) {
        const tag = `h${node.attrs.level}`
        state.write(`<${tag} style="text-align: ${align}">${inlineHtml(node)}</${tag}>`)
      } else {
        state.write('#'.repeat(node.attrs.level) + ' ')
        withHtmlBreaks(state, () => state.renderInline(node, false))
      }
      state.closeBlock(node)
    }
    return { markdown: { serialize } satisfies MarkdownStorage }
  },
})

/** Writes with hard breaks as "<br>" (headings, table cells, callout titles). */
export function withHtmlBreaks(state: WriterState, f: () => void): void {
  const was = state.inTable
  state.inTable = true
  f()
  state.inTable = was
}

export const HardBreak = BaseHardBreak.extend({
  addStorage() {
    const serialize: NodeWriter = (state, node, parent, index) => {
      // Breaks with only breaks after them in the block are not written.
      for (let i = index + 1; i < parent.childCount; i++) {
        if (parent.child(i).type !== node.type) {
          if (state.inTable) state.write('<br>')
          else {
            state.write('\\\n')
            state.atBlockStart = true
          }
          return
        }
      }
    }
    return { markdown: { serialize } satisfies MarkdownStorage }
  },
})

/** A paragraph's leading spaces and no-break spaces as "&nbsp;", its tabs as "&#9;". */
const leadingSpaces = (lead: string) => lead.replace(/[ \u00a0]/g, '&nbsp;').replace(/\t/g, '&#9;')

/** Whether nothing but hard breaks follows child `index` in the block. */
function endsInline(parent: PMNode, index: number): boolean {
  for (let i = index + 1; i < parent.childCount; i++) if (parent.child(i).type.name !== 'hardBreak') return false
  return true
}

export const Text = BaseText.extend({
  addStorage() {
    const serialize: NodeWriter = (state, node, parent, index) => {
      // An autolink takes its text as it is: an escape there would be part of the address.
      if (state.inAutolink) {
        state.write()
        state.append(node.text!)
        return
      }
      const lines = node.text!.split('\n')
      const paragraphStart = index === 0 && parent.type.name === 'paragraph'
      const headingStart = index === 0 && parent.type.name === 'heading'
      const headingEnd = parent.type.name === 'heading' && endsInline(parent, index)
      lines.forEach((line, i) => {
        state.write()
        const lineStart = (i === 0 && (state.atBlockStart || headingStart)) || i > 0
        // Inline content after the run could complete an entity its end opens.
        const more = i === lines.length - 1 && index + 1 < parent.childCount
        let out = spaceRuns(state.esc(line, state.atBlockStart, more))
        if (paragraphStart && i === 0) out = out.replace(/^[ \u00a0\t]+/, leadingSpaces)
        // Leading whitespace of a line is not text to the reader (a tab or four
        // spaces would even start a code block): it is written as references.
        else if (lineStart) out = out.replace(/^[ \t]+/, (lead) => lead.replace(/ /g, '&#32;').replace(/\t/g, '&#9;'))
        // A "#" run after a space ends a heading's line as its closing sequence.
        if (headingEnd && i === lines.length - 1) out = out.replace(/(^|[ \t\u00a0;])(#+)$/, '$1\\$2')
        state.append(out)
        if (i !== lines.length - 1) state.append('\n')
      })
    }
    return { markdown: { serialize } satisfies MarkdownStorage }
  },
})

export const Underline = BaseUnderline.extend({
  addStorage() {
    return { markdown: { serialize: tagMark('u') } satisfies MarkdownStorage }
  },
})

export const Superscript = BaseSuperscript.extend({
  addStorage() {
    return { markdown: { serialize: tagMark('sup') } satisfies MarkdownStorage }
  },
})

// Its shortcut is removed: Mod-, is the application's.
export const Subscript = BaseSubscript.extend({
  addKeyboardShortcuts() {
    return {}
  },
  addStorage() {
    return { markdown: { serialize: tagMark('sub') } satisfies MarkdownStorage }
  },
})

function styleOf(attrs: Record<string, unknown>): string {
  const parts: string[] = []
  if (attrs.color) parts.push(`color: ${attrs.color}`)
  if (attrs.fontSize) parts.push(`font-size: ${attrs.fontSize}`)
  if (attrs.fontFamily) parts.push(`font-family: ${attrs.fontFamily}`)
  return parts.join('; ')
}

const textStyleWriter: MarkWriter = {
  open: (_s, mark) => {
    const style = styleOf(mark.attrs)
    return style ? `<span style="${attr(style)}">` : ''
  },
  close: (_s, mark) => (styleOf(mark.attrs) ? '</span>' : ''),
  mixable: true,
  expelEnclosingWhitespace: true,
}

/** Reads one property from a style attribute as written, not as the browser normalises it. */
export function styleProperty(element: HTMLElement, property: string): string | null {
  const style = element.getAttribute('style') ?? ''
  for (const declaration of style.split(';')) {
    const colon = declaration.indexOf(':')
    if (colon < 0) continue
    if (declaration.slice(0, colon).trim().toLowerCase() === property) {
      return declaration.slice(colon + 1).trim().replace(/^"|"$/g, '') || null
    }
  }
  return null
}

export const TextStyle = BaseTextStyle.extend({
  addAttributes() {
    const raw = (property: string) => ({
      default: null,
      parseHTML: (el: HTMLElement) => styleProperty(el, property),
      renderHTML: () => ({}),
    })
    return { color: raw('color'), fontSize: raw('font-size'), fontFamily: raw('font-family') }
  },
  renderHTML({ mark }) {
    const style = styleOf(mark.attrs)
    return ['span', style ? { style } : {}, 0]
  },
  addStorage() {
    return { markdown: { serialize: textStyleWriter } satisfies MarkdownStorage }
  },
})

/**
 * An inline rule for a mark between two equal markers ("==x==", "||x||"): the
 * content is read as inline Markdown, so it may hold other marks.
 */
function pairedMarkRule(
  md: MarkdownIt,
  name: string,
  marker: string,
  canOpen: (src: string, at: number) => boolean,
  canClose: (src: string, at: number) => boolean,
  openToken: (state: StateInline) => void,
  closeToken: (state: StateInline) => void,
): void {
  md.inline.ruler.before('emphasis', name, (state, silent) => {
    const src = state.src
    const start = state.pos
    if (!src.startsWith(marker, start) || !canOpen(src, start)) return false
    const end = src.indexOf(marker, start + marker.length)
    if (end < 0 || end + marker.length > state.posMax || !canClose(src, end)) return false
    // No newline inside, unless it is a backslash break.
    const inner = src.slice(start + marker.length, end)
    if (/(^|[^\\])\n/.test(inner)) return false
    if (!silent) {
      const max = state.posMax
      openToken(state)
      state.pos = start + marker.length
      state.posMax = end
      state.md.inline.tokenize(state)
      state.posMax = max
      closeToken(state)
    }
    state.pos = end + marker.length
    return true
  })
}

const WHITE = /\s/

export const Highlight = BaseHighlight.extend({
  // A highlight without a colour reads as no colour (null), not as an empty one.
  addAttributes() {
    const color = (this.parent?.() as Record<string, { parseHTML?: (el: HTMLElement) => unknown }> | undefined)?.color
    return color ? { color: { ...color, parseHTML: (el: HTMLElement) => color.parseHTML?.(el) || null } } : {}
  },
  addStorage() {
    const serialize: MarkWriter = {
      open: (_s, mark) => (mark.attrs.color ? `<mark style="background-color: ${attr(mark.attrs.color)}">` : '=='),
      close: (_s, mark) => (mark.attrs.color ? '</mark>' : '=='),
      mixable: true,
      expelEnclosingWhitespace: true,
    }
    const setup = (md: MarkdownIt) =>
      setupOnce(md, 'mlHighlight', () =>
        pairedMarkRule(
          md,
          'mlHighlight',
          '==',
          (src, at) => !!src[at + 2] && src[at + 2] !== ' ' && src[at + 2] !== '=',
          (src, at) => !WHITE.test(src[at - 1]),
          (state) => (state.push('mark_open', 'mark', 1).markup = '=='),
          (state) => (state.push('mark_close', 'mark', -1).markup = '=='),
        ),
      )
    return { markdown: { serialize, parse: { setup } } satisfies MarkdownStorage }
  },
}).configure({ multicolor: true })

// The text rule stops at the characters that may start another rule; a spoiler
// needs "|" among them.
const TEXT_STOP = /[\n!#$%&*+\-:<=>@[\\\]^_`{}~|]/

function textRule(state: StateInline, silent: boolean): boolean {
  let pos = state.pos
  while (pos < state.posMax && !TEXT_STOP.test(state.src[pos])) pos++
  if (pos === state.pos) return false
  if (!silent) state.pending += state.src.slice(state.pos, pos)
  state.pos = pos
  return true
}

const spoilerKey = new PluginKey<{ revealed: number[] }>('spoiler')

/** The ranges of spoiler text touching [from, to]. */
function spoilersAround(doc: PMNode, from: number, to: number, type: import('@tiptap/pm/model').MarkType): { from: number; to: number }[] {
  const found: { from: number; to: number }[] = []
  const $from = doc.resolve(from)
  const start = $from.start()
  const end = $from.end()
  let run: { from: number; to: number } | null = null
  doc.nodesBetween(start, end, (node, pos) => {
    if (!node.isText) return true
    const has = type.isInSet(node.marks)
    if (has && run && run.to === pos) run.to = pos + node.nodeSize
    else if (has) found.push((run = { from: pos, to: pos + node.nodeSize }))
    else run = null
    return false
  })
  return found.filter((r) => r.to >= from && r.from <= to)
}

export const Spoiler = Mark.create({
  name: 'spoiler',
  addProseMirrorPlugins() {
    const type = this.type
    const editor = this.editor
    // Hidden text; the spoiler at the caret or in the selection shows while editing, and a
    // click reveals or hides one in a read-only editor.
    return [
      new Plugin({
        key: spoilerKey,
        state: {
          init: () => ({ revealed: [] as number[] }),
          apply: (tr, value) => {
            const toggle = tr.getMeta(spoilerKey) as number | undefined
            const revealed = value.revealed.map((p) => tr.mapping.map(p))
            if (toggle === undefined) return { revealed }
            return { revealed: revealed.includes(toggle) ? revealed.filter((p) => p !== toggle) : [...revealed, toggle] }
          },
        },
        props: {
          decorations: (state) => {
            const ranges = editor.isEditable
              ? spoilersAround(state.doc, state.selection.from, state.selection.to, type)
              : spoilerKey.getState(state)!.revealed.flatMap((p) => spoilersAround(state.doc, p, p, type))
            return ranges.length ? DecorationSet.create(state.doc, ranges.map((r) => Decoration.inline(r.from, r.to, { class: 'ml-spoiler-shown' }))) : null
          },
          handleClick: (view, pos) => {
            if (editor.isEditable || !spoilersAround(view.state.doc, pos, pos, type).length) return false
            const start = spoilersAround(view.state.doc, pos, pos, type)[0].from
            view.dispatch(view.state.tr.setMeta(spoilerKey, start))
            return true
          },
        },
      }),
    ]
  },
  parseHTML() {
    return [{ tag: 'span.ml-spoiler' }]
  },
  renderHTML({ HTMLAttributes }) {
    return ['span', mergeAttributes(HTMLAttributes, { class: 'ml-spoiler ml-spoiler-text' }), 0]
  },
  addCommands() {
    return {
      toggleSpoiler:
        () =>
        ({ commands, state }) => {
          const wasAll = state.selection.empty || state.doc.rangeHasMark(state.selection.from, state.selection.to, this.type)
          const done = commands.toggleMark(this.name)
          if (done && !wasAll) commands.setTextSelection(state.selection.to)
          return done
        },
    }
  },
  addStorage() {
    const serialize: MarkWriter = { open: '||', close: '||', mixable: true, expelEnclosingWhitespace: true }
    const setup = (md: MarkdownIt) =>
      setupOnce(md, 'mlSpoiler', () => {
        md.inline.ruler.at('text', textRule)
        pairedMarkRule(
          md,
          'mlSpoiler',
          '||',
          (src, at) => src[at - 1] !== '|' && src[at - 1] !== '\\' && !!src[at + 2] && !WHITE.test(src[at + 2]) && src[at + 2] !== '|',
          (src, at) => !WHITE.test(src[at - 1]) && src[at - 1] !== '\\' && src[at + 2] !== '|',
          (state) => state.push('spoiler_open', 'span', 1).attrSet('class', 'ml-spoiler'),
          (state) => void state.push('spoiler_close', 'span', -1),
        )
      })
    return { markdown: { serialize, parse: { setup } } satisfies MarkdownStorage }
  },
})

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    spoiler: { toggleSpoiler: () => ReturnType }
  }
}

/**
 * Inline code lives beside links, emphasis and the other marks ("[`x()`](url)",
 * "**`x`**"), excluding only itself. It is the last mark of the schema (a lower
 * priority), so it is the innermost: the writer writes its text as it is.
 */
export const Code = BaseCode.extend({
  priority: 99,
  excludes: 'code',
})

export const Link = BaseLink.extend({
  inclusive: () => false,
  // An empty destination ("[link]()") is a link too: it is kept, and written back as it was.
  parseHTML() {
    return [{ tag: 'a[href]', getAttrs: (el) => (isKeepableLinkAddress(el.getAttribute('href')) || el.getAttribute('href') === '' ? null : false) }]
  },
  addStorage() {
    return { markdown: { serialize: linkWriter } satisfies MarkdownStorage }
  },
}).configure({
  openOnClick: false,
  autolink: true,
  linkOnPaste: true,
  HTMLAttributes: { target: '_blank', rel: 'noopener noreferrer nofollow', class: null },
  isAllowedUri: (url) => isKeepableLinkAddress(url),
  shouldAutoLink: (url) => /^https?:\/\//i.test(url) || /^[\w-]+(\.[\w-]+)+/.test(url),
})
