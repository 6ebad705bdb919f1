// The onboarding in Chromium against the harness's own sync service: a new phrase with its text
// file and QR, the import step, OAuth on the desktop with the custody choice, a hand-off link,
// the bot challenge, and the device limit across browsers and over another account's notes.
import { bytesToHex, deriveAuthPassword, deriveSigningKey, generatePhrase, phraseToSeed } from '@marrowleaf/crypto'
import { readFile } from 'node:fs/promises'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { createNotes, screenOf, signedIn, storedRowCount, trustedWith } from './accounts'

// The sample notes a new account starts with.
const SAMPLE_COUNT = 10
import { type AppPage, type FixturePage, type Harness, type Page, localStoreProbe, serveFixturePage, startHarness } from './harness'
import { answerProvider, openProviderPage, testClient } from '@/test/serviceAccounts'

let h: Harness
let qr: FixturePage
let qrPage: Page
let probe = ''

beforeAll(async () => {
  ;[h, qr, probe] = await Promise.all([startHarness({ service: true }), serveFixturePage('qr'), localStoreProbe()])
  qrPage = await qr.browser.newPage()
  await qrPage.goto(qr.url)
  await qrPage.waitForFunction(() => typeof window.qrEncode === 'function')
})

afterAll(async () => {
  await qr?.close()
  await h?.close()
})

afterEach(async () => {
  await h.service!.hook('limits', { captcha: false, device_limit: 2 })
})

const ENGLISH = { 'marrowleaf.language': 'en' }
// The notes table of the service: routed away where a test needs notes that stay unsynced.
const NOTES_ROUTE = '**/rest/v1/notes*'
const qrOf = async (text: string) => Buffer.from((await qrPage.evaluate((t) => window.qrEncode(t), text)).split(',')[1], 'base64')
const decodeQr = (png: Buffer) => qrPage.evaluate((url) => window.qrDecode(url), `data:image/png;base64,${png.toString('base64')}`)
const pngSize = (png: Buffer) => [png.readUInt32BE(16), png.readUInt32BE(20)]
const alertText = (page: Page) => page.getByRole('alert').first().textContent()

/** Console lines and page errors of a page, to look for what must never appear there. */
function consoleOf(page: Page): string[] {
  const lines: string[] = []
  page.on('console', (m) => lines.push(m.text()))
  page.on('pageerror', (e) => lines.push(e.message))
  return lines
}

async function importPhrase(app: AppPage, text: string): Promise<void> {
  await app.page.getByRole('button', { name: 'Phrase login' }).click()
  await app.page.getByLabel('Recovery phrase').fill(text)
  await app.page.getByRole('button', { name: 'Continue' }).click()
}

/** Reads, as the account of `phrase`, how many notes the service holds for it. */
async function serviceNotesOf(phrase: string): Promise<() => Promise<number | undefined>> {
  const seed = phraseToSeed(phrase)
  const pubkey = bytesToHex((await deriveSigningKey(seed)).publicKey)
  const client = testClient(h.service!)
  const signIn = () => client.auth.signInWithPassword({ email: `${pubkey}@accounts.marrowleaf.invalid`, password: deriveAuthPassword(seed) })
  let signed = false
  return async () => {
    // The account exists once the page's sign-in made it.
    if (!signed) signed = !(await signIn()).error
    return signed ? (await client.from('notes').select('id').eq('user_pubkey', pubkey)).data?.length : undefined
  }
}

async function uploadQr(app: AppPage, png: Buffer): Promise<void> {
  await app.page.getByTestId('import-qr-upload').setInputFiles({ name: 'code.png', mimeType: 'image/png', buffer: png })
}

