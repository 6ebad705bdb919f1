// Themes in the application in Chromium, signed in against the harness's sync service: the
// Design menu in the footer, the builder's live preview, saving, starring and switching, a
// hard-to-read pasted code, and a saved theme reaching a second browser of the account.
import { generatePhrase } from '@marrowleaf/crypto'
import type { Page } from 'playwright-core'
import { describe, expect, it } from 'vitest'
import { signedIn, trustedWith } from './accounts'
import { useSignedInApp } from './appSuite'
import { startHarness } from './harness'

const app = useSignedInApp()

const token = (page: Page, name: string) =>
  page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name)

async function openDesignMenu(page: Page) {
  await page.getByTestId('footer-appearance').click()
  await page.getByTestId('design-menu').waitFor()
}

async function openDesignPane(page: Page) {
  await openDesignMenu(page)
  await page.getByTestId('design-open-design').click()
  await page.getByRole('dialog', { name: 'Settings' }).locator('[data-settings-pane="design"]').waitFor()
  await page.getByTestId('appearance-design').waitFor()
}

describe('themes', () => {
  it('the Design menu in dark mode with no favourites offers three "Add favorite"', async () => {
    const { page } = await app.signedInPage()
    await openDesignMenu(page)
    await page.getByTestId('design-menu').getByRole('radio', { name: 'Dark' }).click()
    await expect.poll(() => page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(true)
    // Unstar the three default favourites from the design pane.
    await page.getByTestId('design-open-design').click()
    const dark = page.getByTestId('gallery-dark')
    for (const choice of ['default', 'soft-dark', 'navy-depths']) {
      await dark.locator(`[data-choice="${choice}"] [data-testid=theme-star]`).click()
      await expect.poll(() => dark.locator(`[data-choice="${choice}"] [data-testid=theme-star]`).getAttribute('aria-pressed')).toBe('false')
    }
    await page.keyboard.press('Escape')
    await openDesignMenu(page)
    await expect.poll(() => page.getByTestId('design-add-favorite').count()).toBe(3)
    expect(await page.getByTestId('design-add-favorite').first().innerText()).toContain('Add favorite')
  })

  it('builds a theme live, cancels back, then saves, stars and switches to it from the Design menu; a second browser gets it', async () => {
    const phrase = generatePhrase()
    const { page } = await app.signedInPage(phrase)
    await openDesignMenu(page)
    await page.getByTestId('design-menu').getByRole('radio', { name: 'Light' }).click()
    const before = await token(page, '--ml-accent')
    await page.getByTestId('design-open-design').click()
    await page.getByTestId('theme-new').click()
    const builder = page.getByTestId('theme-builder')
    await builder.waitFor()

    // The accent moves at once; Cancel puts the stored look back.
    const accent = builder.getByTestId('theme-seed-accent').locator('input:not([type=color])')
    await accent.fill('#7A1F5C')
    await expect.poll(() => token(page, '--ml-accent')).toBe('122 31 92')
    await builder.getByTestId('theme-builder-close').click()
    await builder.waitFor({ state: 'detached' })
    await expect.poll(() => token(page, '--ml-accent')).toBe(before)

    // Again, and save it.
    await page.getByTestId('theme-new').click()
    await builder.waitFor()
    await builder.getByTestId('theme-builder-name').fill('Plum ink')
    await builder.getByTestId('theme-seed-accent').locator('input:not([type=color])').fill('#7A1F5C')
    const save = builder.getByTestId('theme-builder-save')
    await expect.poll(() => save.isEnabled()).toBe(true)
    await save.click()
    await expect.poll(() => save.innerText()).toContain('Saved')
    await builder.getByTestId('theme-builder-close').click()
    await expect.poll(() => token(page, '--ml-accent')).toBe('122 31 92')

    // Star it, go back to a built-in, and switch to it from the Design menu.
    const light = page.getByTestId('gallery-light')
    const card = light.locator('[data-testid=theme-card]', { hasText: 'Plum ink' })
    await card.getByTestId('theme-star').click()
    await light.locator('[data-choice="slate"] button[aria-pressed]').first().click()
    await expect.poll(() => token(page, '--ml-accent')).toBe('67 56 202')
    await page.keyboard.press('Escape')
    await openDesignMenu(page)
    await page.getByTestId('design-menu').getByRole('button', { name: 'Plum ink' }).click()
    await expect.poll(() => token(page, '--ml-accent')).toBe('122 31 92')

    // Another browser of the account gets it through the settings sync and applies it when chosen.
    const second = (await app.signedInPage(phrase)).page
    await second.getByTestId('footer-appearance').click()
    await second.getByTestId('design-menu').getByRole('radio', { name: 'Light' }).click()
    await second.getByTestId('design-open-design').click()
    const secondCard = second.getByTestId('gallery-light').locator('[data-testid=theme-card]', { hasText: 'Plum ink' })
    await secondCard.waitFor({ timeout: 90_000 })
    await secondCard.locator('button[aria-pressed]').first().click()
    await expect.poll(() => token(second, '--ml-accent')).toBe('122 31 92')
  })

  it('a hard-to-read pasted code offers only "Open in the builder"', async () => {
    const { page } = await app.signedInPage()
    await openDesignPane(page)
    await page.getByTestId('theme-paste-open').click()
    const field = page.getByTestId('theme-paste')
    await field.getByTestId('theme-paste-input').fill('ml1:Faint:FFFFFF,F5F5F5,E5E5E5,0A0A0A,6A6A6A,C8D8F0')
    await expect.poll(() => field.getByTestId('theme-paste-status').innerText()).toContain('hard to read')
    expect(await field.getByTestId('theme-paste-save').count()).toBe(0)
    await field.getByRole('button', { name: 'Open in the builder' }).click()
    await page.getByTestId('theme-builder').waitFor()
    expect(await page.getByTestId('theme-builder-save').isDisabled()).toBe(true)
  })
})

describe('the quick switcher', () => {
  it('typing the theme word lists every theme first; choosing one applies it to its mode', async () => {
    const { page } = await app.signedInPage()
    await openDesignMenu(page)
    await page.getByTestId('design-menu').getByRole('radio', { name: 'Light' }).click()
    await page.keyboard.press('Escape')
    await page.keyboard.press('Control+k')
    const input = page.getByTestId('quick-switcher-input')
    await input.fill('theme')
    const rows = page.getByTestId('quick-switcher-row')
    await expect.poll(() => rows.first().getAttribute('data-kind')).toBe('theme')
    await expect.poll(() => page.locator('[data-testid=quick-switcher-row][data-kind=theme]').count()).toBeGreaterThan(6)
    await input.fill('theme ')
    await expect.poll(() => page.locator('[data-testid=quick-switcher-row][data-kind=theme]').count()).toBe(6)
    await input.fill('slate')
    await page.locator('[data-testid=quick-switcher-row][data-kind=theme]', { hasText: 'Slate' }).click()
    await expect.poll(() => token(page, '--ml-accent')).toBe('67 56 202')
  })
})

describe('the lists pane', () => {
  it('its reset shows every view again in the default order', async () => {
    const { page } = await app.signedInPage()
    await openDesignMenu(page)
    await page.getByTestId('design-open-lists').click()
    await page.getByTestId('appearance-lists').getByRole('tab', { name: 'Sidebar and All' }).click()
    const table = page.getByTestId('sidebar-table')
    const order = () => table.locator('tbody tr').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-view')))
    await table.waitFor()
    const stock = await order()
    expect(stock.slice(0, 3)).toEqual(['dashboard', 'home', 'starred'])
    const tasks = table.locator('tr[data-view="tasks"]')
    await tasks.getByRole('checkbox').first().uncheck()
    await tasks.getByRole('button', { name: /Move up/ }).click()
    await expect.poll(order).not.toEqual(stock)
    const sidebar = page.locator('[data-region="sidebar"]')
    await expect.poll(() => sidebar.innerText()).not.toContain('Tasks')
    const reset = page.getByTestId('appearance-lists').getByRole('button', { name: 'Reset to defaults' })
    await reset.click()
    await page.getByTestId('appearance-lists').getByRole('button', { name: 'Confirm reset' }).click()
    await expect.poll(order).toEqual(stock)
    expect(await table.locator('input[type=checkbox]:not(:checked)').count()).toBe(await table.locator('tr[data-view="archive"] input:not(:checked)').count())
    await expect.poll(() => sidebar.innerText()).toContain('Tasks')
  })
})

describe('the tray row on the desktop', () => {
  it('a refused set_tray_mode leaves the switch off with the host\'s reason', async () => {
    const h = await startHarness({ service: true })
    try {
      const desk = await h.open('/', { storage: trustedWith(generatePhrase()), native: true })
      await signedIn(desk, 60_000)
      const { page } = desk
      await page.evaluate(() => {
        const double = (window as unknown as { __FW_DOUBLE__: { handle(c: string, f: () => unknown): void } }).__FW_DOUBLE__
        double.handle('set_tray_mode', () => {
          throw 'tray icon: no status notifier host'
        })
      })
      await openDesignMenu(page)
      await page.getByTestId('design-open-editor').click()
      await page.getByTestId('appearance-editor').getByRole('tab', { name: 'Behavior' }).click()
      const row = page.locator('[data-setting="appearance.tray"]')
      const toggle = row.getByRole('switch')
      await toggle.click()
      await expect.poll(() => row.innerText()).toContain('tray icon: no status notifier host')
      expect(await toggle.isChecked()).toBe(false)
      expect((await desk.storage())['marrowleaf.trayMode']).toBe('0')
      const calls = (await desk.nativeCalls()).filter((c) => c.cmd === 'set_tray_mode')
      expect(calls.length).toBeGreaterThan(0)
      await desk.close()
      // The web build has no tray row.
      const { page: web } = await app.signedInPage()
      await openDesignMenu(web)
      await web.getByTestId('design-open-editor').click()
      await web.getByTestId('appearance-editor').getByRole('tab', { name: 'Behavior' }).click()
      await web.getByTestId('appearance-behavior').waitFor()
      expect(await web.locator('[data-setting="appearance.tray"]').count()).toBe(0)
    } finally {
      await h.close()
    }
  })
})
