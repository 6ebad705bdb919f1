// The interface kit in Chromium, on a kit page of its own (e2e/fixtures/uiKit)
// built and served by Vite from this file: the Escape stack, focus return, menu
// placement, confirm dialogs, two-step buttons, the number stepper, confetti and
// reduced motion, the item and detail blocks (copy, reveal, download, outside
// links, form actions, focus order, right-to-left rows), and screenshots in light,
// dark and Arabic.
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { type Browser, type BrowserContext, type Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { installNativeDouble } from '@/test/nativeDouble'
import { type FixturePage, serveFixturePage } from './harness'

const WEB = join(import.meta.dirname, '..')
const ARTIFACTS = join(WEB, '../../test-artifacts/ui-kit')
const VIEWPORT = { width: 1280, height: 900 }

let fixture: FixturePage
let browser: Browser
let base: string

beforeAll(async () => {
  fixture = await serveFixturePage('uiKit')
  browser = fixture.browser
  base = fixture.url
})

afterAll(async () => {
  await fixture?.close()
})

interface KitPage {
  page: Page
  context: BrowserContext
  log(): Promise<string[]>
  clearLog(): Promise<void>
  close(): Promise<void>
}

async function openKit(
  { query = '', storage = {}, reducedMotion = 'no-preference', native = false }: {
    query?: string
    storage?: Record<string, string>
    reducedMotion?: 'reduce' | 'no-preference'
    /** Runs the page as in the desktop application, over the stand-in host. */
    native?: boolean
  } = {},
): Promise<KitPage> {
  const context = await browser.newContext({ viewport: VIEWPORT, reducedMotion, locale: 'en-US' })
  if (native) await context.addInitScript(installNativeDouble, {})
  // Seeded once per context: a reload keeps what the page itself stored.
  await context.addInitScript((entries) => {
    if (sessionStorage.getItem('kit:seeded')) return
    for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v)
    sessionStorage.setItem('kit:seeded', '1')
  }, storage)
  const page = await context.newPage()
  page.on('pageerror', (e) => console.error('[kit page]', e.message))
  await page.goto(`${base}${query}`)
  await page.locator('#buttons').waitFor()
  return {
    page,
    context,
    log: () => page.evaluate(() => [...(window as unknown as { __kit: { log: string[] } }).__kit.log]),
    clearLog: () => page.evaluate(() => void ((window as unknown as { __kit: { log: string[] } }).__kit.log.length = 0)),
    close: () => context.close(),
  }
}

/** Fake timers that move only when the test says so. */
async function freezeClock(page: Page) {
  await page.clock.install()
  await page.clock.pauseAt(Date.now() + 60_000)
}

const dialogs = (page: Page) => page.getByRole('dialog')
const activeTestId = (page: Page) => page.evaluate(() => document.activeElement?.getAttribute('data-testid') ?? document.activeElement?.tagName)

