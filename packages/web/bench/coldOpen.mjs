// The cold open of a large workspace, against the floor of reading the same rows raw:
// seeds a signed-in profile with 10,000 sealed notes of about 2 KB (batched transactions, the
// seeding time printed), then loads, cold, five times each, (a) a bare page on the application's
// origin that reads every note row through the raw IndexedDB API and (b) the application up to
// its first painted list rows, both timed from navigation start; prints both medians and their
// ratio (goal: at most 1.3). Then the same pair in WebKitGTK, the engine users run: each load a
// new window of build/tests/cold_open_window_probe (the application's page from the embedded
// table, as the application opens it) over one seeded profile; the bare read there is the same
// page stopped before its scripts.
//
//   node packages/web/bench/coldOpen.mjs [--notes N] [--runs N] [--only chromium|webkitgtk] [--trace]
//
// --trace adds one traced load of the application in Chromium and prints where its main thread
// went until the first rows: compiling and evaluating each script, and the other top-level work.
// --profile adds one load of an unminified build of the same front end in Chromium under the
// sampling profiler, and prints the script time until the first rows by React component (each
// sample counted for the nearest component rendering it) and by function.
//
// Needs build/marrowleaf-sync and build/marrowleaf-assets-server (or ML_BUILD_DIR) and Debian's
// Chromium; the WebKitGTK pair also build/tests/cold_open_window_probe and $DISPLAY (Xvfb).
import { spawn, execFileSync } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import { buildDir, buildSetting, deploymentValues } from './deployment.mjs'
import { build } from 'vite'
import { chromiumInstalled, launchPersistentChromium } from '../e2e/chromium.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const arg = (name, fallback) => {
  const i = process.argv.indexOf(name)
  return i > 0 ? Number(process.argv[i + 1]) : fallback
}
const NOTES = arg('--notes', 10_000)
const RUNS = arg('--runs', 5)
const ONLY = process.argv.includes('--only') ? process.argv[process.argv.indexOf('--only') + 1] : null
const TRACE = process.argv.includes('--trace')
const PROFILE = process.argv.includes('--profile')
const BODY_BYTES = 2048
// The phrase of the benchmark's own throwaway account on its own throwaway service.
const PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about'

const cleanups = []
const median = (values) => {
  const s = [...values].sort((a, b) => a - b)
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2
}

/** One of our servers: started with a free port, ready once it prints "listening on <url>". */
function startServer(binary, args) {
  // stdin stays open: the test servers stop when it closes.
  const child = spawn(binary, args, { stdio: ['pipe', 'pipe', 'ignore'] })
  cleanups.push(() => child.kill('SIGTERM'))
  return new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`${binary} exited (${code}) before listening`)))
    createInterface({ input: child.stdout }).on('line', (line) => {
      const m = /^listening on (http:\/\/127\.0\.0\.1:\d+)\/?$/.exec(line.trim())
      if (m) resolve(m[1])
    })
  })
}

/** The sync origin the front end was built with and the public key the host serves its page with. */
function builtDeployment() {
  const values = deploymentValues(buildDir)
  return { origin: new URL(values.get('VITE_SYNC_ORIGIN') || 'http://127.0.0.1:54321').origin, publicKey: buildSetting(buildDir, 'ML_SYNC_PUBLIC_KEY') ?? '' }
}

async function seedBundle() {
  const out = mkdtempSync(join(tmpdir(), 'ml-cold-open-'))
  cleanups.push(() => rmSync(out, { recursive: true, force: true }))
  await build({
    configFile: false,
    logLevel: 'warn',
    root: here,
    resolve: { alias: { '@': join(here, '../src') } },
    define: { 'process.env.NODE_ENV': JSON.stringify('production') },
    build: { outDir: out, emptyOutDir: true, minify: false, lib: { entry: join(here, 'coldOpenSeed.ts'), formats: ['iife'], name: 'MlColdOpenSeed', fileName: () => 'seed.js' } },
  })
  return `${readFileSync(join(out, 'seed.js'), 'utf8')}\n;globalThis.MlColdOpenSeed = MlColdOpenSeed;`
}

