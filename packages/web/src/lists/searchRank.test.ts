// The shard's own ranking against the library's search: the same hits, the same
// scores to the last bit and the same order of ties, over a generated corpus of
// mixed scripts, through discards (whose stale entries the library cleans while
// it searches) and after a vacuum.
import { describe, expect, it } from 'vitest'
import type MiniSearch from 'minisearch'
import { baseFold, foldForMatch, startsWordAt } from '@/lib/textMatch'
import { hasCjk } from '@/lib/cjkSegment'
import { type SearchDoc, SearchShard, libraryResults, newMiniSearch, plainCopy, tokenize } from './searchShard'
import { rankTerms } from './searchRank'
import { mulberry32 } from '@/test/seededRandom'

// Words sharing prefixes (so prefix queries expand to many terms), with diacritics,
// Arabic words with their article, and CJK, Kana and Thai runs that are segmented.
const WORDS = [
  'garden', 'gardener', 'gardening', 'garlic', 'gate', 'gather', 'gathering', 'basil', 'basis', 'basket', 'bask',
  'café', 'cafe', 'Ärger', 'ärgerlich', 'naïve', 'résumé', 'resume', 'Straße', 'strasse', 'Øre', 'ørken', 'Łódź',
  'الكتاب', 'كتاب', 'المدرسة', 'مدرسة', 'the', 'then', 'there', 'theory', 'a', 'an', 'as', 'ask', 'asking',
  '東京都に住んでいます', '中文分词测试', '中文ab', 'カタカナ', 'かたかな', 'ภาษาไทย', 'ข้อความ', 'pre-war', 'e-mail', 'x', 'zz',
]

function corpus(count: number, seed: number): SearchDoc[] {
  const random = mulberry32(seed)
  // Skewed picks: a few words common, most rare, as in real notes.
  const word = () => WORDS[Math.floor(random() ** 2.5 * WORDS.length)]
  const words = (n: number) => Array.from({ length: n }, word).join(random() < 0.2 ? '' : ' ')
  const docs: SearchDoc[] = []
  for (let i = 0; i < count; i++) {
    const lines = Array.from({ length: 1 + Math.floor(random() * 4) }, () => words(1 + Math.floor(random() * 12)))
    const doc = { id: `doc-${i}`, title: words(1 + Math.floor(random() * 3)), body: lines.join('\n'), tagsText: random() < 0.3 ? words(1) : '' }
    docs.push(doc)
    // Exact twins score the same, so their order shows whether ties keep the library's order.
    if (random() < 0.1) docs.push({ ...doc, id: `doc-${i}-twin` })
  }
  return docs
}

const QUERIES = [
  'garden', 'gar', 'ga', 'g', 'basil', 'bas', 'bask', 'cafe', 'café', 'CAFÉ', 'arger', 'ärg', 'naive', 'resume', 'strasse', 'straße', 'ore', 'ørk',
  'lodz', 'كتاب', 'الكتاب', 'مدر', 'the', 'th', 'theo', 'as', 'ask', '東京', '住んで', '中文', 'カタ', 'かた', 'ภาษา', 'pre', 'war', 'e-mail', 'mail',
  'garden basil', 'basil garden', 'gardener gat', 'the garden', 'garden the the', 'gather as', 'the th', 'cafe résumé naïve', 'garden 東京',
  'garden garden', 'nothingmatches', 'garden nothingmatches', '"garden basil"', 'x', 'zz', 'gardening gardening gardener',
  // Short words: after a hyphen, after an Arabic article, after a CJK run, alone and together.
  // Pieces across spaces: the end of a word, whole words, the start of the next.
  'rden basil', 'garden basil gar', 'ener gat', 'the the', 'e the t',
  'garden wa', 'basil ma', 'garden كت', 'كت', 'ga ba', 'as th', 'wa', 'x zz', 'gardener x', 'ab', 'garden ab', 'the ¨',
]

