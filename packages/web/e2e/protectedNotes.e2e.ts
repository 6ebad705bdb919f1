// PIN-protected notes in Chromium against the harness's own sync service: a protected note that
// arrives on a device without the PIN offers to set one; the PIN opens it, it locks again once
// the PIN timeout has passed (the page's clock run on), nothing of it is on the page while
// locked, and moving it to the trash asks for the PIN first.
import { bytesToHex, deriveLocalDataKey, generatePhrase, phraseToSeed } from '@marrowleaf/crypto'
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { signedIn, trustedWith } from './accounts'
import { type AppPage, type Harness, type Page, localStoreProbe, startHarness } from './harness'

const GATE_TEXT = 'Enter your 4-digit PIN to unlock this item. The unlock lasts for the timeout you set in Security.'
const TITLE = 'Diary of a protected week'
const BODY = 'nobody should read these words'
const SIGN_IN_TIMEOUT = 60_000

vi.setConfig({ testTimeout: 240_000 })

let h: Harness
let probe = ''
const pages: AppPage[] = []

beforeAll(async () => {
  probe = await localStoreProbe()
  h = await startHarness({ service: true })
})
afterEach(async (ctx) => {
  for (const app of pages.splice(0)) {
    if (ctx.task.result?.state === 'fail') await app.report()
    await app.close().catch(() => {})
  }
})
afterAll(async () => {
  await h?.close()
})

async function device(phrase: string): Promise<AppPage> {
  const app = await h.open('/', { storage: trustedWith(phrase) })
  pages.push(app)
  await signedIn(app, SIGN_IN_TIMEOUT)
  return app
}

/** A protected note written into the device's database with the store's own code (as a pull writes one). */
async function protectedNote(app: AppPage, phrase: string): Promise<void> {
  await app.page.evaluate(probe)
  const key = bytesToHex(deriveLocalDataKey(phraseToSeed(phrase)))
  await app.page.evaluate(
    async ([k, title, body]) => {
      const p = (globalThis as unknown as { MlStoreProbe: { unlock(k: string): void; createProtected(t: string, b: string): Promise<string> } }).MlStoreProbe
      p.unlock(k)
      await p.createProtected(title, body)
    },
    [key, TITLE, BODY] as [string, string, string],
  )
}

// The protected note's own row: a new account's sample notes may sit beside it, in any order.
const row = (page: Page) => page.locator('[data-region="list"] [data-item-id]', { hasText: TITLE })
const gate = (page: Page) => page.getByTestId('protected-gate')
const html = (page: Page) => page.content()

async function typePin(page: Page, pin: string, field = page.getByTestId('protected-gate-input')) {
  await field.fill(pin)
}

