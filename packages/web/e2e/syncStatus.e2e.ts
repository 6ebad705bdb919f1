// The sync status indicator in Chromium (e2e/fixtures/syncStatus): the pause switch of one tab
// reaches another tab of the same browser through one storage event, and so does the run log.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { type FixturePage, type Page, serveFixturePage } from './harness'

let fixture: FixturePage

beforeAll(async () => {
  fixture = await serveFixturePage('syncStatus')
})

afterAll(async () => {
  await fixture?.close()
})

const state = (page: Page) => page.locator('[data-sync-state]').getAttribute('data-sync-state')
const text = (page: Page) => page.locator('[data-sync-state]').innerText()

describe('sync status across tabs', () => {
  it('shows a pause and a resume of one tab in the other', async () => {
    const context = await fixture.browser.newContext()
    try {
      const [first, second] = [await context.newPage(), await context.newPage()]
      for (const page of [first, second]) await page.goto(fixture.url)
      await expect.poll(() => state(second)).toBe('firstSyncPending')
      // A good run logged in the first tab.
      await first.evaluate(() => window.__logRun!({ at: Date.now(), ok: true, up: 0, down: 0 }))
      await expect.poll(() => state(first)).toBe('synced')
      await expect.poll(() => state(second)).toBe('synced')
      expect(await text(second)).toBe('Synced')

      await first.evaluate(() => window.__setSyncPaused!(true))
      await expect.poll(() => state(first)).toBe('paused')
      await expect.poll(() => state(second)).toBe('paused')
      expect(await text(second)).toBe('Paused')
      expect(await second.evaluate(() => localStorage.getItem('marrowleaf.syncPaused'))).toBe('1')

      await second.evaluate(() => window.__setSyncPaused!(false))
      await expect.poll(() => state(first)).toBe('synced')
      expect(await first.evaluate(() => localStorage.getItem('marrowleaf.syncPaused'))).toBeNull()
      // A halted run logged in the second tab reaches the first.
      await second.evaluate(() => window.__logRun!({ at: Date.now(), ok: true, up: 1, down: 0, halted: { reason: 'refused', unreached: 3 } }))
      await expect.poll(() => state(first)).toBe('notSynced')
    } finally {
      await context.close()
    }
  })

  it('shows its tooltip on hover', async () => {
    const context = await fixture.browser.newContext()
    try {
      const page = await context.newPage()
      await page.goto(fixture.url)
      await page.evaluate(() => window.__setSyncPaused!(true))
      await page.locator('[data-sync-state="paused"]').hover()
      await expect.poll(() => page.getByRole('tooltip').innerText()).toBe('You paused sync on this device. Notes stay here until you resume.')
    } finally {
      await context.close()
    }
  })
})
