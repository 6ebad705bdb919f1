// The page's boot and root routing in Chromium, against the embedded table as the
// loopback assets server serves it: the error page, the routes of the root, the
// writer-generation reload, and the theme and the boot spinner from the first frame.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { extname, join, normalize } from 'node:path'
import type { BrowserContext, Page } from 'playwright-core'
import { build } from 'vite'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { type Harness, startHarness } from './harness'

let h: Harness
let oldTabDir: string

beforeAll(async () => {
  // A tab of a build that does not seal (test fixture only, never shipped).
  oldTabDir = mkdtempSync(join(tmpdir(), 'ml-old-tab-'))
  await build({
    configFile: false,
    root: join(import.meta.dirname, 'fixtures/oldTab'),
    base: '/__old-tab/',
    logLevel: 'warn',
    build: { outDir: oldTabDir, emptyOutDir: true, modulePreload: { polyfill: false } },
  })
  h = await startHarness()
})

afterAll(async () => {
  await h?.close()
  if (oldTabDir) rmSync(oldTabDir, { recursive: true, force: true })
})

/** A fresh context on the assets server's origin, with its own storage. */
async function newContext(options: { colorScheme?: 'light' | 'dark'; locale?: string } = {}): Promise<BrowserContext> {
  return h.browser.newContext({ baseURL: h.url, locale: options.locale ?? 'en-US', colorScheme: options.colorScheme })
}

/** Console errors of a page, collected from the start. */
function consoleErrors(page: Page): string[] {
  const errors: string[] = []
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text())
  })
  page.on('pageerror', (e) => errors.push(e.message))
  return errors
}

const screenOf = (page: Page) => page.locator('[data-screen]').getAttribute('data-screen')

describe('the error page', () => {
  it('shows the fixed texts, the four detail lines and copies them', async () => {
    const context = await newContext()
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: h.url })
    // The onboarding screen's module is replaced, on the network, by one whose
    // component throws while drawing: the real bundle's real error path.
    await context.route('**/assets/Onboarding-*.js', (route) =>
      route.fulfill({
        contentType: 'text/javascript',
        body: "export default function Onboarding() { throw new TypeError('the onboarding could not be drawn') }",
      }),
    )
    const page = await context.newPage()
    const errors = consoleErrors(page)
    await page.goto('/')
    await expect.poll(() => page.getByRole('heading').textContent()).toBe('Marrowleaf could not start')
    await expect(page.getByText('Something failed while the screen was being drawn. Your notes are untouched. Copy the details below into a bug report and we will fix it.').count()).resolves.toBe(1)
    const details = (await page.getByTestId('boot-error-details').textContent()) ?? ''
    const lines = details.split('\n')
    expect(lines[0]).toMatch(/^Marrowleaf \d+\.\d+\.\d+$/)
    expect(lines[1]).toBe(await page.evaluate(() => navigator.userAgent))
    expect(lines[2]).toBe('TypeError: the onboarding could not be drawn')
    expect(lines.slice(3).join('\n')).toMatch(/^TypeError: the onboarding could not be drawn\n\s+at /) // the stack
    await expect(page.getByText('Report it at').count()).resolves.toBe(1)
    await expect(page.getByRole('button', { name: 'Reload' }).count()).resolves.toBe(1)

    await page.getByRole('button', { name: 'Copy details' }).click()
    await expect.poll(() => page.getByRole('button', { name: 'Copied' }).count()).toBe(1)
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(details)
    expect(errors.some((e) => e.startsWith('[boot] render failed'))).toBe(true)
    await context.close()
  })
})

