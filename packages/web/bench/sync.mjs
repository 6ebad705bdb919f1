// Times the sync engine in headless Chromium (real IndexedDB, sealing on) against the real
// sync service: one device pushes 10,000 new notes, a second pulls them, then the second edits
// every note and pushes the edits (compare-and-swap updates, eight at a time) and the first pulls
// them; beside it, the service's raw insert rate for the same rows bulk-inserted through
// supabase-js from the page. The service runs with raised limits. Each figure is printed beside
// its goal and the load average while it ran (the machine may be shared).
// `node packages/web/bench/sync.mjs [notes]`. Goals: pull 2,000 notes/s, push 1,000 notes/s.
import { execFileSync, spawn } from 'node:child_process'
import { existsSync, mkdtempSync, rmSync } from 'node:fs'
import { loadavg, tmpdir } from 'node:os'
import { join, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import react from '@vitejs/plugin-react'
import tailwindcss from '@tailwindcss/vite'
import { ed25519 } from '@noble/curves/ed25519.js'
import { build, preview } from 'vite'
import { chromiumInstalled, launchChromium } from '../e2e/chromium.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const NOTES = Number(process.argv[2]) || 10_000
const BODY = 'A line of a note that is about as long as a short paragraph. '.repeat(8)
const binary = join(process.env.ML_BUILD_DIR || join(here, '../../../build'), 'marrowleaf-sync')

if (!chromiumInstalled() || !existsSync(binary)) {
  console.log(`sync benchmark: ${existsSync(binary) ? 'Chromium is not installed' : `${binary} is missing`}, nothing measured`)
  process.exit(0)
}

function startService(dataDir) {
  const anonKey = execFileSync(binary, ['--data', dataDir, '--print-anon-key'], { encoding: 'utf8' }).trim()
  const child = spawn(binary, ['--listen', '127.0.0.1:0', '--data', dataDir, '--max-notes', '1000000', '--max-total-bytes', '100000000000', '--rate-limit', 'sign-up=100000/3600', '--rate-limit', 'password=100000/300'], { stdio: ['ignore', 'pipe', 'ignore'] })
  return new Promise((resolve, reject) => {
    let seen = ''
    child.stdout.setEncoding('utf8')
    child.stdout.on('data', (chunk) => {
      seen += chunk
      const m = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/m.exec(seen)
      if (m) resolve({ origin: m[1], anonKey, child })
    })
    child.once('exit', (code) => reject(new Error(`sync service exited (${code})`)))
  })
}

function hex(n) {
  return Buffer.from(crypto.getRandomValues(new Uint8Array(n))).toString('hex')
}

function newAccount() {
  const privateKey = crypto.getRandomValues(new Uint8Array(32))
  return {
    pubkey: Buffer.from(ed25519.getPublicKey(privateKey)).toString('hex'),
    privateKey: Buffer.from(privateKey).toString('hex'),
    authPassword: hex(32),
    contentKey: hex(32),
    localDataKey: hex(32),
  }
}

const out = mkdtempSync(join(tmpdir(), 'ml-sync-bench-'))
const dataDir = mkdtempSync(join(tmpdir(), 'ml-sync-bench-data-'))
const shared = { configFile: false, root: join(here, '../e2e/fixtures/syncDevices'), logLevel: 'warn', build: { outDir: join(out, 'dist'), emptyOutDir: true } }
const PUSH_GOAL = 1000
const PULL_GOAL = 2000
// A figure beside its goal and the mean of the one-minute load average before and after it.
async function timed(what, goal, run) {
  const load = loadavg()[0]
  const r = await run()
  const perSecond = Math.round((NOTES * 1000) / r.ms)
  const verdict = goal ? ` (goal >= ${goal} notes/s: ${perSecond >= goal ? 'met' : 'not met'})` : ''
  return { ...r, line: `  ${what} ${perSecond} notes/s${verdict}, ${Math.round(r.ms)} ms, load average ${((load + loadavg()[0]) / 2).toFixed(1)}` }
}
let server
let browser
let service
try {
  service = await startService(dataDir)
  await build({ ...shared, resolve: { alias: { '@': join(here, '../src') } }, plugins: [react(), tailwindcss()] })
  server = await preview({ ...shared, preview: { host: '127.0.0.1', port: 0, strictPort: true } })
  browser = await launchChromium()
  const acct = newAccount()
  const open = async () => {
    const page = await (await browser.newContext()).newPage()
    await page.goto(server.resolvedUrls.local[0])
    await page.waitForFunction(() => document.body.dataset.ready === '1')
    await page.evaluate((s) => window.__sync.setup(s), { ...acct, origin: service.origin, anonKey: service.anonKey })
    return page
  }
  const a = await open()
  await a.evaluate(([n, body]) => window.__sync.seed(n, body), [NOTES, BODY])
  const push = await timed('push of new notes', PUSH_GOAL, () => a.evaluate(() => window.__sync.timedRun()))
  const b = await open()
  const pull = await timed('pull of new notes', PULL_GOAL, () => b.evaluate(() => window.__sync.timedRun()))
  if (pull.count !== NOTES) throw new Error(`the second device holds ${pull.count} notes, not ${NOTES}`)
  await b.evaluate(() => window.__sync.editAll(' Edited.'))
  const pushEdits = await timed('push of edits', PUSH_GOAL, () => b.evaluate(() => window.__sync.timedRun()))
  const pullEdits = await timed('pull of edits', PULL_GOAL, () => a.evaluate(() => window.__sync.timedRun()))
  const edited = await a.evaluate(() => window.__sync.notes())
  if (edited.length !== NOTES || edited.some((n) => !n.body.endsWith(' Edited.') || n.dirty !== 0))
    throw new Error('the first device does not hold every edit, synced')
  const raw = await timed('service raw insert through supabase-js, batches of 50:', 0, async () => ({ ms: await b.evaluate(([n, body]) => window.__sync.rawInsert(n, body), [NOTES, BODY]) }))
  console.log(`sync of ${NOTES} notes (${BODY.length} characters each), Chromium, sealing on:`)
  for (const r of [push, pull, pushEdits, pullEdits, raw]) console.log(r.line)
} finally {
  await browser?.close()
  await server?.close()
  service?.child.kill('SIGTERM')
  rmSync(out, { recursive: true, force: true })
  rmSync(dataDir, { recursive: true, force: true })
}
