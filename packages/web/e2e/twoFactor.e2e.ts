// Two-factor sign-in in Chromium against the harness's sync service: the 2FA tab of the Security
// dialog turns it on with codes computed from the key it shows (a setup left during "Scan" and
// started again leaves one factor), a fresh browser signing in with the same phrase is asked for a
// code, and the tab turns it off again. On the desktop an OAuth account is connected through the
// system browser and the pasted return link.
import { bytesToHex, deriveAuthPassword, deriveSigningKey, generatePhrase, phraseToSeed } from '@marrowleaf/crypto'
import { createServiceClient } from '@/account/syncService'
import { answerProvider, memoryStorage, openProviderPage } from '@/test/serviceAccounts'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { signedIn, trustedWith } from './accounts'
import { type AppPage, type Harness, startHarness } from './harness'
import { totpCodeOf } from '@/test/totpCode'

const codeOf = totpCodeOf

describe('two-factor sign-in', () => {
  let h: Harness
  const phrase = generatePhrase()
  let first: AppPage
  let key = ''

  /** The factors of the account as the service lists them, read by a sign-in of our own. */
  async function serviceFactors(): Promise<{ id: string; status: string }[]> {
    const client = createServiceClient({ origin: h.service!.origin, publicKey: h.service!.anonKey }, { persistSession: true, storage: memoryStorage() })
    const seed = phraseToSeed(phrase)
    const pubkey = bytesToHex((await deriveSigningKey(seed)).publicKey)
    const signedInAnswer = await client.auth.signInWithPassword({ email: `${pubkey}@accounts.marrowleaf.invalid`, password: deriveAuthPassword(seed) })
    expect(signedInAnswer.error).toBeNull()
    const listed = await client.auth.mfa.listFactors()
    return listed.data!.all.map((f) => ({ id: f.id, status: f.status }))
  }

  async function openTwoFactorTab(app: AppPage) {
    await app.page.getByTestId('footer-security').click()
    await app.page.getByRole('radio', { name: '2FA', exact: true }).click()
  }

  beforeAll(async () => {
    h = await startHarness({ service: true })
    first = await h.open('/', { storage: trustedWith(phrase) })
  })
  afterAll(async () => {
    await h?.close()
  })

  it('turns 2FA on in three steps, a setup left during "Scan" leaving no second factor behind', async () => {
    const { page } = first
    await signedIn(first)
    await openTwoFactorTab(first)
    await page.getByText('Add a second lock').waitFor({ timeout: 15_000 })
    await page.getByRole('button', { name: 'Turn on 2FA' }).click()
    await page.getByText('Scan this code with your authenticator app.').waitFor({ timeout: 15_000 })
    expect(await page.locator('[data-twofa-step="scan"] svg').count()).toBeGreaterThan(0)
    expect(await serviceFactors()).toHaveLength(1)
    // Leave during "Scan", then start again.
    await page.keyboard.press('Escape')
    await expect.poll(() => page.locator('[data-security-tab]').count()).toBe(0)
    await openTwoFactorTab(first)
    await page.getByRole('button', { name: 'Turn on 2FA' }).click()
    await page.getByText('Step 1 of 3 · Scan').waitFor({ timeout: 15_000 })
    await page.getByRole('button', { name: 'Next', exact: true }).click()
    key = ((await page.locator('[data-twofa-key]').textContent()) ?? '').replace(/\s/g, '')
    expect(key).toMatch(/^[A-Z2-7]{32}$/)
    const factors = await serviceFactors()
    expect(factors).toHaveLength(1)
    expect(factors[0].status).toBe('unverified')
    expect(await page.getByRole('button', { name: 'Next', exact: true }).isDisabled()).toBe(true)
    await page.getByLabel('I saved the backup key.').check()
    await page.getByRole('button', { name: 'Next', exact: true }).click()
    // The key typed back in lower case with spaces is taken; a 5-digit code is not.
    await page.locator('[data-twofa-typed-key]').fill(key.toLowerCase().replace(/(.{4})/g, '$1 '))
    const code = codeOf(key)
    await page.locator('[data-twofa-code]').fill(code.slice(0, 5))
    expect(await page.locator('[data-twofa-confirm]').isDisabled()).toBe(true)
    await page.locator('[data-twofa-code]').fill(code)
    expect(await page.locator('[data-twofa-confirm]').isEnabled()).toBe(true)
    await page.locator('[data-twofa-confirm]').click()
    await page.getByText('2FA is on. Your other devices may ask for a code.').waitFor({ timeout: 15_000 })
    await page.getByText('2FA is on', { exact: true }).waitFor()
    expect((await serviceFactors()).map((f) => f.status)).toEqual(['verified'])
    await page.keyboard.press('Escape')
  })

  it('asks a fresh browser signing in with the same phrase for a code, refuses a wrong one and opens the workspace with the right one', async () => {
    expect(key).not.toBe('')
    const second = await h.open('/', { storage: trustedWith(phrase) })
    const { page } = second
    await page.getByText('Enter your 2FA code').waitFor({ timeout: 30_000 })
    expect(await page.locator('[data-screen="workspace"]').count()).toBe(0)
    const right = codeOf(key, 1)
    await page.locator('[data-mfa-code]').fill(right === '000000' ? '111111' : '000000')
    await page.getByText('That code did not work. Try the newest code in your app.').waitFor({ timeout: 15_000 })
    await page.locator('[data-mfa-code]').fill(right)
    await signedIn(second)
    expect(await page.getByText('Enter your 2FA code').count()).toBe(0)
    await second.close()
  })

  it('turns 2FA off again from the tab', async () => {
    const { page } = first
    await openTwoFactorTab(first)
    await page.getByRole('button', { name: 'Turn off 2FA' }).click()
    await page.getByText('Add a second lock').waitFor({ timeout: 15_000 })
    expect(await serviceFactors()).toEqual([])
  })
})

