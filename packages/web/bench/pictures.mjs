// Times pictures in headless Chromium through the application's own pipeline: 200 generated
// 12-megapixel JPEGs stored with the space saver on (into a picture store held in the page),
// then a note holding them opened in the editor, scrolled to its end and back. Prints pictures
// stored per second, the longest task of the page's main thread (its own CPU time, from a
// trace), the time to the first screen of pictures and the peak bytes held by the pictures'
// object URLs. `node packages/web/bench/pictures.mjs [--count N]`.
// Goals: at least 3 pictures/s, no task over 50 ms, the first screen within 1 s, the held bytes
// within the cache's bound.
import { mkdtempSync, rmSync } from 'node:fs'
import { cpus, loadavg, tmpdir } from 'node:os'
import { join, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import { build, preview } from 'vite'
import { chromiumInstalled, launchChromium } from '../e2e/chromium.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const countAt = process.argv.indexOf('--count')
const COUNT = countAt > 0 ? Number(process.argv[countAt + 1]) : 200
const WIDTH = 4_000
const HEIGHT = 3_000
const BUDGET = 256 * 1024 * 1024

if (!chromiumInstalled()) {
  console.log('pictures benchmark: Chromium is not installed, nothing measured')
  process.exit(0)
}

/** The page's main-thread tasks while `run` ran: the longest one's thread time, and how many passed 50 ms. */
async function traced(page, run) {
  const session = await page.context().newCDPSession(page)
  const events = []
  session.on('Tracing.dataCollected', (d) => events.push(...d.value))
  const complete = new Promise((resolve) => session.once('Tracing.tracingComplete', resolve))
  await session.send('Tracing.start', { transferMode: 'ReportEvents', traceConfig: { includedCategories: ['disabled-by-default-devtools.timeline'] } })
  let result
  try {
    result = await run()
  } finally {
    await session.send('Tracing.end')
    await complete
  }
  const pid = events.find((e) => e.name === 'TracingStartedInBrowser')?.args?.data?.frames?.[0]?.processId
  const main = events.find((e) => e.ph === 'M' && e.name === 'thread_name' && e.pid === pid && e.args?.name === 'CrRendererMain')
  const tasks = main ? events.filter((e) => e.ph === 'X' && e.name === 'RunTask' && e.pid === main.pid && e.tid === main.tid) : []
  const times = tasks.map((e) => (e.tdur ?? 0) / 1000)
  return { result, longestMs: times.length ? Math.max(...times) : NaN, over50: times.filter((t) => t > 50).length }
}

const out = mkdtempSync(join(tmpdir(), 'ml-pictures-bench-'))
const shared = { configFile: false, root: join(here, 'picturesPage'), logLevel: 'warn', build: { outDir: join(out, 'dist'), emptyOutDir: true } }
let server
let browser
try {
  await build({ ...shared, resolve: { alias: { '@': join(here, '../src') } } })
  server = await preview({ ...shared, preview: { host: '127.0.0.1', port: 0, strictPort: true } })
  browser = await launchChromium()
  const page = await (await browser.newContext({ viewport: { width: 1000, height: 900 } })).newPage()
  page.on('console', (m) => m.type() === 'error' && console.error(m.text()))
  await page.goto(server.resolvedUrls.local[0])
  await page.waitForFunction(() => document.body.dataset.ready === '1')
  const stored = await traced(page, () => page.evaluate(([n, w, h]) => window.__pictures.store(n, w, h), [COUNT, WIDTH, HEIGHT]))
  const perSecond = stored.result.stored / (stored.result.storeMs / 1000)
  const shown = await traced(page, async () => {
    const opened = await page.evaluate((ids) => window.__pictures.open(ids), stored.result.ids)
    const scrolled = await page.evaluate(() => window.__pictures.scroll())
    return { ...opened, ...scrolled }
  })
  const mb = (n) => `${(n / 1024 / 1024).toFixed(1)} MB`
  console.log(`${COUNT} JPEGs of ${WIDTH} x ${HEIGHT} stored with the space saver: ${perSecond.toFixed(2)} pictures/s (${(stored.result.storeMs / 1000).toFixed(1)} s storing, ${mb(stored.result.bytes)} stored)`)
  console.log(`  longest main-thread task while storing: ${stored.longestMs.toFixed(1)} ms of thread time (${stored.over50} over 50 ms)`)
  console.log(`note of ${COUNT} pictures: first screen of pictures in ${shown.result.firstScreenMs.toFixed(0)} ms, to the end and back in ${(shown.result.scrollMs / 1000).toFixed(1)} s`)
  console.log(`  longest main-thread task while opening and scrolling: ${shown.longestMs.toFixed(1)} ms of thread time (${shown.over50} over 50 ms)`)
  console.log(`  picture object URLs held: peak ${mb(shown.result.heldPeak)}, at the end ${mb(shown.result.heldNow)} (bound ${mb(BUDGET)})`)
  console.log(`load average ${loadavg().map((n) => n.toFixed(1)).join(' ')} on ${cpus().length} processors`)
  const met = perSecond >= 3 && stored.over50 === 0 && shown.over50 === 0 && shown.result.firstScreenMs <= 1_000 && shown.result.heldPeak <= BUDGET
  console.log(met ? 'goals met (>= 3 pictures/s, no task over 50 ms, first screen <= 1 s, held bytes within the bound)' : 'goals missed (>= 3 pictures/s, no task over 50 ms, first screen <= 1 s, held bytes within the bound)')
} finally {
  await browser?.close()
  await server?.close()
  rmSync(out, { recursive: true, force: true })
}
