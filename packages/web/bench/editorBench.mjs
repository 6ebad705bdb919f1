// Shared driver of the editor benchmarks: builds a bench page with Vite, serves
// it, and runs `window.__bench.run(words)` on a fresh Chromium page per size.
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import react from '@vitejs/plugin-react'
import { build, preview } from 'vite'
import { chromiumInstalled, launchChromium } from '../e2e/chromium.mjs'

const here = dirname(fileURLToPath(import.meta.url))

export const ms = (n) => `${n.toFixed(n < 10 ? 2 : 0)} ms`

/** Word counts from the command line, else 10k, 100k and 200k. */
export function wordCounts(argv = process.argv.slice(2)) {
  const sizes = argv.map(Number).filter((n) => n > 0)
  return sizes.length ? sizes : [10_000, 100_000, 200_000]
}

/** Runs the page in bench/<page> once per word count and prints `line(figures)` for each. */
export async function runEditorBench({ name, page: pageDir, line }) {
  const WORDS = wordCounts()
  if (!chromiumInstalled()) {
    console.log(`${name} benchmark: Chromium is not installed, nothing measured`)
    process.exit(0)
  }
  const out = mkdtempSync(join(tmpdir(), `ml-${pageDir}-bench-`))
  const shared = { configFile: false, root: join(here, pageDir), logLevel: 'warn', build: { outDir: join(out, 'dist'), emptyOutDir: true } }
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
      console.log(line(await page.evaluate((n) => window.__bench.run(n), words)))
      await page.close()
    }
  } finally {
    await browser?.close()
    await server?.close()
    rmSync(out, { recursive: true, force: true })
  }
}
