// One shard of the search index: a MiniSearch index and the plain-text copies of
// the items it holds. The same code runs in the page (small workspaces, tests)
// and in a web worker per shard (searchShard.worker.ts).
import MiniSearch, { type SearchResult } from 'minisearch'
import { arabicStem, baseFold, foldForMatch, startsWordAt, textMatcher } from '@/lib/textMatch'
import { cjkSegment, hasCjk } from '@/lib/cjkSegment'
import { plainText } from '@/lib/plainText'
import { type Ranked, rankTerms } from './searchRank'

export interface SearchDoc {
  id: string
  title: string
  body: string
  tagsText: string
}

/** What a shard answers for one query: its own items only. */
export interface ShardAnswer<Id = string> {
  /** Ranked hits, best first, and their scores (two flat arrays: cheaper to post than pairs). */
  ranked: ArrayLike<Id>
  scores: ArrayLike<number>
  /** Items whose plain-text copy holds the query, beyond the ranked hits (those the list takes first anyway). */
  substring: ArrayLike<Id>
  /** For a phrase query, the ranked and substring hits that hold the phrase; null otherwise. */
  phrase: ArrayLike<Id> | null
}

/**
 * The answer as the page's numbers for the items (`KeyedDoc.key`), in typed arrays
 * that a worker hands over without copying: posting a common word's thousands of
 * ids as strings cost the page more than merging them.
 */
export interface KeyedAnswer extends ShardAnswer<number> {
  ranked: Int32Array
  scores: Float64Array
  substring: Int32Array
  phrase: Int32Array | null
}

