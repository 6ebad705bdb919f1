// The search index over the workspace's items. It lives in memory only and is
// split into shards by a hash of the item id: one shard in the page below 2,000
// items, else one per 5,000 items, each in its own worker (at most one fewer
// than the processors, at least one). A query goes to every shard; the ranked
// hits are merged by score, as each shard's statistics stay close to the whole's.
import { useEffect, useSyncExternalStore } from 'react'
import { formatDay, localDay } from '@/i18n/intlFormat'
import { runInSlices } from '@/lib/idleSlices'
import { foldForMatch } from '@/lib/textMatch'
import type { NoteRecord } from '@/store/notesRepo'
import { birthdayOf, contactSearchText, parseContactBody } from '@/store/bodies/contactBody'
import { parseCardBody, parseLoginBody, parseSshKeyBody } from '@/store/bodies/sshKeyBody'
import { loginExtrasOf } from '@/store/bodies/loginExtras'
import type { WorkspaceStore } from '@/workspace/workspaceStore'
import { drawingSceneText, parseDrawingScene, typeOf } from '@/ui/notesViewUtils'
import { type KeyedAnswer, type KeyedDoc, type SearchDoc, SearchShard, type ShardAnswer, isPhraseQuery } from './searchShard'
import type { ShardReply, ShardRequest } from './searchShardProtocol'

// ---------------------------------------------------------------------------
// Documents

const isJsonObject = (body: string): Record<string, unknown> | null => {
  try {
    const v: unknown = JSON.parse(body)
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null
  } catch {
    return null
  }
}

/**
 * The searchable text of an item by its type. A vault item's secrets (passwords, one-time code
 * secrets, card numbers and codes, private keys and their passphrases, hidden fields) never are.
 */
export function searchableText(item: Pick<NoteRecord, 'type' | 'body' | 'trackers'>): string {
  const type = typeOf(item)
  switch (type) {
    case 'note': case 'task': case 'journal': case 'event': case 'file':
      return item.body
    case 'contact':
      return contactSearchText(parseContactBody(item.body))
    case 'drawing': {
      const scene = parseDrawingScene(item.body)
      return scene ? drawingSceneText(scene) : ''
    }
    case 'login': case 'card': case 'ssh-key': {
      // A body that is not the form's object (damaged, cut short, from a newer device) may
      // hold the secrets anywhere in it: none of it is searchable.
      if (!isJsonObject(item.body)) return ''
      if (type === 'card') {
        const c = parseCardBody(item.body)
        return [c.cardholderName, c.notes].join(' ')
      }
      if (type === 'ssh-key') {
        const k = parseSshKeyBody(item.body)
        return [k.label, k.publicKey, k.notes].join(' ')
      }
      const l = parseLoginBody(item.body)
      const extras = loginExtrasOf(item.trackers)
      const fields = extras.fields.flatMap((f) => (f.type === 'hidden' ? [f.label] : [f.label, f.value]))
      return [l.url, l.username, l.notes, ...extras.extraUrls, ...fields].join(' ')
    }
    default:
      return ''
  }
}

/** The document of an item (as the store's `searchable` hands it: one locked away comes without its body). */
export function searchDoc(item: NoteRecord): SearchDoc {
  return { id: item.id, title: item.title, body: searchableText(item), tagsText: item.tags.join(' ') }
}

// ---------------------------------------------------------------------------
// Shards

export interface ShardClient {
  build(docs: readonly KeyedDoc[]): Promise<void>
  apply(remove: string[], add: KeyedDoc[]): void
  query(q: string, lane: string): Promise<KeyedAnswer | null>
  matchWords(q: string, id: string): Promise<string[]>
  readonly inWorker: boolean
  /** The shard can no longer answer (its worker failed to start or stopped). */
  failed(): boolean
  dispose(): void
}

class PageShard implements ShardClient {
  readonly inWorker = false
  readonly shard = new SearchShard()
  async build(docs: readonly KeyedDoc[]) {
    await this.shard.buildAsync(docs)
  }
  apply(remove: string[], add: KeyedDoc[]) {
    this.shard.apply(remove, add)
  }
  async query(q: string, _lane: string) {
    return this.shard.answerKeys(q)
  }
  async matchWords(q: string, id: string) {
    return this.shard.matchWords(q, id)
  }
  failed() {
    return false
  }
  dispose() {}
}

