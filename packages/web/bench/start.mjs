// The application's start as a user meets it, in its real window (build/tests/start_window_probe:
// the application itself with the benchmark's page script) on a private Xvfb display, against a
// local sync service of the benchmark's own with its real costs (no test hooks). Each run signs
// up on a fresh profile and then starts the application again over that profile, and prints:
//
// - window to first spinner: from the launch to the first frame on screen that shows the boot
//   spinner (goal 1 s); also when the window appeared and what it showed first;
// - sign-up: from the press on "Continue" (after "Generate a phrase" and the stored-safely box)
//   to the first frame that shows the workspace's list (goal 4 s);
// - relaunch: from the launch of the signed-in device to the first frame that shows its list
//   (goal 2 s).
//
//   node packages/web/bench/start.mjs [--runs N] [--phases]
//
// --phases adds, per run, the native and the page's moments (window made, page load, look applied,
// document parsed, window visible, first frame, spinner, screens), the page's busy stretches and
// every request of the sign-up from the press on, with its start and its length. The machine's load
// average is printed beside each figure, as other work on the machine moves these figures.
//
// The front end talks to the sync origin it was built for; the benchmark runs in a network of
// its own (as root or with user namespaces: `unshare -n`), where its service takes that port.
// Needs build/tests/start_window_probe, build/marrowleaf-sync, Xvfb and `ip`.
import { execFileSync, spawn, spawnSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, chmodSync } from 'node:fs'
import { loadavg, tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { buildDir, deploymentValues } from './deployment.mjs'

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name)
  return i > 0 ? Number(process.argv[i + 1]) : fallback
}
const RUNS = arg('--runs', 3)
const PHASES = process.argv.includes('--phases')
const GOALS = { spinner: 1000, signUp: 4000, relaunch: 2000 }
const probe = join(buildDir, 'tests/start_window_probe')
const sync = join(buildDir, 'marrowleaf-sync')

for (const file of [probe, sync])
  if (!existsSync(file)) {
    console.error(`start benchmark: ${file} is missing: build it first (scripts/build)`)
    process.exit(1)
  }

// A network of the benchmark's own: the built port is then free whatever else runs here.
if (!process.env.ML_START_BENCH_NETWORK) {
  const inner = spawnSync('unshare', ['-n', '--', 'sh', '-c', 'ip link set lo up && ip route add default dev lo && exec "$@"', 'sh', process.execPath, ...process.argv.slice(1)], {
    stdio: 'inherit',
    env: { ...process.env, ML_START_BENCH_NETWORK: '1' },
  })
  if (inner.error || inner.status === null) {
    console.error(`start benchmark: no network of its own (${inner.error?.message ?? inner.signal}); run it as root or with user namespaces`)
    process.exit(1)
  }
  process.exit(inner.status)
}

const cleanups = []
const cleanUp = () => {
  for (const c of cleanups.splice(0).reverse()) {
    try {
      c()
    } catch {
      /* going anyway */
    }
  }
}
process.on('SIGINT', () => {
  cleanUp()
  process.exit(130)
})


/** A private Xvfb display; resolves its name once it accepts connections. */
function startDisplay() {
  // No key repeat: a key's release that comes late on a busy machine would be repeated.
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1200x24', '-nolisten', 'tcp', '-noreset', '-r'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  })
  cleanups.push(() => child.kill('SIGTERM'))
  return new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`Xvfb exited (${code})`)))
    createInterface({ input: child.stdio[3] }).once('line', (n) => resolve(`:${n.trim()}`))
  })
}

/** The local sync service on the built origin's port, over a fresh data folder, with its real costs. */
async function startService(settings) {
  const origin = new URL(settings.get('VITE_SYNC_ORIGIN') || 'http://127.0.0.1:54321')
  if (origin.protocol !== 'http:' || !['127.0.0.1', 'localhost'].includes(origin.hostname))
    throw new Error(`the front end was built for ${origin.origin}, not a local service`)
  const data = mkdtempSync(join(tmpdir(), 'ml-start-bench-sync-'))
  cleanups.push(() => rmSync(data, { recursive: true, force: true }))
  const key = execFileSync(sync, ['--data', data, '--print-anon-key'], { encoding: 'utf8' }).trim()
  const args = ['--data', data, '--listen', `127.0.0.1:${origin.port || 80}`, '--rate-limit', 'sign-up=100000/3600', '--rate-limit', 'password=100000/300']
  if (settings.get('VITE_AUTH_EMAIL_DOMAIN')) args.push('--auth-email-domain', settings.get('VITE_AUTH_EMAIL_DOMAIN'))
  if (settings.get('VITE_PUBLISHED_KEYS_FILE') && existsSync(settings.get('VITE_PUBLISHED_KEYS_FILE')))
    args.push('--published-keys', settings.get('VITE_PUBLISHED_KEYS_FILE'))
  const child = spawn(sync, args, { stdio: ['pipe', 'pipe', 'ignore'] })
  cleanups.push(() => child.kill('SIGTERM'))
  await new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`the sync service exited (${code}) before listening`)))
    createInterface({ input: child.stdout }).on('line', (line) => {
      if (line.startsWith('listening on ')) resolve()
    })
  })
  return { key, origin: origin.origin }
}

