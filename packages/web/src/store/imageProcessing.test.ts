import { describe, expect, it } from 'vitest'
import { pictureIdsIn, stripMediaRefs, stripMissingMediaRefs } from './imageProcessing'

const A = '0123abcd-0000-4000-8000-00000000000a'
const B = '0123abcd-0000-4000-8000-00000000000b'
const missing = new Set([A])

describe('stripMissingMediaRefs', () => {
  it.each<[string, string, string]>([
    ['a missing picture goes, a present one stays', `one ![x](ml:img/${A}) two ![y](ml:img/${B})`, `one  two ![y](ml:img/${B})`],
    ['an attachment with a title and attributes goes whole', `a [f.pdf](ml:file/${A} "The file"){width=3} b`, 'a  b'],
    ['a text holding "[" goes from the first "["', `x [a [b](ml:img/${A}) y`, 'x  y'],
    ['a "!" before the link goes with it', `x![p](ml:img/${A})`, 'x'],
    ['a line break in the text is no link', `[a\nb](ml:img/${A})`, `[a\nb](ml:img/${A})`],
    ['footnote references are left alone', `a[^1] b[^2] ![x](ml:img/${A})`, 'a[^1] b[^2] '],
    ['a line left holding only a backslash goes, and blank lines shrink', `one\n\n![x](ml:img/${A})\\\n\n\n\ntwo`, 'one\n\ntwo'],
    ['nothing missing gives the text back as it was', `keep\n\n\n\n![y](ml:img/${B})`, `keep\n\n\n\n![y](ml:img/${B})`],
  ])('%s', (_name, markdown, after) => {
    expect(stripMissingMediaRefs(markdown, missing)).toBe(after)
  })

  // The rule as one pattern, the way it reads: the scan must find the same links.
  const pattern = new RegExp(`!?\\[[^\\]\\n]*\\]\\(ml:(?:img|file)/([0-9a-f-]{36})(?:\\s+"[^"\\n]*")?\\)(\\{[^}\\n]*\\})?`, 'g')
  const byPattern = (markdown: string) => markdown.replace(pattern, (whole, id: string) => (missing.has(id) ? '\u0000' : whole))

  it('removes what the single pattern matches, in texts mixing every piece of the syntax', () => {
    const pieces = ['[', ']', '!', '(', ')', '\n', ' ', 'a', '^1', `](ml:img/${A})`, `](ml:file/${B})`, ` "t"`, '{w=1}', `![p](ml:img/${A})`]
    let seed = 7
    const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648
    for (let n = 0; n < 2_000; n++) {
      const text = Array.from({ length: 1 + Math.floor(random() * 14) }, () => pieces[Math.floor(random() * pieces.length)]).join('')
      const expected = byPattern(text)
      // Compared before the tidying, which both share: a removed link is where a NUL stands.
      const marked = stripMissingMediaRefs(text, missing)
      if (expected.includes('\u0000')) expect(marked, JSON.stringify(text)).toBe(tidyLike(expected.replaceAll('\u0000', '')))
      else expect(marked, JSON.stringify(text)).toBe(text)
    }
  })
})

/** The clean-up after a removal, as the module's: lines of a lone backslash go, blank runs shrink. */
function tidyLike(markdown: string): string {
  return markdown
    .split('\n')
    .filter((line) => line.trim() !== '\\')
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
}

describe('stripMediaRefs and pictureIdsIn', () => {
  const BIG = 1_000_000
  it.each<[string, string, string, string[]]>([
    ['every picture and attachment link goes', `a ![x](ml:img/${A}) b [f|1|t](ml:file/${B}) c`, 'a  b  c', [A]],
    ['titles and attributes go with their link', `![x](ml:img/${A} "T"){width=50 align=center}!`, '!', [A]],
    ['a bare reference outside a link is counted, not removed', `see ml:img/${B} here`, `see ml:img/${B} here`, [B]],
    ['other links stay', `[site](https://example.com) ![p](pic.png)`, `[site](https://example.com) ![p](pic.png)`, []],
    ['a "[" in a previous title does not start the next link', `![a](ml:img/${A} "t[") x](ml:img/${B})`, ` x](ml:img/${B})`, [A, B]],
    ['a 1 MB line of "[" with a link at its end', '['.repeat(BIG) + `](ml:img/${A})`, '', [A]],
    ['a 1 MB line of "[" and "](" pairs without targets', '[]('.repeat(BIG / 3), '[]('.repeat(BIG / 3), []],
    ['a 1 MB line of links', `![p](ml:img/${A})`.repeat(BIG / 51), '', [A]],
  ])('%s', (_name, markdown, after, ids) => {
    expect(stripMediaRefs(markdown)).toBe(after)
    expect([...pictureIdsIn(markdown)].sort()).toEqual(ids.sort())
  })

  it('the missing-links scan takes a 1 MB line of "[" with links among them', () => {
    const line = ('['.repeat(1_000) + `](ml:img/${A}) `).repeat(1_000)
    expect(stripMissingMediaRefs(line, missing)).toBe(' '.repeat(1_000))
  })
})