const CHUNK = 500
/**
 * A question a worker leaves unanswered this long means it stopped without a word. It answers
 * between build slices, but a one-letter query over 20,000 items of a loaded machine has taken
 * seconds: a healthy worker declared dead would move its whole shard onto the page thread.
 */
const STALL_MS = 60_000

class WorkerShard implements ShardClient {
  readonly inWorker = true
  private readonly worker: Worker
  private gen = 0
  private seq = 0
  private built = new Map<number, () => void>()
  /** Each question's kind: `words`, or `query` with its asker's lane. */
  private waiting = new Map<number, { kind: string; resolve: (r: ShardReply | null) => void; stall: ReturnType<typeof setTimeout> }>()
  private stopped = false

  constructor(private readonly onStop: (s: WorkerShard) => void, private readonly stallMs = STALL_MS) {
    this.worker = new Worker(new URL('./searchShard.worker.ts', import.meta.url), { type: 'module', name: 'search-shard' })
    // A worker that cannot load or run would leave its build and every question waiting for ever.
    this.worker.onerror = (e) => {
      e.preventDefault()
      this.stop()
    }
    this.worker.onmessageerror = () => this.stop()
    this.worker.onmessage = (e: MessageEvent<ShardReply>) => {
      const m = e.data
      if (m.t === 'built') {
        this.built.get(m.gen)?.()
        this.built.delete(m.gen)
        return
      }
      // An answer to an older query than the newest one asked is dropped.
      const w = this.waiting.get(m.seq)
      if (!w) return
      this.waiting.delete(m.seq)
      clearTimeout(w.stall)
      w.resolve(m)
    }
  }

  private post(m: ShardRequest) {
    if (!this.stopped) this.worker.postMessage(m)
  }

  /** Ends the worker; its build ends and its questions answer empty. */
  private close() {
    this.stopped = true
    this.worker.terminate()
    for (const done of this.built.values()) done()
    this.built.clear()
    for (const w of this.waiting.values()) {
      clearTimeout(w.stall)
      w.resolve(null)
    }
    this.waiting.clear()
  }

  private stop() {
    if (this.stopped) return
    console.error('[search] a search worker stopped; its items are searched in the page')
    this.close()
    this.onStop(this)
  }

  failed() {
    return this.stopped
  }

  async build(docs: readonly KeyedDoc[]) {
    const gen = ++this.gen
    if (this.stopped) return
    const done = new Promise<void>((resolve) => this.built.set(gen, resolve))
    this.post({ t: 'begin', gen })
    // Chunks one task apart, so that no page task grows long.
    for (let i = 0; i < docs.length; i += CHUNK) {
      if (gen !== this.gen) return
      this.post({ t: 'docs', gen, docs: docs.slice(i, i + CHUNK) })
      await new Promise((r) => setTimeout(r, 0))
    }
    this.post({ t: 'commit', gen })
    await done
  }

  apply(remove: string[], add: KeyedDoc[]) {
    this.post({ t: 'apply', remove, add })
  }

  private ask<T>(kind: string, make: (seq: number) => ShardRequest, pick: (r: ShardReply) => T): Promise<T | null> {
    const seq = ++this.seq
    // Only the newest question of a kind is answered; older ones resolve empty.
    for (const [old, w] of this.waiting) {
      if (w.kind !== kind) continue
      this.waiting.delete(old)
      clearTimeout(w.stall)
      w.resolve(null)
    }
    if (this.stopped) return Promise.resolve(null)
    return new Promise((resolve) => {
      const stall = setTimeout(() => this.stop(), this.stallMs)
      this.waiting.set(seq, { kind, resolve: (r) => resolve(r ? pick(r) : null), stall })
      this.post(make(seq))
    })
  }

  async query(q: string, lane: string) {
    return this.ask(`query:${lane}`, (seq) => ({ t: 'query', seq, q, lane }), (r) => (r.t === 'answer' ? r.answer : null))
  }

  async matchWords(q: string, id: string) {
    return (await this.ask('words', (seq) => ({ t: 'words', seq, q, id }), (r) => (r.t === 'words' ? r.words : []))) ?? []
  }

  dispose() {
    if (!this.stopped) this.close()
  }
}

export const PAGE_SHARD_LIMIT = 2_000
export const ITEMS_PER_SHARD = 5_000

