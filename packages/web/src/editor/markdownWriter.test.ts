// @vitest-environment jsdom
// Writer rules that only a document made in the editor can show, and the
// writer's delimiter handling inside one long block.
import type { JSONContent } from '@tiptap/core'
import { describe, expect, it } from 'vitest'
import MarkdownIt from 'markdown-it'
import { normalAddress } from './markdownForms'
import { escapeText, serializeMarkdown } from './markdownWriter'
import { headlessEditor, roundTrip } from './testing/headless'

const p = (...content: JSONContent[]): JSONContent => ({ type: 'paragraph', content })
type MarkJSON = NonNullable<JSONContent['marks']>[number]
const text = (t: string, ...marks: (string | MarkJSON)[]): JSONContent => ({
  type: 'text',
  text: t,
  marks: marks.map((mark) => (typeof mark === 'string' ? { type: mark } : mark)),
})
const link: MarkJSON = { type: 'link', attrs: { href: 'https://x.org' } }
const br: JSONContent = { type: 'hardBreak' }

function write(...content: JSONContent[]): string {
  const editor = headlessEditor('')
  try {
    return serializeMarkdown(editor.schema.nodeFromJSON({ type: 'doc', content }))
  } finally {
    editor.destroy()
  }
}

describe('serializeMarkdown of documents made in the editor', () => {
  it.each<[string, JSONContent[], string]>([
    ['an empty paragraph between two', [p(text('a')), p(), p(text('b'))], 'a\n\n&nbsp;\n\nb'],
    ['a paragraph of only hard breaks', [p(br, br)], '&nbsp;\n\n&nbsp;\n\n&nbsp;'],
    ['trailing hard breaks', [p(text('a'), br, br)], 'a'],
    ['a break before more text', [p(text('a'), br, text('b'))], 'a\\\nb'],
    ['leading spaces and no-break spaces', [p(text(' \u00a0x'))], '&nbsp;&nbsp;x'],
    ['a run of spaces', [p(text('a    b'))], 'a \u00a0\u00a0\u00a0b'],
    ['typed 5*3*2', [p(text('5*3*2'))], '5\\*3\\*2'],
    ['an "&" whose entity the next run would complete', [p(text('a&nbsp'), text(';', 'italic'), text(' and &#3'), text('8;', 'bold'))], 'a&amp;nbsp; and &amp;#3**8;**'],
    ['an "&" at the end of a block stays', [p(text('AT&T'))], 'AT&T'],
    ['whitespace at a mark’s inner edges', [p(text('a'), text(' b ', 'bold'), text('c'))], 'a **b** c'],
    ['a mark holding only whitespace', [p(text('a'), text('  ', 'italic'), text('b'))], 'a \u00a0b'],
    ['delimiters moved inward by the flanking rules', [p(text('x'), text('(y)', 'bold'), text('z'))], 'x(**y**)z'],
    ['punctuation inside a mark at a word start', [p(text('say '), text('"hi"', 'italic'))], 'say *"hi"*'],
    // A delimiter never takes characters from another mark's delimiter or an inline node.
    ['strike and highlight starting mid-word', [p(text('gard'), text('en', 'strike', 'highlight'))], 'gard==~~en~~=='],
    ['bold and a spoiler ending mid-word', [p(text('en', 'bold', 'spoiler'), text('ds'))], '||**en**||ds'],
    [
      'whitespace around a highlight inside a strike',
      [p(text('gard'), text(' ', 'strike'), text('en', 'strike', 'highlight'), text(' ', 'strike'), text('s'))],
      'gard ==~~en~~== s',
    ],
    ['bold ending on a link before a letter', [p(text('a', 'bold'), text('link', 'bold', link), text('x'))], '<strong>a[link](https://x.org)</strong>x'],
    [
      'italic ending on inline maths before a letter',
      [p(text('a', 'italic'), { type: 'inlineMath', attrs: { latex: 'x' }, marks: [{ type: 'italic' }] }, text('x'))],
      '<em>a$x$</em>x',
    ],
    ['strike ending on a highlight before a letter', [p(text('a', 'strike'), text('b', 'strike', 'highlight'), text('c'))], '<s>a==b==</s>c'],
    [
      'a spoiler going on as bold starts in it',
      [p(text('d', 'underline', 'superscript'), text('e', 'underline', 'spoiler', 'superscript'), text('f', 'bold', 'underline', 'spoiler', 'superscript'))],
      '<u><sup>d||e**f**||</sup></u>',
    ],
    [
      'whitespace where a spoiler ends and a highlight starts',
      [p(text('b', 'italic', 'spoiler'), text(' ', 'italic', 'highlight', 'spoiler'), text('g', 'italic', 'highlight'), text('e', 'italic'))],
      '||*b*|| ==*g*==*e*',
    ],
    [
      'italic going on after bold and italic end together',
      [p(text('x', 'highlight'), text('a', 'bold', 'highlight'), text('b', 'bold', 'italic', 'highlight'), text(') c', 'italic', 'highlight'))],
      '==x**a*b***<em>) c</em>==',
    ],
    ['a hard break inside a table-less heading', [{ type: 'heading', attrs: { level: 2 }, content: [text('a'), br, text('b')] }], '## a<br>b'],
    [
      'a list with a centred item as HTML',
      [{ type: 'bulletList', content: [{ type: 'listItem', content: [{ type: 'paragraph', attrs: { textAlign: 'center' }, content: [text('c')] }] }] }],
      '<ul class="tight" data-tight="true"><li><p style="text-align: center;">c</p></li></ul>',
    ],
    [
      'the empty paragraph before the footnotes',
      [
        p(text('a'), { type: 'footnoteReference', attrs: { label: '1' } }),
        p(),
        { type: 'footnotes', content: [{ type: 'footnote', attrs: { label: '1' }, content: [p(text('n'))] }] },
      ],
      'a[^1]\n\n[^1]: n',
    ],
    // Addresses are written as the reader gives them back, so the next save writes the same.
    ['an address with a double quote', [p(text('x', { type: 'link', attrs: { href: 'https://example.org/a"b' } }))], '[x](https://example.org/a%22b)'],
    ['an autolink of an address with "ä"', [p(text('https://x.org/ä', { type: 'link', attrs: { href: 'https://x.org/ä' } }))], '[https://x.org/ä](https://x.org/%C3%A4)'],
    ['an empty footnote', [p(text('a')), { type: 'footnotes', content: [{ type: 'footnote', attrs: { label: '7' }, content: [p()] }] }], 'a\n\n[^7]:'],
  ])('%s', (_, content, expected) => {
    const out = write(...content)
    expect(out).toBe(expected)
    expect(roundTrip(out)).toBe(out)
  })

  // Cases the round trip of random documents found: each reads back as the document it was written from.
  const maths = (latex: string): JSONContent => ({ type: 'inlineMath', attrs: { latex } })
  const blockMaths = (latex: string): JSONContent => ({ type: 'blockMath', attrs: { latex } })
  const linkTo = (href: string): MarkJSON => ({ type: 'link', attrs: { href } })
  const item = (...content: JSONContent[]): JSONContent => ({ type: 'listItem', content })
  it.each<[string, JSONContent[], string]>([
    ['text "$" pairs that would read as maths', [p(text('a $x$ b'))], 'a $x\\$ b'],
    ['"$" in text before inline maths', [p(text('$a'), maths('x'), text('y'))], '\\$a$x$y'],
    ['"$" in text before code holding one', [p(text('a $$ b '), text('c$d', 'code'))], 'a \\$\\$ b `c$d`'],
    ['"$" in text with a "$" of code after a hard break', [p(text('a $b x'), br, text('c '), text('d$e', 'code'))], 'a $b x\\\nc `d$e`'],
    ['"$$" around text at a block start', [p(text('$$x$$'))], '\\$\\$x\\$\\$'],
    ['prices stay as typed, a closing "$" is escaped', [p(text('costs $5 and $6, US$ 5'))], 'costs $5 and $6, US\\$ 5'],
    ['inline maths holding "$"', [p(text('a '), maths('a$b'), text(' c'))], 'a <span data-type="inline-math" data-latex="a&#36;b"></span> c'],
    ['inline maths before a digit', [p(text('a '), maths('x'), text('5 c'))], 'a <span data-type="inline-math" data-latex="x"></span>5 c'],
    ['inline maths starting with a space', [p(text('a '), maths(' x'), text(' c'))], 'a <span data-type="inline-math" data-latex=" x"></span> c'],
    ['inline maths over two lines', [p(maths('a\nb'), text('y'))], '<span data-type="inline-math" data-latex="a&#10;b"></span>y'],
    ['block maths with an indented line', [blockMaths('a\n  b'), p(text('y'))], '<div data-type="block-math" data-latex="a&#10;  b"></div>\n\ny'],
    ['block maths over lines in a quote', [{ type: 'blockquote', content: [blockMaths('a\nb')] }, p(text('y'))], '> $$a\n> b$$\n\ny'],
    ['an address with "%22" as an autolink’s text', [p(text('https://example.org/a%22b', linkTo('https://example.org/a%22b')))], '[https://example.org/a%22b](https://example.org/a%22b)'],
    ['an address with a character reference', [p(text('x', linkTo('https://x.org/?a&amp;b')))], '[x](https://x.org/?a\\&amp;b)'],
    [
      'a numbered list from 3 right after an item’s text',
      [{ type: 'bulletList', content: [item(p(text('a')), { type: 'orderedList', attrs: { start: 3 }, content: [item(p(text('b')))] })] }, p(text('x'))],
      '- a\n  <ol class="tight" data-tight="true" start="3"><li><p>b</p></li></ol>\n\nx',
    ],
    [
      'a loose task list',
      [{ type: 'taskList', attrs: { tight: false }, content: ['a', 'b'].map((t) => ({ type: 'taskItem', attrs: { checked: false }, content: [p(text(t))] })) }, p(text('x'))],
      '- [ ] a\n\n- [ ] b\n\nx',
    ],
    [
      'a numbered list past nine digits',
      [{ type: 'orderedList', attrs: { start: 1234567890 }, content: [item(p(text('a')))] }, p(text('x'))],
      '<ol class="tight" data-tight="true" start="1234567890"><li><p>a</p></li></ol>\n\nx',
    ],
  ])('%s', (_, content, expected) => {
    const editor = headlessEditor('')
    const doc = editor.schema.nodeFromJSON({ type: 'doc', content })
    const out = write(...content)
    expect(out).toBe(expected)
    expect(headlessEditor(out).state.doc.toJSON()).toEqual(doc.toJSON())
    expect(roundTrip(out)).toBe(out)
  })

  it('moves the delimiters of every run in one long paragraph, as in a short one', () => {
    const runs: JSONContent[] = []
    let expected = ''
    for (let i = 0; i < 2000; i++) {
      runs.push(text(`w${i} `), text(`(b${i})`, 'bold'), text('x '))
      // ")**x" cannot close before a letter: the delimiter moves inside the ")".
      expected += `w${i} **(b${i}**)x `
    }
    expect(write(p(...runs))).toBe(expected)
    expect(write(p(text('w '), text('(b)', 'bold'), text('x')))).toBe('w **(b**)x')
  })
})

