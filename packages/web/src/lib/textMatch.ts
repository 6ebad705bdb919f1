// Text matching for every filter and search box: case, diacritic, width and
// Arabic-form folding, and a match with a level (3 at the start of the text,
// 2 at the start of a word, 1 anywhere) and its place in the shown text.
import { segmentsOf } from './segments'

const ASCII = /^[\x00-\x7f]*$/
const ARABIC_MARKS = /[\u064b-\u0652\u0640]/
// Invisible characters (direction marks, soft hyphens, zero-width joiners and
// spaces, variation selectors): they split words for the eye of no reader.
const INVISIBLE = /\p{Default_Ignorable_Code_Point}/u
const COMBINING = /\p{M}/gu
const WORD_CHAR = /[\p{L}\p{N}\p{M}]/u
const SPACE_RUN = /\s+/g
const SPACE = /\s/

const SPECIAL: Record<string, string> = { ł: 'l', ß: 'ss', ı: 'i', œ: 'oe', ς: 'σ', آ: 'ا', أ: 'ا', إ: 'ا', ٱ: 'ا', ى: 'ي', ة: 'ه' }

// Per-character results of the base fold; the alphabet of a user's texts is small.
const charCache = new Map<string, string>()

function foldChar(ch: string): string {
  const hit = charCache.get(ch)
  if (hit !== undefined) return hit
  const cp = ch.codePointAt(0)!
  let out = ch
  if (SPECIAL[ch] !== undefined) out = SPECIAL[ch]
  else if (ARABIC_MARKS.test(ch) || INVISIBLE.test(ch)) out = ''
  else if (cp >= 0x0660 && cp <= 0x0669) out = String(cp - 0x0660)
  else if (cp >= 0x06f0 && cp <= 0x06f9) out = String(cp - 0x06f0)
  else if ((cp >= 0x30a1 && cp <= 0x30f6) || cp === 0x30fd || cp === 0x30fe) out = String.fromCodePoint(cp - 0x60)
  else if ((cp >= 0xc0 && cp <= 0x4ff) || (cp >= 0x1e00 && cp <= 0x1fff)) out = ch.normalize('NFD').replace(COMBINING, '')
  charCache.set(ch, out)
  return out
}

/** Case, width and diacritic folding; an all-ASCII text is only lower-cased. */
export function baseFold(text: string): string {
  if (ASCII.test(text)) return text.toLowerCase()
  let out = ''
  for (const ch of text.normalize('NFKC').toLowerCase()) out += foldChar(ch)
  return out
}

const LONG_TEXT = 1_000
const LONG_CACHE_MAX = 500
// Characters held by the cache, texts and folds together: 500 entries of
// whole note bodies must not hold gigabytes. A text beyond it is not kept.
const LONG_CACHE_CHARS = 16_000_000
const longCache = new Map<string, string>()
let longCacheChars = 0

/** The base fold with every run of white space turned into one space. */
export function foldForMatch(text: string): string {
  const long = text.length >= LONG_TEXT
  if (long) {
    const hit = longCache.get(text)
    if (hit !== undefined) return hit
  }
  const out = baseFold(text).replace(SPACE_RUN, ' ')
  const size = text.length + out.length
  if (long && size <= LONG_CACHE_CHARS) {
    if (longCache.size >= LONG_CACHE_MAX || longCacheChars + size > LONG_CACHE_CHARS) {
      longCache.clear()
      longCacheChars = 0
    }
    longCache.set(text, out)
    longCacheChars += size
  }
  return out
}

/** Long texts whose folds are held, and the characters they hold (for tests and measurements). */
export function foldCacheSize(): number {
  return longCache.size
}

export function foldCacheChars(): number {
  return longCacheChars
}

const ARTICLES = ['وال', 'بال', 'كال', 'فال', 'لل', 'ال']

const isArabic = (ch: string | undefined) => !!ch && ch >= '\u0600' && ch <= '\u06ff'

/** The length of the Arabic article a word starts with, or 0 when it has none. */
function articleLength(word: string): number {
  if (!isArabic(word[0])) return 0
  const article = ARTICLES.find((a) => word.startsWith(a) && word.length >= a.length + 2)
  return article ? article.length : 0
}

/** An Arabic word without its article ("الكتاب" → "كتاب"), or null when it has none. */
export function arabicStem(word: string): string | null {
  const n = articleLength(word)
  return n ? word.slice(n) : null
}

export interface TextMatch {
  /** 3 at the start of the text, 2 at the start of a word, 1 anywhere. */
  level: 1 | 2 | 3
  /** Range in the unfolded text, in grapheme clusters; end exclusive. */
  start: number
  end: number
}

const isWordChar = (ch: string | undefined) => !!ch && WORD_CHAR.test(ch)

function charBefore(text: string, i: number): string | undefined {
  if (i <= 0) return undefined
  const low = text.charCodeAt(i - 1)
  return low >= 0xdc00 && low <= 0xdfff && i >= 2 ? text.slice(i - 2, i) : text[i - 1]
}

