// The settings window in Chromium, in the desktop application (host double) signed in against
// the harness's service: Ctrl+, opens it; a search for "language" and Enter opens Language and
// flashes its row; Escape clears the search, a second closes the window; "?" opens the
// shortcut sheet alone and closes it; the tray's settings item and the footer button open it; at
// 1,000 px it is a sheet with a back button; Help goes to the opener and the window stays; a
// search without hits quotes the query once, wraps a long one and keeps a Latin one's order in
// Arabic. The
// About page (?about-window=1) shows the version as the pane does, Escape closes only its window,
// and the bug link names the platform. The appearance panes: "tray" is found and flashed in
// Editor, Behavior only on the desktop; the Design menu opens the window at its panes.
import { generatePhrase } from '@marrowleaf/crypto'
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { signedIn, trustedWith } from './accounts'
import { type AppPage, type Harness, startHarness } from './harness'
import { APP_VERSION } from '@/lib/version'

vi.setConfig({ testTimeout: 180_000 })

let h: Harness
const pages: AppPage[] = []
beforeAll(async () => {
  h = await startHarness({ service: true })
})
afterEach(async (ctx) => {
  for (const app of pages.splice(0)) {
    if (ctx.task.result?.state === 'fail') await app.report()
    await app.close().catch(() => {})
  }
})
afterAll(async () => {
  await h?.close()
})

async function workspace(width = 1400, storage: Record<string, string> = {}): Promise<AppPage> {
  const app = await h.open('/', { storage: { ...trustedWith(generatePhrase()), ...storage }, native: true })
  pages.push(app)
  await app.page.setViewportSize({ width, height: 900 })
  await signedIn(app, 60_000)
  await app.page.getByTestId('workspace-footer').waitFor()
  return app
}

const settingsWindow = (app: AppPage) => app.page.getByRole('dialog', { name: 'Settings' })
const search = (app: AppPage) => app.page.getByTestId('settings-search')
const shownPane = (app: AppPage) => app.page.locator('[data-settings-pane]').getAttribute('data-settings-pane')

