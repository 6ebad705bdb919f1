// Opening note links in the application: a title two notes share, a missing note created from
// the link, and a link to a heading of another note.
import { generatePhrase } from '@marrowleaf/crypto'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { signedIn, trustedWith } from './accounts'
import { type AppPage, type Harness, startHarness } from './harness'

let h: Harness

beforeAll(async () => {
  h = await startHarness({ service: true })
})

afterAll(async () => {
  await h?.close()
})

const body = (app: AppPage) => app.page.locator('[data-region="editor"] .ml-editor-body')
const title = (app: AppPage) => app.page.getByTestId('note-title')
const link = (app: AppPage, target: string) => body(app).locator(`[data-type="wikiLink"]`).filter({ hasText: target }).first()

/** A new note whose body is written as Markdown in the source editor, then shown formatted. */
async function writeNote(app: AppPage, heading: string, markdown: string): Promise<void> {
  await app.page.getByRole('button', { name: 'New item' }).first().click()
  await expect.poll(() => title(app).inputValue()).toBe('')
  await title(app).fill(heading)
  await app.page.getByTestId('mode-switch').click()
  await app.page.locator('[data-ml-source]').fill(markdown)
  await app.page.getByTestId('mode-switch').click()
  await body(app).waitFor()
  await expect.poll(() => app.page.locator(`[data-region="list"] [data-item-id][aria-label="${heading}"]`).count(), { timeout: 15_000 }).toBe(1)
}

describe('note links', () => {
  it('a title two notes share opens the ambiguity dialog; a missing one offers to create it', async () => {
    const app = await h.open('/', { storage: trustedWith(generatePhrase()) })
    await signedIn(app)
    await writeNote(app, 'Trip', 'First trip')
    await app.page.getByRole('button', { name: 'New item' }).first().click()
    await expect.poll(() => title(app).inputValue()).toBe('')
    await title(app).fill('Trip')
    await body(app).click()
    await app.page.keyboard.type('Second trip')
    await expect.poll(() => app.page.locator('[data-region="list"] [data-item-id][aria-label="Trip"]').count(), { timeout: 15_000 }).toBe(2)
    await writeNote(app, 'Links', '[[Trip]] and [[Paris]]')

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
    await expect.poll(() => app.page.locator('[data-region="list"] [data-item-id][aria-label="Paris"]').count(), { timeout: 15_000 }).toBe(1)
    await app.close()
  })

  it('a link to a heading of another note opens it scrolled to that heading', async () => {
    const app = await h.open('/', { storage: trustedWith(generatePhrase()) })
    await signedIn(app)
    const filler = Array.from({ length: 60 }, (_, i) => `Line ${i} of the first part`).join('\n\n')
    await writeNote(app, 'Journey', `# Start\n\n${filler}\n\n# Day 1\n\nThe first day`)
    await writeNote(app, 'Plan', 'See [[Journey#Day 1]]')
    await link(app, 'Day 1').click()
    await expect.poll(() => title(app).inputValue()).toBe('Journey')
    const heading = body(app).locator('h1', { hasText: 'Day 1' })
    await expect
      .poll(() =>
        heading.evaluate((el) => {
          const scroller = el.closest('[data-testid="editor-scroller"]')!.getBoundingClientRect()
          const r = el.getBoundingClientRect()
          return r.top >= scroller.top && r.bottom <= scroller.bottom
        }),
      )
      .toBe(true)
    // The caret is in the heading.
    expect(await app.page.evaluate(() => window.getSelection()?.anchorNode?.parentElement?.closest('h1')?.textContent)).toBe('Day 1')
    await app.close()
  })
})
