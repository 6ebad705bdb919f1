// @vitest-environment jsdom
import type { Node as PMNode } from '@tiptap/pm/model'
import type MarkdownIt from 'markdown-it'
import { describe, expect, it } from 'vitest'
import { headlessEditor } from './testing/headless'

const readerOf = (editor: ReturnType<typeof headlessEditor>) =>
  (editor.storage as unknown as { markdown: { parser: { md: MarkdownIt; parse(text: string): PMNode } } }).markdown.parser

describe('emphasis that closes only to open again', () => {
  // Each reads as the same document as without the joining: only the reader's HTML is smaller.
  it.each([
    ['runs of one letter', '*_'.repeat(6)],
    ['italic, then italic', '*a*_b_ c'],
    ['bold, then bold', '**a**__b__'],
    ['struck, then struck', '~~a~~~~b~~'],
    ['bold italic runs', '***a******b***'],
    ['italic inside bold, twice', '**_a_**__*b*__'],
    ['italic around a link', '*a*[x](https://x.org)*b*'],
    ['a link of italic, then italic', '[*a*](https://x.org)*b*'],
    ['italic with a space between', '*a* *b*'],
    ['italic beside bold', '*a***b**'],
  ])('%s: the same document', (_what, body) => {
    const editor = headlessEditor(body)
    const joined = editor.state.doc.toJSON()
    const reader = readerOf(editor)
    reader.md.core.ruler.disable('ml_mark_runs')
    try {
      editor.commands.setContent(reader.parse(body), { emitUpdate: false, parseOptions: { preserveWhitespace: true } })
      expect(joined).toEqual(editor.state.doc.toJSON())
    } finally {
      reader.md.core.ruler.enable('ml_mark_runs')
    }
  })

  it('gives the editor one element for a long run, not one per letter', () => {
    const editor = headlessEditor('')
    // The reader's HTML: markdown-it's rendering, which the DOM and then the document are made of.
    const html = readerOf(editor).md.render('*_'.repeat(20_000))
    expect(html.match(/<em>/g)).toHaveLength(1)
    // One italic text of the runs, and the last "_" plain.
    const paragraph = headlessEditor('*_'.repeat(20_000)).state.doc.firstChild!
    expect([paragraph.childCount, paragraph.firstChild!.marks.map((m) => m.type.name), paragraph.lastChild!.text]).toEqual([2, ['italic'], '_'])
  })
})
