// The settings sheets in Chromium, on a page of their own (e2e/fixtures/settingsSheets):
// the chosen date format, the chosen language, the spell-check switch and the
// report link are painted in the look's accent colours, in light, dark and a
// built-in theme; screenshots of each look go to test-artifacts/settings-sheets.
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { type Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { type FixturePage, serveFixturePage } from './harness'

const ARTIFACTS = join(import.meta.dirname, '../../../test-artifacts/settings-sheets')

let fixture: FixturePage

beforeAll(async () => {
  fixture = await serveFixturePage('settingsSheets')
})

afterAll(async () => {
  await fixture?.close()
})

type Rgba = [number, number, number, number]

/** The look's colour token ("r g b") as opaque RGBA. */
function token(page: Page, name: string): Promise<Rgba> {
  return page.evaluate((n) => {
    const [r, g, b] = getComputedStyle(document.documentElement).getPropertyValue(n).trim().split(/\s+/).map(Number)
    return [r, g, b, 255] as [number, number, number, number]
  }, name)
}

/** An element's computed colour as the RGBA bytes Chromium paints it with (transparent is 0 0 0 0). */
function painted(page: Page, selector: string, property: 'backgroundColor' | 'color' | 'borderTopColor'): Promise<Rgba> {
  return page.evaluate(
    ([sel, prop]) => {
      const el = document.querySelector(sel)
      if (!el) throw new Error(`no element ${sel}`)
      const ctx = Object.assign(document.createElement('canvas'), { width: 1, height: 1 }).getContext('2d')!
      ctx.fillStyle = getComputedStyle(el)[prop as 'color']
      ctx.fillRect(0, 0, 1, 1)
      return [...ctx.getImageData(0, 0, 1, 1).data] as [number, number, number, number]
    },
    [selector, property] as const,
  )
}

const DATE_CHOSEN = '[aria-labelledby=ml-date-order] [aria-checked=true]'
const DATE_AUTOMATIC = '[aria-labelledby=ml-date-order] [role=radio]:first-child'
const LANGUAGE_CHOSEN = '[aria-labelledby=ml-language-title] [aria-checked=true]'

describe('accent colours of the settings sheets', () => {
  it.each(['light', 'dark', 'theme-slate'])('%s: the chosen items stand on the accent', async (look) => {
    const context = await fixture.browser.newContext({ viewport: { width: 1000, height: 1400 }, locale: 'en-US' })
    try {
      const page = await context.newPage()
      page.on('pageerror', (e) => console.error('[sheets page]', e.message))
      await page.goto(`${fixture.url}?look=${look}`)
      await page.locator('[data-ml-sheet=language]').waitFor()
      const fill = await token(page, '--ml-accent-fill')
      const accent = await token(page, '--ml-accent')
      const onAccent = await token(page, '--ml-on-accent')

      // The date format: a filled accent ground with on-accent text, and it moves with the choice.
      expect(await painted(page, DATE_CHOSEN, 'backgroundColor')).toEqual(fill)
      expect(await painted(page, DATE_CHOSEN, 'color')).toEqual(onAccent)
      const yearFirst = page.getByRole('radio', { name: /^Year first/ })
      await yearFirst.click()
      await expect.poll(() => yearFirst.getAttribute('aria-checked')).toBe('true')
      expect(await painted(page, DATE_CHOSEN, 'backgroundColor')).toEqual(fill)
      expect(await painted(page, DATE_AUTOMATIC, 'backgroundColor')).toEqual([0, 0, 0, 0])

      // The language: an accent border and ring over an accent tint.
      expect(await painted(page, LANGUAGE_CHOSEN, 'borderTopColor')).toEqual(accent)
      const tint = await painted(page, LANGUAGE_CHOSEN, 'backgroundColor')
      expect(tint[3]).toBeGreaterThan(20)
      expect(tint[3]).toBeLessThan(45)
      // A faint colour is stored premultiplied, so its channels come back a little rounded.
      for (let i = 0; i < 3; i++) expect(Math.abs(tint[i] - accent[i])).toBeLessThanOrEqual(10)

      expect(await painted(page, '[role=switch][aria-checked=true]', 'backgroundColor')).toEqual(fill)
      expect(await painted(page, '[data-setting="language.reportMistake"]', 'color')).toEqual(accent)

      mkdirSync(ARTIFACTS, { recursive: true })
      await page.screenshot({ path: join(ARTIFACTS, `settings-sheets-${look}.png`), fullPage: true, animations: 'disabled' })
    } finally {
      await context.close()
    }
  })
})