describe('creating an account', () => {
  it('needs the stored-safely box, saves the phrase as a text file and a QR of its link, and reaches the workspace', async () => {
    const app = await h.open('/', { storage: ENGLISH })
    await app.page.getByRole('button', { name: 'Generate a phrase' }).click()
    const words = await app.page.locator('[data-step=create] [data-word]').allTextContents()
    expect(words).toHaveLength(12)
    const phrase = words.join(' ')
    const next = app.page.getByRole('button', { name: 'Continue' })
    expect(await next.isDisabled()).toBe(true)

    const [txt] = await Promise.all([app.page.waitForEvent('download'), app.page.getByRole('button', { name: 'Download .txt' }).click()])
    expect(txt.suggestedFilename()).toBe('marrowleaf-recovery-phrase.txt')
    const lines = (await readFile((await txt.path())!, 'utf8')).split('\n')
    expect(lines).toHaveLength(20)
    expect(lines.slice(2, 14)).toEqual(words.map((w, i) => `${i + 1}. ${w}`))
    expect(lines[16]).toBe(phrase)
    expect(lines[19]).toBe('')

    const [png] = await Promise.all([app.page.waitForEvent('download'), app.page.getByRole('button', { name: 'Download QR' }).click()])
    expect(png.suggestedFilename()).toBe('marrowleaf-phrase-qr.png')
    const bytes = await readFile((await png.path())!)
    expect(pngSize(bytes)).toEqual([320, 320])
    expect(await decodeQr(bytes)).toBe(`${h.url}/#phrase=${words.join('+')}`)

    await app.page.getByText("I've stored my phrase safely.").click()
    expect(await next.isDisabled()).toBe(false)
    await next.click()
    await signedIn(app)
    expect(await app.page.evaluate(() => sessionStorage.getItem('marrowleaf.phraseImport'))).toBeNull()
    await app.close()
  })
})

describe('the import step', () => {
  it('signs in a phrase in capitals with extra spaces', async () => {
    const phrase = generatePhrase()
    const app = await h.open('/', { storage: ENGLISH })
    await importPhrase(app, `   ${phrase.toUpperCase().split(' ').join('    ')}  `)
    await signedIn(app)
    // The typed phrase opened an empty account: the first sync says so once and spends the tab's flag.
    await app.page.getByRole('dialog', { name: 'New vault created' }).getByRole('button', { name: 'Got it' }).click()
    await expect.poll(() => app.page.evaluate(() => sessionStorage.getItem('marrowleaf.phraseImport'))).toBeNull()
    await app.close()
  })

  it('refuses 11 words, reads a phrase QR into the field and refuses the QR of a web address', async () => {
    const phrase = generatePhrase()
    const app = await h.open('/', { storage: ENGLISH })
    await importPhrase(app, phrase.split(' ').slice(0, 11).join(' '))
    await expect.poll(() => alertText(app.page)).toBe('Invalid phrase. Check spelling and word order.')
    expect(await screenOf(app.page)).toBe('onboarding')

    const field = app.page.getByLabel('Recovery phrase')
    expect(await field.getAttribute('spellcheck')).toBe('false')
    expect(await field.getAttribute('autocapitalize')).toBe('none')
    await uploadQr(app, await qrOf('https://example.com/menu'))
    await expect.poll(() => alertText(app.page)).toBe("That QR isn't a Marrowleaf sign-in code.")
    await uploadQr(app, await qrOf(`https://marrowleaf.app/#phrase=${phrase.split(' ').join('+')}`))
    await expect.poll(() => field.inputValue()).toBe(phrase)
    await app.close()
  })
})

describe('OAuth on the web', () => {
  it('leaves the buttons usable again after going back from the provider', async () => {
    const app = await h.open('/', { storage: ENGLISH })
    await app.page.getByRole('button', { name: 'Continue with Google' }).click()
    await app.page.waitForURL(/\/auth\/v1\/authorize/)
    await app.page.goBack()
    const google = app.page.getByRole('button', { name: 'Continue with Google' })
    await expect.poll(() => google.count()).toBe(1)
    expect(await google.isEnabled()).toBe(true)
    expect(await app.page.getByRole('button', { name: 'Redirecting...' }).count()).toBe(0)
    await app.close()
  })
})

