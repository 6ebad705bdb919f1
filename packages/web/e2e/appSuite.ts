// The application signed in against the harness's own sync service, for the describe block that
// calls this: the harness starts before its tests and closes after them, the pages a test opens
// are closed after it, and each test may take three minutes. Notes are written and opened as a
// user does, through the list and the editor pane; each step waits until the page shows it landed.
import { generatePhrase } from '@marrowleaf/crypto'
import { afterAll, afterEach, beforeAll, expect, vi } from 'vitest'
import { signedIn, trustedWith } from './accounts'
import { type AppPage, type Harness, startHarness } from './harness'

/** Saves are written after a pause, and a loaded machine stretches it: what the page waits for. */
export const SAVED_TIMEOUT = 30_000
/** Signing in derives the account's keys, slow on a loaded machine. */
const SIGN_IN_TIMEOUT = 60_000

export interface AppSuite {
  /** A trusted device of the account of `phrase` (a new account by default), on its workspace. */
  signedInPage(phrase?: string): Promise<AppPage>
}

export function useSignedInApp(): AppSuite {
  // A test signs in and waits for several saves, each of which may take SAVED_TIMEOUT.
  vi.setConfig({ testTimeout: 180_000 })
  let h: Harness | undefined
  const pages: AppPage[] = []
  beforeAll(async () => {
    h = await startHarness({ service: true })
  })
  afterEach(async (ctx) => {
    const failed = ctx.task.result?.state === 'fail'
    for (const app of pages.splice(0)) {
      if (failed) await app.report()
      await app.close().catch(() => {})
    }
  })
  afterAll(async () => {
    await h?.close()
  })
  return {
    async signedInPage(phrase = generatePhrase()) {
      const app = await h!.open('/', { storage: trustedWith(phrase) })
      pages.push(app)
      await signedIn(app, SIGN_IN_TIMEOUT)
      return app
    },
  }
}

export const editorBody = (app: AppPage) => app.page.locator('[data-region="editor"] .ml-editor-body')
export const noteTitle = (app: AppPage) => app.page.getByTestId('note-title')
export const listText = (app: AppPage) => app.page.locator('[data-region="list"]').innerText()
export const noteRow = (app: AppPage, heading: string) => app.page.locator(`[data-region="list"] [data-item-id][aria-label="${heading}"]`)

/** The open source editor's text; `large`: set as its value in one input event. */
export async function fillSource(app: AppPage, text: string, large = false): Promise<void> {
  const source = app.page.locator('[data-ml-source]')
  if (!large) return source.fill(text)
  await source.evaluate((area: HTMLTextAreaElement, value) => {
    // Through the element's own setter, so that the page's input handler sees a change.
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(area, value)
    area.dispatchEvent(new Event('input', { bubbles: true }))
  }, text)
}

/**
 * A new note from the list's button with its title and body typed (`markdown`: the body put in
 * as Markdown in the source editor, then shown formatted). Waits until the list has one more
 * row of that title and, for typed text, the body's preview. With `large`, the Markdown is set
 * as the source field's value in one input event: filling some 100 KB in takes longer than a
 * test may.
 */
export async function writeNote(app: AppPage, heading: string, text: string, { markdown = false, large = false } = {}): Promise<void> {
  const rows = await noteRow(app, heading).count()
  await app.page.getByRole('button', { name: 'New item' }).first().click()
  // The new note is open once its title is empty (the field may still show the previous note's).
  await expect.poll(() => noteTitle(app).inputValue()).toBe('')
  await noteTitle(app).fill(heading)
  if (markdown || large) {
    await app.page.getByTestId('mode-switch').click()
    await fillSource(app, text, large)
    await app.page.getByTestId('mode-switch').click()
    await editorBody(app).waitFor()
  } else {
    await editorBody(app).click()
    await app.page.keyboard.type(text)
    await expect.poll(() => listText(app), { timeout: SAVED_TIMEOUT }).toContain(text.slice(0, 10))
  }
  await expect.poll(() => noteRow(app, heading).count(), { timeout: SAVED_TIMEOUT }).toBe(rows + 1)
}

/** Opens the note titled `heading` from the list; resolves once the pane shows it. */
export async function openNote(app: AppPage, heading: string): Promise<void> {
  await noteRow(app, heading).click()
  await expect.poll(() => noteTitle(app).inputValue()).toBe(heading)
}

/** Reloads the page and waits until the workspace is back. */
export async function reload(app: AppPage): Promise<void> {
  await app.page.reload()
  await signedIn(app, SIGN_IN_TIMEOUT)
}
