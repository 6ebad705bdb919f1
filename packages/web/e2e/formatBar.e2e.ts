// The format bar in Chromium, on a page of its own (e2e/fixtures/formatBar):
// buttons act without taking the focus or the selection from the body, a narrow
// window shows "More formatting" with the rest in a second row, the + menu; tables,
// the draft stash, the clipboard, editing aids and links.
import type { Browser, Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { installNativeDouble } from '@/test/nativeDouble'
import type { FormatBarPageApi } from './fixtures/formatBar/main'
import { type FixturePage, serveFixturePage } from './harness'

declare global {
  interface Window {
    __bar: FormatBarPageApi
  }
}

let fixture: FixturePage
let browser: Browser

beforeAll(async () => {
  fixture = await serveFixturePage('formatBar')
  browser = fixture.browser
})

afterAll(async () => {
  await fixture?.close()
})

async function openPage(width: number, native = false): Promise<Page> {
  const context = await browser.newContext({ viewport: { width, height: 800 }, locale: 'en-US' })
  // The desktop application: the host's test double answers the native commands.
  if (native) await context.addInitScript(installNativeDouble, {})
  const page = await context.newPage()
  page.on('pageerror', (e) => console.error('[format bar page]', e.message))
  await page.goto(fixture.url)
  await page.locator('body[data-ready="1"]').waitFor()
  return page
}

describe('format bar', () => {
  it('bold on pointer down keeps the body focused and the selection', async () => {
    const page = await openPage(1200)
    await page.evaluate(() => window.__bar.mount('hello world'))
    await page.locator('.ProseMirror').click()
    await page.keyboard.press('Control+a')
    await page.getByRole('button', { name: 'Bold' }).click()
    expect(await page.evaluate(() => document.activeElement?.classList.contains('ProseMirror'))).toBe(true)
    expect(await page.evaluate(() => window.__bar.markdown())).toBe('**hello world**')
    // Still selected: a second press removes the mark again.
    await page.getByRole('button', { name: 'Bold' }).click()
    expect(await page.evaluate(() => window.__bar.markdown())).toBe('hello world')
    await page.getByRole('button', { name: 'Customize toolbar' }).click()
    expect(await page.evaluate(() => window.__bar.actions())).toEqual(['customize'])
    await page.context().close()
  })

  it('a narrow window shows "More formatting" and the rest in a second row', async () => {
    const wide = await openPage(1400)
    await wide.evaluate(() => window.__bar.mount('text'))
    await expect.poll(() => wide.getByRole('button', { name: 'Strikethrough' }).isVisible()).toBe(true)
    expect(await wide.getByRole('button', { name: 'More formatting' }).count()).toBe(0)
    await wide.context().close()

    const page = await openPage(420)
    await page.evaluate(() => window.__bar.mount('text'))
    const more = page.getByRole('button', { name: 'More formatting' })
    await more.waitFor()
    const toolbar = page.getByRole('toolbar')
    // Every shown row fits the bar's width.
    const fits = await toolbar.evaluate((bar) => {
      const row = bar.firstElementChild as HTMLElement
      return [...row.children].every((c) => (c as HTMLElement).getBoundingClientRect().right <= row.getBoundingClientRect().right + 0.5)
    })
    expect(fits).toBe(true)
    expect(await page.getByRole('button', { name: 'Strikethrough' }).count()).toBe(0)
    await more.click()
    await page.getByRole('button', { name: 'Fewer formatting options' }).waitFor()
    const second = page.getByRole('group', { name: 'More formatting' })
    await second.getByRole('button', { name: 'Strikethrough' }).waitFor()
    await page.locator('.ProseMirror').click()
    await page.keyboard.press('Control+a')
    await second.getByRole('button', { name: 'Strikethrough' }).click()
    expect(await page.evaluate(() => window.__bar.markdown())).toBe('~~text~~')
    await page.context().close()
  })

  it('the + menu lists its items under group headings with their hints, and inserts', async () => {
    const page = await openPage(1200)
    await page.evaluate(() => window.__bar.mount(''))
    await page.locator('.ProseMirror').click()
    await page.getByRole('button', { name: 'Insert' }).click()
    const menu = page.getByRole('menu', { name: 'Insert' })
    await menu.waitFor()
    const groups = await menu.getByRole('group').evaluateAll((gs) => gs.map((g) => g.getAttribute('aria-label')))
    expect(groups).toEqual(['Insert', 'Blocks', 'Notation'])
    await expect.poll(() => menu.getByRole('menuitem', { name: /Divider/ }).textContent()).toContain('---')
    await menu.getByRole('menuitem', { name: /Table/ }).click()
    expect(await page.evaluate(() => window.__bar.markdown())).toMatch(/^\|.*\|\n\| --- \| --- \|\n\|/)
    await page.context().close()
  })

  it('"Customize toolbar" opens the board; hiding Bold there takes it off the bar and stores the layout', async () => {
    const page = await openPage(1200)
    await page.evaluate(() => window.__bar.mount('text', { board: true }))
    await page.getByRole('button', { name: 'Customize toolbar' }).click()
    const dialog = page.getByRole('dialog', { name: 'Customize toolbar' })
    await dialog.waitFor()
    await dialog.locator('[data-board-item="bold"]').click()
    await dialog.getByRole('menuitemradio', { name: 'Hidden' }).click()
    await expect.poll(() => page.getByRole('toolbar').getByRole('button', { name: 'Bold', exact: true }).count()).toBe(0)
    const stored = await page.evaluate(() => Object.entries(localStorage).find(([k]) => k.startsWith('marrowleaf.settings'))?.[1] ?? '')
    expect(stored).toContain('formatBar')
    await page.context().close()
  })

  it('dragging on the board moves an item where it is dropped; a refused drop says why', async () => {
    const page = await openPage(1200)
    await page.evaluate(() => window.__bar.mount('text', { board: true }))
    await page.getByRole('button', { name: 'Customize toolbar' }).click()
    const dialog = page.getByRole('dialog', { name: 'Customize toolbar' })
    await dialog.waitFor()
    const keysIn = (zone: string) =>
      dialog.locator(`[data-board-zone="${zone}"] > span > [data-board-item]`).evaluateAll((els) => els.map((e) => e.getAttribute('data-board-item')))
    const item = (key: string) => dialog.locator(`[data-board-item="${key}"]`)
    const before = await keysIn('bar')
    const [first, , third] = before
    expect(await page.getByRole('toolbar').getByRole('button', { name: (await item(first!).textContent())!, exact: true }).count()).toBe(1)
    // Onto the right half of the third item: the first goes after it.
    const box = (await item(third!).boundingBox())!
    await item(first!).dragTo(item(third!), { targetPosition: { x: box.width * 0.75, y: box.height / 2 } })
    await expect.poll(() => keysIn('bar')).toEqual([before[1], third, first, ...before.slice(3)])
    // Into the hidden list, and off the bar itself.
    await item(first!).dragTo(dialog.locator('[data-board-zone="hidden"]'))
    await expect.poll(() => dialog.locator('[data-board-zone="hidden"] [data-board-item]').evaluateAll((els) => els.map((e) => e.getAttribute('data-board-item')))).toContain(first)
    const name = (await item(first!).textContent())!
    await expect.poll(() => page.getByRole('toolbar').getByRole('button', { name, exact: true }).count()).toBe(0)
    // The heading may not live in the + menu.
    await item('heading').dragTo(dialog.locator('[data-board-zone="menu"]'))
    await expect.poll(() => dialog.getByRole('alert').textContent()).toBe('Heading can be on the bar or hidden, not in the + menu.')
    expect(await keysIn('bar')).toContain('heading')
    await page.context().close()
  })

  it('on a touch device the bar is one strip that scrolls sideways, faded where more buttons lie', async () => {
    const context = await browser.newContext({ viewport: { width: 420, height: 800 }, locale: 'en-US', hasTouch: true, isMobile: true })
    const page = await context.newPage()
    await page.goto(fixture.url)
    await page.locator('body[data-ready="1"]').waitFor()
    expect(await page.evaluate(() => matchMedia('(hover: none)').matches)).toBe(true)
    await page.evaluate(() => window.__bar.mount('text'))
    const strip = page.locator('[role="toolbar"] [data-strip-fade]')
    await expect.poll(() => strip.getAttribute('data-strip-fade')).toBe('end')
    expect(await page.getByRole('button', { name: 'More formatting' }).count()).toBe(0)
    const { scrollWidth, clientWidth } = await strip.evaluate((el) => ({ scrollWidth: el.scrollWidth, clientWidth: el.clientWidth }))
    expect(scrollWidth).toBeGreaterThan(clientWidth)
    await strip.evaluate((el) => (el.scrollLeft = el.scrollWidth / 2 - el.clientWidth / 2))
    await expect.poll(() => strip.getAttribute('data-strip-fade')).toBe('both')
    await strip.evaluate((el) => (el.scrollLeft = el.scrollWidth))
    await expect.poll(() => strip.getAttribute('data-strip-fade')).toBe('start')
    await context.close()
  })

  it('a layout with the bar at the bottom puts the second row above', async () => {
    const page = await openPage(420)
    await page.evaluate(() => window.__bar.mount('text', { position: 'bottom' }))
    await page.getByRole('button', { name: 'More formatting' }).click()
    const order = await page.getByRole('toolbar').evaluate((bar) => [...bar.children].map((c) => (c.getAttribute('role') === 'group' ? 'more' : c.getAttribute('aria-hidden') ? 'measure' : 'row')))
    expect(order.filter((o) => o !== 'measure')).toEqual(['more', 'row'])
    await page.context().close()
  })
})

describe('tables', () => {
  const TABLE = ['| Item | Cost |', '| --- | --- |', '| a | 10 |', '| b | 9 |', '| sum | =SUM(B2:B3) |', '', 'after'].join('\n')

  it('a border drag snaps to 5 %, and the widths land in the delimiter row', async () => {
    const page = await openPage(1200)
    await page.evaluate((body) => window.__bar.mount(body), TABLE)
    // A body cell: the header row lies under the editor's "add a line at the top" strip.
    const first = page.locator('.ProseMirror td').first()
    const table = page.locator('.ProseMirror table')
    const box = (await table.boundingBox())!
    const cell = (await first.boundingBox())!
    // Grab the border between the columns, 2 px inside the first cell.
    await page.mouse.move(cell.x + cell.width - 2, cell.y + cell.height / 2)
    await page.mouse.down()
    await page.mouse.move(box.x + box.width * 0.313, cell.y + cell.height / 2, { steps: 5 })
    expect(await page.locator('.ml-col-hint').textContent()).toBe('Hold Shift to change only this column, Alt for finer steps')
    await page.mouse.up()
    expect(await page.locator('.ml-col-hint').count()).toBe(0)
    await expect.poll(() => page.evaluate(() => window.__bar.markdown()), { timeout: 3000 }).toContain('| --- | ------- |')
    // 30 % and 70 %: the first column's share, measured, is 30 % of the table.
    const share = await page.evaluate(() => {
      const t = document.querySelector('.ProseMirror table')!.getBoundingClientRect()
      const th = document.querySelector('.ProseMirror th')!.getBoundingClientRect()
      return Math.round((th.width / t.width) * 100)
    })
    expect(share).toBe(30)
    await page.context().close()
  })

  it('a Shift drag changes only the dragged column, and the width of the table takes it up', async () => {
    const page = await openPage(1200)
    await page.evaluate((body) => window.__bar.mount(body), TABLE)
    const first = page.locator('.ProseMirror td').first()
    const space = await page.locator('.ProseMirror').evaluate((el) => {
      const s = getComputedStyle(el)
      return { left: el.getBoundingClientRect().left + el.clientLeft + parseFloat(s.paddingLeft), width: el.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight) }
    })
    const cell = (await first.boundingBox())!
    const second = (await page.locator('.ProseMirror td').nth(1).boundingBox())!
    await page.mouse.move(cell.x + cell.width - 2, cell.y + cell.height / 2)
    await page.keyboard.down('Shift')
    await page.mouse.down()
    // The first column from half the space to 30 % of it: the table becomes 80 % wide.
    await page.mouse.move(space.left + space.width * 0.3, cell.y + cell.height / 2, { steps: 5 })
    await page.mouse.up()
    await page.keyboard.up('Shift')
    await expect.poll(() => page.evaluate(() => window.__bar.markdown()), { timeout: 3000 }).toContain('<!-- table-width: 80% -->')
    const after = await page.evaluate(() => ({
      table: document.querySelector('.ProseMirror table')!.getBoundingClientRect().width,
      cells: [...document.querySelectorAll('.ProseMirror tr:nth-child(2) td')].map((td) => td.getBoundingClientRect().width),
    }))
    expect(Math.round((after.table / space.width) * 100)).toBe(80)
    // The other column kept its width; the dragged one is 30 % of the space.
    expect(Math.abs(after.cells[1] - second.width)).toBeLessThan(space.width * 0.015)
    expect(Math.round((after.cells[0] / space.width) * 100)).toBe(30)
    await page.context().close()
  })

  it('dragging the last column\'s outer edge sets the table\'s width; Escape cancels; past the end is full width', async () => {
    const page = await openPage(1200)
    await page.evaluate((body) => window.__bar.mount(body), TABLE)
    const space = await page.locator('.ProseMirror .ml-table-scroll').evaluate((el) => ({ left: el.getBoundingClientRect().left, width: el.clientWidth }))
    const last = (await page.locator('.ProseMirror td').nth(1).boundingBox())!
    const y = last.y + last.height / 2
    await page.mouse.move(last.x + last.width - 2, y)
    await page.mouse.down()
    await page.mouse.move(space.left + space.width * 0.612, y, { steps: 5 })
    await page.mouse.up()
    await expect.poll(() => page.evaluate(() => window.__bar.markdown()), { timeout: 3000 }).toContain('<!-- table-width: 60% -->')
    const width = await page.locator('.ProseMirror table').evaluate((t) => t.getBoundingClientRect().width)
    expect(Math.round((width / space.width) * 100)).toBe(60)
    // The columns kept their equal shares.
    expect(await page.evaluate(() => window.__bar.markdown())).toContain('| --- | --- |')

    // Escape cancels a drag: the table is back at 60 % and stays there.
    let edge = (await page.locator('.ProseMirror td').nth(1).boundingBox())!
    await page.mouse.move(edge.x + edge.width - 2, y)
    await page.mouse.down()
    await page.mouse.move(space.left + space.width * 0.3, y, { steps: 5 })
    await expect.poll(() => page.locator('.ProseMirror table').evaluate((t) => (t as HTMLElement).style.width)).toBe('30%')
    await page.keyboard.press('Escape')
    await page.mouse.up()
    expect(await page.locator('.ProseMirror table').evaluate((t) => (t as HTMLElement).style.width)).toBe('60%')
    expect(await page.evaluate(() => window.__bar.markdown())).toContain('<!-- table-width: 60% -->')

    edge = (await page.locator('.ProseMirror td').nth(1).boundingBox())!
    await page.mouse.move(edge.x + edge.width - 2, y)
    await page.mouse.down()
    await page.mouse.move(space.left + space.width + 40, y, { steps: 5 })
    await page.mouse.up()
    await expect.poll(() => page.evaluate(() => window.__bar.markdown()), { timeout: 3000 }).not.toContain('table-width')
    expect(await page.locator('.ProseMirror table').evaluate((t) => Math.round(t.getBoundingClientRect().width))).toBe(Math.round(space.width))
    await page.context().close()
  })

  it('a table whose columns need more room than the body scrolls within its wrapper', async () => {
    const page = await openPage(600)
    const cells = Array.from({ length: 40 }, (_, i) => `c${i}`)
    await page.evaluate((body) => window.__bar.mount(body), [`| ${cells.join(' | ')} |`, `|${' --- |'.repeat(40)}`, `| ${cells.join(' | ')} |`].join('\n'))
    const wrap = page.locator('.ProseMirror .ml-table-scroll')
    await wrap.waitFor()
    const sizes = await wrap.evaluate((el) => ({ scroll: el.scrollWidth, client: el.clientWidth, body: el.closest('.ProseMirror')!.scrollWidth - el.closest('.ProseMirror')!.clientWidth }))
    expect(sizes.scroll).toBeGreaterThanOrEqual(40 * 25)
    expect(sizes.client).toBeLessThan(600)
    expect(sizes.body).toBe(0)
    await page.context().close()
  })

  it('shows formula results, and sort buttons only without formulas or merged cells', async () => {
    const page = await openPage(1200)
    await page.evaluate((body) => window.__bar.mount(body), TABLE)
    await expect.poll(() => page.locator('.ml-formula-value').textContent()).toBe('19')
    expect(await page.locator('.ml-table-sort').count()).toBe(0)
    await page.evaluate(() => window.__bar.mount(['| a | b |', '| --- | --- |', '| 2 | x |', '| 1 | y |'].join('\n')))
    await expect.poll(() => page.locator('.ml-table-sort').count()).toBe(2)
    await page.evaluate(() =>
      window.__bar.mount('<table><tr><th>a</th><th>b</th></tr><tr><td colspan="2">merged</td></tr><tr><td>1</td><td>2</td></tr></table>'),
    )
    await page.locator('.ProseMirror td').first().waitFor()
    expect(await page.locator('.ml-table-sort').count()).toBe(0)
    await page.context().close()
  })
})

