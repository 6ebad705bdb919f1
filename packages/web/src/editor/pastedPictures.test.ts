// @vitest-environment jsdom
import { describe, expect, it } from 'vitest'
import { PASTE_PICTURE_LIMIT, htmlHasContent, sanitizePastedHtml } from './pastedPictures'

const REF = 'ml:img/01890000-0000-8000-8000-000000000001'
const OWN_URL = 'blob:http://app.local/own-picture'
let n = 0
const options = (canStore = true) => ({ canStore, refForObjectUrl: (url: string) => (url === OWN_URL ? REF : null), newId: () => `p${++n}` })
const body = (html: string) => new DOMParser().parseFromString(`<body>${html}`, 'text/html').body

describe('sanitizePastedHtml', () => {
  it('40 web pictures: 30 pending, 10 left out, each pending one unwrapped from its figure', () => {
    const html = Array.from({ length: 40 }, (_, i) => `<figure><a href="https://site.test/${i}"><img src="https://site.test/p${i}.jpg" alt="p${i}" srcset="/p${i}@2x.jpg 2x"></a></figure>`).join('')
    const { html: out, report } = sanitizePastedHtml(html, options())
    expect(report!.pending).toHaveLength(PASTE_PICTURE_LIMIT)
    expect(report!.leftOut).toBe(10)
    const imgs = [...body(out).querySelectorAll('img')]
    expect(imgs).toHaveLength(30)
    for (const img of imgs) {
      expect(img.getAttribute('src')).toMatch(/^ml:pending\/p\d+$/)
      expect(img.hasAttribute('srcset')).toBe(false)
      expect(img.parentElement!.tagName).toBe('BODY')
    }
    expect(body(out).querySelectorAll('figure')).toHaveLength(0)
    expect(report!.pending[0]).toMatchObject({ source: 'https://site.test/p0.jpg', alt: 'p0', webArchive: true, srcset: ['https://site.test/p0@2x.jpg'] })
  })

  it.each<[string, string]>([
    ['width 1', '<p>Hi<img src="https://t.test/px.gif" width="1" height="1"></p>'],
    ['height 0', '<p>Hi<img src="data:image/gif;base64,R0lGOD" height="0"></p>'],
  ])('a tracking pixel (%s) goes without being counted', (_name, html) => {
    const { html: out, report } = sanitizePastedHtml(html, options())
    expect(report).toEqual({ pending: [], leftOut: 0 })
    expect(out).toBe('<p>Hi</p>')
  })

  it('an address this page made for a picture maps back to its reference, storing nothing', () => {
    const { html: out, report } = sanitizePastedHtml(`<img src="${OWN_URL}" alt="mine">`, options())
    expect(report).toEqual({ pending: [], leftOut: 0 })
    expect(body(out).querySelector('img')!.getAttribute('data-ml-src')).toBe(REF)
  })

  it.each<[string, string, number, number]>([
    ['a picture of this application', `<img data-ml-src="${REF}" src="data:image/gif;base64,R0lGOD">`, 0, 0],
    ['a same-origin path', '<img src="/icons/a.png">', 0, 0],
    ['a data: picture', '<img src="data:image/png;base64,iVBOR">', 1, 0],
    ['a foreign blob: picture', '<img src="blob:http://other/x">', 1, 0],
    ['a protocol-relative address is no same-origin path', '<img src="//cdn.test/x.png">', 0, 1],
    ['a file: address', '<img src="file:///etc/x.png">', 0, 1],
    ['a path the address parser reads as another site', '<img src="/\\cdn.test/x.png">', 0, 1],
    ['a start tag "image", which the parser reads as "img"', '<image src="data:image/png;base64,iVBOR">', 1, 0],
  ])('%s: %i pending, %i left out', (_name, html, pending, leftOut) => {
    const { report } = sanitizePastedHtml(html, options())
    expect(report!.pending).toHaveLength(pending)
    expect(report!.leftOut).toBe(leftOut)
  })

  it('an editor that stores no pictures leaves them out, and the empty wrappers with them', () => {
    const { html: out, report } = sanitizePastedHtml('<div><p><span><img src="data:image/png;base64,x"></span></p></div><p>text</p>', options(false))
    expect(report).toEqual({ pending: [], leftOut: 1 })
    expect(out).toBe('<p>text</p>')
  })

  it.each<[string, string, string]>([
    ['another site under the "image" tag becomes pending, its address gone', '<p><image src="https://t.test/a.png" alt="a"></p>', '<img src="ml:pending/p{n}" alt="a">'],
    ['a pending picture beside a picture left out is lifted out of their wrapper', '<p><span><img src="file:///x.png"></span><img src="data:image/png;base64,x"></p>', '<img src="ml:pending/p{n}">'],
  ])('%s', (_name, html, expected) => {
    const start = n + 1
    const { html: out } = sanitizePastedHtml(html, options())
    expect(out).toBe(expected.replace('{n}', String(start)))
  })

  it('thousands of pictures left out of one block are settled in one walk, not one walk of the block each', () => {
    const html = `<div>${'<span><img src="file:///x.png"></span>'.repeat(2_000)}<b>kept</b></div>`
    // Each look into the block reads its descendants; count those looks.
    let looks = 0
    const query = Element.prototype.querySelector
    const text = Object.getOwnPropertyDescriptor(Node.prototype, 'textContent')!
    Element.prototype.querySelector = function (this: Element, sel: string) {
      looks++
      return query.call(this, sel)
    } as typeof query
    Object.defineProperty(Node.prototype, 'textContent', {
      ...text,
      get(this: Node) {
        looks++
        return text.get!.call(this)
      },
    })
    let out: ReturnType<typeof sanitizePastedHtml>
    try {
      out = sanitizePastedHtml(html, options(false))
    } finally {
      Element.prototype.querySelector = query
      Object.defineProperty(Node.prototype, 'textContent', text)
    }
    expect(out.report!.leftOut).toBe(2_000)
    expect(out.html).toBe('<div><b>kept</b></div>')
    expect(looks).toBeLessThan(100)
  })

  it('HTML without pictures passes unchanged, without a report', () => {
    const html = '<p onclick="x()">plain <b>text</b></p>'
    expect(sanitizePastedHtml(html, options())).toEqual({ html, report: null })
  })

  it('reads the HTML inertly: no picture of it starts loading', () => {
    const created: string[] = []
    const original = document.createElement.bind(document)
    document.createElement = ((tag: string) => {
      created.push(tag)
      return original(tag)
    }) as typeof document.createElement
    try {
      sanitizePastedHtml('<img src="https://t.test/a.png" onerror="window.hit=1">', options())
    } finally {
      document.createElement = original
    }
    expect(created).not.toContain('img')
    expect((window as { hit?: number }).hit).toBeUndefined()
  })
})

describe('htmlHasContent', () => {
  it.each<[string, string, boolean]>([
    ['text', '<p>Hello</p>', true],
    ['a picture of this application', `<img data-ml-src="${REF}">`, true],
    ['only a foreign picture', '<img src="https://x.test/a.png">', false],
    ['nothing', '', false],
  ])('%s → %s', (_name, html, has) => {
    expect(htmlHasContent(html)).toBe(has)
  })
})
