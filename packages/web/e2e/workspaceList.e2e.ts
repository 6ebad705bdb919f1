// The list pane in the application itself, signed in against the harness's sync
// service over notes sealed in the page's database: its rows are revealed 100 at a
// time and its search answers.
import { generatePhrase } from '@marrowleaf/crypto'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { createNotes, signedIn, trustedWith } from './accounts'
import { type Harness, localStoreProbe, startHarness } from './harness'

let h: Harness
let probe = ''

beforeAll(async () => {
  probe = await localStoreProbe()
  h = await startHarness({ service: true })
})

afterAll(async () => {
  await h?.close()
})

describe('the workspace list', () => {
  it('shows the stored notes 100 rows at a time and finds one by a word of its title', async () => {
    const phrase = generatePhrase()
    const app = await h.open('/', { storage: trustedWith(phrase) })
    await signedIn(app)
    const titles = Array.from({ length: 150 }, (_, i) => (i === 42 ? 'Lighthouse keeper' : `Note ${i}`))
    await createNotes(app, probe, phrase, titles)
    await app.page.reload()
    await signedIn(app)
    const list = app.page.locator('[data-region="list"]')
    const rows = list.locator('.ml-list-scroll [data-item-id]')
    // 100 rows, or as many as reach the open item's row, which is always drawn.
    const drawnAsSpecified = () =>
      rows.evaluateAll((els) => {
        const open = els.findIndex((e) => e.getAttribute('aria-selected') === 'true')
        return els.length === Math.max(100, open + 1) ? 'yes' : `${els.length} rows, open at ${open}`
      })
    await expect.poll(drawnAsSpecified, { timeout: 30_000 }).toBe('yes')
    await list.locator('.ml-list-scroll').evaluate((el) => el.scrollTo(0, el.scrollHeight))
    await expect.poll(() => rows.count()).toBe(150)

    await list.getByRole('searchbox').fill('lighth')
    await expect.poll(() => rows.evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')))).toEqual(['Lighthouse keeper'])
    // Inside a word: through the plain-text copies.
    await list.getByRole('searchbox').fill('ouse kee')
    await expect.poll(() => rows.evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')))).toEqual(['Lighthouse keeper'])
    await app.close()
  })
})