function wordStartOf(text: string, i: number): number {
  let j = i
  for (let ch = charBefore(text, j); isWordChar(ch); ch = charBefore(text, j)) j -= ch!.length
  return j
}

function wordEndOf(text: string, i: number): number {
  let j = i
  while (j < text.length) {
    const ch = String.fromCodePoint(text.codePointAt(j)!)
    if (!isWordChar(ch)) break
    j += ch.length
  }
  return j
}

/**
 * Whether position i follows the article that begins an Arabic word, the word
 * being at least two characters longer than it. Looks at a few characters
 * around i only, so that a long word costs nothing per occurrence.
 */
function followsArticle(folded: string, i: number): boolean {
  for (const a of ARTICLES) {
    const s = i - a.length
    if (s < 0 || !folded.startsWith(a, s) || isWordChar(charBefore(folded, s))) continue
    let j = i
    while (j - i < 2 && j < folded.length) {
      const ch = String.fromCodePoint(folded.codePointAt(j)!)
      if (!isWordChar(ch)) break
      j += ch.length
    }
    return j - i >= 2
  }
  return false
}

/** Position i of a folded text begins a word: nothing of a word before it, or only an Arabic article. */
export function startsWordAt(folded: string, i: number): boolean {
  return !isWordChar(charBefore(folded, i)) || followsArticle(folded, i)
}

function levelAt(folded: string, i: number): 1 | 2 | 3 {
  if (i === 0 || (i === 1 && folded[0] === ' ')) return 3
  return startsWordAt(folded, i) ? 2 : 1
}

/** The best occurrence in a folded text: the first one, or failing that a later one at a word start. */
function find(folded: string, query: string): { level: 1 | 2 | 3; at: number } | null {
  let at = folded.indexOf(query)
  if (at < 0) return null
  const first = { level: levelAt(folded, at), at }
  if (first.level > 1) return first
  for (at = folded.indexOf(query, at + 1); at >= 0; at = folded.indexOf(query, at + 1)) {
    const level = levelAt(folded, at)
    if (level > 1) return { level, at }
  }
  return first
}

let graphemes: Intl.Segmenter | null | undefined

function clustersOf(text: string): Iterable<string> {
  if (graphemes === undefined) {
    graphemes = typeof Intl !== 'undefined' && 'Segmenter' in Intl ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null
  }
  const segmenter = graphemes
  if (!segmenter) return text
  return (function* () {
    for (const s of segmentsOf(segmenter, text)) yield s.segment
  })()
}

// A cluster that NFKC may join with the one before it: one that begins with a
// mark, or Hangul jamo and the few others whose forms start with a combining part.
const JOINS_BEFORE = /^[\p{M}\u0e33\u0eb3\u1160-\u11ff\u3131-\u318e\uff9e\uff9f\uffa0-\uffdc\u{16d67}]/u
const LONGEST_JOINED = 32

const nfkc = (text: string) => text.normalize('NFKC')

/**
 * The range of grapheme clusters of the text that holds the code units from … to
 * of its fold for matching. Clusters that NFKC joins (compatibility jamo into a
 * syllable) are folded together and the range takes them all. Walks the text
 * only as far as the range's end.
 */
function clusterRange(text: string, from: number, to: number): [number, number] {
  let pos = 0
  let space = false
  let start = -1
  let index = 0
  let group = ''
  let groupStart = 0
  // Advances the fold over one group of clusters; true once the range is complete.
  const emit = (): boolean => {
    for (const ch of baseFold(group)) {
      let units = ch.length
      if (SPACE.test(ch)) {
        if (space) continue
        space = true
        units = 1
      } else space = false
      if (start < 0 && pos + units > from) start = groupStart
      pos += units
      if (pos >= to) return true
    }
    return false
  }
  for (const cluster of clustersOf(text)) {
    const joins =
      group.length > 0 &&
      group.length < LONGEST_JOINED &&
      JOINS_BEFORE.test(cluster) &&
      nfkc(group + cluster) !== nfkc(group) + nfkc(cluster)
    if (joins) group += cluster
    else {
      if (group && emit()) return [start, index]
      group = cluster
      groupStart = index
    }
    index++
  }
  if (group && emit()) return [start, index]
  return [start < 0 ? index : start, index]
}

/** Folds the query once and matches texts against it; a blank query matches nothing. */
export function textMatcher(query: string): (text: string) => TextMatch | null {
  const q = foldForMatch(query).trim()
  return (text) => {
    if (!q || !text) return null
    const folded = foldForMatch(text)
    const hit = find(folded, q)
    if (!hit) return null
    let from = hit.at
    let to = hit.at + q.length
    if (isArabic(folded[from])) {
      from = wordStartOf(folded, from)
      to = wordEndOf(folded, to)
    }
    // Offsets are wanted in the shown text, counted in clusters.
    const [start, end] = clusterRange(text, from, to)
    return { level: hit.level, start, end }
  }
}

/** One text against one query. */
export function matchText(text: string, query: string): TextMatch | null {
  return textMatcher(query)(text)
}
