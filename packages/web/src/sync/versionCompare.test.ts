import { afterEach, describe, expect, it, vi } from 'vitest'
import { type DocNode, compareDocuments, wordTokens } from './versionCompare'

const text = (t: string, marks?: unknown[]): DocNode => (marks ? { type: 'text', text: t, marks } : { type: 'text', text: t })
const p = (...content: DocNode[]): DocNode => ({ type: 'paragraph', content })
const doc = (...content: DocNode[]): DocNode => ({ type: 'doc', content })
const hr: DocNode = { type: 'horizontalRule' }

describe('compareDocuments', () => {
  it.each<[string, DocNode, DocNode, { changes: number; old: unknown[]; now: unknown[] }]>([
    ['the same text', doc(p(text('One two'))), doc(p(text('One two'))), { changes: 0, old: [], now: [] }],
    [
      'one word replaced',
      doc(p(text('The quick fox'))),
      doc(p(text('The slow fox'))),
      { changes: 1, old: [{ block: 0, kind: 'removed', from: 4, to: 9 }], now: [{ block: 0, kind: 'added', from: 4, to: 8 }] },
    ],
    [
      'a word added and another removed',
      doc(p(text('alpha beta gamma delta'))),
      doc(p(text('alpha gamma delta epsilon'))),
      { changes: 2, old: [{ block: 0, kind: 'removed', from: 6, to: 11 }], now: [{ block: 0, kind: 'added', from: 17, to: 25 }] },
    ],
    ['a paragraph added', doc(p(text('a'))), doc(p(text('a')), p(text('b'))), { changes: 1, old: [], now: [{ block: 1, kind: 'added' }] }],
    ['a paragraph removed', doc(p(text('a')), p(text('b'))), doc(p(text('b'))), { changes: 1, old: [{ block: 0, kind: 'removed' }], now: [] }],
    [
      'only the formatting changed',
      doc(p(text('Bold words'))),
      doc(p(text('Bold', [{ type: 'bold' }]), text(' words'))),
      { changes: 1, old: [{ block: 0, kind: 'format' }], now: [{ block: 0, kind: 'format' }] },
    ],
    [
      'a block rewritten beyond recognition',
      doc(p(text('The meeting is on Monday at the office'))),
      doc(p(text('Lunch moved to Friday, bring snacks'))),
      { changes: 1, old: [{ block: 0, kind: 'removed' }], now: [{ block: 0, kind: 'added' }] },
    ],
    ['a rule turned into text', doc(hr), doc(p(text('x'))), { changes: 1, old: [{ block: 0, kind: 'removed' }], now: [{ block: 0, kind: 'added' }] }],
    [
      'an inline node counts one offset',
      doc(p(text('see '), { type: 'hardBreak' }, text('here'))),
      doc(p(text('see '), { type: 'hardBreak' }, text('there'))),
      { changes: 1, old: [{ block: 0, kind: 'removed', from: 5, to: 9 }], now: [{ block: 0, kind: 'added', from: 5, to: 10 }] },
    ],
  ])('%s', (_, then, now, expected) => {
    expect(compareDocuments(then, now)).toEqual({ tooLong: false, ...expected })
  })

  it('pairs the removed and added blocks of a run in order', () => {
    const result = compareDocuments(doc(p(text('keep')), p(text('first old words')), p(text('second old words'))), doc(p(text('keep')), p(text('first new words')), p(text('second new words')), p(text('third'))))
    expect(result).toMatchObject({ tooLong: false, changes: 3 })
    if (result.tooLong) return
    expect(result.old.map((m) => m.block)).toEqual([1, 2])
    expect(result.now.map((m) => [m.block, m.from === undefined])).toEqual([[1, false], [2, false], [3, true]])
  })

  it('calls two documents of 250,000 too long to compare', () => {
    const big = (c: string) => doc(p(text(c.repeat(250_000))))
    expect(compareDocuments(big('a'), big('b'))).toEqual({ tooLong: true })
  })

  it('calls documents too different past 4,000 edits too long', () => {
    const blocks = (tag: string) => doc(...Array.from({ length: 4_500 }, (_, i) => ({ type: 'horizontalRule', attrs: { k: `${tag}${i}` } })))
    expect(compareDocuments(blocks('a'), blocks('b'))).toEqual({ tooLong: true })
  })
})

describe('wordTokens', () => {
  afterEach(() => vi.unstubAllGlobals())

  it.each([
    ['hello, world', ['hello', ',', ' ', 'world']],
    ['日本語abc', ['日', '本', '語', 'abc']],
    ['ไทย', ['ไ', 'ท', 'ย']],
    ['a_b1  c', ['a_b1', '  ', 'c']],
    ['café\u0301!', ['café\u0301', '!']],
    ['ひらがなカタカナ', ['ひ', 'ら', 'が', 'な', 'カ', 'タ', 'カ', 'ナ']],
  ])('splits %j without a word segmenter', (input, tokens) => {
    vi.stubGlobal('Intl', { ...Intl, Segmenter: undefined })
    expect(wordTokens(input)).toEqual(tokens)
  })

  it('uses the platform segmenter when there is one, keeping every character', () => {
    const input = 'Notes, 日本語 and more'
    const tokens = wordTokens(input)
    expect(tokens.join('')).toBe(input)
    expect(tokens).toContain('Notes')
  })
})
