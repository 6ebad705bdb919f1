// Sign-in in Chromium against the harness's own sync service: the phrase at rest, the start
// with and without the service, the untrusted device, the desktop return page, sign-out
// across tabs, the lock screen's phrase unlock, and an account switch on one device.
import { generatePhrase } from '@marrowleaf/crypto'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { createNotes as createProbeNotes, screenOf, signedIn, storedRowCount, trustedWith } from './accounts'
import { type AppPage, type Harness, type Page, builtDeployment, localStoreProbe, startHarness } from './harness'

let h: Harness
let probe = ''

beforeAll(async () => {
  probe = await localStoreProbe()
  h = await startHarness({ service: true })
})

afterAll(async () => {
  await h?.close()
})

// The sample notes a new account starts with.
const SAMPLE_COUNT = 10

const localNotes = (page: Page) => page.getByTestId('local-notes').textContent()
const everyStored = (page: Page) =>
  page.evaluate(() => JSON.stringify({ local: { ...localStorage }, session: { ...sessionStorage } }))
const createNotes = (app: AppPage, phrase: string, titles: string[]) => createProbeNotes(app, probe, phrase, titles)

describe('the phrase at rest', () => {
  it('wraps a plain stored phrase at start, leaving no run of its words in storage', async () => {
    const phrase = generatePhrase()
    const app = await h.open('/', { storage: trustedWith(phrase) })
    await signedIn(app)
    const stored = await app.page.evaluate(() => localStorage.getItem('marrowleaf.phrase'))
    expect(stored).toMatch(/^mlwrap1:[^:]+:[^:]+$/)
    // Every stored key and value. Single words prove nothing: "phone", "token" and "false" are
    // phrase words, and base64 holds short ones between "/" and "+". Two neighbouring words of the
    // phrase, in whatever form it was written (spaces, a JSON array), never turn up by chance.
    const everything = await app.page.evaluate(() => JSON.stringify([{ ...localStorage }, { ...sessionStorage }]))
    const words = phrase.split(' ')
    for (let i = 1; i < words.length; i++) expect(everything).not.toMatch(new RegExp(`\\b${words[i - 1]}\\W+${words[i]}\\b`))
    await app.close()
  })

  it('keeps an untrusted device\'s phrase and session in sessionStorage only', async () => {
    const phrase = generatePhrase()
    const app = await h.open('/', { storage: { 'marrowleaf.trusted': '0' }, session: { 'marrowleaf.phrase': phrase } })
    await signedIn(app)
    const { local, session } = JSON.parse(await everyStored(app.page)) as Record<string, Record<string, string>>
    expect(session['marrowleaf.phrase']).toMatch(/^mlwrap1:/)
    expect(Object.keys(session).some((k) => /^sb-.+-auth-token$/.test(k))).toBe(true)
    expect(Object.keys(local).filter((k) => k === 'marrowleaf.phrase' || k.startsWith('sb-'))).toEqual([])
    await app.close()
  })
})

describe('the start', () => {
  it('opens the workspace at once from local notes while the service does not answer', async () => {
    const phrase = generatePhrase()
    const first = await h.open('/', { storage: trustedWith(phrase) })
    await signedIn(first)
    await expect.poll(() => localNotes(first.page), { timeout: 30_000 }).toBe(`${SAMPLE_COUNT} notes on this device`)
    await createNotes(first, phrase, ['one', 'two'])
    // From now on the service never answers this browser profile; the page must not wait for it.
    const pending: string[] = []
    await first.context.route(`${builtDeployment().origin}/**`, (route) => {
      pending.push(route.request().url())
    })
    const page = await first.context.newPage()
    await first.page.close()
    await page.goto('/')
    await expect.poll(() => screenOf(page), { timeout: 10_000 }).toBe('workspace')
    await expect.poll(() => localNotes(page)).toBe(`${SAMPLE_COUNT + 2} notes on this device`)
    expect(pending.length).toBeGreaterThan(0) // the sign-in behind it is still waiting
    await first.close()
  })

  it('falls back to the onboarding within 15 s with an empty database and no answer', async () => {
    const app = await h.open('/', { storage: trustedWith(generatePhrase()), service: 'silent' })
    // The sign-in's own 15 s limit ends the wait (the log says so); the poll only gives it room.
    await expect.poll(() => screenOf(app.page), { timeout: 30_000 }).toBe('onboarding')
    const log = await app.page.evaluate(() => localStorage.getItem('marrowleaf.authlog') ?? '')
    expect(log).toContain('auth:boot-demoted')
    expect(log).toContain('Auth timed out - network may be unreachable.')
    await app.close()
  })
})