describe('draft stash', () => {
  const KEY = '0f'.repeat(32)

  it('typing, then closing the page within 300 ms, leaves a sealed draft that the next page recovers', async () => {
    const context = await browser.newContext({ viewport: { width: 1200, height: 800 }, locale: 'en-US' })
    const first = await context.newPage()
    await first.goto(fixture.url)
    await first.locator('body[data-ready="1"]').waitFor()
    const id = await first.evaluate(async (key) => {
      window.__bar.seal(key)
      const noteId = await window.__bar.createNote('Before')
      await window.__bar.mount('Before', { noteId })
      return noteId
    }, KEY)
    await first.locator('.ProseMirror').click()
    await first.keyboard.press('End')
    await first.keyboard.type(' typed words')
    await first.close({ runBeforeUnload: true })

    const next = await context.newPage()
    await next.goto(fixture.url)
    await next.locator('body[data-ready="1"]').waitFor()
    const raw = await next.evaluate(() => window.__bar.stash())
    expect(raw).not.toBeNull()
    expect(raw).not.toContain('typed')
    expect(JSON.parse(raw!)).toMatchObject({ v: 2, noteId: id })
    const result = await next.evaluate(async ({ key, id }) => {
      window.__bar.seal(key)
      return window.__bar.recover(id)
    }, { key: KEY, id })
    expect(result).toEqual({ applied: true, body: 'Before typed words' })
    expect(await next.evaluate(() => window.__bar.stash())).toBeNull()
    await context.close()
  })
})