describe('escape stack and focus', () => {
  it('closes nested dialogs innermost first and gives focus back to each opener', async () => {
    const kit = await openKit()
    const { page } = kit
    await page.getByTestId('open-dialog').click()
    await expect.poll(() => dialogs(page).count()).toBe(1)
    expect(await page.evaluate(() => document.querySelector('[role=dialog]')!.contains(document.activeElement))).toBe(true)
    await page.getByTestId('open-nested').click()
    await expect.poll(() => dialogs(page).count()).toBe(2)

    await page.keyboard.press('Escape')
    await expect.poll(() => dialogs(page).count()).toBe(1)
    await expect.poll(() => page.getByRole('dialog', { name: 'Note details' }).isVisible()).toBe(true)
    expect(await activeTestId(page)).toBe('open-nested')

    await page.keyboard.press('Escape')
    await expect.poll(() => dialogs(page).count()).toBe(0)
    expect(await activeTestId(page)).toBe('open-dialog')
    expect(await kit.log()).toEqual(['close:inner', 'close:outer'])
    await kit.close()
  })

  it('closes a menu over a dialog before the dialog, and focus returns to the menu button', async () => {
    const kit = await openKit()
    const { page } = kit
    await page.getByTestId('open-dialog').click()
    await page.getByTestId('open-nested').click()
    await page.getByTestId('inner-menu').focus()
    await page.keyboard.press('Enter')
    const menu = page.getByRole('menu')
    await menu.waitFor()
    expect(await page.evaluate(() => document.activeElement?.getAttribute('role'))).toBe('menu')
    // Opened from the keyboard, the first enabled action is highlighted.
    expect(await menu.getAttribute('aria-activedescendant')).toBe('ml-menu-item-1')

    await page.keyboard.press('Escape')
    await expect.poll(() => menu.count()).toBe(0)
    expect(await dialogs(page).count()).toBe(2)
    expect(await activeTestId(page)).toBe('inner-menu')
    await page.keyboard.press('Escape')
    await expect.poll(() => dialogs(page).count()).toBe(1)
    await kit.close()
  })

  it('ignores Escape while an input method composes text', async () => {
    const kit = await openKit()
    const { page } = kit
    await page.getByTestId('open-dialog').click()
    await page.getByTestId('outer-field').focus()
    await page.evaluate(() => {
      const w = window as unknown as { __keys: boolean[] }
      w.__keys = []
      window.addEventListener('keydown', (e) => e.key === 'Escape' && w.__keys.push(e.isComposing), true)
    })
    // A real composition through the browser's input-method interface …
    const cdp = await kit.context.newCDPSession(page)
    await cdp.send('Input.imeSetComposition', { text: 'に', selectionStart: 1, selectionEnd: 1 })
    await page.keyboard.press('Escape')
    // … and, as some input methods send it, the composing key code 229.
    await page.evaluate(() => {
      document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', isComposing: true, bubbles: true, cancelable: true }))
      document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', keyCode: 229, bubbles: true, cancelable: true }))
    })
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
    expect(await page.evaluate(() => (window as unknown as { __keys: boolean[] }).__keys)).toEqual([true, true, false])
    expect(await dialogs(page).count()).toBe(1)
    expect(await kit.log()).toEqual([])

    await cdp.send('Input.insertText', { text: 'に' }) // ends the composition
    await page.keyboard.press('Escape')
    await expect.poll(() => dialogs(page).count()).toBe(0)
    await kit.close()
  })

  it('keeps Tab inside the dialog', async () => {
    const kit = await openKit()
    const { page } = kit
    await page.getByTestId('open-dialog').click()
    const inDialog = () => page.evaluate(() => document.querySelector('[role=dialog]')!.contains(document.activeElement))
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press('Tab')
      expect(await inDialog()).toBe(true)
    }
    await page.keyboard.press('Shift+Tab')
    expect(await inDialog()).toBe(true)
    await kit.close()
  })
})

describe('context menu', () => {
  it.each([
    ['bottom-right corner', VIEWPORT.width - 2, VIEWPORT.height - 2],
    ['right edge', VIEWPORT.width - 1, 300],
    ['bottom edge', 400, VIEWPORT.height - 1],
  ])('opened at the %s stays 8 px inside the window', async (_, x, y) => {
    const kit = await openKit()
    const { page } = kit
    await page.mouse.click(x, y, { button: 'right' })
    const box = await page.getByRole('menu').boundingBox()
    expect(box).not.toBeNull()
    const right = Math.round(box!.x + box!.width)
    const bottom = Math.round(box!.y + box!.height)
    if (x > VIEWPORT.width - 100) expect(right).toBe(VIEWPORT.width - 8)
    if (y > VIEWPORT.height - 100) expect(bottom).toBe(VIEWPORT.height - 8)
    expect(box!.x).toBeGreaterThanOrEqual(8)
    expect(box!.y).toBeGreaterThanOrEqual(8)
    expect(box!.width).toBeGreaterThanOrEqual(160)
    await kit.close()
  })

  it('opens at the pointer, moves with the arrows, skips disabled entries and selects by pick key', async () => {
    const kit = await openKit()
    const { page } = kit
    await page.mouse.click(300, 200, { button: 'right' })
    const box = await page.getByRole('menu').boundingBox()
    expect([Math.round(box!.x), Math.round(box!.y)]).toEqual([300, 200])
    await page.keyboard.press('ArrowDown') // Edit
    await page.keyboard.press('ArrowUp') // wraps to Delete
    await page.keyboard.press('ArrowUp') // Pinned (Archived is disabled)
    await page.keyboard.press('Enter')
    await page.mouse.click(300, 200, { button: 'right' })
    await page.keyboard.press('c')
    await page.mouse.click(300, 200, { button: 'right' })
    await page.keyboard.press('End')
    await page.keyboard.press(' ')
    expect(await kit.log()).toEqual(['menu:pin', 'menu:copy', 'menu:delete'])
    // A press outside closes it without selecting anything.
    await page.mouse.click(300, 200, { button: 'right' })
    await page.mouse.click(900, 120)
    await expect.poll(() => page.getByRole('menu').count()).toBe(0)
    expect(await kit.log()).toHaveLength(3)
    await kit.close()
  })
})

