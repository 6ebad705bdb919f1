/**
 * Browser-test harness: Debian's Chromium (headless, through playwright-core)
 * against the front end as the desktop application embeds it, served by the
 * loopback test server `$ML_BUILD_DIR/marrowleaf-assets-server`.
 *
 * API (keep it small):
 *
 *   const h = await startHarness()            // beforeAll: assets server + Chromium
 *   const app = await h.open('/tw', {         // a fresh browser context (own storage)
 *     locale: 'de-DE',                         //   navigator.language(s) of the context
 *     storage: { 'marrowleaf.language': 'fr' },//   localStorage before the page's first script
 *     native: { files: {...} },               //   install the host test double (desktop mode)
 *   })
 *   app.page                                   // the Playwright Page
 *   app.requests                               // paths of every request the page made, in order
 *   await app.storage()                        // the page's localStorage as an object
 *   await app.nativeCalls()                    // commands sent to the test double
 *   await h.close()                            // afterAll: closes Chromium and stops the server
 *
 * In a page opened with `native`, the test double is at window.__FW_DOUBLE__
 * (see src/test/nativeDouble.ts): answer a command with
 *   await app.page.evaluate(() => window.__FW_DOUBLE__!.handle('take_pending_opens', () => ['/tmp/a.md']))
 * and send a host event with `__FW_DOUBLE__.emitFromHost('markdown-open-pending')`.
 *
 *   const kit = await serveFixturePage('uiKit') // e2e/fixtures/<name> built like the app and served
 *   kit.url, kit.browser, await kit.close()    //   (its own Chromium; no assets server needed)
 *
 *   startListeningServer(binary, args)         // any of our servers that print
 *                                              // "listening on <url>" (e.g. marrowleaf-sync)
 *   nativeBuildFolder(prefix, parts, settings) // a build folder of the test's own beside build/
 *
 *   const h = await startHarness({ service: true })  // also a sync service of its own (free
 *   h.service!.origin, h.service!.hook('users')       //   port, fresh data folder, test hooks,
 *                                              //   stand-in OAuth): the page's requests for the
 *                                              //   built sync origin go to it, with its key in
 *                                              //   place of the built one, and so do those for the
 *                                              //   bot-challenge stand-in beside the page
 *                                              //   ("/captcha/v1/"); OAuth may return to the built
 *                                              //   application origin's "/auth/desktop"
 *   await h.open('/', { service: 'silent' })   // that origin never answers ('offline': fails)
 *   await h.open('/', { session: {...} })      // sessionStorage entries before the first script
 *
 * Adding a test: create e2e/<topic>.e2e.ts, call startHarness() in beforeAll and
 * h.close() in afterAll, open pages with h.open(). `npm run e2e -w packages/web`
 * runs the *.e2e.ts files side by side (ML_E2E_WORKERS of them at once), each with
 * its own Chromium, servers and data folders; scripts/test runs them after the
 * build with ML_BUILD_DIR set. A file shares nothing with the others but the build,
 * which it never changes. Wait for conditions (expect.poll, page.waitFor*), never
 * for fixed times.
 */
import { type ChildProcess, execFileSync, spawn } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { createInterface } from 'node:readline'
import { type Browser, type BrowserContext, type Page, type Route } from 'playwright-core'
import { onTestFailed } from 'vitest'
import { buildSetting, deploymentValues } from './buildSettings.mjs'
import { launchChromium, launchPersistentChromium } from './chromium.mjs'
import { sourceAlias } from '../sourceAlias'
import { type NativeCall, type NativeDoubleOptions, installNativeDouble } from '@/test/nativeDouble'
import { type SyncServer, removeDataDir, startSyncServer } from '@/test/syncServer'

export type { Page } from 'playwright-core'
export { launchChromium }


export interface ListeningServer {
  url: string
  process: ChildProcess
  stop(): Promise<void>
}

/**
 * Starts a server that prints "listening on <url>" once ready (on 127.0.0.1, free
 * port); rejects when it exits or stays silent for `timeoutMs`.
 */
