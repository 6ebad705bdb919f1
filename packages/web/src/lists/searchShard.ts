// One shard of the search index: a MiniSearch index and the plain-text copies of
// the items it holds. The same code runs in the page (small workspaces, tests)
// and in a web worker per shard (searchShard.worker.ts).
import MiniSearch, { type SearchResult } from 'minisearch'
import { arabicStem, baseFold, foldForMatch, startsWordAt, textMatcher } from '@/lib/textMatch'
import { cjkSegment, hasCjk } from '@/lib/cjkSegment'
import { plainText } from './plainText'

export interface SearchDoc {
  id: string
  title: string
  body: string
  tagsText: string
}

/** What a shard answers for one query: its own items only. */
export interface ShardAnswer {
  /** Ranked hits, best first, and their scores (two flat arrays: cheaper to post than pairs). */
  ranked: string[]
  scores: number[]
  /** Items whose plain-text copy holds the query, beyond the ranked hits (those the list takes first anyway). */
  substring: string[]
  /** For a phrase query, the ranked and substring hits that hold the phrase; null otherwise. */
  phrase: string[] | null
}

const defaultTokenize: (text: string) => string[] = MiniSearch.getDefault('tokenize')

export function tokenize(text: string): string[] {
  return hasCjk(text) ? cjkSegment(text) : defaultTokenize(text)
}

/** Indexing: the fold, and for an Arabic word with its article also the stem. */
function indexTerm(term: string): string | string[] | null {
  const folded = baseFold(term)
  if (!folded) return null
  const stem = arabicStem(folded)
  return stem ? [folded, stem] : folded
}

const queryTerm = (term: string): string | null => baseFold(term) || null

/** Query words this short are never handed to the library as prefixes. */
const SHORT_TERM = 2

/** The query's folded words, each once (a pasted paragraph repeats "the" dozens of times), short and long apart. */
function queryTerms(query: string): { short: string[]; long: string[] } {
  const terms = [...new Set(tokenize(query).map(queryTerm).filter((t): t is string => !!t))]
  const short = terms.filter((t) => t.length <= SHORT_TERM && !hasCjk(t))
  return { short, long: terms.filter((t) => !short.includes(t)) }
}

/**
 * The folded copy has a word starting with the term, where the library's words
 * start: after no letter, after an Arabic article (indexed as the stem too), or
 * after a character of a script without spaces (segmented apart from the next word).
 * Jumps from one occurrence to the next: a pattern that tries every position
 * took most of a short query's time.
 */
function hasWordStart(copy: string, term: string): boolean {
  for (let at = copy.indexOf(term); at >= 0; at = copy.indexOf(term, at + 1)) {
    if (startsWordAt(copy, at) || hasCjk(copy[at - 1])) return true
  }
  return false
}

const SEARCH_OPTIONS = {
  tokenize,
  processTerm: queryTerm,
  fuzzy: false,
  prefix: true,
  boost: { title: 3, tagsText: 2 },
  combineWith: 'AND',
} as const

export function newMiniSearch(): MiniSearch<SearchDoc> {
  return new MiniSearch<SearchDoc>({
    fields: ['title', 'body', 'tagsText'],
    storeFields: ['id', 'body'],
    tokenize,
    processTerm: indexTerm,
    searchOptions: SEARCH_OPTIONS,
  })
}

/** The words of a query, each folded word once. */
function distinctTokens(text: string): string[] {
  const seen = new Set<string>()
  return tokenize(text).filter((token) => {
    const term = queryTerm(token)
    if (term === null || seen.has(term)) return false
    seen.add(term)
    return true
  })
}

export const isPhraseQuery = (query: string): boolean => tokenize(query.trim()).length > 1

/** The folded title, lines and tags, one per line. */
export function plainCopy(doc: SearchDoc): string {
  const parts = [doc.title, ...doc.body.split(/\r?\n/), ...doc.tagsText.split(' ')]
  return parts.map((p) => foldForMatch(p)).join('\n')
}

