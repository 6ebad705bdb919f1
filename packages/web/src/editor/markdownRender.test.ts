// @vitest-environment jsdom
// The renderer's edge cases: callouts, links and pictures, the sanitiser and
// its allow-list, checklists, tables, footnotes across two documents.
import { beforeAll, describe, expect, it } from 'vitest'
import { maybePlainRender, prepareRenderer, renderMarkdown, renderMarkdownHtml, showHeldPictures } from './markdownRender'
import { MIN_COLUMN_PX } from './tableFormula'

const UUID = '0f8fad5b-d9cb-469f-a165-70867728950e'

function dom(html: string): HTMLElement {
  const div = document.createElement('div')
  // The test inspects the result; it never becomes part of a live page.
  div.innerHTML = html
  return div
}
const render = (md: string) => dom(renderMarkdownHtml(md))

beforeAll(async () => {
  localStorage.setItem('marrowleaf.favicons', '0')
  await prepareRenderer('$x$ ```js\n```')
})

describe('callouts', () => {
  it('a folded warning renders a closed details element titled by its title', () => {
    const details = render('> [!warning]- Careful\n> Body').querySelector('details')!
    expect(details.hasAttribute('open')).toBe(false)
    expect(details.className).toBe('ml-callout ml-callout-warning')
    expect(details.querySelector('summary')!.textContent).toContain('Careful')
    expect(details.querySelector('.ml-callout-body')!.textContent).toBe('Body')
  })

  it.each([
    ['> [!warn]-\n> Body', 'Warning', false],
    ['> [!tip]\n> Body', 'Tip', true],
    ['> [!foo]+\n> x', 'Info', true],
    ['> [!seealso]+\n> x', 'See also', true],
  ])('%j is titled %s', (md, title, open) => {
    const details = render(md).querySelector('details')!
    expect(details.querySelector('summary strong')!.textContent).toBe(title)
    expect(details.hasAttribute('open')).toBe(open)
  })

  it('a plain quote is a blockquote with its inside rendered', () => {
    const quote = render('> **a**\n> b').querySelector('blockquote')!
    expect(quote.querySelector('strong')!.textContent).toBe('a')
  })
})

describe('links and pictures', () => {
  it.each<[string, string]>([
    ['[x](javascript:alert(1))', '#'],
    ['[x]( javascript:alert(1))', '#'],
    ['[x](java\tscript:alert(1))', '#'],
    ['[x](JaVaScRiPt:alert(1))', '#'],
    ['[x](vbscript:msgbox)', '#'],
    ['[x](data:text/html,<script>alert(1)</script>)', '#'],
    ['[x](marrowleaf://note/abc)', '#'],
    ['[x]()', '#'],
    ['[x](https://example.com/a_b_c)', 'https://example.com/a_b_c'],
    ['[x](mailto:a@b.c)', 'mailto:a@b.c'],
    ['[x](/relative/path)', '/relative/path'],
    ['<https://example.com/x_y_z>', 'https://example.com/x_y_z'],
    ['<a@example.com>', 'mailto:a@example.com'],
    // Parentheses inside an address pair up, as CommonMark reads them.
    ['[x](https://example.org/a(b))', 'https://example.org/a(b)'],
    ['[x](https://example.org/a(b)c(d)) after', 'https://example.org/a(b)c(d)'],
  ])('%j links to %j', (md, href) => {
    const a = render(md).querySelector('a')!
    expect(a.getAttribute('href')).toBe(href)
    expect(a.getAttribute('rel')).toBe('noopener noreferrer')
  })

  it.each([
    ['![p](file:///etc/passwd)', null],
    ['![p](javascript:alert(1))', null],
    ['![p]( javascript:alert(1))', null],
    ['![p](data:text/html;base64,PHNjcmlwdD4=)', null],
    ['![p](https://example.com/a.png)', 'https://example.com/a.png'],
    [`![p](ml:img/${UUID})`, `ml:img/${UUID}`],
    ['![p](pictures/a.png)', 'pictures/a.png'],
    // Protocol-relative addresses fetch from another host.
    ['![b](//evil.example/p.png)', null],
    ['![b](/\\evil.example/p.png)', null],
    ['![b](\\\\\\\\evil.example/p.png)', null],
    ['<p><img src="//evil.example/x"></p>', null],
    ['<p><img src=" /\\evil.example/x"></p>', null],
  ])('%j shows the picture %j', (md, src) => {
    expect(render(md).querySelector('img')?.getAttribute('src') ?? null).toBe(src)
  })

  it('a link whose address holds parentheses leaves no stray ")" after it', () => {
    expect(render('[x](https://example.org/a(b)) after').textContent).toBe('x after')
  })

  it('a picture takes its width and placement from the suffix', () => {
    const out = render(`![p](ml:img/${UUID}){width=40 align=center}`)
    expect(out.querySelector('img')!.getAttribute('style')).toContain('width: 40%')
    expect(out.querySelector('div')!.getAttribute('style')).toContain('text-align: center')
  })

  it('an attachment is a chip with its name and size', () => {
    const chip = render(`[report.pdf|1.2 MB|application/pdf](ml:file/${UUID})`).querySelector('span')!
    expect(chip.textContent).toBe('\u{1f4ce} report.pdf (1.2 MB)')
    expect(chip.getAttribute('title')).toContain('only accessible within Marrowleaf')
  })

  it('wiki links show their label or display text in italics', () => {
    const ems = Array.from(render('[[Trip#Day 1|plan]] and [[Trip#Day 1]] and ![[x]]').querySelectorAll('em')).map((e) => e.textContent)
    expect(ems).toEqual(['plan', 'Trip \u203a Day 1'])
  })
})