export function startListeningServer(
  binary: string,
  args: string[],
  { timeoutMs = 30_000, env }: { timeoutMs?: number; env?: NodeJS.ProcessEnv } = {},
): Promise<ListeningServer> {
  const child = spawn(binary, args, { stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, ...env } })
  let stderr = ''
  child.stderr!.on('data', (d) => (stderr = (stderr + d).slice(-4000)))
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()))
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM')
      child.stdin!.end()
    }
    await exited
  }
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      void stop()
      reject(new Error(`${binary} printed no "listening on" line within ${timeoutMs} ms\n${stderr}`))
    }, timeoutMs)
    child.once('error', (e) => {
      clearTimeout(timer)
      reject(new Error(`${binary} could not start: ${e.message}`))
    })
    child.once('exit', (code, signal) => {
      clearTimeout(timer)
      reject(new Error(`${binary} exited (${code ?? signal}) before listening\n${stderr}`))
    })
    createInterface({ input: child.stdout! }).on('line', (line) => {
      const m = /^listening on (http:\/\/127\.0\.0\.1:\d+)\/?$/.exec(line.trim())
      if (!m) return
      clearTimeout(timer)
      resolve({ url: m[1], process: child, stop })
    })
  })
}

export function buildDir(): string {
  return process.env.ML_BUILD_DIR || join(import.meta.dirname, '../../../build')
}

/**
 * The sync service the build was made for: its origins as the front end was built with them
 * (src/assets/web-deployment.txt of the build), its key as the native host serves it in the page
 * (the setting ML_SYNC_PUBLIC_KEY).
 */
export function builtDeployment(): { origin: string; publicKey: string; appOrigin: string } {
  const values = deploymentValues(buildDir())
  const origin = new URL(values.get('VITE_SYNC_ORIGIN') || 'https://sync.marrowleaf.app').origin
  const appOrigin = new URL(values.get('VITE_APP_ORIGIN') || origin).origin
  return { origin, publicKey: buildSetting(buildDir(), 'ML_SYNC_PUBLIC_KEY') ?? '', appOrigin }
}

/**
 * A build folder of a test's own for the given native parts and settings, beside build/ so the
 * compiler cache sees the same relative paths and answers from the shared build's objects. It links
 * the front end the shared build packed (ML_WEB_TABLE_FROM) when that was packed for the deployment
 * values this folder has (the values the packing step wrote beside the table, not the shared
 * folder's configured ones), and else packs its own; `packedTable` is the table it links.
 */
export function nativeBuildFolder(prefix: string, parts: string[], settings: string[] = []): { dir: string; packedTable: string } {
  const root = join(import.meta.dirname, '../../..')
  const dir = mkdtempSync(join(root, prefix))
  const cache = commandExists('ccache') ? ['-DCMAKE_C_COMPILER_LAUNCHER=ccache', '-DCMAKE_CXX_COMPILER_LAUNCHER=ccache'] : []
  const configure = (...more: string[]) =>
    execFileSync('cmake', ['-S', root, '-B', dir, '-G', 'Ninja', `-DML_PARTS=${parts.join(';')}`, ...cache, ...settings, ...more], { stdio: 'pipe' })
  try {
    configure()
    const shared = resolve(buildDir())
    const read = (file: string) => (existsSync(file) ? readFileSync(file, 'utf8') : null)
    const sharedTable = join(shared, 'src/assets/table/embedded_asset_table.bin')
    const sharedPacked = read(join(shared, 'src/assets/table/web-deployment.txt'))
    if (existsSync(sharedTable) && sharedPacked !== null && sharedPacked === read(join(dir, 'src/assets/web-deployment.txt'))) {
      configure(`-DML_WEB_TABLE_FROM=${shared}`)
      return { dir, packedTable: sharedTable }
    }
    return { dir, packedTable: join(dir, 'src/assets/table/embedded_asset_table.bin') }
  } catch (e) {
    rmSync(dir, { recursive: true, force: true })
    throw e
  }
}

function commandExists(name: string): boolean {
  try {
    execFileSync('sh', ['-c', `command -v ${name}`], { stdio: 'ignore' })
    return true
  } catch {
    return false
  }
}

export interface OpenOptions {
  /** The context's language (navigator.language and Accept-Language). Default "en-US". */
  locale?: string
  /** localStorage entries present before the page's first script. */
  storage?: Record<string, string>
  /** Install the host test double: the page then runs as in the desktop application. */
  native?: NativeDoubleOptions | true
  /** sessionStorage entries present before the page's first script (its first load only). */
  session?: Record<string, string>
  /** How the built sync origin answers: the harness service (default), never, or not at all. */
  service?: 'harness' | 'silent' | 'offline'
  /** Wait until the app has rendered into #root (default true). */
  waitForRender?: boolean
}

export interface AppPage {
  page: Page
  context: BrowserContext
  /** Paths (with query) of every request the page made, in order. */
  requests: string[]
  storage(): Promise<Record<string, string>>
  nativeCalls(): Promise<NativeCall[]>
  /** Prints the page's console warnings and screen text, once (a failed test does it by itself). */
  report(): Promise<void>
  close(): Promise<void>
}

