// The draft stash in Chromium, on the workspace page (the frame over the page's real, sealed
// database): text typed and left by a reload before its save keeps a sealed record, and the
// workspace's start-up on the next page puts it into the note; two windows starting
// together settle a kept draft once, and the one whose localStorage lags behind the other's
// recovery never loses the draft that one kept.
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
const RECOVER_LOCK = 'ml-draft-recovery'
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
    expect(await setup.evaluate(() => window.__ws.keptDraft())).not.toBeNull()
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
    expect(await first.evaluate(() => window.__ws.keptDraft())).toBeNull()
  })

  it('a window whose localStorage has not caught up with the other window\'s recovery never removes the draft that one kept', async () => {
    const context = await browser.newContext({ viewport: { width: 1000, height: 700 }, locale: 'en-US' })
    try {
      const open = async () => {
        const page = await context.newPage()
        page.on('pageerror', (e) => console.error('[draft page]', e.message))
        await page.goto(fixture.url)
        await ready(page)
        return page
      }
      // `holder` stands in for a window already recovering; `first` and `second` start together behind it.
      const [holder, first, second] = [await open(), await open(), await open()]
      // The starts that gave up waiting, as each page logs them.
      const gaveUp = async () => {
        let count = 0
        for (const page of [first, second]) count += await page.evaluate(() => (window as unknown as { gaveUp: number }).gaveUp)
        return count
      }
      for (const page of [holder, first, second]) {
        await page.evaluate(() => {
          const win = window as unknown as { gaveUp: number; stashWarnings: string[] }
          win.gaveUp = 0
          win.stashWarnings = []
          const warn = console.warn
          console.warn = (...args: unknown[]) => {
            if (args[0] === 'seal:stash-recovery-timeout') win.gaveUp++
            if (typeof args[0] === 'string' && args[0].startsWith('seal:stash')) win.stashWarnings.push(args[0])
            warn(...args)
          }
        })
      }
      const holderGaveUp = () => holder.evaluate(() => (window as unknown as { gaveUp: number }).gaveUp)
      const warnings = () =>
        Promise.all([holder, first, second].map((page) => page.evaluate(() => (window as unknown as { stashWarnings: string[] }).stashWarnings.join(' '))))
      const lockInUse = (page: Page) =>
        page.evaluate(async (name) => {
          const { held = [], pending = [] } = await navigator.locks.query()
          return [...held, ...pending].some((l) => l.name === name)
        }, RECOVER_LOCK)
      await holder.evaluate(() => window.__ws.seed(['Kept', 'Stashed']))
      // localStorage reaches other windows a moment late, so each round is a new chance of a stale
      // view; the code before the kept draft moved into the database lost it within 12 rounds in 8 of 9 runs.
      for (let round = 0; round < 40; round++) {
        const older = `kept in round ${round} while the note was read-only`
        const newer = `stashed in round ${round} while the note was read-only`
        await holder.evaluate(
          async (older) => {
            // A draft kept by an earlier start, whose note is writable again now…
            await window.__ws.setReadOnly('Kept')
            await window.__ws.setReadOnly('Stashed')
            await window.__ws.stashDraft('Kept', older)
            if (await window.__ws.recover()) throw new Error('a draft of a read-only note was written')
          },
          older,
        )
        // A recovery that outlasted the start's wait finishes behind it first.
        await expect.poll(() => lockInUse(holder), { timeout: 60_000 }).toBe(false)
        await holder.evaluate(async (newer) => {
          await window.__ws.setReadOnly('Kept', false)
          // …and a newer draft of a read-only note: the next start applies the one and keeps the other.
          await window.__ws.stashDraft('Stashed', newer)
        }, newer)
        for (const page of [first, second]) await expect.poll(() => page.evaluate((key) => localStorage.getItem(key) !== null, STASH_KEY)).toBe(true)
        // Both queue behind the holder, which lets go the moment they have: the second is granted
        // the lock as the first lets it go, while the first's last writes may still be on their
        // way to its localStorage. Shown the older kept draft, already applied, a window would
        // then remove the kept slot that by then holds the newer one.
        await holder.evaluate(
          (name) =>
            new Promise<void>((held) => {
              void navigator.locks.request(name, async () => {
                held()
                // Polled in the page, so that the wait behind it stays short: nothing tells when a request queues.
                const win = window as unknown as { stopHolding?: boolean }
                win.stopHolding = false
                while (!win.stopHolding && ((await navigator.locks.query()).pending ?? []).filter((l) => l.name === name).length < 2) {
                  await new Promise((resolve) => setTimeout(resolve, 1))
                }
              })
            }),
          RECOVER_LOCK,
        )
        const gaveUpBefore = await gaveUp()
        const recovered = await Promise.all([first.evaluate(() => window.__ws.recover()), second.evaluate(() => window.__ws.recover())])
        // One that never queued (a start gives up waiting after a while) must not keep the holder waiting.
        await holder.evaluate(() => void ((window as unknown as { stopHolding: boolean }).stopHolding = true))
        // A window that waited longer than a start waits (a loaded machine) leaves the slots to the
        // next start: only then may neither have applied the older draft.
        if ((await gaveUp()) === gaveUpBefore) expect(recovered.filter(Boolean), `round ${round}`).toHaveLength(1)
        await expect.poll(() => lockInUse(holder), { timeout: 60_000 }).toBe(false)
        expect(await holder.evaluate(() => window.__ws.bodyOf('Stashed'))).not.toBe(newer)
        // Kept, not lost: once its note is writable again, the next start puts the newer draft into it.
        await holder.evaluate(() => window.__ws.setReadOnly('Stashed', false))
        // A start that waited longer than a start waits (a loaded machine) goes on without the
        // drafts and leaves its recovery to finish behind it; the next start is asked again then.
        let applied = false
        for (let tries = 0; tries < 5 && !applied; tries++) {
          const gaveUpBefore = await holderGaveUp()
          applied = await holder.evaluate(() => window.__ws.recover())
          if (applied || (await holderGaveUp()) === gaveUpBefore) break
          await expect.poll(() => lockInUse(holder), { timeout: 60_000 }).toBe(false)
          applied = (await holder.evaluate(() => window.__ws.bodyOf('Stashed'))) === newer
        }
        expect(applied, `round ${round}; warnings per window: ${JSON.stringify(await warnings())}`).toBe(true)
        expect(await holder.evaluate(() => window.__ws.bodyOf('Stashed'))).toBe(newer)
        expect(await holder.evaluate(() => window.__ws.bodyOf('Kept'))).toBe(older)
      }
    } finally {
      await context.close().catch(() => {})
    }
  }, 300_000)
})
