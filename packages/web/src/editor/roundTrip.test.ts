// @vitest-environment jsdom
// The golden round-trip table: Markdown in, through a headless editor with the
// full extension list, Markdown out. Each row is the stored form of a node,
// mark or writer rule; a row with a second text states the writer's normal
// form. A second round trip must return the same text.
import { describe, expect, it } from 'vitest'
import { KANBAN_FIXTURE, UUID_A, UUID_B } from './testing/fixtures'
import { PLACEHOLDER_GIF } from './media'
import { headlessEditor, roundTrip } from './testing/headless'

type Row = [name: string, input: string, normal?: string]

const CORE: Row[] = [
  ['paragraph', 'Plain text.'],
  ['two paragraphs', 'One.\n\nTwo.'],
  ['empty paragraph between paragraphs', 'One.\n\n&nbsp;\n\nTwo.'],
  ['leading spaces of a paragraph', '&nbsp;&nbsp;Indented'],
  ['two spaces inside text', 'Hello  world', 'Hello \u00a0world'],
  ['headings 1 to 6', '# One\n\n## Two\n\n### Three\n\n#### Four\n\n##### Five\n\n###### Six'],
  ['hard break inside a heading', '## Top<br>line'],
  ['centred paragraph', '<p style="text-align: center">Centred <strong>bold</strong></p>'],
  ['right-aligned heading', '<h2 style="text-align: right">Right</h2>'],
  ['justified paragraph', '<p style="text-align: justify">Justified</p>'],
  ['hard break', 'line one\\\nline two'],
  ['single newline reads as a hard break', 'line one\nline two', 'line one\\\nline two'],
  ['bold, italic, strike', '**bold** *italic* ~~strike~~'],
  ['nested marks', '***both*** and **bold *inner***'],
  ['mark across runs opened once', '**a *b* c**'],
  ['whitespace expelled from a mark', '<strong>a </strong>b', '**a** b'],
  ['delimiter moved by the flanking rules', 'x<strong>(a)</strong>y', 'x(**a**)y'],
  ['underline, superscript, subscript', '<u>under</u> x<sup>2</sup> H<sub>2</sub>O'],
  ['inline code', 'Run `npm ci` now'],
  ['inline code with a backtick', '``` a`b ```', '`` a`b ``'],
  ['link with title', '[text](https://example.com/a "The title")'],
  ['link with parentheses in the address', '[x](https://example.com/a\\(b\\))'],
  ['autolink', '<https://example.com/path>'],
  ['app link to a note', `[The note](marrowleaf://note/${UUID_A})`],
  ['other programs’ links', '[Mail](mailto:a@example.com) [Call](tel:+123) [Open](obsidian://open?vault=x)'],
  ['script link stays text', '[x](javascript:alert(1))', '\\[x\\](javascript:alert(1))'],
  ['stored-media address takes no link mark', `[x](ml:img/${UUID_A} "t")`, `\\[x\\](ml:img/${UUID_A} "t")`],
  ['bullet list', '- one\n- two\n- three'],
  ['bullet list continuation', '- one\\\n  more\n- two'],
  ['star bullets read as dashes', '* one\n* two', '- one\n- two'],
  ['nested bullet list', '- one\n  - inner\n- two'],
  ['loose list', '- one\n\n- two'],
  ['numbered list', '1. one\n2. two'],
  ['numbered list from 3', '3. three\n4. four'],
  ['numbers right-aligned', '9. nine\n10. ten', ' 9. nine\n10. ten'],
  ['two adjacent numbered lists', '1. a\n2. b\n\n1) c\n2) d'],
  ['quote', '> quoted'],
  ['quote with two paragraphs', '> one\n>\n> two'],
  ['horizontal rule', 'a\n\n---\n\nb'],
  ['escaped specials', '5\\*3\\*2 and \\`tick\\` and \\~ and \\[x\\] and a\\\\b'],
  ['underscores', 'snake_case_name but \\_lead and trail\\_'],
  ['entities and angle brackets', '&amp;copy; &lt;b&gt; AT&T'],
  [
    'escaped line starts',
    '\\# not a heading\n\n\\- not a list\n\n\\+ not a list\n\n1\\. not a list\n\n\\> not a quote',
    '\\# not a heading\n\n\\- not a list\n\n\\+ not a list\n\n1\\. not a list\n\n&gt; not a quote',
  ],
  ['escaped equal signs', 'x\\==y and a == b'],
  ['text that is only equal signs', '\\==='],
  ['HTML of unknown elements keeps its text', '<custom-tag>kept</custom-tag>', 'kept'],
]