export interface FixturePage {
  /** Where the page is served, with a trailing "/". */
  url: string
  browser: Browser
  close(): Promise<void>
}

/**
 * Builds a page of e2e/fixtures/<name> like the application (production bundle)
 * into a temporary folder and serves it from there: nothing of it reaches the
 * application's own build.
 */
export async function serveFixturePage(name: string): Promise<FixturePage> {
  const [{ build, preview }, { default: react }, { default: tailwindcss }] = await Promise.all([
    import('vite'),
    import('@vitejs/plugin-react'),
    import('@tailwindcss/vite'),
  ])
  const outDir = mkdtempSync(join(tmpdir(), `ml-${name}-`))
  const shared = {
    configFile: false as const,
    root: join(import.meta.dirname, 'fixtures', name),
    cacheDir: join(outDir, '.vite'),
    logLevel: 'error' as const,
    build: { outDir: join(outDir, 'dist'), emptyOutDir: true },
  }
  let server: Awaited<ReturnType<typeof preview>> | undefined
  try {
    // Vite and the React plugin take the mode from NODE_ENV, which vitest sets to "test": the page
    // would get React's development build, whose checks per element cost the page thread several
    // times the application's own work (traced tasks measured it, not the application).
    const nodeEnv = process.env.NODE_ENV
    process.env.NODE_ENV = 'production'
    try {
      await build({ ...shared, resolve: { alias: sourceAlias }, plugins: [react(), tailwindcss()] })
    } finally {
      if (nodeEnv === undefined) delete process.env.NODE_ENV
      else process.env.NODE_ENV = nodeEnv
    }
    server = await preview({ ...shared, preview: { host: '127.0.0.1', port: 0, strictPort: true } })
    const browser = await launchChromium()
    const served = server
    return {
      url: served.resolvedUrls!.local[0],
      browser,
      close: async () => {
        await browser.close().catch(() => {})
        await served.close()
        rmSync(outDir, { recursive: true, force: true })
      },
    }
  } catch (e) {
    await server?.close()
    rmSync(outDir, { recursive: true, force: true })
    throw e
  }
}

/**
 * e2e/localStoreProbe.ts bundled for a page (it defines `globalThis.MlStoreProbe`): the local
 * store's own modules, run in Chromium next to the application.
 */
export async function localStoreProbe(): Promise<string> {
  const { build } = await import('vite')
  const out = mkdtempSync(join(tmpdir(), 'ml-store-probe-'))
  try {
    await build({
      configFile: false,
      logLevel: 'warn',
      root: import.meta.dirname,
      resolve: { alias: sourceAlias },
      // React reads it; the bundle runs in a page, not in Node.
      define: { 'process.env.NODE_ENV': JSON.stringify('production') },
      build: {
        outDir: out,
        emptyOutDir: true,
        minify: false,
        lib: { entry: join(import.meta.dirname, 'localStoreProbe.ts'), formats: ['iife'], name: 'MlStoreProbe', fileName: () => 'probe.js' },
      },
    })
    // Evaluated scripts may run in a function scope: expose the bundle's name explicitly.
    return `${readFileSync(join(out, 'probe.js'), 'utf8')}\n;globalThis.MlStoreProbe = MlStoreProbe;`
  } finally {
    rmSync(out, { recursive: true, force: true })
  }
}

/**
 * When the running test fails, prints what the page said and showed: its console warnings and
 * errors and the text on screen, so a failure on a machine nobody can look at explains itself.
 * A suite that closes its pages in `afterEach` (which runs before the failure callbacks) calls
 * the returned function itself first. Pages opened outside a test are reported only that way.
 */
function reportOnFailure(page: Page): () => Promise<void> {
  const said: string[] = []
  let reported = false
  page.on('console', (m) => {
    if (m.type() !== 'error' && m.type() !== 'warning') return
    said.push(`[${m.type()}] ${m.text().slice(0, 500)}`)
    if (said.length > 60) said.shift()
  })
  const report = async () => {
    if (reported) return
    reported = true
    const shown = await page
      .evaluate(() => {
        const screen = document.querySelector('[data-screen]')?.getAttribute('data-screen') ?? 'none'
        return `screen ${screen}: ${(document.body?.innerText ?? '').replace(/\s+/g, ' ').slice(0, 1500)}`
      })
      .catch((e: unknown) => `page not readable: ${e instanceof Error ? e.message : String(e)}`)
    console.error(`[page at failure] ${page.url()}\n${shown}\n${said.join('\n') || '(no console warnings or errors)'}`)
  }
  try {
    onTestFailed(report)
  } catch {
    // Not inside a running test.
  }
  return report
}

