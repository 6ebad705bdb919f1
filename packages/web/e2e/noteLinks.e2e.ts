// Opening note links in the application: a title two notes share, a missing note created from
// the link, a link to a heading of another note, and the connections panel of linked notes.
import { describe, expect, it } from 'vitest'
import { SAVED_TIMEOUT, editorBody as body, noteRow, noteTitle as title, useSignedInApp, writeNote } from './appSuite'
import type { AppPage } from './harness'

const link = (app: AppPage, target: string) => body(app).locator(`[data-type="wikiLink"]`).filter({ hasText: target }).first()

describe('note links', () => {
  const suite = useSignedInApp()

  it('a title two notes share opens the ambiguity dialog; a missing one offers to create it', async () => {
    const app = await suite.signedInPage()
    await writeNote(app, 'Trip', 'First trip', { markdown: true })
    // A second note of the same title, typed: the list then has two rows titled "Trip".
    await writeNote(app, 'Trip', 'Second trip')
    expect(await noteRow(app, 'Trip').count()).toBe(2)
    await writeNote(app, 'Links', '[[Trip]] and [[Paris]]', { markdown: true })

    await link(app, 'Trip').click()
    const ambiguous = app.page.getByRole('dialog', { name: 'Two notes share that title' })
    await ambiguous.waitFor()
    expect(await ambiguous.innerText()).toContain('More than one note is titled “Trip”')
    await ambiguous.getByRole('button', { name: 'Close' }).last().click()
    await expect.poll(() => ambiguous.count()).toBe(0)
    expect(await title(app).inputValue()).toBe('Links')

    await link(app, 'Paris').click()
    const create = app.page.getByRole('dialog', { name: 'Create note?' })
    await create.waitFor()
    expect(await create.innerText()).toContain('No note titled “Paris” exists.')
    await create.getByRole('button', { name: 'Create note' }).click()
    await expect.poll(() => title(app).inputValue()).toBe('Paris')
    await expect.poll(() => noteRow(app, 'Paris').count(), { timeout: SAVED_TIMEOUT }).toBe(1)
  })

  // The long note lays out only the blocks near the view: its heading is still found and scrolled to.
  it.each([
    ['a note', 60, false],
    ['a long note', 1600, true],
  ] as const)('a link to a heading of %s opens it scrolled to that heading', async (_, lines, large) => {
    const app = await suite.signedInPage()
    const filler = Array.from({ length: lines }, (_, i) => `Line ${i} of the first part${large ? ', told at length: the river, the garden and the window in the morning light, by the door.' : ''}`).join('\n\n')
    await writeNote(app, 'Journey', `# Start\n\n${filler}\n\n# Day 1\n\nThe first day\n\n${filler}`, { markdown: true, large })
    await expect.poll(() => body(app).locator('p').count()).toBe(lines * 2 + 1)
    expect(await body(app).evaluate((el) => el.hasAttribute('data-long-body'))).toBe(large)
    await writeNote(app, 'Plan', 'See [[Journey#Day 1]]', { markdown: true })
    await link(app, 'Day 1').click()
    await expect.poll(() => title(app).inputValue()).toBe('Journey')
    const heading = body(app).locator('h1', { hasText: 'Day 1' })
    // At the top of the view, just below the bars that stay there (not under them). The heading
    // is drawn again when it flashes: a node that left the page is looked up again.
    const place = () =>
      heading.evaluate((el) => {
        const scroller = el.closest<HTMLElement>('[data-testid="editor-scroller"]')
        if (!scroller) return 'redrawn'
        const view = scroller.getBoundingClientRect()
        const edge = Math.max(view.top, ...[...scroller.querySelectorAll('.sticky')].map((e) => e.getBoundingClientRect().bottom))
        const r = el.getBoundingClientRect()
        const belowEdge = Math.round(r.top - edge)
        return r.bottom <= view.bottom && scroller.scrollTop > 0 && belowEdge >= 0 && belowEdge < 8 ? 'in place' : `${belowEdge} px below the bars`
      })
    await expect.poll(place).toBe('in place')
    // The caret is in the heading.
    expect(await app.page.evaluate(() => window.getSelection()?.anchorNode?.parentElement?.closest('h1')?.textContent)).toBe('Day 1')
  })

  it('a linked note shows the connections pill; the panel lists both directions and its entries open the notes', async () => {
    const app = await suite.signedInPage()
    await writeNote(app, 'Harbour', 'Boats and nets', { markdown: true })
    await writeNote(app, 'Route', 'Via [[Harbour]] to [[Lighthouse]]', { markdown: true })
    const pill = app.page.getByRole('button', { name: 'Connections', exact: true })
    const panel = app.page.getByRole('complementary', { name: 'Connections' })
    // The pill shows once the linking body is saved and the items are read again.
    await pill.waitFor({ timeout: SAVED_TIMEOUT })
    await pill.click()
    const linksTo = panel.getByTestId('connections-links-to')
    await linksTo.waitFor()
    await expect.poll(() => linksTo.innerText()).toMatch(/Links to\s*2\s*Harbour\s*Lighthouse\s*Not created yet/)
    expect(await panel.getByTestId('connections-linked-from').count()).toBe(0)

    await linksTo.getByRole('button', { name: 'Harbour' }).click()
    await expect.poll(() => title(app).inputValue()).toBe('Harbour')
    // The panel stays open from note to note.
    const linkedFrom = panel.getByTestId('connections-linked-from')
    await expect.poll(() => linkedFrom.innerText()).toMatch(/Linked from\s*1\s*Route/)
    await linkedFrom.getByRole('button', { name: 'Route' }).click()
    await expect.poll(() => title(app).inputValue()).toBe('Route')

    await panel.getByRole('button', { name: 'Hide connections' }).click()
    await expect.poll(() => panel.count()).toBe(0)
    await pill.waitFor()
  })
})
