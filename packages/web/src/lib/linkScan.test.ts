import { describe, expect, it } from 'vitest'
import { LINK_SCAN, type LinkScanOptions, replaceLinks, scanLinks } from './linkScan'

const ID = '0f8fad5b-d9cb-469f-a165-70867728950e'
const pick = (text: string, o: LinkScanOptions) => scanLinks(text, o).map((m) => text.slice(m.start, m.end))

describe('scanLinks', () => {
  it.each<[string, string, LinkScanOptions, string[]]>([
    ['links and pictures by default', '[a](x) ![b](y)', {}, ['[a](x)', '[b](y)']],
    ['pictures only', '[a](x) ![b](y)', { picture: true }, ['![b](y)']],
    ['not after "!"', '[a](x) ![b](y)', { notAfterBang: true }, ['[a](x)']],
    ['text over lines', '[a\nb](x)', {}, ['[a\nb](x)']],
    ['one line', '[a\nb](x) [c](d)', { oneLine: true }, ['[c](d)']],
    ['target up to ")"', '[a](x y)', {}, ['[a](x y)']],
    ['target up to white space, title after', '[a](x "t") [b]( )', { target: 'space' }, ['[a](x "t")']],
    ['target up to the line end', '[a](x\nmore', { target: 'line' }, ['[a](x']],
    ['text required', '[](x) [a](y)', { textRequired: true }, ['[a](y)']],
    ['target pattern', '[a](http://x) [b](ftp://y)', { targetIs: /^http/ }, ['[a](http://x)']],
    ['suffix', '![a](x){width=50} b', { picture: true, suffix: true }, ['![a](x){width=50}']],
    ['suffix not across lines', '![a](x){w\n}', { picture: true, suffix: true }, ['![a](x)']],
    ['newline belongs to the match', '[a](x)\nb', { newline: true }, ['[a](x)\n']],
    ['no closing parenthesis', '[a](x', {}, []],
    ['brackets without a target', '[a] (x)', {}, []],
  ])('%s', (_, text, options, found) => expect(pick(text, options)).toEqual(found))

  it('gives the parts of a match', () => {
    const text = `x ![alt](ml:img/${ID} "t"){width=40} y`
    expect(scanLinks(text, LINK_SCAN.renderPictures)).toEqual([
      { start: 2, end: text.length - 2, text: 'alt', target: `ml:img/${ID}`, suffix: 'width=40', bang: true },
    ])
  })
})

describe('presets', () => {
  const body = [
    `![p](ml:img/${ID})`,
    `[f.pdf|1 MB|application/pdf](ml:file/${ID})`,
    `![scan](ml:file/${ID}){width=50}`,
    '[site](https://example.com)',
    '![web](https://example.com/a.png)',
  ].join('\n')

  it.each<[keyof typeof LINK_SCAN, string[]]>([
    ['storedPictures', [`![p](ml:img/${ID})`]],
    ['storedFiles', [`[f.pdf|1 MB|application/pdf](ml:file/${ID})`, `[scan](ml:file/${ID})`]],
    ['storedMedia', [`[p](ml:img/${ID})\n`, `[f.pdf|1 MB|application/pdf](ml:file/${ID})\n`, `[scan](ml:file/${ID}){width=50}\n`]],
    ['filePictures', [`![scan](ml:file/${ID})`]],
    ['httpLinks', ['[site](https://example.com)']],
    ['renderPictures', [`![p](ml:img/${ID})`, `![scan](ml:file/${ID}){width=50}`, '![web](https://example.com/a.png)']],
  ])('%s', (preset, found) => expect(pick(body, LINK_SCAN[preset])).toEqual(found))

  it('marks matches that a "!" precedes', () => {
    expect(scanLinks(body, LINK_SCAN.storedFiles).map((m) => m.bang)).toEqual([false, true])
  })
})

describe('replaceLinks', () => {
  it('replaces matches, keeping those the mapper declines', () => {
    const text = 'a [x](1) b [y](2) c'
    expect(replaceLinks(text, scanLinks(text), (m) => (m.target === '1' ? m.text.toUpperCase() : null))).toBe('a X b [y](2) c')
    expect(replaceLinks(text, [], () => 'z')).toBe(text)
  })
})