describe('the desktop return page', () => {
  it('shows the code with no query left in the address', async () => {
    const context = await h.browser.newContext()
    try {
      const page = await context.newPage()
      await page.goto(`${h.service!.origin}/auth/desktop?code=X-code_1`)
      await expect.poll(() => page.locator('#code').textContent()).toBe('X-code_1')
      expect(await page.evaluate(() => location.search)).toBe('')
      expect(await page.evaluate(() => location.href)).toBe(`${h.service!.origin}/auth/desktop`)
      await expect.poll(() => page.locator('#message').textContent()).toBe('Paste this code into Marrowleaf to finish signing in.')
      expect(await page.locator('#copy').textContent()).toBe('Copy')

      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: h.service!.origin })
      await page.locator('#copy').click()
      await expect.poll(() => page.locator('#copy').textContent()).toBe('Copied')
      expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('X-code_1')

      await page.goto(`${h.service!.origin}/auth/desktop?error=access_denied`)
      await expect.poll(() => page.locator('#message').textContent()).toBe('This sign-in did not finish. Start it again in Marrowleaf.')
      expect(await page.locator('#copy').isHidden()).toBe(true)
    } finally {
      await context.close()
    }
  })
})

describe('the desktop return page without a clipboard', () => {
  it('selects the code for copying by hand', async () => {
    const context = await h.browser.newContext({ locale: 'de-DE' })
    try {
      await context.addInitScript(() => {
        Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new Error('refused')) } })
      })
      const page = await context.newPage()
      await page.goto(`${h.service!.origin}/auth/desktop?code=hand-copied`)
      await expect.poll(() => page.locator('#message').textContent()).toBe('Füge diesen Code in Marrowleaf ein, um die Anmeldung abzuschließen.')
      await page.locator('#copy').click()
      await expect.poll(() => page.evaluate(() => getSelection()?.toString())).toBe('hand-copied')
      expect(await page.locator('#copy').textContent()).toBe('Kopieren')
    } finally {
      await context.close()
    }
  })
})

describe('sign-out', () => {
  it('in one of two signed-in tabs shows the onboarding in the other', async () => {
    const app = await h.open('/', { storage: trustedWith(generatePhrase()) })
    await signedIn(app)
    const other = await app.context.newPage()
    await other.goto('/')
    await expect.poll(() => screenOf(other), { timeout: 30_000 }).toBe('workspace')
    await app.page.getByRole('button', { name: 'Sign out' }).click()
    await expect.poll(() => screenOf(app.page), { timeout: 20_000 }).toBe('onboarding')
    await expect.poll(() => screenOf(other), { timeout: 20_000 }).toBe('onboarding')
    expect(await other.evaluate(() => localStorage.getItem('marrowleaf.phrase'))).toBeNull()
    await app.close()
  })
})

describe('a sign-in overtaken by a sign-out', () => {
  it('leaves no session in the tab that was signing in, and ends it on the service', async () => {
    const phraseLogin = async (page: Page, phrase: string) => {
      await page.getByRole('button', { name: 'Phrase login' }).click()
      await page.getByLabel('Recovery phrase').fill(phrase)
      await page.getByRole('button', { name: 'Continue' }).click()
    }
    const [theirs, other] = [generatePhrase(), generatePhrase()]
    // Both accounts exist: the slow password sign-in below answers with a session, and the
    // other tab's sign-in is a short one.
    for (const phrase of [theirs, other]) {
      const first = await h.open('/', { storage: trustedWith(phrase) })
      await signedIn(first)
      await first.close()
    }

    // Untrusted: each tab keeps its own phrase and session, so tab A stays signed out.
    const a = await h.open('/', { storage: { 'marrowleaf.language': 'en', 'marrowleaf.trusted': '0' } })
    const b = await a.context.newPage()
    await b.goto('/')
    await phraseLogin(b, other)
    await expect.poll(() => screenOf(b), { timeout: 30_000 }).toBe('workspace')
    await expect.poll(() => screenOf(a.page)).toBe('onboarding')

    // Every token answer is slow from now on: a refresh of tab B would take a single one.
    await h.service!.hook('faults', { path: '/auth/v1/token', method: 'POST', delay_ms: 8_000 })
    const answered = a.page.waitForResponse((r) => r.url().includes('/auth/v1/token'), { timeout: 30_000 })
    const asked = a.page.waitForRequest((r) => r.url().includes('/auth/v1/token'))
    // A background tab paints no frames: the tab clicked in comes to the front first.
    await a.page.bringToFront()
    await phraseLogin(a.page, theirs)
    await asked
    // Tab B stays in the background, where frames wait: its button is pressed without waiting for one.
    await b.getByRole('button', { name: 'Sign out' }).dispatchEvent('click')
    await expect.poll(() => screenOf(b), { timeout: 20_000 }).toBe('onboarding')
    const { refresh_token } = (await (await answered).json()) as { refresh_token: string }
    await expect.poll(() => a.page.getByRole('alert').first().textContent(), { timeout: 30_000 }).toContain('Sign-in failed unexpectedly.')

    for (const page of [a.page, b]) {
      const stored = JSON.parse(await everyStored(page)) as Record<string, Record<string, string>>
      expect([...Object.keys(stored.local), ...Object.keys(stored.session)].filter((k) => k.startsWith('sb-'))).toEqual([])
    }
    const refreshed = await fetch(`${h.service!.origin}/auth/v1/token?grant_type=refresh_token`, {
      method: 'POST',
      headers: { apikey: h.service!.anonKey, 'content-type': 'application/json' },
      body: JSON.stringify({ refresh_token }),
    })
    expect(refreshed.status).toBe(400)
    await a.close()
  }, 240_000)
  afterEach(async () => {
    await h.service!.hook('faults', { clear: true })
  })
})

