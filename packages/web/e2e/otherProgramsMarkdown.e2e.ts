// The reading table of other programs' Markdown in Chromium, on the workspace page (the frame
// over the page's real, sealed database): each row's body is opened from the list in the
// editor pane, a character typed at its end and removed again, and the body the save stores is
// the row's first save; the editor still shows every link, mark, list item and heading it did.
import type { Page } from 'playwright-core'
import { beforeAll, describe, expect, it } from 'vitest'
import { OTHER_PROGRAMS_ROWS as ROWS } from '@/editor/testing/otherProgramsRows'
import type { WorkspacePageApi } from './fixtures/workspace/main'
import { useFixturePage } from './fixtureSuite'

declare global {
  interface Window {
    __ws: WorkspacePageApi
  }
}

/** Typed and removed: a character no row holds, so a stored body with it is the first save. */
const TYPED = 'Ω'
/** Saves are written after a pause, and a loaded machine stretches it. */
const SAVED_TIMEOUT = 30_000

const titleOf = (i: number) => `Row ${i + 1}`
const stored = (page: Page, title: string) => page.evaluate((t) => window.__ws.bodyOf(t), title)

/** What the editor shows of links, marks, list items and headings: how many of each. */
const SHOWN = { links: 'a[href]', bold: 'strong', italic: 'em', code: 'code', items: 'li', headings: 'h1, h2, h3, h4, h5, h6', pictures: 'img' }

describe('other programs’ Markdown opened, edited and saved in the editor', () => {
  const fixture = useFixturePage('workspace')
  // One page for every row: the notes are made once, and each row opens its own.
  let page: Page

  beforeAll(async () => {
    const context = await fixture.newContext({ viewport: { width: 1400, height: 900 }, locale: 'en-US' })
    page = await context.newPage()
    page.on('pageerror', (e) => console.error('[workspace page]', e.message))
    await page.goto(fixture.url())
    await page.locator('body[data-ready="1"]').waitFor({ state: 'attached' })
    const bodies = Object.fromEntries(ROWS.map(([, input], i) => [titleOf(i), input]))
    await page.evaluate(async (notes) => {
      await window.__ws.seed(Object.keys(notes), [], notes)
      window.__ws.mount()
    }, bodies)
    await page.locator('[data-screen="workspace"]').waitFor({ timeout: 30_000 })
  })

  it.each(ROWS.map(([name], i) => [name, i] as const))('%s', async (_name, i) => {
    const [, input, , saved] = ROWS[i]
    const title = titleOf(i)
    expect(input).not.toContain(TYPED)
    await page.locator(`[data-region="list"] [data-item-id][aria-label="${title}"]`).click()
    await expect.poll(() => page.getByTestId('note-title').inputValue()).toBe(title)
    const body = page.locator('[data-region="editor"] .ml-editor-body')
    const shown = () => body.evaluate((el, kinds) => Object.fromEntries(Object.entries(kinds).map(([k, s]) => [k, el.querySelectorAll(s).length])), SHOWN)
    const before = await shown()
    const textless = await body.evaluate((el) => !el.querySelector('p, h1, h2, h3, h4, h5, h6, li, pre, td, th'))
    // Focused, not clicked: a click could land on a link or a picture.
    await body.focus()
    await page.keyboard.press('Control+End')
    if (textless) {
      // A body of only a picture has it selected: Enter gives a line before it for the typing, as a
      // user's would, and that line is the user's own (left out below).
      await expect.poll(() => body.locator('.ProseMirror-selectednode').count()).toBe(1)
      await page.keyboard.press('Enter')
      await expect.poll(() => body.locator('.ProseMirror-selectednode').count()).toBe(0)
    }
    await page.keyboard.type(TYPED)
    await expect.poll(() => stored(page, title), { timeout: SAVED_TIMEOUT }).toContain(TYPED)
    await page.keyboard.press('Backspace')
    // A body whose last block is not a paragraph gains the editor's closing empty line.
    const kept = async () => {
      const text = (await stored(page, title))?.replace(/\n\n&nbsp;$/, '')
      return textless ? text?.replace(/^&nbsp;\n\n/, '') : text
    }
    await expect.poll(kept, { timeout: SAVED_TIMEOUT }).toBe(saved)
    expect(await shown()).toEqual(before)
  })
})
