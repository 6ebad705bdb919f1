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
  const children = node.childNodes
  for (let i = children.length - 1; i >= 0; i--) {
    const child = children[i]
    if (child.nodeType === 3 && child.nodeValue && /^(\n\s\s|\n)$/.test(child.nodeValue)) node.removeChild(child)
    else if (child.nodeType === 1) dropLineEnds(child)
  }
}

interface TiptapMarkdownParser {
  md: MarkdownIt
  normalizeDOM(element: HTMLElement, options: { inline?: boolean; content: string }): void
}

/** The document of a Markdown text (already normalised for reading), as the editor reads it. */
export function readMarkdown(editor: Editor, parser: TiptapMarkdownParser, markdown: string): PMNode {
  const hooks = readerHooks(editor, parser.md)
  for (const setup of hooks.setups) setup()
  const body = inertBody(parser.md.render(markdown))
  for (const update of hooks.updates) update(body)
  parser.normalizeDOM(body, { inline: false, content: markdown })
  // As the text would read again: adjacent text joined, empty text gone.
  body.normalize()
  dropLineEnds(body)
  const doc = PMDOMParser.fromSchema(editor.schema).parse(body, editor.options.parseOptions)
  body.replaceChildren()
  return doc
}