export interface IndexOptions {
  /** Fixed shard count (tests); else by the rule above. */
  shards?: number
  /** Whether shards may run in workers; false where there are none. */
  workers?: boolean
  /** How long an unanswered question may wait before its worker counts as stopped (tests shorten it). */
  stallMs?: number
}

/** How many shards, and whether in workers, for a number of items. */
export function shardLayout(items: number, o: IndexOptions = {}): { count: number; workers: boolean } {
  const canUseWorkers = o.workers ?? typeof Worker !== 'undefined'
  if (o.shards) return { count: o.shards, workers: canUseWorkers && o.workers === true }
  if (items < PAGE_SHARD_LIMIT || !canUseWorkers) return { count: 1, workers: false }
  const cores = typeof navigator !== 'undefined' && navigator.hardwareConcurrency ? navigator.hardwareConcurrency : 2
  return { count: Math.max(1, Math.min(Math.ceil(items / ITEMS_PER_SHARD), cores - 1)), workers: true }
}

/** FNV-1a of the id: the shard an item lives in. */
export function shardOf(id: string, count: number): number {
  let h = 0x811c9dc5
  for (let i = 0; i < id.length; i++) h = Math.imul(h ^ id.charCodeAt(i), 0x01000193)
  return (h >>> 0) % count
}

/**
 * The shards' ranked hits (each best first) in one list, best first: a merge, not
 * a sort of all; equal scores go to the earlier shard. Each shard's next score
 * waits in an array, as a common word merges 100,000 hits.
 */
export function mergeByScore<Id>(lists: readonly Pick<ShardAnswer<Id>, 'ranked' | 'scores'>[]): Id[] {
  const next = new Int32Array(lists.length)
  const head = Float64Array.from(lists, (l) => (l.ranked.length ? l.scores[0] : -Infinity))
  const total = lists.reduce((sum, l) => sum + l.ranked.length, 0)
  const out: Id[] = new Array(total)
  for (let o = 0; o < total; o++) {
    let best = 0
    for (let i = 1; i < head.length; i++) if (head[i] > head[best]) best = i
    const list = lists[best]
    const k = next[best]++
    out[o] = list.ranked[k]
    head[best] = k + 1 < list.ranked.length ? list.scores[k + 1] : -Infinity
  }
  return out
}

export interface IndexAnswer {
  ranked: string[]
  /** Substring hits beyond the ranked ones. */
  substring: string[]
  /** Hits holding the phrase, for a phrase query; null otherwise. */
  phrase: Set<string> | null
  /** Whether worker shards answered. */
  fromWorkers: boolean
  /** The same hits as the index's numbers for the items (the ids above are made from them when read). */
  keys?: AnswerKeys
}

/** An answer in the index's numbers: a common word's 100,000 hits are placed in the list without a lookup by id. */
export interface AnswerKeys {
  ranked: readonly number[]
  /** Per shard. */
  substring: readonly ArrayLike<number>[]
  phrase: readonly ArrayLike<number>[] | null
  /** The number of each id the index gave out; a new map when the numbers start again. */
  keyOf: ReadonlyMap<string, number>
}

/** A page shard being built from the documents of a shard whose worker stopped, and the changes made meanwhile. */
interface Repair {
  done: Promise<ShardClient | null>
  changes: [string[], KeyedDoc[]][]
}

export class SearchIndex {
  private shards: ShardClient[] = []
  /** The documents of each shard, to build it again in the page should its worker stop. */
  private parts: Map<string, KeyedDoc>[] = []
  /** The number of each id the shards were given, and the id of each number: answers carry numbers. */
  private keyOf = new Map<string, number>()
  private idAt: string[] = []
  private repairs = new Map<ShardClient, Repair>()
  private built = false
  /** The newest query of each asker. */
  private seqs = new Map<string, number>()
  private buildGen = 0

  /** `onRepaired`: a shard whose worker stopped answers again, from the page. */
  constructor(private readonly options: IndexOptions = {}, private readonly onRepaired: () => void = () => {}) {}

  isBuilt(): boolean {
    return this.built
  }

  shardCount(): number {
    return this.shards.length
  }

  inWorkers(): boolean {
    return this.shards.some((s) => s.inWorker)
  }

  private split<T extends { id: string }>(docs: readonly T[], count: number): T[][] {
    const parts: T[][] = Array.from({ length: count }, () => [])
    for (const d of docs) parts[shardOf(d.id, count)].push(d)
    return parts
  }

