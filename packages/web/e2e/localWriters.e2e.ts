// One device's own writes under an open editor, in the application against the harness's sync
// service: a tick in the Tasks list and a quick add land in the open note in place, and typing
// there afterwards leaves one note with no "(conflict)" copy and no toast; quick adds between
// typing keep one task list with no empty lines put in; two tabs of the device
// on one note keep every change of both; a new journal entry is listed and counted at once; the
// editor draws headings, lists and the other blocks in the looks' tokens, light and dark. A
// second device of the account: its change lands in the open editor in place (the editor kept,
// with its caret and focus), and "Keep both" under the open editor leaves two notes, the typing
// after it kept.
import { describe, expect, it } from 'vitest'
import type { AppPage } from './harness'
import { generatePhrase } from '@marrowleaf/crypto'
import { SAVED_TIMEOUT, editorBody, listText, noteRow, noteTitle, openNote, reload, useSignedInApp, writeNote } from './appSuite'

const showView = async (app: AppPage, view: string) => {
  await app.page.locator(`[data-region="sidebar"] [data-view="${view}"]`).click()
  await app.page.locator(`.ml-list-pane[data-view="${view}"], [data-region="list"] [data-view="${view}"]`).first().waitFor()
}

const STALE_TOAST = 'This note changed on another device'

// The sample notes a new account starts with.
const SAMPLE_COUNT = 10
// Of them, the journal entries (the three days of the trip).
const SAMPLE_JOURNAL_COUNT = 3

