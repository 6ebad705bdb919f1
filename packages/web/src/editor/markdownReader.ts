// The editor's reader of whole documents: markdown-it's HTML, the extensions'
// DOM steps, then ProseMirror's DOM parser, over one DOM. tiptap-markdown's own
// reader gives back the HTML as text, which the editor parses again into a
// second document; opening a long note paid for both.
import type { Editor } from '@tiptap/core'
import { DOMParser as PMDOMParser, type Node as PMNode } from '@tiptap/pm/model'
import type MarkdownIt from 'markdown-it'
import type { MarkdownStorage } from './markdownForms'

type ReaderHooks = { setups: (() => void)[]; updates: ((element: HTMLElement) => void)[] }

const hooksOf = new WeakMap<Editor, ReaderHooks>()

/**
 * Every extension's reader set-up and DOM step, called as tiptap-markdown calls
 * them. Its defaults for the starter kit's nodes apply only where an extension
 * has no `parse` of its own; every one of the editor's extensions with a default
 * of theirs has its own.
 */
function readerHooks(editor: Editor, md: MarkdownIt): ReaderHooks {
  let hooks = hooksOf.get(editor)
  if (hooks) return hooks
  hooks = { setups: [], updates: [] }
  for (const extension of editor.extensionManager.extensions) {
    const parse = (extension.storage as { markdown?: MarkdownStorage } | undefined)?.markdown?.parse
    const self = { editor, options: extension.options }
    if (parse?.setup) hooks.setups.push(parse.setup.bind(self, md))
    if (parse?.updateDOM) hooks.updates.push(parse.updateDOM.bind(self))
  }
  hooksOf.set(editor, hooks)
  return hooks
}

const inertDocuments = new WeakMap<Document, Document>()

/** A body element holding the HTML, in a document of its own that loads and runs nothing. */
function inertBody(html: string): HTMLElement {
  let inert = inertDocuments.get(window.document)
  if (!inert) inertDocuments.set(window.document, (inert = window.document.implementation.createHTMLDocument('')))
  const body = inert.createElement('body')
  body.innerHTML = html
  return body
}

/** Line ends between elements, which the editor's HTML reader drops (as tiptap's `elementFromString`). */
function dropLineEnds(node: Node): void {
  for (let child = node.lastChild; child; ) {
    const before: ChildNode | null = child.previousSibling
    if (child.nodeType === 1) {
      if (child.firstChild) dropLineEnds(child)
    } else if (child.nodeType === 3 && child.nodeValue!.charCodeAt(0) === 10 && /^(\n\s\s|\n)$/.test(child.nodeValue!)) node.removeChild(child)
    child = before
  }
}

/**
 * The line end markdown-it puts after an element, dropped from the text that follows it outside
 * code: tiptap-markdown's `normalizeDOM` (not inline) after its block step, in one walk, where its
 * own asks every element for a `pre` around it and writes the following text back unchanged.
 */
function dropLineEndsAfterElements(node: Node, inPre: boolean): void {
  for (let child = node.firstChild; child; child = child.nextSibling) {
    if (child.nodeType !== 1) continue
    const pre = inPre || (child as Element).localName === 'pre'
    const next = child.nextSibling
    if (!pre && next?.nodeType === 3 && next.nodeValue!.charCodeAt(0) === 10) next.nodeValue = next.nodeValue!.slice(1)
    if (child.firstChild) dropLineEndsAfterElements(child, pre)
  }
}

interface TiptapMarkdownParser {
  md: MarkdownIt
  normalizeBlocks(element: HTMLElement): void
}

/** The document of a Markdown text (already normalised for reading), as the editor reads it. */
export function readMarkdown(editor: Editor, parser: TiptapMarkdownParser, markdown: string): PMNode {
  const hooks = readerHooks(editor, parser.md)
  for (const setup of hooks.setups) setup()
  const body = inertBody(parser.md.render(markdown))
  for (const update of hooks.updates) update(body)
  parser.normalizeBlocks(body)
  dropLineEndsAfterElements(body, false)
  // As the text would read again: adjacent text joined, empty text gone.
  body.normalize()
  dropLineEnds(body)
  const doc = PMDOMParser.fromSchema(editor.schema).parse(body, editor.options.parseOptions)
  body.replaceChildren()
  return doc
}