/** The folded plain text of the lines that markup changes, one per line; empty for prose. */
export function plainLines(doc: Pick<SearchDoc, 'body'>): string {
  const out: string[] = []
  for (const line of doc.body.split(/\r?\n/)) {
    const plain = plainText(line)
    if (plain !== line) out.push(foldForMatch(plain))
  }
  return out.join('\n')
}

/** A long build pauses after this much work, so that the thread keeps answering. */
export const BUILD_SLICE_MS = 12

export class SearchShard {
  private index: MiniSearch<SearchDoc> = newMiniSearch()
  private docs = new Map<string, SearchDoc>()
  private copies = new Map<string, string>()
  /** Beside the copies, for the phrase test: `plainLines`, kept only where markup changes a line. */
  private plains = new Map<string, string>()
  private built = false
  private building = 0

  isBuilt(): boolean {
    return this.built
  }

  size(): number {
    return this.docs.size
  }

  /** A full build at once. */
  build(docs: readonly SearchDoc[]): void {
    this.building++
    const index = newMiniSearch()
    index.addAll(docs)
    this.install(index, docs)
  }

  /**
   * A full build in slices of 12 ms that yields to the event loop between them;
   * until it ends, the old index answers. A newer build makes an older one give up.
   */
  async buildAsync(docs: AsyncIterable<readonly SearchDoc[]> | readonly SearchDoc[], pause: () => Promise<void> = nextTask): Promise<boolean> {
    const mine = ++this.building
    const index = newMiniSearch()
    const all: SearchDoc[] = []
    let since = performance.now()
    const chunks: AsyncIterable<readonly SearchDoc[]> | (readonly SearchDoc[])[] = Symbol.asyncIterator in docs ? docs : [docs as readonly SearchDoc[]]
    for await (const chunk of chunks) {
      for (const doc of chunk) {
        if (performance.now() - since > BUILD_SLICE_MS) {
          await pause()
          if (mine !== this.building) return false
          since = performance.now()
        }
        if (index.has(doc.id)) index.discard(doc.id)
        index.add(doc)
        all.push(doc)
      }
    }
    if (mine !== this.building) return false
    this.install(index, all)
    return true
  }

  private install(index: MiniSearch<SearchDoc>, docs: readonly SearchDoc[]): void {
    this.index = index
    this.docs = new Map(docs.map((d) => [d.id, d]))
    this.copies = new Map(docs.map((d) => [d.id, plainCopy(d)]))
    this.plains = new Map()
    for (const d of docs) this.keepPlain(d)
    this.built = true
  }

  private keepPlain(doc: SearchDoc): void {
    const plain = plainLines(doc)
    if (plain) this.plains.set(doc.id, plain)
  }

  /** Removes the ids and adds the documents again (an update is both). */
  apply(remove: readonly string[], add: readonly SearchDoc[]): void {
    for (const id of [...remove, ...add.map((d) => d.id)]) {
      if (this.index.has(id)) this.index.discard(id)
      this.docs.delete(id)
      this.copies.delete(id)
      this.plains.delete(id)
    }
    for (const doc of add) {
      this.index.add(doc)
      this.docs.set(doc.id, doc)
      this.copies.set(doc.id, plainCopy(doc))
      this.keepPlain(doc)
    }
    this.built = true
  }

  /**
   * The library's result. A word of one or two letters would expand to most of
   * the vocabulary (seconds at 100,000 items): beside longer words, the longer
   * ones are searched and the hits kept whose copy has a word starting with each
   * short one, the same items as the AND of prefixes, ranked by the longer words.
   * A query of short words alone asks the library nothing: `wordStartIds` finds
   * its items, and the list takes them in its own order.
   */
  private results(query: string): SearchResult[] {
    if (!this.built || !query.trim()) return []
    const { short, long } = queryTerms(query)
    if (!long.length) return []
    if (!short.length) return this.index.search(query, { tokenize: distinctTokens })
    return this.index.search(long.join(' ')).filter((r) => {
      const copy = this.copies.get(r.id as string) ?? ''
      return short.every((t) => hasWordStart(copy, t))
    })
  }

