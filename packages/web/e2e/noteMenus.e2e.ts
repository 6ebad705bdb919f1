// The editor pane's options and share menus in the application, signed in against the
// harness's sync service: flags from the menu, the note-link copy, the word count, and the
// history dialog opened from the menu restoring an earlier state of the note.
import { describe, expect, it } from 'vitest'
import { SAVED_TIMEOUT, editorBody as body, listText, noteRow as row, noteTitle as title, openNote, reload, useSignedInApp, writeNote } from './appSuite'
import type { AppPage } from './harness'

const option = (app: AppPage, id: string) => app.page.locator(`[data-testid="note-options-menu"] [data-option="${id}"]`)

async function openMenu(app: AppPage): Promise<void> {
  await app.page.getByTestId('options-button').click()
  await app.page.getByTestId('note-options-menu').waitFor()
}

describe('the editor pane menus', () => {
  const suite = useSignedInApp()

  it('read-only from the menu shows the notice and takes the mode switch away, and back; the note-link is copied', async () => {
    const app = await suite.signedInPage()
    await writeNote(app, 'Trip', 'Tent and stove')
    await expect.poll(() => app.page.getByTestId('word-count').innerText(), { timeout: SAVED_TIMEOUT }).toBe('3 words · 14 characters')

    await openMenu(app)
    await option(app, 'readOnly').click()
    await app.page.getByTestId('read-only-notice').waitFor()
    expect(await app.page.getByTestId('mode-switch').count()).toBe(0)
    expect(await title(app).isEditable()).toBe(false)
    await openMenu(app)
    expect(await option(app, 'readOnly').getAttribute('aria-checked')).toBe('true')
    // Escape closes the menu and leaves the item open.
    await app.page.keyboard.press('Escape')
    await expect.poll(() => app.page.getByTestId('note-options-menu').count()).toBe(0)
    await openMenu(app)
    await option(app, 'readOnly').click()
    await app.page.getByTestId('mode-switch').waitFor()
    expect(await app.page.getByTestId('read-only-notice').count()).toBe(0)

    // The page's clipboard, recorded.
    await app.page.evaluate(() => {
      const w = window as unknown as { copied: string[] }
      w.copied = []
      Object.defineProperty(navigator, 'clipboard', { value: { writeText: async (text: string) => void w.copied.push(text) }, configurable: true })
    })
    await app.page.getByTestId('share-button').click()
    await app.page.locator('[data-share="noteLink"]').click()
    await app.page.getByText('Note-link copied. Paste it into another note.').waitFor()
    expect(await app.page.evaluate(() => (window as unknown as { copied: string[] }).copied)).toEqual(['[[Trip]]'])
  })

  it('pin and duplicate from the menu; delete moves the note to the trash', async () => {
    const app = await suite.signedInPage()
    await writeNote(app, 'Plan', 'Pack the tent')
    await openMenu(app)
    await option(app, 'pin').click()
    await openMenu(app)
    await expect.poll(() => option(app, 'pin').getAttribute('aria-checked')).toBe('true')
    await option(app, 'duplicate').click()
    await expect.poll(() => title(app).inputValue()).toBe('Plan (copy)')
    await expect.poll(() => row(app, 'Plan (copy)').count(), { timeout: SAVED_TIMEOUT }).toBe(1)
    await openMenu(app)
    await option(app, 'delete').click()
    await expect.poll(() => row(app, 'Plan (copy)').count(), { timeout: SAVED_TIMEOUT }).toBe(0)
    expect(await row(app, 'Plan').count()).toBe(1)
  })

  it('History in the menu lists the versions and restores one', async () => {
    const app = await suite.signedInPage()
    await writeNote(app, 'Journey', 'The first plan')
    // A run before the reload pushes the note; a version made before it reaches the service waits in the queue.
    const online = () => window.dispatchEvent(new Event('online'))
    await app.page.evaluate(online)
    await reload(app)
    await openNote(app, 'Journey')
    await expect.poll(() => body(app).innerText()).toContain('The first plan')
    // The first edit of a new session keeps the state before it as a version.
    await body(app).click()
    await app.page.keyboard.press('End')
    await app.page.keyboard.type(' changed later')
    await expect.poll(() => listText(app), { timeout: SAVED_TIMEOUT }).toContain('changed later')

    const versions = app.page.locator('[data-version]')
    const dialog = app.page.getByRole('dialog', { name: /History/ })
    await expect
      .poll(
        async () => {
          // The dialog reads the versions when it opens: open it again until the new one is there.
          if (await dialog.count()) await dialog.getByRole('button', { name: 'Close' }).first().click()
          await openMenu(app)
          await option(app, 'history').click()
          await dialog.waitFor()
          await expect.poll(() => dialog.innerText()).not.toContain('Loading')
          return versions.count()
        },
        { timeout: 60_000, interval: 1_000 },
      )
      .toBeGreaterThan(0)
    await versions.first().click()
    await expect.poll(() => app.page.getByTestId('history-detail').innerText()).toContain('The first plan')
    await app.page.getByRole('button', { name: 'Restore' }).click()
    await app.page.keyboard.press('Escape')
    await expect.poll(() => body(app).innerText(), { timeout: SAVED_TIMEOUT }).not.toContain('changed later')
    expect(await body(app).innerText()).toContain('The first plan')
  })
})