describe('confirm dialog', () => {
  it('acts once per choice however often it is pressed', async () => {
    const kit = await openKit()
    const { page } = kit
    await page.getByTestId('open-confirm').click()
    await page.locator('[data-ml-choice="confirm"]').dblclick()
    await expect.poll(() => dialogs(page).count()).toBe(0)
    expect(await kit.log()).toEqual(['confirm', 'close'])

    await kit.clearLog()
    await page.getByTestId('open-confirm').click()
    await page.locator('[data-ml-choice="cancel"]').dblclick()
    await expect.poll(() => dialogs(page).count()).toBe(0)
    expect(await kit.log()).toEqual(['cancel'])

    await kit.clearLog()
    await page.getByTestId('open-choices').click()
    await page.getByRole('button', { name: 'Keep this one' }).dblclick()
    await expect.poll(() => dialogs(page).count()).toBe(0)
    expect(await kit.log()).toEqual(['choice:this', 'close'])

    await kit.clearLog()
    await page.getByTestId('open-confirm').click()
    await page.keyboard.press('Escape')
    await expect.poll(() => dialogs(page).count()).toBe(0)
    expect(await kit.log()).toEqual(['cancel'])
    await kit.close()
  })

  it('with Enter confirming: Enter confirms once, but not on the focused cancel button', async () => {
    const kit = await openKit()
    const { page } = kit
    await page.getByTestId('open-confirm-enter').click()
    // An Enter still held from before (a repeat) does nothing; a fresh one confirms.
    await page.evaluate(() =>
      document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', repeat: true, bubbles: true, cancelable: true })),
    )
    expect(await dialogs(page).count()).toBe(1)
    await page.keyboard.press('Enter')
    await expect.poll(() => dialogs(page).count()).toBe(0)
    expect(await kit.log()).toEqual(['confirm', 'close'])

    await kit.clearLog()
    await page.getByTestId('open-confirm-enter').click()
    await page.locator('[data-ml-choice="cancel"]').focus()
    await page.keyboard.press('Enter')
    await expect.poll(() => dialogs(page).count()).toBe(0)
    expect(await kit.log()).toEqual(['cancel'])
    await kit.close()
  })
})

describe('two-step buttons and timed fields', () => {
  it('DeleteButton disarms itself after 3 seconds and deletes only from the confirm button', async () => {
    const kit = await openKit()
    const { page } = kit
    await freezeClock(page)
    const row = page.getByTestId('delete-row')
    const armed = row.locator('[data-ml-armed]')
    await row.getByRole('button', { name: 'Delete' }).click()
    await armed.waitFor()
    expect(await armed.textContent()).toBe('Confirm delete')
    await page.clock.runFor(2900)
    expect(await armed.count()).toBe(1)
    await page.clock.runFor(150)
    await expect.poll(() => armed.count()).toBe(0)
    expect(await page.getByTestId('deleted').textContent()).toBe('0')

    // Armed from the keyboard, focus moves to the confirm button; Escape disarms.
    await row.getByRole('button', { name: 'Delete' }).focus()
    await page.keyboard.press('Enter')
    await armed.waitFor()
    await expect.poll(() => page.evaluate(() => document.activeElement?.hasAttribute('data-ml-armed'))).toBe(true)
    await page.keyboard.press('Escape')
    await expect.poll(() => armed.count()).toBe(0)

    await row.getByRole('button', { name: 'Delete' }).click()
    await armed.click()
    await expect.poll(() => page.getByTestId('deleted').textContent()).toBe('1')
    await kit.close()
  })

  it('ResetDefaultsButton resets on the second click within 3 seconds only', async () => {
    const kit = await openKit()
    const { page } = kit
    await freezeClock(page)
    const reset = page.locator('#settings').getByRole('button', { name: /Reset to defaults|Confirm reset/ })
    await reset.click()
    await expect.poll(() => reset.textContent()).toBe('Confirm reset')
    await page.clock.runFor(3050)
    await expect.poll(() => reset.textContent()).toBe('Reset to defaults')
    await reset.click()
    await reset.click()
    await expect.poll(() => page.getByTestId('resets').textContent()).toBe('1')
    expect(await reset.textContent()).toBe('Reset to defaults')
    await kit.close()
  })

  it('NumberStepper commits typed text on Enter, on leaving and when its dialog closes', async () => {
    const kit = await openKit()
    const { page } = kit
    const field = page.locator('#stepper')
    const value = page.getByTestId('stepper-value')
    await field.fill('1,26')
    expect(await value.textContent()).toBe('1') // nothing committed while typing
    await field.press('Enter')
    await expect.poll(() => value.textContent()).toBe('1.3')
    await page.locator('#numbers').getByRole('button', { name: 'Increase' }).click()
    await expect.poll(() => value.textContent()).toBe('2') // 1.8 lands on the 0.5 grid at 2
    await field.fill('abc')
    await field.blur()
    await expect.poll(() => field.inputValue()).toBe('2') // unreadable text restores the last value
    expect(await value.textContent()).toBe('2')
    await field.fill('99')
    await page.keyboard.press('Tab')
    await expect.poll(() => value.textContent()).toBe('10') // clamped to max

    await page.getByTestId('open-dialog').click()
    await page.locator('#dialog-stepper').fill('5')
    expect(await kit.log()).toEqual([])
    await page.locator('#dialog-stepper').press('Escape')
    await expect.poll(() => dialogs(page).count()).toBe(0)
    expect(await kit.log()).toEqual(['close:outer', 'dialog-stepper:5'])
    await kit.close()
  })

  it('SearchField reports 150 ms after the last keystroke, and at once when cleared', async () => {
    const kit = await openKit()
    const { page } = kit
    await freezeClock(page)
    const field = page.locator('#fields').getByRole('searchbox')
    await field.pressSequentially('pla')
    await page.clock.runFor(140)
    await field.press('n')
    await page.clock.runFor(140)
    expect(await kit.log()).toEqual([])
    await page.clock.runFor(20)
    await expect.poll(() => kit.log()).toEqual(['search:plan'])
    await page.locator('#fields').getByRole('button', { name: 'Clear' }).click()
    await expect.poll(() => kit.log()).toEqual(['search:plan', 'search:'])
    await kit.close()
  })
})

