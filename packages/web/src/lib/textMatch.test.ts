import { describe, expect, it } from 'vitest'
import { arabicStem, baseFold, foldCacheSize, foldForMatch, matchText, textMatcher } from './textMatch'

describe('textMatch', () => {
  it.each([
    // [text, query, expected match]
    ['ひらがなのメモ', 'ヒラガナ', { level: 3, start: 0, end: 4 }], // Katakana finds Hiragana
    ['Café au lait', 'cafe', { level: 3, start: 0, end: 4 }],
    ['Große Straße', 'strasse', { level: 2, start: 6, end: 12 }],
    ['Strasse', 'ß', { level: 1, start: 4, end: 6 }],
    ['Łódź', 'lodz', { level: 3, start: 0, end: 4 }],
    ['Chef-d’œuvre', 'oeuvre', { level: 2, start: 7, end: 12 }],
    ['ΟΔΟΣ', 'οδος', { level: 3, start: 0, end: 4 }],
    ['ﾃｽﾄ', 'てすと', { level: 3, start: 0, end: 3 }], // half-width Katakana
    ['سنة ٢٠٢٤', '2024', { level: 2, start: 4, end: 8 }],
    ['قرأت الكتاب اليوم', 'كتاب', { level: 2, start: 5, end: 11 }], // article: the whole word
    ['الْكِتَابُ', 'كتاب', { level: 2, start: 0, end: 6 }], // short vowels fold away, one cluster each
    ['مكتبة', 'كتب', { level: 1, start: 0, end: 5 }], // inside a word: still the whole word
    ['🇩🇪 Berlin', 'berlin', { level: 2, start: 2, end: 8 }], // a flag is one cluster
    ['e\u0301clair', 'eclair', { level: 3, start: 0, end: 6 }], // a combining mark is part of its cluster
    ['👩‍👩‍👧 famille', 'fam', { level: 2, start: 2, end: 5 }],
    ['cab ab', 'ab', { level: 2, start: 4, end: 6 }], // a later word start beats the first hit inside a word
    ['cabin', 'ab', { level: 1, start: 1, end: 3 }],
    [' hello', 'hel', { level: 3, start: 1, end: 4 }], // after one leading space: still the start
    ['New   York', 'new york', { level: 3, start: 0, end: 10 }], // white space runs fold to one
    ['ab', 'abc', null],
    ['anything', '   ', null],
  ] as const)('%s ~ %s', (text, query, expected) => {
    expect(matchText(text, query)).toEqual(expected)
  })

  it('folds as the rules say', () => {
    expect(baseFold('ABC def')).toBe('abc def')
    expect(baseFold('Ĳ Ⅻ ﬁ')).toBe('ij xii fi') // NFKC
    expect(baseFold('ـمَرْحَبًا')).toBe('مرحبا') // tatweel and short vowels
    expect(baseFold('آ أ إ ٱ ى ة')).toBe('ا ا ا ا ي ه')
    expect(baseFold('ヽヾ')).toBe('ゝゞ')
    expect(baseFold('ı İstanbul')).toBe('i istanbul')
    expect(foldForMatch('a \t\n b')).toBe('a b')
  })

  it('finds the stem of an Arabic word with its article', () => {
    expect(arabicStem('الكتاب')).toBe('كتاب')
    expect(arabicStem('والكتاب')).toBe('كتاب')
    expect(arabicStem('للبيت')).toBe('بيت')
    expect(arabicStem('الى')).toBeNull() // not two characters longer than the article
    expect(arabicStem('كتاب')).toBeNull()
  })

  it('folds a query once for many texts', () => {
    const m = textMatcher('cafe')
    expect(['Café', 'Un café', 'Tea'].map((t) => m(t)?.level ?? 0)).toEqual([3, 2, 0])
  })

  it('keeps at most 500 long texts, emptying the cache when full', () => {
    const long = (i: number) => `${i} `.padEnd(1_000, 'x')
    for (let i = 0; i < 499; i++) foldForMatch(long(i))
    const before = foldCacheSize()
    expect(before).toBeGreaterThanOrEqual(499)
    foldForMatch(long(10)) // a hit adds nothing
    expect(foldCacheSize()).toBe(before)
    for (let i = 499; i < 520; i++) foldForMatch(long(i))
    expect(foldCacheSize()).toBeLessThanOrEqual(500)
    expect(foldCacheSize()).toBeLessThan(before)
    foldForMatch('short')
    expect(foldCacheSize()).toBeLessThan(before)
  })
})