describe('clipboard', () => {
  it('a real copy and paste between two editors keeps blank lines and marks', async () => {
    const context = await browser.newContext({ viewport: { width: 1200, height: 900 }, locale: 'en-US', permissions: ['clipboard-read', 'clipboard-write'] })
    const page = await context.newPage()
    await page.goto(fixture.url)
    await page.locator('body[data-ready="1"]').waitFor()
    const body = ['**Bold** start', '', '&nbsp;', '', 'after a gap with *italic*', '', '- item one', '- item two'].join('\n')
    await page.evaluate((b) => window.__bar.mount(b, { other: '' }), body)
    await page.locator('#second .ProseMirror').waitFor()
    const before = await page.evaluate(() => window.__bar.markdown())
    // On the text: the middle of the body is a gap that offers "+ Add a line".
    await page.locator('.ProseMirror p').first().click()
    await page.keyboard.press('Control+a')
    await page.keyboard.press('Control+c')
    await page.locator('#second .ProseMirror').click()
    await page.keyboard.press('Control+v')
    await expect.poll(() => page.evaluate(() => window.__bar.secondMarkdown())).toContain('item two')
    const pasted = await page.evaluate(() => window.__bar.secondMarkdown())
    expect(pasted.replace(/\n+&nbsp;$/, '')).toBe(before.replace(/\n+&nbsp;$/, ''))
    // The clipboard's text is the Markdown copy.
    // The clipboard's text is the Markdown copy, its blank line kept (line mode: "  " ends a line).
    expect(await page.evaluate(() => navigator.clipboard.readText())).toMatch(/^\*\*Bold\*\* start( {2})?\n\n+after a gap with \*italic\*\n\n- item one\n- item two$/)
    await context.close()
  })
})

