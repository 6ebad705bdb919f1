// Text matching for every filter and search box: case, diacritic, width and
// Arabic-form folding, and a match with a level (3 at the start of the text,
// 2 at the start of a word, 1 anywhere) and its place in the shown text.

const ASCII = /^[\x00-\x7f]*$/
const ARABIC_MARKS = /[\u064b-\u0652\u0640]/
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
  else if (ARABIC_MARKS.test(ch)) out = ''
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
const longCache = new Map<string, string>()

/** The base fold with every run of white space turned into one space. */
export function foldForMatch(text: string): string {
  const long = text.length >= LONG_TEXT
  if (long) {
    const hit = longCache.get(text)
    if (hit !== undefined) return hit
  }
  const out = baseFold(text).replace(SPACE_RUN, ' ')
  if (long) {
    if (longCache.size >= LONG_CACHE_MAX) longCache.clear()
    longCache.set(text, out)
  }
  return out
}

/** Long texts whose folds are held (for tests and measurements). */
export function foldCacheSize(): number {
  return longCache.size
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

function levelAt(folded: string, i: number): 1 | 2 | 3 {
  if (i === 0 || (i === 1 && folded[0] === ' ')) return 3
  if (!isWordChar(charBefore(folded, i))) return 2
  const start = wordStartOf(folded, i)
  const n = articleLength(folded.slice(start, wordEndOf(folded, start)))
  return n && start + n === i ? 2 : 1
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

function clustersOf(text: string): string[] {
  if (graphemes === undefined) {
    graphemes = typeof Intl !== 'undefined' && 'Segmenter' in Intl ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null
  }
  return graphemes ? Array.from(graphemes.segment(text), (s) => s.segment) : Array.from(text)
}

/** The fold for matching built cluster by cluster, with the cluster of every folded code unit. */
function foldByCluster(text: string): { folded: string; cluster: number[] } {
  let folded = ''
  const cluster: number[] = []
  clustersOf(text).forEach((c, index) => {
    for (const ch of baseFold(c)) {
      if (SPACE.test(ch)) {
        if (folded.endsWith(' ')) continue
        folded += ' '
        cluster.push(index)
        continue
      }
      folded += ch
      for (let k = 0; k < ch.length; k++) cluster.push(index)
    }
  })
  return { folded, cluster }
}

/** Folds the query once and matches texts against it; a blank query matches nothing. */
export function textMatcher(query: string): (text: string) => TextMatch | null {
  const q = foldForMatch(query).trim()
  return (text) => {
    if (!q || !text) return null
    const quick = find(foldForMatch(text), q)
    if (!quick) return null
    // Offsets are wanted in the shown text: fold again, keeping track of clusters.
    const { folded, cluster } = foldByCluster(text)
    const hit = find(folded, q) ?? quick
    let from = hit.at
    let to = hit.at + q.length
    if (isArabic(folded[from])) {
      from = wordStartOf(folded, from)
      to = wordEndOf(folded, to)
    }
    return { level: hit.level, start: cluster[from], end: cluster[to - 1] + 1 }
  }
}

/** One text against one query. */
export function matchText(text: string, query: string): TextMatch | null {
  return textMatcher(query)(text)
}
