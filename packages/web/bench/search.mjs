// Times the list search in headless Chromium over 10,000 and 100,000 generated
// notes of 150 words (30,000 words of Debian's hunspell-en-us dictionary with
// Zipf frequencies, seeded), indexed by the application's worker shards, and a
// fixed set of 300 queries (words, prefixes, two words with a partial second,
// phrases, dates). Prints the build time, the memory of the page and of the
// workers, the p50 and p95 of a list search, and the p95 of one- and two-letter
// queries, and the slowest queries. `node packages/web/bench/search.mjs [--phases] [sizes …]`:
// with --phases, where a query's time goes instead (each step timed alone in the page).
// Goals: p95 <= 10 ms at 10,000 notes, <= 60 ms at 100,000.
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import { build, preview } from 'vite'
import { chromiumInstalled, launchChromium } from '../e2e/chromium.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const sizes = process.argv.slice(2).map(Number).filter((n) => n > 0)
const breakdown = process.argv.includes('--phases')
const COUNTS = sizes.length ? sizes : [10_000, 100_000]
const DICTIONARY = '/usr/share/hunspell/en_US.dic'

if (!chromiumInstalled() || !existsSync(DICTIONARY)) {
  console.log('search benchmark: Chromium or hunspell-en-us is not installed, nothing measured')
  process.exit(0)
}

// 30,000 plain lower-case words of the dictionary, in its order.
const vocabulary = []
for (const line of readFileSync(DICTIONARY, 'utf8').split('\n').slice(1)) {
  const w = line.split('/')[0].trim()
  if (/^[a-z]{3,}$/.test(w)) vocabulary.push(w)
  if (vocabulary.length === 30_000) break
}

let seed = 7
const random = () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 4294967296)
// The frequency ranks are shuffled (seeded): the dictionary's alphabetical order would make the most frequent words share their first letters.
for (let i = vocabulary.length - 1; i > 0; i--) {
  const j = Math.floor(random() * (i + 1))
  ;[vocabulary[i], vocabulary[j]] = [vocabulary[j], vocabulary[i]]
}

// 300 fixed queries, drawn from the most frequent 2,000 words so that they find something.
const pick = () => vocabulary[Math.floor(random() ** 2 * 2_000)]
const queries = []
for (let i = 0; i < 120; i++) queries.push(pick())
for (let i = 0; i < 80; i++) queries.push(pick().slice(0, 3 + (i % 3)))
for (let i = 0; i < 60; i++) queries.push(`${pick()} ${pick().slice(0, 2 + (i % 3))}`)
for (let i = 0; i < 20; i++) queries.push(`${pick()} ${pick()}`)
for (let i = 0; i < 20; i++) queries.push(`2026-${String(1 + (i % 12)).padStart(2, '0')}`)
const shortQueries = ['a', 'e', 's', 'th', 're', 'co']

const out = mkdtempSync(join(tmpdir(), 'ml-search-bench-'))
const shared = { configFile: false, root: join(here, 'searchPage'), logLevel: 'warn', build: { outDir: join(out, 'dist'), emptyOutDir: true } }
const ms = (n) => `${n.toFixed(n < 10 ? 2 : 0)} ms`
const mb = (n) => `${(n / 1e6).toFixed(0)} MB`
let server
let browser
try {
  await build({ ...shared, resolve: { alias: { '@': join(here, '../src') } } })
  // Cross-origin isolated, so that the page can measure its own and its workers' memory.
  const headers = { 'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp' }
  server = await preview({ ...shared, preview: { host: '127.0.0.1', port: 0, strictPort: true, headers } })
  browser = await launchChromium()
  for (const count of COUNTS) {
    const page = await browser.newPage()
    await page.goto(server.resolvedUrls.local[0])
    await page.waitForFunction(() => document.body.dataset.ready === '1')
    const f = await page.evaluate(([n, v, q, b]) => window.__bench.run(n, v, q, b), [count, vocabulary, [...queries, ...shortQueries], breakdown])
    if (breakdown) {
      console.log(`${String(count).padStart(7)} notes, one shard of ${f.shardItems} (of ${f.shards}): ${f.steps.map((s) => `${s.step} p50 ${ms(s.p50)}, p95 ${ms(s.p95)}`).join('; ')}`)
      await page.close()
      continue
    }
    console.log(
      `${String(count).padStart(7)} notes, ${f.shards} shard(s)${f.workers ? ' in workers' : ' in the page'}: build ${ms(f.buildMs)}; ` +
        `memory page ${f.pageHeap ? mb(f.pageHeap) : 'n/a'}, workers ${f.workerHeap ? mb(f.workerHeap) : 'n/a'}; list search p50 ${ms(f.p50)}, p95 ${ms(f.p95)} ` +
        `(${f.queries} queries); one- and two-letter p95 ${ms(f.shortP95)}`,
    )
    console.log(`         slowest: ${f.slowest.map(([t, q]) => `${JSON.stringify(q)} ${ms(t)}`).join(', ')}`)
    await page.close()
  }
} finally {
  await browser?.close()
  await server?.close()
  rmSync(out, { recursive: true, force: true })
}