  private newShard(inWorker: boolean): ShardClient {
    if (!inWorker) return new PageShard()
    try {
      return new WorkerShard((s) => void this.repaired(s), this.options.stallMs)
    } catch (e) {
      // A worker the page may not start (its policy, a missing script) leaves the shard in the page.
      console.error('[search] no search worker could start; searching in the page', e)
      return new PageShard()
    }
  }

  /** The document with its item's number, given once per id and kept while the index lives. */
  private keyed(doc: SearchDoc): KeyedDoc {
    let key = this.keyOf.get(doc.id)
    if (key === undefined) {
      key = this.idAt.length
      this.idAt.push(doc.id)
      this.keyOf.set(doc.id, key)
    }
    return { ...doc, key }
  }

  private install(shards: ShardClient[], parts: KeyedDoc[][]): void {
    for (const s of this.shards) s.dispose()
    this.repairs.clear()
    this.shards = shards
    this.parts = parts.map((p) => new Map(p.map((d) => [d.id, d])))
    this.built = true
  }

  /**
   * The page shard that replaces an installed shard whose worker stopped, built
   * in slices from that shard's documents; null when the shard is no longer installed.
   */
  private repaired(dead: ShardClient): Promise<ShardClient | null> {
    const known = this.repairs.get(dead)
    if (known) return known.done
    const at = this.shards.indexOf(dead)
    if (at < 0) return Promise.resolve(null)
    const repair: Repair = { done: Promise.resolve(null), changes: [] }
    repair.done = (async () => {
      const page = new PageShard()
      await page.build([...this.parts[at].values()])
      if (this.shards[at] !== dead) return null
      for (const [remove, add] of repair.changes) page.apply(remove, add)
      this.shards[at] = page
      this.repairs.delete(dead)
      this.onRepaired()
      return page
    })()
    this.repairs.set(dead, repair)
    return repair.done
  }

  /** A full build into new shards; the old ones answer until it ends. False when a newer build took over. */
  async build(docs: readonly SearchDoc[]): Promise<boolean> {
    const gen = ++this.buildGen
    const layout = shardLayout(docs.length, this.options)
    const fresh = Array.from({ length: layout.count }, () => this.newShard(layout.workers))
    const parts = this.split(docs.map((d) => this.keyed(d)), layout.count)
    await Promise.all(fresh.map((s, i) => s.build(parts[i])))
    if (gen !== this.buildGen) {
      for (const s of fresh) s.dispose()
      return false
    }
    this.install(fresh, parts)
    // A shard whose worker failed is built again in the page, so that its items stay findable.
    await Promise.all(fresh.filter((s) => s.failed()).map((s) => this.repaired(s)))
    return true
  }

  /** A full build at once, in page shards (tests and small lists). */
  buildSync(docs: readonly SearchDoc[]): void {
    const parts = this.split(docs.map((d) => this.keyed(d)), this.options.shards ?? 1)
    this.install(parts.map((p) => {
      const s = new PageShard()
      s.shard.build(p)
      return s
    }), parts)
  }

  update(remove: readonly string[], add: readonly SearchDoc[]): void {
    if (!this.shards.length) return
    const count = this.shards.length
    const removeBy = this.split(remove.map((id) => ({ id })), count)
    const addBy = this.split(add.map((d) => this.keyed(d)), count)
    this.shards.forEach((s, i) => {
      if (!removeBy[i].length && !addBy[i].length) return
      const gone = removeBy[i].map((r) => r.id)
      for (const id of gone) this.parts[i].delete(id)
      for (const d of addBy[i]) this.parts[i].set(d.id, d)
      const repair = this.repairs.get(s)
      if (repair) repair.changes.push([gone, addBy[i]])
      else s.apply(gone, addBy[i])
    })
    this.built = true
  }

  /** A shard's answer; one whose worker stopped is asked again once the page has its items. */
  private async answerOf(s: ShardClient, q: string, lane: string): Promise<KeyedAnswer | null> {
    const answer = await s.query(q, lane)
    if (answer || !s.failed()) return answer
    const page = await this.repaired(s)
    return page ? page.query(q, lane) : null
  }