// The benchmark's page script, run at document start of every load in the application's page.
// Frames are seen from animation callbacks, which a page runs only while its window is on the
// screen: the moment of a frame is taken in the task after the callback that saw it, once it
// has been drawn.
const pageScript = (given) => `(() => {
  if (window.top !== window || location.origin !== 'app://localhost') return
  const given = ${JSON.stringify(given)}
  const invoke = (command, args) => window.__FW__.invoke('plugin:startbench|' + command, args)
  const now = () => performance.timeOrigin + performance.now()
  const seen = { navigationStart: performance.timeOrigin }
  const firstSeen = []
  const see = (name) => {
    if (seen[name] !== undefined) return
    seen[name] = null
    setTimeout(() => {
      seen[name] = now()
      firstSeen.push(name)
    })
  }
  // With --phases: the main thread's busy stretches of the first ten seconds (a 5 ms timer that
  // ran more than 50 ms late), as [start from navigation, length] in ms.
  const busy = []
  if (given.phases) {
    let last = now()
    const beat = () => {
      const t = now()
      if (t - last > 50) busy.push([Math.round(last - performance.timeOrigin), Math.round(t - last)])
      last = t
      if (t - performance.timeOrigin < 10000) setTimeout(beat, 5)
    }
    setTimeout(beat, 5)
  }
  const errors = []
  window.addEventListener('error', (e) => errors.push(String(e.message)))
  window.addEventListener('unhandledrejection', (e) => errors.push(String(e.reason?.message ?? e.reason)))

  // The service is the benchmark's own: its public key, not the one the front end was built with.
  const requests = []
  let inFlight = 0
  let lastSettled = now()
  const pageFetch = window.fetch.bind(window)
  window.fetch = (input, init) => {
    const request = new Request(input, init)
    const url = new URL(request.url)
    const key = request.headers.get('apikey')
    if (url.origin === given.syncOrigin && key) {
      request.headers.set('apikey', given.serviceKey)
      if (request.headers.get('authorization') === 'Bearer ' + key) request.headers.set('authorization', 'Bearer ' + given.serviceKey)
    }
    const entry = { at: now(), method: request.method, path: url.origin === given.syncOrigin ? url.pathname : url.href }
    requests.push(entry)
    inFlight++
    const settle = () => {
      entry.ms = now() - entry.at
      inFlight--
      lastSettled = now()
    }
    return pageFetch(request).then((r) => (settle(), (entry.status = r.status), r), (e) => (settle(), Promise.reject(e)))
  }

  // The page's own steps: its look applied (the first script), its document parsed and loaded.
  const lookApplied = () => {
    if (document.documentElement?.style.colorScheme) seen.look = now()
    else setTimeout(lookApplied)
  }
  lookApplied()
  document.addEventListener('DOMContentLoaded', () => (seen.parsed = now()))
  window.addEventListener('load', () => (seen.loaded = now()))

  const visible = () => document.visibilityState === 'visible'
  if (visible()) seen.visible = now()
  else document.addEventListener('visibilitychange', () => { if (visible() && seen.visible === undefined) seen.visible = now() })

  const $ = (selector) => document.querySelector(selector)
  // The boot spinner (a page without the attribute draws it as a full-screen status).
  const spinner = () => $('[data-boot-spinner], [role="status"].min-h-screen > .animate-spin')
  const screen = () => $('[data-screen]')?.getAttribute('data-screen') ?? null
  const listRows = () => document.querySelectorAll('[data-region="list"] [data-item-id]').length
  const painted = () => {
    const root = $('#root')
    return Boolean(root && root.firstElementChild)
  }
  let firstFrame = null
  const frame = () => {
    if (!firstFrame) {
      const bg = getComputedStyle(document.documentElement).backgroundColor
      firstFrame = { content: painted(), spinner: Boolean(spinner()), screen: screen(), background: bg }
    }
    see('firstFrame')
    if (painted()) see('firstContent')
    if (spinner()) see('spinner')
    const s = screen()
    if (s) see('screen:' + s)
    if (listRows() > 0) see('list')
    requestAnimationFrame(frame)
  }
  requestAnimationFrame(frame)

  const until = async (check, ms) => {
    const end = Date.now() + ms
    for (;;) {
      const value = check()
      if (value) return value
      if (Date.now() > end) return null
      await new Promise((r) => setTimeout(r, 10))
    }
  }
  const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text && !b.disabled)
  const report = (extra) => invoke('report', { mode: given.mode, seen, firstSeen, firstFrame, busy, marks: performance.getEntriesByType('mark').map((m) => [m.name, performance.timeOrigin + m.startTime]), requests, errors, screen: screen(), ...extra })
  // The sync that follows has its say before the run ends: the next launch then starts as a
  // device that has synced.
  const settled = () => until(() => inFlight === 0 && now() - lastSettled > 2000, 60000)

  const signUp = async () => {
    const generate = await until(() => button('Generate a phrase'), 120000)
    if (!generate) return report({ failure: 'no "Generate a phrase" on ' + screen() })
    generate.click()
    const label = await until(() => [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === "I've stored my phrase safely."), 30000)
    if (!label) return report({ failure: 'no stored-safely box' })
    label.click()
    const next = await until(() => button('Continue'), 30000)
    if (!next) return report({ failure: 'no Continue' })
    seen.continue = now()
    next.click()
    if (!(await until(() => typeof seen['screen:workspace'] === 'number', 120000)))
      return report({ failure: 'no workspace within 120 s of Continue, on ' + screen() + ': ' + (document.body?.innerText ?? '').slice(0, 300) })
    // A new account's list is empty: one new item makes the device one with notes, whose next
    // start opens from them.
    const add = await until(() => $('[data-region="list"] button[aria-label="New item"]'), 60000)
    if (!add) return report({ failure: 'no "New item" button: ' + (document.body?.innerText ?? '').slice(0, 300) })
    add.click()
    if (!(await until(() => listRows() > 0, 60000))) return report({ failure: 'the new item was not listed' })
    await settled()
    report({})
  }
  const relaunch = async () => {
    if (!(await until(() => typeof seen.list === 'number', 120000)))
      return report({ failure: 'no list within 120 s, on ' + screen() })
    await settled()
    report({})
  }
  if (sessionStorage.getItem('startbench-load')) return report({ failure: 'the page loaded again' })
  sessionStorage.setItem('startbench-load', '1')
  void (given.mode === 'signup' ? signUp() : relaunch())
})()`

