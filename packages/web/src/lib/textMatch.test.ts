import { describe, expect, it } from 'vitest'
import { arabicStem, baseFold, foldCacheChars, foldCacheSize, foldForMatch, matchText, textMatcher } from './textMatch'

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
    ['سال ۱۴۰۳', '1403', { level: 2, start: 4, end: 8 }], // Eastern Arabic-Indic digits
    ['λόγος και', 'λογοσ', { level: 3, start: 0, end: 5 }], // final sigma
    ['Кофе и чай', 'кофе', { level: 3, start: 0, end: 4 }],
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
    ['ㄱㅏ', '가', { level: 3, start: 0, end: 2 }], // NFKC joins two compatibility jamo: the range takes both
    ['ㅎㅏㄴ ㄱㅏ', 'ㄱㅏ', { level: 2, start: 4, end: 6 }],
    ['\u200fשלום', 'שלום', { level: 3, start: 1, end: 5 }], // a direction mark is invisible
    ['Kran\u00adken\u00adhaus', 'krankenhaus', { level: 3, start: 0, end: 13 }], // so is a soft hyphen
    ['ab\u200ecd', 'cd', { level: 1, start: 3, end: 5 }],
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

// After the cache tests above, which count the long texts held from a near-empty cache.
describe('textMatch on long and mixed texts', () => {
  it.each([
    // Long words and long texts: every occurrence inside a word costs the same, however long the word.
    ['a word start after a long word', 'x' + 'ab'.repeat(100_000) + ' ab', 'ab', { level: 2, start: 200_002, end: 200_004 }],
    ['an Arabic word of 100,000 letters', 'ب' + 'ا'.repeat(100_000), 'ا', { level: 1, start: 0, end: 100_001 }],
    ['the end of 300,000 short words', 'ab '.repeat(100_000) + 'zz', 'zz', { level: 2, start: 300_000, end: 300_002 }],
    ['the end of a long non-Latin text', 'é '.repeat(100_000) + 'ü', 'u', { level: 2, start: 200_000, end: 200_001 }],
  ])('finds %s', (_, text, query, expected) => {
    expect(matchText(text, query)).toEqual(expected)
  })

  it('gives a range of clusters whose fold holds the query, for mixed scripts (seeded)', () => {
    const pieces = ['a', 'B', ' ', '\u00a0', '\t', 'é', 'e\u0301', 'ㄱ', 'ㅏ', 'ㄳ', 'ㄱㅏ', 'ㅏㄳ', '가', 'ᄀ', 'ᅡ', 'ﬁ', 'ß', 'İ', 'ı', 'ﾊ', 'ﾟ', 'ｶ', '\u200f', '\u00ad', '🇫', '🇷', '👩\u200d👧', 'ال', 'ك', '\u064e', '٣', 'Σ', '中', 'ไ', '\u0e33', '\u0301', '㍻']
    const clusters = (text: string) => Array.from(new Intl.Segmenter('en', { granularity: 'grapheme' }).segment(text), (c) => c.segment)
    let a = 11
    const next = (n: number) => {
      a = (Math.imul(a, 1_103_515_245) + 12_345) | 0
      return (a >>> 8) % n
    }
    for (let round = 0; round < 400; round++) {
      let text = ''
      for (let n = 5 + next(30); n > 0; n--) text += pieces[next(pieces.length)]
      const folded = foldForMatch(text)
      const from = next(folded.length)
      const query = folded.slice(from, from + 1 + next(4)).trim()
      if (!query || /^[\udc00-\udfff]|[\ud800-\udbff]$/.test(query)) continue // no half of a pair
      const m = matchText(text, query)
      expect(m, text).not.toBeNull()
      const shown = clusters(text)
      expect(m!.start, text).toBeGreaterThanOrEqual(0)
      expect(m!.end, text).toBeGreaterThan(m!.start)
      expect(m!.end, text).toBeLessThanOrEqual(shown.length)
      expect(foldForMatch(shown.slice(m!.start, m!.end).join('')), text).toContain(query)
    }
  })

  it('holds at most 16 million characters of long texts', () => {
    for (let i = 0; i < 40; i++) foldForMatch(`${i} `.padEnd(1_000_000, 'x'))
    expect(foldCacheChars()).toBeLessThanOrEqual(16_000_000)
    expect(foldCacheSize()).toBeGreaterThan(0)
    const held = foldCacheChars()
    expect(foldForMatch('y'.repeat(9_000_000))).toHaveLength(9_000_000) // too large to keep
    expect(foldCacheChars()).toBe(held)
  })
})
