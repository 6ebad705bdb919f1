// The search benchmark's page: generated notes indexed by the application's
// sharded index (worker shards as in the application), then the list search
// timed over a fixed set of queries. Driven by bench/search.mjs through window.__bench.
import { IndexKeeper, dateIds, prepareDayIndex, searchDoc, searchList, shardLayout, shardOf } from '@/lists/searchIndex'
import { SearchShard } from '@/lists/searchShard'
import type { NoteRecord } from '@/store/notesRepo'
import { mulberry32 } from '@/test/seededRandom'

/** Word picks with Zipf frequencies (rank r drawn with weight 1 / r). */
function zipf(words: readonly string[], random: () => number): () => string {
  const cumulative = new Float64Array(words.length)
  let sum = 0
  for (let r = 0; r < words.length; r++) cumulative[r] = sum += 1 / (r + 1)
  return () => {
    const x = random() * sum
    let lo = 0
    let hi = words.length - 1
    while (lo < hi) {
      const mid = (lo + hi) >> 1
      if (cumulative[mid] < x) lo = mid + 1
      else hi = mid
    }
    return words[lo]
  }
}

const percentile = (xs: number[], p: number) => {
  const s = [...xs].sort((a, b) => a - b)
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))]
}

interface MemoryBreakdown {
  breakdown: { bytes: number; attribution: { scope: string }[] }[]
}

/** Bytes of the page and of its workers (the page is served cross-origin isolated for this). */
async function memory(): Promise<{ page: number; workers: number }> {
  const measure = (performance as unknown as { measureUserAgentSpecificMemory?: () => Promise<MemoryBreakdown> }).measureUserAgentSpecificMemory
  if (!crossOriginIsolated || !measure) return { page: 0, workers: 0 }
  const m = await measure.call(performance)
  let page = 0
  let workers = 0
  for (const b of m.breakdown) {
    if (b.attribution.some((a) => a.scope === 'DedicatedWorkerGlobalScope')) workers += b.bytes
    else if (b.attribution.some((a) => a.scope === 'Window')) page += b.bytes
  }
  return { page, workers }
}

/**
 * Where a query's time goes, each step timed alone on the page thread: in one
 * shard of the layout's size (the library's ranked search, the substring pass,
 * the shard's whole answer), then the page's date hits and the list order over
 * that shard's answer.
 */
function phases(items: NoteRecord[], listed: NoteRecord[], queries: string[]) {
  const { count } = shardLayout(items.length, { workers: true })
  const shard = new SearchShard()
  shard.build(items.filter((n) => shardOf(n.id, count) === 0).map(searchDoc))
  const steps: Record<string, number[]> = { library: [], substring: [], 'shard answer': [], 'date hits': [], 'list order': [] }
  const time = (step: string, f: () => unknown) => {
    const t0 = performance.now()
    const out = f()
    steps[step].push(performance.now() - t0)
    return out
  }
  for (const q of queries) {
    time('library', () => shard.searchIds(q))
    time('substring', () => shard.substringIds(q))
    const a = time('shard answer', () => shard.answer(q)) as ReturnType<SearchShard['answer']>
    const dates = time('date hits', () => dateIds(q, listed)) as Set<string>
    const answer = { ranked: a.ranked, substring: a.substring, phrase: a.phrase && new Set(a.phrase), fromWorkers: false }
    time('list order', () => searchList(listed, answer, dates))
  }
  return { shards: count, shardItems: shard.size(), steps: Object.entries(steps).map(([step, xs]) => ({ step, p50: percentile(xs, 50), p95: percentile(xs, 95) })) }
}

async function run(count: number, vocabulary: string[], queries: string[], breakdown = false) {
  const random = mulberry32(count)
  const word = zipf(vocabulary, random)
  const items: NoteRecord[] = []
  for (let i = 0; i < count; i++) {
    const at = new Date(Date.UTC(2026, 0, 1) + i * 3_600_000).toISOString()
    const lines: string[] = []
    for (let l = 0; l < 10; l++) lines.push(Array.from({ length: 15 }, word).join(' '))
    items.push({
      id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`, title: `${word()} ${word()}`, body: lines.join('\n'), tags: [word()],
      createdAt: at, updatedAt: at, dirty: 0, deleted: 0, trashed: 0, starred: 0, locked: 0, pinProtected: 0, folderId: null,
      type: i % 10 === 0 ? 'journal' : 'note', trackers: i % 10 === 0 ? { journalDate: at.slice(0, 10) } : undefined,
    })
  }
  const listed = [...items].reverse()
  if (breakdown) return phases(items, listed, queries)
  const keeper = new IndexKeeper()
  const started = performance.now()
  // As the list pane does once it shows the list: its day index is made ahead, while the shards build.
  const daysReady = new Promise<void>((resolve) => prepareDayIndex(listed, resolve))
  await keeper.sync(items)
  const buildMs = performance.now() - started
  await daysReady
  const times: number[] = []
  const short: number[] = []
  const slowest: [number, string][] = []
  for (const q of [...queries, ...queries]) {
    const t0 = performance.now()
    // As the list pane asks: the date hits while the shards answer.
    const asked = keeper.index.query(q)
    const dates = dateIds(q, listed)
    const answer = await asked
    if (!answer) throw new Error('a query was overtaken')
    searchList(listed, answer, dates)
    const ms = performance.now() - t0
    ;(q.trim().length <= 2 ? short : times).push(ms)
    slowest.push([ms, q])
  }
  const { page, workers } = await memory()
  return {
    count, shards: keeper.index.shardCount(), workers: keeper.index.inWorkers(), buildMs, pageHeap: page, workerHeap: workers,
    p50: percentile(times, 50), p95: percentile(times, 95), shortP95: percentile(short, 95), queries: times.length + short.length,
    slowest: slowest.sort((a, b) => b[0] - a[0]).slice(0, 8),
  }
}

Object.assign(window, { __bench: { run } })
document.body.dataset.ready = '1'
