// The sidebar in Chromium, on a page of its own (e2e/fixtures/sidebar) over the
// page's IndexedDB in demo mode: folder grip drags, list rows dropped on
// folders, "Unfiled" and tags, hover expansion, type-to-jump, space moves with
// Undo, the split handle, the views checklist and the rail's fitting.
import { type Browser, type Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { FolderRecord } from '@/store/folders'
import type { SidebarPageApi } from './fixtures/sidebar/main'
import { type FixturePage, serveFixturePage } from './harness'

let fixture: FixturePage
let browser: Browser

beforeAll(async () => {
  fixture = await serveFixturePage('sidebar')
  browser = fixture.browser
})
afterAll(async () => {
  await fixture?.close()
})

type Seed = Parameters<SidebarPageApi['start']>[0]
const WORK = { space: { v: 'work', at: '2026-01-01T00:00:00.000Z' } }

async function open(seed: Seed, { rail = false, height = 900 } = {}): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1000, height }, locale: 'en-US' })
  const page = await context.newPage()
  page.on('pageerror', (e) => console.error('[sidebar page]', e.message))
  await page.goto(`${fixture.url}?demo=1`)
  await page.locator('body[data-ready="1"]').waitFor({ state: 'attached' })
  await page.evaluate(([s, r]) => (window as unknown as { __sb: SidebarPageApi }).__sb.start(s as Seed, r as boolean), [seed, rail] as const)
  return page
}

const sb = <T,>(page: Page, fn: (api: SidebarPageApi) => T | Promise<T>) =>
  page.evaluate(`(${fn.toString()})(window.__sb)`) as Promise<T>
const order = (page: Page, parent: string | null) =>
  sb(page, (api) => api.folders()).then((fs: FolderRecord[]) =>
    fs.filter((f) => f.parentId === parent).sort((a, b) => a.order - b.order).map((f) => f.id))

const folder = (id: string, name: string, parentId: string | null, order: number): FolderRecord => ({ id, name, parentId, order })
const tree = [folder('a', 'Apple', null, 0), folder('b', 'Berry', null, 1), folder('c', 'Cherry', null, 2), folder('d', 'Date', null, 3)]

async function gripDrag(page: Page, id: string, overId: string, fraction: number) {
  const grip = page.locator(`[data-folder-grip="${id}"]`)
  await page.locator(`[data-folder-row="${id}"]`).hover()
  const g = (await grip.boundingBox())!
  const row = (await page.locator(`[data-folder-row="${overId}"]`).boundingBox())!
  await page.mouse.move(g.x + g.width / 2, g.y + g.height / 2)
  await page.mouse.down()
  const y = row.y + row.height * fraction
  await page.mouse.move(g.x + g.width / 2, g.y + 20, { steps: 4 })
  await page.mouse.move(row.x + row.width / 2, y, { steps: 8 })
  await page.mouse.up()
}

describe('folder tree', () => {
  it.each([
    ['the upper quarter places before', 'd', 'b', 0.15, { top: ['a', 'd', 'b', 'c'] }],
    ['the lower quarter places after', 'a', 'c', 0.85, { top: ['b', 'c', 'a', 'd'] }],
    ['the middle places inside', 'd', 'b', 0.5, { top: ['a', 'b', 'c'], b: ['d'] }],
  ] as const)('a grip drag: %s', async (_name, id, over, fraction, want) => {
    const page = await open({ folders: tree, settings: { sidebarBrowse: 'folders', folderSort: { field: 'custom', direction: 'asc' } } })
    await page.locator('[data-folder-row="a"]').waitFor()
    await gripDrag(page, id, over, fraction)
    await expect.poll(() => order(page, null)).toEqual(want.top)
    if ('b' in want) expect(await order(page, 'b')).toEqual(want.b)
    await page.context().close()
  })

  it('typing "e" focuses "Élan"', async () => {
    const page = await open({ folders: [folder('x', 'Apple', null, 0), folder('y', 'Élan', null, 1)], settings: { sidebarBrowse: 'folders' } })
    await page.locator('[data-folder-row="x"]').click()
    await page.keyboard.press('e')
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('data-row-name'))).toBe('Élan')
    await page.context().close()
  })
})