describe('reordering', () => {
  const order = (page: Page) => page.getByTestId('reorder').locator('li').allTextContents()
  const centre = async (page: Page, name: string) => {
    const b = (await page.getByTestId('reorder').locator('li', { hasText: name }).boundingBox())!
    return { x: b.x + b.width / 2, y: b.y + b.height / 2 }
  }

  it('moves an entry dropped on another, treats 8 px or less as a click, and drops nothing outside', async () => {
    const kit = await openKit()
    const { page } = kit
    await page.getByTestId('reorder').scrollIntoViewIfNeeded()
    expect(await order(page)).toEqual(['Inbox', 'Projects', 'Journal', 'Reading list'])

    // 8 px: a click, not a drag.
    const inbox = await centre(page, 'Inbox')
    await page.mouse.move(inbox.x, inbox.y)
    await page.mouse.down()
    await page.mouse.move(inbox.x, inbox.y + 8, { steps: 4 })
    await page.mouse.up()
    expect(await order(page)).toEqual(['Inbox', 'Projects', 'Journal', 'Reading list'])
    expect(await kit.log()).toEqual(['click:Inbox'])

    // A real drag below "Journal".
    const journal = await centre(page, 'Journal')
    await page.mouse.move(inbox.x, inbox.y)
    await page.mouse.down()
    await page.mouse.move(journal.x, journal.y + 6, { steps: 8 })
    expect(await page.evaluate(() => document.documentElement.classList.contains('ml-reorder-active'))).toBe(true)
    await page.mouse.up()
    await expect.poll(() => order(page)).toEqual(['Projects', 'Journal', 'Inbox', 'Reading list'])
    expect(await kit.log()).toEqual(['click:Inbox', 'drop:Inbox'])
    expect(await page.evaluate(() => document.documentElement.className)).not.toContain('ml-reorder')

    // Released away from every target: nothing moves.
    const projects = await centre(page, 'Projects')
    await page.mouse.move(projects.x, projects.y)
    await page.mouse.down()
    await page.mouse.move(projects.x - 600, projects.y, { steps: 8 })
    expect(await page.evaluate(() => document.documentElement.classList.contains('ml-reorder-refused'))).toBe(true)
    await page.mouse.up()
    expect(await order(page)).toEqual(['Projects', 'Journal', 'Inbox', 'Reading list'])

    // Escape calls a drag off.
    await page.mouse.move(projects.x, projects.y)
    await page.mouse.down()
    await page.mouse.move(journal.x, journal.y + 6, { steps: 8 })
    await page.keyboard.press('Escape')
    await page.mouse.up()
    expect(await order(page)).toEqual(['Projects', 'Journal', 'Inbox', 'Reading list'])
    expect(await kit.log()).toEqual(['click:Inbox', 'drop:Inbox'])
    await kit.close()
  })
})