const NODES: Row[] = [
  ['task list', '- [ ] open\n- [x] done'],
  ['empty task line', '- [ ]', '- [ ] '],
  ['empty task item with text after', '- [ ] \n- [ ] b', '- [ ] \n- [ ] b'],
  ['nested task list', '- [ ] parent\n  - [x] child'],
  // The runs alternate their bullets, as adjacent bullet lists do, so they read back as two tight lists.
  ['mixed list splits into runs', '- plain\n- [ ] task', '- plain\n\n* [ ] task'],
  ['code block with language', '```ts\nconst a = 1\n```'],
  ['code block without language', '```\nplain\n```'],
  ['code block ending in a newline', '```\nline\n\n```'],
  ['empty task lines in fenced code stay as written', '```\n- [ ]\n* [x]\n```\n\n~~~md\n  + [ ]\n~~~', '```\n- [ ]\n* [x]\n```\n\n```md\n  + [ ]\n```'],
  ['code block holding a fence', '`````\n````\ninside\n````\n`````'],
  ['copy box', '```copy\nnpm ci\n```'],
  ['wiki link', 'See [[Trip]].'],
  ['wiki link with heading and label', '[[Trip#Day 1|plan]]'],
  ['wiki label equal to the target', '[[Trip|Trip]]', '[[Trip]]'],
  ['embed stays text', '![[x]]', '!\\[\\[x\\]\\]'],
  ['unclosed wiki link stays text', '[[Trip', '\\[\\[Trip'],
  ['callout', '> [!warn]- Careful\n> Body text'],
  ['callout always writes its fold mark', '> [!info] Title\n> Body', '> [!info]+ Title\n> Body'],
  ['unknown keyword keeps its word', '> [!foo]+ Odd\n> Body'],
  ['callout without title', '> [!tip]+\n> Body'],
  ['callout with meta', '> [!column|teal]+ Col\n> - [ ] card'],
  ['callout with two paragraphs', '> [!note]+ N\n> one\n>\n> two'],
  ['kanban board', KANBAN_FIXTURE],
  ['footnote', 'Text[^1].\n\n[^1]: The note.'],
  ['footnote used twice', 'A[^1] B[^1]\n\n[^1]: One.'],
  ['duplicate definitions get a fresh label', 'A[^1]\n\n[^1]: First.\n\n[^1]: Second.', 'A[^1]\n\n[^1]: First.\n\n[^2]: Second.'],
  ['inline note', 'Text^[inline note] end.', 'Text[^1] end.\n\n[^1]: inline note'],
  ['footnote with an inline note', 'A[^1] and B^[inline].\n\n[^1]: Defined.', 'A[^1] and B[^2].\n\n[^1]: Defined.\n\n[^2]: inline'],
  ['unused definition follows the used ones', 'A[^b]\n\n[^a]: unused\n\n[^b]: used', 'A[^b]\n\n[^b]: used\n\n[^a]: unused'],
  ['footnote of two paragraphs', 'A[^1]\n\n[^1]: First.\n\n    Second.'],
  ['inline maths', 'Area $\\pi r^2$ here'],
  ['prices stay text', '$5 and $6'],
  ['block maths', '$$\\int_0^1 x\\,dx$$'],
  ['block maths over lines', '$$\na + b\n$$'],
  // Escaped: a later line ending in "$$" would close it as block maths.
  ['lone $$ stays text', '$$', '\\$\\$'],
  ['highlight', '==hi=='],
  ['text with equal signs stays text', 'a==b', 'a\\==b'],
  ['coloured highlight', '<mark style="background-color: rgba(255, 107, 107, 0.35)">red</mark>'],
  ['spoiler', '||hidden||'],
  ['text colour', '<span style="color: #e03131">red</span>'],
  ['size and font', '<span style="font-size: 1.25em; font-family: ui-serif, Georgia, Cambria, serif">big serif</span>'],
  ['colour, size and font together', '<span style="color: #1971c2; font-size: 0.85em">small blue</span>'],
]