describe('connected accounts on the desktop', () => {
  let h: Harness
  beforeAll(async () => {
    h = await startHarness({ service: true })
  })
  afterAll(async () => {
    await h?.close()
  })

  it('refuses a pasted link with two "ml_connect", and connects Google through the system browser and the pasted link', async () => {
    const phrase = generatePhrase()
    const app = await h.open('/', { storage: trustedWith(phrase), native: true })
    await signedIn(app)
    const { page } = app
    await page.getByTestId('footer-security').click()
    await page.getByRole('radio', { name: '2FA', exact: true }).click()
    await page.getByText('No accounts connected.').waitFor({ timeout: 15_000 })
    await page.getByRole('button', { name: 'Connect Google' }).click()
    const opened = async () => (await page.evaluate(() => (window as unknown as { __FW_DOUBLE__: { opened: string[] } }).__FW_DOUBLE__.opened)).at(-1) ?? ''
    await expect.poll(opened).toContain('/auth/v1/authorize')
    const authorize = new URL(await opened())
    const returnTo = new URL(authorize.searchParams.get('redirect_to')!)
    const state = returnTo.searchParams.get('ml_connect')!
    expect(returnTo.pathname).toBe('/auth/connect')
    expect(state).toMatch(/^[A-Za-z0-9_-]{43}$/)

    const field = page.locator('[data-connect-return]')
    await field.fill(`${returnTo.origin}/auth/connect?ml_connect=${state}&ml_connect=${state}&code=abc`)
    await page.getByRole('button', { name: 'Connect', exact: true }).click()
    await page.getByText('That link does not belong to this connection. Copy the whole link from the page your browser shows.').waitFor()

    // The system browser: the stand-in provider, answered for an address, sends it back with a code.
    const email = `connect.${Date.now()}@google.test`
    const providerPage = await openProviderPage(h.service!.origin + authorize.pathname + authorize.search)
    const answer = await answerProvider(h.service!, providerPage.flow, 'allow', email)
    expect(answer.location?.pathname).toBe('/auth/connect')
    await field.fill(answer.location!.toString())
    await page.getByRole('button', { name: 'Connect', exact: true }).click()
    await page.getByText('Account connected.').waitFor({ timeout: 15_000 })
    await page.locator('[data-connection-id]').getByText(email).waitFor()
    await app.close()
  })
})
