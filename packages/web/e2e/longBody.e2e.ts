// A long body in Chromium, on the editor page (e2e/fixtures/editor): its off-screen blocks are
// not laid out, and the caret and selection still land where they would on a body laid out
// in full. Each move is made twice on the same body, with the rule and with every block forced
// visible, and both must agree; where the place is known it is checked too.
import type { Page } from 'playwright-core'
import { describe, expect, it } from 'vitest'
import type { EditorPageApi } from './fixtures/editor/main'
import { useFixturePage } from './fixtureSuite'

declare global {
  interface Window {
    __ed: EditorPageApi
  }
}

const PARAGRAPHS = 1500
const LAST = 'The last line of the note ends here.'
const filler = (i: number) => `Paragraph ${i} tells of the river, the garden and the window in the morning light, ${'and the letter on the table '.repeat(1 + (i % 3))}by the door.`
/** About 250,000 positions: chapters of paragraphs, then one closing paragraph. */
const LONG_BODY = [
  ...Array.from({ length: PARAGRAPHS }, (_, i) => (i % 100 === 0 ? `## Chapter ${i / 100}\n\n${filler(i)}` : filler(i))),
  LAST,
].join('\n\n')

/** Forces every block of the body to be laid out: the page as it was before the rule. */
const FULL_LAYOUT = '.ml-editor-body[data-long-body] > * { content-visibility: visible !important; }'

const suite = useFixturePage('editor')

async function openLong(): Promise<Page> {
  const context = await suite.newContext({ viewport: { width: 1200, height: 800 }, locale: 'en-US', permissions: ['clipboard-read', 'clipboard-write'] })
  const page = await context.newPage()
  page.on('pageerror', (e) => console.error('[editor page]', e.message))
  // Which blocks the browser skips, as it reports them (their own box stays, their content goes).
  await page.addInitScript(() => {
    const skipped = new WeakMap<Element, boolean>()
    Object.assign(window, { __skipped: skipped })
    document.addEventListener('contentvisibilityautostatechange', (e) => skipped.set(e.target as Element, (e as Event & { skipped: boolean }).skipped), true)
  })
  await page.goto(suite.url())
  await page.locator('body[data-ready="1"]').waitFor()
  await page.evaluate((body) => window.__ed.mount(body), LONG_BODY)
  await page.locator('.ml-editor-body[data-long-body]').waitFor()
  return page
}

interface Place {
  anchor: number
  head: number
  /** The browser's own selection, read back as editor positions. */
  domAnchor: number
  domHead: number
  /** The head's line lies inside the window. */
  inView: boolean
  size: number
}

const place = (page: Page) =>
  page.evaluate((): Place => {
    const view = window.__ed.editor()!.view
    const { anchor, head } = view.state.selection
    const dom = getSelection()!
    const caret = view.coordsAtPos(head)
    return {
      anchor,
      head,
      domAnchor: view.posAtDOM(dom.anchorNode!, dom.anchorOffset),
      domHead: view.posAtDOM(dom.focusNode!, dom.focusOffset),
      inView: caret.top >= 0 && caret.bottom <= innerHeight,
      size: view.state.doc.content.size,
    }
  })

/** Waits until the place has stayed the same for a few frames (blocks coming into view settle). */
async function settled(page: Page): Promise<Place> {
  let last = ''
  let same = 0
  let now = await place(page)
  await expect
    .poll(async () => {
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
      now = await place(page)
      const key = JSON.stringify(now) + (await page.evaluate(() => scrollY))
      same = key === last ? same + 1 : 0
      last = key
      return same >= 3
    })
    .toBe(true)
  return now
}

/** The caret in the paragraph that starts with `start`, `offset` characters in, without scrolling. */
// The editor's focus command lands a frame later: keys pressed before it would go to the page.
async function caretIn(page: Page, start: string, offset: number): Promise<number> {
  const at = await page.evaluate(
    ([start, offset]) => {
      const editor = window.__ed.editor()!
      let at = -1
      editor.state.doc.forEach((node, pos) => {
        if (at < 0 && node.textContent.startsWith(start)) at = pos + 1
      })
      editor.commands.focus()
      editor.commands.setTextSelection(at + offset)
      return at + offset
    },
    [start, offset] as const,
  )
  await page.waitForFunction(() => window.__ed.editor()!.view.hasFocus())
  return at
}

