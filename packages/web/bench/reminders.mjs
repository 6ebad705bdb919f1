// Times the recompute of the pending reminders in headless Chromium over 10,000 scheduled
// items, 500 repeating series, 200 birthdays and 20 medication doses (each recompute is
// the whole list from scratch, as after a schedule change). Prints the p50 and p95.
// `node packages/web/bench/reminders.mjs`. Goal: p95 <= 16 ms.
import { mkdtempSync, rmSync } from 'node:fs'
import { cpus, loadavg, tmpdir } from 'node:os'
import { join, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import { build, preview } from 'vite'
import { chromiumInstalled, launchChromium } from '../e2e/chromium.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const ROUNDS = 60

if (!chromiumInstalled()) {
  console.log('reminders benchmark: Chromium is not installed, nothing measured')
  process.exit(0)
}

const out = mkdtempSync(join(tmpdir(), 'ml-reminders-bench-'))
const shared = { configFile: false, root: join(here, 'remindersPage'), logLevel: 'warn', build: { outDir: join(out, 'dist'), emptyOutDir: true } }
let server
let browser
try {
  await build({ ...shared, resolve: { alias: { '@': join(here, '../src') } } })
  server = await preview({ ...shared, preview: { host: '127.0.0.1', port: 0, strictPort: true } })
  browser = await launchChromium()
  const page = await browser.newPage()
  page.on('pageerror', (e) => console.error('[page]', e.message))
  await page.goto(server.resolvedUrls.local[0])
  await page.waitForFunction(() => document.body.dataset.ready === '1', null, { timeout: 60_000 })
  const f = await page.evaluate((n) => window.__remindersBench.run(n), ROUNDS)
  console.log(`${f.sources} reminder sources, ${f.pending} pending, ${ROUNDS} recomputes: p50 ${f.p50.toFixed(1)} ms, p95 ${f.p95.toFixed(1)} ms, longest ${f.max.toFixed(1)} ms`)
  console.log(`load average ${loadavg().map((n) => n.toFixed(1)).join(' ')} on ${cpus().length} processors`)
  console.log(f.p95 <= 16 ? 'goal met (p95 <= 16 ms)' : 'goal missed (p95 <= 16 ms)')
} finally {
  await browser?.close()
  await server?.close()
  rmSync(out, { recursive: true, force: true })
}
