// The update notices in Chromium: in the built application as the loopback
// assets server serves it (the desktop restart through the host double, the web
// build's watch of "/version.json"), and on a page of their own
// (e2e/fixtures/updates) that renders them as AppRoot does, for the finer cases
// and the layout. "/version.json" is served by a route, with the page's clock
// under the test's control.
import { type Browser, type BrowserContext, type Request } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { type NativeDoubleOptions, installNativeDouble } from '@/test/nativeDouble'
import { type FixturePage, type Harness, serveFixturePage, startHarness } from './harness'
import { APP_VERSION } from '@/lib/version'
// Versions around the running one, so the cases outlive a release.
const [MAJOR, MINOR] = APP_VERSION.split('.').map(Number)
const SAME = APP_VERSION
const NEWER = `${MAJOR}.${MINOR + 1}.0`
const NEWER_STILL = `${MAJOR}.${MINOR + 2}.0`


let fixture: FixturePage
let browser: Browser
let base: string
let h: Harness

beforeAll(async () => {
  h = await startHarness()
  fixture = await serveFixturePage('updates')
  browser = fixture.browser
  base = fixture.url.replace(/\/$/, '')
})

afterAll(async () => {
  await h?.close()
  await fixture?.close()
})

const START = new Date('2026-12-15T09:00:00Z')

declare global {
  interface Window {
    __toastStates?: (string | null)[]
  }
}

/** Records each change of the update notice's text (null: no notice), from the page's start. */
function recordToastStates() {
  const states: (string | null)[] = []
  window.__toastStates = states
  new MutationObserver(() => {
    const text = document.querySelector('[data-update-toast]')?.textContent ?? null
    if (text !== (states.length ? states[states.length - 1] : null)) states.push(text)
  }).observe(document, { subtree: true, childList: true, characterData: true })
}

/** A context whose pages run on an installed clock, with "/version.json" answering `version`. */
async function webContext(
  version: () => string,
  on: { browser: Browser; url: string } = { browser, url: base },
): Promise<{ context: BrowserContext; polls: Request[] }> {
  const context = await on.browser.newContext({ baseURL: on.url, locale: 'en-US' })
  await context.clock.install({ time: START })
  await context.addInitScript(recordToastStates)
  const polls: Request[] = []
  await context.route(/\/version\.json(\?|$)/, (route) => {
    polls.push(route.request())
    return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ version: version() }) })
  })
  return { context, polls }
}

const UPDATE_ANSWERS = {
  can_self_update: true,
  is_scoop_install: false,
  'plugin:updater|check': { rid: 4, version: '1.2.0', currentVersion: SAME, date: null, body: null },
  'plugin:updater|download_and_install': null,
}

describe('the built application', () => {
  it('on the desktop shows the restart notice above the start screen and relaunches on Restart', async () => {
    const app = await h.open('/', { native: { answers: UPDATE_ANSWERS } })
    const toast = app.page.locator('[data-update-toast]')
    await expect.poll(() => toast.textContent()).toContain('v1.2.0')
    expect(await toast.textContent()).toContain('Update available')
    // The start screen still shows underneath.
    await expect.poll(() => app.page.locator('[data-screen]').getAttribute('data-screen')).toBe('onboarding')
    const cmds = async () => (await app.nativeCalls()).map((c) => c.cmd)
    expect(await cmds()).toEqual(expect.arrayContaining(['can_self_update', 'plugin:updater|check', 'plugin:updater|download_and_install']))
    await toast.getByRole('button', { name: 'Restart' }).click()
    await expect.poll(async () => (await cmds()).filter((c) => c === 'plugin:process|restart').length).toBe(1)
    expect(app.requests.some((r) => r.startsWith('/version.json'))).toBe(false)
    await app.close()
  })

  it('on the web finds a newer deployment through /version.json', async () => {
    const { context, polls } = await webContext(() => NEWER, { browser: h.browser, url: h.url })
    const page = await context.newPage()
    await page.goto('/')
    await page.waitForFunction(() => (document.getElementById('root')?.childElementCount ?? 0) > 0)
    expect(polls).toHaveLength(0)
    await page.clock.fastForward(30_000)
    const toast = page.locator('[data-update-toast]')
    await expect.poll(() => toast.textContent()).toContain(`v${NEWER}`)
    expect(polls).toHaveLength(1)
    expect(new URL(polls[0].url()).searchParams.get('t')).toMatch(/^\d+$/)
    expect(await toast.getByRole('button', { name: 'Refresh' }).count()).toBe(1)
    await context.close()
  })
})