// The bare page: every row of the notes store through IndexedDB itself, as stored (sealed).
const RAW_PAGE = `<!doctype html><title>raw read</title><script>
const open = indexedDB.open('marrowleaf')
open.onsuccess = () => {
  const read = open.result.transaction('notes').objectStore('notes').getAll()
  read.onsuccess = () => { window.__done = { ms: performance.now(), rows: read.result.length } }
}
</script>`

// In the application: the moment after the first list rows were painted, that is the task right
// after the frame whose animation callbacks first found them (`ms`), and the same after the frame
// that follows (`nextFrameMs`, which also holds whatever work the page queued behind that paint).
// Also when the workspace frame itself first showed (the boot before it is not the list's).
function markFirstRows() {
  let frameAt = null
  const rows = () => document.querySelectorAll('[data-region="list"] [data-item-id]').length
  const seen = () => {
    if (frameAt === null && document.querySelector('[data-screen="workspace"]')) frameAt = performance.now()
    if (!rows()) return
    observer.disconnect()
    requestAnimationFrame(() => setTimeout(() => {
      const ms = performance.now()
      requestAnimationFrame(() => setTimeout(() => (window.__done = { ms, nextFrameMs: performance.now(), frameAt, rows: rows() })))
    }))
  }
  const observer = new MutationObserver(seen)
  observer.observe(document, { childList: true, subtree: true })
}

const TOP_LEVEL_WORK = new Set(['FunctionCall', 'ParseHTML', 'Layout', 'UpdateLayoutTree', 'Paint', 'PrePaint', 'ParseAuthorStyleSheet', 'MajorGC', 'MinorGC'])