// Hostile input: very long, punctuation alone, regular-expression characters, emoji and
// joiners, combining marks, lone surrogates, one-letter and many words, what the fold removes.
const HOSTILE = [
  'garden '.repeat(400), `${'gardener basil '.repeat(60)}the`, 'g'.repeat(5000), WORDS.join(' '), 'a b c d e f g h i j k l m n o p',
  '...', '!!!', '?', '-', '—', '"', '\'', '\\', '()[]{}', '.*', 'gar.*', '^garden$', '(garden|basil)', 'gard?n', '[a-z]+', '$&', 'garden\\', 'garden(',
  '😀', 'garden 😀', '👨‍👩‍👧', '🇩🇪 garden', 'ga\u200dden', 'ga\u00adrden', '\ufeffgarden', 'garden\u200b basil',
  'cafe\u0301', 'cafe\u0301 garden', '\u0301', '\u0301\u0301garden', 'ga\u0308rden', 'naı\u0308ve',
  '\ud800', 'garden \udc00', '\udfffbasil', 'ga\ud83drden', '\ud83d\ude00\ud83d',
  '\u0000', 'garden\u0000basil', '\t\n garden \r\n', '\u3000garden\u3000', '\u00a0the\u00a0',
  'İstanbul', 'ǅ', 'ﬁ', 'ß', 'ẞ', 'Ⅻ', '①', '²', 'ｇａｒｄｅｎ', '𝐠𝐚𝐫𝐝𝐞𝐧',
  'constructor', '__proto__', 'toString', 'hasOwnProperty', 'garden constructor',
]

/** The query as the library makes its terms: the tokenizer, the fold, blanks dropped. */
const termsOf = (query: string) => tokenize(query).map(baseFold).filter((t) => !!t)
const boosts = { title: 3, body: 1, tagsText: 2 }

function expectSameAsLibrary(mine: MiniSearch<SearchDoc>, library: MiniSearch<SearchDoc>, query: string) {
  const terms = termsOf(query)
  const ours = rankTerms(mine, terms, boosts)
  const theirs = library.search(query, { tokenize: () => terms, processTerm: (t: string) => t })
  expect({ query, ids: ours.ids }).toEqual({ query, ids: theirs.map((r) => r.id) })
  // Bit for bit: any other order of the floating-point steps shows here or in the ties.
  expect({ query, scores: ours.scores }).toEqual({ query, scores: theirs.map((r) => r.score) })
}

/** Two indexes with the same history: searching cleans stale entries, so each side needs its own. */
function twins(docs: SearchDoc[]): [MiniSearch<SearchDoc>, MiniSearch<SearchDoc>] {
  const make = () => {
    const ms = newMiniSearch()
    ms.addAll(docs)
    return ms
  }
  return [make(), make()]
}

