// @vitest-environment jsdom
import { describe, expect, it } from 'vitest'
import { Editor } from '@tiptap/core'
import { editorExtensions, EDITOR_PARSE_OPTIONS } from './extensions'
import { serializeMarkdown } from './markdownWriter'
import { filterPastedHtml, pastedStyle } from './pasteStyles'
import { headlessEditor, roundTrip } from './testing/headless'

describe('pasted styles', () => {
  it.each<[string, string, string]>([
    ['color: #E03131; position: fixed', 'span', 'color: #e03131'],
    ['color: #123456', 'span', ''],
    ['font-family: "ui-serif", Georgia, Cambria, serif', 'span', 'font-family: ui-serif, Georgia, Cambria, serif'],
    ['font-family: Comic Sans', 'span', ''],
    ['font-size: 1.25em', 'span', 'font-size: 1.25em'],
    ['font-size: 13px', 'span', ''],
    ['background-color: rgba(255,107,107,0.35)', 'mark', 'background-color: rgba(255,107,107,0.35)'],
    ['background-color: yellow', 'mark', ''],
    ['text-align: center', 'p', 'text-align: center'],
  ])('%j on %s keeps %j', (style, tag, kept) => {
    expect(pastedStyle(style, tag)).toBe(kept)
  })

  it('rewrites the styles of a pasted fragment', () => {
    expect(filterPastedHtml('<p><span style="color: red">a</span><span style="color: #1971c2">b</span></p>')).toBe(
      '<p><span>a</span><span style="color: #1971c2">b</span></p>',
    )
  })
})

describe('pasted HTML', () => {
  const PICTURE = 'ml:img/0b5e7c2a-4d4e-4f55-9a43-1c2b3d4e5f60'
  const FILE = 'ml:file/0b5e7c2a-4d4e-4f55-9a43-1c2b3d4e5f61'
  it.each<[string, string, string]>([
    ['scripts and styles go', '<p>a<script>window.x = 1</script>b</p><style>p { color: red }</style>', '<p>ab</p>'],
    ['event handlers go', '<p onclick="x()" onmouseover="y()">a</p>', '<p>a</p>'],
    ['frames, objects and svg go', '<iframe srcdoc="<p>in</p>"></iframe><object data="x"></object><svg onload="x()"><circle r="1"/></svg><p>t</p>', '<p>t</p>'],
    ['a picture from elsewhere leaves its alt text', '<p>x<img src="https://example.com/p.png" alt="A chart" onerror="x()">y</p>', '<p>xA charty</p>'],
    ['a picture without alt text leaves nothing', '<p>x<img src="/p.png"></p>', '<p>x</p>'],
    ['a picture claiming an outside store address is dropped', '<img src="data:image/gif;base64,R0lGOD" data-ml-src="https://example.com/t.png" alt="t">', 't'],
    ['a picture of this device stays', `<img src="data:image/gif;base64,R0lGOD" data-ml-src="${PICTURE}" alt="mine">`, `<img src="data:image/gif;base64,R0lGOD" data-ml-src="${PICTURE}" alt="mine">`],
    ['a script address becomes an empty link', '<a href="javascript:alert(1)">x</a>', '<a href="#" rel="noopener noreferrer">x</a>'],
    ['a file of this device stays', `<a data-attachment="true" href="${FILE}" data-filename="f.pdf">f.pdf</a>`, `<a data-attachment="true" href="${FILE}" data-filename="f.pdf" rel="noopener noreferrer">f.pdf</a>`],
    ['the attributes the nodes read stay', '<ul data-type="taskList"><li data-type="taskItem" data-checked="true">done</li></ul>', '<ul data-type="taskList"><li data-type="taskItem" data-checked="true">done</li></ul>'],
    ['a paragraph separator is two breaks, a line separator one', '<p>a\u2029b\u2028c</p>', '<p>a<br><br>b<br>c</p>'],
    ['an empty paragraph keeps its breaks as empty paragraphs', '<p>a</p><p><br><br></p><p>b</p>', '<p>a</p><p></p><p></p><p>b</p>'],
    ['a div holding a no-break space is one empty paragraph', '<p>a</p><div><span>&nbsp;</span></div><p>b</p>', '<p>a</p><p></p><p>b</p>'],
    ['an empty paragraph without a break holds no line', '<p>a</p><p> </p><p>b</p>', '<p>a</p><p>b</p>'],
    ['a break between two blocks is an empty paragraph', '<p>a</p>\n<br>\n<p>b</p>', '<p>a</p>\n<p></p>\n<p>b</p>'],
    ['a break inside text stays', '<p>a<br>b</p>', '<p>a<br>b</p>'],
    ['a background picture in a style goes', '<p style="background-image: url(/p.png); text-align: center">s</p>', '<p style="text-align: center">s</p>'],
  ])('%s', (_, html, out) => {
    expect(filterPastedHtml(html)).toBe(out)
  })
})

