// Markdown as other programs write it, the rows of the reading table: each with
// what the editor shows (blocks, with the marks and links of their text) and what
// the first save after a character typed and removed writes. Read headless beside
// the editor and in Chromium by the browser tests.

/** A row: its name, the body as another program wrote it, what the editor shows, what the first save writes. */
export type OtherProgramsRow = [name: string, input: string, shows: string, saved: string]

export const OTHER_PROGRAMS_ROWS: OtherProgramsRow[] = [
  ['heading with a closing sequence', '# Title #\n\nText', 'heading(Title) paragraph(Text)', '# Title\n\nText'],
  ['heading ending in an escaped "#"', '### foo \\###', 'heading(foo ###)', '### foo \\###'],
  ['setext headings', 'Title\n=====\n\nSub\n---\n\nText', 'heading(Title) heading(Sub) paragraph(Text)', '# Title\n\n## Sub\n\nText'],
  ['star bullets and a loose list', '* a\n\n* b', 'bulletList(listItem(paragraph(a)) listItem(paragraph(b)))', '- a\n\n- b'],
  ['nested list by four spaces', '- a\n    - b\n- c', 'bulletList(listItem(paragraph(a) bulletList(listItem(paragraph(b)))) listItem(paragraph(c)))', '- a\n  - b\n- c'],
  ['two lists by their bullets', '- a\n+ b', 'bulletList(listItem(paragraph(a))) bulletList(listItem(paragraph(b)))', '- a\n\n* b'],
  ['numbered with ")"', '1) one\n2) two', 'orderedList(listItem(paragraph(one)) listItem(paragraph(two)))', '1. one\n2. two'],
  ['list item starting with a heading', '- # Foo\n- bar', 'bulletList(listItem(paragraph() heading(Foo)) listItem(paragraph(bar)))', '- # Foo\n- bar'],
  ['code in a link', 'See [the `npm ci` docs](https://example.org/docs).', 'paragraph(See [the ](https://example.org/docs)[`npm ci`](https://example.org/docs)[ docs](https://example.org/docs).)', 'See [the `npm ci` docs](https://example.org/docs).'],
  ['code in bold', '**`x`** and __`y`__', 'paragraph(**`x`** and **`y`**)', '**`x`** and **`y`**'],
  ['autolink with "*" and "_"', '<https://example.org/a*b_c_>', 'paragraph([https://example.org/a*b_c_](https://example.org/a*b_c_))', '<https://example.org/a*b_c_>'],
  [
    'reference link',
    '[text][ref] and [ref]\n\n[ref]: https://example.org/r "Title"',
    'paragraph([text](https://example.org/r) and [ref](https://example.org/r))',
    '[text](https://example.org/r "Title") and [ref](https://example.org/r "Title")',
  ],
  ['entities', '&copy; &amp; &#35; &quot;', 'paragraph(© & # ")', '© & # "'],
  ['hard break of two spaces', 'a  \nb', 'paragraph(a | b)', 'a\\\nb'],
  ['hard break of a backslash', 'a\\\nb', 'paragraph(a | b)', 'a\\\nb'],
  ['underscore emphasis', '_it_ and __bold__', 'paragraph(*it* and **bold**)', '*it* and **bold**'],
  ['thematic break of stars', 'a\n\n***\n\nb', 'paragraph(a) horizontalRule() paragraph(b)', 'a\n\n---\n\nb'],
  ['indented code block', 'Text\n\n    code line', 'paragraph(Text) codeBlock(code line)', 'Text\n\n```\ncode line\n```'],
  ['HTML block', '<div>hello <b>there</b></div>', 'paragraph(hello **there**)', 'hello **there**'],
  ['empty link destination', '[link]()', 'paragraph([link]())', '[link]()'],
  ['linked picture', '[![moon](https://example.org/moon.jpg)](https://example.org/)', 'image(moon)', '[![moon](https://example.org/moon.jpg)](https://example.org/)'],
  ['address with parentheses', '[x](https://example.org/a_(b))', 'paragraph([x](https://example.org/a_(b)))', '[x](https://example.org/a_\\(b\\))'],
  ['task list with star bullets', '* [x] done\n* [ ] open', 'taskList(taskItem(paragraph(done)) taskItem(paragraph(open)))', '- [x] done\n- [ ] open'],
  ['a paragraph starting with a tab', '&#9;indented', 'paragraph(\tindented)', '&#9;indented'],
  ['prices in dollars', 'Costs $5, or $10 with $2 off', 'paragraph(Costs $5, or $10 with $2 off)', 'Costs $5, or $10 with $2 off'],
  ['inline maths', 'Area $\\pi r^2$ here', 'paragraph(Area inlineMath() here)', 'Area $\\pi r^2$ here'],
]