describe('normalAddress', () => {
  const reader = new MarkdownIt()
  it.each([
    'https://example.org/a(b)',
    'https://example.org/a%22b',
    'https://example.org/a"b',
    'https://x.org/ä',
    'https://bücher.de/x',
    'HTTP://EXAMPLE.ORG/A',
    'https://[::1]:8080/x',
    'https://user:pw@x.org/?q=a+b&c=d;e#f',
    'https://x.org/%zz and 50%',
    'https://x.org/&copy;',
    'mailto:a@example.org',
    'marrowleaf://note/abc',
    '#part',
    '/relative/path',
    '',
  ])('%j is the reader’s own normal form of it', (href) => {
    expect(normalAddress(href)).toBe(reader.normalizeLink(href))
  })
})

describe('escapeText', () => {
  it.each([
    ['a_b_c', 'a_b_c'],
    ['_a', '\\_a'],
    ['a_ b', 'a\\_ b'],
    ['&amp; & &#38; &x1;', '&amp;amp; & &amp;#38; &amp;x1;'],
    ['<b>', '&lt;b&gt;'],
    ['==x', '\\==x'],
    ['== x', '== x'],
    ['[^1]', '\\[^1\\]'],
  ])('%j', (input, out) => {
    expect(escapeText(input)).toBe(out)
  })

  it.each([
    ['a&nbsp', 'a&amp;nbsp', 'a&nbsp'],
    ['&#3', '&amp;#3', '&#3'],
    ['x &', 'x &amp;', 'x &'],
    ['AT&T rest', 'AT&T rest', 'AT&T rest'],
  ])('%j with more text after it, and at the end', (input, more, last) => {
    expect(escapeText(input, false, true)).toBe(more)
    expect(escapeText(input)).toBe(last)
  })

  it.each([
    ['# x', '\\# x'],
    ['#x', '#x'],
    ['- x', '\\- x'],
    ['+ x', '\\+ x'],
    ['+x', '+x'],
    ['12. x', '12\\. x'],
    ['3) x', '3\\) x'],
    ['===', '\\==='],
  ])('at a line start %j', (input, out) => {
    expect(escapeText(input, true)).toBe(out)
  })
})

describe('the trailing paragraph', () => {
  it('a note ending in a list gains a final "&nbsp;" line after the first edit', () => {
    const editor = headlessEditor('Intro\n\n- a\n- b')
    expect(serializeMarkdown(editor.state.doc)).toBe('Intro\n\n- a\n- b')
    editor.commands.insertContentAt(1, 'X')
    expect(serializeMarkdown(editor.state.doc)).toBe('XIntro\n\n- a\n- b\n\n&nbsp;')
    editor.destroy()
  })

  it('an empty paragraph line reads back as an empty paragraph', () => {
    const editor = headlessEditor('One.\n\n&nbsp;\n\nTwo.')
    editor.commands.insertContentAt(1, 'X')
    expect(editor.state.doc.child(1).content.size).toBe(0)
    editor.destroy()
  })
})
