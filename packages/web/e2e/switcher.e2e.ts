// The workspace keys and the quick switcher in Chromium, on the workspace fixture page (the frame
// over the page's real, sealed database): Ctrl+K, typing and Enter open an item; ">" lists the
// commands; with single keys off ">" does nothing and Ctrl+K still works; Escape leaves zen and
// closes the item; F6 walks the panes; "?" shows the shortcut help; ">>" adds to a new task list; the global menu and "q";
// in the desktop application Ctrl+Shift+N and a letter.
import type { Page } from 'playwright-core'
import { describe, expect, it } from 'vitest'
import { installNativeDouble } from '@/test/nativeDouble'
import type { WorkspacePageApi } from './fixtures/workspace/main'
import { useFixturePage } from './fixtureSuite'

declare global {
  interface Window {
    __ws: WorkspacePageApi
  }
}

describe('the quick switcher', () => {
  const fixture = useFixturePage('workspace')

  /** The workspace over four items, and `tagged` ones carrying the tag "work"; `desktop` puts the host double in. */
  async function openWorkspace(storage: Record<string, string> = {}, tagged: string[] = [], desktop = false): Promise<Page> {
    const context = await fixture.newContext({ viewport: { width: 1400, height: 900 }, locale: 'en-US' })
    if (desktop) await context.addInitScript(installNativeDouble, {})
    await context.addInitScript((entries: Record<string, string>) => {
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v)
    }, storage)
    const page = await context.newPage()
    page.on('pageerror', (e) => console.error('[switcher page]', e.message))
    await page.goto(fixture.url())
    await page.locator('body[data-ready="1"]').waitFor({ state: 'attached' })
    await page.evaluate(async (withTag) => {
      await window.__ws.seed(['Alpha', 'Beta', 'Gamma ray', 'Megagamma'])
      await window.__ws.seed(withTag, ['work'])
      window.__ws.mount()
    }, tagged)
    await page.locator('[data-screen="workspace"]').waitFor()
    await page.locator('[data-region="list"] [data-item-id]').first().waitFor()
    return page
  }

  const switcher = (page: Page) => page.locator('[data-testid="quick-switcher"]')
  const rowTexts = (page: Page) => page.locator('[data-testid="quick-switcher-row"]').allInnerTexts()
  // Text that is no item's title also offers to create it, after everything else.
  const itemTexts = (page: Page) => page.locator('[data-testid="quick-switcher-row"][data-kind="item"]').allInnerTexts()
  const openTitle = (page: Page) => page.locator('[data-testid="note-title"]').inputValue()

  it('opens with Ctrl+K, ranks a title start first, and opens the chosen item with Enter', async () => {
    const page = await openWorkspace()
    await page.keyboard.press('Control+k')
    await switcher(page).waitFor()
    await page.keyboard.type('gam')
    await expect.poll(() => itemTexts(page)).toEqual(['Gamma ray', 'Megagamma'])
    expect((await rowTexts(page)).at(-1)).toBe('Journal entry: gam')
    await page.keyboard.press('ArrowUp') // wraps to the last row
    await page.keyboard.press('ArrowDown') // and back to the first
    await page.keyboard.press('Enter')
    await switcher(page).waitFor({ state: 'detached' })
    await expect.poll(() => openTitle(page)).toBe('Gamma ray')
    // Its own key closes it again.
    await page.keyboard.press('Control+k')
    await switcher(page).waitFor()
    await page.keyboard.press('Control+k')
    await switcher(page).waitFor({ state: 'detached' })
    // Escape with nothing typed and no filter closes the open item.
    await page.keyboard.press('Escape')
    await page.locator('[data-testid="editor-empty"]').waitFor()
  })

  it('lists the commands after ">" and runs one', async () => {
    const page = await openWorkspace()
    await page.keyboard.press('Shift+Period')
    await switcher(page).waitFor()
    expect(await page.locator('[data-testid="quick-switcher-input"]').inputValue()).toBe('>')
    await page.keyboard.type('zen')
    await expect.poll(() => rowTexts(page)).toEqual(['Zen mode\nCtrl+Shift+F'])
    await page.keyboard.press('Enter')
    await switcher(page).waitFor({ state: 'detached' })
    // Zen hides the list; the next Escape leaves zen before it closes anything.
    await page.locator('[data-region="list"]').waitFor({ state: 'detached' })
    await page.getByRole('button', { name: 'Exit Zen mode' }).waitFor()
    await page.keyboard.press('Escape')
    await page.locator('[data-region="list"]').waitFor()
    await page.locator('[data-testid="editor"]').waitFor()
  })

  it('runs "Delete note" on the open item, as Ctrl+Backspace does', async () => {
    const page = await openWorkspace()
    const open = await page.locator('[data-region="list"] [data-item-id][aria-selected="true"]').getAttribute('data-item-id')
    await page.keyboard.press('Control+k')
    await page.keyboard.type('>delete')
    await expect.poll(() => rowTexts(page)).toEqual(['Delete note\nCtrl+Backspace'])
    await page.keyboard.press('Enter')
    await page.locator(`[data-region="list"] [data-item-id="${open}"]`).waitFor({ state: 'detached' })
    expect(await page.locator('[data-region="list"] [data-item-id]').count()).toBe(3)
    // And the key itself, on the item open next.
    const next = await page.locator('[data-region="list"] [data-item-id][aria-selected="true"]').getAttribute('data-item-id')
    expect(next).not.toBe(open)
    await page.keyboard.press('Control+Backspace')
    await page.locator(`[data-region="list"] [data-item-id="${next}"]`).waitFor({ state: 'detached' })
  })

  it('F6 steps the focus through the panes that have something to focus, and Shift+F6 back', async () => {
    const page = await openWorkspace()
    const focusedPane = () =>
      page.evaluate(() => {
        const el = document.activeElement as HTMLElement | null
        return [el?.closest('[data-region]')?.getAttribute('data-region') ?? null, el?.dataset.rowName ?? el?.closest('[data-item-id]')?.getAttribute('data-item-id') ?? el?.dataset.id ?? null]
      })
    const current = await page.locator('[data-region="list"] [data-item-id][aria-selected="true"]').getAttribute('data-item-id')
    await page.keyboard.press('F6')
    const [first, name] = await focusedPane()
    expect(first).toBe('sidebar')
    expect(name).toBeTruthy()
    await page.keyboard.press('F6')
    expect(await focusedPane()).toEqual(['list', current]) // the open item's row
    // The editor pane of the open item, then round to the sidebar again.
    await page.keyboard.press('F6')
    expect((await focusedPane())[0]).toBe('editor')
    await page.keyboard.press('F6')
    expect((await focusedPane())[0]).toBe('sidebar')
    await page.keyboard.press('Shift+F6')
    expect((await focusedPane())[0]).toBe('editor')
    await page.keyboard.press('Shift+F6')
    expect(await focusedPane()).toEqual(['list', current])
  })

  it('with single keys off, "/" and ">" do nothing in the workspace while Ctrl+K still opens the switcher', async () => {
    const page = await openWorkspace({ 'marrowleaf.singleKeys': '0' })
    await page.locator('[data-region="list"] [data-item-id]').first().focus()
    await page.keyboard.press('Slash')
    // "/" would have moved the focus to the list's search field.
    expect(await page.evaluate(() => !!document.activeElement?.closest('[data-item-id]'))).toBe(true)
    await page.keyboard.press('Shift+Period')
    // Ctrl+K is answered after them, so had ">" opened it the input would hold ">".
    await page.keyboard.press('Control+k')
    await switcher(page).waitFor()
    expect(await page.locator('[data-testid="quick-switcher-input"]').inputValue()).toBe('')
    await page.keyboard.type('alp')
    await expect.poll(() => itemTexts(page)).toEqual(['Alpha'])
  })

  it('"?" shows the shortcut help listing Ctrl+Shift+K; Ctrl+K over it opens the switcher instead', async () => {
    const page = await openWorkspace()
    await page.locator('[data-region="list"] [data-item-id]').first().focus()
    await page.keyboard.press('Shift+Slash')
    const help = page.locator('[data-testid="hotkeys-pane"]')
    await help.waitFor()
    expect(await help.locator('[data-hotkey="insertLink"]').innerText()).toContain('Ctrl+Shift+K')
    await page.keyboard.press('Control+k')
    await switcher(page).waitFor()
    expect(await help.count()).toBe(0)
  })

  it('"milk, eggs >> Groceries" without such a list makes a task list of the two', async () => {
    const page = await openWorkspace()
    await page.keyboard.press('Control+k')
    await switcher(page).waitFor()
    await page.keyboard.type('milk, eggs >> Groceries')
    await expect.poll(() => rowTexts(page)).toEqual(['New task list “Groceries” with 2 tasks'])
    await page.keyboard.press('Enter')
    await switcher(page).waitFor({ state: 'detached' })
    await expect.poll(() => openTitle(page)).toBe('Groceries')
    await expect.poll(() => page.locator('[data-testid="editor"]').innerText()).toMatch(/milk[\s\S]*eggs/)
  })

  it('a right click on an empty part of the workspace offers the new items; "New Login" makes a login in the vault', async () => {
    const page = await openWorkspace()
    // The start opens an item once the list is drawn: Escape waits for it, or it comes after.
    await page.locator('[data-testid="note-title"], [data-testid="editor-standin"]').first().waitFor()
    await page.keyboard.press('Escape') // closes the open item: the editor pane is empty
    await page.locator('[data-testid="editor-empty"]').click({ button: 'right' })
    await page.getByRole('menuitem', { name: 'New Login' }).click()
    await page.locator('[data-view="vault"]').first().waitFor()
    await expect.poll(() => page.locator('[data-region="list"] [data-item-id]').count()).toBe(1)
    // "q" in the workspace opens the switcher for quick add.
    await page.locator('[data-region="list"] [data-item-id]').first().focus()
    await page.keyboard.press('q')
    await switcher(page).waitFor()
    expect(await page.locator('[data-testid="quick-switcher-input"]').inputValue()).toBe('+')
  })

  it('in the desktop application Ctrl+Shift+N opens the new-item menu, and "l" makes a login in the vault', async () => {
    const page = await openWorkspace({}, [], true)
    await page.keyboard.press('Control+Shift+N')
    const entry = page.getByRole('menuitem', { name: /New Login/ })
    await entry.waitFor()
    // Each of the first ten entries shows its letter.
    expect(await entry.innerText()).toContain('L')
    await page.keyboard.press('l')
    await page.locator('[data-view="vault"][aria-current="true"]').first().waitFor()
    await expect.poll(() => page.locator('[data-region="list"] [data-item-id]').count()).toBe(1)
    expect(await page.getByRole('menu').count()).toBe(0)
  })

  it('Escape clears the search, then the filters, then closes the item', async () => {
    const page = await openWorkspace({}, ['Tagged one', 'Tagged two'])
    await page.keyboard.press('Control+k')
    await page.keyboard.type('#work')
    await expect.poll(() => rowTexts(page)).toContain('#work\n2 items')
    await page.keyboard.press('Enter')
    await switcher(page).waitFor({ state: 'detached' })
    await page.locator('[data-region="list"] [data-item-id][aria-label="Tagged one"]').click()
    await expect.poll(() => openTitle(page)).toBe('Tagged one')
    const search = page.locator('[data-region="list"] input[type="search"]')
    await search.fill('one')
    await expect.poll(() => page.locator('[data-region="list"] [data-item-id]').count()).toBe(1)
    await page.keyboard.press('Escape')
    await expect.poll(() => search.inputValue()).toBe('')
    await page.getByText('#work', { exact: true }).first().waitFor()
    // No row takes the focus back once the list changes, so each Escape is one step of the chain.
    expect(await page.evaluate(() => !!document.activeElement?.closest('[data-item-id]'))).toBe(false)
    await page.keyboard.press('Escape')
    await expect.poll(() => page.locator('[data-region="list"] [data-item-id]').count()).toBe(6)
    await expect.poll(() => openTitle(page)).toBe('Tagged one')
    await page.keyboard.press('Escape')
    await page.locator('[data-testid="editor-empty"]').waitFor()
  })
})