describe('OAuth on the desktop', () => {
  /** Presses "Continue with Google", lets the stand-in provider answer and pastes the code. */
  async function googleSignIn(app: AppPage, email: string): Promise<void> {
    await app.page.getByRole('button', { name: 'Continue with Google' }).click()
    await expect.poll(() => app.page.getByRole('heading', { name: 'Enter one-time code' }).count()).toBe(1)
    const opened = await app.page.evaluate(() => window.__FW_DOUBLE__!.opened)
    expect(opened).toHaveLength(1)
    const authorize = new URL(opened[0])
    expect(authorize.pathname).toBe('/auth/v1/authorize')
    expect(authorize.searchParams.get('provider')).toBe('google')
    const page = await openProviderPage(`${h.service!.origin}${authorize.pathname}${authorize.search}`)
    const answer = await answerProvider(h.service!, page.flow, 'allow', email)
    const code = answer.location!.searchParams.get('code')!
    await app.page.getByLabel('Paste the code').fill(code)
    await app.page.getByLabel('Paste the code').press('Enter')
  }

  it('opens the browser, takes the pasted code and keeps the key with the service on the default choice', async () => {
    const app = await h.open('/', { native: true, storage: ENGLISH })
    await expect.poll(() => app.page.locator('[data-providers] button[data-provider]').count()).toBe(3)
    const order = await app.page.locator('[data-providers] button[data-provider]').evaluateAll((els) => els.map((e) => e.getAttribute('data-provider')))
    expect(order).toEqual(['google', 'apple', 'github'])
    await googleSignIn(app, `custodial-${crypto.randomUUID()}@example.com`)
    await expect.poll(() => app.page.getByRole('heading', { name: 'Signed in with Google' }).count(), { timeout: 20_000 }).toBe(1)
    expect(await app.page.getByRole('radio', { name: /Keep it simple/ }).getAttribute('aria-checked')).toBe('true')
    await app.page.getByRole('button', { name: 'Continue' }).click()
    await signedIn(app)
    expect(await app.page.getByTestId('phrase-once').count()).toBe(0)
    await app.close()
  })

  it('shows the new phrase once after "Maximum security & privacy"', async () => {
    const app = await h.open('/', { native: true, storage: ENGLISH })
    await googleSignIn(app, `self-${crypto.randomUUID()}@example.com`)
    await app.page.getByRole('radio', { name: /Maximum security & privacy/ }).click({ timeout: 20_000 })
    await app.page.getByRole('button', { name: 'Continue' }).click()
    await signedIn(app)
    const shown = (await app.page.getByTestId('phrase-once').locator('p[dir=ltr]').textContent())!.split(' ')
    expect(shown).toHaveLength(12)
    await app.page.reload()
    await signedIn(app)
    expect(await app.page.getByTestId('phrase-once').count()).toBe(0)
    await app.close()
  })

  it('shows the new phrase once and keeps it on the device when the service could not keep it', async () => {
    const app = await h.open('/', { native: true, storage: ENGLISH })
    await app.page.route('**/functions/v1/store-custodial-phrase', (route) =>
      route.request().method() === 'OPTIONS' ? route.fallback() : route.fulfill({ status: 503, json: { error: 'unavailable' } }),
    )
    await googleSignIn(app, `unkept-${crypto.randomUUID()}@example.com`)
    await expect.poll(() => app.page.getByRole('heading', { name: 'Signed in with Google' }).count(), { timeout: 20_000 }).toBe(1)
    await app.page.getByRole('button', { name: 'Continue' }).click()
    await signedIn(app)
    const shown = (await app.page.getByTestId('phrase-once').locator('p[dir=ltr]').textContent({ timeout: 10_000 }))!.split(' ')
    expect(shown).toHaveLength(12)
    await app.page.reload()
    await signedIn(app)
    await app.close()
  })

  it("asks before a new account's custody choice replaces another account's notes here", async () => {
    const a = generatePhrase()
    const app = await h.open('/', { native: true, storage: { ...ENGLISH, ...trustedWith(a) } })
    await signedIn(app)
    // A's sample notes reach the service first: as synced rows, the sign-out drops them.
    const notesOfA = await serviceNotesOf(a)
    await expect.poll(notesOfA, { timeout: 60_000 }).toBe(SAMPLE_COUNT)
    // The service takes no note of A from here on: they stay unsynced, so the sign-out keeps them.
    await app.context.route(NOTES_ROUTE, (route) => route.abort('internetdisconnected'))
    await createNotes(app, probe, a, ['one of A', 'two of A'])
    await app.page.getByRole('button', { name: 'Sign out' }).click()
    await expect.poll(() => screenOf(app.page), { timeout: 20_000 }).toBe('onboarding')
    await app.context.unroute(NOTES_ROUTE)
    expect(await storedRowCount(app.page)).toBe(2)

    await googleSignIn(app, `switching-${crypto.randomUUID()}@example.com`)
    await expect.poll(() => app.page.getByRole('heading', { name: 'Signed in with Google' }).count(), { timeout: 20_000 }).toBe(1)
    await app.page.getByRole('button', { name: 'Continue' }).click()
    const question = app.page.getByRole('heading', { name: 'Switch accounts on this device?' })
    await expect.poll(() => question.count()).toBe(1)
    await app.page.getByRole('button', { name: 'Cancel' }).click()
    await expect.poll(() => question.count()).toBe(0)
    expect(await app.page.getByRole('heading', { name: 'Signed in with Google' }).count()).toBe(1)
    expect(await storedRowCount(app.page)).toBe(2)

    await app.page.getByRole('button', { name: 'Continue' }).click()
    await app.page.getByRole('button', { name: 'Switch account' }).click()
    await signedIn(app)
    // A's notes are gone: what is left are the new account's sample notes.
    await expect.poll(() => storedRowCount(app.page)).toBe(SAMPLE_COUNT)
    await app.close()
  })

  it('offers the QR scanner for pictures only, never asking for a camera', async () => {
    const app = await h.open('/', { native: true, storage: ENGLISH })
    await app.page.evaluate(() => {
      ;(window as unknown as { cameraAsked: number }).cameraAsked = 0
      if (navigator.mediaDevices) {
        navigator.mediaDevices.getUserMedia = () => {
          ;(window as unknown as { cameraAsked: number }).cameraAsked++
          return Promise.reject(new Error('no'))
        }
      }
    })
    await app.page.getByRole('button', { name: 'Phrase login' }).click()
    await app.page.getByRole('button', { name: 'Scan QR with camera' }).click()
    await expect.poll(() => app.page.getByRole('heading', { name: 'Read a sign-in QR from a picture' }).count()).toBe(1)
    expect(await app.page.locator('[data-scanner]').getAttribute('data-scanner')).toBe('upload-only')
    expect(await app.page.locator('video').count()).toBe(0)
    const phrase = generatePhrase()
    await app.page.getByTestId('qr-scanner-upload').setInputFiles({ name: 'qr.png', mimeType: 'image/png', buffer: await qrOf(phrase) })
    await expect.poll(() => app.page.getByLabel('Recovery phrase').inputValue()).toBe(phrase)
    expect(await app.page.evaluate(() => (window as unknown as { cameraAsked: number }).cameraAsked)).toBe(0)
    await app.close()
  })
})