describe('pictures of other sites', () => {
  const body = [
    '![remote](https://pictures.example/a.png){width=40}',
    '![plain](http://pictures.example/b.png)',
    '<p><img src="HTTPS://pictures.example/c.png" alt="in html"></p>',
    `![stored](ml:img/${UUID})`,
    '![inline](data:image/png;base64,iVBORw0KGgo=)',
    '![here](pictures/d.png)',
  ].join('\n\n')
  const sources = (root: ParentNode) => Array.from(root.querySelectorAll('img')).map((i) => i.getAttribute('src'))

  it('are kept with their addresses for exports, whose document policy keeps them from loading', () => {
    expect(sources(dom(renderMarkdown(body)))).toEqual([
      'https://pictures.example/a.png',
      'http://pictures.example/b.png',
      'HTTPS://pictures.example/c.png',
      `ml:img/${UUID}`,
      'data:image/png;base64,iVBORw0KGgo=',
      'pictures/d.png',
    ])
  })

  it('are held for the print view and shares, each showing its alternative text, until the reader asks', () => {
    const held = dom(renderMarkdown(body, { remotePictures: 'hold' }))
    expect(sources(held)).toEqual([null, null, null, `ml:img/${UUID}`, 'data:image/png;base64,iVBORw0KGgo=', 'pictures/d.png'])
    expect(Array.from(held.querySelectorAll('img.ml-held-picture')).map((i) => [i.getAttribute('alt'), i.getAttribute('style') ?? ''])).toEqual([
      ['remote', expect.stringContaining('width: 40%')],
      ['plain', expect.any(String)],
      ['in html', ''],
    ])
    expect(showHeldPictures(held)).toBe(3)
    expect(sources(held)).toEqual(sources(dom(renderMarkdown(body))))
    expect(held.querySelectorAll('.ml-held-picture, [data-ml-src]')).toHaveLength(0)
  })

  it('a body cannot hold a picture of its own making that the choice would load', () => {
    const forged = dom(
      renderMarkdown('<p><img class="ml-held-picture" data-ml-src="https://evil.example/x" alt="a"><span class="ml-held-picture" data-ml-src="javascript:alert(1)">b</span></p>', {
        remotePictures: 'hold',
      }),
    )
    expect(forged.querySelectorAll('[data-ml-src]')).toHaveLength(0)
    expect(showHeldPictures(forged)).toBe(0)
  })
})