describe('the settings window', () => {
  it('Ctrl+, opens it; "language" and Enter open Language and flash its row; Escape clears, a second closes', async () => {
    const app = await workspace()
    await app.page.locator('body').click({ position: { x: 700, y: 5 } })
    await app.page.keyboard.press('Control+Comma')
    await settingsWindow(app).waitFor()
    await search(app).fill('language')
    const results = app.page.getByTestId('settings-results')
    await results.waitFor()
    const first = results.locator('[role="option"]').first()
    expect(await first.getAttribute('aria-selected')).toBe('true')
    expect(await first.getAttribute('data-hit')).toBe('language.language')
    await search(app).press('Enter')
    await expect.poll(() => shownPane(app)).toBe('language')
    const flash = app.page.locator('[data-settings-pane="language"] [data-setting="language.language"] > [data-setting-flash]')
    await flash.waitFor({ state: 'attached', timeout: 5_000 })
    await flash.waitFor({ state: 'detached', timeout: 10_000 })
    // Back to the results, another hit: the Date & Time section's clock row, flashed.
    await app.page.getByTestId('settings-back-to-results').waitFor()
    await search(app).fill('clock')
    await results.locator('[data-hit="language.clock"]').click()
    await expect.poll(() => shownPane(app)).toBe('date')
    await app.page.locator('[data-setting="language.clock"] > [data-setting-flash]').waitFor({ state: 'attached', timeout: 5_000 })
    await app.page.keyboard.press('Escape')
    await expect.poll(() => search(app).inputValue()).toBe('')
    expect(await settingsWindow(app).isVisible()).toBe(true)
    await app.page.keyboard.press('Escape')
    await settingsWindow(app).waitFor({ state: 'detached' })
  })

  it('a search without hits offers the help center and clears; the rail counts hits', async () => {
    const app = await workspace()
    await app.page.getByTestId('footer-settings').click()
    await settingsWindow(app).waitFor()
    // The switcher's key, while the window is open, goes to its search field.
    await app.page.locator('[data-section="date"]').click()
    await app.page.keyboard.press('Control+k')
    await expect.poll(() => app.page.evaluate(() => document.activeElement?.getAttribute('data-testid'))).toBe('settings-search')
    expect(await app.page.getByTestId('quick-switcher').count()).toBe(0)
    await search(app).fill('qqqzzz')
    const none = app.page.getByTestId('settings-no-results')
    await none.waitFor()
    expect(await none.locator('a').getAttribute('href')).toMatch(/\/help\?q=qqqzzz$/)
    // The text brings its own quotation marks around the query: the q element draws none of its own.
    const drawnQuotes = await none.locator('a q').evaluate((q) => {
      const range = document.createRange()
      range.selectNodeContents(q)
      return q.getBoundingClientRect().width - range.getBoundingClientRect().width
    })
    expect(drawnQuotes).toBeLessThan(1)
    await none.getByRole('button', { name: 'Clear search' }).click()
    await expect.poll(() => search(app).inputValue()).toBe('')
    await search(app).fill('pin')
    await app.page.getByTestId('settings-results').waitFor()
    const securityCount = await app.page.locator('[data-section="security"]').innerText()
    expect(Number(securityCount.match(/\d+$/)?.[0])).toBeGreaterThan(0)
    expect(await app.page.locator('[data-section="about"]').getAttribute('class')).toMatch(/opacity-45/)
  })

  it('a very long search without hits stays inside the window, its start readable', async () => {
    const app = await workspace()
    await app.page.getByTestId('footer-settings').click()
    await settingsWindow(app).waitFor()
    await search(app).fill('q'.repeat(400))
    const none = app.page.getByTestId('settings-no-results')
    await none.waitFor()
    const box = await none.evaluate((el) => {
      const own = el.getBoundingClientRect()
      const parts = [...el.querySelectorAll('p, a, button')].map((c) => c.getBoundingClientRect())
      return { left: own.left, right: own.right, minLeft: Math.min(...parts.map((r) => r.left)), maxRight: Math.max(...parts.map((r) => r.right)) }
    })
    expect(box.minLeft).toBeGreaterThanOrEqual(box.left - 1)
    expect(box.maxRight).toBeLessThanOrEqual(box.right + 1)
  })

  it('in Arabic, a Latin query without hits keeps its own order inside the right-to-left lines', async () => {
    const app = await workspace(1400, { 'marrowleaf.language': 'ar', 'marrowleaf.langExplicit': '1' })
    await app.page.getByTestId('footer-settings').click()
    await app.page.getByTestId('settings-window').waitFor()
    await search(app).fill('qqqzzz?')
    const none = app.page.getByTestId('settings-no-results')
    await none.waitFor()
    // Where the question mark is drawn against the last letter of the query, in each line.
    const order = await none.evaluate((el) =>
      [...el.querySelectorAll(':scope > p:not([role="status"]), :scope > a')].map((line) => {
        const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT)
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
          const at = n.textContent!.indexOf('z?')
          if (at < 0) continue
          const rect = (from: number) => {
            const r = document.createRange()
            r.setStart(n!, from)
            r.setEnd(n!, from + 1)
            return r.getBoundingClientRect()
          }
          return rect(at + 1).left > rect(at).left ? 'after' : 'before'
        }
        return 'missing'
      }),
    )
    expect(order).toEqual(['after', 'after'])
  })

  it('"?" opens the shortcut sheet alone and closes it again', async () => {
    const app = await workspace()
    await app.page.locator('body').click({ position: { x: 700, y: 5 } })
    await app.page.keyboard.press('Shift+Slash')
    await settingsWindow(app).waitFor()
    await app.page.getByTestId('hotkeys-pane').waitFor()
    expect(await app.page.locator('[data-testid="settings-window"]').getAttribute('data-solo')).toBe('1')
    expect(await app.page.locator('nav[aria-label="Settings"]').count()).toBe(0)
    await app.page.keyboard.press('Shift+Slash')
    await settingsWindow(app).waitFor({ state: 'detached' })
  })

  it('the tray item opens the window, and the footer Security opens it at Security', async () => {
    const app = await workspace()
    await app.page.evaluate(() => window.__FW_DOUBLE__!.emitFromHost('ml-tray-settings'))
    await settingsWindow(app).waitFor()
    await app.page.keyboard.press('Escape')
    await settingsWindow(app).waitFor({ state: 'detached' })
    await app.page.getByTestId('footer-security').click()
    await expect.poll(() => shownPane(app)).toBe('security')
    await app.page.locator('[data-settings-pane="security"] [data-setting="security.pin"]').waitFor()
  })

  it('at 1,000 px it is a sheet: the list of sections, then a section with a back button', async () => {
    const app = await workspace(1000)
    await app.page.getByTestId('footer-settings').click()
    const sheet = app.page.locator('[data-testid="settings-window"][data-layout="compact"]')
    await sheet.waitFor()
    expect(await app.page.locator('[data-settings-pane]').count()).toBe(0)
    await app.page.locator('[data-section="date"]').click()
    await expect.poll(() => shownPane(app)).toBe('date')
    await app.page.getByTestId('settings-back').click()
    await app.page.locator('[data-section="date"]').waitFor()
    expect(await app.page.locator('[data-settings-pane]').count()).toBe(0)
    // Escape in an open section goes back to the list; the next closes the sheet.
    await app.page.locator('[data-section="language"]').click()
    await expect.poll(() => shownPane(app)).toBe('language')
    await app.page.keyboard.press('Escape')
    await app.page.locator('[data-section="language"]').waitFor()
    await app.page.keyboard.press('Escape')
    await sheet.waitFor({ state: 'detached' })
  })

  it('Help goes to the opener and the window stays as it was', async () => {
    const app = await workspace()
    await app.page.getByTestId('footer-settings').click()
    await settingsWindow(app).waitFor()
    const before = await shownPane(app)
    await app.page.locator('[data-section="help"]').click()
    await expect
      .poll(async () => (await app.nativeCalls()).filter((c) => c.cmd === 'plugin:opener|open_url').map((c) => (c.args as { url: string }).url))
      .toEqual([expect.stringMatching(/\/help$/)])
    expect(await settingsWindow(app).isVisible()).toBe(true)
    expect(await shownPane(app)).toBe(before)
  })

  it('a search hit on "Version" opens About and flashes the version heading', async () => {
    const app = await workspace()
    await app.page.getByTestId('footer-settings').click()
    await search(app).fill('version')
    await app.page.locator('[data-hit="about.version"]').click()
    await expect.poll(() => shownPane(app)).toBe('about')
    await app.page.locator('[data-setting="about.version"] [data-setting-flash]').waitFor({ state: 'attached', timeout: 5_000 })
    expect(await app.page.getByTestId('about-pane-version').innerText()).toBe(`v${APP_VERSION}`)
    expect(await app.page.getByRole('link', { name: 'Report a bug' }).getAttribute('href')).toContain('where=Linux+app')
  })
})

