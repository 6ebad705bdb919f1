// The app lock in Chromium against the harness's sync service: a PIN set in Security with
// "Lock app on open" locks the next start, keeps no phrase outside the wrap, refuses attempts
// after five wrong PINs, opens with the right one, and after ten failures offers the recovery
// view, whose phrase clears the PIN.
import { generatePhrase } from '@marrowleaf/crypto'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { screenOf, signedIn, trustedWith } from './accounts'
import { type AppPage, type Harness, type Page, startHarness } from './harness'

let h: Harness

beforeAll(async () => {
  h = await startHarness({ service: true })
})

afterAll(async () => {
  await h?.close()
})

const stored = (page: Page, key: string) => page.evaluate((k) => localStorage.getItem(k), key)

async function typePin(page: Page, pin: string, label = 'PIN 1') {
  const first = page.getByLabel(label, { exact: true })
  await expect.poll(() => first.isEnabled(), { timeout: 10_000 }).toBe(true)
  await first.click()
  await page.keyboard.type(pin)
}

async function lockedWithPin(app: AppPage): Promise<void> {
  const { page } = app
  await page.getByTestId('footer-security').click()
  await page.getByRole('button', { name: 'Set a PIN', exact: true }).click()
  await typePin(page, '1234')
  await typePin(page, '1234', 'PIN (2) 1')
  await page.getByRole('button', { name: 'Save PIN' }).click()
  await page.getByText('PIN saved.').waitFor({ timeout: 15_000 })
  await page.getByRole('radio', { name: 'Lock', exact: true }).click()
  await page.getByRole('switch', { name: 'Lock app on open' }).click({ force: true })
  await typePin(page, '1234')
  await expect.poll(() => stored(page, 'marrowleaf.phrase'), { timeout: 15_000 }).toBeNull()
}

async function wrongPins(page: Page, count: number) {
  for (let i = 0; i < count; i++) {
    const before = Number((await stored(page, 'marrowleaf.pinFailCount')) ?? 0)
    await typePin(page, '9999')
    await expect.poll(async () => Number((await stored(page, 'marrowleaf.pinFailCount')) ?? 0), { timeout: 10_000 }).toBe(before + 1)
  }
}

describe('the app lock', () => {
  it('locks the next start with the PIN, holds off after five wrong PINs and opens with the right one', async () => {
    const phrase = generatePhrase()
    const app = await h.open('/', { storage: trustedWith(phrase) })
    await signedIn(app)
    await lockedWithPin(app)
    const { page } = app
    await page.clock.install()
    await page.reload()
    await expect.poll(() => screenOf(page), { timeout: 15_000 }).toBe('lockScreen')
    await page.getByText('Enter your PIN to continue.').waitFor()
    expect(await stored(page, 'marrowleaf.phrase')).toBeNull()
    expect(await stored(page, 'marrowleaf.pin.iterations')).toBe('600000')

    await wrongPins(page, 5)
    await page.getByText('Too many attempts. Try again in 30s.').waitFor({ timeout: 10_000 })
    await page.clock.fastForward('00:31')
    await expect.poll(() => page.getByLabel('PIN 1', { exact: true }).isEnabled(), { timeout: 10_000 }).toBe(true)
    await typePin(page, '1234')
    await signedIn(app)
    await app.close()
  })

  it('after ten failures opens the recovery view, whose phrase unlocks and clears the PIN', async () => {
    const phrase = generatePhrase()
    const app = await h.open('/', { storage: trustedWith(phrase) })
    await signedIn(app)
    await lockedWithPin(app)
    const { page } = app
    await page.clock.install()
    await page.reload()
    await expect.poll(() => screenOf(page), { timeout: 15_000 }).toBe('lockScreen')
    for (let round = 0; round < 6; round++) {
      await wrongPins(page, round === 0 ? 5 : 1)
      if (round < 5) await page.clock.fastForward('30:00')
    }
    await page.getByText('Enter your 12-word recovery phrase. It unlocks the app and clears the PIN.').waitFor({ timeout: 10_000 })
    await page.getByLabel('Recovery phrase').fill(phrase)
    await page.getByRole('button', { name: 'Unlock' }).click()
    await signedIn(app)
    await expect.poll(() => stored(page, 'marrowleaf.pinHash'), { timeout: 15_000 }).toBeNull()
    expect(await stored(page, 'marrowleaf.pin.wrapped')).toBeNull()
    await app.close()
  })
})