/** One launch of the application over `home`: the page script's report, with the launch moment. */
function launch(home, display, given) {
  const script = join(home, 'page-script.js')
  const reportFile = join(home, 'report.json')
  writeFileSync(script, pageScript(given))
  rmSync(reportFile, { force: true })
  const env = {
    ...process.env,
    DISPLAY: display,
    LANGUAGE: 'en',
    HOME: join(home, 'home'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_RUNTIME_DIR: join(home, 'run'),
  }
  return new Promise((resolve, reject) => {
    const launchedAt = Date.now()
    const child = spawn(probe, ['--script', script, '--report', reportFile], { env, stdio: ['ignore', 'ignore', 'pipe'] })
    let errors = ''
    child.stderr.on('data', (d) => (errors += d))
    child.once('exit', (code) => {
      if (code !== 0 || !existsSync(reportFile)) return reject(new Error(`the window ended with ${code}: ${errors.trim().slice(-2000)}`))
      const report = JSON.parse(readFileSync(reportFile, 'utf8'))
      if (report.failure)
        return reject(new Error(`${given.mode}: ${report.failure}\n(errors: ${JSON.stringify(report.errors)})\n(requests: ${JSON.stringify(report.requests.slice(-30))})`))
      resolve({ ...report, launchedAt })
    })
  })
}

const describeFrame = (f) =>
  !f ? 'not seen' : `${f.spinner ? 'with the spinner' : f.screen ? `with the screen ${f.screen}` : f.content ? 'with content' : 'empty'} on ${f.background}`
const load = () => loadavg().map((l) => l.toFixed(1)).join(' ')
const ms = (v) => (v === null || v === undefined ? '-' : `${Math.round(v)} ms`)
const median = (values) => {
  const s = values.filter((v) => typeof v === 'number').sort((a, b) => a - b)
  if (!s.length) return null
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2
}

function printPhases(label, r) {
  const from = r.launchedAt
  console.log(`  ${label}: native main ${ms(r.native?.started - from)}, event loop ${ms(r.native?.ready - from)}, window made ${ms(r.native?.windowCreated - from)}, load started ${ms(r.native?.loadStarted - from)}, load finished ${ms(r.native?.loadFinished - from)}`)
  const moments = Object.entries(r.seen)
    .filter(([, v]) => typeof v === 'number')
    .sort((a, b) => a[1] - b[1])
    .map(([k, v]) => `${k} ${ms(v - from)}`)
  console.log(`  ${label}: from launch: ${moments.join(', ')}`)
  console.log(`  ${label}: the page's busy stretches (from navigation, length): ${r.busy.map(([at, len]) => `${at}+${len}`).join(' ')}`)
  if (r.marks.length)
    console.log(`  ${label}: the page's own marks (a build instrumented by hand), from launch: ${r.marks.map(([n, at]) => `${n} ${ms(at - from)}`).join(', ')}`)
  if (r.mode === 'signup') {
    const start = r.seen.continue
    console.log(`  ${label}: requests from Continue:`)
    for (const q of r.requests.filter((q) => q.at >= start))
      console.log(`    +${String(Math.round(q.at - start)).padStart(6)} ms  ${String(Math.round(q.ms ?? -1)).padStart(5)} ms  ${q.method} ${q.path} ${q.status ?? ''}`)
  }
}

async function main() {
  const settings = deploymentValues(buildDir)
  const display = await startDisplay()
  const service = await startService(settings)
  const given = { serviceKey: service.key, syncOrigin: service.origin, phases: PHASES }
  const figures = { spinner: [], window: [], signUp: [], relaunch: [], relaunchSpinner: [] }
  for (let i = 1; i <= RUNS; i++) {
    const home = mkdtempSync(join(tmpdir(), 'ml-start-bench-'))
    cleanups.push(() => rmSync(home, { recursive: true, force: true }))
    mkdirSync(join(home, 'home'))
    mkdirSync(join(home, 'run'))
    chmodSync(join(home, 'run'), 0o700)

    const loadBefore = load()
    const first = await launch(home, display, { ...given, mode: 'signup' })
    const second = await launch(home, display, { ...given, mode: 'relaunch' })
    const spinner = typeof first.seen.spinner === 'number' ? first.seen.spinner - first.launchedAt : null
    const signUp = first.seen['screen:workspace'] - first.seen.continue
    const relaunch = second.seen.list - second.launchedAt
    const relaunchSpinner = typeof second.seen.spinner === 'number' ? second.seen.spinner - second.launchedAt : null
    const shown = typeof first.seen.visible === 'number' ? first.seen.visible - first.launchedAt : null
    figures.spinner.push(spinner)
    figures.window.push(shown)
    figures.signUp.push(signUp)
    figures.relaunch.push(relaunch)
    figures.relaunchSpinner.push(relaunchSpinner)
    console.log(
      `run ${i}: first launch: window ${ms(shown)}, first frame ${describeFrame(first.firstFrame)}, spinner ${ms(spinner)}; ` +
        `sign-up ${ms(signUp)}; relaunch: spinner ${ms(relaunchSpinner)}, list ${ms(relaunch)} (load average ${loadBefore} before, ${load()} after)`,
    )
    if (PHASES) {
      printPhases('sign-up launch', first)
      printPhases('relaunch', second)
    }
  }
  const line = (name, values, goal) => {
    const m = median(values)
    const verdict = m === null ? 'not seen' : m <= goal ? 'met' : 'missed'
    console.log(`${name.padEnd(42)} median ${ms(m).padStart(8)}   goal <= ${goal} ms (${verdict}); runs ${values.map(ms).join(', ')}`)
  }
  console.log(`\nstart benchmark, ${RUNS} runs (load average now ${load()}; the goals hold for a quiet 8-core machine):`)
  line('window to first spinner (first launch)', figures.spinner, GOALS.spinner)
  line('window to first spinner (relaunch)', figures.relaunchSpinner, GOALS.spinner)
  line('sign-up "Continue" to the workspace', figures.signUp, GOALS.signUp)
  line('relaunch of a signed-in device to its list', figures.relaunch, GOALS.relaunch)
  console.log(`${'(launch to the window on screen)'.padEnd(42)} median ${ms(median(figures.window)).padStart(8)}`)
}

try {
  await main()
} finally {
  cleanUp()
}