describe('root routing', () => {
  it.each([
    ['/de', 'onboarding', 'Anmelden oder Konto erstellen', 'de'],
    ['/de/', 'onboarding', 'Anmelden oder Konto erstellen', 'de'],
    ['/#ui-catalog', 'onboarding', 'Sign in or create an account', 'en'],
    ['/?demo=1#ui-catalog', 'catalog', 'UI catalogue', 'en'],
    ['/burn', 'burnNote', 'Self-destructing note', 'en'],
    ['/burn/', 'burnNote', 'Self-destructing note', 'en'],
    ['/?about-window', 'onboarding', 'Sign in or create an account', 'en'],
  ])('%s shows the %s screen', async (path, screen, text, lang) => {
    const app = await h.open(path)
    const errors = consoleErrors(app.page)
    await expect.poll(() => screenOf(app.page)).toBe(screen)
    expect(await app.page.locator('h1').textContent()).toBe(text)
    expect(await app.page.evaluate(() => document.documentElement.lang)).toBe(lang)
    expect(errors).toEqual([])
    await app.close()
  })

  it('titles a signed-out page in its language', async () => {
    const app = await h.open('/de')
    await expect.poll(() => app.page.title()).toBe('Marrowleaf: private Notizen, Aufgaben und Tagebuch')
    expect(await app.page.locator('link[rel="alternate"][hreflang="de"]').count()).toBe(1)
    await app.close()
  })

  it('boots in the desktop application with the host double without console errors', async () => {
    const app = await h.open('/', { native: true })
    const errors = consoleErrors(app.page)
    await expect.poll(() => screenOf(app.page)).toBe('onboarding')
    const calls = (await app.nativeCalls()).map((c) => c.cmd)
    expect(calls).toContain('set_capture_block') // told "off" once: no capture block on Linux
    expect(calls.filter((c) => c === 'set_capture_block')).toHaveLength(1)
    expect(await app.page.evaluate(() => document.documentElement.dataset.lazyTiles)).toBeUndefined()
    expect(errors).toEqual([])
    await app.close()
  })
})

describe('links and records at page start', () => {
  const ID = '3f2a9c1e-7b4d-4e8a-9c0f-1a2b3c4d5e6f'

  it.each([
    [`/note#${ID.toUpperCase()}/h-0a1b2c3d`, '/', { id: ID, heading: 'h-0a1b2c3d' }, 'onboarding'],
    // Demo mode signs in to its own local account, whose workspace takes the link at once.
    [`/note?demo=1#${ID}`, '/?demo=1', null, 'workspace'],
    ['/note#not-an-item', '/', null, 'onboarding'],
  ])('opened at %s, the address becomes %s and the tab keeps the link %j', async (path, after, pending, screen) => {
    const app = await h.open(path)
    const errors = consoleErrors(app.page)
    await expect.poll(() => screenOf(app.page)).toBe(screen)
    expect(await app.page.evaluate(() => location.pathname + location.search + location.hash)).toBe(after)
    const kept = await app.page.evaluate(() => JSON.parse(sessionStorage.getItem('marrowleaf.shortcut.pending') ?? 'null'))
    if (pending === null) expect(kept).toBeNull()
    else {
      expect(kept).toMatchObject(pending)
      expect(Object.keys(kept).sort()).toEqual([...Object.keys(pending), 'at'].sort())
      expect(Math.abs(Date.now() - kept.at)).toBeLessThan(60_000)
    }
    // The link survives a reload of the tab, and the rewritten address does not capture again.
    await app.page.reload()
    await app.page.waitForFunction(() => (document.getElementById('root')?.childElementCount ?? 0) > 0)
    expect(await app.page.evaluate(() => JSON.parse(sessionStorage.getItem('marrowleaf.shortcut.pending') ?? 'null'))).toEqual(kept)
    expect(errors).toEqual([])
    await app.close()
  })

  const pinWrap = {
    'marrowleaf.pin.pbkdf2Salt': 'c2FsdA==',
    'marrowleaf.pin.iv': 'aXY=',
    'marrowleaf.pin.wrapped': 'Y3Q=',
    'marrowleaf.pin.iterations': '600000',
  }
  const unlockRecords = (storage: Record<string, string>) =>
    Object.keys(storage).filter((k) => k.startsWith('marrowleaf.pin.') || k.startsWith('marrowleaf.bio.')).sort()
  const droppedEntries = (storage: Record<string, string>) =>
    (JSON.parse(storage['marrowleaf.authlog'] ?? '[]') as { event: string }[]).filter(
      (e) => e.event === 'auth:boot-dropped-signed-out-doors',
    )

  it('removes the unlock records a signed-out device kept, and logs it', async () => {
    const app = await h.open('/', {
      storage: {
        ...pinWrap,
        'marrowleaf.bio.enrollment': JSON.stringify({ v: 1, credentialId: 'Y3JlZA', prfSalt: 'c2FsdA==', iv: 'aXY=', wrapped: 'd3JhcA==' }),
        'marrowleaf.signedOut': '1767225600000.k3j2',
      },
    })
    await expect.poll(() => screenOf(app.page)).toBe('onboarding')
    const storage = await app.storage()
    expect(unlockRecords(storage)).toEqual([])
    expect(droppedEntries(storage)).toHaveLength(1)
    expect(droppedEntries(storage)[0]).toMatchObject({ pin: true, biometric: true })
    await app.close()
  })

  it('keeps them while the device still holds a stored phrase', async () => {
    const app = await h.open('/', {
      storage: { ...pinWrap, 'marrowleaf.signedOut': '1767225600000.k3j2', 'marrowleaf.phrase': 'mlwrap1:x' },
    })
    const storage = await app.storage()
    expect(unlockRecords(storage)).toEqual(Object.keys(pinWrap).sort())
    expect(droppedEntries(storage)).toEqual([])
    await app.close()
  })
})