  /**
   * Every shard's answer merged; null when the same asker (`lane`: the list, the switcher) asked a
   * newer query meanwhile. Askers do not overtake each other: the list's answer is not lost to a
   * query the switcher typed while it was on its way.
   */
  async query(q: string, lane = 'list'): Promise<IndexAnswer | null> {
    const mine = (this.seqs.get(lane) ?? 0) + 1
    this.seqs.set(lane, mine)
    const shards = this.shards
    const idAt = this.idAt
    const answers = await Promise.all(shards.map((s) => this.answerOf(s, q, lane)))
    if (mine !== this.seqs.get(lane) || answers.some((a) => a === null)) return null
    const ids = (keys: readonly ArrayLike<number>[]) => {
      const out: string[] = []
      for (const k of keys) for (let i = 0; i < k.length; i++) out.push(idAt[k[i]])
      return out
    }
    const keys: AnswerKeys = {
      ranked: mergeByScore(answers.map((a) => a!)),
      substring: answers.map((a) => a!.substring),
      phrase: isPhraseQuery(q) ? answers.map((a) => a!.phrase ?? new Int32Array(0)) : null,
      keyOf: this.keyOf,
    }
    let ranked: string[] | undefined
    let substring: string[] | undefined
    let phrase: Set<string> | null | undefined
    return {
      get ranked() {
        return (ranked ??= keys.ranked.map((k) => idAt[k]))
      },
      get substring() {
        return (substring ??= ids(keys.substring))
      },
      get phrase() {
        if (phrase === undefined) phrase = keys.phrase && new Set(ids(keys.phrase))
        return phrase
      },
      fromWorkers: this.shards.some((s) => s.inWorker),
      keys,
    }
  }

  async matchWords(q: string, id: string): Promise<string[]> {
    if (!this.shards.length) return []
    const s = this.shards[shardOf(id, this.shards.length)]
    const words = await s.matchWords(q, id)
    if (!s.failed()) return words
    return (await (await this.repaired(s))?.matchWords(q, id)) ?? []
  }

  dispose(): void {
    this.buildGen++
    for (const s of this.shards) s.dispose()
    this.shards = []
    this.parts = []
    // A new map, not a cleared one: lists placed by the old numbers must not take the new ones for them.
    this.keyOf = new Map()
    this.idAt = []
    this.repairs.clear()
    this.built = false
  }
}

// ---------------------------------------------------------------------------
// Following the workspace's items

interface Indexed {
  item: NoteRecord
  doc: SearchDoc
  login: string
}

const loginPart = (item: NoteRecord) => (typeOf(item) === 'login' ? JSON.stringify(item.trackers?.login ?? null) : '')
const sameDoc = (a: Indexed, b: Indexed) =>
  a.doc.title === b.doc.title && a.doc.body === b.doc.body && a.doc.tagsText === b.doc.tagsText &&
  typeOf(a.item) === typeOf(b.item) && a.login === b.login

/**
 * Keeps the index equal to the items: small changes go in one by one; a big one
 * (no index yet, or more added and changed documents than half of those indexed)
 * takes a full build, after which the items of that moment are compared again.
 */
export class IndexKeeper {
  readonly index: SearchIndex
  private indexed = new Map<string, Indexed>()
  private latest: readonly NoteRecord[] | null = null
  private building: Promise<void> | null = null
  private revision = 0
  private listeners = new Set<() => void>()
  /** Counts for tests and measurements. */
  readonly stats = { fullBuilds: 0, incremental: 0 }

  constructor(options: IndexOptions = {}) {
    this.index = new SearchIndex(options, () => this.bump())
  }

  getRevision = () => this.revision

  subscribe = (listener: () => void) => {
    this.listeners.add(listener)
    return () => void this.listeners.delete(listener)
  }

  private bump() {
    this.revision++
    for (const l of this.listeners) l()
  }

  private entry(item: NoteRecord): Indexed {
    return { item, doc: searchDoc(item), login: loginPart(item) }
  }