// Emphasis runs next to the delimiters of other marks: the emphasis opens
// inside them, and where no place reads back as emphasis it is written as HTML.
// E, e: the emphasis delimiter and tags; O, C: the other mark's delimiters.
const EMPHASIS = [
  ['**', '<strong>', '</strong>'],
  ['*', '<em>', '</em>'],
  ['~~', '<s>', '</s>'],
] as const
// The last field: whitespace at its inner edges stays inside the mark.
const NEIGHBOURS = [
  ['==', '==', 'highlight', false],
  ['||', '||', 'spoiler', false],
  ['<u>', '</u>', 'underline', true],
  ['<sup>', '</sup>', 'superscript', true],
  ['<mark style="background-color: rgba(255, 107, 107, 0.35)">', '</mark>', 'coloured highlight', false],
  ['<span style="color: #e03131">', '</span>', 'text colour', false],
] as const
// A case for some neighbours only: those keeping inner whitespace, or the HTML
// ones expelling it (whitespace right inside "==" or "||" does not read as the mark).
type Only = 'keeps' | 'expels'
const NEIGHBOUR_CASES: [name: string, input: string, normal: string, only?: Only][] = [
  ['both start mid-word', 'gard<e>OenC</e>s', 'gardOEenECs'],
  ['both end the block', 'gard<e>OenC</e>', 'gardOEenEC'],
  ['both start the block', '<e>OenC</e> x', 'OEenEC x'],
  ['the emphasis first, both end on punctuation', 'gard<e>(enO)C</e>s', 'gard(<e>enO)C</e>s'],
  ['both start on punctuation, the emphasis goes on', 'gard<e>O(Cen)</e>s', 'gardOE(ECEenE)s'],
  ['the other mark first, both end on punctuation', 'gardO(<e>en)</e>Cs', 'gardO(Een)ECs'],
  ['both start on punctuation, the other mark goes on', 'gardO<e>(en</e>)Cs', 'gardOE(enE)Cs'],
  ['whitespace inside both', 'gard<e> OenC </e>s', 'gard OEenEC s'],
  ['whitespace inside the other mark only', 'gardO <e>en</e> Cs', 'gardO EenE Cs', 'keeps'],
  ['whitespace inside the other mark, expelled', 'gard<e>O en C</e>s', 'gard OEenEC s', 'expels'],
]
const fill = (template: string, [delim, open, close]: (typeof EMPHASIS)[number], [o, c]: (typeof NEIGHBOURS)[number]) =>
  template.replace(/<e>|<\/e>|[EOC]/g, (k) => ({ '<e>': open, '</e>': close, E: delim, O: o, C: c })[k]!)
const NEIGHBOUR_ROWS: Row[] = EMPHASIS.flatMap((emphasis) =>
  NEIGHBOURS.flatMap((neighbour) =>
    NEIGHBOUR_CASES.filter(([, , , only]) => !only || (only === 'keeps' ? neighbour[3] : !neighbour[3] && neighbour[0].startsWith('<'))).map(
      ([name, input, normal]): Row => [`${emphasis[0]} and ${neighbour[2]}: ${name}`, fill(input, emphasis, neighbour), fill(normal, emphasis, neighbour)],
    ),
  ),
)

