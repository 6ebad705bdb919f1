// Biometric unlock outside the desktop application, in Chromium with a virtual platform
// authenticator: with PRF, "Enable biometric unlock" makes a version 1 enrolment and the next
// start's lock screen opens with it by itself; without PRF, the enrolment is refused with its
// reason and leaves no record. WebAuthn takes no address for a relying party, so the page is
// opened under the name localhost.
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

async function withAuthenticator(app: AppPage, prf: boolean): Promise<void> {
  const cdp = await app.context.newCDPSession(app.page)
  await cdp.send('WebAuthn.enable')
  await cdp.send('WebAuthn.addVirtualAuthenticator', {
    options: {
      protocol: 'ctap2',
      ctap2Version: 'ctap2_1',
      transport: 'internal',
      hasResidentKey: true,
      hasUserVerification: true,
      isUserVerified: true,
      automaticPresenceSimulation: true,
      hasPrf: prf,
    },
  })
}

async function openOnLocalhost(prf: boolean): Promise<AppPage> {
  const phrase = generatePhrase()
  const app = await h.open('/', { storage: trustedWith(phrase) })
  await withAuthenticator(app, prf)
  // The harness seeds its own origin's storage: this one is seeded here.
  await app.page.goto(app.page.url().replace('//127.0.0.1', '//localhost'))
  await app.page.evaluate((entries) => {
    for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v)
  }, trustedWith(phrase))
  await app.page.reload()
  await signedIn(app)
  return app
}

async function enable(page: Page) {
  await page.getByTestId('footer-security').click()
  await page.getByRole('radio', { name: 'Lock', exact: true }).click()
  const button = page.getByRole('button', { name: 'Enable biometric unlock' })
  await expect.poll(() => button.isEnabled(), { timeout: 15_000 }).toBe(true)
  await button.click()
}

describe('biometric unlock through WebAuthn PRF', () => {
  it('enrols with PRF, and the lock screen of the next start opens with it', async () => {
    const app = await openOnLocalhost(true)
    const { page } = app
    await enable(page)
    await page.getByText('Biometric unlock enabled.').waitFor({ timeout: 15_000 })
    const record = JSON.parse((await stored(page, 'marrowleaf.bio.enrollment')) ?? 'null')
    expect(record).toMatchObject({ v: 1 })
    expect(Object.keys(record).sort()).toEqual(['credentialId', 'iv', 'prfSalt', 'v', 'wrapped'])
    expect(await stored(page, 'marrowleaf.phrase')).toBeNull()
    await page.reload()
    // The lock screen's own prompt: the authenticator answers it, and the workspace opens.
    await signedIn(app)
    expect(await stored(page, 'marrowleaf.phrase')).toBeNull()
    await app.close()
  })

  it('without PRF refuses the enrolment and keeps no record', async () => {
    const app = await openOnLocalhost(false)
    const { page } = app
    await enable(page)
    await page.getByText('This browser gave no PRF output.').waitFor({ timeout: 15_000 })
    expect(await stored(page, 'marrowleaf.bio.enrollment')).toBeNull()
    expect(await screenOf(page)).toBe('workspace')
    await app.close()
  })
})
