// Contacts and bookmarks in the signed-in workspace: a bookmark changed to another bookmark's
// address is not written and shows the duplicate message (while a fresh address is written),
// and a contact typed into its form is stored, titled after its name, and reads back after a
// reload.
import { describe, expect, it } from 'vitest'
import type { AppPage } from './harness'
import { SAVED_TIMEOUT, noteRow, noteTitle, reload, useSignedInApp } from './appSuite'

const showView = async (app: AppPage, view: 'bookmarks' | 'contacts') => {
  await app.page.locator(`[data-region="sidebar"] [data-view="${view}"]`).click()
  await app.page.locator(`.ml-list-pane[data-view="${view}"]`).waitFor()
}

const urlField = (app: AppPage) => app.page.getByTestId('bookmark-url')

/** Opens the row `label` and waits until the pane shows that item. */
async function openRow(app: AppPage, label: string) {
  await expect.poll(() => noteRow(app, label).count(), { timeout: SAVED_TIMEOUT }).toBe(1)
  await noteRow(app, label).click()
  await expect.poll(() => noteRow(app, label).getAttribute('aria-selected')).toBe('true')
}

async function addBookmark(app: AppPage, address: string, host: string) {
  const quickAdd = app.page.getByRole('textbox', { name: 'Paste or type a link…' })
  await quickAdd.fill(address)
  await quickAdd.press('Enter')
  await expect.poll(() => noteRow(app, host).count(), { timeout: SAVED_TIMEOUT }).toBe(1)
  await expect.poll(() => urlField(app).inputValue()).toBe(`https://${host}/`)
}

describe('typed items in the editor pane', () => {
  const suite = useSignedInApp()

  it('a bookmark changed to another bookmark\'s address is not written and shows the duplicate message', async () => {
    const app = await suite.signedInPage()
    await showView(app, 'bookmarks')
    await addBookmark(app, 'first.example', 'first.example')
    await addBookmark(app, 'second.example', 'second.example')

    await urlField(app).fill('https://FIRST.example')
    await urlField(app).press('Enter')
    const mark = app.page.getByTestId('bookmark-url-mark')
    await expect.poll(() => mark.innerText()).toBe('Another bookmark already has this URL, so the change was not saved.')
    expect(await urlField(app).getAttribute('data-mark')).toBe('duplicate')
    // Typing clears the mark; a fresh address is written, so the refusal above was no failed write.
    await urlField(app).fill('third.example/start')
    await expect.poll(() => mark.count()).toBe(0)
    await urlField(app).blur()
    await expect.poll(() => noteRow(app, 'third.example').count(), { timeout: SAVED_TIMEOUT }).toBe(1)

    await reload(app)
    await showView(app, 'bookmarks')
    await openRow(app, 'third.example')
    await expect.poll(() => urlField(app).inputValue()).toBe('https://third.example/start')
    await openRow(app, 'first.example')
    await expect.poll(() => urlField(app).inputValue()).toBe('https://first.example/')
    expect(await noteRow(app, 'second.example').count()).toBe(0)
  })

  it('a contact typed into its form is saved with a title from its name and reads back after a reload', async () => {
    const app = await suite.signedInPage()
    await showView(app, 'contacts')
    await app.page.getByRole('button', { name: 'Add a contact' }).click()
    const form = app.page.getByTestId('contact-form')
    await form.waitFor()
    // Nothing typed: refused with the message, nothing written.
    await form.getByRole('button', { name: 'Save' }).click()
    await expect.poll(() => form.getByRole('alert').innerText()).toBe('Add a name, a number or an email.')

    await form.locator('[data-field="first"]').fill('Ada')
    await expect.poll(() => noteTitle(app).getAttribute('placeholder')).toBe('Ada')
    await form.locator('[data-field="last"]').fill('Lovelace')
    await form.locator('[data-row="phones"] input[type="tel"]').first().fill('+44 20 7946 0000')
    await form.locator('[data-row="emails"] input[type="email"]').first().fill('ada@example.org')
    await form.getByRole('button', { name: 'Save' }).click()
    const view = app.page.getByTestId('contact-view')
    await view.waitFor()
    await expect.poll(() => noteTitle(app).inputValue(), { timeout: SAVED_TIMEOUT }).toBe('Ada Lovelace')

    await reload(app)
    await showView(app, 'contacts')
    await openRow(app, 'Ada Lovelace')
    await view.waitFor()
    expect(await view.locator('a[href="tel:+442079460000"]').count()).toBe(1)
    expect(await view.locator('a[href="mailto:ada@example.org"]').count()).toBe(1)

    // The title followed the name, so it follows the next change of the name too.
    await view.getByRole('button', { name: 'Edit' }).click()
    await form.locator('[data-field="first"]').fill('Augusta Ada')
    await form.getByRole('button', { name: 'Save' }).click()
    await view.waitFor()
    await expect.poll(() => noteTitle(app).inputValue(), { timeout: SAVED_TIMEOUT }).toBe('Augusta Ada Lovelace')
    await expect.poll(() => noteRow(app, 'Augusta Ada Lovelace').count(), { timeout: SAVED_TIMEOUT }).toBe(1)
    expect(await view.innerText()).toContain('ada@example.org')
  })
})
