// The search benchmark's page: generated notes indexed by the application's
// sharded index (worker shards as in the application), then the list search
// timed over a fixed set of queries. Driven by bench/search.mjs through window.__bench.
import { IndexKeeper, dateIds, searchList } from '@/lists/searchIndex'
import type { NoteRecord } from '@/store/notesRepo'

function mulberry32(seed: number) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed)
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
}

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

async function run(count: number, vocabulary: string[], queries: string[]) {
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
  const keeper = new IndexKeeper()
  const started = performance.now()
  await keeper.sync(items)
  const buildMs = performance.now() - started
  const times: number[] = []
  const short: number[] = []
  for (const q of [...queries, ...queries]) {
    const t0 = performance.now()
    const answer = await keeper.index.query(q)
    if (!answer) throw new Error('a query was overtaken')
    searchList(listed, answer, dateIds(q, listed))
    const ms = performance.now() - t0
    ;(q.trim().length <= 2 ? short : times).push(ms)
  }
  const { page, workers } = await memory()
  return {
    count, shards: keeper.index.shardCount(), workers: keeper.index.inWorkers(), buildMs, pageHeap: page, workerHeap: workers,
    p50: percentile(times, 50), p95: percentile(times, 95), shortP95: percentile(short, 95), queries: times.length + short.length,
  }
}

Object.assign(window, { __bench: { run } })
document.body.dataset.ready = '1'
