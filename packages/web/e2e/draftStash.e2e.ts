// The draft stash in Chromium, on the workspace page (the frame over the page's real, sealed
// database): text typed and left by a reload before its save keeps a sealed record, and the
// workspace's start-up on the next page puts it into the note; two windows starting
// together settle a kept draft once.
import type { Browser, BrowserContext, Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { WorkspacePageApi } from './fixtures/workspace/main'
import { type FixturePage, serveFixturePage } from './harness'

declare global {
  interface Window {
    __ws: WorkspacePageApi
  }
}

const STASH_KEY = 'marrowleaf.flushStash'
const KEPT_KEY = 'marrowleaf.flushStash.kept'
const ROWS = '[data-region="list"] [data-item-id]'
const rowTitles = (page: Page) => page.locator(ROWS).evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')))
const body = (page: Page) => page.locator('[data-region="editor"] .ml-editor-body')

describe('the draft stash', () => {
  let fixture: FixturePage
  let browser: Browser
  let context: BrowserContext
  let shared: BrowserContext

  beforeAll(async () => {
    fixture = await serveFixturePage('workspace')
    browser = fixture.browser
  })

  afterAll(async () => {
    await context?.close().catch(() => {})
    await shared?.close().catch(() => {})
    await fixture?.close()
  })

  async function ready(page: Page): Promise<void> {
    await page.locator('body[data-ready="1"]').waitFor({ state: 'attached' })
  }

  it('keeps text left by a reload within the save pause as a sealed record, and the next start puts it into the note', async () => {
    context = await browser.newContext({ viewport: { width: 1400, height: 900 }, locale: 'en-US' })
    const page = await context.newPage()
    page.on('pageerror', (e) => console.error('[draft page]', e.message))
    await page.goto(fixture.url)
    await ready(page)
    await page.evaluate(async () => {
      await window.__ws.seed(['Only'])
      window.__ws.mount()
    })
    await expect.poll(() => body(page).textContent()).toBe('Body of Only')
    await body(page).click()
    await page.keyboard.press('End')
    const typed = ' and words typed just before leaving'
    // The save path cannot finish before the page goes: a transaction of the test's holds the
    // notes table until then. The text is typed and the page left in one turn, well inside the
    // 300 ms save pause.
    await page.evaluate(async () => {
      const open = indexedDB.open('marrowleaf')
      const idb = await new Promise<IDBDatabase>((resolve) => (open.onsuccess = () => resolve(open.result)))
      const notes = idb.transaction('notes', 'readwrite').objectStore('notes')
      const hold = () => (notes.get('none').onsuccess = hold)
      hold()
    })
    await Promise.all([
      page.waitForEvent('load'),
      page.evaluate((text) => {
        document.execCommand('insertText', false, text)
        setTimeout(() => location.reload(), 0)
      }, typed),
    ])
    await ready(page)

    const record = await page.evaluate((key) => localStorage.getItem(key), STASH_KEY)
    expect(record).not.toBeNull()
    const parsed = JSON.parse(record!)
    expect(parsed).toMatchObject({ noteId: expect.any(String), sealed: expect.any(String) })
    expect([2, 4]).toContain(parsed.v)
    expect(record).not.toContain('words typed')

    await page.evaluate(() => window.__ws.mount())
    await expect.poll(() => body(page).textContent()).toBe(`Body of Only${typed}`)
    expect(await page.evaluate((key) => localStorage.getItem(key), STASH_KEY)).toBeNull()
  })
  it('two windows starting together settle a kept draft once: one "(conflict)" copy, the slot gone', async () => {
    shared = await browser.newContext({ viewport: { width: 1400, height: 900 }, locale: 'en-US' })
    const open = async () => {
      const page = await shared.newPage()
      page.on('pageerror', (e) => console.error('[draft page]', e.message))
      await page.goto(fixture.url)
      await ready(page)
      return page
    }
    const setup = await open()
    await setup.evaluate(async () => {
      await window.__ws.seed(['Only'])
      await window.__ws.keepMovedDraft('Only', 'a draft typed against an older body')
    })
    expect(await setup.evaluate((key) => localStorage.getItem(key), KEPT_KEY)).not.toBeNull()
    await setup.close()

    const [first, second] = await Promise.all([open(), open()])
    // The first window's copy is held while the second starts: without taking turns the second
    // would read the same kept draft and make a copy of its own.
    await first.evaluate(() => window.__ws.mount({ conflictCopies: true, holdCopies: true }))
    await expect.poll(() => first.evaluate(() => window.__ws.copyRequests())).toBe(1)
    await second.evaluate(() => window.__ws.mount({ conflictCopies: true }))
    await second.locator('[data-screen="workspace"]').waitFor({ timeout: 30_000 })
    await first.evaluate(() => window.__ws.releaseCopies())

    for (const page of [first, second]) {
      await expect.poll(() => rowTitles(page), { timeout: 30_000 }).toContain('Only (conflict)')
    }
    const titles = await first.evaluate(() => window.__ws.titles())
    expect(titles.filter((t) => t === 'Only (conflict)')).toHaveLength(1)
    expect(await second.evaluate(() => window.__ws.copyRequests())).toBe(0)
    expect(await first.evaluate((key) => localStorage.getItem(key), KEPT_KEY)).toBeNull()
  })
})