describe('the web build', () => {
  it('finds a newer deployment 30 seconds after the start and offers a refresh', async () => {
    let deployed = SAME
    const { context, polls } = await webContext(() => deployed)
    const page = await context.newPage()
    await page.goto('/')
    await page.waitForFunction(() => (document.getElementById('root')?.childElementCount ?? 0) > 0)
    const toast = page.locator('[data-update-toast]')
    expect(polls).toHaveLength(0)

    // The first poll finds the page's own version: nothing to show.
    await page.clock.fastForward(30_000)
    await expect.poll(() => polls.length).toBe(1)
    const first = new URL(polls[0].url())
    expect(first.pathname).toBe('/version.json')
    expect(Number(first.searchParams.get('t'))).toBeGreaterThanOrEqual(START.getTime() + 30_000)
    expect((await polls[0].allHeaders())['cache-control']).toBe('no-cache')

    deployed = NEWER
    await page.clock.fastForward(600_000)
    await expect.poll(() => polls.length).toBe(2)
    await expect.poll(() => toast.textContent()).toContain('Update available')
    expect(await toast.getAttribute('role')).toBe('status')
    expect(await toast.textContent()).toContain(`v${NEWER}`)
    // The first answer, the page's own version, showed nothing.
    const states = await page.evaluate(() => window.__toastStates ?? [])
    expect(states).toHaveLength(1)
    expect(states[0]).toContain(`v${NEWER}`)

    const popup = context.waitForEvent('page')
    await toast.getByRole('button', { name: 'Changelog' }).click()
    const changelog = await popup
    await expect.poll(() => changelog.url()).toBe(`${base}/changelog`)
    await changelog.close()

    const reloaded = page.waitForEvent('framenavigated', (f) => f === page.mainFrame())
    await toast.getByRole('button', { name: 'Refresh' }).click()
    await reloaded
    await page.waitForFunction(() => (document.getElementById('root')?.childElementCount ?? 0) > 0)
    expect(await toast.count()).toBe(0)
    await context.close()
  })

  it('keeps a dismissed version hidden for the page and shows a newer one', async () => {
    let deployed = NEWER
    const { context, polls } = await webContext(() => deployed)
    const page = await context.newPage()
    await page.goto('/')
    await page.waitForFunction(() => (document.getElementById('root')?.childElementCount ?? 0) > 0)
    await page.clock.fastForward(30_000)
    const toast = page.locator('[data-update-toast]')
    await expect.poll(() => toast.count()).toBe(1)
    await toast.getByRole('button', { name: 'Dismiss' }).click()
    await expect.poll(() => toast.count()).toBe(0)

    await page.clock.fastForward(600_000) // the same version again: stays hidden
    await expect.poll(() => polls.length).toBe(2)
    deployed = NEWER_STILL
    await page.clock.fastForward(600_000)
    await expect.poll(() => toast.textContent()).toContain(`v${NEWER_STILL}`)
    const states = await page.evaluate(() => window.__toastStates ?? [])
    expect(states.map((s) => s && /v0\.72\d\.0/.exec(s)?.[0])).toEqual([`v${NEWER}`, null, `v${NEWER_STILL}`])
    expect(await page.evaluate(() => localStorage.getItem('marrowleaf.updateSnooze'))).toBeNull()
    await context.close()
  })
})

/** A page in desktop mode: the host double answers the updater with an installable update. */
async function desktopPage(viewport = { width: 1280, height: 800 }) {
  const context = await browser.newContext({ baseURL: base, locale: 'en-US', viewport })
  const native: NativeDoubleOptions = { answers: UPDATE_ANSWERS }
  await context.addInitScript(installNativeDouble, native)
  const page = await context.newPage()
  await page.goto('/')
  const toast = page.locator('[data-update-toast]')
  await expect.poll(() => toast.textContent()).toContain('v1.2.0')
  const cmds = async () => (await page.evaluate(() => window.__FW_DOUBLE__!.calls)).map((c) => c.cmd)
  return { context, page, toast, cmds }
}

describe('the desktop application', () => {
  it('installs the reported update, offers a restart and relaunches after the page flushed', async () => {
    const { context, page, toast, cmds } = await desktopPage()
    expect(await toast.textContent()).toContain('Update available')
    expect(await cmds()).toEqual(expect.arrayContaining(['can_self_update', 'plugin:updater|check', 'plugin:updater|download_and_install']))
    await page.evaluate(() => addEventListener('beforeunload', () => ((window as unknown as { __flushed: boolean }).__flushed = true)))
    await toast.getByRole('button', { name: 'Restart' }).click()
    await expect.poll(async () => (await cmds()).filter((c) => c === 'plugin:process|restart').length).toBe(1)
    expect(await page.evaluate(() => (window as unknown as { __flushed?: boolean }).__flushed)).toBe(true)
    // The web build's poll never runs on the desktop.
    expect(await page.evaluate(() => performance.getEntriesByType('resource').some((e) => e.name.includes('version.json')))).toBe(false)
    await context.close()
  })

  it.each([
    ['a wide window: bottom right', { width: 1280, height: 800 }, (b: Box) => b.x + b.width === 1280 - 16 && b.y + b.height === 800 - 16 && b.width === 352],
    ['a narrow window: full width at the bottom', { width: 375, height: 700 }, (b: Box) => b.x === 0 && b.width === 375 && b.y + b.height === 700],
  ])('sits in %s', async (_case, viewport, placed) => {
    const { context, toast } = await desktopPage(viewport)
    const box = (await toast.boundingBox())!
    expect(placed(box), JSON.stringify(box)).toBe(true)
    await context.close()
  })
})

interface Box {
  x: number
  y: number
  width: number
  height: number
}
