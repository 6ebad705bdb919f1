// Times quick add's sentence reader in headless Chromium: the six example sentences typed key by
// key (every prefix read, as the switcher reads on each keystroke) in English, German, French,
// Japanese and Russian, 20 rounds each. Prints per language the first read (which builds the
// locale's words) and the p50 and p95 per keystroke after it.
// `node packages/web/bench/quickAdd.mjs`. Goal: p95 <= 1 ms after the first read.
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import { build, preview } from 'vite'
import { chromiumInstalled, launchChromium } from '../e2e/chromium.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const ms = (n) => `${n.toFixed(3)} ms`

if (!chromiumInstalled()) {
  console.log('quick add benchmark: Chromium is not installed, nothing measured')
  process.exit(0)
}
const out = mkdtempSync(join(tmpdir(), 'ml-quickadd-bench-'))
const shared = { configFile: false, root: join(here, 'quickAddPage'), logLevel: 'warn', build: { outDir: join(out, 'dist'), emptyOutDir: true } }
let server
let browser
try {
  await build({ ...shared, resolve: { alias: { '@': join(here, '../src') } } })
  server = await preview({ ...shared, preview: { host: '127.0.0.1', port: 0, strictPort: true } })
  browser = await launchChromium()
  const page = await browser.newPage()
  await page.goto(server.resolvedUrls.local[0])
  await page.waitForFunction(() => document.body.dataset.ready === '1')
  const figures = await page.evaluate(() => window.__bench.run())
  for (const [lang, f] of Object.entries(figures)) {
    console.log(`${lang}: ${f.keystrokes} keystrokes, first read ${ms(f.first)}, then p50 ${ms(f.p50)}, p95 ${ms(f.p95)}${f.p95 <= 1 ? '' : '  (over the 1 ms goal)'}`)
  }
} finally {
  await browser?.close()
  await server?.close()
  rmSync(out, { recursive: true, force: true })
}