  /**
   * Brings the index up to the items (with those locked away already emptied);
   * answers when a full build it started has ended.
   */
  sync(items: readonly NoteRecord[]): Promise<void> {
    this.latest = items
    const live = items.filter((n) => !n.deleted)
    const seen = new Set<string>()
    const added: Indexed[] = []
    const updated: Indexed[] = []
    for (const item of live) {
      seen.add(item.id)
      const prev = this.indexed.get(item.id)
      if (!prev) added.push(this.entry(item))
      else if (prev.item !== item) {
        const next = this.entry(item)
        if (!sameDoc(prev, next)) updated.push(next)
        else this.indexed.set(item.id, next)
      }
    }
    const removed = [...this.indexed.keys()].filter((id) => !seen.has(id))
    const big = !this.index.isBuilt() || added.length + updated.length > this.indexed.size / 2
    if (big) {
      if (!this.building) this.building = this.fullBuild(live)
      return this.building
    }
    if (added.length + updated.length + removed.length === 0) return this.building ?? Promise.resolve()
    for (const id of removed) this.indexed.delete(id)
    for (const e of [...added, ...updated]) this.indexed.set(e.item.id, e)
    this.index.update([...removed, ...updated.map((e) => e.item.id)], [...updated, ...added].map((e) => e.doc))
    this.stats.incremental++
    this.bump()
    return this.building ?? Promise.resolve()
  }

  private async fullBuild(items: readonly NoteRecord[]): Promise<void> {
    const snapshot = new Map<string, Indexed>()
    for (const item of items) snapshot.set(item.id, this.entry(item))
    this.stats.fullBuilds++
    await this.index.build([...snapshot.values()].map((e) => e.doc))
    this.indexed = snapshot
    this.building = null
    this.bump()
    if (this.latest) await this.sync(this.latest)
  }

  /** A full build at once (tests, and lists too small to slice). */
  buildNow(items: readonly NoteRecord[]): void {
    const live = items.filter((n) => !n.deleted)
    this.indexed = new Map(live.map((n) => [n.id, this.entry(n)]))
    this.index.buildSync([...this.indexed.values()].map((e) => e.doc))
    this.stats.fullBuilds++
    this.bump()
  }

  dispose(): void {
    this.index.dispose()
    this.indexed.clear()
  }
}

const keepers = new WeakMap<WorkspaceStore, IndexKeeper>()

/** The one index of a workspace, shared by its panes. */
export function indexKeeperFor(store: WorkspaceStore, options?: IndexOptions): IndexKeeper {
  let k = keepers.get(store)
  if (!k) {
    k = new IndexKeeper(options)
    keepers.set(store, k)
  }
  return k
}

/** Follows the store's items; answers the index and its revision, which lists use to query again. */
export function useSearchIndex(store: WorkspaceStore): { keeper: IndexKeeper; revision: number } {
  const keeper = indexKeeperFor(store)
  const items = useSyncExternalStore(store.subscribe, () => store.getState().items)
  // The cold open's first rows are not all the items: the index is built once they are.
  const partial = useSyncExternalStore(store.subscribe, () => store.getState().partialItems)
  useEffect(() => {
    if (!partial) void keeper.sync(store.searchable())
  }, [keeper, items, partial, store])
  const revision = useSyncExternalStore(keeper.subscribe, keeper.getRevision)
  return { keeper, revision }
}

// ---------------------------------------------------------------------------
// List search

const DATE_FORMATS = ['date', 'numeric', 'dayMonth'] as const
const dayTexts = new Map<string, string>()

function foldedDayTexts(day: string): string {
  let t = dayTexts.get(day)
  if (t === undefined) {
    t = [day, ...DATE_FORMATS.map((f) => formatDay(day, f))].map((s) => foldForMatch(s)).join('\n')
    dayTexts.set(day, t)
  }
  return t
}

/** Forgets the formatted days (the date formats or the language changed). */
export const clearDateTexts = () => dayTexts.clear()

/** An item's own days (journal, creation, schedule), kept per item object: a query over 100,000 items parsed every creation time again. */
const ownDays = new WeakMap<NoteRecord, string[]>()
/** A contact's birthday, kept per item object too (its body is parsed for it). */
const birthdays = new WeakMap<NoteRecord, { month: number; day: number } | null>()

function ownDaysOf(item: NoteRecord): string[] {
  let out = ownDays.get(item)
  if (out) return out
  const type = typeOf(item)
  const journalDate = typeof item.trackers?.journalDate === 'string' ? item.trackers.journalDate : null
  if (type === 'journal') out = [journalDate ?? localDay(item.createdAt)]
  else {
    out = [localDay(item.createdAt)]
    if ((type === 'note' || type === 'task' || type === 'event') && journalDate) out.push(journalDate)
  }
  ownDays.set(item, out)
  return out
}