describe('confetti', () => {
  const confettiLayers = (page: Page) => page.evaluate(() => (window as unknown as { __layers: number }).__layers ?? 0)
  // Each layer is read as it is added: it removes itself after about a second, which on a busy
  // machine may come before a later look at the page.
  const countLayers = (page: Page) =>
    page.evaluate(() => {
      const w = window as unknown as { __layers: number; __layer?: string[] }
      w.__layers = 0
      new MutationObserver((records) => {
        for (const r of records)
          for (const n of r.addedNodes)
            if (n instanceof HTMLElement && n.hasAttribute('data-ml-confetti')) {
              w.__layers++
              const style = getComputedStyle(n)
              w.__layer = [style.position, style.zIndex, style.pointerEvents, String(n.children.length)]
            }
      }).observe(document.body, { childList: true })
    })
  const firstLayer = (page: Page) => page.evaluate(() => (window as unknown as { __layer?: string[] }).__layer)
  const frames = (page: Page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))

  it('bursts when a task is checked, not when it is unchecked', async () => {
    const kit = await openKit()
    const { page } = kit
    await countLayers(page)
    await page.getByTestId('task-0').check()
    await expect.poll(() => confettiLayers(page)).toBe(1)
    // The layer is fixed, above the page, ignores the pointer and removes itself.
    expect(await firstLayer(page)).toEqual(['fixed', '45', 'none', '14'])
    await expect.poll(() => page.locator('[data-ml-confetti]').count(), { timeout: 5000 }).toBe(0)
    await page.getByTestId('task-2').uncheck()
    await frames(page)
    expect(await confettiLayers(page)).toBe(1)
    await kit.close()
  })

  it('shows none with reduced motion', async () => {
    const kit = await openKit({ reducedMotion: 'reduce' })
    const { page } = kit
    await countLayers(page)
    await page.getByTestId('task-0').check()
    await page.getByTestId('task-1').check()
    await page.getByTestId('rain').click()
    // The page has the confetti module loaded already, so the listener's import settles at once.
    await frames(page)
    expect(await confettiLayers(page)).toBe(0)
    expect(await page.evaluate(() => (window as unknown as { __kit: { burstConfetti: (r: object) => boolean } }).__kit.burstConfetti({ left: 10, top: 10, width: 20, height: 20 }))).toBe(false)
    expect(await confettiLayers(page)).toBe(0)
    await kit.close()
  })
})

describe('announcement banner', () => {
  it('stays dismissed after a reload, and bad stored values read as nothing dismissed', async () => {
    const kit = await openKit({ storage: { 'marrowleaf.announcementsDismissed': '{"oops":1}' } })
    const { page } = kit
    const banner = page.locator('[data-announcement="oss-launch"]')
    await banner.waitFor()
    expect(await banner.textContent()).toContain('Now open source: the full client code. Web, desktop and mobile.')
    await banner.getByRole('button', { name: 'Dismiss announcement' }).click()
    await expect.poll(() => banner.count()).toBe(0)
    expect(await page.evaluate(() => localStorage.getItem('marrowleaf.announcementsDismissed'))).toBe('["oss-launch"]')
    await page.reload()
    await page.locator('#buttons').waitFor()
    expect(await banner.count()).toBe(0)
    await kit.close()
  })
})

