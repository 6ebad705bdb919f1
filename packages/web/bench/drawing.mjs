// Times the drawing editor in headless Chromium on a scene of 5,000 elements: the main-thread
// time of a save (the scene written back, p95 of 20) and the frame times while one element is
// dragged (p95). `node packages/web/bench/drawing.mjs [elements]`. Goals: save <= 50 ms,
// frames <= 20 ms.
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import react from '@vitejs/plugin-react'
import { build, preview } from 'vite'
import { chromiumInstalled, launchChromium } from '../e2e/chromium.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const COUNT = Number(process.argv[2]) || 5000
const SAVES = 20

const ms = (n) => `${n.toFixed(n < 10 ? 2 : 1)} ms`
const p95 = (list) => [...list].sort((a, b) => a - b)[Math.min(list.length - 1, Math.ceil(list.length * 0.95) - 1)]

if (!chromiumInstalled()) {
  console.log('drawing benchmark: Chromium is not installed, nothing measured')
  process.exit(0)
}
const out = mkdtempSync(join(tmpdir(), 'ml-drawing-bench-'))
const shared = { configFile: false, root: join(here, 'drawingPage'), logLevel: 'warn', build: { outDir: join(out, 'dist'), emptyOutDir: true } }
let server
let browser
try {
  // The Mermaid converter stays off, as in the application's build.
  const alias = { '@': join(here, '../src'), '@excalidraw/mermaid-to-excalidraw': join(here, '../src/media/mermaidOff.ts') }
  await build({ ...shared, resolve: { alias }, plugins: [react()] })
  server = await preview({ ...shared, preview: { host: '127.0.0.1', port: 0, strictPort: true } })
  browser = await launchChromium()
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } })
  await page.goto(server.resolvedUrls.local[0])
  await page.waitForFunction(() => document.body.dataset.ready === '1')
  await page.evaluate((n) => window.__bench.start(n), COUNT)
  const layer = page.locator('canvas.interactive')
  await layer.waitFor()
  const box = await layer.boundingBox()
  // The editor takes the keyboard once it has been clicked (on empty canvas between two elements).
  await page.mouse.click(box.x + 50, box.y + 50)

  // Each save: the grid switched (a change the save follows), then the waiting save flushed.
  const saves = []
  for (let i = 0; i < SAVES; i++) {
    await page.keyboard.press('Control+Quote')
    await page.waitForFunction(() => true)
    const r = await page.evaluate(() => window.__bench.timedFlush())
    if (r.writes !== 1) throw new Error(`save ${i} wrote ${r.writes} times`)
    saves.push(r.ms)
  }
  const bytes = (await page.evaluate(() => window.__bench.timedFlush())).bytes

  // Drag the first element (its centre at 20, 20 of the scene) across the canvas.
  await page.mouse.move(box.x + 20, box.y + 20)
  await page.mouse.down()
  await page.evaluate(() => window.__bench.startFrames())
  for (let i = 1; i <= 120; i++) await page.mouse.move(box.x + 20 + i * 4, box.y + 20 + i * 2)
  const frames = await page.evaluate(() => window.__bench.stopFrames())
  await page.mouse.up()
  const dragged = frames.slice(1)
  console.log(
    `drawing of ${COUNT} elements (${Math.round(bytes / 1024)} KB): save p95 ${ms(p95(saves))} (max ${ms(Math.max(...saves))}, ${SAVES} saves); ` +
      `drag frame p95 ${ms(p95(dragged))} over ${dragged.length} frames (goals: save <= 50 ms, frames <= 20 ms)`,
  )
} finally {
  await browser?.close()
  await server?.close()
  rmSync(out, { recursive: true, force: true })
}