function birthdayIn(item: NoteRecord, year: number): string | null {
  let b = birthdays.get(item)
  if (b === undefined) {
    b = birthdayOf(parseContactBody(item.body)) ?? null
    birthdays.set(item, b)
  }
  if (!b) return null
  const leap = new Date(year, 1, 29).getMonth() === 1
  const day = b.month === 2 && b.day === 29 && !leap ? 28 : b.day
  return `${year}-${String(b.month).padStart(2, '0')}-${String(day).padStart(2, '0')}`
}

/** The items of a list by their own days, and its contacts apart: a query tests each distinct day once. */
interface DayIndex {
  byDay: Map<string, string[]>
  contacts: NoteRecord[]
}
const dayIndexes = new WeakMap<readonly NoteRecord[], DayIndex>()

function addToDayIndex(d: DayIndex, item: NoteRecord): void {
  for (const day of ownDaysOf(item)) {
    const ids = d.byDay.get(day)
    if (ids) ids.push(item.id)
    else d.byDay.set(day, [item.id])
  }
  if (typeOf(item) === 'contact') d.contacts.push(item)
}

function dayIndexOf(items: readonly NoteRecord[]): DayIndex {
  let d = dayIndexes.get(items)
  if (!d) {
    d = { byDay: new Map(), contacts: [] }
    for (const item of items) addToDayIndex(d, item)
    dayIndexes.set(items, d)
  }
  return d
}

/**
 * Builds a list's day index ahead, in idle slices, with the days' texts: the first date query of
 * a long list would otherwise read every item's days and format every distinct day at once
 * (about 0.2 s at 100,000 items). Both stay cached per item and per day for the lists after.
 * Answers a cancel; `onDone` is called once the index is there.
 */
export function prepareDayIndex(items: readonly NoteRecord[], onDone?: () => void): () => void {
  if (dayIndexes.has(items)) {
    onDone?.()
    return () => {}
  }
  const d: DayIndex = { byDay: new Map(), contacts: [] }
  let at = 0
  let days: Iterator<string> | null = null
  return runInSlices((timeLeft) => {
    while (at < items.length) {
      addToDayIndex(d, items[at++])
      if (at % 256 === 0 && timeLeft() <= 0) return false
    }
    days ??= d.byDay.keys()
    for (let n = 1; ; n++) {
      const next = days.next()
      if (next.done) break
      foldedDayTexts(next.value)
      if (n % 16 === 0 && timeLeft() <= 0) return false
    }
    // A query meanwhile built its own.
    if (!dayIndexes.has(items)) dayIndexes.set(items, d)
    onDone?.()
    return true
  })
}

// Each item's title folded for matching, per record (an edit makes a new one). Until the index
// answers the titles decide, and folding 20,000 of them again at every query took most of the
// task that drew it.
const titleFolds = new WeakMap<NoteRecord, { title: string; folded: string }>()

function foldedTitle(n: NoteRecord): string {
  const known = titleFolds.get(n)
  if (known && known.title === n.title) return known.folded
  const folded = foldForMatch(n.title)
  titleFolds.set(n, { title: n.title, folded })
  return folded
}

/** Folds the titles of `items` ahead of a query, in idle slices. Answers a cancel. */
export function prepareTitleFolds(items: readonly NoteRecord[]): () => void {
  let at = 0
  return runInSlices((timeLeft) => {
    while (at < items.length) {
      foldedTitle(items[at++])
      if (at % 512 === 0 && timeLeft() <= 0) return false
    }
    return true
  })
}

/** The items whose title holds the query, as `matchText` finds it; a blank query matches none. */
export function titleHits(query: string, items: readonly NoteRecord[]): NoteRecord[] {
  const q = foldForMatch(query).trim()
  if (!q) return []
  return items.filter((n) => !!n.title && foldedTitle(n).includes(q))
}

/** Items whose day, as written in ISO form or the date formats, holds the query; only for queries of 4 folded characters or more with a digit. */
export function dateIds(query: string, items: readonly NoteRecord[], lockedAway: (n: NoteRecord) => boolean = () => false, now = new Date()): Set<string> {
  const q = foldForMatch(query).trim()
  const out = new Set<string>()
  if (q.length < 4 || !/\d/.test(q)) return out
  const { byDay, contacts } = dayIndexOf(items)
  for (const [day, ids] of byDay) if (foldedDayTexts(day).includes(q)) for (const id of ids) out.add(id)
  const year = now.getFullYear()
  for (const c of contacts) {
    if (out.has(c.id) || (c.pinProtected === 1 && lockedAway(c))) continue
    const birthday = birthdayIn(c, year)
    if (birthday && foldedDayTexts(birthday).includes(q)) out.add(c.id)
  }
  return out
}

