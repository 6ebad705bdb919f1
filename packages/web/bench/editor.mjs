// Times the editor in headless Chromium on mixed documents of 10k, 100k and
// 200k words: opening, keystrokes in a paragraph and in a list item (a
// character through the input path, then a forced layout), and saves.
// `node packages/web/bench/editor.mjs [words …]`. Goals at 100k words:
// keystroke p95 <= 16 ms, save <= 0.5 s.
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
  console.log('editor benchmark: Chromium is not installed, nothing measured')
  process.exit(0)
}

const out = mkdtempSync(join(tmpdir(), 'ml-editor-bench-'))
const shared = { configFile: false, root: join(here, 'editorPage'), logLevel: 'warn', build: { outDir: join(out, 'dist'), emptyOutDir: true } }
const ms = (n) => `${n.toFixed(n < 10 ? 2 : 0)} ms`
let server
let browser
try {
  await build({ ...shared, resolve: { alias: { '@': join(here, '../src') } }, plugins: [react()] })
  server = await preview({ ...shared, preview: { host: '127.0.0.1', port: 0, strictPort: true } })
  browser = await launchChromium()
  for (const words of WORDS) {
    // A fresh page per size: nothing of the last document stays in memory.
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } })
    await page.goto(server.resolvedUrls.local[0])
    await page.waitForFunction(() => document.body.dataset.ready === '1')
    const f = await page.evaluate((n) => window.__bench.run(n), words)
    console.log(
      `${String(f.words).padStart(7)} words (${f.characters} characters): open ${ms(f.openMs)}; keystroke p50/p95 ` +
        `paragraph ${ms(f.paragraph.p50)} / ${ms(f.paragraph.p95)}, list item ${ms(f.listItem.p50)} / ${ms(f.listItem.p95)}; ` +
        `save ${ms(f.saveMs)}, after one edit ${ms(f.saveAfterEditMs)}`,
    )
    await page.close()
  }
} finally {
  await browser?.close()
  await server?.close()
  rmSync(out, { recursive: true, force: true })
}