describe('item and detail blocks', () => {
  const details = (page: Page) => page.locator('#details')

  it('copies a value, reads "Copied!" for 2 seconds, then offers the copy again', async () => {
    const kit = await openKit()
    const { page, context } = kit
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: base })
    await freezeClock(page)
    const copy = details(page).getByRole('button', { name: 'Copy Username' })
    await copy.click()
    const copied = details(page).locator('[data-ml-copied]')
    await copied.waitFor()
    expect(await copied.getAttribute('aria-label')).toBe('Copied!')
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('ada@example.org')
    // The row's live region says it too, for screen readers.
    expect(await copied.locator('xpath=../following-sibling::*[@role="status"]').textContent()).toBe('Copied!')
    // Only the pressed button changed.
    expect(await details(page).getByRole('button', { name: 'Copy Password' }).count()).toBe(1)

    await page.clock.runFor(1950)
    expect(await copied.count()).toBe(1)
    await page.clock.runFor(100)
    await expect.poll(() => copied.count()).toBe(0)
    expect(await copy.isVisible()).toBe(true)

    // The wide variant copies the joined lines and shows the text itself.
    const all = details(page).getByRole('button', { name: 'Copy URL, user and password' })
    await all.click()
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe(
      'ada@example.org\ncorrect-horse-battery\nhttps://vault.example/sign-in',
    )
    await expect.poll(() => details(page).locator('[data-ml-copied]').textContent()).toBe('Copied!')
    await kit.close()
  })

  it('reveals and hides a masked value, by pointer and by keyboard', async () => {
    const kit = await openKit()
    const { page } = kit
    const value = page.getByTestId('password-value')
    expect(await value.textContent()).toBe('•'.repeat(16))
    await details(page).getByRole('button', { name: 'Reveal Password' }).click()
    await expect.poll(() => value.textContent()).toBe('correct-horse-battery')
    const hide = details(page).getByRole('button', { name: 'Hide Password' })
    expect(await hide.getAttribute('aria-expanded')).toBe('true')
    expect(await hide.getAttribute('aria-controls')).toBe('kit-password')
    await hide.focus()
    await page.keyboard.press('Space')
    await expect.poll(() => value.textContent()).toBe('•'.repeat(16))
    await page.keyboard.press('Enter')
    await expect.poll(() => value.textContent()).toBe('correct-horse-battery')
    await kit.close()
  })

  it('runs one download at a time', async () => {
    const kit = await openKit()
    const { page } = kit
    const download = details(page).getByRole('button', { name: 'Download Public key' })
    await download.click()
    await expect.poll(() => kit.log()).toEqual(['download:start'])
    expect(await download.isDisabled()).toBe(true)
    await download.click({ force: true })
    expect(await kit.log()).toEqual(['download:start'])
    await page.evaluate(() => (window as unknown as { __kit: { finishDownload: () => void } }).__kit.finishDownload())
    await expect.poll(() => download.isEnabled()).toBe(true)
    await download.click()
    await expect.poll(() => kit.log()).toEqual(['download:start', 'download:end', 'download:start'])
    await kit.close()
  })

  it('opens outside links through the opener on the web, and never in the page itself', async () => {
    const kit = await openKit()
    const { page, context } = kit
    await context.route('https://vault.example/**', (route) => route.fulfill({ contentType: 'text/html', body: '<title>vault</title>' }))
    const link = page.getByTestId('site-link')
    expect(await link.getAttribute('href')).toBe('https://vault.example/sign-in')
    expect(await link.getAttribute('title')).toBe('https://vault.example/sign-in')
    const [opened] = await Promise.all([context.waitForEvent('page'), link.click()])
    await opened.waitForLoadState()
    expect(opened.url()).toBe('https://vault.example/sign-in')
    // A new window without a way back to this one.
    expect(await opened.evaluate(() => window.opener)).toBeNull()
    expect(page.url()).toBe(base)

    // An address the opener refuses is shown as text, not as a link.
    const bad = page.getByTestId('bad-link')
    expect(await bad.evaluate((el) => [el.tagName, el.hasAttribute('href'), el.textContent])).toEqual(['BDI', false, 'javascript:alert(1)'])
    await kit.close()
  })

  it('opens outside links once, through the native opener, in the desktop application', async () => {
    const kit = await openKit({ native: true })
    const { page, context } = kit
    const pages = context.pages().length
    const opened = () => page.evaluate(() => window.__FW_DOUBLE__!.opened)
    await page.getByTestId('site-link').click()
    await expect.poll(opened).toEqual(['https://vault.example/sign-in'])
    await details(page).getByRole('link', { name: 'Message' }).click()
    await expect.poll(opened).toEqual(['https://vault.example/sign-in', 'sms:+15550100'])
    // From the keyboard as well.
    await page.getByTestId('site-link').focus()
    await page.keyboard.press('Enter')
    await expect.poll(opened).toHaveLength(3)
    // A middle click goes to the opener too, not to a second window.
    await page.getByTestId('site-link').click({ button: 'middle' })
    await expect.poll(opened).toHaveLength(4)
    expect(context.pages()).toHaveLength(pages)
    expect(page.url()).toBe(base)
    await kit.close()
  })

  it('shows Cancel only for a stored item, no buttons when read-only, and leaves out empty sections', async () => {
    const kit = await openKit()
    const { page } = kit
    const buttons = (id: string) => page.getByTestId(id).getByRole('button').allTextContents()
    expect(await buttons('actions-existing')).toEqual(['Cancel', 'Save'])
    expect(await buttons('actions-new')).toEqual(['Save'])
    expect(await buttons('actions-readonly')).toEqual([])
    expect(await page.getByTestId('actions-readonly-quiet').innerHTML()).toBe('')
    expect(await page.getByTestId('empty-section').innerHTML()).toBe('')

    // The save error comes first, in the danger tone.
    const error = page.getByTestId('actions-new').getByRole('alert')
    expect(await error.textContent()).toBe('Could not save. Your changes are still here.')
    const [colour, danger] = await error.evaluate((el) => [
      getComputedStyle(el).color,
      `rgb(${getComputedStyle(document.documentElement).getPropertyValue('--ml-danger').trim().split(/\s+/).join(', ')})`,
    ])
    expect(colour).toBe(danger)
    expect(await page.getByTestId('actions-readonly').getByRole('alert').textContent()).toBe('This item is read-only.')

    await page.getByTestId('actions-existing').getByRole('button', { name: 'Cancel' }).click()
    await page.getByTestId('actions-existing').getByRole('button', { name: 'Save' }).click()
    await page.getByTestId('actions-new').getByRole('button', { name: 'Save' }).click()
    expect(await kit.log()).toEqual(['cancel', 'save', 'save:new'])
    await kit.close()
  })

  it('shows a tile\'s icon when its picture cannot be loaded', async () => {
    const kit = await openKit()
    const tile = kit.page.getByTestId('broken-tile')
    await expect.poll(() => tile.locator('svg').count()).toBe(1)
    expect(await tile.locator('img').count()).toBe(0)
    await kit.page.getByRole('button', { name: 'Open photo' }).press('Enter')
    expect(await kit.log()).toEqual(['tile'])
    await kit.close()
  })

  it.each(['light', 'dark'])('a ticked check box shows its tick, the labelled field\u2019s as the task\u2019s (%s)', async (mode) => {
    const kit = await openKit({ storage: { 'marrowleaf.theme': mode } })
    const { page } = kit
    const field = page.getByRole('checkbox', { name: 'Show week numbers' })
    const look = (box: typeof field) => box.evaluate((el) => ({ checked: (el as HTMLInputElement).checked, image: getComputedStyle(el).backgroundImage }))
    if (!(await field.isChecked())) await field.check()
    const task = page.getByTestId('task-2')
    for (const box of [field, task]) {
      const seen = await look(box)
      expect(seen.checked).toBe(true)
      expect(seen.image).toMatch(/^url\("data:image\/svg\+xml,.*path.*"\)$/)
    }
    await field.uncheck()
    expect((await look(field)).image).toBe('none')
    await kit.close()
  })

  it('holds "Require PIN to view" off until a PIN is set up', async () => {
    const kit = await openKit()
    const { page } = kit
    const box = page.getByRole('checkbox', { name: 'Require PIN to view' })
    expect(await box.isDisabled()).toBe(true)
    const hint = 'Set up a PIN in Security settings first.'
    expect(await box.evaluate((el) => document.getElementById(el.getAttribute('aria-describedby')!)?.textContent)).toBe(hint)
    await page.getByRole('switch', { name: 'A PIN is set up' }).check()
    await expect.poll(() => box.isEnabled()).toBe(true)
    expect(await page.getByText(hint).count()).toBe(0)
    await box.check()
    await page.getByRole('button', { name: 'What does this do?' }).click()
    const info = page.getByRole('dialog', { name: 'PIN protection' })
    await info.waitFor({ timeout: 30_000 })
    expect(await info.textContent()).toContain('the item stays hidden until your PIN is entered')
    await page.keyboard.press('Escape')
    await info.waitFor({ state: 'detached', timeout: 30_000 })
    expect(await kit.log()).toEqual(['pin:true'])
    // Once protected, the box stays usable even without a PIN, so protection can be taken off.
    await page.getByRole('switch', { name: 'A PIN is set up' }).uncheck()
    expect(await box.isEnabled()).toBe(true)
    await box.uncheck()
    await expect.poll(() => box.isDisabled()).toBe(true)
    expect(await kit.log()).toEqual(['pin:true', 'pin:false'])
    await kit.close()
  })

  it('moves focus through header, rows and actions in reading order, and mirrors the rows in Arabic', async () => {
    const expected = [
      'Edit', 'Copy Username', 'Reveal Password', 'Copy Password', 'vault.example', 'Copy Website', 'Call', 'Message', 'Copy Phone',
      'Download Public key', 'Copy Public key', 'Copy URL, user and password', 'What does this do?', 'Cancel', 'Save', 'Save',
      'A PIN is set up',
    ]
    // Where focus is: its accessible name and its place among the card's controls.
    const focused = (page: Page) =>
      page.evaluate(() => {
        const el = document.activeElement as HTMLElement | null
        if (!el?.closest('#details')) return null
        const all = [...document.querySelectorAll('#details a, #details button, #details input')]
        const label = el instanceof HTMLInputElement ? el.labels?.[0]?.textContent : null
        return { name: (el.getAttribute('aria-label') ?? label ?? el.textContent ?? '').trim(), at: all.indexOf(el) }
      })
    const tabThrough = async (page: Page) => {
      await details(page).locator('header button').focus()
      const seen = [await focused(page)]
      for (let i = 1; i <= expected.length; i++) {
        await page.keyboard.press('Tab')
        seen.push(await focused(page))
      }
      return seen
    }

    const kit = await openKit()
    const ltr = await tabThrough(kit.page)
    expect(ltr.map((f) => f?.name ?? null)).toEqual([...expected, null]) // the last Tab leaves the card
    const places = ltr.slice(0, -1).map((f) => f!.at)
    expect(places).toEqual([...places].sort((a, b) => a - b))
    await kit.page.keyboard.press('Shift+Tab')
    expect((await focused(kit.page))?.name).toBe('A PIN is set up')
    const row = (page: Page) => details(page).locator('dl > div').first()
    const boxes = async (page: Page) => ({
      value: (await row(page).locator('dd').first().boundingBox())!,
      actions: (await row(page).locator('dd').last().boundingBox())!,
    })
    const l = await boxes(kit.page)
    expect(l.actions.x).toBeGreaterThanOrEqual(l.value.x + l.value.width)
    // Multi-line text sets each line in its own direction: the Arabic line of the
    // notes starts at the right, the English ones at the left.
    const lines = await details(kit.page).locator('dd > div[dir="auto"]').evaluate((el) => {
      const range = document.createRange()
      range.selectNodeContents(el)
      const box = el.getBoundingClientRect()
      // (The line breaks themselves get empty boxes.)
      return [...range.getClientRects()]
        .filter((r) => r.width > 2)
        .map((r) => ({ left: Math.round(r.left - box.left), right: Math.round(box.right - r.right) }))
    })
    expect(lines).toHaveLength(3)
    expect([lines[0].left, lines[1].right, lines[2].left]).toEqual([0, 0, 0])
    expect(lines[1].left).toBeGreaterThan(100)
    await kit.close()

    const ar = await openKit({ storage: { 'marrowleaf.language': 'ar', 'marrowleaf.langExplicit': '1' } })
    await expect.poll(() => ar.page.evaluate(() => document.documentElement.dir)).toBe('rtl')
    await expect.poll(() => details(ar.page).locator('header button').textContent()).toBe('تعديل')
    // The same controls in the same order; the buttons now read in Arabic.
    const rtl = await tabThrough(ar.page)
    expect(rtl.map((f) => f?.at ?? null)).toEqual(ltr.map((f) => f?.at ?? null))
    expect(rtl[1]!.name).toBe('نسخ Username')
    expect(rtl[4]!.name).toBe('vault.example')
    // The actions sit at the row's start side, to the left of the value.
    const r = await boxes(ar.page)
    expect(r.actions.x + r.actions.width).toBeLessThanOrEqual(r.value.x)
    await ar.close()
  })
})

