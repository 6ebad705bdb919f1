// Selecting rows in Chromium, on the workspace fixture page (the frame over the page's real,
// sealed database): Control and Shift clicks tick rows, Ctrl+A ticks all, Escape leaves
// selection mode; a right click on a ticked row of four acts on all four, on another row only on
// that row; the trash question trashes past a read-only item.
import type { Page } from 'playwright-core'
import { describe, expect, it } from 'vitest'
import type { WorkspacePageApi } from './fixtures/workspace/main'
import { useFixturePage } from './fixtureSuite'

declare global {
  interface Window {
    __ws: WorkspacePageApi
  }
}

describe('selection in the list', () => {
  const fixture = useFixturePage('workspace')

  const titles = ['One', 'Two', 'Three', 'Four', 'Five', 'Six']

  async function openWorkspace(readOnly: string[] = []): Promise<Page> {
    const context = await fixture.newContext({ viewport: { width: 1400, height: 900 }, locale: 'en-US' })
    const page = await context.newPage()
    page.on('pageerror', (e) => console.error('[selection page]', e.message))
    await page.goto(fixture.url())
    await page.locator('body[data-ready="1"]').waitFor({ state: 'attached' })
    await page.evaluate(
      async ([t, locked]) => {
        await window.__ws.seed(t)
        for (const title of locked) await window.__ws.setReadOnly(title)
        window.__ws.mount()
      },
      [titles, readOnly] as const,
    )
    await page.locator('[data-region="list"] [data-item-id]').nth(titles.length - 1).waitFor()
    return page
  }

  const row = (page: Page, title: string) => page.locator(`[data-region="list"] [data-item-id][aria-label="${title}"]`)
  const ticked = (page: Page) => page.locator('[data-region="list"] [data-item-id][data-ticked="true"]').evaluateAll((rows) => rows.map((r) => r.getAttribute('aria-label')))
  const listed = (page: Page) => page.locator('[data-region="list"] [data-item-id]').evaluateAll((rows) => rows.map((r) => r.getAttribute('aria-label') ?? ''))
  const count = (page: Page) => page.locator('[data-testid="selection-count"]').innerText()

  it('ticks with Control and Shift, all with Ctrl+A, and leaves with Escape', async () => {
    const page = await openWorkspace()
    const order = await listed(page)
    await row(page, order[1]).click({ modifiers: ['Control'] })
    await row(page, order[3]).click({ modifiers: ['Shift'] })
    await expect.poll(() => ticked(page)).toEqual(order.slice(1, 4))
    await expect.poll(() => count(page)).toBe('3 items selected')
    // A plain click while selecting toggles instead of opening.
    await row(page, order[2]).click()
    await expect.poll(() => ticked(page)).toEqual([order[1], order[3]])
    await page.keyboard.press('Control+a')
    await expect.poll(() => ticked(page)).toEqual(order)
    await page.keyboard.press('Escape')
    await page.locator('[data-testid="selection-toolbar"]').waitFor({ state: 'detached' })
    expect(await ticked(page)).toEqual([])
  })

  it('a right click on a ticked row of four acts on all four; on another row only on that one', async () => {
    const page = await openWorkspace()
    const order = await listed(page)
    const four = order.slice(0, 4)
    await row(page, four[0]).click({ modifiers: ['Control'] })
    await row(page, four[3]).click({ modifiers: ['Shift'] })
    await expect.poll(() => ticked(page)).toEqual(four)
    await row(page, four[2]).click({ button: 'right' })
    await page.getByText('4 items selected', { exact: true }).last().waitFor()
    await page.getByRole('menuitem', { name: 'Archive' }).click()
    await expect.poll(() => listed(page)).toEqual(order.slice(4))
    await page.locator('[data-testid="selection-toolbar"]').waitFor({ state: 'detached' })
    // An unticked row's menu acts on that row only.
    await row(page, order[4]).click({ button: 'right' })
    await page.getByRole('menuitem', { name: 'Archive' }).click()
    await expect.poll(() => listed(page)).toEqual(order.slice(5))
  })

  it('the toolbar trash asks, skips a read-only item, and trashes the rest', async () => {
    const page = await openWorkspace(['Three'])
    const order = await listed(page)
    await row(page, 'Three').click({ modifiers: ['Control'] })
    await row(page, 'Four').click({ modifiers: ['Control'] })
    await page.locator('[data-testid="selection-toolbar"]').getByRole('button', { name: 'Delete', exact: true }).click()
    const dialog = page.getByRole('dialog')
    await dialog.getByText('Delete 1 item?').waitFor()
    await dialog.getByText('1 read-only item stays where it is.').waitFor()
    await dialog.getByRole('button', { name: 'Move to Trash' }).click()
    await expect.poll(() => listed(page)).toEqual(order.filter((title) => title !== 'Four'))
  })
})