describe('the lock screen', () => {
  it('unlocks a page that starts locked with the right phrase and stays locked with a wrong one', async () => {
    // The account signs in and writes notes; then only a PIN wrap holds its phrase.
    const phrase = generatePhrase()
    const app = await h.open('/', { storage: trustedWith(phrase) })
    await signedIn(app)
    await expect.poll(() => localNotes(app.page), { timeout: 30_000 }).toBe(`${SAMPLE_COUNT} notes on this device`)
    await createNotes(app, phrase, ['kept'])
    // Written before the reloaded page's first script: a running page that syncs its settings
    // in between would take the wrap as the phrase's only holder and store the phrase again.
    await app.page.addInitScript(() => {
      if (sessionStorage.getItem('test.locked') === '1') return
      sessionStorage.setItem('test.locked', '1')
      localStorage.removeItem('marrowleaf.phrase')
      localStorage.setItem('marrowleaf.pin.pbkdf2Salt', 'c2FsdA==')
      localStorage.setItem('marrowleaf.pin.iv', 'aXY=')
      localStorage.setItem('marrowleaf.pin.wrapped', 'd3JhcHBlZA==')
    })
    await app.page.reload()
    await expect.poll(() => screenOf(app.page)).toBe('lockScreen')

    // The screen asks for the PIN first; the phrase is one step away.
    await app.page.getByRole('button', { name: 'Sign in with recovery phrase' }).click()
    const field = app.page.getByLabel('Recovery phrase')
    await field.fill(generatePhrase())
    await app.page.getByRole('button', { name: 'Unlock' }).click()
    await expect.poll(() => app.page.getByRole('alert').textContent()).toBe('That is not the recovery phrase for this account.')
    expect(await screenOf(app.page)).toBe('lockScreen')

    await field.fill(`  ${phrase.toUpperCase()} `)
    await app.page.getByRole('button', { name: 'Unlock' }).click()
    await signedIn(app)
    await expect.poll(() => localNotes(app.page)).toBe(`${SAMPLE_COUNT + 1} notes on this device`)
    await app.close()
  })
})

describe('an account switch', () => {
  it('opens the second account\'s lists after the first pushed its unsynced notes at sign-out', async () => {
    const a = generatePhrase()
    const b = generatePhrase()
    const app = await h.open('/', { storage: trustedWith(a) })
    const errors: string[] = []
    app.page.on('console', (m) => m.type() === 'error' && errors.push(m.text()))
    app.page.on('pageerror', (e) => errors.push(e.message))
    await signedIn(app)
    // The new account's samples first: notes written before them would leave it without them.
    await expect.poll(() => localNotes(app.page), { timeout: 30_000 }).toBe(`${SAMPLE_COUNT} notes on this device`)
    await createNotes(app, a, ['unsynced one', 'unsynced two'])
    await expect.poll(() => storedRowCount(app.page)).toBe(SAMPLE_COUNT + 2)
    await app.page.getByRole('button', { name: 'Sign out' }).click()
    await expect.poll(() => screenOf(app.page), { timeout: 20_000 }).toBe('onboarding')
    // The sign-out's flush-only run pushed them to the service before the wipe.
    const rows = await app.page.evaluate(() => (globalThis as unknown as { MlStoreProbe: { storedRows(): Promise<unknown[]> } }).MlStoreProbe.storedRows())
    expect(rows).toHaveLength(0)

    await app.page.evaluate((phrase) => localStorage.setItem('marrowleaf.phrase', phrase), b)
    await app.page.reload()
    await signedIn(app)
    // Its own samples only: none of the first account's notes.
    await expect.poll(() => localNotes(app.page), { timeout: 30_000 }).toBe(`${SAMPLE_COUNT} notes on this device`)
    expect(await app.page.getByText('unsynced one').count()).toBe(0)
    expect(errors.filter((e) => /LocalSeal|could not be read/.test(e))).toEqual([])

    // Back on the first account, its notes come back from the service.
    await app.page.getByRole('button', { name: 'Sign out' }).click()
    await expect.poll(() => screenOf(app.page), { timeout: 20_000 }).toBe('onboarding')
    await app.page.evaluate((phrase) => localStorage.setItem('marrowleaf.phrase', phrase), a)
    await app.page.reload()
    await signedIn(app)
    // Its samples and the two pushed at sign-out; no second set of samples.
    await expect.poll(() => localNotes(app.page), { timeout: 30_000 }).toBe(`${SAMPLE_COUNT + 2} notes on this device`)
    await app.close()
  })
})
