// The note editor pane in the application, signed in against the harness's sync service: a new
// note's title and body survive a reload, and text typed on one device of an account appears
// on another after a sync.
import { generatePhrase } from '@marrowleaf/crypto'
import { describe, expect, it } from 'vitest'
import type { AppPage } from './harness'
import { SAVED_TIMEOUT, editorBody as body, fillSource, listText, noteRow, noteTitle as title, openNote, reload, useSignedInApp, writeNote } from './appSuite'

/**
 * Presses `keys` (single characters, or 'Enter') on a page slowed four times, sent together so
 * that each key arrives as soon as the page took the one before, not after it drew a frame.
 */
async function typeAtOnce(app: AppPage, keys: string[]): Promise<void> {
  const cdp = await app.page.context().newCDPSession(app.page)
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 4 })
  try {
    const named = (key: string) => (key === 'Enter' ? { key, code: key, windowsVirtualKeyCode: 13 } : { key })
    // Sent in order on one session, which keeps it.
    await Promise.all(
      keys.flatMap((key) => [
        cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', ...named(key), text: key === 'Enter' ? '\r' : key }),
        cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...named(key) }),
      ]),
    )
  } finally {
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 })
    await cdp.detach()
  }
}

describe('the note editor pane', () => {
  const suite = useSignedInApp()

  it('a new note keeps its typed title and body after a reload', async () => {
    const app = await suite.signedInPage()
    // Not a sample note's title: a new account's samples may arrive while the note is written.
    await writeNote(app, 'Hut packing list', 'Tent, stove and the map')
    // The list re-reads once the body's save is written: its preview tells it landed.
    await expect.poll(() => listText(app), { timeout: SAVED_TIMEOUT }).toContain('Tent, stove')
    await reload(app)
    await openNote(app, 'Hut packing list')
    await expect.poll(() => body(app).innerText()).toContain('Tent, stove and the map')
  })

  it('the title keeps one line of at most 200 characters; the tag input splits at commas and skips a tag it has in any case', async () => {
    const app = await suite.signedInPage()
    await writeNote(app, 'Trip', 'Day one')
    // Text with line feeds, inserted as a paste inserts it, is stored on one line (Chromium
    // turns them into spaces before the field sees them; the field drops any that arrive).
    await title(app).click()
    await app.page.keyboard.press('Control+a')
    await app.page.keyboard.insertText('Trip\nto the coast')
    await expect.poll(() => title(app).inputValue()).toBe('Trip to the coast')
    await expect.poll(() => noteRow(app, 'Trip to the coast').count(), { timeout: SAVED_TIMEOUT }).toBe(1)
    await title(app).fill('x'.repeat(199))
    await title(app).press('End')
    await app.page.keyboard.type('yz')
    await expect.poll(() => title(app).inputValue()).toBe('x'.repeat(199) + 'y')
    const tags = app.page.getByTestId('tag-input')
    await tags.click()
    await app.page.keyboard.type('Work, Home')
    await app.page.keyboard.press('Enter')
    const chips = app.page.locator('[data-testid="tag-row"] [data-tag]')
    await expect.poll(() => chips.evaluateAll((els) => els.map((e) => e.getAttribute('data-tag')))).toEqual(['Work', 'Home'])
    await app.page.keyboard.type('#work')
    await app.page.keyboard.press('Enter')
    await expect.poll(() => tags.inputValue()).toBe('')
    expect(await chips.evaluateAll((els) => els.map((e) => e.getAttribute('data-tag')))).toEqual(['Work', 'Home'])
  })

  // Busy: a fast typist on a loaded machine, whose keys all reach the page before it draws again.
  it.each([
    ['', false],
    [', however busy the page', true],
  ] as const)('Enter in the title goes on at the start of the body: what is typed next is the body\u2019s, and is kept%s', async (_, busy) => {
    const app = await suite.signedInPage()
    await writeNote(app, 'Groceries', 'eggs and bread')
    await title(app).click()
    await title(app).press('End')
    if (busy) await typeAtOnce(app, ['Enter', ...'milk, '])
    else {
      await app.page.keyboard.press('Enter')
      await app.page.keyboard.type('milk, ')
    }
    await expect.poll(() => body(app).innerText()).toContain('milk, eggs and bread')
    expect(await title(app).inputValue()).toBe('Groceries')
    await expect.poll(() => listText(app), { timeout: SAVED_TIMEOUT }).toContain('milk, eggs')
    await reload(app)
    await openNote(app, 'Groceries')
    await expect.poll(() => body(app).innerText()).toContain('milk, eggs and bread')
  })

  // The long note lays out only the blocks near the view: innerText, the text as drawn, leaves
  // the others out, so its text is read from the page's nodes.
  it.each([
    ['', 150, 80, false],
    [' of a long note', 1500, 1100, true],
  ] as const)('toggling the mode twice returns to the same reading anchor%s, and so does opening the note again', async (_, count, target, large) => {
    const app = await suite.signedInPage()
    await writeNote(app, 'Long read', 'Start')
    await app.page.getByTestId('mode-switch').click()
    const source = app.page.locator('[data-ml-source]')
    // The long note has lists too: their lines lie inside blocks the browser skips.
    const words = large ? ', and then many more words, of the river, the garden and the window in the morning light, by the door' : ''
    const list = (i: number) => (large && i % 4 === 0 ? `\n\n- item ${i} of the list\n- another item of it` : '')
    await fillSource(app, Array.from({ length: count }, (_, i) => `Paragraph ${i} has a few words in it${words}${list(i)}`).join('\n\n'), large)
    await app.page.getByTestId('mode-switch').click()
    const last = `Paragraph ${count - 1}`
    const shown = () => (large ? body(app).evaluate((el) => el.textContent!) : body(app).innerText())
    await expect.poll(shown).toContain(last)
    expect(await body(app).evaluate((el) => el.hasAttribute('data-long-body'))).toBe(large)
    // The first paragraph below the reading edge (under the sticky tag row and format bar).
    const firstShown = () =>
      app.page.evaluate(() => {
        const scroller = document.querySelector<HTMLElement>('[data-testid="editor-scroller"]')!
        const edge = Math.max(scroller.getBoundingClientRect().top, ...[...scroller.querySelectorAll('.sticky')].map((e) => e.getBoundingClientRect().bottom))
        return [...scroller.querySelectorAll('.ml-editor-body > p')].find((p) => p.getBoundingClientRect().bottom > edge + 2)?.textContent
      })
    await app.page.evaluate((n) => {
      const scroller = document.querySelector<HTMLElement>('[data-testid="editor-scroller"]')!
      const target = [...scroller.querySelectorAll('.ml-editor-body > p')].find((p) => p.textContent?.startsWith(`Paragraph ${n} `))!
      scroller.scrollTop += target.getBoundingClientRect().top - scroller.getBoundingClientRect().top - 60
    }, target)
    // Blocks that come into view take their real heights in the next frames: read it once the
    // view holds still.
    let seen = ''
    await expect
      .poll(async () => {
        await app.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
        const now = `${await firstShown()} at ${await app.page.evaluate(() => document.querySelector('[data-testid="editor-scroller"]')!.scrollTop)}`
        const still = now === seen
        seen = now
        return still
      })
      .toBe(true)
    const before = await firstShown()
    const shownFirst = Number(/^Paragraph (\d+) /.exec(before ?? '')?.[1])
    expect(shownFirst).toBeGreaterThanOrEqual(target - 10)
    expect(shownFirst).toBeLessThan(target + 10)
    await app.page.getByTestId('mode-switch').click()
    await source.waitFor()
    await app.page.getByTestId('mode-switch').click()
    await expect.poll(shown).toContain(last)
    await expect.poll(firstShown, { timeout: 10_000 }).toBe(before)

    // The pane stores the position 200 ms after the last scroll: wait until the scroller has been
    // still for longer than that (a listener added after the pane's hears each scroll after it).
    await app.page.evaluate(
      () =>
        new Promise<void>((resolve) => {
          const scroller = document.querySelector<HTMLElement>('[data-testid="editor-scroller"]')!
          let timer = 0
          const still = () => {
            clearTimeout(timer)
            timer = window.setTimeout(() => {
              scroller.removeEventListener('scroll', still)
              resolve()
            }, 400)
          }
          scroller.addEventListener('scroll', still, { passive: true })
          still()
        }),
    )
    await writeNote(app, 'Other', 'Another note')
    await openNote(app, 'Long read')
    await expect.poll(shown).toContain(last)
    await expect.poll(firstShown, { timeout: 10_000 }).toBe(before)
  })

  it('text typed on one device of an account appears on the other after a sync', async () => {
    const phrase = generatePhrase()
    const a = await suite.signedInPage(phrase)
    const b = await suite.signedInPage(phrase)
    await writeNote(a, 'Shared plan', 'Meet at the harbour at nine')
    await expect.poll(() => listText(a), { timeout: SAVED_TIMEOUT }).toContain('harbour')
    // A run on each device: A pushes, then B pulls (the runner's "back online" trigger).
    const row = noteRow(b, 'Shared plan')
    const online = () => window.dispatchEvent(new Event('online'))
    await expect
      .poll(
        async () => {
          await a.page.evaluate(online)
          await b.page.evaluate(online)
          return row.count()
        },
        { timeout: 90_000, interval: 1_000 },
      )
      .toBe(1)
    await row.click()
    await expect.poll(() => body(b).innerText(), { timeout: 30_000 }).toContain('Meet at the harbour at nine')
  })
})