describe('tray mode at start', () => {
  it.each([
    ['en-US', { open: 'Open Marrowleaf', settings: 'Settings', quit: 'Quit' }],
    ['de-DE', { open: 'Marrowleaf öffnen', settings: 'Einstellungen', quit: 'Beenden' }],
  ])('is switched on again in the host once the root has mounted (%s)', async (locale, labels) => {
    const app = await h.open('/', { locale, native: true, storage: { 'marrowleaf.trayMode': '1' } })
    const trayCalls = async () => (await app.nativeCalls()).filter((c) => c.cmd === 'set_tray_mode').map((c) => c.args)
    await expect.poll(trayCalls).toEqual([{ enabled: true, ...labels }])
    await app.close()
  })

  it('leaves the host tray off when the preference is off, and passes the tray settings item on to the page', async () => {
    const app = await h.open('/', { native: true })
    await expect.poll(() => screenOf(app.page)).toBe('onboarding')
    await app.page.evaluate(() => {
      const w = window as unknown as { __traySettings: number }
      w.__traySettings = 0
      window.addEventListener('ml:tray-settings', () => w.__traySettings++)
    })
    // Once the bridge hears the host's tray events it has decided about the tray as well.
    await expect
      .poll(() =>
        app.page.evaluate(() => {
          window.__FW_DOUBLE__!.emitFromHost('ml-tray-settings')
          return (window as unknown as { __traySettings: number }).__traySettings > 0
        }),
      )
      .toBe(true)
    expect((await app.nativeCalls()).filter((c) => c.cmd === 'set_tray_mode')).toEqual([])
    await app.close()
  })
})

describe('the writer generation', () => {
  it('a tab that does not seal reloads once, and only once per session, when a sealing page announces itself', async () => {
    const context = await newContext()
    await context.route('**/__old-tab/**', async (route) => {
      const rel = normalize(new URL(route.request().url()).pathname.replace(/^\/__old-tab\/?/, '') || 'index.html')
      if (rel.startsWith('..')) return route.abort()
      const type = extname(rel) === '.html' ? 'text/html' : 'text/javascript'
      return route.fulfill({ contentType: type, body: readFileSync(join(oldTabDir, rel)) })
    })
    const oldTab = await context.newPage()
    await oldTab.goto('/__old-tab/index.html')
    await expect.poll(() => oldTab.evaluate(() => document.body.dataset.loads)).toBe('1')

    const loads = () => oldTab.evaluate(() => document.body?.dataset.loads).catch(() => undefined)
    const first = await context.newPage()
    await first.goto('/')
    await expect.poll(loads).toBe('2')
    expect(await oldTab.evaluate(() => sessionStorage.getItem('ml:writer-gen-reloaded'))).toBe('1')

    // A second sealing page: the old tab has used its reload for this session.
    // Its announcement is delivered before a probe it sends afterwards.
    const probeHeard = oldTab.evaluate(
      () =>
        new Promise<void>((resolve) => {
          const c = new BroadcastChannel('ml-writer-gen')
          c.onmessage = (e) => {
            if (e.data !== 'probe') return
            c.close()
            resolve()
          }
        }),
    )
    const second = await context.newPage()
    await second.goto('/')
    await second.waitForFunction(() => (document.getElementById('root')?.childElementCount ?? 0) > 0)
    await second.evaluate(() => {
      const c = new BroadcastChannel('ml-writer-gen')
      c.postMessage('probe')
      c.close()
    })
    await probeHeard
    expect(await loads()).toBe('2')
    await context.close()
  })
})