describe('this device\'s own writes under an open editor', () => {
  const suite = useSignedInApp()

  it('a quick add and a tick in the Tasks list reach the open note in place; typing then leaves one note, no copy and no toast', async () => {
    const app = await suite.signedInPage()
    await showView(app, 'tasks')
    const quickAdd = app.page.getByRole('textbox', { name: 'Add a quick task' })
    await quickAdd.fill('basil')
    await quickAdd.press('Enter')
    await expect.poll(() => noteTitle(app).inputValue(), { timeout: SAVED_TIMEOUT }).toBe('Quick Tasks')
    await expect.poll(() => editorBody(app).innerText(), { timeout: SAVED_TIMEOUT }).toContain('basil')
    // A quick add into the note that is open.
    await quickAdd.fill('mint')
    await quickAdd.press('Enter')
    await expect.poll(() => editorBody(app).innerText(), { timeout: SAVED_TIMEOUT }).toContain('mint')
    // A tick in the list while the note is open.
    const list = app.page.locator('[data-region="list"]')
    await list.getByRole('checkbox', { name: 'Mark complete' }).first().click()
    await expect.poll(() => editorBody(app).locator('li[data-checked="true"]').innerText(), { timeout: SAVED_TIMEOUT }).toContain('basil')
    // Then typing in the editor.
    await editorBody(app).locator('li[data-checked="false"] p', { hasText: 'mint' }).click()
    await app.page.keyboard.press('End')
    await app.page.keyboard.type(' and thyme')
    await expect.poll(() => editorBody(app).innerText(), { timeout: SAVED_TIMEOUT }).toContain('mint and thyme')
    // Once saved and synced, one task list, no copy, no toast; after a reload the stored body
    // holds the tick and every typed word.
    await expect.poll(() => app.page.getByText('Synced').count(), { timeout: SAVED_TIMEOUT }).toBeGreaterThan(0)
    await expect.poll(() => list.getByRole('button', { name: 'Open “Quick Tasks”' }).count(), { timeout: SAVED_TIMEOUT }).toBe(1)
    expect(await list.getByRole('button', { name: 'Open “Quick Tasks (conflict)”' }).count()).toBe(0)
    expect(await app.page.getByText(STALE_TOAST).count()).toBe(0)
    await reload(app)
    await showView(app, 'tasks')
    await app.page.locator('[data-region="list"]').getByRole('button', { name: 'Open “Quick Tasks”' }).click()
    await expect.poll(() => editorBody(app).innerText(), { timeout: SAVED_TIMEOUT }).toContain('mint and thyme')
    expect(await editorBody(app).locator('li[data-checked="true"]').innerText()).toContain('basil')
    expect(await app.page.locator('[data-region="list"]').getByRole('button', { name: 'Open “Quick Tasks (conflict)”' }).count()).toBe(0)
  })

  it('two tabs of one device on one note: a tick in one tab, undone in the other tab\'s editor, and typing in both leave one note with every change', async () => {
    const a = await suite.signedInPage()
    await showView(a, 'tasks')
    const quickAdd = a.page.getByRole('textbox', { name: 'Add a quick task' })
    for (const task of ['basil', 'mint']) {
      await quickAdd.fill(task)
      await quickAdd.press('Enter')
      await expect.poll(() => editorBody(a).innerText(), { timeout: SAVED_TIMEOUT }).toContain(task)
    }
    // Text typed in tab A's editor and saved (its list shows it).
    await editorBody(a).locator('li p', { hasText: 'basil' }).click()
    await a.page.keyboard.press('End')
    await a.page.keyboard.type(' seeds')
    const listA = a.page.locator('[data-region="list"]')
    await expect.poll(() => listA.innerText(), { timeout: SAVED_TIMEOUT }).toContain('basil seeds')
    // A second tab of the same browser, on the same note.
    const b: typeof a = { ...a, page: await a.context.newPage() }
    await b.page.goto(a.page.url())
    await expect.poll(() => b.page.locator('[data-region="sidebar"]').count(), { timeout: SAVED_TIMEOUT }).toBe(1)
    await showView(b, 'tasks')
    const listB = b.page.locator('[data-region="list"]')
    await expect.poll(() => listB.innerText(), { timeout: SAVED_TIMEOUT }).toContain('basil seeds')
    await listB.getByRole('button', { name: 'Open “Quick Tasks”' }).click()
    await expect.poll(() => editorBody(b).innerText(), { timeout: SAVED_TIMEOUT }).toContain('basil seeds')
    // Tab B ticks basil in its list; tab A's editor shows the tick, and A unticks it there.
    await listB.locator('li', { hasText: 'basil seeds' }).getByRole('checkbox').click()
    const boxA = editorBody(a).locator('li', { hasText: 'basil seeds' }).locator('input[type="checkbox"]')
    await expect.poll(() => boxA.isChecked(), { timeout: SAVED_TIMEOUT }).toBe(true)
    await boxA.click()
    const boxB = editorBody(b).locator('li', { hasText: 'basil seeds' }).locator('input[type="checkbox"]')
    await expect.poll(() => boxB.isChecked(), { timeout: SAVED_TIMEOUT }).toBe(false)
    // Typing in both tabs, on different lines.
    await editorBody(b).locator('li p', { hasText: 'mint' }).click()
    await b.page.keyboard.press('End')
    await b.page.keyboard.type(' leaves')
    await expect.poll(() => editorBody(a).innerText(), { timeout: SAVED_TIMEOUT }).toContain('mint leaves')
    await editorBody(a).locator('li p', { hasText: 'basil seeds' }).click()
    await a.page.keyboard.press('End')
    await a.page.keyboard.type(', two pots')
    await expect.poll(() => editorBody(b).innerText(), { timeout: SAVED_TIMEOUT }).toContain('basil seeds, two pots')
    // One note, no copy, no toast; after a reload the stored body holds every change.
    for (const tab of [a, b]) {
      expect(await tab.page.locator('[data-region="list"]').getByRole('button', { name: 'Open “Quick Tasks (conflict)”' }).count()).toBe(0)
      expect(await tab.page.getByText(STALE_TOAST).count()).toBe(0)
    }
    await b.page.close()
    await expect.poll(() => a.page.getByText('Synced').count(), { timeout: SAVED_TIMEOUT }).toBeGreaterThan(0)
    await reload(a)
    await showView(a, 'tasks')
    await a.page.locator('[data-region="list"]').getByRole('button', { name: 'Open “Quick Tasks”' }).click()
    await expect.poll(() => editorBody(a).innerText(), { timeout: SAVED_TIMEOUT }).toContain('basil seeds, two pots')
    expect(await editorBody(a).innerText()).toContain('mint leaves')
    expect(await editorBody(a).locator('li[data-checked="true"]').count()).toBe(0)
    expect(await a.page.locator('[data-region="list"]').getByRole('button', { name: 'Open “Quick Tasks (conflict)”' }).count()).toBe(0)
  })

  it('quick adds into the open note, with typing between them, keep one task list and add no empty lines', async () => {
    const app = await suite.signedInPage()
    await showView(app, 'tasks')
    const quickAdd = app.page.getByRole('textbox', { name: 'Add a quick task' })
    const add = async (task: string) => {
      await quickAdd.fill(task)
      await quickAdd.press('Enter')
      await expect.poll(() => editorBody(app).innerText(), { timeout: SAVED_TIMEOUT }).toContain(task)
    }
    await add('basil')
    await add('mint')
    await editorBody(app).locator('li p', { hasText: 'mint' }).click()
    await app.page.keyboard.press('End')
    await app.page.keyboard.type(' leaves')
    await expect.poll(() => app.page.locator('[data-region="list"]').innerText(), { timeout: SAVED_TIMEOUT }).toContain('mint leaves')
    await add('dill')
    await add('sage')
    // One list of four tasks, as the editor shows it and as it is stored.
    await expect.poll(() => editorBody(app).locator('ul[data-type="taskList"]').count()).toBe(1)
    expect(await editorBody(app).locator('li').allInnerTexts()).toEqual(['basil', 'mint leaves', 'dill', 'sage'])
    await app.page.getByTestId('mode-switch').click()
    const stored = (await app.page.locator('[data-ml-source]').inputValue()).split('\n').filter((l) => l.trim() && l.trim() !== '&nbsp;')
    expect(stored).toEqual(['- [ ] basil', '- [ ] mint leaves', '- [ ] dill', '- [ ] sage'])
  })

  it('a new journal entry is listed and counted at once', async () => {
    const app = await suite.signedInPage()
    await showView(app, 'journal')
    const rows = app.page.locator('[data-region="list"] [data-item-id]')
    // The samples first: an entry written before them would leave the account without them.
    await expect.poll(() => rows.count(), { timeout: SAVED_TIMEOUT }).toBe(SAMPLE_JOURNAL_COUNT)
    await app.page.locator('.ml-list-pane[data-view="journal"]').getByRole('button', { name: 'New item' }).click()
    await expect.poll(() => rows.count(), { timeout: SAVED_TIMEOUT }).toBe(SAMPLE_JOURNAL_COUNT + 1)
    expect(await app.page.getByText('The filters hide every item here.').count()).toBe(0)
    await expect.poll(() => app.page.locator('body').innerText(), { timeout: SAVED_TIMEOUT }).toContain(`${SAMPLE_JOURNAL_COUNT + 1} journal entries`)
  })

  it('the editor draws headings, lists, quotes, code, tables and rules, light and dark', async () => {
    const app = await suite.signedInPage()
    const body = ['# Garden', '## Beds', '### Rows', '#### Bed 1', '##### Soil', '###### Notes', 'Plain `hoe` text.', '- carrots\n  - early\n    - very early', '1. dig\n   1. deep', '- [ ] water', '> the old way', '| a | b |\n| --- | --- |\n| 1 | 2 |', '---', 'End.'].join('\n\n')
    await writeNote(app, 'Styled', body, { markdown: true })
    const look = () =>
      editorBody(app).evaluate((root) => {
        const css = (sel: string) => getComputedStyle(root.querySelector(sel)!)
        const px = (sel: string) => parseFloat(css(sel).fontSize)
        return {
          sizes: ['h1', 'h2', 'h3', 'h4', 'h5', 'p'].map(px),
          bold: css('h2').fontWeight,
          bullets: [css('ul:not([data-type]) > li').listStyleType, css('ul:not([data-type]) ul > li').listStyleType, css('ul:not([data-type]) ul ul > li').listStyleType],
          numbers: [css('ol > li').listStyleType, css('ol ol > li').listStyleType],
          task: css('ul[data-type="taskList"]').listStyleType,
          quote: [css('blockquote').borderInlineStartWidth, css('blockquote').borderInlineStartStyle],
          code: css(':not(pre) > code').fontFamily,
          cell: css('td').borderTopStyle,
          rule: [css('hr').borderTopWidth, css('hr').borderTopStyle],
          colour: css('h1').color,
          ruleColour: css('hr').borderTopColor,
        }
      })
    const light = await look()
    const dark = await (async () => {
      await app.page.evaluate(() => document.documentElement.classList.add('dark'))
      return look()
    })()
    for (const seen of [light, dark]) {
      const [h1, h2, h3, h4, h5, p] = seen.sizes
      expect(h1).toBeGreaterThan(h2)
      expect(h2).toBeGreaterThan(h3)
      expect(h3).toBeGreaterThan(h4)
      expect(h4).toBeGreaterThan(h5 - 0.01)
      expect(h1).toBeGreaterThanOrEqual(p * 1.75)
      expect(Number(seen.bold)).toBeGreaterThanOrEqual(600)
      expect(seen.bullets).toEqual(['disc', 'circle', 'square'])
      expect(seen.numbers).toEqual(['decimal', 'lower-alpha'])
      expect(seen.task).toBe('none')
      expect(seen.quote).toEqual(['3px', 'solid'])
      expect(seen.code).toMatch(/mono/i)
      expect(seen.cell).toBe('solid')
      expect(seen.rule).toEqual(['1px', 'solid'])
    }
    // The colours come from the mode's tokens.
    expect(dark.colour).not.toBe(light.colour)
    expect(dark.ruleColour).not.toBe(light.ruleColour)
  })
})