describe('a hand-off link', () => {
  it('asks before signing in, with the fragment gone from the address and the history; Cancel stays signed out', async () => {
    const phrase = generatePhrase()
    const app = await h.open(`/#phrase=${phrase.toUpperCase().split(' ').join('+')}`, { storage: ENGLISH })
    const lines = consoleOf(app.page)
    await expect.poll(() => app.page.getByRole('heading', { name: 'Sign in with scanned QR?' }).count()).toBe(1)
    expect(await app.page.evaluate(() => location.href)).toBe(`${h.url}/`)
    expect(await app.page.getByTestId('masked-phrase').textContent()).not.toContain(phrase.split(' ')[0])
    await app.page.getByRole('button', { name: 'Show words' }).click()
    expect(await app.page.locator('[data-word]').allTextContents()).toEqual(phrase.split(' '))
    await app.page.getByRole('button', { name: 'Cancel' }).click()
    await expect.poll(() => app.page.getByRole('heading', { name: 'Sign in with scanned QR?' }).count()).toBe(0)
    expect(await screenOf(app.page)).toBe('onboarding')
    expect(await app.page.evaluate(() => localStorage.getItem('marrowleaf.currentPubkey'))).toBeNull()
    // The history holds no entry with the fragment: back is the tab's blank start, forward the bare address.
    await app.page.goBack()
    expect(app.page.url()).toBe('about:blank')
    await app.page.goForward()
    expect(app.page.url()).toBe(`${h.url}/`)
    await expect.poll(() => screenOf(app.page)).toBe('onboarding')
    expect(await app.page.getByRole('heading', { name: 'Sign in with scanned QR?' }).count()).toBe(0)
    expect([...lines, ...app.requests, h.service!.log()].filter((l) => l.includes('phrase='))).toEqual([])
    await app.close()
  })

  it("is taken out of the address when it is opened in the application's own tab", async () => {
    const phrase = generatePhrase()
    const app = await h.open('/', { storage: ENGLISH })
    await expect.poll(() => screenOf(app.page)).toBe('onboarding')
    const length = await app.page.evaluate(() => history.length)
    // Opening a link that differs only by its fragment loads no page: only the fragment changes.
    await app.page.evaluate((link) => (location.href = link), `${h.url}/#phrase=${phrase.split(' ').join('+')}`)
    await expect.poll(() => app.page.getByRole('heading', { name: 'Sign in with scanned QR?' }).count()).toBe(1)
    expect(app.page.url()).toBe(`${h.url}/`)
    // The entry the fragment made now holds the bare address; the one before it too.
    expect(await app.page.evaluate(() => history.length)).toBe(length + 1)
    await app.page.getByRole('button', { name: 'Sign in' }).click()
    await signedIn(app)
    await app.page.goBack()
    expect(app.page.url()).toBe(`${h.url}/`)
    await app.close()
  })

  it('offers a fresh challenge after a try whose token was refused, and signs in with the next', async () => {
    await h.service!.hook('limits', { captcha: true })
    const phrase = generatePhrase()
    const app = await h.open(`/#phrase=${phrase.split(' ').join('+')}`, { storage: ENGLISH })
    // The first token is one the service does not know; the next ones are its own.
    let forged = true
    await app.page.route('**/captcha/v1/token', async (route) => {
      if (!forged) return route.fallback()
      forged = false
      await route.fulfill({ json: { token: 'not-from-the-service', expires_in: 120 } })
    })
    const signIn = app.page.getByRole('button', { name: 'Sign in' })
    const widget = app.page.getByRole('button', { name: 'Confirm you are a person' })
    await signIn.click()
    await widget.click({ timeout: 20_000 })
    await expect.poll(() => signIn.isEnabled()).toBe(true)
    await signIn.click()
    await expect.poll(() => alertText(app.page), { timeout: 20_000 }).toBe('Sign-in failed unexpectedly.')
    expect(await signIn.isDisabled()).toBe(true)
    await widget.click({ timeout: 20_000 })
    await expect.poll(() => signIn.isEnabled()).toBe(true)
    await signIn.click()
    await signedIn(app)
    await app.close()
  })

  it('gives up within the sign-in limit when the service never answers, and can be cancelled then', async () => {
    const phrase = generatePhrase()
    const app = await h.open(`/#phrase=${phrase.split(' ').join('+')}`, { storage: ENGLISH, service: 'silent' })
    await app.page.getByRole('button', { name: 'Sign in' }).click()
    expect(await app.page.getByRole('button', { name: 'Cancel' }).isDisabled()).toBe(true)
    // The sign-in's own 15 s limit ends the wait; the poll only gives it room.
    await expect.poll(() => alertText(app.page), { timeout: 30_000 }).toBe('Sign-in timed out. Check your connection and try again.')
    await app.page.getByRole('button', { name: 'Cancel' }).click()
    await expect.poll(() => app.page.getByRole('heading', { name: 'Sign in with scanned QR?' }).count()).toBe(0)
    expect(await screenOf(app.page)).toBe('onboarding')
    await app.close()
  })

  it('signs in after confirming', async () => {
    const phrase = generatePhrase()
    const app = await h.open(`/#phrase=${phrase.split(' ').join('+')}`, { storage: ENGLISH })
    await app.page.getByRole('button', { name: 'Sign in' }).click()
    await signedIn(app)
    await app.close()
  })

  it.each([
    ['11 words', generatePhrase().split(' ').slice(0, 11).join('+')],
    ['a word outside the word list', [...generatePhrase().split(' ').slice(0, 11), 'marrowleaf'].join('+')],
  ])('shows no prompt for %s', async (_what, fragment) => {
    const app = await h.open(`/#phrase=${fragment}`, { storage: ENGLISH })
    await expect.poll(() => screenOf(app.page)).toBe('onboarding')
    await expect.poll(() => app.page.getByRole('heading', { name: 'Sign in or create an account' }).count()).toBe(1)
    expect(await app.page.getByRole('heading', { name: 'Sign in with scanned QR?' }).count()).toBe(0)
    expect(await app.page.evaluate(() => location.hash)).toBe('')
    await app.close()
  })
})

