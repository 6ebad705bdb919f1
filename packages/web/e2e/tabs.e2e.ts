// Tabs and the back/forward history in Chromium, on the workspace fixture page (the frame over
// the page's real, sealed database): opening A then B keeps one tab, a pinned A makes two, a
// reload keeps them; closing the active middle tab (Alt+Shift+W) shows its right neighbour; Alt+click and the
// middle button open rows in tabs; Alt+Left and Ctrl+] step the history; the mouse's back
// button steps back without the page navigating.
import type { Page } from 'playwright-core'
import { describe, expect, it } from 'vitest'
import type { WorkspacePageApi } from './fixtures/workspace/main'
import { useFixturePage } from './fixtureSuite'

declare global {
  interface Window {
    __ws: WorkspacePageApi
  }
}

describe('tabs and history', () => {
  const fixture = useFixturePage('workspace')

  async function mounted(page: Page, seed: string[] | null) {
    await page.locator('body[data-ready="1"]').waitFor({ state: 'attached' })
    await page.evaluate(async (titles) => {
      if (titles) await window.__ws.seed(titles)
      window.__ws.mount()
    }, seed)
    await page.locator('[data-region="list"] [data-item-id]').first().waitFor()
  }

  async function openWorkspace(): Promise<Page> {
    const context = await fixture.newContext({ viewport: { width: 1400, height: 900 }, locale: 'en-US' })
    const page = await context.newPage()
    page.on('pageerror', (e) => console.error('[tabs page]', e.message))
    await page.goto(fixture.url())
    await mounted(page, ['Alpha', 'Beta', 'Gamma', 'Delta'])
    return page
  }

  const row = (page: Page, title: string) => page.locator(`[data-region="list"] [data-item-id][aria-label="${title}"]`)
  const tabTitles = (page: Page) => page.locator('[data-testid="tab-strip"] [role="tab"]').evaluateAll((tabs) => tabs.map((t) => t.getAttribute('aria-label')))
  const activeTab = (page: Page) => page.locator('[data-testid="tab-strip"] [role="tab"][aria-selected="true"]').getAttribute('aria-label')
  const tab = (page: Page, title: string) => page.locator(`[data-testid="tab-strip"] [role="tab"][aria-label="${title}"]`)
  const openTitle = (page: Page) => page.locator('[data-testid="note-title"]').inputValue()

  it('A then B opens one tab, pinning A first gives two, and a reload keeps them', async () => {
    const page = await openWorkspace()
    await row(page, 'Alpha').click()
    await expect.poll(() => tabTitles(page)).toEqual(['Alpha'])
    await row(page, 'Beta').click()
    await expect.poll(() => tabTitles(page)).toEqual(['Beta'])
    await row(page, 'Alpha').click()
    await expect.poll(() => tabTitles(page)).toEqual(['Alpha'])
    await tab(page, 'Alpha').click({ button: 'right' })
    await page.getByRole('menuitem', { name: 'Pin tab' }).click()
    await row(page, 'Beta').click()
    await expect.poll(() => tabTitles(page)).toEqual(['Alpha', 'Beta'])
    expect(await tab(page, 'Alpha').getAttribute('data-pinned')).toBe('true')
    await page.reload()
    await mounted(page, null)
    await expect.poll(() => tabTitles(page)).toEqual(['Alpha', 'Beta'])
    await expect.poll(() => activeTab(page)).toBe('Beta')
    // Clicking the pinned tab shows its item.
    await tab(page, 'Alpha').click()
    await expect.poll(() => openTitle(page)).toBe('Alpha')
  })

  // Ctrl+W and Ctrl+Tab belong to the desktop application; this page answers their other keys and commands.
  it('opens rows in tabs with Alt+click and the middle button; closing the active middle tab shows its right neighbour', async () => {
    const page = await openWorkspace()
    await row(page, 'Alpha').click()
    await row(page, 'Beta').click({ modifiers: ['Alt'] })
    await row(page, 'Gamma').click({ button: 'middle' })
    await expect.poll(() => tabTitles(page)).toEqual(['Alpha', 'Beta', 'Gamma'])
    await tab(page, 'Beta').click()
    await expect.poll(() => openTitle(page)).toBe('Beta')
    await page.keyboard.press('Alt+Shift+W')
    await expect.poll(() => tabTitles(page)).toEqual(['Alpha', 'Gamma'])
    await expect.poll(() => activeTab(page)).toBe('Gamma')
    await expect.poll(() => openTitle(page)).toBe('Gamma')
    // "Next tab" wraps round to the first tab; a middle click on a tab closes it.
    await page.keyboard.press('Control+k')
    await page.keyboard.type('>next tab')
    await page.keyboard.press('Enter')
    await expect.poll(() => activeTab(page)).toBe('Alpha')
    await tab(page, 'Gamma').click({ button: 'middle' })
    await expect.poll(() => tabTitles(page)).toEqual(['Alpha'])
  })

  it('steps the history with the keys and the mouse back button, without the page navigating', async () => {
    const page = await openWorkspace()
    for (const title of ['Alpha', 'Beta', 'Gamma']) {
      await row(page, title).click()
      await expect.poll(() => openTitle(page)).toBe(title)
    }
    // Keys while the focus is on a row, not in a text field.
    await row(page, 'Gamma').focus()
    await page.keyboard.press('Alt+ArrowLeft')
    await expect.poll(() => openTitle(page)).toBe('Beta')
    await page.keyboard.press('Control+BracketLeft')
    await expect.poll(() => openTitle(page)).toBe('Alpha')
    await page.keyboard.press('Control+BracketRight')
    await expect.poll(() => openTitle(page)).toBe('Beta')
    const url = page.url()
    await page.evaluate(() => history.pushState(null, '', '#marker'))
    const cdp = await page.context().newCDPSession(page)
    const at = await row(page, 'Delta').boundingBox()
    for (const type of ['mousePressed', 'mouseReleased'] as const) {
      await cdp.send('Input.dispatchMouseEvent', { type, x: at!.x + 10, y: at!.y + 10, button: 'back', buttons: type === 'mousePressed' ? 8 : 0, clickCount: 1 })
    }
    await expect.poll(() => openTitle(page)).toBe('Alpha')
    expect(page.url()).toBe(`${url}#marker`)
  })

  it('dropping a dragged selection of two rows on the strip opens both in tabs', async () => {
    const page = await openWorkspace()
    await row(page, 'Alpha').click()
    await expect.poll(() => tabTitles(page)).toEqual(['Alpha'])
    await row(page, 'Beta').click({ modifiers: ['Control'] })
    await row(page, 'Gamma').click({ modifiers: ['Control'] })
    await row(page, 'Gamma').dragTo(tab(page, 'Alpha'), { targetPosition: { x: 100, y: 10 } })
    await expect.poll(() => tabTitles(page)).toEqual(['Alpha', 'Beta', 'Gamma'])
    await expect.poll(() => activeTab(page)).toBe('Beta')
  })

  it('Alt+Enter in the quick switcher opens the item in a new tab', async () => {
    const page = await openWorkspace()
    await row(page, 'Alpha').click()
    await expect.poll(() => tabTitles(page)).toEqual(['Alpha'])
    await page.keyboard.press('Control+k')
    await page.keyboard.type('Delta')
    await page.keyboard.press('Alt+Enter')
    await expect.poll(() => tabTitles(page)).toEqual(['Alpha', 'Delta'])
    await expect.poll(() => openTitle(page)).toBe('Delta')
  })
})