describe('the theme', () => {
  // The first animation frame runs before the first paint: what it sees is what the first frame shows.
  const recordFirstFrame = () => {
    requestAnimationFrame(() => {
      const w = window as unknown as { __firstFrame?: unknown }
      w.__firstFrame = {
        background: getComputedStyle(document.documentElement).backgroundColor,
        dark: document.documentElement.classList.contains('dark'),
      }
    })
  }

  it.each([
    ['stored dark on a light system', { 'marrowleaf.theme': 'dark' }, 'light', 'rgb(23, 21, 20)', true],
    ['stored light on a dark system', { 'marrowleaf.theme': 'light' }, 'dark', 'rgb(245, 245, 245)', false],
    ['a built-in dark theme', { 'marrowleaf.theme': 'dark', 'marrowleaf.colorTheme.dark': 'navy-depths' }, 'light', 'rgb(13, 19, 33)', true],
    ['auto on a dark system', {}, 'dark', 'rgb(23, 21, 20)', true],
  ] as const)('has the background from the first frame: %s', async (_case, storage, scheme, background, dark) => {
    const context = await newContext({ colorScheme: scheme })
    await context.addInitScript((entries) => {
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v)
    }, storage)
    await context.addInitScript(recordFirstFrame)
    const page = await context.newPage()
    await page.goto('/')
    await page.waitForFunction(() => (window as unknown as { __firstFrame?: unknown }).__firstFrame !== undefined)
    expect(await page.evaluate(() => (window as unknown as { __firstFrame?: unknown }).__firstFrame)).toEqual({
      background,
      dark,
    })
    await context.close()
  })

  // The page's own spinner is in the page itself: the first frame shows it in the user's colours
  // while the main bundle has not arrived (here it never does).
  it.each([
    ['auto on a light system', {}, 'light', 'rgb(245, 245, 245)', false],
    ['a built-in dark theme', { 'marrowleaf.theme': 'dark', 'marrowleaf.colorTheme.dark': 'navy-depths' }, 'light', 'rgb(13, 19, 33)', true],
  ] as const)('shows the boot spinner from the first frame, before the main bundle: %s', async (_case, storage, scheme, background, dark) => {
    const context = await newContext({ colorScheme: scheme })
    await context.addInitScript((entries) => {
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v)
    }, storage)
    await context.addInitScript(() => {
      requestAnimationFrame(() => {
        const spinner = document.querySelector('[data-boot-spinner]')
        const wheel = spinner?.firstElementChild?.getBoundingClientRect()
        const w = window as unknown as { __firstFrame?: unknown }
        w.__firstFrame = {
          background: getComputedStyle(document.documentElement).backgroundColor,
          dark: document.documentElement.classList.contains('dark'),
          spinner: spinner && {
            background: getComputedStyle(spinner).backgroundColor,
            wheel: [wheel?.width, wheel?.height],
            turning: getComputedStyle(spinner.firstElementChild!).animationName,
            inView: (wheel?.top ?? -1) > 0 && (wheel?.bottom ?? Infinity) < innerHeight,
          },
        }
      })
    })
    const held: string[] = []
    await context.route(/\/assets\/index-[^/]*\.js$/, (route) => void held.push(route.request().url()))
    const page = await context.newPage()
    await page.goto('/', { waitUntil: 'commit' })
    await page.waitForFunction(() => (window as unknown as { __firstFrame?: unknown }).__firstFrame !== undefined)
    expect(await page.evaluate(() => (window as unknown as { __firstFrame?: unknown }).__firstFrame)).toEqual({
      background,
      dark,
      spinner: { background, wheel: [24, 24], turning: 'ml-boot-spin', inView: true },
    })
    expect(held).toHaveLength(1)
    expect(await page.locator('[data-screen]').count()).toBe(0)
    await context.close()
  })

  it('"auto" follows a change of the system appearance', async () => {
    const context = await newContext({ colorScheme: 'light' })
    const page = await context.newPage()
    await page.goto('/')
    const look = () =>
      page.evaluate(() => ({
        dark: document.documentElement.classList.contains('dark'),
        background: getComputedStyle(document.documentElement).backgroundColor,
        themeColors: [...document.querySelectorAll<HTMLMetaElement>('meta[name="theme-color"]')].map((m) => m.content),
      }))
    await expect.poll(look).toEqual({ dark: false, background: 'rgb(245, 245, 245)', themeColors: ['#F5F5F5'] })
    await page.emulateMedia({ colorScheme: 'dark' })
    await expect.poll(look).toEqual({ dark: true, background: 'rgb(23, 21, 20)', themeColors: ['#171514'] })
    await page.emulateMedia({ colorScheme: 'light' })
    await expect.poll(look).toEqual({ dark: false, background: 'rgb(245, 245, 245)', themeColors: ['#F5F5F5'] })
    await context.close()
  })
})