describe('the bot challenge', () => {
  it('shows the widget once and signs in by itself once it has a token', async () => {
    await h.service!.hook('limits', { captcha: true })
    const app = await h.open('/', { storage: ENGLISH })
    const issued: string[] = []
    app.page.on('response', (r) => {
      if (r.url().endsWith('/captcha/v1/token')) void r.json().then((b: { token: string }) => issued.push(b.token))
    })
    await importPhrase(app, generatePhrase())
    const widget = app.page.getByRole('button', { name: 'Confirm you are a person' })
    await widget.click({ timeout: 20_000 })
    await signedIn(app)
    expect(await app.page.getByTestId('bot-challenge').count()).toBe(0)
    // One answer, and a token of its own for each call of the new account's sign-in that is asked
    // (password sign-in, sign-up, link, the sign-in after it): the service takes each once.
    await expect.poll(() => issued.length).toBe(4)
    expect(new Set(issued).size).toBe(4)
    await app.close()
  })

  it('fails with "Sign-in failed unexpectedly." when the service asks again', async () => {
    await h.service!.hook('limits', { captcha: true })
    const app = await h.open('/', { storage: ENGLISH })
    // A token the service does not know: the sign-in with it is refused like one without.
    await app.page.route('**/captcha/v1/token', (route) => route.fulfill({ json: { token: 'not-from-the-service', expires_in: 120 } }))
    await importPhrase(app, generatePhrase())
    await app.page.getByRole('button', { name: 'Confirm you are a person' }).click({ timeout: 20_000 })
    await expect.poll(() => alertText(app.page), { timeout: 20_000 }).toContain('Sign-in failed unexpectedly.')
    expect(await app.page.getByTestId('bot-challenge').count()).toBe(0)
    expect(await app.page.getByRole('button', { name: 'Try again' }).count()).toBe(1)
    await app.close()
  })
})