describe('add a line', () => {
  it('the gap between a paragraph and a rule offers "+ Add a line", which inserts an empty paragraph there', async () => {
    const page = await openPage(1200)
    await page.evaluate(() => window.__bar.mount('first\n\n---\n\nlast'))
    const p = (await page.locator('.ProseMirror > p').first().boundingBox())!
    const hr = (await page.locator('.ProseMirror > hr').boundingBox())!
    await page.mouse.move(p.x + 40, (p.y + p.height + hr.y) / 2)
    const add = page.getByRole('button', { name: '+ Add a line' })
    await add.waitFor()
    await add.click()
    await expect.poll(() => page.evaluate(() => window.__bar.editor()!.state.doc.child(1).type.name)).toBe('paragraph')
    expect(await page.evaluate(() => window.__bar.editor()!.state.doc.child(2).type.name)).toBe('horizontalRule')
    expect(await page.evaluate(() => window.__bar.editor()!.state.selection.$from.index(0))).toBe(1)
    // Between two paragraphs nothing is offered.
    const last = (await page.locator('.ProseMirror > p').last().boundingBox())!
    await page.mouse.move(last.x + 40, last.y - 1)
    await page.mouse.move(p.x + 40, p.y + p.height + 1)
    expect(await add.count()).toBe(0)
    await page.context().close()
  })
})