describe('the sanitiser', () => {
  it('an HTML block keeps neither event attributes nor positioning, only the colour', () => {
    const div = render('<div onclick="alert(1)" style="position:fixed;color:red">x</div>').querySelector('div')!
    expect(div.getAttribute('onclick')).toBeNull()
    expect(div.getAttribute('style')).toBe('color: red')
  })

  it.each([
    ['script', '<div><script>window.__x = 1</script>kept</div>', 'script'],
    ['img onerror', '<p><img src="x" onerror="window.__x=1">kept</p>', '[onerror]'],
    ['svg onload', '<div><svg onload="window.__x=1"><circle r="1"/></svg>kept</div>', 'svg'],
    ['a javascript href', '<p><a href=" javascript:window.__x=1">kept</a></p>', 'a[href^=" javascript"]'],
    ['iframe srcdoc', '<div><iframe srcdoc="<script>parent.__x=1</script>"></iframe>kept</div>', 'iframe'],
    ['details ontoggle', '<details open ontoggle="window.__x=1"><summary>kept</summary></details>', '[ontoggle]'],
    ['svg animate href', '<div><svg><a><animate attributeName="href" values="javascript:alert(1)"/><text>x</text></a></svg>kept</div>', 'svg, animate'],
    ['svg use', '<div><svg><use href="data:image/svg+xml,<svg id=x onload=alert(1)>"/></svg>kept</div>', 'use'],
    ['foreignObject', '<div><svg><foreignObject><img src=x onerror=alert(1)></foreignObject></svg>kept</div>', 'foreignObject, img'],
    ['formaction', '<div><form><button formaction="javascript:alert(1)">b</button></form>kept</div>', 'form, button, [formaction]'],
    ['MathML action', '<div><math><maction actiontype="statusline"><mtext>x</mtext></maction></math>kept</div>', 'maction'],
    ['style element', '<div><style>*{background:url(x)}</style>kept</div>', 'style'],
    ['a url() in a style', '<div style="background:url(https://evil.example/x)">kept</div>', '[style*="url"]'],
    ['an escaped url() in a style', '<div style="background:u\\72l(x)">kept</div>', '[style]'],
    ['popover', '<div popover="auto" popovertarget="x">kept</div>', '[popover], [popovertarget]'],
    ['class names', '<div class="fixed inset-0 ml-spoiler">kept</div>', '.fixed'],
    // Trees that a second parse would read differently from the first.
    ['a mutation through MathML and style', '<div><math><mtext><table><mglyph><style><img src=x onerror=alert(1)></style></mglyph></table></mtext></math>kept</div>', '[onerror], style, mglyph'],
    ['a mutation through noscript', '<div>kept<noscript><p title="</noscript><img src=x onerror=alert(1)>"></noscript></div>', '[onerror], noscript'],
    ['a comment that closes at once', '<div><!--><img src=x onerror=alert(1)>-->kept</div>', '[onerror]'],
    ['a mutation through a form', '<div>kept<form><math><mtext></form><form><mglyph><style></math><img src onerror=alert(1)></div>', '[onerror], form, style'],
  ])('removes %s', (_, html, selector) => {
    const out = render(html)
    expect(out.querySelector(selector)).toBeNull()
    expect(out.textContent).toContain('kept')
  })

  it('keeps the spoiler classes in HTML blocks', () => {
    expect(render('<p><span class="ml-spoiler x">s</span></p>').querySelector('span')!.className).toBe('ml-spoiler')
  })

  it('rebuilds an editor task list as a checklist', () => {
    const out = render('<ul data-type="taskList"><li data-checked="true"><p>done</p></li><li data-checked="false"><p>open</p></li></ul>')
    const items = out.querySelectorAll('li')
    expect(items).toHaveLength(2)
    expect(items[0].innerHTML).toContain('line-through')
    expect(items[1].innerHTML).not.toContain('line-through')
  })
})