/** Whether the browser lays out the content of the paragraph that starts with `start`. */
const laidOut = (page: Page, start: string) =>
  page.evaluate((start) => {
    const p = [...document.querySelectorAll('.ml-editor-body > p')].find((e) => e.textContent!.startsWith(start))!
    return !(window as unknown as { __skipped: WeakMap<Element, boolean> }).__skipped.get(p)
  }, start)

/** Runs `act` from the same start with the rule and with the body laid out in full; returns both. */
async function both<T>(page: Page, reset: () => Promise<void>, act: () => Promise<T>): Promise<[T, T]> {
  await reset()
  const skipped = await act()
  const full = await page.addStyleTag({ content: FULL_LAYOUT })
  await reset()
  const laid = await act()
  await full.evaluate((e) => (e as Element).remove())
  return [skipped, laid]
}

const toTop = (page: Page) => async () => {
  await caretIn(page, 'Paragraph 0 ', 0)
  await page.evaluate(() => scrollTo(0, 0))
  await settled(page)
}

describe('a long body lays out only what is near the view', () => {
  it('skips blocks far from the view, and a short body keeps every block laid out', async () => {
    const page = await openLong()
    await expect.poll(() => laidOut(page, 'Paragraph 1400 ')).toBe(false)
    expect(await laidOut(page, 'Paragraph 1 ')).toBe(true)
    // Every block is still in the page, for the clipboard and for find.
    expect(await page.locator('.ml-editor-body > p').count()).toBeGreaterThan(PARAGRAPHS)
    await page.evaluate(() => window.__ed.mount('Short\n\nnote'))
    await page.locator('.ml-editor-body').waitFor()
    expect(await page.locator('.ml-editor-body[data-long-body]').count()).toBe(0)
    expect(await page.locator('.ml-editor-body > p').first().evaluate((p) => getComputedStyle(p).contentVisibility)).toBe('visible')
  })

  it('the scroll bar stays near its full length, and scrolling up through blocks never laid out moves the view by the scroll', async () => {
    const page = await openLong()
    const heights = await page.evaluate((css) => {
      const shown = document.documentElement.scrollHeight
      const style = document.createElement('style')
      style.textContent = css
      document.head.append(style)
      const full = document.documentElement.scrollHeight
      style.remove()
      return { shown, full }
    }, FULL_LAYOUT)
    expect(heights.shown / heights.full).toBeGreaterThan(0.75)
    expect(heights.shown / heights.full).toBeLessThan(1.33)

    await page.keyboard.press('Control+End')
    await settled(page)
    // The paragraph in the middle of the view moves down by exactly the scroll each time, while
    // the blocks coming into view above it take their real heights.
    const moves = await page.evaluate(async () => {
      const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
      const out: number[] = []
      for (let i = 0; i < 12; i++) {
        // The block across the middle of the view (the point itself may fall between two blocks).
        const mid = [...document.querySelector('.ml-editor-body')!.children].find((b) => b.getBoundingClientRect().bottom > innerHeight / 2)!
        const before = mid.getBoundingClientRect().top
        scrollBy(0, -400)
        await frames()
        await frames()
        out.push(Math.round(mid.getBoundingClientRect().top - before))
      }
      return out
    })
    expect(moves.every((m) => Math.abs(m - 400) <= 1), `moved ${moves.join(', ')}`).toBe(true)
  })

  it('Ctrl+End puts the caret at the very end of the last paragraph, in view, and Ctrl+Home back at the start', async () => {
    const page = await openLong()
    const [skipped, laid] = await both(page, toTop(page), async () => {
      await page.keyboard.press('Control+End')
      return settled(page)
    })
    expect(skipped).toEqual(laid)
    // The end of the last paragraph, in the editor and in the browser's own selection.
    expect(skipped.head).toBe(skipped.size - 1)
    expect(skipped.domHead).toBe(skipped.size - 1)
    expect(skipped.inView).toBe(true)
    expect(await page.evaluate(() => getSelection()!.focusNode!.textContent)).toBe(LAST)

    await page.keyboard.type(' Typed')
    await expect.poll(() => page.evaluate(() => window.__ed.editor()!.state.doc.lastChild!.textContent)).toBe(`${LAST} Typed`)

    await page.keyboard.press('Control+Home')
    const home = await settled(page)
    expect([home.head, home.domHead, home.inView]).toEqual([1, 1, true])
  })

  it('Ctrl+End stops at the last text that can be seen: the title of a folded callout, not the text it hides', async () => {
    const page = await openLong()
    await page.evaluate((body) => window.__ed.mount(body), `${LONG_BODY}\n\n> [!note]- Folded title\n> Hidden text inside`)
    await page.locator('.ml-editor-body[data-long-body]').waitFor()
    await caretIn(page, 'Paragraph 0 ', 0)
    await page.keyboard.press('Control+End')
    await settled(page)
    const caret = await page.evaluate(() => {
      const { $head } = window.__ed.editor()!.state.selection
      const focus = getSelection()!.focusNode!
      return { block: $head.parent.textContent, atEnd: $head.parentOffset === $head.parent.content.size, seen: (focus instanceof Element ? focus : focus.parentElement)!.checkVisibility() }
    })
    expect(caret).toEqual({ block: 'Folded title', atEnd: true, seen: true })
  })

  it('Shift+Ctrl+End selects from the caret to the very end, and copying it gives that text', async () => {
    const page = await openLong()
    const start = 'Paragraph 700 '
    const copied = async () => {
      await page.keyboard.press('Shift+Control+End')
      const at = await settled(page)
      await page.keyboard.press('Control+c')
      return { at, text: await page.evaluate(() => navigator.clipboard.readText()) }
    }
    const [skipped, laid] = await both(
      page,
      async () => {
        await caretIn(page, start, 0)
        await settled(page)
      },
      copied,
    )
    expect(skipped).toEqual(laid)
    const { at, text } = skipped
    expect([at.domAnchor, at.head, at.domHead]).toEqual([at.anchor, at.size - 1, at.size - 1])
    expect(text.startsWith(start)).toBe(true)
    expect(text.trimEnd().endsWith(LAST)).toBe(true)
    expect(text.match(/Paragraph \d+ /g)).toHaveLength(PARAGRAPHS - 700)

    // From the end, Shift+Ctrl+Home takes the selection back to the start.
    await page.keyboard.press('Control+End')
    await page.keyboard.press('Shift+Control+Home')
    const back = await settled(page)
    expect([back.anchor, back.head, back.domHead, back.inView]).toEqual([back.size - 1, 1, 1, true])
  })

  it('Ctrl+A then copy puts the whole body on the clipboard', async () => {
    const page = await openLong()
    const [text, laid] = await both(
      page,
      async () => void (await caretIn(page, 'Paragraph 3 ', 0)),
      async () => {
        await page.keyboard.press('Control+a')
        await page.keyboard.press('Control+c')
        return page.evaluate(() => navigator.clipboard.readText())
      },
    )
    expect(text).toBe(laid)
    expect(text.match(/Paragraph \d+ /g)).toHaveLength(PARAGRAPHS)
    expect(text).toContain('## Chapter 14')
    expect(text.trimEnd().endsWith(LAST)).toBe(true)
  })

  it('PageDown and PageUp move the caret as on a body laid out in full', async () => {
    const page = await openLong()
    const [skipped, laid] = await both(page, toTop(page), async () => {
      const places: Place[] = []
      for (const key of ['PageDown', 'PageDown', 'PageDown', 'PageDown', 'PageUp']) {
        await page.keyboard.press(key)
        places.push(await settled(page))
      }
      return places
    })
    expect(skipped).toEqual(laid)
    // Each PageDown moved the caret down, PageUp back up, and it stayed in view.
    const heads = skipped.map((p) => p.head)
    expect(heads.slice(0, 4)).toEqual([...heads.slice(0, 4)].sort((a, b) => a - b))
    expect(new Set(heads.slice(0, 4)).size).toBe(4)
    expect(heads[4]).toBeLessThan(heads[3])
    expect(skipped.every((p) => p.inView && p.domHead === p.head)).toBe(true)
  })

  it('the arrow keys cross blocks as on a body laid out in full, also from a caret scrolled far out of view', async () => {
    const page = await openLong()
    // Scrolled away, the blocks a few places from the caret are skipped (the caret's own and its
    // neighbours stay laid out).
    const cases: { name: string; start: string; offset: number; keys: string[]; skippedNear?: string }[] = [
      { name: 'down from the last line of a paragraph', start: 'Paragraph 5 ', offset: 60, keys: ['ArrowDown', 'ArrowDown', 'ArrowDown'] },
      { name: 'up into a heading', start: 'Paragraph 200 ', offset: 3, keys: ['ArrowUp', 'ArrowUp'] },
      { name: 'right over a block end', start: 'Paragraph 900 ', offset: 0, keys: ['ArrowUp', 'End', 'ArrowRight', 'ArrowRight'] },
      { name: 'down from a caret scrolled away', start: 'Paragraph 10 ', offset: 5, keys: ['End', 'ArrowDown', 'ArrowDown'], skippedNear: 'Paragraph 13 ' },
      { name: 'left from a caret scrolled away', start: 'Paragraph 1200 ', offset: 0, keys: ['ArrowLeft'], skippedNear: 'Paragraph 1197 ' },
    ]
    for (const c of cases) {
      let ruled = true
      const reset = async () => {
        await caretIn(page, c.start, c.offset)
        await page.evaluate(() => window.__ed.editor()!.commands.scrollIntoView())
        await settled(page)
        if (c.skippedNear) {
          await page.evaluate(() => scrollTo(0, scrollY > innerHeight * 50 ? 0 : document.body.scrollHeight))
          if (ruled) await expect.poll(() => laidOut(page, c.skippedNear!)).toBe(false)
          ruled = false
        }
      }
      const [skipped, laid] = await both(page, reset, async () => {
        for (const key of c.keys) await page.keyboard.press(key)
        return settled(page)
      })
      expect(skipped, c.name).toEqual(laid)
      expect(skipped.inView && skipped.domHead === skipped.head, c.name).toBe(true)
    }
  })

  it('typing past the long size at the end keeps the caret at the end, in view, and every key in the text', async () => {
    const page = await openLong()
    // Just under the long size: short lines, each a block.
    const lines: string[] = []
    for (let size = 0; size < 149_900; size += lines[lines.length - 1].length + 2) lines.push(`Line ${lines.length} of the text that grows.`)
    await page.evaluate((body) => window.__ed.mount(body), lines.join('\n\n'))
    await page.locator('.ml-editor-body p').first().waitFor()
    const before = await page.evaluate(() => window.__ed.editor()!.state.doc.content.size)
    expect(before).toBeLessThan(150_000)
    expect(await page.locator('.ml-editor-body[data-long-body]').count()).toBe(0)
    await caretIn(page, 'Line 0 ', 0)
    await page.keyboard.press('Control+End')
    await settled(page)
    await page.keyboard.press('Enter')
    const typed = 'abcdefghij '.repeat(20)
    await page.keyboard.type(typed.slice(0, 30))
    // The rest as one typed run (the keyboard's own typing of 200 keys takes long on a loaded machine).
    await page.evaluate((text) => document.execCommand('insertText', false, text), typed.slice(30))
    await page.keyboard.type('XYZ')
    await page.locator('.ml-editor-body[data-long-body]').waitFor()
    const at = await settled(page)
    expect([at.head, at.domHead, at.inView]).toEqual([at.size - 1, at.size - 1, true])
    expect(await page.evaluate(() => window.__ed.editor()!.state.doc.lastChild!.textContent)).toBe(`${typed}XYZ`)
  })

  it('a long paste into a short note turns the rule on; undo takes it back off and redo puts the same text and caret back', async () => {
    const page = await openLong()
    await page.evaluate(() => window.__ed.mount('Start here\n\nThe end'))
    await page.locator('.ml-editor-body p', { hasText: 'Start here' }).click()
    await page.keyboard.press('End')
    await page.evaluate((text) => navigator.clipboard.writeText(text), LONG_BODY)
    await page.keyboard.press('Control+v')
    await page.locator('.ml-editor-body[data-long-body]').waitFor()
    const pasted = await settled(page)
    const text = () => page.evaluate(() => window.__ed.editor()!.state.doc.textContent)
    const pastedText = await text()
    expect(pastedText.match(/Paragraph \d+ /g)).toHaveLength(PARAGRAPHS)
    expect(pasted.inView && pasted.domHead === pasted.head).toBe(true)

    await page.keyboard.press('Control+z')
    await expect.poll(text).toBe('Start hereThe end')
    const undone = await settled(page)
    expect(await page.locator('.ml-editor-body[data-long-body]').count()).toBe(0)
    expect([undone.head, undone.domHead, undone.inView]).toEqual([11, 11, true])

    await page.keyboard.press('Control+Shift+z')
    await page.locator('.ml-editor-body[data-long-body]').waitFor()
    expect(await settled(page)).toEqual(pasted)
    expect(await text()).toBe(pastedText)
    // Typing goes on where the caret is shown.
    await page.keyboard.type('Q')
    const typed = await settled(page)
    expect([typed.head, typed.domHead]).toEqual([pasted.head + 1, pasted.head + 1])
    expect(await page.evaluate((pos) => window.__ed.editor()!.state.doc.textBetween(pos - 1, pos), typed.head)).toBe('Q')
  })

  it('Ctrl+End into a table that ends the body lands in its last cell, and typing goes there', async () => {
    const page = await openLong()
    await page.evaluate((body) => window.__ed.mount(body), `${LONG_BODY}\n\n| a | b |\n| --- | --- |\n| c1 | d1 |\n| c2 | last cell |`)
    await page.locator('.ml-editor-body[data-long-body]').waitFor()
    await caretIn(page, 'Paragraph 0 ', 0)
    await page.keyboard.press('Control+End')
    const at = await settled(page)
    expect(at.inView && at.domHead === at.head).toBe(true)
    expect(await page.evaluate(() => window.__ed.editor()!.state.selection.$head.parent.textContent)).toBe('last cell')
    await page.keyboard.type('!')
    await expect.poll(() => page.evaluate(() => window.__ed.markdown().includes('\n| c2 | last cell! |\n'))).toBe(true)
  })

  it("find's step scrolls the current hit into view, and a heading link scrolls its heading to the top", async () => {
    const page = await openLong()
    await page.evaluate(() => window.__ed.find('Paragraph 1377 '))
    await expect.poll(() => page.evaluate(() => window.__ed.findState().count)).toBe(1)
    await page.evaluate(() => window.__ed.step(1))
    const hitBox = () =>
      page.evaluate(() => {
        const r = document.querySelector('.ml-search-hit-current')!.getBoundingClientRect()
        return { top: Math.round(r.top), bottom: Math.round(r.bottom), text: document.querySelector('.ml-search-hit-current')!.textContent }
      })
    await settled(page)
    const hit = await hitBox()
    expect(hit.text).toBe('Paragraph 1377 ')
    // In the middle of the view, as asked for.
    expect(hit.top).toBeGreaterThan(800 * 0.25)
    expect(hit.bottom).toBeLessThan(800 * 0.75)

    await page.evaluate(() => window.__ed.scrollToHeading('Chapter 13'))
    const heading = page.locator('.ml-editor-body > h2', { hasText: 'Chapter 13' })
    await expect.poll(() => heading.evaluate((h) => Math.round(h.getBoundingClientRect().top))).toBeLessThan(40)
    await settled(page)
    const top = await heading.evaluate((h) => h.getBoundingClientRect().top)
    expect(top).toBeGreaterThan(-1)
    expect(top).toBeLessThan(40)
    const at = await place(page)
    expect(await page.evaluate((pos) => window.__ed.editor()!.state.doc.resolve(pos).parent.textContent, at.head)).toBe('Chapter 13')
  })
})
