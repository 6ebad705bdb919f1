// Times the editing aids in headless Chromium on mixed documents of 10k, 100k
// and 200k words: a whole-document "Copy as Markdown", and keystroke p50/p95
// with a 200-row formula table in the note and with the outline panel open.
// `node packages/web/bench/editorAids.mjs [words …]`. Goal at 100k words:
// keystroke p95 <= 16 ms.
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import react from '@vitejs/plugin-react'
import { build, preview } from 'vite'
import { chromiumInstalled, launchChromium } from '../e2e/chromium.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const sizes = process.argv.slice(2).map(Number).filter((n) => n > 0)
const WORDS = sizes.length ? sizes : [10_000, 100_000, 200_000]

if (!chromiumInstalled()) {
  console.log('editing-aids benchmark: Chromium is not installed, nothing measured')
  process.exit(0)
}

const out = mkdtempSync(join(tmpdir(), 'ml-editor-aids-bench-'))
const shared = { configFile: false, root: join(here, 'editorAidsPage'), logLevel: 'warn', build: { outDir: join(out, 'dist'), emptyOutDir: true } }
const ms = (n) => `${n.toFixed(n < 10 ? 2 : 0)} ms`
let server
let browser
try {
  await build({ ...shared, resolve: { alias: { '@': join(here, '../src') } }, plugins: [react()] })
  server = await preview({ ...shared, preview: { host: '127.0.0.1', port: 0, strictPort: true } })
  browser = await launchChromium()
  for (const words of WORDS) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } })
    await page.goto(server.resolvedUrls.local[0])
    await page.waitForFunction(() => document.body.dataset.ready === '1')
    const f = await page.evaluate((n) => window.__bench.run(n), words)
    console.log(
      `${String(f.words).padStart(7)} words: Copy as Markdown ${ms(f.copyMs)} (${f.copiedCharacters} characters); keystroke p50/p95 ` +
        `without either ${ms(f.baseline.p50)} / ${ms(f.baseline.p95)}, with a 200-row formula table ${ms(f.table.p50)} / ${ms(f.table.p95)}, with the outline open ${ms(f.outline.p50)} / ${ms(f.outline.p95)}`,
    )
    await page.close()
  }
} finally {
  await browser?.close()
  await server?.close()
  rmSync(out, { recursive: true, force: true })
}