/** Where the main thread of one traced load went until `doneAt` (ms from navigation start). */
function printTrace(events, navigationStart, doneAt) {
  const main = events.find((e) => e.name === 'TracingStartedInBrowser')?.args?.data?.frames?.[0]?.processId
  const ms = (us) => us / 1000
  const end = navigationStart + doneAt * 1000
  const scripts = new Map()
  const other = new Map()
  const add = (map, key, dur) => map.set(key, (map.get(key) ?? 0) + dur)
  for (const e of events) {
    if (e.ph !== 'X' || !e.dur || e.ts < navigationStart || e.ts > end || (main && e.pid !== main)) continue
    const url = e.args?.data?.url ?? e.args?.fileName ?? e.args?.data?.fileName
    const file = url ? url.replace(/^.*\//, '') : ''
    if (/^v8\.compile|^v8\.parseOnBackground|^V8\.CompileCode/.test(e.name) && file) add(scripts, `compile  ${file}`, e.dur)
    else if (e.name === 'v8.evaluateModule' || e.name === 'EvaluateScript') add(scripts, `evaluate ${file || '(module)'}`, e.dur)
    else if (TOP_LEVEL_WORK.has(e.name)) add(other, e.name, e.dur)
  }
  const print = (title, map) => {
    console.log(`chromium trace: ${title}`)
    for (const [k, v] of [...map].sort((a, b) => b[1] - a[1]).slice(0, 14)) console.log(`  ${ms(v).toFixed(1).padStart(8)} ms  ${k}`)
  }
  print("scripts (compiled in the page's process, evaluated)", scripts)
  print('other top-level work (may nest)', other)
}

/** One load in a new WebKitGTK window over `home`: what the page script reported. */
function probeLoad(probe, home, script) {
  const scriptFile = join(home, 'page-script.js')
  const report = join(home, 'report.json')
  writeFileSync(scriptFile, script)
  rmSync(report, { force: true })
  const env = { ...process.env, HOME: join(home, 'home'), XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'), XDG_CONFIG_HOME: join(home, 'config') }
  return new Promise((resolve, reject) => {
    const child = spawn(probe, ['--script', scriptFile, '--report', report], { env, stdio: ['ignore', process.env.FW_CONSOLE ? 'inherit' : 'ignore', 'pipe'] })
    let errors = ''
    // With FW_CONSOLE=1 the page's console goes to the benchmark's output.
    child.stderr.on('data', (d) => (process.env.FW_CONSOLE ? process.stderr.write(d) : (errors += d)))
    child.once('exit', (code) => {
      if (code !== 0 || !existsSync(report)) reject(new Error(`the WebKitGTK window ended with ${code}: ${errors.trim()}`))
      else resolve(JSON.parse(readFileSync(report, 'utf8')))
    })
  })
}

// Page scripts of the probe window; each runs at document start in the application's page.
const inAppPage = (body) => `(() => {
  if (window.top !== window || location.origin !== 'app://localhost') return
  const report = (value) => window.__FW__.invoke('plugin:coldopen|report', value)
  ${body}
})()`
// Stopped before any of the page's own scripts: nothing but the raw read runs.
const PROBE_RAW = inAppPage(`window.stop()
  const open = indexedDB.open('marrowleaf')
  open.onsuccess = () => {
    const read = open.result.transaction('notes').objectStore('notes').getAll()
    read.onsuccess = () => void report({ ms: performance.now(), rows: read.result.length })
  }`)
// Polled rather than observed: the probe's script runs in its own world, where the page's
// mutations are not all seen. The figures are taken as in Chromium (markFirstRows): the frame
// whose animation callbacks first find rows draws them. A page that shows no rows within a minute
// reports where it stopped.
const PROBE_APP = inAppPage(`let frameAt = null
  const rows = () => document.querySelectorAll('[data-region="list"] [data-item-id]').length
  const marks = () => Object.fromEntries(performance.getEntriesByType('mark').map((m) => [m.name, Math.round(m.startTime)]))
  const wait = () => {
    if (frameAt === null && document.querySelector('[data-screen="workspace"]')) frameAt = performance.now()
    if (rows() > 0) return void setTimeout(() => {
      const ms = performance.now()
      requestAnimationFrame(() => setTimeout(() => report({ ms, nextFrameMs: performance.now(), frameAt, rows: rows(), marks: marks() })))
    })
    if (performance.now() > 60000)
      return void report({ error: 'no list rows within 60 s on screen ' + document.querySelector('[data-screen]')?.getAttribute('data-screen') })
    requestAnimationFrame(wait)
  }
  wait()`)
const probeSeed = (bundle) =>
  inAppPage(`window.stop()
  ${bundle}
  MlColdOpenSeed.seedProfile(${JSON.stringify(PHRASE)}, ${NOTES}, ${BODY_BYTES}).then(report, (e) => report({ error: String(e) }))`)

async function webkitPair(bundle) {
  const probe = join(buildDir, 'tests/cold_open_window_probe')
  if (!existsSync(probe) || !process.env.DISPLAY) {
    console.log(`webkitgtk: not measured (needs ${probe} and $DISPLAY)`)
    return
  }
  const home = mkdtempSync(join(tmpdir(), 'ml-cold-open-webkit-'))
  cleanups.push(() => rmSync(home, { recursive: true, force: true }))
  const seeded = await probeLoad(probe, home, probeSeed(bundle))
  if (seeded.error) throw new Error(`seeding in WebKitGTK failed: ${seeded.error}`)
  console.log(`webkitgtk: seeded ${seeded.rows} sealed notes in ${seeded.ms} ms`)
  // The first open keeps the phrase wrapped, as a sign-in would have; it is not counted.
  const opened = await probeLoad(probe, home, PROBE_APP)
  if (opened.error) throw new Error(`the application in WebKitGTK: ${opened.error}`)
  const raw = []
  const cold = []
  const next = []
  const frames = []
  for (let i = 0; i < RUNS; i++) {
    const r = await probeLoad(probe, home, PROBE_RAW)
    const a = await probeLoad(probe, home, PROBE_APP)
    if (a.error) throw new Error(`the application in WebKitGTK: ${a.error}`)
    if (r.rows < NOTES) throw new Error(`the raw read saw ${r.rows} rows`)
    raw.push(r.ms)
    cold.push(a.ms)
    next.push(a.nextFrameMs)
    frames.push(a.frameAt)
    // The page's own performance marks, where a build was instrumented by hand.
    if (Object.keys(a.marks).length) console.log(`webkitgtk: marks ${JSON.stringify(a.marks)}`)
  }
  printPair('webkitgtk', raw, cold, next, frames)
}

function printPair(engine, raw, cold, next, frames) {
  const round = (v) => Math.round(v)
  const rawMedian = median(raw)
  const appMedian = median(cold)
  console.log(`${engine}: raw IndexedDB read of every row ${raw.map(round).join(', ')} ms, median ${round(rawMedian)} ms`)
  console.log(`${engine}: application to its first painted list rows ${cold.map(round).join(', ')} ms, median ${round(appMedian)} ms`)
  console.log(`${engine}: the frame after it ${next.map(round).join(', ')} ms, median ${round(median(next))} ms (ratio ${(median(next) / rawMedian).toFixed(2)})`)
  console.log(`${engine}: of which the boot until the workspace frame showed, median ${round(median(frames))} ms`)
  console.log(`${engine}: ratio ${(appMedian / rawMedian).toFixed(2)} (goal at most 1.3)`)
}

/** The front end built as the application's is, but unminified, so profiles name its functions. */
async function unminifiedBuild() {
  const out = mkdtempSync(join(tmpdir(), 'ml-cold-open-dist-'))
  if (!process.env.KEEP_DIST) cleanups.push(() => rmSync(out, { recursive: true, force: true }))
  else console.log(`unminified build in ${out}`)
  const env = { ...process.env }
  for (const [name, value] of deploymentValues(buildDir)) process.env[name] = value
  try {
    await build({ configFile: join(here, '../vite.config.ts'), root: join(here, '..'), logLevel: 'warn', build: { outDir: out, minify: false } })
  } finally {
    process.env = env
  }
  return out
}

const CONTENT_TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json', '.svg': 'image/svg+xml', '.woff2': 'font/woff2', '.wasm': 'application/wasm' }

// One load of the unminified build under the sampling profiler, from the page's first script to
// its first painted rows (the page starts and ends the profile itself).
async function profileLoad(context, app) {
  const dist = await unminifiedBuild()
  const page = await context.newPage()
  await page.route(`${app}/**`, (route) => {
    const path = new URL(route.request().url()).pathname
    const file = join(dist, path === '/' ? 'index.html' : path)
    if (!file.startsWith(dist) || !existsSync(file)) return route.fallback()
    const ext = file.slice(file.lastIndexOf('.'))
    return route.fulfill({ contentType: CONTENT_TYPES[ext] ?? 'application/octet-stream', body: readFileSync(file) })
  })
  const session = await context.newCDPSession(page)
  await session.send('Profiler.enable')
  await session.send('Profiler.setSamplingInterval', { interval: 100 })
  const finished = new Promise((resolve) => session.once('Profiler.consoleProfileFinished', (e) => resolve(e.profile)))
  await page.addInitScript(() => {
    const startedAt = performance.now()
    console.profile('cold open')
    const seen = () => {
      if (!document.querySelector('[data-region="list"] [data-item-id]')) return
      observer.disconnect()
      requestAnimationFrame(() => setTimeout(() => {
        console.profileEnd('cold open')
        const marks = performance.getEntriesByType('mark').map((m) => [m.name, m.startTime])
        window.__done = { ms: performance.now(), startedAt, marks }
      }))
    }
    const observer = new MutationObserver(seen)
    observer.observe(document, { childList: true, subtree: true })
  })
  await page.goto(`${app}/`)
  const done = await page.waitForFunction(() => window.__done, null, { timeout: 120_000, polling: 50 }).then((h) => h.jsonValue())
  const profile = await finished
  await page.close()
  printProfile(profile, done.ms)
  // Marks the page set (a build instrumented by hand) split the same time into its steps.
  const marks = [['start', 0], ...done.marks.sort((x, y) => x[1] - y[1]), ['first rows', done.ms]]
  for (let i = 1; i < marks.length; i++) {
    const [from, fromAt] = marks[i - 1]
    const [to, toAt] = marks[i]
    console.log(`\n--- from ${from} (${Math.round(fromAt)} ms) to ${to} (${Math.round(toAt)} ms)`)
    printProfile(profile, done.ms, { from: fromAt - done.startedAt, to: toAt - done.startedAt, rows: 12 })
  }
}

const COMPONENT = /^[A-Z][A-Za-z0-9]*$/
const RENDERERS = new Set(['renderWithHooks', 'renderWithHooksAgain', 'updateFunctionComponent', 'mountIndeterminateComponent', 'updateMemoComponent', 'updateSimpleMemoComponent', 'updateForwardRef'])

/** Script time of one profile by the component that rendered it and by function. */
function printProfile(profile, doneAt, window = null) {
  const nodes = new Map(profile.nodes.map((n) => [n.id, n]))
  const parent = new Map()
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id)
  const self = new Map()
  // Sample times in ms from the profile's start; `window` keeps those between two of them.
  let at = 0
  profile.samples.forEach((id, i) => {
    at += profile.timeDeltas[i] / 1000
    if (window && (at < window.from || at >= window.to)) return
    self.set(id, (self.get(id) ?? 0) + (profile.timeDeltas[i + 1] ?? 0))
  })
  const byComponent = new Map()
  const byFunction = new Map()
  const add = (map, key, us) => map.set(key, (map.get(key) ?? 0) + us)
  let total = 0
  for (const [id, us] of self) {
    const frame = nodes.get(id).callFrame
    if (['(idle)', '(program)', '(garbage collector)'].includes(frame.functionName)) {
      add(byFunction, frame.functionName, us)
      continue
    }
    total += us
    add(byFunction, `${frame.functionName || '(anonymous)'} ${frame.url.replace(/^.*\//, '')}:${frame.lineNumber + 1}`, us)
    // The nearest ancestor that is a component called by React's renderer.
    let owner = '(outside a component render)'
    for (let at = id; at !== undefined; at = parent.get(at)) {
      const name = nodes.get(at).callFrame.functionName
      const up = parent.get(at)
      if (COMPONENT.test(name) && up !== undefined && RENDERERS.has(nodes.get(up).callFrame.functionName)) {
        owner = name
        break
      }
    }
    add(byComponent, owner, us)
  }
  const ms = (us) => (us / 1000).toFixed(1).padStart(8)
  const rows = window?.rows ?? 25
  if (!window) console.log(`chromium profile (unminified build): first rows at ${Math.round(doneAt)} ms, ${ms(total).trim()} ms of script`)
  else console.log(`${ms(total).trim()} ms of script`)
  console.log('chromium profile: by the component rendering it')
  for (const [k, v] of [...byComponent].sort((a, b) => b[1] - a[1]).slice(0, rows)) console.log(`  ${ms(v)} ms  ${k}`)
  console.log('chromium profile: by function (self time)')
  for (const [k, v] of [...byFunction].sort((a, b) => b[1] - a[1]).slice(0, rows)) console.log(`  ${ms(v)} ms  ${k}`)
}

async function main() {
  if (ONLY === 'webkitgtk') return webkitPair(await seedBundle())
  if (!chromiumInstalled()) throw new Error('Chromium is not installed')
  for (const name of ['marrowleaf-sync', 'marrowleaf-assets-server'])
    if (!existsSync(join(buildDir, name))) throw new Error(`${join(buildDir, name)} is missing: build it first`)
  const built = builtDeployment()
  const dataDir = mkdtempSync(join(tmpdir(), 'ml-cold-open-sync-'))
  cleanups.push(() => rmSync(dataDir, { recursive: true, force: true }))
  const sync = join(buildDir, 'marrowleaf-sync')
  const anonKey = execFileSync(sync, ['--data', dataDir, '--print-anon-key'], { encoding: 'utf8' }).trim()
  const service = await startServer(sync, ['--listen', '127.0.0.1:0', '--data', dataDir])
  const app = await startServer(join(buildDir, 'marrowleaf-assets-server'), ['--listen', '127.0.0.1:0'])

  const profile = mkdtempSync(join(tmpdir(), 'ml-cold-open-profile-'))
  cleanups.push(() => rmSync(profile, { recursive: true, force: true }))
  const context = await launchPersistentChromium(profile)
  cleanups.unshift(() => context.close())
  // The built sync origin goes to this benchmark's own service, with its key.
  await context.route(`${built.origin}/**`, async (route) => {
    const request = route.request()
    const url = new URL(request.url())
    const headers = { ...request.headers() }
    if (headers.apikey === built.publicKey) headers.apikey = anonKey
    if (headers.authorization === `Bearer ${built.publicKey}`) headers.authorization = `Bearer ${anonKey}`
    try {
      await route.fulfill({ response: await route.fetch({ url: service + url.pathname + url.search, headers, maxRedirects: 0 }) })
    } catch {
      await route.abort('connectionrefused').catch(() => {})
    }
  })
  await context.route(`${app}/bench-raw.html`, (route) => route.fulfill({ contentType: 'text/html', body: RAW_PAGE }))
  // An empty page of the origin to seed from (the raw page would make the database first).
  await context.route(`${app}/bench-seed.html`, (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>seed</title>' }))

  // The profile as a sign-in leaves it, without one (the sign-in needs the bot challenge): the
  // phrase kept on a trusted device, the data marked as its account's, then the notes.
  const first = context.pages()[0] ?? (await context.newPage())
  await first.goto(`${app}/bench-seed.html`)
  const bundle = await seedBundle()
  await first.evaluate(bundle)
  const seeded = await first.evaluate(([n, bytes, phrase]) => globalThis.MlColdOpenSeed.seedProfile(phrase, n, bytes), [NOTES, BODY_BYTES, PHRASE])
  console.log(`seeded ${seeded.rows} sealed notes of ${BODY_BYTES} B in ${seeded.ms} ms (batches of 500)`)
  // The first open keeps the phrase wrapped, as a sign-in would have; it is not counted.
  await first.goto(`${app}/`)
  await first.waitForSelector('[data-region="list"] [data-item-id]', { timeout: 120_000 })
  await first.close()

  const cdp = await context.newCDPSession(await context.newPage())
  const load = async (path, init) => {
    await cdp.send('Network.clearBrowserCache')
    const page = await context.newPage()
    if (init) await page.addInitScript(init)
    await page.goto(`${app}${path}`)
    const done = await page.waitForFunction(() => window.__done, null, { timeout: 120_000, polling: 50 }).then((h) => h.jsonValue())
    await page.close()
    return done
  }
  const raw = []
  const cold = []
  const next = []
  const frames = []
  for (let i = 0; i < RUNS; i++) {
    const r = await load('/bench-raw.html')
    const a = await load('/', markFirstRows)
    if (r.rows < NOTES) throw new Error(`the raw read saw ${r.rows} rows`)
    raw.push(r.ms)
    cold.push(a.ms)
    next.push(a.nextFrameMs)
    frames.push(a.frameAt)
  }
  console.log(`chromium ${context.browser()?.version() ?? ''}`)
  printPair('chromium', raw, cold, next, frames)
  if (TRACE) {
    await cdp.send('Network.clearBrowserCache')
    const page = await context.newPage()
    const session = await context.newCDPSession(page)
    const events = []
    session.on('Tracing.dataCollected', (d) => events.push(...d.value))
    const complete = new Promise((resolve) => session.once('Tracing.tracingComplete', resolve))
    await session.send('Tracing.start', {
      transferMode: 'ReportEvents',
      traceConfig: { includedCategories: ['devtools.timeline', 'v8', 'disabled-by-default-v8.compile', 'blink.user_timing', 'loading'] },
    })
    await page.addInitScript(markFirstRows)
    await page.goto(`${app}/`)
    const done = await page.waitForFunction(() => window.__done, null, { timeout: 120_000, polling: 50 }).then((h) => h.jsonValue())
    await session.send('Tracing.end')
    await complete
    const nav = events.find((e) => e.name === 'navigationStart' && e.args?.data?.isLoadingMainFrame)?.ts ?? Math.min(...events.map((e) => e.ts).filter(Boolean))
    console.log(`chromium trace: first rows at ${Math.round(done.ms)} ms`)
    printTrace(events, nav, done.ms)
    await page.close()
  }
  if (PROFILE) await profileLoad(context, app)
  await context.close()
  if (ONLY !== 'chromium') await webkitPair(bundle)
}

try {
  await main()
} finally {
  for (const clean of cleanups) await Promise.resolve(clean()).catch(() => {})
}
