// Vault items in the application: a login whose custom field has a value and no name is
// refused, and a generated SSH key's private file is one ssh-keygen accepts and derives the
// same public key from.
import { execFileSync } from 'node:child_process'
import { chmodSync, copyFileSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, describe, expect, it } from 'vitest'
import { SAVED_TIMEOUT, reload, useSignedInApp } from './appSuite'
import type { AppPage } from './harness'

const dir = mkdtempSync(join(tmpdir(), 'ml-vault-e2e-'))
afterAll(() => rmSync(dir, { recursive: true, force: true }))

/** A new item of the vault's new-item menu ("Login", "Card", "SSH key"), open in its form. */
async function newVaultItem(app: AppPage, kind: string): Promise<void> {
  const { page } = app
  await page.locator('[data-view="vault"]').first().click()
  await page.locator('[data-view="vault"][aria-current="true"]').first().waitFor()
  await page.getByRole('button', { name: 'New item' }).first().click()
  await page.getByRole('menuitem', { name: kind, exact: true }).click()
  await page.getByTestId('vault-form').waitFor()
}

describe('vault items', () => {
  const suite = useSignedInApp()

  it('a login with a nameless custom field is refused with "Give each custom field a name."', async () => {
    const app = await suite.signedInPage()
    const { page } = app
    await newVaultItem(app, 'Login')
    await page.getByLabel('Username / Email').fill('ada@example.org')
    await page.getByRole('button', { name: 'Add field' }).click()
    const row = page.getByTestId('custom-field')
    await row.getByPlaceholder('Value').fill('blue')
    await page.getByRole('button', { name: 'Save' }).click()
    const alert = page.getByTestId('vault-form').getByRole('alert')
    await expect.poll(() => alert.innerText()).toBe('Give each custom field a name.')
    // Nothing was written: after a reload the login is still the empty one its form opens with.
    await reload(app)
    await newVaultItemRow(app)
    await page.getByTestId('login-form').waitFor()
    expect(await page.getByLabel('Username / Email').inputValue()).toBe('')

    // Named, the field is saved with the login.
    await page.getByLabel('Username / Email').fill('ada@example.org')
    await page.getByRole('button', { name: 'Add field' }).click()
    await row.getByPlaceholder('Field name').fill('Colour')
    await row.getByPlaceholder('Value').fill('blue')
    await page.getByRole('button', { name: 'Save' }).click()
    await page.getByTestId('vault-view').waitFor()
    await reload(app)
    await newVaultItemRow(app)
    const view = page.getByTestId('vault-view')
    await view.waitFor({ timeout: SAVED_TIMEOUT })
    await expect.poll(() => view.innerText()).toMatch(/Colour[\s\S]*blue/)
  })

  it("a generated SSH key's private file is accepted by ssh-keygen -y and gives the same public key", async () => {
    const app = await suite.signedInPage()
    const { page } = app
    await newVaultItem(app, 'SSH key')
    await page.getByLabel('Label').fill('deploy server')
    await page.getByRole('button', { name: 'Generate Ed25519 key pair' }).click()
    const publicKey = page.getByTestId('ssh-public-key')
    await expect.poll(() => publicKey.inputValue()).toMatch(/^ssh-ed25519 [A-Za-z0-9+/]+=* deploy server$/)
    const line = await publicKey.inputValue()
    // The private key is never on the page until shown.
    expect(await page.content()).not.toContain('OPENSSH PRIVATE KEY')

    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Download Private Key' }).click()])
    expect(download.suggestedFilename()).toBe('id_ed25519')
    const file = join(dir, 'id_ed25519')
    copyFileSync((await download.path())!, file)
    chmodSync(file, 0o600)
    expect(readFileSync(file, 'utf8')).toMatch(/^-----BEGIN OPENSSH PRIVATE KEY-----\n[\s\S]+\n-----END OPENSSH PRIVATE KEY-----\n$/)
    const derived = execFileSync('ssh-keygen', ['-y', '-f', file], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).trim()
    expect(derived).toBe(line)

    const [pub] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Download Public Key' }).click()])
    expect(pub.suggestedFilename()).toBe('id_ed25519.pub')
    expect(readFileSync((await pub.path())!, 'utf8')).toBe(`${line}\n`)

    // Saved, the view shows the key shortened and the private key masked.
    await page.getByRole('button', { name: 'Save' }).click()
    const view = page.getByTestId('vault-view')
    await view.waitFor()
    expect(await view.innerText()).toContain(`${line.slice(0, 20)}...${line.slice(-15)}`)
    expect(await view.innerText()).toContain('•'.repeat(16))
  })
})

/** Opens the only row of the vault's list. */
async function newVaultItemRow(app: AppPage): Promise<void> {
  const { page } = app
  await page.locator('[data-view="vault"]').first().click()
  const row = page.locator('[data-region="list"] [data-item-id]').first()
  await row.waitFor({ timeout: SAVED_TIMEOUT })
  await row.click()
}