const TABLES: Row[] = [
  ['simple table', '| a | b |\n| --- | --- |\n| 1 | 2 |'],
  ['table with widths', '| a | b |\n| --- | ------- |\n| 1 | 2 |'],
  ['widths in their smallest form', '| a | b |\n| -- | ------ |\n| 1 | 2 |', '| a | b |\n| --- | --------- |\n| 1 | 2 |'],
  ['delimiter mirroring the header reads as equal', '| name | value |\n| ---- | ----- |\n| x | y |', '| name | value |\n| --- | --- |\n| x | y |'],
  [
    'table with widths and both comments',
    '| a | b | c |\n| --- | ------ | --- |\n| 1 | 2 | 3 |\n| 4 | 5 | 6 |\n<!-- table-width: 60% -->\n<!-- table-fill: r1=red r2c0=blue -->',
  ],
  ['fill comment alone', '| a | b |\n| --- | --- |\n| 1 | 2 |\n<!-- table-fill: r0c1=green -->'],
  ['width below 20 is not a width', '| a | b |\n| --- | --- |\n| 1 | 2 |\n<!-- table-width: 10% -->', '| a | b |\n| --- | --- |\n| 1 | 2 |'],
  ['formula text unescaped', '| a | b | sum |\n| --- | --- | --- |\n| 1 | 2 | =SUM(A2:B2) |'],
  ['formula with one star', '| a | b |\n| --- | --- |\n| 2 | =A2*3 |'],
  ['pipe in a cell', '| a \\| b | c |\n| --- | --- |\n| 1 | 2 |'],
  ['marks in a cell', '| **a** | `b` |\n| --- | --- |\n| [l](https://x.org) | c |'],
  ['empty cell', '| a | b |\n| --- | --- |\n|  | 2 |'],
  ['picture in a cell', `| a | b |\n| --- | --- |\n| ![p](ml:img/${UUID_A}) | ![q](ml:img/${UUID_B}){width=50} |`],
  [
    'picture in a table Markdown cannot say',
    `<table><tr><th colspan="2"><p>wide</p></th></tr><tr><td><p>1</p></td><td><img src="ml:img/${UUID_A}" data-width="40"></td></tr></table>`,
    `<table><tr><th colspan="2"><p>wide</p></th></tr><tr><td><p>1</p></td><td><img src="${PLACEHOLDER_GIF}" data-ml-src="ml:img/${UUID_A}" data-width="40"></td></tr></table>`,
  ],
  [
    'picture in such a table whose width is no number takes the full width',
    `<table><tr><th colspan="2"><p>wide</p></th></tr><tr><td><p>1</p></td><td><img src="ml:img/${UUID_A}" data-width="wide"></td></tr></table>`,
    `<table><tr><th colspan="2"><p>wide</p></th></tr><tr><td><p>1</p></td><td><img src="${PLACEHOLDER_GIF}" data-ml-src="ml:img/${UUID_A}"></td></tr></table>`,
  ],
  [
    'table Markdown cannot say is HTML',
    '<table data-table-width="50"><tr><th colspan="2"><p>wide</p></th></tr><tr><td data-fill="red"><p>1</p></td><td><p>2</p></td></tr></table>',
  ],
]

const MEDIA: Row[] = [
  ['picture', `![A photo](ml:img/${UUID_A})`],
  ['picture with title and size', `![A photo](ml:img/${UUID_A} "On the beach"){width=50 align=center}`],
  ['picture of a stored file', `![scan](ml:file/${UUID_B})`],
  ['attachment', `[report.pdf|1.2 MB|application/pdf](ml:file/${UUID_B})`],
  ['attachment without type', `[notes.bin|12 B|](ml:file/${UUID_B})`],
  ['attachment whose name is written with escapes', `[scan \\[1\\] a\\*b.pdf|1.2 MB|application/pdf](ml:file/${UUID_B})`],
  ['pictures apart by many lines', `![a](ml:img/${UUID_A})\n\n\n\n![b](ml:img/${UUID_B})`, `![a](ml:img/${UUID_A})\n\n![b](ml:img/${UUID_B})`],
  ['picture then attachment', `![a](ml:img/${UUID_A})\n\n[f.txt|3 B|text/plain](ml:file/${UUID_B})`],
]

// Markdown whose first save used to change what the note says: each row reads
// back as it was written, or as the normal form it names.
const KEPT: Row[] = [
  ['code inside a link', '[`foo()`](https://example.org/docs)'],
  ['code inside bold', '**`x`**'],
  ['code inside part of a link', 'See [the `npm ci` docs](https://example.org).'],
  ['code inside italic and strike', '*a `b` c* and ~~`d`~~'],
  ['bold around code mid-word', 'a<strong>`x`</strong>b'],
  ['heading ending in a lone "#"', '## Issue \\#'],
  ['heading ending in an escaped closing sequence', '### foo \\###'],
  ['heading of only "#"', '# \\#'],
  ['paragraph starting with a tab', '&#9;foo'],
  ['adjacent bullet lists', '- a\n- b\n\n* c'],
  ['three adjacent bullet lists', '- a\n\n* b\n\n- c'],
  ['two blank lines do not end a list', '- a\n- b\n\n\n- c', '- a\n\n- b\n\n- c'],
  ['autolink with "*" and "_"', '<https://example.org/a*b*c_d_>'],
  ['list item starting with a heading', '- # Foo'],
  ['list item starting with a code block', '- ```\n  code\n  ```'],
  ['list item starting with a quote', '- > quoted'],
  ['empty link destination', '[link]()'],
  ['linked picture', '[![moon](moon.jpg)](/uri)'],
  ['linked stored picture with a size', `[![a](ml:img/${UUID_A})](https://example.org){width=50}`],
]