describe('item drops', () => {
  it('a list row dropped on a folder, on "Unfiled" and on a tag moves or tags it, with the counted toast', async () => {
    const page = await open({
      folders: [folder('f', 'Files', null, 0)],
      notes: [{ title: 'Row one', tags: ['home'] }, { title: 'Row two' }],
      settings: { sidebarBrowse: 'folders' },
    })
    const ids = await sb(page, (api) => api.ids)
    await page.locator('[data-row="Row one"]').dragTo(page.locator('[data-folder-row="f"]'))
    await expect.poll(() => sb(page, (api) => api.note(api.ids['Row one']).then((n) => n?.folderId ?? null))).toBe('f')
    await expect.poll(() => page.getByTestId('toast').textContent()).toContain('Moved 1 item to Files')
    await page.locator('[data-row="Row one"]').dragTo(page.locator('[data-drop-folder="__unfiled__"]'))
    await expect.poll(() => sb(page, (api) => api.note(api.ids['Row one']).then((n) => n?.folderId ?? null))).toBeNull()
    await expect.poll(() => page.getByTestId('toast').textContent()).toContain('Moved 1 item to Unfiled')
    await page.getByRole('button', { name: 'Tags', exact: true }).click()
    await page.locator('[data-row="Row two"]').dragTo(page.locator('[data-drop-tag="home"]'))
    await expect.poll(() => sb(page, (api) => api.note(api.ids['Row two']).then((n) => n?.tags))).toEqual(['home'])
    await expect.poll(() => page.getByTestId('toast').textContent()).toContain('Added #home to 1 item')
    expect(ids['Row two']).toBeTruthy()
    await page.context().close()
  })

  it('holding over a collapsed folder for 600 ms expands it, and it collapses again after the drop', async () => {
    const page = await open({
      folders: [folder('p', 'Parent', null, 0), folder('k', 'Kid', 'p', 0)],
      notes: [{ title: 'Row' }],
      settings: { sidebarBrowse: 'folders' },
    })
    // Collapse the top-level folder first.
    await page.getByRole('button', { name: 'Collapse' }).click()
    await expect.poll(() => page.locator('[data-folder-row="k"]').count()).toBe(0)
    const row = (await page.locator('[data-row="Row"]').boundingBox())!
    await page.mouse.move(row.x + 10, row.y + 5)
    await page.mouse.down()
    const parent = (await page.locator('[data-folder-row="p"]').boundingBox())!
    await page.mouse.move(parent.x + 40, parent.y + parent.height / 2, { steps: 10 })
    await expect.poll(async () => {
      await page.mouse.move(parent.x + 41, parent.y + parent.height / 2)
      return page.locator('[data-folder-row="k"]').count()
    }).toBe(1)
    const kid = (await page.locator('[data-folder-row="k"]').boundingBox())!
    await page.mouse.move(kid.x + 40, kid.y + kid.height / 2, { steps: 5 })
    await page.mouse.up()
    await expect.poll(() => sb(page, (api) => api.note(api.ids['Row']).then((n) => n?.folderId ?? null))).toBe('k')
    await expect.poll(() => page.locator('[data-folder-row="k"]').count()).toBe(0)
    await page.context().close()
  })
})

describe('spaces', () => {
  it('moving a folder to Personal and pressing Undo puts it back in Work', async () => {
    const page = await open({ folders: [folder('w', 'Office', null, 0)], itemStyles: { 'f:w': WORK }, space: 'all', settings: { sidebarBrowse: 'folders' } })
    await page.locator('[data-folder-row="w"]').hover()
    await page.getByRole('button', { name: 'Actions for folder Office' }).click()
    await page.getByText('Move to Personal').click()
    await expect.poll(() => sb(page, (api) => api.settings().itemStyles['f:w']?.space?.v ?? null)).toBeNull()
    await page.getByTestId('toast').getByRole('button', { name: 'Undo' }).click()
    await expect.poll(() => sb(page, (api) => api.settings().itemStyles['f:w']?.space?.v ?? null)).toBe('work')
    await page.context().close()
  })

  it('the picker in folder mode disables the moving subtree and offers "Top level" only for a nested folder', async () => {
    const page = await open({ folders: [folder('a', 'Apple', null, 0), folder('a1', 'Apricot', 'a', 0), folder('b', 'Berry', null, 1)], settings: { sidebarBrowse: 'folders' } })
    await page.locator('[data-folder-row="a"]').hover()
    await page.getByRole('button', { name: 'Actions for folder Apple' }).click()
    await page.getByText('Move folder').click()
    const picker = page.getByTestId('folder-picker')
    await expect.poll(() => picker.locator('[data-folder-row="a"]').getAttribute('aria-disabled')).toBe('true')
    expect(await picker.locator('[data-folder-row="a1"]').getAttribute('aria-disabled')).toBe('true')
    expect(await picker.locator('[data-folder-row="b"]').getAttribute('aria-disabled')).toBeNull()
    expect(await picker.getByText('Top level').count()).toBe(0)
    await page.keyboard.press('Escape')
    await expect.poll(() => page.getByTestId('folder-picker').count()).toBe(0)
    await page.locator('[data-folder-row="a1"]').first().hover()
    await page.getByRole('button', { name: 'Actions for folder Apricot' }).click()
    await page.getByText('Move folder').click()
    await expect.poll(() => page.getByTestId('folder-picker').getByText('Top level').count()).toBe(1)
    await page.context().close()
  })
})