/** A document with the page's number for its item, which keyed answers give back. */
export interface KeyedDoc extends SearchDoc {
  key?: number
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

/** The processed terms of a query, as the library makes them from its tokenizer and `processTerm`. */
const searchTerms = (query: string, split: (text: string) => string[]): string[] =>
  split(query).map(queryTerm).filter((t): t is string => !!t)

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
 * took most of a short query's time. `from`: the first place to look.
 */
function hasWordStart(copy: string, term: string, from = 0): boolean {
  for (let at = copy.indexOf(term, from); at >= 0; at = copy.indexOf(term, at + 1)) {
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

const FIELDS = ['title', 'body', 'tagsText'] as const

/** Each field's boost in the fields' order, as the library reads them (1 where none is given). */
const FIELD_BOOSTS: Record<string, number> = Object.fromEntries(
  FIELDS.map((f) => [f, (SEARCH_OPTIONS.boost as Partial<Record<string, number>>)[f] || 1]),
)

export function newMiniSearch(): MiniSearch<SearchDoc> {
  return new MiniSearch<SearchDoc>({
    fields: [...FIELDS],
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

/**
 * How a query is asked of the index. A word of one or two letters would expand
 * to most of the vocabulary (seconds at 100,000 items): beside longer words, the
 * longer ones are searched and the hits kept whose copy has a word starting with
 * each short one, the same items as the AND of prefixes, ranked by the longer
 * words. A query of short words alone ranks nothing: `markWordStarts` finds its
 * items, and the list takes them in its own order.
 */
function libraryQuery(query: string): { text: string; split: (text: string) => string[]; short: string[] } | null {
  if (!query.trim()) return null
  const { short, long } = queryTerms(query)
  if (!long.length) return null
  return short.length ? { text: long.join(' '), split: tokenize, short } : { text: query, split: distinctTokens, short }
}

/** The library's own search, with the terms that matched each hit per field (the highlight reads them). */
export function libraryResults(index: MiniSearch<SearchDoc>, query: string, copyOf: (id: string) => string): SearchResult[] {
  const q = libraryQuery(query)
  if (!q) return []
  const hits = index.search(q.text, { tokenize: q.split })
  return q.short.length ? hits.filter((r) => q.short.every((t) => hasWordStart(copyOf(r.id as string), t))) : hits
}

/**
 * The same hits and scores as `libraryResults`, computed from the library's index
 * without its per-hit records. `startingWith`: which items have a word starting with each short word.
 */
export function rankedHits(index: MiniSearch<SearchDoc>, query: string, startingWith: (short: readonly string[]) => (id: string) => boolean): Ranked {
  const q = libraryQuery(query)
  if (!q) return { ids: [], scores: [] }
  const all = rankTerms(index, searchTerms(q.text, q.split), FIELD_BOOSTS)
  if (!q.short.length) return all
  const starts = startingWith(q.short)
  const kept: Ranked = { ids: [], scores: [] }
  all.ids.forEach((id, i) => {
    if (!starts(id)) return
    kept.ids.push(id)
    kept.scores.push(all.scores[i])
  })
  return kept
}

/** A long build pauses after this much work, so that the thread keeps answering. */
export const BUILD_SLICE_MS = 12

/**
 * The distinct words of the plain-text copies (the runs between spaces and line
 * feeds) and the slots of the items holding each. A folded query without a space
 * lies inside one word of a copy, so a substring search scans the words, a few
 * hundred kilobytes, instead of every copy: the scan over 14,000 copies took most
 * of a query's time in its shard.
 */
class WordTable {
  private words: string[] = []
  private holders: number[][] = []
  private at = new Map<string, number>()
  /** The words joined by line feeds, and where each starts: made again after words were added. */
  private joined: string | null = null
  private starts = new Int32Array(0)

  /** Files the copy's words under the slot. */
  add(slot: number, copy: string): void {
    for (const word of copy.split(WORD_GAP)) {
      if (!word) continue
      let w = this.at.get(word)
      if (w === undefined) {
        w = this.words.length
        this.words.push(word)
        this.holders.push([])
        this.at.set(word, w)
        this.joined = null
      }
      // The slot is filed last: a word met again in this copy ends with it already.
      const list = this.holders[w]
      if (list[list.length - 1] !== slot) list.push(slot)
    }
  }

  /** Takes the slot off the copy's words (read from the copy again: keeping each item's word numbers cost more memory than the table). */
  remove(slot: number, copy: string): void {
    for (const word of new Set(copy.split(WORD_GAP))) {
      const w = this.at.get(word)
      if (w === undefined) continue
      const list = this.holders[w]
      const i = list.lastIndexOf(slot)
      if (i < 0) continue
      list[i] = list[list.length - 1]
      list.pop()
    }
  }

  /** The words between line feeds, one before the first and one after the last, made again after words were added. */
  private joinedWords(): string {
    if (this.joined === null) {
      this.joined = `\n${this.words.join('\n')}\n`
      this.starts = new Int32Array(this.words.length + 1)
      let offset = 1
      this.words.forEach((word, i) => {
        this.starts[i] = offset
        offset += word.length + 1
      })
      this.starts[this.words.length] = offset
    }
    return this.joined
  }

  /**
   * Marks the slots of the items having a word that holds the piece (no space
   * nor line feed in it): anywhere in the word, or as its start, its end or the whole word.
   */
  mark(piece: string, marks: Uint8Array, place: 'in' | 'start' | 'end' | 'whole' = 'in'): void {
    if (!piece) return
    const joined = this.joinedWords()
    const { starts, holders } = this
    const before = place === 'start' || place === 'whole' ? '\n' : ''
    const needle = before + piece + (place === 'end' || place === 'whole' ? '\n' : '')
    let w = 0
    for (let found = joined.indexOf(needle); found >= 0; found = joined.indexOf(needle, starts[w + 1] - before.length)) {
      while (starts[w + 1] <= found + before.length) w++
      for (const slot of holders[w]) marks[slot] = 1
    }
  }

  /**
   * Marks the slots of the items whose copy has a word starting with the term
   * (no space nor line feed in it), as `hasWordStart` finds it. What decides a
   * word start lies inside the run between spaces, so each distinct run is read
   * once instead of every copy.
   */
  markWordStarts(term: string, marks: Uint8Array): void {
    if (!term) return
    const joined = this.joinedWords()
    const { starts, holders, words } = this
    let w = 0
    for (let found = joined.indexOf(term); found >= 0; found = joined.indexOf(term, starts[w + 1])) {
      while (starts[w + 1] <= found) w++
      if (hasWordStart(words[w], term, found - starts[w])) for (const slot of holders[w]) marks[slot] = 1
    }
  }
}

const WORD_GAP = /[ \n]/

/** What a shard holds of one build: the library's index, and per item its document and folded copies. */
class Contents {
  readonly index: MiniSearch<SearchDoc> = newMiniSearch()
  readonly docs = new Map<string, SearchDoc>()
  /** An item's slot: its place in the arrays below and in the word table. */
  readonly slotOf = new Map<string, number>()
  readonly ids: (string | undefined)[] = []
  readonly keys: number[] = []
  readonly copies: string[] = []
  /** Where the tags start in the copy: a phrase found there is not in the title or a line. */
  readonly tagsAt: number[] = []
  /** Beside the copies, for the phrase test: `plainLines`, kept only where markup changes a line. */
  readonly plains = new Map<string, string>()
  readonly words = new WordTable()
  private free: number[] = []

  /** Adds the copies of a document that is not held (the library's index apart). */
  keep(doc: KeyedDoc): void {
    const slot = this.free.pop() ?? this.ids.length
    this.keys[slot] = doc.key ?? -1
    const copy = plainCopy(doc)
    const tags = doc.tagsText.split(' ').map((t) => foldForMatch(t)).join('\n')
    this.docs.set(doc.id, doc)
    this.slotOf.set(doc.id, slot)
    this.ids[slot] = doc.id
    this.copies[slot] = copy
    this.tagsAt[slot] = copy.length - tags.length
    this.words.add(slot, copy)
    const plain = plainLines(doc)
    if (plain) this.plains.set(doc.id, plain)
  }

  drop(id: string): void {
    const slot = this.slotOf.get(id)
    if (slot === undefined) return
    this.words.remove(slot, this.copies[slot])
    this.docs.delete(id)
    this.slotOf.delete(id)
    this.plains.delete(id)
    this.ids[slot] = undefined
    this.copies[slot] = ''
    this.free.push(slot)
  }

  copyOf(id: string): string {
    const slot = this.slotOf.get(id)
    return slot === undefined ? '' : this.copies[slot]
  }

  /** A fresh mark per slot. */
  marks(): Uint8Array {
    return new Uint8Array(this.ids.length)
  }

  /** The marked slots, in slot order. */
  marked(marks: Uint8Array): number[] {
    const out: number[] = []
    for (let slot = 0; slot < marks.length; slot++) if (marks[slot] === 1) out.push(slot)
    return out
  }
}

export class SearchShard {
  private held = new Contents()
  private built = false
  private building = 0

  isBuilt(): boolean {
    return this.built
  }

  size(): number {
    return this.held.docs.size
  }

  /** A full build at once. */
  build(docs: readonly KeyedDoc[]): void {
    this.building++
    const next = new Contents()
    next.index.addAll(docs)
    for (const doc of docs) {
      next.drop(doc.id)
      next.keep(doc)
    }
    this.install(next)
  }

  /**
   * A full build in slices of 12 ms that yields to the event loop between them;
   * until it ends, the old index answers. A newer build makes an older one give up.
   */
  async buildAsync(docs: AsyncIterable<readonly KeyedDoc[]> | readonly KeyedDoc[], pause: () => Promise<void> = nextTask): Promise<boolean> {
    const mine = ++this.building
    const next = new Contents()
    let since = performance.now()
    const chunks: AsyncIterable<readonly KeyedDoc[]> | (readonly KeyedDoc[])[] = Symbol.asyncIterator in docs ? docs : [docs as readonly KeyedDoc[]]
    for await (const chunk of chunks) {
      for (const doc of chunk) {
        if (performance.now() - since > BUILD_SLICE_MS) {
          await pause()
          if (mine !== this.building) return false
          since = performance.now()
        }
        if (next.index.has(doc.id)) next.index.discard(doc.id)
        next.index.add(doc)
        next.drop(doc.id)
        next.keep(doc)
      }
    }
    if (mine !== this.building) return false
    this.install(next)
    return true
  }

  private install(next: Contents): void {
    this.held = next
    this.built = true
  }

  /** Removes the ids and adds the documents again (an update is both). */
  apply(remove: readonly string[], add: readonly KeyedDoc[]): void {
    const held = this.held
    for (const id of [...remove, ...add.map((d) => d.id)]) {
      if (held.index.has(id)) held.index.discard(id)
      held.drop(id)
    }
    for (const doc of add) {
      held.index.add(doc)
      held.keep(doc)
    }
    this.built = true
  }

  private ranked(query: string): Ranked {
    if (!this.built) return { ids: [], scores: [] }
    return rankedHits(this.held.index, query, (short) => {
      const marks = this.wordStartMarks(short)
      return (id) => marks[this.held.slotOf.get(id)!] === 1
    })
  }

  /** For a query of short words only: marks the items whose copy has a word starting with each, beyond the substring hits. */
  private markWordStarts(query: string, marks: Uint8Array): void {
    const { short, long } = queryTerms(query)
    // One word that is the whole query: its substring hits hold every word start already.
    if (long.length || !short.length || (short.length === 1 && short[0] === foldForMatch(query).trim())) return
    const starting = this.wordStartMarks(short)
    for (let slot = 0; slot < starting.length; slot++) if (starting[slot] === 1) marks[slot] = 1
  }

  /** Marks the items whose copy has a word starting with each of the terms. */
  private wordStartMarks(terms: readonly string[]): Uint8Array {
    const held = this.held
    let all: Uint8Array | null = null
    for (const term of terms) {
      const marks = held.marks()
      if (WORD_GAP.test(term)) {
        // A fold can turn a character into a space (NFKC of "¨"): such a term spans runs, so the copies are read.
        for (let slot = 0; slot < marks.length; slot++) if (hasWordStart(held.copies[slot], term)) marks[slot] = 1
      } else {
        held.words.markWordStarts(term, marks)
      }
      if (all) for (let slot = 0; slot < all.length; slot++) all[slot] &= marks[slot]
      else all = marks
    }
    return all ?? held.marks()
  }

  /** Marks the items whose copy holds the folded, trimmed query. */
  private markSubstring(query: string, marks: Uint8Array): void {
    const q = foldForMatch(query).trim()
    if (!q) return
    const held = this.held
    if (!q.includes(' ')) {
      held.words.mark(q, marks)
      return
    }
    // The first piece ends a word, the last one starts the next, and those between are whole words: only items having all of them are read.
    const pieces = q.split(' ')
    const candidates = held.marks()
    held.words.mark(pieces[0], candidates, 'end')
    for (let i = 1; i < pieces.length; i++) {
      const next = held.marks()
      held.words.mark(pieces[i], next, i === pieces.length - 1 ? 'start' : 'whole')
      for (let slot = 0; slot < candidates.length; slot++) candidates[slot] &= next[slot]
    }
    for (let slot = 0; slot < candidates.length; slot++) if (candidates[slot] === 1 && held.copies[slot].includes(q)) marks[slot] = 1
  }

  searchIds(query: string): string[] {
    return this.ranked(query).ids
  }

  substringIds(query: string): string[] {
    const marks = this.held.marks()
    this.markSubstring(query, marks)
    return this.held.marked(marks).map((slot) => this.held.ids[slot]!)
  }

  /** The answer in slots. */
  private answerSlots(query: string): ShardAnswer<number> {
    const held = this.held
    const { ids, scores } = this.ranked(query)
    const ranked = ids.map((id) => held.slotOf.get(id)!)
    const marks = held.marks()
    this.markSubstring(query, marks)
    // A copy holds the phrase as written only where the substring pass found the query, else only as
    // plain text: reading every ranked hit's copy again cost a common word's phrase most of its time.
    const holding = isPhraseQuery(query) ? marks.slice() : null
    this.markWordStarts(query, marks)
    // A common word's ranked hits are most of the shard; posting them twice doubled what the page receives.
    for (const slot of ranked) marks[slot] = 0
    const substring = held.marked(marks)
    let phrase: number[] | null = null
    if (holding) {
      const q = foldForMatch(query).trim()
      for (const id of held.plains.keys()) holding[held.slotOf.get(id)!] = 1
      phrase = [...ranked, ...substring].filter((slot) => holding[slot] === 1 && this.holdsPhrase(slot, q))
    }
    return { ranked, scores, substring, phrase }
  }

  answer(query: string): ShardAnswer & { ranked: string[]; substring: string[]; phrase: string[] | null } {
    const { ranked, scores, substring, phrase } = this.answerSlots(query)
    const ids = (slots: ArrayLike<number>) => Array.from(slots, (slot) => this.held.ids[slot]!)
    return { ranked: ids(ranked), scores: Array.from(scores), substring: ids(substring), phrase: phrase && ids(phrase) }
  }

  /** The answer in the page's numbers of the items. */
  answerKeys(query: string): KeyedAnswer {
    const { ranked, scores, substring, phrase } = this.answerSlots(query)
    const keys = (slots: ArrayLike<number>) => Int32Array.from(slots, (slot) => this.held.keys[slot])
    return { ranked: keys(ranked), scores: Float64Array.from(scores), substring: keys(substring), phrase: phrase && keys(phrase) }
  }

  /**
   * The title or a line holds the folded phrase, as written or as plain text.
   * Read from the folded copies: matching the lines again, each through the plain
   * text, made a two-word query over thousands of hits cost hundreds of milliseconds.
   */
  private holdsPhrase(slot: number, q: string): boolean {
    const held = this.held
    if (!q) return false
    // The tags close the copy; a folded phrase holds no line feed, so a hit before them lies in the title or a line.
    const at = held.copies[slot].indexOf(q)
    if (at >= 0 && at + q.length <= held.tagsAt[slot]) return true
    return held.plains.get(held.ids[slot]!)?.includes(q) ?? false
  }

  /** The words of the item's body that made it match, as written there, for the highlight. */
  matchWords(query: string, id: string): string[] {
    const doc = this.held.docs.get(id)
    if (!doc) return []
    const hit = this.built ? libraryResults(this.held.index, query, (id) => this.held.copyOf(id)).find((r) => r.id === id) : undefined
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