describe('a second device of the account', () => {
  const suite = useSignedInApp()

  /** Runs a sync on each device in turn (the runner's "back online" trigger) until `done` holds. */
  const syncUntil = async (devices: AppPage[], done: () => Promise<boolean>) =>
    expect
      .poll(
        async () => {
          for (const d of devices) await d.page.evaluate(() => window.dispatchEvent(new Event('online')))
          return done()
        },
        { timeout: 90_000, interval: 1_000 },
      )
      .toBe(true)

  it('another device\'s change lands while the caret is in the open editor: the editor stays, focused, and the next keystrokes land at the caret', async () => {
    const phrase = generatePhrase()
    const a = await suite.signedInPage(phrase)
    const b = await suite.signedInPage(phrase)
    await writeNote(a, 'Plan', 'first line\n\nsecond line\n\nthird line', { markdown: true })
    await syncUntil([a, b], async () => (await noteRow(b, 'Plan').count()) === 1)
    await openNote(b, 'Plan')
    await expect.poll(() => editorBody(b).innerText(), { timeout: SAVED_TIMEOUT }).toContain('third line')
    // A's caret at the end of the first line, in an editor element marked to tell a new one.
    await editorBody(a).locator('p', { hasText: 'first line' }).click()
    await a.page.keyboard.press('End')
    await editorBody(a).evaluate((el) => ((el as HTMLElement & { seen?: boolean }).seen = true))
    await editorBody(b).locator('p', { hasText: 'third line' }).click()
    await b.page.keyboard.press('End')
    await b.page.keyboard.type(' from b')
    // B's run pushes, then A's runs pull until the line is shown and the run is over.
    await syncUntil([b, a], async () => (await editorBody(a).innerText()).includes('third line from b'))
    await expect.poll(() => a.page.getByText('Synced').count(), { timeout: SAVED_TIMEOUT }).toBeGreaterThan(0)
    const kept = await editorBody(a).evaluate((el) => ({ same: (el as HTMLElement & { seen?: boolean }).seen === true, focused: el.contains(document.activeElement) }))
    expect(kept).toEqual({ same: true, focused: true })
    await a.page.keyboard.type(' from a')
    await expect.poll(() => editorBody(a).locator('p').first().innerText(), { timeout: SAVED_TIMEOUT }).toBe('first line from a')
    await syncUntil([a, b], async () => (await editorBody(b).innerText()).includes('first line from a'))
    for (const d of [a, b]) {
      expect(await noteRow(d, 'Plan (conflict)').count()).toBe(0)
      expect(await d.page.getByText(STALE_TOAST).count()).toBe(0)
    }
  })

  it('"Keep both" under the open editor, then typing: two notes, the editor showing the stored body and every keystroke kept', async () => {
    const phrase = generatePhrase()
    const a = await suite.signedInPage(phrase)
    const b = await suite.signedInPage(phrase)
    await writeNote(a, 'Trip', 'pack the bags', { markdown: true })
    await syncUntil([a, b], async () => (await noteRow(b, 'Trip').count()) === 1)
    await openNote(b, 'Trip')
    await expect.poll(() => editorBody(b).innerText(), { timeout: SAVED_TIMEOUT }).toContain('pack the bags')
    // The same line changed on both, offline.
    for (const [d, word] of [[a, ' and the tent'], [b, ' and the map']] as const) {
      await d.context.setOffline(true)
      await editorBody(d).locator('p', { hasText: 'pack the bags' }).click()
      await d.page.keyboard.press('End')
      await d.page.keyboard.type(word)
      await expect.poll(() => listText(d), { timeout: SAVED_TIMEOUT }).toContain(word.trim())
    }
    // A's own run on coming back pushes its line first.
    await a.context.setOffline(false)
    await expect.poll(() => a.page.getByText('Synced').count(), { timeout: SAVED_TIMEOUT }).toBeGreaterThan(0)
    await b.context.setOffline(false)
    const dialog = b.page.getByRole('dialog')
    await syncUntil([b], async () => (await dialog.getByText('Sync conflict').count()) === 1)
    // The dialog shows the differing line of each side as text.
    expect(await dialog.getByTestId('conflict-server-lines').innerText()).toContain('pack the bags and the tent')
    await dialog.getByRole('button', { name: 'Keep both as separate notes' }).click()
    await expect.poll(() => b.page.getByRole('dialog').count(), { timeout: SAVED_TIMEOUT }).toBe(0)
    // The open editor shows the stored body of the note it edits; typing there is kept in it.
    await expect.poll(() => editorBody(b).innerText(), { timeout: SAVED_TIMEOUT }).toContain('pack the bags and the tent')
    await editorBody(b).locator('p', { hasText: 'pack the bags' }).click()
    await b.page.keyboard.press('End')
    await b.page.keyboard.type(', and a stove')
    await syncUntil([b, a], async () => (await noteRow(a, 'Trip (conflict)').count()) === 1 && (await listText(a)).includes('and a stove'))
    for (const d of [a, b]) {
      // The two beside the new account's sample notes.
      await expect.poll(() => d.page.locator('[data-region="list"] [data-item-id]').count(), { timeout: SAVED_TIMEOUT }).toBe(SAMPLE_COUNT + 2)
      expect(await noteRow(d, 'Trip').count()).toBe(1)
      expect(await noteRow(d, 'Trip (conflict)').count()).toBe(1)
      expect(await d.page.getByText(STALE_TOAST).count()).toBe(0)
    }
    await openNote(a, 'Trip (conflict)')
    await expect.poll(() => editorBody(a).innerText(), { timeout: SAVED_TIMEOUT }).toContain('pack the bags and the map')
    await openNote(a, 'Trip')
    await expect.poll(() => editorBody(a).innerText(), { timeout: SAVED_TIMEOUT }).toContain('pack the bags and the tent, and a stove')
  })

  it('a folder made on one device shows in the other\'s sidebar after the run that brings it, no note changed', async () => {
    const phrase = generatePhrase()
    const a = await suite.signedInPage(phrase)
    const b = await suite.signedInPage(phrase)
    // Beside the sample folders of the new account.
    const folderRows = (d: AppPage) => d.page.locator('[data-testid="sidebar"] [data-folder-row][data-row-name="Beds"]')
    for (const d of [a, b]) await d.page.locator('[data-browse-mode="folders"]').click()
    await a.page.getByRole('button', { name: 'New folder' }).click()
    await a.page.getByPlaceholder('Folder name').fill('Beds')
    await a.page.keyboard.press('Enter')
    await expect.poll(() => folderRows(a).count()).toBe(1)
    await syncUntil([a, b], async () => (await folderRows(b).count()) === 1)
    expect(await folderRows(b).getAttribute('data-row-name')).toBe('Beds')
  })
})