// Each item's place in a list, made once per list (a query over 100,000 items would spend its time here).
const listPlaces = new WeakMap<readonly NoteRecord[], Map<string, number>>()

function placesOf(listed: readonly NoteRecord[]): Map<string, number> {
  let m = listPlaces.get(listed)
  if (!m) {
    m = new Map(listed.map((n, i) => [n.id, i]))
    listPlaces.set(listed, m)
  }
  return m
}

const RANKED = 1
const EXTRA = 2

/**
 * The view's items for a search: ranked hits, then substring and date hits in list order, then the phrase filter.
 * The hits are marked at their places in the list, so a query reads each hit once and the list only as bytes.
 */
export function searchList(listed: readonly NoteRecord[], answer: IndexAnswer, dates: ReadonlySet<string>): NoteRecord[] {
  if (answer.keys) return searchListByKeys(listed, answer.keys, dates)
  const places = placesOf(listed)
  const marks = new Uint8Array(listed.length)
  const out: NoteRecord[] = []
  for (const id of answer.ranked) {
    const at = places.get(id)
    if (at !== undefined && marks[at] === 0) {
      marks[at] = RANKED
      out.push(listed[at])
    }
  }
  const extra = (id: string) => {
    const at = places.get(id)
    if (at !== undefined && marks[at] === 0) marks[at] = EXTRA
  }
  for (const id of answer.substring) extra(id)
  for (const id of dates) extra(id)
  for (let at = 0; at < marks.length; at++) if (marks[at] === EXTRA) out.push(listed[at])
  const phrase = answer.phrase
  return phrase ? out.filter((n) => dates.has(n.id) || phrase.has(n.id)) : out
}

// Each number's place in a list (-1: not in it), made once per list and numbering.
const keyPlaces = new WeakMap<readonly NoteRecord[], { keyOf: ReadonlyMap<string, number>; size: number; places: Int32Array }>()

function placesByKey(listed: readonly NoteRecord[], keyOf: ReadonlyMap<string, number>): Int32Array {
  const known = keyPlaces.get(listed)
  // Numbers are only added while a numbering lasts: the same map and size give the same places.
  if (known && known.keyOf === keyOf && known.size === keyOf.size) return known.places
  const places = new Int32Array(keyOf.size).fill(-1)
  listed.forEach((n, at) => {
    const key = keyOf.get(n.id)
    if (key !== undefined) places[key] = at
  })
  keyPlaces.set(listed, { keyOf, size: keyOf.size, places })
  return places
}

/** `searchList` over an answer in numbers: the same list, read through typed arrays. */
function searchListByKeys(listed: readonly NoteRecord[], keys: AnswerKeys, dates: ReadonlySet<string>): NoteRecord[] {
  const places = placesByKey(listed, keys.keyOf)
  const placeOf = (key: number) => (key < places.length ? places[key] : -1)
  const marks = new Uint8Array(listed.length)
  const order: number[] = []
  for (const key of keys.ranked) {
    const at = placeOf(key)
    if (at >= 0 && marks[at] === 0) {
      marks[at] = RANKED
      order.push(at)
    }
  }
  const extra = (at: number) => {
    if (at >= 0 && marks[at] === 0) marks[at] = EXTRA
  }
  for (const part of keys.substring) for (let i = 0; i < part.length; i++) extra(placeOf(part[i]))
  // A date hit without a number (an item the index has not seen yet) is still listed.
  const datePlaces = [...dates].map((id) => {
    const key = keys.keyOf.get(id)
    return key === undefined ? placesOf(listed).get(id) ?? -1 : placeOf(key)
  })
  for (const at of datePlaces) extra(at)
  for (let at = 0; at < marks.length; at++) if (marks[at] === EXTRA) order.push(at)
  if (!keys.phrase) return order.map((at) => listed[at])
  const kept = new Uint8Array(listed.length)
  for (const part of keys.phrase) for (let i = 0; i < part.length; i++) if (placeOf(part[i]) >= 0) kept[placeOf(part[i])] = 1
  for (const at of datePlaces) if (at >= 0) kept[at] = 1
  return order.filter((at) => kept[at] === 1).map((at) => listed[at])
}