describe('pasting HTML into the editor', () => {
  if (typeof ClipboardEvent === 'undefined')
    Object.assign(globalThis, { ClipboardEvent: class extends Event { clipboardData = null } })

  it('keeps the blank lines of another application', () => {
    const editor = new Editor({ extensions: editorExtensions({}), content: '', parseOptions: EDITOR_PARSE_OPTIONS })
    try {
      editor.view.pasteHTML('<p>one</p><p><br></p><p><br></p><p>two</p><br><p>three\u2029four</p>')
      const blocks: string[] = []
      editor.state.doc.forEach((n) => {
        let line = ''
        n.forEach((c) => (line += c.type.name === 'hardBreak' ? '|' : (c.text ?? '')))
        blocks.push(line)
      })
      // The paragraph separator: two line breaks inside its paragraph.
      expect(blocks).toEqual(['one', '', '', 'two', '', 'three||four'])
    } finally {
      editor.destroy()
    }
  })

  it('keeps the text of pictures and dangerous links, and no picture or script address', () => {
    const editor = new Editor({ extensions: editorExtensions({}), content: '', parseOptions: EDITOR_PARSE_OPTIONS })
    try {
      editor.view.pasteHTML(
        '<p>Chart: <img src="https://example.com/c.png" alt="sales by month"> as of May</p>' +
          '<p><a href="javascript:alert(1)">do it</a> and <a href="https://example.com/">a site</a></p><script>window.x = 1</script>',
      )
      const json = JSON.stringify(editor.getJSON())
      expect(editor.getText()).toContain('Chart: sales by month as of May')
      expect(json).not.toContain('"image"')
      expect(json).not.toContain('javascript:')
      expect(json).toContain('https://example.com/')
      expect(editor.getText()).not.toContain('window.x')
    } finally {
      editor.destroy()
    }
  })

  // Values the nodes take from "data-" attributes are written into the note's Markdown: a value
  // that Markdown could not hold would turn into other blocks when the note is read again.
  const FILE = 'ml:file/0b5e7c2a-4d4e-4f55-9a43-1c2b3d4e5f61'
  it.each<[string, string, string]>([
    ['a callout type holding a heading', '<div data-type="callout" data-callout="note]+ x\n\n# Heading"><div data-type="calloutTitle">T</div><p>body</p></div>', '> [!info]+ T\n> body'],
    ['a callout keyword holding a heading', '<div data-type="callout" data-callout="info" data-keyword="zz] x\n\n# Heading"><div data-type="calloutTitle">T</div><p>body</p></div>', '> [!info]+ T\n> body'],
    ['a callout keyword of its type', '<div data-type="callout" data-callout="warning" data-keyword="attention"><div data-type="calloutTitle">T</div><p>body</p></div>', '> [!attention]+ T\n> body'],
    ['a note link whose target holds a link', '<p>a <span data-type="wikiLink" data-target="x]] [evil](javascript:alert(1)) [[y">q</span> b</p>', 'a q b'],
    ['a note link whose label holds its end', '<p>a <span data-type="wikiLink" data-target="x" data-label="l]]z">q</span> b</p>', 'a q b'],
    ['a note link over two lines', '<p>a <span data-type="wikiLink" data-target="x\ny">q</span> b</p>', 'a q b'],
    ['a note link with its label', '<p>a <span data-type="wikiLink" data-target="Other note" data-label="see">see</span> b</p>', 'a [[Other note|see]] b'],
    ['a footnote label holding a heading', '<p>a<sup data-type="footnoteReference" data-label="n ]: evil\n\n# H"></sup></p><section data-type="footnotes"><div data-type="footnote" data-label="n ]: evil\n\n# H"><p>note</p></div></section>', 'a[^n-:-evil-#-H]\n\n[^n-:-evil-#-H]: note'],
    ['an attachment pointing elsewhere', '<a data-attachment="true" href="https://example.com/x.exe" data-filename="report.pdf" data-filesize="12 KB" data-mimetype="application/pdf">report.pdf</a>', '[report.pdf](https://example.com/x.exe)'],
    ['an attachment whose name holds a heading', `<a data-attachment="true" href="${FILE}" data-filename="a|b\n\n# H" data-filesize="1 KB" data-mimetype="text/plain">a</a>`, 'a'],
    ['an attachment whose size holds a bracket', `<a data-attachment="true" href="${FILE}" data-filename="f.txt" data-filesize="1]" data-mimetype="text/plain">f.txt</a>`, 'f.txt'],
    ['an attachment of this device', `<a data-attachment="true" href="${FILE}" data-filename="f (1).pdf" data-filesize="1.2 MB" data-mimetype="application/pdf">f.pdf</a>`, `[f (1).pdf|1.2 MB|application/pdf](${FILE})`],
    ['a link title with a blank line', '<p><a href="https://example.com/" title="t\n\n# H">x</a></p>', '[x](https://example.com/ "t # H")'],
    ['a picture text and title with blank lines', '<img src="data:image/gif;base64,R0lGOD" data-ml-src="ml:img/0b5e7c2a-4d4e-4f55-9a43-1c2b3d4e5f60" alt="a\n\n# H" title="t\r\n\r\n# H">', '![a # H](ml:img/0b5e7c2a-4d4e-4f55-9a43-1c2b3d4e5f60 "t # H")'],
  ])('%s keeps the Markdown it is written as', (_, html, markdown) => {
    const editor = headlessEditor('')
    try {
      editor.view.pasteHTML(html)
      const written = serializeMarkdown(editor.state.doc)
      expect(written.slice(0, markdown.length)).toBe(markdown)
      expect(roundTrip(written)).toBe(written)
    } finally {
      editor.destroy()
    }
  })
})
