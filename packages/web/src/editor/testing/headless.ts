// A headless editor with the full extension list, for tests.
import { Editor, createDocument } from '@tiptap/core'
import type { Node as PMNode } from '@tiptap/pm/model'
import { atEveryFileEnd } from '@/test/fileEnd'
import { EDITOR_PARSE_OPTIONS, type EditorExtensionOptions, editorExtensions, normaliseForReading } from '../extensions'
import { serializeMarkdown } from '../markdownWriter'
import { type WikiLinkProviders, bindWikiLinkProviders } from '../wikiLinkProviders'

export function headlessEditor(markdown: string, options: EditorExtensionOptions = {}, links?: Partial<WikiLinkProviders>): Editor {
  const editor = new Editor({
    extensions: editorExtensions(options),
    content: markdown,
    parseOptions: EDITOR_PARSE_OPTIONS,
    onBeforeCreate: ({ editor }) => bindWikiLinkProviders(editor, () => links),
  })
  made.add(editor)
  return editor
}

// Editors a test file made and left open are destroyed at its end: work they started (the code
// block's languages loading) must not land on a page that is gone.
const made = new Set<Editor>()
atEveryFileEnd(() => {
  for (const editor of made) if (!editor.isDestroyed) editor.destroy()
  made.clear()
})

/** Markdown in, through the editor, Markdown out. */
export function roundTrip(markdown: string): string {
  const editor = headlessEditor(markdown)
  try {
    return serializeMarkdown(editor.state.doc)
  } finally {
    editor.destroy()
  }
}

/**
 * The editor's reader (its markdown-it set-up and HTML rules) without a view, over one
 * headless editor: what opening a note does before the first transaction, for tests that
 * read thousands of documents.
 */
export function markdownReader(): { read: (markdown: string) => PMNode; editor: Editor } {
  const editor = headlessEditor('')
  const parser = (editor.storage as unknown as { markdown: { parser: { parse(markdown: string): unknown } } }).markdown.parser
  const read = (markdown: string): PMNode =>
    createDocument(parser.parse(normaliseForReading(markdown)) as Parameters<typeof createDocument>[0], editor.schema, EDITOR_PARSE_OPTIONS)
  return { read, editor }
}