describe('blocks and inline forms', () => {
  it('"- [x] done" is a checked, struck-through checklist item', () => {
    const li = render('- [x] done\n- [ ] open').querySelectorAll('li')
    expect(li[0].textContent).toContain('done')
    expect(li[0].innerHTML).toContain('#1e40af')
    expect(li[0].querySelector('span[style*="line-through"]')!.textContent).toBe('done')
    expect(li[1].querySelector('span[style*="line-through"]')).toBeNull()
  })

  it.each<[string, string]>([
    ['# Title', '<h1>Title</h1>'],
    ['###### Six', '<h6>Six</h6>'],
    ['a\n\n---\n\nb', '<p>a</p>\n<hr>\n<p>b</p>'],
    ['line one\\\nline two', '<p>line one<br>line two</p>'],
    ['**b** *i* ~~s~~ ***bi***', '<p><strong>b</strong> <em>i</em> <del>s</del> <strong><em>bi</em></strong></p>'],
    ['==hi== a==b', '<p><mark>hi</mark> a==b</p>'],
    ['snake_case and _it_ and __b__', '<p>snake_case and <em>it</em> and <strong>b</strong></p>'],
    ['5\\*3\\*2 \\[x\\] \\==y', '<p>5*3*2 [x] ==y</p>'],
    ['`a*b*` and ``x`y``', '<p><code>a*b*</code> and <code>x`y</code></p>'],
    ['&lt;b&gt; AT&T &amp;copy;', '<p>&lt;b&gt; AT&amp;T &amp;copy;</p>'],
    ['Hello&nbsp;world', '<p>Hello\u00a0world</p>'],
    ['<u>u</u> x<sup>2</sup> H<sub>2</sub>O', '<p><u>u</u> x<sup>2</sup> H<sub>2</sub>O</p>'],
    ['<span style="color: #e03131; position: fixed">red</span>', '<p><span style="color: #e03131">red</span></p>'],
    ['<span style="color: expression(alert(1))">x</span>', '<p>x</p>'],
    ['<mark style="background-color: rgba(255, 107, 107, 0.35)">m</mark>', '<p><mark style="background-color: rgba(255, 107, 107, 0.35)">m</mark></p>'],
    ['1. a\n2. b', '<ol><li>a</li><li>b</li></ol>'],
    ['- a\n  - b\n- c', '<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul>'],
    ['- a\n\n- b', '<ul><li>a</li><li>b</li></ul>'],
    ['    code <x>', '<pre style="overflow-x: auto"><code>code &lt;x&gt;</code></pre>'],
    ['```\n<b>\n```', '<pre style="overflow-x: auto"><code>&lt;b&gt;</code></pre>'],
    ['> ```\n> quoted\n> ```', '<blockquote style="margin: 0.75em 0; padding-left: 1em; border-left: 3px solid #d4d4d4; color: #525252"><pre style="overflow-x: auto"><code>quoted</code></pre></blockquote>'],
  ])('%j', (md, html) => {
    expect(dom(renderMarkdownHtml(md)).innerHTML).toBe(dom(html).innerHTML)
  })

  it('highlights code in a known language once prepared, and leaves others plain', () => {
    expect(render('```js\nconst a = 1\n```').querySelector('.hljs-keyword')!.textContent).toBe('const')
    expect(render('```nosuchlang\nconst a\n```').querySelector('code')!.innerHTML).toBe('const a')
  })

  it('renders maths as MathML without running anything', () => {
    const out = render('Area $\\pi r^2$ and\n\n$$\\href{javascript:alert(1)}{x}$$')
    expect(out.querySelectorAll('math')).toHaveLength(2)
    expect(out.querySelector('a')).toBeNull()
    expect(render('$5 and $6').textContent).toBe('$5 and $6')
  })

  it('renders a table with its header, widths, width and fills', () => {
    const table = render('| a | b |\n| -- | ------ |\n| 1 \\| 2 | 3 |\n<!-- table-width: 60% -->\n<!-- table-fill: r1c1=red -->').querySelector('table')!
    expect(table.getAttribute('style')).toContain('width: 60%')
    expect(Array.from(table.querySelectorAll('col')).map((c) => c.getAttribute('style'))).toEqual(['width: 25%', 'width: 75%'])
    expect(table.querySelectorAll('th')).toHaveLength(2)
    expect(table.querySelector('td')!.textContent).toBe('1 | 2')
    expect(table.querySelectorAll('td')[1].getAttribute('style')).toContain('background-color: rgba(255, 107, 107, 0.35)')
  })
})

describe('table width', () => {
  it.each([
    ['two columns', '| a | b |\n| - | - |\n| 1 | 2 |', 2],
    ['twelve columns, the widest row counting', `| ${'h | '.repeat(3)}\n| - | - | - |\n| ${'x | '.repeat(12)}`, 12],
    ['a table without a header row', '| a | b | c |\n| d | e | f |', 3],
  ])('%s: each column keeps its least width and the table scrolls sideways in a wrapper', (_name, markdown, columns) => {
    const out = render(`before\n\n${markdown}\n\nafter`)
    const table = out.querySelector('table')!
    const wrapper = table.parentElement!
    expect(wrapper.localName).toBe('div')
    expect(wrapper.className).toBe('ml-table-scroll')
    expect(wrapper.style.overflowX).toBe('auto')
    expect(wrapper.children).toHaveLength(1)
    expect(table.style.minWidth).toBe(`${columns * MIN_COLUMN_PX}px`)
    expect(out.querySelectorAll('p')).toHaveLength(2)
  })
})

