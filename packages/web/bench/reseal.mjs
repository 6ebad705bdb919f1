// Times the at-rest re-seal sweep in headless Chromium: 10,000 plain notes of 2 KB, then the
// same with 200 plain pictures of 200 KB, each in a fresh browser context, left as a tab that
// does not seal leaves them. Prints the notes sealed per second and the longest main-thread
// task (the browser's long-task entries, and the longest delay of a 5 ms timer, which sees
// the shorter ones too), three rounds of each, and the machine's load. `node packages/web/bench/reseal.mjs`.
// Goals, met by the fastest round of each: at least 2,000 notes/s, and no task over 50 ms.
import { mkdtempSync, rmSync } from 'node:fs'
import { cpus, loadavg, tmpdir } from 'node:os'
import { join, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import { build, preview } from 'vite'
import { chromiumInstalled, launchChromium } from '../e2e/chromium.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const NOTES = 10_000
const NOTE_BYTES = 2_048
const PICTURES = 200
const PICTURE_BYTES = 200 * 1024
const ROUNDS = 3

if (!chromiumInstalled()) {
  console.log('re-seal benchmark: Chromium is not installed, nothing measured')
  process.exit(0)
}

const out = mkdtempSync(join(tmpdir(), 'ml-reseal-bench-'))
const shared = { configFile: false, root: join(here, 'resealPage'), logLevel: 'warn', build: { outDir: join(out, 'dist'), emptyOutDir: true } }
const ms = (n) => `${n.toFixed(0)} ms`
let server
let browser
let missed = false
try {
  await build({ ...shared, resolve: { alias: { '@': join(here, '../src') } } })
  server = await preview({ ...shared, preview: { host: '127.0.0.1', port: 0, strictPort: true } })
  browser = await launchChromium()
  for (const pictures of [0, PICTURES]) {
    // Each round in a fresh context; the figures of a loaded machine vary from round to round.
    const rounds = []
    for (let round = 0; round < ROUNDS; round++) {
      const context = await browser.newContext()
      const page = await context.newPage()
      await page.goto(server.resolvedUrls.local[0])
      await page.waitForFunction(() => document.body.dataset.ready === '1')
      const f = await page.evaluate(([n, nb, p, pb]) => window.__bench.run(n, nb, p, pb), [NOTES, NOTE_BYTES, pictures, PICTURE_BYTES])
      if (f.sealedNotes !== f.notes || f.sealedPictures !== f.pictures) throw new Error(`not all sealed: ${JSON.stringify(f)}`)
      rounds.push(f)
      await context.close()
    }
    const what = pictures ? `${NOTES} notes of 2 KB and ${PICTURES} pictures of 200 KB` : `${NOTES} notes of 2 KB`
    const each = rounds.map((f) =>
      `sweep ${ms(f.sweepMs)}` + (pictures ? '' : `, ${Math.round(f.notesPerSecond)} notes/s`) +
        `, longest task ${f.longTasks ? ms(f.longestTaskMs) : 'under 50 ms'} (${f.longTasks} over 50 ms), longest timer delay ${ms(f.longestGapMs)}`)
    console.log(`${what}, ${ROUNDS} rounds:\n  ${each.join('\n  ')}`)
    const best = rounds.reduce((a, b) => (b.sweepMs < a.sweepMs ? b : a))
    if ((!pictures && best.notesPerSecond < 2_000) || best.longTasks > 0) missed = true
  }
  console.log(`load average ${loadavg().map((n) => n.toFixed(1)).join(' ')} on ${cpus().length} processors`)
  console.log(missed ? 'goals missed by the fastest rounds (>= 2,000 notes/s, no task over 50 ms)' : 'goals met by the fastest rounds (>= 2,000 notes/s, no task over 50 ms)')
} finally {
  await browser?.close()
  await server?.close()
  rmSync(out, { recursive: true, force: true })
}