describe.each([
  ['Kept as written', KEPT],
  ['Editor core', CORE],
  ['Own nodes and marks', NODES],
  ['Emphasis next to other marks', NEIGHBOUR_ROWS],
  ['Tables', TABLES],
  ['Media references', MEDIA],
])('%s', (_, rows) => {
  it.each(rows)('%s', (_name, input, normal) => {
    const once = roundTrip(input)
    expect(once).toBe(normal ?? input)
    expect(roundTrip(once)).toBe(once)
  })
})

describe('reading', () => {
  it('reads a folded warning callout with its keyword and title', () => {
    const editor = headlessEditor('> [!warn]- Careful\n> Body')
    const callout = editor.state.doc.firstChild!
    expect(callout.type.name).toBe('callout')
    expect(callout.attrs).toMatchObject({ type: 'warning', folded: true, keyword: 'warn' })
    expect(callout.firstChild!.textContent).toBe('Careful')
    editor.destroy()
  })

  it('reads an empty task line in fenced code as code, without a marker in it', () => {
    const editor = headlessEditor('- [ ]\n\n```\n- [ ]\n```')
    const code = editor.state.doc.child(1)
    expect(code.type.name).toBe('codeBlock')
    expect(code.textContent).toBe('- [ ]')
    editor.destroy()
  })

  it('reads an empty task line as an empty unchecked task item', () => {
    const editor = headlessEditor('- [ ]')
    const item = editor.state.doc.firstChild!.firstChild!
    expect(item.type.name).toBe('taskItem')
    expect(item.attrs.checked).toBe(false)
    expect(item.textContent.replace(/\u200b/g, '')).toBe('')
    editor.destroy()
  })

  it('numbers two references to one definition alike', () => {
    const editor = headlessEditor('A[^1] B[^1]\n\n[^1]: One.')
    const labels: string[] = []
    editor.state.doc.descendants((n) => void (n.type.name === 'footnoteReference' && labels.push(n.attrs.label)))
    expect(labels).toEqual(['1', '1'])
    expect(editor.state.doc.lastChild!.type.name).toBe('footnotes')
    editor.destroy()
  })

  it('keeps the link of a script address out of the document', () => {
    const editor = headlessEditor('[x](javascript:alert(1)) [y](https://ok.example)')
    const hrefs: string[] = []
    editor.state.doc.descendants((n) => n.marks.forEach((m) => m.type.name === 'link' && hrefs.push(m.attrs.href)))
    expect(hrefs).toEqual(['https://ok.example'])
    editor.destroy()
  })

  // Spans as the HTML parser reads them: a column span above 1,000 counts 1,000, a bad one 1.
  it.each<[string, number]>([
    ['10000000', 1_000],
    ['1000', 1_000],
    ['2', 2],
    ['0', 1],
    ['-3', 1],
    ['wide', 1],
  ])('a cell with colspan="%s" spans %i columns', (span, columns) => {
    const editor = headlessEditor(`<table><tr><td colspan="${span}" rowspan="${span}">a</td></tr><tr><td>1</td></tr></table>`)
    expect(editor.state.doc.firstChild!.firstChild!.firstChild!.attrs.colspan).toBe(columns)
    editor.destroy()
  })

  // Widths come from pasted or stored HTML too: the delimiter row is written from the normalised percents.
  it.each<[string, string]>([
    ['0.3,0.7', '| --- | ------- |'],
    ['Infinity,1', '| --- | --- |'],
    ['1e9,1', `| ${'-'.repeat(27)} | --- |`],
    ['100000,1', `| ${'-'.repeat(27)} | --- |`],
    ['1,1', '| --- | --- |'],
    ['30,70', '| --- | ------- |'],
  ])('a table with the cell widths %s is written with %s', (widths, delimiter) => {
    const [a, b] = widths.split(',')
    const html = `<table><tr><th data-colwidth="${a}">a</th><th data-colwidth="${b}">b</th></tr><tr><td>1</td><td>2</td></tr></table>`
    expect(roundTrip(html)).toBe(`| a | b |\n${delimiter}\n| 1 | 2 |`)
  })

  it('reads a table’s widths, width and fills', () => {
    const editor = headlessEditor('| a | b |\n| -- | ------ |\n| 1 | 2 |\n<!-- table-width: 60% -->\n<!-- table-fill: r1=red -->')
    const table = editor.state.doc.firstChild!
    expect(table.attrs.tableWidth).toBe(60)
    expect(table.firstChild!.firstChild!.attrs.colwidth).toEqual([25])
    expect(table.child(1).child(1).attrs.fill).toBe('red')
    editor.destroy()
  })
})