describe('the ranking computed from the index', () => {
  const docs = corpus(600, 11)

  it('has the library\'s hits, scores and order of ties for words, prefixes, diacritics, scripts and several words', () => {
    const [mine, library] = twins(docs)
    for (const query of QUERIES) expectSameAsLibrary(mine, library, query)
    // The corpus holds the cases that matter: ties between twins, prefix expansion and hits for most queries.
    const garden = rankTerms(mine, termsOf('gar'), boosts)
    expect(garden.ids.length).toBeGreaterThan(100)
    expect(new Set(garden.scores).size).toBeLessThan(garden.scores.length)
    expect(QUERIES.filter((q) => rankTerms(mine, termsOf(q), boosts).ids.length > 0).length).toBeGreaterThan(QUERIES.length * 0.8)
  })

  it('has the library\'s hits, scores and order for hostile queries, and the shard answers them as the library\'s search does', () => {
    const [mine, library] = twins(docs)
    for (const query of HOSTILE) expectSameAsLibrary(mine, library, query)
    // Not a table of empty answers: many of these find items.
    expect(HOSTILE.filter((q) => rankTerms(mine, termsOf(q), boosts).ids.length > 0).length).toBeGreaterThan(HOSTILE.length / 4)
    const shard = new SearchShard()
    shard.build(docs)
    const held = new Map(docs.map((d) => [d.id, d]))
    for (const query of HOSTILE) {
      const theirs = libraryResults(library, query, (id) => plainCopy(held.get(id)!))
      const ours = shard.answer(query)
      expect({ query, ids: ours.ranked, scores: ours.scores }).toEqual({ query, ids: theirs.map((r) => r.id), scores: theirs.map((r) => r.score) })
      const q = foldForMatch(query).trim()
      // The substring pass finds what a scan of every copy finds (an empty fold asks for nothing).
      const scanned = q ? docs.filter((d) => !ours.ranked.includes(d.id) && plainCopy(d).includes(q)).map((d) => d.id) : []
      if (termsOf(query).every((t) => t.length > 2 || hasCjk(t))) expect({ query, other: [...ours.substring].sort() }).toEqual({ query, other: scanned.sort() })
    }
  })

  it('stays the library\'s while discarded items leave stale entries, again on a second search, and after a vacuum', async () => {
    const [mine, library] = twins(docs)
    // Fewer than the library's vacuum threshold, so that the stale entries stay until the vacuum below.
    const changed = docs.filter((_, i) => i % 40 === 3).map((d) => ({ ...d, body: `${d.body}\ngarden gardener café` }))
    expect(changed.length).toBeLessThan(20)
    for (const ms of [mine, library]) {
      for (const d of changed) ms.discard(d.id)
      ms.addAll(changed)
      ms.discard(docs[5].id)
    }
    expect(mine.dirtCount).toBeGreaterThan(0)
    for (let round = 0; round < 2; round++) for (const query of QUERIES) expectSameAsLibrary(mine, library, query)
    await Promise.all([mine.vacuum(), library.vacuum()])
    expect(mine.dirtCount).toBe(0)
    for (const query of QUERIES) expectSameAsLibrary(mine, library, query)
  })

/** The copy has a word starting with the term: where the library's words start (after no letter, an Arabic article or a CJK character). */
function startsAWord(copy: string, term: string): boolean {
  for (let at = copy.indexOf(term); at >= 0; at = copy.indexOf(term, at + 1)) if (startsWordAt(copy, at) || hasCjk(copy[at - 1] ?? '')) return true
  return false
}

  it('answers a shard\'s ranked hits as the library\'s search did, and the other hits as a scan of every copy, through edits', () => {
    const shard = new SearchShard()
    shard.build(docs)
    const library = newMiniSearch()
    library.addAll(docs)
    const held = new Map(docs.map((d) => [d.id, d]))
    const compare = () => {
      for (const query of QUERIES) {
        const theirs = libraryResults(library, query, (id) => plainCopy(held.get(id)!))
        const ours = shard.answer(query)
        expect({ query, ids: ours.ranked, scores: ours.scores }).toEqual({ query, ids: theirs.map((r) => r.id), scores: theirs.map((r) => r.score) })
        // Beyond the ranked hits: the copies holding the query and, for short words alone, those with a word starting with each.
        const q = foldForMatch(query).trim()
        const words = termsOf(query)
        const shortOnly = words.length > 0 && words.every((t) => t.length <= 2 && !hasCjk(t)) && !(words.length === 1 && words[0] === q)
        const ranked = new Set(ours.ranked)
        const scanned = [...held.values()].filter((d) => {
          const copy = plainCopy(d)
          return !ranked.has(d.id) && (copy.includes(q) || (shortOnly && [...new Set(words)].every((t) => startsAWord(copy, t))))
        })
        expect({ query, other: [...ours.substring].sort() }).toEqual({ query, other: scanned.map((d) => d.id).sort() })
      }
    }
    compare()
    // An edit is a discard and an add on both sides, as the shard applies it.
    const edited = docs.slice(0, 8).map((d) => ({ ...d, title: `${d.title} gardening`, body: d.body.slice(0, 20) }))
    shard.apply([docs[9].id], edited)
    for (const id of [docs[9].id, ...edited.map((d) => d.id)]) library.discard(id)
    library.addAll(edited)
    held.delete(docs[9].id)
    for (const d of edited) held.set(d.id, d)
    compare()
  })
})
