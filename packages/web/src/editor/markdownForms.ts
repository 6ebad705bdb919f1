// The Markdown forms shared by the editor's extensions: the writers of the
// starter kit's nodes and marks, the HTML form of anything without a Markdown
// form, and the table of writers gathered from every extension's
// `storage.markdown.serialize`, registered for `serializeMarkdown`.
import { type Editor, type Extensions, getHTMLFromFragment } from '@tiptap/core'
import { Fragment, type Mark, type Node as PMNode } from '@tiptap/pm/model'
import MarkdownIt from 'markdown-it'
import { type MarkWriter, type NodeWriter, type WriterSpecs, type WriterState, registerWriterSpecs } from './markdownWriter'

/** What an extension keeps in `storage.markdown` (the bridge's convention). */
export interface MarkdownStorage {
  serialize?: NodeWriter | MarkWriter
  parse?: {
    setup?: (md: MarkdownIt) => void
    updateDOM?: (element: HTMLElement) => void
  }
}

const setUp = new WeakMap<MarkdownIt, Set<string>>()

/**
 * Runs a reader set-up once per markdown-it instance: the bridge calls every
 * extension's `setup` before each parse, and a rule must not be added twice.
 */
export function setupOnce(md: MarkdownIt, name: string, setup: (md: MarkdownIt) => void): void {
  let done = setUp.get(md)
  if (!done) setUp.set(md, (done = new Set()))
  if (done.has(name)) return
  done.add(name)
  setup(md)
}

/** Escapes a value for an HTML attribute in double quotes. */
export function attr(value: string): string {
  return value.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
}

/** The HTML of a node, for constructs Markdown cannot say. */
export function nodeHtml(node: PMNode): string {
  return getHTMLFromFragment(Fragment.from(node), node.type.schema)
}

export const writeHtmlNode: NodeWriter = (state, node) => {
  state.write(nodeHtml(node))
  if (node.isBlock) state.closeBlock(node)
}

function markTags(mark: Mark): [string, string] {
  const html = getHTMLFromFragment(Fragment.from(mark.type.schema.text(' ', [mark])), mark.type.schema)
  const m = /^(<.*?>) (<\/.*?>)$/.exec(html)
  return m ? [m[1], m[2]] : ['', '']
}

const htmlMark = (mark: Mark): MarkWriter => {
  const [open, close] = markTags(mark)
  return { open, close }
}

/** A mark written as the given HTML element. */
export const tagMark = (tag: string): MarkWriter => ({ open: `<${tag}>`, close: `</${tag}>`, mixable: true })