describe('table fills', () => {
  it.each([
    ['a colour', 'red', true],
    ['a name every object answers', 'constructor', false],
    ['another', 'tostring', false],
    ['no colour', 'mauve', false],
  ])('%s (%s) fills the cell only when it is one of the fills', (_name, fill, filled) => {
    const out = render(`| a | b |\n| - | - |\n| 1 | 2 |\n<!-- table-fill: r1c0=${fill} -->`)
    const cell = out.querySelectorAll('td')[0] as HTMLElement
    expect(cell.textContent).toBe('1')
    expect(cell.getAttribute('style')!.includes('background-color'), fill).toBe(filled)
    expect(cell.getAttribute('style')).not.toMatch(/function|native code/)
  })
})

describe('footnotes', () => {
  it('two notes rendered into one page number their anchors apart', () => {
    const first = render('A[^1]\n\n[^1]: one')
    const second = render('B[^x]\n\n[^x]: two')
    const k1 = /^fn(\d+)-1$/.exec(first.querySelector('li')!.id)![1]
    const k2 = /^fn(\d+)-1$/.exec(second.querySelector('li')!.id)![1]
    expect(Number(k2)).toBe(Number(k1) + 1)
    expect(second.querySelector('sup a')!.getAttribute('href')).toBe(`#fn${k2}-1`)
  })

  it('numbers by first use, through definitions, inline notes and unused ones last', () => {
    const out = render('A[^b] B^[inline] C[^a]\n\n[^a]: sees[^c]\n\n[^b]: bee\n\n[^c]: sea\n\n[^z]: unused')
    const items = Array.from(out.querySelectorAll('section.footnotes li'))
    expect(items.map((li) => li.textContent!.replace('\u21a9\ufe0e', '').trim())).toEqual(['bee', 'inline', 'sees4', 'sea', 'unused'])
    expect(items[4].querySelector('.footnote-backref')).toBeNull()
    expect(items[0].querySelector('.footnote-backref')!.getAttribute('role')).toBe('doc-backlink')
    expect(out.querySelector('section')!.getAttribute('role')).toBe('doc-endnotes')
  })

  it('a reference used twice links back to its first use; an unknown one stays text', () => {
    const out = render('A[^1] B[^1] C[^9]\n\n[^1]: one')
    const refs = Array.from(out.querySelectorAll('sup a')).map((a) => a.id)
    expect(refs).toEqual([expect.stringMatching(/^fn\d+-ref-1-1$/), expect.stringMatching(/^fn\d+-ref-1-2$/)])
    expect(out.textContent).toContain('[^9]')
  })
})

describe('renderMarkdown and maybePlainRender', () => {
  it('never throws: it falls back to the escaped text', () => {
    const original = DOMParser.prototype.parseFromString
    DOMParser.prototype.parseFromString = () => {
      throw new Error('boom')
    }
    try {
      expect(renderMarkdown('<b>x</b>')).toBe('<pre>&lt;b&gt;x&lt;/b&gt;</pre>')
    } finally {
      DOMParser.prototype.parseFromString = original
    }
  })

  it('merges paragraphs alike into lines in the compact spacings', () => {
    const html = '<p>a</p><p>b</p><p style="text-align: center">c</p>'
    expect(maybePlainRender(html, 'normal')).toBe(html)
    expect(maybePlainRender(html, 'compact')).toBe('<p>a<br />b</p><p style="text-align: center">c</p>')
  })
})

describe('formula cells in rendered tables', () => {
  it('show their results; errors and text show their source', () => {
    const html = renderMarkdown(['| A | B |', '| --- | --- |', '| 1200 | =A2*2 |', '| =1/0 | =SUM(A2:A3) |'].join('\n'))
    expect(html).toContain('>2,400</td>')
    expect(html).toContain('>=1/0</td>')
    expect(html).toContain('>1,200</td>')
  })
})
