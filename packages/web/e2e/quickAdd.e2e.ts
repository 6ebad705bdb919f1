// Quick add in Chromium, on the workspace fixture page over its real, sealed database: a typed
// sentence shows the event it reads with its day, time and alert chip, Enter makes that event,
// a chip keeps its text in the title, and a typed task lands in its folder with its tag.
import type { Page } from 'playwright-core'
import { describe, expect, it } from 'vitest'
import type { WorkspacePageApi } from './fixtures/workspace/main'
import { useFixturePage } from './fixtureSuite'

declare global {
  interface Window {
    __ws: WorkspacePageApi
  }
}

// Tuesday 6 October 2026, 10:00 in the page's zone.
const NOW = new Date(2026, 9, 6, 10, 0).getTime()

describe('quick add', () => {
  const fixture = useFixturePage('workspace')

  async function openWorkspace(): Promise<Page> {
    const context = await fixture.newContext({ viewport: { width: 1400, height: 900 }, locale: 'en-US', timezoneId: 'Europe/Berlin' })
    const page = await context.newPage()
    page.on('pageerror', (e) => console.error('[quick add page]', e.message))
    await page.clock.install({ time: NOW })
    await page.clock.resume()
    await page.goto(fixture.url())
    await page.locator('body[data-ready="1"]').waitFor({ state: 'attached' })
    await page.evaluate(async () => {
      await window.__ws.seed(['Alpha'])
      window.__ws.addFolder('Travel')
      window.__ws.mount()
    })
    await page.locator('[data-screen="workspace"]').waitFor()
    return page
  }

  const switcher = (page: Page) => page.locator('[data-testid="quick-switcher"]')
  const input = (page: Page) => page.locator('[data-testid="quick-switcher-input"]')
  const createRows = (page: Page) => page.locator('[data-testid="quick-switcher-row"][data-kind="create"]')

  async function quickAdd(page: Page, text: string): Promise<void> {
    await page.keyboard.press('Control+k')
    await switcher(page).waitFor()
    await input(page).fill(`+${text}`)
  }

  it('"+Dentist fri 3pm 1h before" shows the event on Friday at 15:00 with its alert, and Enter makes it', async () => {
    const page = await openWorkspace()
    await quickAdd(page, 'Dentist fri 3pm 1h before')
    const lead = createRows(page).first()
    await expect.poll(() => lead.locator('[data-testid="quick-add-label"]').innerText()).toBe('Event: Dentist')
    const summary = await lead.locator('[data-testid="quick-add-summary"]').innerText()
    expect(summary).toMatch(/Fri/)
    expect(summary).toMatch(/Oct 9/)
    expect(summary).toMatch(/3(:00)?\sPM/)
    expect(await lead.locator('[data-testid="quick-add-chip"]').allInnerTexts()).toEqual(['fri', '3pm', '1h before'])
    expect(await lead.locator('[data-testid="quick-add-chip"][data-part="alert"]').innerText()).toBe('1h before')
    await page.keyboard.press('Enter')
    await switcher(page).waitFor({ state: 'detached' })
    await expect.poll(() => page.evaluate(() => window.__ws.rowOf('Dentist').then((r) => r && { type: r.type, trackers: r.trackers }))).toEqual({
      type: 'event',
      trackers: { journalDate: '2026-10-09', time: '15:00', alerts: [{ before: 60 }] },
    })
  })

  it('clicking the "fri" chip quotes it into the title', async () => {
    const page = await openWorkspace()
    await quickAdd(page, 'Dentist fri 3pm 1h before')
    await createRows(page).first().locator('[data-testid="quick-add-chip"]', { hasText: 'fri' }).click()
    await expect.poll(() => input(page).inputValue()).toBe('+Dentist "fri" 3pm 1h before')
    await expect.poll(() => createRows(page).first().locator('[data-testid="quick-add-label"]').innerText()).toBe('Event: Dentist fri')
    expect(await createRows(page).first().locator('[data-testid="quick-add-chip"]').allInnerTexts()).toEqual(['3pm', '1h before'])
  })

  it('"+task Packing list thu 6pm #trip /Travel" makes a task list in Travel tagged trip', async () => {
    const page = await openWorkspace()
    await quickAdd(page, 'task Packing list thu 6pm #trip /Travel')
    await expect.poll(() => createRows(page).first().locator('[data-testid="quick-add-label"]').innerText()).toBe('Task: Packing list')
    await page.keyboard.press('Enter')
    await switcher(page).waitFor({ state: 'detached' })
    const travel = await page.evaluate(() => window.__ws.folderIdOf('Travel'))
    expect(travel).toBeTruthy()
    await expect
      .poll(() => page.evaluate(() => window.__ws.rowOf('Packing list').then((r) => r && { type: r.type, tags: r.tags, folder: r.folderId, trackers: r.trackers })))
      .toEqual({ type: 'task', tags: ['trip'], folder: travel, trackers: { journalDate: '2026-10-08', time: '18:00' } })
  })

  it('an empty "+" shows the example sentences; choosing one puts it into the input', async () => {
    const page = await openWorkspace()
    await quickAdd(page, '')
    const examples = page.locator('[data-testid="quick-switcher-row"][data-kind="example"]')
    await expect.poll(() => examples.count()).toBe(6)
    await examples.first().click()
    await expect.poll(() => input(page).inputValue()).toBe('+Dentist fri 3pm 1h before')
    await expect.poll(() => createRows(page).first().locator('[data-testid="quick-add-label"]').innerText()).toBe('Event: Dentist')
  })
})