describe('screenshots', () => {
  it.each([
    ['light', '', {}],
    ['dark', '?theme=dark', {}],
    ['arabic', '', { 'marrowleaf.language': 'ar', 'marrowleaf.langExplicit': '1' }],
  ])('of the kit page in %s', async (name, query, storage) => {
    mkdirSync(ARTIFACTS, { recursive: true })
    const kit = await openKit({ query, storage })
    const { page } = kit
    if (name === 'arabic') {
      await expect.poll(() => page.evaluate(() => [document.documentElement.lang, document.documentElement.dir])).toEqual(['ar', 'rtl'])
      await expect.poll(() => page.locator('#buttons').getByRole('button', { name: 'حفظ' }).isVisible()).toBe(true)
    }
    await page.screenshot({ path: join(ARTIFACTS, `ui-kit-${name}.png`), fullPage: true, animations: 'disabled' })
    await page.locator('#details').screenshot({ path: join(ARTIFACTS, `ui-kit-${name}-details.png`), animations: 'disabled' })
    await page.locator('#icon-set').screenshot({ path: join(ARTIFACTS, `ui-kit-${name}-icons.png`), animations: 'disabled' })
    await page.getByTestId('open-confirm').click()
    await page.getByRole('dialog').waitFor()
    await page.screenshot({ path: join(ARTIFACTS, `ui-kit-${name}-dialog.png`), animations: 'disabled' })
    await page.keyboard.press('Escape')
    await page.mouse.click(VIEWPORT.width - 2, VIEWPORT.height - 2, { button: 'right' })
    await page.getByRole('menu').waitFor()
    await page.screenshot({ path: join(ARTIFACTS, `ui-kit-${name}-menu.png`), animations: 'disabled' })
    await page.keyboard.press('Escape')
    await page.getByTestId('open-feedback').click()
    await page.getByRole('dialog').waitFor()
    await page.screenshot({ path: join(ARTIFACTS, `ui-kit-${name}-feedback.png`), animations: 'disabled' })
    await kit.close()
  })
})
