// The draft stash in Chromium, on the workspace page (the frame over the page's real, sealed
// database): text typed and left by a reload before its save keeps a sealed record, and the
// workspace's start-up on the next page puts it into the note.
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
const body = (page: Page) => page.locator('[data-region="editor"] .ml-editor-body')

describe('the draft stash', () => {
  let fixture: FixturePage
  let browser: Browser
  let context: BrowserContext

  beforeAll(async () => {
    fixture = await serveFixturePage('workspace')
    browser = fixture.browser
  })

  afterAll(async () => {
    await context?.close().catch(() => {})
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
})
