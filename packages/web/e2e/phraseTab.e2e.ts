// The security settings' Phrase tab in Chromium: in the application's Security dialog against the
// harness's sync service, and on a page of its own (e2e/fixtures/phraseTab). The PIN gate comes
// first, the revealed phrase seals itself exactly 60 seconds after "Show my phrase", and the
// files it saves (the .txt of 20 lines, the 320 px QR picture).
import { readFileSync } from 'node:fs'
import { generatePhrase } from '@marrowleaf/crypto'
import { type Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { signedIn, trustedWith } from './accounts'
import { useFixturePage } from './fixtureSuite'
import { type Harness, startHarness } from './harness'

const suite = useFixturePage('phraseTab')

async function openTab({ pin, clock = false }: { pin?: string; clock?: boolean } = {}): Promise<{ page: Page; phrase: string }> {
  const context = await suite.newContext({ viewport: { width: 900, height: 1000 }, locale: 'en-US', acceptDownloads: true })
  const page = await context.newPage()
  page.on('pageerror', (e) => console.error('[phrase tab page]', e.message))
  // Fake timers that move only when the test says so.
  if (clock) {
    await page.clock.install()
    await page.clock.pauseAt(Date.now() + 60_000)
  }
  const phrase = generatePhrase()
  const query = new URLSearchParams({ phrase, ...(pin ? { pin } : {}) })
  await page.goto(`${suite.url()}?${query}`)
  await page.locator('[data-fixture-ready]').waitFor()
  return { page, phrase }
}

const words = (page: Page) => page.locator('[data-word]').allTextContents()

/** Types a PIN into the four cells, from the first. */
const enterPin = (page: Page, pin: string) => enterPinCells(page, pin, 'PIN 1')

async function enterPinCells(page: Page, pin: string, firstLabel: string) {
  const first = page.getByLabel(firstLabel, { exact: true })
  await expect.poll(() => first.isEnabled()).toBe(true)
  await first.click()
  await page.keyboard.type(pin)
}

const TXT_LINES = (phrase: string) => [
  'Marrowleaf recovery phrase',
  '',
  ...phrase.split(' ').map((w, i) => `${i + 1}. ${w}`),
  '',
  'All 12 words on one line:',
  phrase,
  '',
  'These 12 words are the only way into your notes. Store this file somewhere safe and never share it.',
  '',
]

describe('the Phrase tab of the Security dialog', () => {
  let h: Harness
  beforeAll(async () => {
    h = await startHarness({ service: true })
  })
  afterAll(async () => {
    await h?.close()
  })

  it('asks for the PIN first, seals the phrase exactly 60 seconds after "Show my phrase", and saves the .txt of 20 lines', async () => {
    const phrase = generatePhrase()
    const app = await h.open('/', { storage: trustedWith(phrase) })
    await signedIn(app)
    const { page } = app
    await page.getByTestId('footer-security').click()
    await page.getByRole('button', { name: 'Set a PIN', exact: true }).click()
    await enterPin(page, '1234')
    await enterPinCells(page, '1234', 'PIN (2) 1')
    await page.getByRole('button', { name: 'Save PIN' }).click()
    await page.getByText('PIN saved.').waitFor({ timeout: 15_000 })
    // Setting the PIN unlocked it for the re-ask time; that time is over.
    await page.evaluate(() => sessionStorage.removeItem('marrowleaf.pinUnlockedAt'))

    await page.getByRole('radio', { name: 'Phrase', exact: true }).click()
    await page.getByText('Enter your 4-digit PIN to view your phrase.').waitFor()
    expect(await page.getByRole('button', { name: 'Show my phrase' }).count()).toBe(0)
    expect(await words(page)).toEqual([])
    await enterPin(page, '9999')
    await page.getByText('Incorrect PIN. Try again.').waitFor({ timeout: 10_000 })
    await expect.poll(() => page.getByLabel('PIN 1', { exact: true }).inputValue()).toBe('')
    await enterPin(page, '1234')
    await page.getByRole('button', { name: 'Show my phrase' }).waitFor({ timeout: 10_000 })

    await page.clock.install()
    await page.clock.pauseAt(Date.now() + 1_000)
    await page.getByRole('button', { name: 'Show my phrase' }).click()
    expect(await words(page)).toEqual(phrase.split(' '))
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Download .txt' }).click()])
    expect(download.suggestedFilename()).toBe('marrowleaf-recovery-phrase.txt')
    expect(readFileSync((await download.path())!, 'utf8').split('\n')).toEqual(TXT_LINES(phrase))
    await page.clock.runFor(59_999)
    await page.getByRole('button', { name: 'Hide my phrase · 1s' }).waitFor()
    expect(await words(page)).toHaveLength(12)
    await page.clock.runFor(1)
    await page.getByRole('button', { name: 'Show my phrase' }).waitFor()
    expect(await words(page)).toEqual([])
    await app.close()
  })
})

describe('the Phrase tab on its own page', () => {
  it('asks for the PIN first, refuses a wrong one, and shows the sealed phrase after the right one', async () => {
    const { page, phrase } = await openTab({ pin: '1234' })
    await page.getByText('Enter your 4-digit PIN to view your phrase.').waitFor()
    expect(await page.getByRole('button', { name: 'Show my phrase' }).count()).toBe(0)
    expect(await words(page)).toEqual([])
    expect(await page.content()).not.toContain(phrase.split(' ').slice(0, 2).join('+'))

    await enterPin(page, '9999')
    await page.getByText('Incorrect PIN. Try again.').waitFor()
    expect(await page.evaluate(() => localStorage.getItem('marrowleaf.pinFailCount'))).toBe('1')
    await expect.poll(() => page.getByLabel('PIN 1', { exact: true }).inputValue()).toBe('')
    await enterPin(page, '1234')
    await page.getByRole('button', { name: 'Show my phrase' }).waitFor()
    expect(await page.getByText('It hides itself again after a minute.').count()).toBe(1)
    expect(await page.evaluate(() => localStorage.getItem('marrowleaf.pinFailCount'))).toBeNull()
    await page.getByRole('button', { name: 'Show my phrase' }).click()
    expect(await words(page)).toEqual(phrase.split(' '))
  })

  it('seals the phrase again exactly 60 seconds after "Show my phrase", counting down', async () => {
    const { page, phrase } = await openTab({ pin: '1234', clock: true })
    await enterPin(page, '1234')
    await page.getByRole('button', { name: 'Show my phrase' }).click()
    expect(await words(page)).toEqual(phrase.split(' '))
    await page.getByRole('button', { name: 'Hide my phrase · 60s' }).waitFor()
    await page.clock.runFor(1_000)
    await page.getByRole('button', { name: 'Hide my phrase · 59s' }).waitFor()
    await page.clock.runFor(58_999)
    await page.getByRole('button', { name: 'Hide my phrase · 1s' }).waitFor()
    expect(await words(page)).toHaveLength(12)
    await page.clock.runFor(1)
    await page.getByRole('button', { name: 'Show my phrase' }).waitFor()
    expect(await words(page)).toEqual([])
    expect(await page.content()).not.toContain(phrase.split(' ')[0] + '+')
  })

  it('downloads the phrase as a .txt of 20 lines', async () => {
    const { page, phrase } = await openTab()
    // No PIN on this device: the sealed card suggests one, and opens without asking.
    await page.getByText('Set a PIN to lock this screen for good.').waitFor()
    await page.getByRole('button', { name: 'Show my phrase' }).click()
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Download .txt' }).click()])
    expect(download.suggestedFilename()).toBe('marrowleaf-recovery-phrase.txt')
    const lines = readFileSync((await download.path())!, 'utf8').split('\n')
    expect(lines).toHaveLength(20)
    expect(lines).toEqual(TXT_LINES(phrase))
  })

  it('draws the QR at 180 px with its history notice and saves the 320 px picture', async () => {
    const { page } = await openTab()
    await page.getByRole('button', { name: 'Show my phrase' }).click()
    await page.getByRole('button', { name: 'Show QR code' }).click()
    const shown = page.getByRole('img', { name: 'QR code of your sign-in link' })
    expect(await shown.boundingBox()).toMatchObject({ width: 180, height: 180 })
    await page.getByText("Scan it with Marrowleaf's QR sign-in. A phone's camera opens it in a browser, which may keep the link in its history.").waitFor()
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Save QR' }).click()])
    expect(download.suggestedFilename()).toBe('marrowleaf-phrase-qr.png')
    const png = readFileSync((await download.path())!)
    expect([...png.subarray(1, 4)].map((c) => String.fromCharCode(c)).join('')).toBe('PNG')
    // The IHDR chunk: width and height as 4-byte big-endian numbers.
    expect([png.readUInt32BE(16), png.readUInt32BE(20)]).toEqual([320, 320])
  })
})