export interface Harness {
  url: string
  browser: Browser
  /** The harness's own sync service (with `startHarness({ service: true })`). */
  service: SyncServer | null
  open(path?: string, options?: OpenOptions): Promise<AppPage>
  close(): Promise<void>
}

/** Sends the page's requests for the built sync origin to the harness service, with its key. */
async function routeService(
  context: BrowserContext,
  service: SyncServer | null,
  mode: OpenOptions['service'],
  pageOrigin: string,
): Promise<void> {
  const built = builtDeployment()
  const forward = async (route: Route) => {
    if (mode === 'silent') return // never answered: the request waits until the page goes
    if (mode === 'offline' || !service) return route.abort('internetdisconnected')
    const request = route.request()
    const url = new URL(request.url())
    const headers = { ...request.headers() }
    if (built.publicKey) {
      if (headers.apikey === built.publicKey) headers.apikey = service.anonKey
      if (headers.authorization === `Bearer ${built.publicKey}`) headers.authorization = `Bearer ${service.anonKey}`
    }
    try {
      const response = await route.fetch({ url: service.origin + url.pathname + url.search, headers, maxRedirects: 0 })
      await route.fulfill({ response })
    } catch {
      await route.abort('connectionrefused').catch(() => {})
    }
  }
  await context.route(`${built.origin}/**`, forward)
  await context.route(`${pageOrigin}/captcha/v1/**`, forward)
}

export async function startHarness(options: { service?: boolean } = {}): Promise<Harness> {
  let service: SyncServer | null = null
  if (options.service) {
    if (!builtDeployment().publicKey) throw new Error(`the build in ${buildDir()} has no sync service key (build it with scripts/build)`)
    const desktopReturn = `${builtDeployment().appOrigin}/auth/desktop`
    const connectReturn = `${builtDeployment().appOrigin}/auth/connect`
    service = await startSyncServer({
      args: ['--fake-oauth', '--redirect-allow', desktopReturn, '--redirect-allow', connectReturn],
      captureLog: true,
    })
  }
  const server = await startListeningServer(join(buildDir(), 'marrowleaf-assets-server'), ['--listen', '127.0.0.1:0'])
  const profile = mkdtempSync(join(tmpdir(), 'ml-chromium-'))
  let persistent: BrowserContext
  try {
    persistent = await launchPersistentChromium(profile)
  } catch (e) {
    await server.stop()
    rmSync(profile, { recursive: true, force: true })
    throw e
  }
  const browser = persistent.browser()!
  const contexts = new Set<BrowserContext>()

  const open = async (path = '/', options: OpenOptions = {}): Promise<AppPage> => {
    const origin = server.url
    const context = await browser.newContext({
      baseURL: origin,
      locale: options.locale ?? 'en-US',
      storageState: {
        cookies: [],
        origins: options.storage
          ? [{ origin, localStorage: Object.entries(options.storage).map(([name, value]) => ({ name, value })) }]
          : [],
      },
    })
    contexts.add(context)
    if (service || options.service) await routeService(context, service, options.service, origin)
    if (options.session) {
      await context.addInitScript((entries: Record<string, string>) => {
        if (sessionStorage.getItem('ml-harness:seeded')) return
        sessionStorage.setItem('ml-harness:seeded', '1')
        for (const [k, v] of Object.entries(entries)) sessionStorage.setItem(k, v)
      }, options.session)
    }
    if (options.native) await context.addInitScript(installNativeDouble, options.native === true ? {} : options.native)
    const page = await context.newPage()
    const requests: string[] = []
    page.on('request', (r) => {
      const u = new URL(r.url())
      requests.push(u.pathname + u.search)
    })
    page.on('pageerror', (e) => console.error('[page]', e.message))
    const report = reportOnFailure(page)
    await page.goto(path)
    if (options.waitForRender !== false)
      await page.waitForFunction(() => (document.getElementById('root')?.childElementCount ?? 0) > 0)
    return {
      page,
      context,
      requests,
      storage: () => page.evaluate(() => ({ ...localStorage })),
      nativeCalls: () => page.evaluate(() => window.__FW_DOUBLE__?.calls ?? []),
      report,
      close: async () => {
        contexts.delete(context)
        await context.close()
      },
    }
  }

  return {
    url: server.url,
    browser,
    service,
    open,
    close: async () => {
      for (const c of contexts) await c.close().catch(() => {})
      await persistent.close().catch(() => {})
      await server.stop()
      rmSync(profile, { recursive: true, force: true })
      if (service) {
        await service.stop()
        removeDataDir(service.dataDir)
      }
    },
  }
}