  /** For a query of short words only: the items whose copy has a word starting with each, beyond the substring hits. */
  private wordStartIds(query: string): string[] {
    const { short, long } = queryTerms(query)
    // One word that is the whole query: its substring hits hold every word start already.
    if (long.length || !short.length || (short.length === 1 && short[0] === foldForMatch(query).trim())) return []
    const out: string[] = []
    for (const [id, copy] of this.copies) if (short.every((t) => hasWordStart(copy, t))) out.push(id)
    return out
  }

  searchIds(query: string): string[] {
    return this.results(query).map((r) => r.id as string)
  }

  substringIds(query: string): string[] {
    const q = foldForMatch(query).trim()
    if (!q) return []
    const out: string[] = []
    for (const [id, copy] of this.copies) if (copy.includes(q)) out.push(id)
    return out
  }

  answer(query: string): ShardAnswer {
    const results = this.results(query)
    const ranked = results.map((r) => r.id as string)
    const scores = results.map((r) => r.score)
    // A common word's ranked hits are most of the shard; posting them twice doubled what the page receives.
    const rankedIds = new Set(ranked)
    const substring = [...new Set([...this.substringIds(query), ...this.wordStartIds(query)])].filter((id) => !rankedIds.has(id))
    let phrase: string[] | null = null
    if (isPhraseQuery(query)) {
      const q = foldForMatch(query).trim()
      phrase = [...ranked, ...substring].filter((id) => this.holdsPhrase(id, q))
    }
    return { ranked, scores, substring, phrase }
  }

  /**
   * The title or a line holds the folded phrase, as written or as plain text.
   * Read from the folded copies: matching the lines again, each through the plain
   * text, made a two-word query over thousands of hits cost hundreds of milliseconds.
   */
  private holdsPhrase(id: string, q: string): boolean {
    const doc = this.docs.get(id)
    const copy = this.copies.get(id)
    if (!doc || copy === undefined || !q) return false
    // The tags close the copy; a folded phrase holds no line feed, so a hit before them lies in the title or a line.
    const tagsLength = doc.tagsText.split(' ').reduce((n, t) => n + foldForMatch(t).length + 1, 0)
    const at = copy.indexOf(q)
    if (at >= 0 && at < copy.length - tagsLength) return true
    return this.plains.get(id)?.includes(q) ?? false
  }

  /** The words of the item's body that made it match, as written there, for the highlight. */
  matchWords(query: string, id: string): string[] {
    const doc = this.docs.get(id)
    if (!doc) return []
    const hit = this.results(query).find((r) => r.id === id)
    if (hit) {
      const terms = new Set(hit.terms.filter((t) => hit.match[t]?.includes('body')))
      const found = new Map<string, string>()
      for (const line of doc.body.split(/\r?\n/)) {
        for (const token of tokenize(line)) {
          const processed = indexTerm(token)
          for (const term of Array.isArray(processed) ? processed : processed ? [processed] : []) {
            if (terms.has(term) && !found.has(term)) found.set(term, token)
          }
        }
        if (found.size === terms.size) break
      }
      return [...found.values()]
    }
    const match = textMatcher(query)
    for (const line of doc.body.split(/\r?\n/)) for (const token of tokenize(line)) if (match(token)) return [token]
    return []
  }
}

/** The query itself and, for a one-word query, the other words, shortest first. */
export function highlightVariants(query: string, words: readonly string[]): string[] {
  const q = query.trim()
  if (!q) return []
  if (tokenize(q).length > 1) return [q]
  const seen = new Set([q.toLowerCase()])
  const others = words.filter((w) => {
    const k = w.toLowerCase()
    if (seen.has(k)) return false
    seen.add(k)
    return true
  })
  return [q, ...others.sort((a, b) => a.length - b.length)]
}

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0))