describe('the device limit', () => {
  it('offers the active devices to a third browser; removing one lets it in and signs the removed one out, its note kept', async () => {
    const phrase = generatePhrase()
    const first = await h.open('/', { locale: 'de-DE', storage: { ...ENGLISH, ...trustedWith(phrase) } })
    await signedIn(first)
    const second = await h.open('/', { locale: 'fr-FR', storage: { ...ENGLISH, ...trustedWith(phrase) } })
    await signedIn(second)
    await createNotes(first, probe, phrase, ['not synced yet'])
    // Beside it, the sample notes the new account's first sync brought.
    await expect.poll(() => storedRowCount(first.page), { timeout: 30_000 }).toBe(SAMPLE_COUNT + 1)

    const third = await h.open('/', { locale: 'en-US', storage: { ...ENGLISH, ...trustedWith(phrase) } })
    await expect.poll(() => screenOf(third.page), { timeout: 30_000 }).toBe('deviceLimit')
    expect(await third.page.getByRole('heading', { name: 'Device limit reached' }).count()).toBe(1)
    const active = third.page.getByRole('list', { name: 'Active devices' }).getByRole('listitem')
    expect(await active.count()).toBe(2)
    const firstId = await first.page.evaluate(async () => {
      const stamp = JSON.parse(localStorage.getItem('marrowleaf.deviceRegisteredAt')!) as { deviceId: string }
      return stamp.deviceId
    })
    const row = third.page.locator(`[data-device-id="${firstId}"]`)
    await row.getByRole('button', { name: 'Remove' }).click()
    await signedIn(third)

    await first.page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')))
    await expect.poll(() => screenOf(first.page), { timeout: 20_000 }).toBe('onboarding')
    // The synced samples go with the sign-out; the unsynced note stays.
    expect(await storedRowCount(first.page)).toBe(1)
    // The one left alone keeps working.
    await second.page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')))
    expect(await screenOf(second.page)).toBe('workspace')
    for (const app of [first, second, third]) await app.close()
  })

  it('lets one of two new browsers in when both remove the same device at once; the other is shown the new list', async () => {
    const phrase = generatePhrase()
    const others = [
      await h.open('/', { locale: 'de-DE', storage: { ...ENGLISH, ...trustedWith(phrase) } }),
      await h.open('/', { locale: 'fr-FR', storage: { ...ENGLISH, ...trustedWith(phrase) } }),
    ]
    for (const other of others) await signedIn(other)
    const racing = [
      await h.open('/', { locale: 'it-IT', storage: { ...ENGLISH, ...trustedWith(phrase) } }),
      await h.open('/', { locale: 'es-ES', storage: { ...ENGLISH, ...trustedWith(phrase) } }),
    ]
    for (const app of racing) await expect.poll(() => screenOf(app.page), { timeout: 30_000 }).toBe('deviceLimit')
    const firstId = await others[0].page.evaluate(() => (JSON.parse(localStorage.getItem('marrowleaf.deviceRegisteredAt')!) as { deviceId: string }).deviceId)
    await Promise.all(racing.map((app) => app.page.locator(`[data-device-id="${firstId}"]`).getByRole('button', { name: 'Remove' }).click()))
    const settled = async () => (await Promise.all(racing.map(async (app) => `${await screenOf(app.page)}:${await app.page.getByRole('alert').count()}`))).sort()
    await expect.poll(settled, { timeout: 20_000 }).toEqual(['deviceLimit:1', 'workspace:0'])
    const loser = (await screenOf(racing[0].page)) === 'deviceLimit' ? racing[0] : racing[1]
    expect(await alertText(loser.page)).toBe('Limit still reached. Try again.')
    // Its list now holds the winner, not the removed device.
    const active = loser.page.getByRole('list', { name: 'Active devices' })
    expect(await active.locator(`[data-device-id="${firstId}"]`).count()).toBe(0)
    expect(await loser.page.getByRole('list', { name: 'Recently removed' }).locator(`[data-device-id="${firstId}"]`).count()).toBe(1)
    await active.getByRole('button', { name: 'Remove' }).first().click()
    await signedIn(loser)
    for (const app of [...others, ...racing]) await app.close()
  })

  it('lets a second tab of the browser in once the first freed a slot, removing nothing more, its data opened', async () => {
    const a = generatePhrase()
    const b = generatePhrase()
    const others = [
      await h.open('/', { locale: 'de-DE', storage: { ...ENGLISH, ...trustedWith(b) } }),
      await h.open('/', { locale: 'fr-FR', storage: { ...ENGLISH, ...trustedWith(b) } }),
    ]
    for (const other of others) await signedIn(other)
    const app = await h.open('/', { storage: { ...ENGLISH, ...trustedWith(a) } })
    await signedIn(app)
    await app.context.route(NOTES_ROUTE, (route) => route.abort('internetdisconnected'))
    await createNotes(app, probe, a, ['one of A'])
    await app.page.getByRole('button', { name: 'Sign out' }).click()
    await expect.poll(() => screenOf(app.page), { timeout: 20_000 }).toBe('onboarding')
    await app.context.unroute(NOTES_ROUTE)
    await importPhrase(app, b)
    await app.page.getByRole('button', { name: 'Switch account' }).click({ timeout: 20_000 })
    await expect.poll(() => screenOf(app.page), { timeout: 30_000 }).toBe('deviceLimit')
    // A second tab starts with the phrase this one keeps, and stops at the limit too.
    const second = await app.context.newPage()
    await second.goto('/')
    await expect.poll(() => screenOf(second), { timeout: 30_000 }).toBe('deviceLimit')

    await app.page.getByRole('list', { name: 'Active devices' }).getByRole('button', { name: 'Remove' }).first().click()
    await signedIn(app)
    await expect.poll(() => screenOf(second), { timeout: 20_000 }).toBe('workspace')
    await expect.poll(() => second.getByTestId('local-notes').textContent()).toBe('0 notes on this device')
    // One device was removed for both tabs: the other one still works.
    for (const other of others) await other.page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')))
    const screens = async () => (await Promise.all(others.map((o) => screenOf(o.page)))).sort()
    await expect.poll(screens, { timeout: 20_000 }).toEqual(['onboarding', 'workspace'])
    for (const other of [...others, app]) await other.close()
  })

  it('gives up a removal the service never answers within the sign-in limit, leaving sign-out usable', async () => {
    const phrase = generatePhrase()
    const others = [
      await h.open('/', { locale: 'de-DE', storage: { ...ENGLISH, ...trustedWith(phrase) } }),
      await h.open('/', { locale: 'fr-FR', storage: { ...ENGLISH, ...trustedWith(phrase) } }),
    ]
    for (const other of others) await signedIn(other)
    const app = await h.open('/', { storage: { ...ENGLISH, ...trustedWith(phrase) } })
    await expect.poll(() => screenOf(app.page), { timeout: 30_000 }).toBe('deviceLimit')
    await app.page.route('**/functions/v1/revoke-device', (route) => (route.request().method() === 'OPTIONS' ? route.fallback() : undefined))
    await app.page.getByRole('list', { name: 'Active devices' }).getByRole('button', { name: 'Remove' }).first().click()
    const signOut = app.page.getByRole('button', { name: 'Sign out' })
    expect(await signOut.isDisabled()).toBe(true)
    // The dialog's own 15 s limit ends the wait; the poll only gives it room.
    await expect.poll(() => alertText(app.page), { timeout: 30_000 }).toBe('Sign-in timed out. Check your connection and try again.')
    expect(await signOut.isEnabled()).toBe(true)
    await signOut.click()
    await expect.poll(() => screenOf(app.page), { timeout: 20_000 }).toBe('onboarding')
    for (const other of [...others, app]) await other.close()
  })

  it('asks to switch, then shows the limit while the other account\'s notes stay; Remove wipes them and opens the account', async () => {
    const a = generatePhrase()
    const b = generatePhrase()
    const others = [
      await h.open('/', { locale: 'de-DE', storage: { ...ENGLISH, ...trustedWith(b) } }),
      await h.open('/', { locale: 'fr-FR', storage: { ...ENGLISH, ...trustedWith(b) } }),
    ]
    for (const other of others) await signedIn(other)

    const app = await h.open('/', { storage: { ...ENGLISH, ...trustedWith(a) } })
    await signedIn(app)
    // A's sample notes reach the service first: as synced rows, the sign-out drops them.
    const notesOfA = await serviceNotesOf(a)
    await expect.poll(notesOfA, { timeout: 60_000 }).toBe(SAMPLE_COUNT)
    // The service takes no note of A from here on: the flush cannot get them out, so they stay.
    await app.context.route(NOTES_ROUTE, (route) => route.abort('internetdisconnected'))
    await createNotes(app, probe, a, ['one of A', 'two of A'])
    await app.page.getByRole('button', { name: 'Sign out' }).click()
    await expect.poll(() => screenOf(app.page), { timeout: 20_000 }).toBe('onboarding')
    await app.context.unroute(NOTES_ROUTE)
    expect(await storedRowCount(app.page)).toBe(2)

    await importPhrase(app, b)
    await app.page.getByRole('button', { name: 'Switch account' }).click({ timeout: 20_000 })
    await expect.poll(() => screenOf(app.page), { timeout: 30_000 }).toBe('deviceLimit')
    expect(await storedRowCount(app.page)).toBe(2)
    await app.page.getByRole('list', { name: 'Active devices' }).getByRole('button', { name: 'Remove' }).first().click()
    await signedIn(app)
    await expect.poll(() => app.page.getByTestId('local-notes').textContent()).toBe('0 notes on this device')
    expect(await storedRowCount(app.page)).toBe(0)
    for (const other of [...others, app]) await other.close()
  })
})
