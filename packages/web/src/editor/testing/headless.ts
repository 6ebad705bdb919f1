// A headless editor with the full extension list, for tests and benchmarks.
import { Editor } from '@tiptap/core'
import { EDITOR_PARSE_OPTIONS, type EditorExtensionOptions, editorExtensions } from '../extensions'
import { serializeMarkdown } from '../markdownWriter'
import { type WikiLinkProviders, bindWikiLinkProviders } from '../wikiLinkProviders'

export function headlessEditor(markdown: string, options: EditorExtensionOptions = {}, links?: Partial<WikiLinkProviders>): Editor {
  return new Editor({
    extensions: editorExtensions(options),
    content: markdown,
    parseOptions: EDITOR_PARSE_OPTIONS,
    onBeforeCreate: ({ editor }) => bindWikiLinkProviders(editor, () => links),
  })
}

/** Markdown in, through the editor, Markdown out. */
export function roundTrip(markdown: string): string {
  const editor = headlessEditor(markdown)
  try {
    return serializeMarkdown(editor.state.doc)
  } finally {
    editor.destroy()
  }
}