describe('inline code', () => {
  it('Ctrl-click copies inline code and says so; a plain click only places the caret', async () => {
    const context = await browser.newContext({ viewport: { width: 1200, height: 800 }, locale: 'en-US', permissions: ['clipboard-read', 'clipboard-write'] })
    const page = await context.newPage()
    await page.goto(fixture.url)
    await page.locator('body[data-ready="1"]').waitFor()
    await page.evaluate(() => window.__bar.mount('run `npm ci` first'))
    await page.evaluate(() => navigator.clipboard.writeText('before'))
    await page.locator('.ProseMirror code').click()
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('before')
    await page.locator('.ProseMirror code').click({ modifiers: ['Control'] })
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe('npm ci')
    expect(await page.getByRole('status').textContent()).toBe('Copied')
    await context.close()
  })
})

describe('links', () => {
  async function linkPage(modifier: boolean): Promise<Page> {
    const page = await openPage(1200)
    await page.evaluate((on) => {
      if (on) localStorage.setItem('marrowleaf.linkModifier', '1')
      else localStorage.removeItem('marrowleaf.linkModifier')
      const opened: string[] = []
      Object.assign(window, { __opened: opened })
      window.open = ((url: string) => (opened.push(url), null)) as typeof window.open
    }, modifier)
    await page.evaluate(() => window.__bar.mount('see [the site](https://example.com/page) here'))
    return page
  }
  const opened = (page: Page) => page.evaluate(() => (window as unknown as { __opened: string[] }).__opened)

  it('with the link-modifier preference a plain click only places the caret; Ctrl-click opens', async () => {
    const page = await linkPage(true)
    const link = page.locator('.ProseMirror a')
    await link.click()
    expect(await opened(page)).toEqual([])
    expect(await page.evaluate(() => window.__bar.editor()!.isActive('link'))).toBe(true)
    await link.click({ modifiers: ['Control'] })
    await expect.poll(() => opened(page)).toEqual(['https://example.com/page'])
    await page.context().close()
  })

  it('in the desktop application Ctrl-click opens the link through the native opener; with the preference a plain click does not', async () => {
    const page = await openPage(1200, true)
    await page.evaluate(() => {
      localStorage.setItem('marrowleaf.linkModifier', '1')
      window.__bar.mount('see [one](https://one.example/) and [two](https://two.example/) here')
    })
    const nativeOpened = () => page.evaluate(() => window.__FW_DOUBLE__!.opened)
    await page.locator('.ProseMirror a', { hasText: 'one' }).click()
    expect(await page.evaluate(() => window.__bar.editor()!.isActive('link'))).toBe(true)
    await page.locator('.ProseMirror a', { hasText: 'two' }).click({ modifiers: ['Control'] })
    // Both clicks take the same path to the opener: had the plain one opened, it would stand first.
    await expect.poll(nativeOpened).toContain('https://two.example/')
    expect(await nativeOpened()).toEqual(['https://two.example/'])
    expect(page.context().pages()).toHaveLength(1)
    await page.context().close()
  })

  it('the insert-link shortcut links a lone address at once, else asks in the link dialog', async () => {
    const page = await openPage(1200)
    await page.evaluate(() => window.__bar.mount('visit example.org today'))
    await page.locator('.ProseMirror').dblclick({ position: { x: 5, y: 5 } })
    await page.evaluate(() => {
      const e = window.__bar.editor()!
      e.commands.setTextSelection({ from: 7, to: 18 })
    })
    await page.keyboard.press('Control+Shift+K')
    await expect.poll(() => page.evaluate(() => window.__bar.markdown())).toBe('visit [example.org](https://example.org) today')
    await page.evaluate(() => window.__bar.editor()!.commands.setTextSelection({ from: 1, to: 6 }))
    await page.keyboard.press('Control+Shift+K')
    const dialog = page.getByRole('dialog', { name: 'Add link' })
    await dialog.waitFor()
    await page.keyboard.type('nope')
    await page.keyboard.press('Enter')
    await dialog.getByText('Enter a valid URL').waitFor()
    await page.keyboard.press('Control+a')
    await page.keyboard.type('x.org')
    await page.keyboard.press('Enter')
    await expect.poll(() => page.evaluate(() => window.__bar.markdown())).toBe('[visit](https://x.org) [example.org](https://example.org) today')
    await page.context().close()
  })

  it('without it a plain click in an editable body opens the link', async () => {
    const page = await linkPage(false)
    await page.locator('.ProseMirror a').click()
    await expect.poll(() => opened(page)).toEqual(['https://example.com/page'])
    await page.context().close()
  })
})