describe('protected notes', () => {
  it('a device without the PIN offers "Set a PIN"; the PIN opens the note, which locks after the timeout and asks before the trash', async () => {
    const phrase = generatePhrase()
    const app = await device(phrase)
    const page = app.page
    await protectedNote(app, phrase)
    await page.clock.install()
    await page.reload()
    await signedIn(app, SIGN_IN_TIMEOUT)

    // Locked away: the row and the editor show its title only; the page holds nothing of its body.
    await row(page).click()
    await gate(page).waitFor()
    expect(await page.getByText('Set a PIN', { exact: true }).count()).toBe(1)
    let shown = await html(page)
    expect(await page.getByTestId('note-title').inputValue()).toBe(TITLE)
    expect(shown).not.toContain(BODY)

    // Setting the PIN here opens it.
    await page.getByTestId('pin-bootstrap-new').fill('1234')
    await page.getByTestId('pin-bootstrap-again').fill('1234')
    await page.getByRole('button', { name: 'Set PIN' }).click()
    // Open: the gate gives way and the title can be edited again.
    await expect.poll(() => page.getByTestId('note-title').isEditable(), { timeout: 30_000 }).toBe(true)
    expect(await gate(page).count()).toBe(0)
    expect(await page.getByTestId('note-title').inputValue()).toBe(TITLE)
    expect(await page.evaluate(() => localStorage.getItem('marrowleaf.pinHash'))).toBeTruthy()

    // The PIN timeout (5 minutes by default) passes: the gate takes the note's place.
    await page.clock.fastForward('05:10')
    await gate(page).waitFor()
    expect(await page.getByTestId('protected-gate-subtitle').textContent()).toBe(GATE_TEXT)
    shown = await html(page)
    expect(await page.getByTestId('note-title').inputValue()).toBe(TITLE)
    expect(shown).not.toContain(BODY)

    // A wrong PIN keeps it closed; the right one opens it.
    await typePin(page, '9999')
    await page.getByText('Incorrect PIN. Try again.').waitFor()
    expect(await html(page)).not.toContain(BODY)
    await typePin(page, '1234')
    // Open: the gate gives way and the title can be edited again.
    await expect.poll(() => page.getByTestId('note-title').isEditable(), { timeout: 30_000 }).toBe(true)
    expect(await gate(page).count()).toBe(0)
    expect(await page.getByTestId('note-title').inputValue()).toBe(TITLE)
    await expect.poll(async () => (await html(page)).includes(BODY), { timeout: 30_000 }).toBe(true)

    // Locked again, moving it to the trash asks for the PIN.
    await page.clock.fastForward('05:10')
    await gate(page).waitFor()
    await page.getByTestId('options-button').click()
    await page.getByRole('menuitem', { name: 'Delete' }).click()
    const prompt = page.getByTestId('unlock-prompt')
    await prompt.waitFor()
    expect(await page.getByText('PIN required').count()).toBeGreaterThan(0)
    expect(await page.getByText('Enter your PIN to delete this protected item.').count()).toBe(1)
    await typePin(page, '1234', prompt.getByTestId('protected-gate-input'))
    await page.getByRole('button', { name: 'Confirm Delete' }).click()
    await prompt.waitFor({ state: 'detached' })
    await expect.poll(() => row(page).count(), { timeout: 30_000 }).toBe(0)
  })

  it('a share menu open when the note locks goes with it', async () => {
    const phrase = generatePhrase()
    const app = await device(phrase)
    const page = app.page
    await protectedNote(app, phrase)
    await page.clock.install()
    await page.reload()
    await signedIn(app, SIGN_IN_TIMEOUT)
    await row(page).click()
    await gate(page).waitFor()
    await page.getByTestId('pin-bootstrap-new').fill('1234')
    await page.getByTestId('pin-bootstrap-again').fill('1234')
    await page.getByRole('button', { name: 'Set PIN' }).click()
    // Open: the gate gives way and the title can be edited again.
    await expect.poll(() => page.getByTestId('note-title').isEditable(), { timeout: 30_000 }).toBe(true)
    expect(await gate(page).count()).toBe(0)
    expect(await page.getByTestId('note-title').inputValue()).toBe(TITLE)

    await page.getByTestId('share-button').click()
    await page.getByTestId('share-menu').waitFor()
    await page.clock.fastForward('05:10')
    await gate(page).waitFor()
    expect(await page.getByTestId('share-menu').count()).toBe(0)
    const shown = await html(page)
    expect(await page.getByTestId('note-title').inputValue()).toBe(TITLE)
    expect(shown).not.toContain(BODY)
  })

  it('Protect without a PIN opens Security at its PIN tab, saying why, and protects nothing', async () => {
    const phrase = generatePhrase()
    const app = await device(phrase)
    const page = app.page
    await page.getByRole('button', { name: 'New item' }).first().click()
    await page.getByTestId('note-title').fill(TITLE)
    await expect.poll(() => row(page).count(), { timeout: 30_000 }).toBe(1)
    await page.getByTestId('options-button').click()
    await page.getByRole('menuitemcheckbox', { name: 'Protect' }).or(page.getByRole('menuitem', { name: 'Protect' })).click()
    const security = page.getByRole('dialog', { name: 'Security' })
    await security.waitFor()
    await security.getByText('Protected notes need a PIN, because the lock travels to your other devices and your fingerprint does not.').waitFor()
    expect(await page.evaluate(() => localStorage.getItem('marrowleaf.pinHash'))).toBeNull()
    expect(await page.locator('[data-region="list"] [data-item-id]').getByLabel('Protected by PIN').count()).toBe(0)
  })

  it('a second device gets the protected note before the PIN and offers to set one', async () => {
    const phrase = generatePhrase()
    const first = await device(phrase)
    await protectedNote(first, phrase)
    // The first device sends it (read again, then a sync after the edit pause).
    await first.page.reload()
    await signedIn(first, SIGN_IN_TIMEOUT)
    const second = await device(phrase)
    await expect.poll(() => row(second.page).count(), { timeout: 90_000, interval: 2_000 }).toBe(1)
    await row(second.page).click()
    await gate(second.page).waitFor()
    expect(await second.page.getByText('Set a PIN', { exact: true }).count()).toBe(1)
    expect(await html(second.page)).not.toContain(BODY)
    expect(await second.page.getByTestId('note-title').inputValue()).toBe(TITLE)
  })
})