describe('layout', () => {
  it('dragging the split handle until less than 56 px of list remain folds the list; a double-click restores it', async () => {
    const page = await open({ folders: tree, settings: { sidebarBrowse: 'folders' } })
    const handle = (await page.getByTestId('sidebar-split').boundingBox())!
    await page.mouse.move(handle.x + 20, handle.y + 2)
    await page.mouse.down()
    await page.mouse.move(handle.x + 20, 890, { steps: 10 })
    await page.mouse.up()
    await expect.poll(() => page.getByTestId('sidebar-list').count()).toBe(0)
    await page.getByTestId('sidebar-split').dblclick()
    await expect.poll(() => page.getByTestId('sidebar-list').count()).toBe(1)
    expect(await page.evaluate(() => localStorage.getItem('marrowleaf.ui.sidebarSplit'))).toBeNull()
    await page.context().close()
  })

  it('a stored split taller than the sidebar still leaves the list its smallest height', async () => {
    const page = await open({ folders: tree, settings: { sidebarBrowse: 'folders' } })
    await page.evaluate(() => localStorage.setItem('marrowleaf.ui.sidebarSplit', '99999'))
    await page.reload()
    await page.locator('body[data-ready="1"]').waitFor({ state: 'attached' })
    await page.evaluate(() => (window as unknown as { __sb: SidebarPageApi }).__sb.start({ settings: { sidebarBrowse: 'folders' } } as never, false))
    await page.getByTestId('sidebar-split').waitFor()
    // As far as a drag may take it: 56 px of the split stay below the views.
    const sizes = await page.getByTestId('sidebar-views').evaluate((el) => [el.getBoundingClientRect().height, el.parentElement!.getBoundingClientRect().height])
    expect(sizes[0]).toBeLessThanOrEqual(sizes[1] - 56)
    expect((await page.getByTestId('sidebar-list').boundingBox())!.height).toBeGreaterThan(0)
    await page.context().close()
  })

  it('unticking the current view in "Show in sidebar" goes to All', async () => {
    const page = await open({})
    await page.locator('[data-view="tasks"]').click()
    await expect.poll(() => sb(page, (api) => api.state()?.view)).toBe('tasks')
    await page.getByRole('button', { name: 'Sidebar options' }).click()
    await page.getByRole('checkbox', { name: 'Tasks' }).click()
    await expect.poll(() => sb(page, (api) => api.state()?.view)).toBe('home')
    await page.context().close()
  })

  it('a low window makes the rail shed, then compact, then scroll', async () => {
    const page = await open({}, { rail: true, height: 1400 })
    const fit = () => page.getByTestId('view-rail').getAttribute('data-fit')
    await expect.poll(fit).toBe('full')
    const seen: string[] = []
    for (let h = 1400; h >= 200; h -= 20) {
      await page.setViewportSize({ width: 1000, height: h })
      // The rail fits itself in a resize observer: read it once a frame has been drawn at this height.
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))))
      const mode = await fit()
      if (mode && seen[seen.length - 1] !== mode) seen.push(mode)
    }
    expect(seen).toEqual(['full', 'shed', 'compact', 'scroll'])
    await page.context().close()
  })
})
