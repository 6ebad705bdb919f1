// @vitest-environment jsdom
import type MarkdownIt from 'markdown-it'
import { describe, expect, it, vi } from 'vitest'
import { freshLabel, freshLabels } from './footnotes'
import { serializeMarkdown } from './markdownWriter'
import { headlessEditor } from './testing/headless'

describe('freshLabels', () => {
  it.each<[string, string[], string[]]>([
    ['none taken', [], ['1', '2', '3']],
    ['past the largest number', ['a', '7', '3'], ['8', '9', '10']],
    ['over taken labels above it', ['2', '10x', '3'], ['4', '5', '6']],
    ['past the nine-digit limit', ['999999999', '1000000000', '1000000002'], ['1000000001', '1000000003', '1000000004']],
  ])('%s', (_name, taken, expected) => {
    const set = new Set(taken)
    const next = freshLabels(set)
    const made = expected.map(() => next())
    expect(made).toEqual(expected)
    // Each is what freshLabel gives for the labels taken before it.
    const again = new Set(taken)
    for (const label of made) {
      expect(freshLabel(again)).toBe(label)
      again.add(label)
    }
    expect([...set].sort()).toEqual([...again].sort())
  })
})

describe('reading footnotes', () => {
  it.each<[string, string, string]>([
    [
      'duplicate definitions and inline notes get fresh labels in turn',
      'A[^1] ^[x] ^[y]\n\n[^1]: a\n\n[^1]: b\n\n[^3]: c',
      'A[^1] [^5] [^6]\n\n[^1]: a\n\n[^5]: x\n\n[^6]: y\n\n[^4]: b\n\n[^3]: c',
    ],
    [
      'many definitions of one label',
      `A[^1]\n\n${Array.from({ length: 300 }, (_, i) => `[^1]: n${i}`).join('\n\n')}`,
      `A[^1]\n\n[^1]: n0\n\n${Array.from({ length: 299 }, (_, i) => `[^${i + 2}]: n${i + 1}`).join('\n\n')}`,
    ],
  ])('%s', (_name, markdown, after) => {
    const editor = headlessEditor(markdown)
    expect(serializeMarkdown(editor.state.doc)).toBe(after)
    editor.destroy()
  })

  it('a definition pasted with a label already used gets a fresh one, typing elsewhere relabels nothing', () => {
    const editor = headlessEditor('A[^1] B[^2]\n\n[^1]: one\n\n[^2]: two')
    const section = editor.state.doc.content.size - editor.state.doc.lastChild!.nodeSize
    const { schema } = editor.state
    editor.view.dispatch(editor.state.tr.insert(section + 1, schema.nodes.footnote.create({ label: '2' }, schema.nodes.paragraph.create(null, schema.text('again')))))
    expect(serializeMarkdown(editor.state.doc)).toBe('A[^1] B[^2]\n\n[^2]: again\n\n[^1]: one\n\n[^3]: two')
    editor.commands.insertContentAt(2, 'z')
    expect(serializeMarkdown(editor.state.doc)).toBe('Az[^1] B[^2]\n\n[^2]: again\n\n[^1]: one\n\n[^3]: two')
    editor.destroy()
  })
})

describe('plain references read ahead of the link rule', () => {
  const readerOf = (editor: ReturnType<typeof headlessEditor>) =>
    (editor.storage as unknown as { markdown: { parser: { md: MarkdownIt } } }).markdown.parser.md
  // Each gives markdown-it the same tokens as markdown-it-footnote's own rule after the link rule.
  it.each([
    ['references', 'a[^1] b[^x-2] c[^1]\n\n[^1]: one\n\n[^x-2]: two'],
    ['an undefined label', 'a[^2] b\n\n[^1]: one'],
    ['a link after it', 'a[^1](https://x.org) b\n\n[^1]: one'],
    ['a full reference link after it', 'a[^1][r] b\n\n[^1]: one\n\n[r]: https://x.org'],
    ['a link definition starting with "^"', 'a[^1] [^a b]\n\n[^1]: one\n\n[^a b]: https://x.org'],
    ['inside link text', '[see [^1] here](https://x.org)\n\n[^1]: one'],
    ['labels the link rule reads further', 'a[^1`]`] b[^a[1]] c[^a_b] d[^é]\n\n[^1`]: one\n\n[^a_b]: two\n\n[^é]: three'],
    ['at the end of the text', 'a[^1'],
    ['references inside definitions', 'a[^1]\n\n[^1]: one[^2]\n\n[^2]: two[^1]'],
    ['an empty label', 'a[^] b'],
  ])('%s', (_what, body) => {
    const md = readerOf(headlessEditor(''))
    const tokens = () => JSON.stringify(md.parse(body, {}))
    const ahead = tokens()
    md.inline.ruler.disable('ml_plain_footnote_ref')
    try {
      expect(ahead).toEqual(tokens())
    } finally {
      md.inline.ruler.enable('ml_plain_footnote_ref')
    }
  })

  it('reads a plain reference ahead of the link rule', () => {
    const md = readerOf(headlessEditor(''))
    const link = vi.spyOn(md.helpers, 'parseLinkLabel')
    try {
      md.parse('a[^1] b[^1]\n\n[^1]: one', {})
      expect(link).not.toHaveBeenCalled()
      md.parse('a[^1](https://x.org)\n\n[^1]: one', {})
      expect(link).toHaveBeenCalled()
    } finally {
      link.mockRestore()
    }
  })
})