describe('the appearance panes in the window', () => {
  it('searching "tray" flashes the tray row of Editor, Behavior on the desktop, and finds nothing on the web', async () => {
    const app = await workspace()
    await app.page.getByTestId('footer-settings').click()
    await search(app).fill('tray')
    const hit = app.page.locator('[data-testid="settings-results"] [data-hit="appearance.tray"]')
    await hit.waitFor()
    expect(await hit.innerText()).toContain('Behavior')
    await hit.click()
    await expect.poll(() => shownPane(app)).toBe('editor')
    await expect.poll(() => app.page.getByTestId('appearance-editor').getAttribute('data-tab')).toBe('behavior')
    await app.page.locator('[data-settings-pane="editor"] [data-setting="appearance.tray"] > [data-setting-flash]').waitFor({ state: 'attached', timeout: 5_000 })

    const web = await h.open('/', { storage: trustedWith(generatePhrase()) })
    pages.push(web)
    await signedIn(web, 60_000)
    await web.page.getByTestId('footer-settings').click()
    await search(web).fill('tray')
    await web.page.getByTestId('settings-no-results').waitFor()
    expect(await web.page.locator('[data-hit="appearance.tray"]').count()).toBe(0)
    // Nor does the pane draw it.
    await search(web).fill('')
    await web.page.locator('[data-section="editor"]').click()
    await web.page.getByTestId('appearance-editor').getByRole('tab', { name: 'Behavior' }).click()
    await web.page.getByTestId('appearance-behavior').waitFor()
    expect(await web.page.locator('[data-setting="appearance.tray"]').count()).toBe(0)
  })

  it('the Design menu\'s pane buttons and "Add favorite" open the window at their section', async () => {
    const app = await workspace()
    await app.page.getByTestId('footer-appearance').click()
    await app.page.getByTestId('design-open-lists').click()
    await settingsWindow(app).waitFor()
    await expect.poll(() => shownPane(app)).toBe('lists')
    await app.page.keyboard.press('Escape')
    await settingsWindow(app).waitFor({ state: 'detached' })
    await app.page.getByTestId('footer-appearance').click()
    await app.page.getByTestId('design-menu').getByRole('button', { name: 'All themes' }).click()
    await expect.poll(() => shownPane(app)).toBe('design')
    await app.page.locator('[data-setting="appearance.theme"] > [data-setting-flash]').waitFor({ state: 'attached', timeout: 5_000 })
  })
})

describe('the About window', () => {
  it('shows the version; Escape and Ctrl+W close only this window', async () => {
    const app = await h.open('/?about-window=1', { native: { windowLabel: 'about' } })
    pages.push(app)
    await app.page.getByTestId('about-window').waitFor()
    expect(await app.page.getByTestId('about-version').innerText()).toBe(`Version ${APP_VERSION}`)
    await app.page.keyboard.press('Escape')
    await expect.poll(async () => (await app.nativeCalls()).filter((c) => c.cmd === 'plugin:window|close').length).toBe(1)
    await app.page.keyboard.press('Control+w')
    await expect.poll(async () => (await app.nativeCalls()).filter((c) => c.cmd === 'plugin:window|close').length).toBe(2)
    // The double's window is the About window: nothing else was closed or hidden.
    expect((await app.nativeCalls()).some((c) => c.cmd === 'plugin:window|hide' || c.cmd === 'plugin:window|destroy')).toBe(false)
  })
})