function backticksFor(node: PMNode, side: -1 | 1): string {
  let len = 0
  if (node.isText) for (const m of node.text!.matchAll(/`+/g)) len = Math.max(len, m[0].length)
  let fence = len > 0 && side > 0 ? ' `' : '`'
  fence += '`'.repeat(len)
  if (len > 0 && side < 0) fence += ' '
  return fence
}

// CommonMark's autolink: a scheme of 2 to 32 characters, then no space, "<", ">" or control character.
const AUTOLINK = /^[a-z][a-z0-9+.-]{1,31}:[^\s<>\u0000-\u001f\u007f]*$/i

// The reader's address rules: markdown-it's own, as the editor's reader keeps them.
const addresses = new MarkdownIt()

// Characters the reader's encoding keeps, and escapes it keeps: an address of only these (an ASCII
// host among them, which punycode leaves) is its own normal form, without parsing it.
const KEPT_AS_IS = /^(?:[A-Za-z0-9;/?:@&=+$,\-_.!~*'()#]|%[0-9A-Fa-f]{2})*$/

/** An address as the reader gives it back from a link's destination: percent-encoded, the host in punycode. */
export const normalAddress = (href: string) => (KEPT_AS_IS.test(href) ? href : addresses.normalizeLink(href))

/** An autolink gives back its address and text only if both are the address in its normal form. */
function isPlainUrl(link: Mark, parent: PMNode, index: number): boolean {
  const href: string = link.attrs.href ?? ''
  if (link.attrs.title || !AUTOLINK.test(href)) return false
  const content = parent.child(index)
  if (!content.isText || content.text !== link.attrs.href || content.marks[content.marks.length - 1] !== link) return false
  if (index < parent.childCount - 1 && link.isInSet(parent.child(index + 1).marks)) return false
  return normalAddress(href) === href && addresses.normalizeLinkText(href) === href && addresses.validateLink(href)
}

/** Text of a link title or picture description on one line: a blank line in it would end its block. */
export const oneLine = (text: string) => text.replace(/\s*[\r\n]+\s*/g, ' ')

// An "&" that starts a character reference would read as the character.
const escapeHref = (href: string) =>
  href.replace(/[()"]|&(?=[a-zA-Z][a-zA-Z0-9]*;|#[0-9]+;|#[xX][0-9a-fA-F]+;)/g, '\\$&').replace(/ /g, '%20')

export const linkWriter: MarkWriter = {
  open(state, mark, parent, index) {
    state.inAutolink = isPlainUrl(mark, parent, index)
    return state.inAutolink ? '<' : '['
  },
  close(state, mark) {
    const auto = state.inAutolink
    state.inAutolink = undefined
    if (auto) return '>'
    const title = mark.attrs.title ? ` "${oneLine(String(mark.attrs.title)).replace(/"/g, '\\"')}"` : ''
    return `](${escapeHref(normalAddress(mark.attrs.href ?? ''))}${title})`
  },
  mixable: true,
}

const ALIGNED = new Set(['center', 'right', 'justify'])

/** A list with an aligned item is written as HTML as a whole. */
export function hasAlignedItem(list: PMNode): boolean {
  let aligned = false
  list.forEach((item) => item.forEach((block) => (aligned ||= ALIGNED.has(block.attrs.textAlign))))
  return aligned
}

/** Writes a list, or its HTML when an item is aligned. */
export function listWriter(write: NodeWriter): NodeWriter {
  return (state, node, parent, index) => (hasAlignedItem(node) ? writeHtmlNode(state, node, parent, index) : write(state, node, parent, index))
}

const BULLETED = new Set(['bulletList', 'taskList'])

/**
 * How many blocks of the same kind stand right before child `index` of
 * `parent`; bullet and task lists are one kind, as both are written with bullets.
 */
export function runIndex(parent: PMNode, index: number): number {
  const name = parent.child(index).type.name
  const alike = (n: PMNode) => n.type.name === name || (BULLETED.has(name) && BULLETED.has(n.type.name))
  let run = 0
  while (index - run > 0 && alike(parent.child(index - run - 1))) run++
  return run
}

// Blocks that may stand on a list item's first line ("- # Foo", "- > quote").
const ITEM_LEADS = new Set(['heading', 'codeBlock', 'blockquote', 'bulletList', 'orderedList'])

/**
 * A list item that starts with a heading, code block, quote or list holds an
 * empty paragraph before it (the schema wants one); the item is written
 * without it, as "- # Foo", which the reader reads back with the empty paragraph.
 */
export const writeListItem: NodeWriter = (state, node) => {
  const first = node.firstChild
  const second = node.maybeChild(1)
  if (first?.type.name === 'paragraph' && first.childCount === 0 && !first.attrs.textAlign && second && ITEM_LEADS.has(second.type.name)) {
    node.forEach((child, _, i) => i > 0 && state.render(child, node, i))
  } else state.renderContent(node)
}

/** The starter kit's constructs; the own extensions bring theirs in their storage. */
const BASE_NODES: Record<string, NodeWriter> = {
  blockquote(state, node) {
    state.wrapBlock('> ', null, node, () => state.renderContent(node))
  },
  // Every second bullet list of a run of adjacent ones takes "* ", so they stay apart.
  bulletList: listWriter((state, node, parent, index) => {
    const marker = runIndex(parent, index) % 2 ? '* ' : '- '
    state.renderList(node, '  ', () => marker)
  }),
  orderedList: listWriter((state, node, parent, index) => {
    const start = node.attrs.start ?? 1
    // The reader takes a number of at most nine digits, and only a list from 1
    // may follow an item's paragraph on the next line: else the list's HTML.
    const afterParagraph = state.inTightList && index > 0 && parent.child(index - 1).type.name === 'paragraph'
    if (String(start + node.childCount - 1).length > 9 || start < 0 || (start !== 1 && afterParagraph)) {
      // Right after the paragraph, as a list there would be: a blank line would make the item loose.
      if (afterParagraph) state.flushClose(1)
      writeHtmlNode(state, node, parent, index)
      return
    }
    const maxW = String(start + node.childCount - 1).length
    // Every second numbered list of a run takes ") ", so adjacent lists stay apart.
    const separator = runIndex(parent, index) % 2 ? ') ' : '. '
    state.renderList(node, ' '.repeat(maxW + 2), (i) => {
      const n = String(start + i)
      return ' '.repeat(maxW - n.length) + n + separator
    })
  }),
  listItem: writeListItem,
  horizontalRule(state, node) {
    state.write('---')
    state.closeBlock(node)
  },
}

const BASE_MARKS: Record<string, MarkWriter> = {
  bold: { open: '**', close: '**', mixable: true, expelEnclosingWhitespace: true, flanking: true, htmlForm: ['<strong>', '</strong>'] },
  italic: { open: '*', close: '*', mixable: true, expelEnclosingWhitespace: true, flanking: true, htmlForm: ['<em>', '</em>'] },
  strike: { open: '~~', close: '~~', mixable: true, expelEnclosingWhitespace: true, flanking: true, htmlForm: ['<s>', '</s>'] },
  code: {
    open: (_s, _m, parent, index) => backticksFor(parent.child(index), -1),
    close: (_s, _m, parent, index) => backticksFor(parent.child(index - 1), 1),
    escape: false,
  },
  link: linkWriter,
}

/** The writers of an editor's extensions, registered for its schema. */
export function registerEditorWriters(editor: Editor, extensions: Extensions = editor.extensionManager.extensions): WriterSpecs {
  const nodes: Record<string, NodeWriter> = { ...BASE_NODES }
  const marks: Record<string, MarkWriter> = { ...BASE_MARKS }
  for (const ext of extensions) {
    const spec = (editor.storage as unknown as Record<string, { markdown?: MarkdownStorage } | undefined>)[ext.name]?.markdown
    const serialize = spec?.serialize
    if (!serialize) continue
    if (ext.type === 'node' && typeof serialize === 'function') nodes[ext.name] = serialize
    if (ext.type === 'mark' && typeof serialize === 'object') marks[ext.name] = serialize
  }
  const specs: WriterSpecs = { nodes, marks, fallbackNode: writeHtmlNode, fallbackMark: htmlMark }
  registerWriterSpecs(editor.schema, specs)
  return specs
}

export type { WriterState }
