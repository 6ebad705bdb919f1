// Find and replace in the application's editors: the bars from their shortcuts, the marks in
// the rich editor and over the source text, Escape kept in the editor, replace all stored, and
// the source editor's replacement undone by the browser's own undo; in a long note, highlights
// drawn in parts and only the last query's left.
import { describe, expect, it } from 'vitest'
import { MAX_DECORATED } from '@/items/searchPlugin'
import { SAVED_TIMEOUT, editorBody as body, listText, openNote, reload, useSignedInApp, writeNote } from './appSuite'
import type { AppPage } from './harness'

const counter = (app: AppPage) => app.page.getByTestId('match-counter')

describe('find and replace', () => {
  const suite = useSignedInApp()

  it('in the rich editor: marks, steps, Escape stays, replace all is stored', async () => {
    const app = await suite.signedInPage()
    await writeNote(app, 'Animals', 'The cat sat. Another cat ran. A dog barked.')
    await app.page.keyboard.press('Control+f')
    const field = app.page.getByTestId('find-field')
    await expect.poll(() => field.evaluate((el) => el === document.activeElement)).toBe(true)
    await app.page.keyboard.type('CAT')
    await expect.poll(() => counter(app).innerText()).toBe('1/2')
    expect(await body(app).locator('.ml-search-hit').allInnerTexts()).toEqual(['cat', 'cat'])
    expect(await body(app).locator('.ml-search-hit-current').innerText()).toBe('cat')
    await app.page.keyboard.press('Enter')
    await expect.poll(() => counter(app).innerText()).toBe('2/2')

    // Escape in the bar neither closes the bar nor the note.
    await app.page.keyboard.press('Escape')
    expect(await app.page.getByTestId('find-bar').count()).toBe(1)
    expect(await app.page.getByTestId('note-title').inputValue()).toBe('Animals')

    await app.page.keyboard.press('Control+h')
    await app.page.getByTestId('replace-field').waitFor()
    await expect.poll(() => app.page.getByTestId('find-field').inputValue()).toBe('CAT')
    await app.page.getByTestId('replace-field').fill('fox')
    await app.page.getByTestId('replace-all').click()
    await expect.poll(() => app.page.getByTestId('replaced-count').innerText()).toBe('2 replaced')
    await expect.poll(() => body(app).innerText()).toBe('The fox sat. Another fox ran. A dog barked.')
    await app.page.getByTestId('close-find').click()
    expect(await body(app).locator('.ml-search-hit').count()).toBe(0)

    await expect.poll(() => listText(app), { timeout: SAVED_TIMEOUT }).toContain('The fox sat')
    await reload(app)
    await openNote(app, 'Animals')
    await expect.poll(() => body(app).innerText()).toBe('The fox sat. Another fox ran. A dog barked.')
  })

  it('in the source editor: the marks sit over their words, and the browser undoes a replacement', async () => {
    const app = await suite.signedInPage()
    await writeNote(app, 'Source', 'First cat line')
    await app.page.getByTestId('mode-switch').click()
    const area = app.page.locator('[data-ml-source]')
    await area.waitFor()
    await area.click()
    await app.page.keyboard.press('Control+End')
    await app.page.keyboard.press('Enter')
    await app.page.keyboard.type('and a second cat')
    await app.page.keyboard.press('Control+h')
    await app.page.getByTestId('find-field').fill('cat')
    await expect.poll(() => counter(app).innerText()).toBe('1/2')

    // Each mark covers its word in the text area: the copy wraps and measures as the area does.
    const marks = app.page.locator('[data-testid="source-overlay"] mark')
    const boxes = await marks.evaluateAll((els) => els.map((e) => e.getBoundingClientRect().toJSON() as DOMRect))
    const words = await area.evaluate((el: HTMLTextAreaElement) => {
      const probe = document.createElement('div')
      const style = getComputedStyle(el)
      for (const p of ['font', 'lineHeight', 'whiteSpace', 'overflowWrap', 'padding', 'width', 'letterSpacing'] as const) probe.style[p] = style[p]
      probe.style.position = 'absolute'
      const r = el.getBoundingClientRect()
      probe.style.left = `${r.left + scrollX}px`
      probe.style.top = `${r.top + scrollY}px`
      const text = el.value
      const out: { left: number; top: number }[] = []
      for (let at = text.indexOf('cat'); at >= 0; at = text.indexOf('cat', at + 3)) {
        probe.textContent = ''
        probe.append(text.slice(0, at))
        const span = document.createElement('span')
        span.textContent = 'cat'
        probe.append(span)
        document.body.append(probe)
        const b = span.getBoundingClientRect()
        out.push({ left: b.left, top: b.top })
        probe.remove()
      }
      return out
    })
    expect(boxes).toHaveLength(2)
    boxes.forEach((box, i) => {
      expect(Math.abs(box.left - words[i].left)).toBeLessThan(2)
      expect(Math.abs(box.top - words[i].top)).toBeLessThan(2)
    })

    await app.page.getByTestId('replace-field').fill('dog')
    await app.page.getByTestId('replace-all').click()
    await expect.poll(() => area.inputValue()).toBe('First dog line\nand a second dog')
    await area.focus()
    await app.page.keyboard.press('Control+z')
    await expect.poll(() => area.inputValue()).toBe('First cat line\nand a second cat')
  })

  it('in a note long enough to be laid out only near the view: stepping to a hit far down shows it in the middle of the view', async () => {
    const app = await suite.signedInPage()
    const lines = Array.from({ length: 1800 }, (_, i) => `Line ${i} of the river, the garden and the window in the morning light, by the door and the letter.`)
    lines[1650] += ' Here the harbour lies.'
    lines[40] += ' Far off a harbour.'
    await writeNote(app, 'Harbours', lines.join('\n\n'), { large: true })
    expect(await body(app).evaluate((el) => el.hasAttribute('data-long-body'))).toBe(true)
    await app.page.keyboard.press('Control+f')
    await app.page.getByTestId('find-field').fill('harbour')
    await expect.poll(() => counter(app).innerText()).toBe('1/2')
    await app.page.keyboard.press('Enter')
    await expect.poll(() => counter(app).innerText()).toBe('2/2')
    const hit = body(app).locator('.ml-search-hit-current')
    const place = () =>
      hit.evaluate((el) => {
        // The middle of what is seen of the body, below the bars that stay at its top.
        const scroller = el.closest<HTMLElement>('[data-testid="editor-scroller"]')!
        const view = scroller.getBoundingClientRect()
        const edge = Math.max(view.top, ...[...scroller.querySelectorAll('.sticky')].map((e) => e.getBoundingClientRect().bottom))
        const r = el.getBoundingClientRect()
        return { text: el.closest('p')!.textContent!.slice(0, 10), middle: Math.round((r.top + r.bottom) / 2 - (edge + view.bottom) / 2) }
      })
    await expect.poll(async () => (await place()).text).toBe('Line 1650 ')
    await expect.poll(async () => Math.abs((await place()).middle)).toBeLessThan(30)
  })

  it('in a long note: the highlights of a new query arrive in parts, and the last query typed alone stays marked', async () => {
    const app = await suite.signedInPage()
    const hits = MAX_DECORATED + 100
    await writeNote(app, 'Long', Array.from({ length: hits }, (_, i) => `cat ${i} dog`).join('\n\n'), { markdown: true })
    await app.page.keyboard.press('Control+f')
    const field = app.page.getByTestId('find-field')
    await expect.poll(() => field.evaluate((el) => el === document.activeElement)).toBe(true)
    await app.page.keyboard.type('cat')
    await expect.poll(() => counter(app).innerText()).toBe(`1/${hits}`)
    // More than one task's share: the rest follows in later tasks, up to the window.
    await expect.poll(() => body(app).locator('.ml-search-hit').count(), { timeout: 30_000 }).toBe(MAX_DECORATED)
    expect(await body(app).locator('.ml-search-hit-current').innerText()).toBe('cat')

    // Typed over while parts are on their way: only the last query's hits stay marked.
    await field.fill('dog')
    await field.fill('do')
    await expect.poll(() => counter(app).innerText()).toBe(`1/${hits}`)
    await expect
      .poll(async () => new Set(await body(app).locator('.ml-search-hit').allInnerTexts()), { timeout: 30_000 })
      .toEqual(new Set(['do']))
    await expect.poll(() => body(app).locator('.ml-search-hit').count(), { timeout: 30_000 }).toBe(MAX_DECORATED)

    await app.page.getByTestId('close-find').click()
    await expect.poll(() => body(app).locator('.ml-search-hit').count()).toBe(0)
  })
})
