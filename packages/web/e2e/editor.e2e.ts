// The editor in Chromium, on an editor page of its own (e2e/fixtures/editor):
// hostile bodies run nothing in the editor, in rendered HTML on the page and in
// a rendered file; checked tasks sink; kanban column counts; "[[" suggestions.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { pathToFileURL } from 'node:url'
import type { Browser, Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { KANBAN_FIXTURE } from '@/editor/testing/fixtures'
import type { EditorPageApi } from './fixtures/editor/main'
import { type FixturePage, serveFixturePage } from './harness'

declare global {
  interface Window {
    __ed: EditorPageApi
    __pwned?: unknown
    __control?: number
  }
}

let fixture: FixturePage
let browser: Browser
let files: string

beforeAll(async () => {
  fixture = await serveFixturePage('editor')
  browser = fixture.browser
  files = mkdtempSync(join(tmpdir(), 'ml-editor-e2e-'))
})

afterAll(async () => {
  await fixture?.close()
  if (files) rmSync(files, { recursive: true, force: true })
})

async function openPage(): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1200, height: 900 }, locale: 'en-US' })
  const page = await context.newPage()
  page.on('pageerror', (e) => console.error('[editor page]', e.message))
  // A dialog would mean script ran.
  page.on('dialog', (d) => {
    void d.dismiss()
    void page.evaluate(() => (window.__pwned = 'dialog'))
  })
  await page.goto(fixture.url)
  await page.locator('body[data-ready="1"]').waitFor()
  return page
}

/**
 * Waits until a missing picture of our own, asked for after the body's, has
 * reported its error: the body's pictures have failed by then too, and any
 * handler of theirs would have run.
 */
async function settle(page: Page): Promise<void> {
  await page.evaluate(() => {
    window.__control = 0
    const probe = document.createElement('img')
    probe.onerror = () => (window.__control = 1)
    probe.src = `missing-probe-${Date.now()}.png`
    document.body.append(probe)
  })
  await page.waitForFunction(() => window.__control === 1)
}

async function clickEveryLink(page: Page, scope: string): Promise<number> {
  const links = await page.locator(`${scope} a`).all()
  for (const link of links) {
    if (await link.isVisible()) await link.click({ timeout: 5000, noWaitAfter: true }).catch(() => {})
  }
  return links.length
}

const HOSTILE: [string, string][] = [
  ['script', 'Before\n\n<script>window.__pwned = "script"</script>\n\n<div><script>window.__pwned = "div script"</script></div>'],
  ['img onerror', '<img src="nowhere.png" onerror="window.__pwned = \'img\'">\n\n<div><img src="nowhere.png" onerror="window.__pwned = \'div img\'"></div>'],
  ['svg onload', '<svg onload="window.__pwned = \'svg\'"></svg>\n\n<div><svg onload="window.__pwned = \'div svg\'"><circle r="4"/></svg></div>'],
  [
    'javascript links',
    '[click](javascript:void(window.__pwned="md"))\n\n[spaced]( javascript:void(window.__pwned="spaced"))\n\n<a href="javascript:void(window.__pwned=\'html\')">html link</a>\n\n<div><a href=" javascript:void(window.__pwned=\'div\')">div link</a></div>',
  ],
  ['iframe srcdoc', '<iframe srcdoc="<script>parent.__pwned = \'srcdoc\'</script>"></iframe>\n\n<div><iframe srcdoc="<script>parent.__pwned = \'div srcdoc\'</script>"></iframe></div>'],
  ['details ontoggle', '<details open ontoggle="window.__pwned = \'toggle\'"><summary>s</summary>x</details>'],
  [
    'svg animate',
    '<div><svg width="200" height="40"><a><animate attributeName="href" values="javascript:void(window.__pwned=\'animate\')"/><text x="4" y="20">animated link</text></a></svg></div>',
  ],
]

describe('hostile bodies run nothing', () => {
  it.each(HOSTILE)('%s: in the editor, on the page and in a rendered file', async (name, body) => {
    const page = await openPage()
    try {
      await page.evaluate((b) => window.__ed.mount(b), body)
      await page.locator('.ml-editor-body').waitFor()
      await clickEveryLink(page, '#root')
      const html = await page.evaluate((b) => window.__ed.renderInto(b), body)
      await clickEveryLink(page, '#rendered')
      await settle(page)
      expect(await page.evaluate(() => window.__pwned)).toBeUndefined()

      const file = join(files, `${name.replace(/\W+/g, '-')}.html`)
      writeFileSync(file, `<!doctype html><html><head><meta charset="utf-8"></head><body>${html}</body></html>`)
      const filePage = await page.context().newPage()
      filePage.on('dialog', (d) => void d.dismiss().then(() => filePage.evaluate(() => (window.__pwned = 'dialog'))))
      await filePage.goto(pathToFileURL(file).href)
      await clickEveryLink(filePage, 'body')
      await settle(filePage)
      expect(await filePage.evaluate(() => window.__pwned)).toBeUndefined()
    } finally {
      await page.context().close()
    }
  })
})

describe('the check can see script running', () => {
  // Each body opened as it is, as HTML, sets the marker: the checks above are not blind.
  it.each(HOSTILE)('%s, opened unsanitised, runs', async (name, body) => {
    const page = await openPage()
    try {
      const file = join(files, `raw-${name.replace(/\W+/g, '-')}.html`)
      writeFileSync(file, `<!doctype html><html><head><meta charset="utf-8"></head><body>${body}</body></html>`)
      await page.goto(pathToFileURL(file).href)
      await clickEveryLink(page, 'body')
      await expect.poll(() => page.evaluate(() => window.__pwned)).toBeDefined()
    } finally {
      await page.context().close()
    }
  })
})

// Pasted HTML as a web page puts it on the clipboard: parsed where nothing runs or loads.
const PASTED_HOSTILE: [string, string][] = [
  ['script', '<p>Before</p><script>window.__pwned = "script"</script><p>after</p>'],
  ['img onerror', '<p>x<img src="pasted-probe-img.png" alt="A chart" onerror="window.__pwned = \'img\'">y</p>'],
  ['svg onload', '<svg onload="window.__pwned = \'svg\'"><circle r="4"/></svg><p>t</p>'],
  ['javascript link', '<p><a href="javascript:void(window.__pwned=\'link\')">html link</a></p>'],
  ['iframe srcdoc', '<iframe srcdoc="<script>parent.__pwned = \'srcdoc\'</script>"></iframe><p>t</p>'],
  ['details ontoggle', '<details open ontoggle="window.__pwned = \'toggle\'"><summary>s</summary>x</details>'],
  ['background picture', '<p style="background-image: url(pasted-probe-style.png)">styled</p>'],
  ['video', '<video poster="pasted-probe-poster.png"><source src="pasted-probe-video.mp4" onerror="window.__pwned = \'source\'"></video><p>t</p>'],
]

async function pasteHtml(page: Page, html: string): Promise<void> {
  await page.locator('.ml-editor-body').click()
  await page.evaluate((h) => {
    const data = new DataTransfer()
    data.setData('text/html', h)
    data.setData('text/plain', 'plain flavour')
    document.querySelector('.ml-editor-body')!.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
  }, html)
}

describe('hostile pasted HTML runs and loads nothing', () => {
  it.each(PASTED_HOSTILE)('%s', async (_, html) => {
    const page = await openPage()
    const probes: string[] = []
    page.on('request', (r) => r.url().includes('pasted-probe') && probes.push(r.url()))
    try {
      await page.evaluate(() => window.__ed.mount('Start'))
      await page.locator('.ml-editor-body').waitFor()
      await pasteHtml(page, html)
      await expect.poll(() => page.locator('.ml-editor-body').textContent()).not.toBe('Start')
      await clickEveryLink(page, '#root')
      await settle(page)
      expect(await page.evaluate(() => window.__pwned)).toBeUndefined()
      expect(probes).toEqual([])
    } finally {
      await page.context().close()
    }
  })

  it('keeps the alt text of a pasted picture; the same HTML in the live page loads it and runs its handler', async () => {
    const page = await openPage()
    const probes: string[] = []
    page.on('request', (r) => r.url().includes('pasted-probe') && probes.push(r.url()))
    try {
      await page.evaluate(() => window.__ed.mount('Start'))
      await pasteHtml(page, PASTED_HOSTILE[1][1])
      await expect.poll(() => page.locator('.ml-editor-body').textContent()).toContain('xA charty')
      expect(await page.locator('.ml-editor-body img').count()).toBe(0)
      await page.evaluate((h) => document.body.insertAdjacentHTML('beforeend', h), PASTED_HOSTILE[1][1])
      await expect.poll(() => page.evaluate(() => window.__pwned)).toBe('img')
      expect(probes.length).toBeGreaterThan(0)
    } finally {
      await page.context().close()
    }
  })
})

const taskTexts = (page: Page) => page.locator('#root li[data-type="taskItem"]').allInnerTexts()

describe('the editor in use', () => {
  it('checking the second of three tasks moves it last; unchecking moves it back after the unchecked ones', async () => {
    const page = await openPage()
    try {
      await page.evaluate(() => window.__ed.mount('- [ ] one\n- [ ] two\n- [ ] three'))
      await expect.poll(() => taskTexts(page)).toEqual(['one', 'two', 'three'])
      await page.getByRole('checkbox', { name: 'Task item checkbox for two' }).check()
      await expect.poll(() => taskTexts(page)).toEqual(['one', 'three', 'two'])
      expect(await page.evaluate(() => window.__ed.markdown())).toContain('- [ ] one\n- [ ] three\n- [x] two')
      await page.getByRole('checkbox', { name: 'Task item checkbox for two' }).uncheck()
      await expect.poll(() => taskTexts(page)).toEqual(['one', 'three', 'two'])
      expect(await page.evaluate(() => window.__ed.markdown())).toContain('- [ ] one\n- [ ] three\n- [ ] two')
    } finally {
      await page.context().close()
    }
  })

  it('a sinking task slides to its place and draws its tick; with reduced motion nothing is animated', async () => {
    for (const reduced of [false, true]) {
      const page = await openPage()
      try {
        await page.emulateMedia({ reducedMotion: reduced ? 'reduce' : 'no-preference' })
        await page.evaluate(() => {
          const seen: [string, number][] = []
          const animate = Element.prototype.animate
          Element.prototype.animate = function (this: Element, frames, options) {
            seen.push([this.tagName, (options as KeyframeAnimationOptions).duration as number])
            return animate.call(this, frames, options)
          }
          Object.assign(window, { __animations: seen })
        })
        // The first task's box takes clicks, also with the line to add a line at the top above it.
        await page.evaluate(() => window.__ed.mount('- [ ] one\n- [ ] two\n- [ ] three'))
        await page.getByRole('checkbox', { name: 'Task item checkbox for one' }).check()
        await expect.poll(() => taskTexts(page)).toEqual(['two', 'three', 'one'])
        const seen = await page.evaluate(() => (window as unknown as { __animations: [string, number][] }).__animations)
        expect(seen).toEqual(reduced ? [] : [['LI', 180], ['INPUT', 750]])
      } finally {
        await page.context().close()
      }
    }
  })

  it('a task item dragged by its grip moves before the item under the pointer; Escape cancels the drag', async () => {
    const page = await openPage()
    try {
      await page.evaluate(() => window.__ed.mount('Tasks\n\n- [ ] one\n- [ ] two\n- [ ] three'))
      const item = (text: string) => page.locator('#root li[data-type="taskItem"]', { hasText: text })
      await expect.poll(() => taskTexts(page)).toEqual(['one', 'two', 'three'])
      const drag = async (text: string, to: string, cancel = false) => {
        const grip = item(text).getByRole('button', { name: 'Drag to move' })
        await item(text).hover()
        const from = (await grip.boundingBox())!
        const target = (await item(to).boundingBox())!
        await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2)
        await page.mouse.down()
        await page.mouse.move(from.x + from.width / 2, target.y + 2, { steps: 8 })
        if (cancel) await page.keyboard.press('Escape')
        await page.mouse.up()
      }
      await drag('three', 'one')
      await expect.poll(() => taskTexts(page)).toEqual(['three', 'one', 'two'])
      await drag('three', 'two', true)
      expect(await taskTexts(page)).toEqual(['three', 'one', 'two'])
      expect(await page.evaluate(() => window.__ed.markdown())).toContain('- [ ] three\n- [ ] one\n- [ ] two')
    } finally {
      await page.context().close()
    }
  })

  it('a callout dragged by its grip moves before the block under the pointer', async () => {
    const page = await openPage()
    try {
      await page.evaluate(() => window.__ed.mount('First\n\nSecond\n\n> [!tip]+ Hint\n> Body'))
      const callout = page.locator('#root .ml-callout')
      await callout.hover()
      const grip = (await callout.getByRole('button', { name: 'Drag' }).boundingBox())!
      const first = (await page.locator('#root p', { hasText: 'First' }).boundingBox())!
      await page.mouse.move(grip.x + grip.width / 2, grip.y + grip.height / 2)
      await page.mouse.down()
      await page.mouse.move(first.x + 20, first.y + 1, { steps: 8 })
      await page.mouse.up()
      await expect.poll(() => page.evaluate(() => window.__ed.markdown())).toBe('> [!tip]+ Hint\n> Body\n\nFirst\n\nSecond')
    } finally {
      await page.context().close()
    }
  })

  it('a card dragged to another column lands there; its grip clicked opens "Move to"', async () => {
    const page = await openPage()
    try {
      await page.evaluate((b) => window.__ed.mount(b), KANBAN_FIXTURE)
      const columns = page.locator('#root [data-callout="column"]')
      const cards = (i: number) => columns.nth(i).locator('li[data-type="taskItem"]').allInnerTexts()
      await expect.poll(() => columns.count()).toBe(3)
      const card = page.locator('#root li[data-type="taskItem"]', { hasText: 'Write the plan' })
      await card.hover()
      const grip = (await card.getByRole('button', { name: 'Move to' }).boundingBox())!
      const kickOff = (await page.locator('#root li[data-type="taskItem"]', { hasText: 'Kick-off' }).boundingBox())!
      await page.mouse.move(grip.x + grip.width / 2, grip.y + grip.height / 2)
      await page.mouse.down()
      await page.mouse.move(kickOff.x + 40, kickOff.y + 2, { steps: 10 })
      await page.mouse.up()
      await expect.poll(() => cards(2)).toEqual(['Write the plan', 'Kick-off'])
      expect((await cards(0)).map((t) => t.trim())).toEqual([''])

      const draft = page.locator('#root li[data-type="taskItem"]', { hasText: 'Draft' })
      await draft.hover()
      await draft.getByRole('button', { name: 'Move to' }).click()
      const menu = page.getByRole('menu')
      await expect(menu.getByRole('menuitem', { name: 'In progress' }).isDisabled()).resolves.toBe(true)
      await menu.getByRole('menuitem', { name: 'Done' }).click()
      await expect.poll(() => cards(2)).toEqual(['Write the plan', 'Draft', 'Kick-off'])
      const md = await page.evaluate(() => window.__ed.markdown())
      expect(md).toContain('> > [!column|green]+ Done\n> > - [ ] Write the plan\n> > - [ ] Draft\n> > - [x] Kick-off')
    } finally {
      await page.context().close()
    }
  })

  it('a kanban column cannot be deleted with two left; six columns on a three-column board insert three before the last', async () => {
    const page = await openPage()
    try {
      await page.evaluate((b) => window.__ed.mount(b), KANBAN_FIXTURE)
      const columns = page.locator('#root [data-callout="column"]')
      await expect.poll(() => columns.count()).toBe(3)
      // Through the column menu: the first deletion is allowed, the second refused.
      await columns.first().getByRole('button', { name: 'Column options' }).click()
      await page.getByRole('menuitem', { name: 'Delete column' }).click()
      await expect.poll(() => columns.count()).toBe(2)
      await columns.first().getByRole('button', { name: 'Column options' }).click()
      await expect(page.getByRole('menuitem', { name: 'Delete column' }).isDisabled()).resolves.toBe(true)
      expect(await page.evaluate(() => window.__ed.editor()!.commands.deleteKanbanColumn(1))).toBe(false)
      expect(await columns.count()).toBe(2)

      await page.evaluate((b) => window.__ed.mount(b), KANBAN_FIXTURE)
      await expect.poll(() => columns.count()).toBe(3)
      // The board menu colours each column; the board shows a dot per column.
      const dots = () => page.locator('#root .ml-board-dot').evaluateAll((els) => els.map((e) => getComputedStyle(e).backgroundColor))
      await expect.poll(dots).toEqual(['rgb(112, 72, 232)', 'rgb(25, 113, 194)', 'rgb(47, 158, 68)'])
      await page.getByRole('button', { name: 'Board options' }).click()
      await page.getByRole('group', { name: 'Color of In progress' }).getByRole('menuitemradio', { name: 'Pink' }).click()
      await expect.poll(() => page.evaluate(() => window.__ed.markdown())).toContain('> > [!column|pink]+ In progress')
      await expect.poll(dots).toEqual(['rgb(112, 72, 232)', 'rgb(194, 37, 92)', 'rgb(47, 158, 68)'])
      expect(JSON.parse((await page.evaluate(() => localStorage.getItem('marrowleaf.editor.kanban')))!)).toEqual({ count: 3, colors: ['purple', 'pink', 'green'] })
      await page.evaluate(() => localStorage.removeItem('marrowleaf.editor.kanban'))
      await page.evaluate(() => {
        const editor = window.__ed.editor()!
        editor.commands.setTextSelection(5)
        return editor.commands.setKanbanColumns(6)
      })
      await expect.poll(() => columns.count()).toBe(6)
      const titles = await columns.locator('.ml-callout-title').allInnerTexts()
      expect(titles.map((t) => t.trim())).toEqual(['To do', 'In progress', '', '', '', 'Done'])
      const md = await page.evaluate(() => window.__ed.markdown())
      expect(md.match(/\[!column\|gray\]\+\n/g)).toHaveLength(3)
      // A board of six columns is not remembered as a preset.
      expect(await page.evaluate(() => localStorage.getItem('marrowleaf.editor.kanban'))).toBeNull()
    } finally {
      await page.context().close()
    }
  })

  it('"[[" lists at most 20 notes and the create row', async () => {
    const page = await openPage()
    try {
      const notes = Array.from({ length: 30 }, (_, i) => ({ id: `n${i}`, title: `Note ${String(i + 1).padStart(2, '0')}` }))
      await page.evaluate((n) => window.__ed.mount('', n), notes)
      await page.locator('.ml-editor-body').click()
      await page.keyboard.type('See [[Note')
      const list = page.locator('[data-testid="note-link-suggestions"]')
      await expect.poll(() => list.getByRole('option').count()).toBe(21)
      const rows = await list.getByRole('option').allInnerTexts()
      expect(rows.slice(0, 20)).toEqual(notes.slice(0, 20).map((n) => n.title))
      expect(rows[20]).toBe('Create "Note"')
      await page.keyboard.type(' 2')
      await expect.poll(() => list.getByRole('option').allInnerTexts()).toEqual([...notes.slice(19, 29).map((n) => n.title), 'Create "Note 2"'])
      await page.keyboard.press('Enter')
      await expect.poll(() => page.evaluate(() => window.__ed.markdown())).toContain('See [[Note 20]]')
      // Losing the focus closes the list.
      await page.keyboard.type(' and [[Note 0')
      await expect.poll(() => list.getByRole('option').count()).toBeGreaterThan(0)
      await page.evaluate(() => (document.activeElement as HTMLElement).blur())
      await expect.poll(() => list.count()).toBe(0)
    } finally {
      await page.context().close()
    }
  })

  it("a long section's definitions draw their number and button as they come into view; the button goes back and keeps the focus in the body", async () => {
    const page = await openPage()
    try {
      const count = 600
      const refs = Array.from({ length: count }, (_, i) => `x[^n${i}]`).join(' ')
      const defs = Array.from({ length: count }, (_, i) => `[^n${i}]: Note ${i}.`).join('\n\n')
      await page.evaluate((body) => window.__ed.mount(body), `${refs}\n\n${defs}`)
      const last = page.locator('#root .footnote').last()
      await expect.poll(() => page.locator('#root .footnote').count()).toBe(count)
      expect(await last.locator('.footnote-number').count()).toBe(0)
      await last.scrollIntoViewIfNeeded()
      await expect.poll(() => last.locator('.footnote-number').textContent()).toBe(`${count}.`)
      await last.locator('button.footnote-back').click()
      await expect.poll(() => page.evaluate(() => document.activeElement?.classList.contains('ProseMirror'))).toBe(true)
      await expect.poll(() => page.locator('#root sup.footnote-ref').last().evaluate((el) => el.classList.contains('ml-flash'))).toBe(true)
    } finally {
      await page.context().close()
    }
  })

  it('a mouse resting on a footnote reference shows its text in a card; scrolling hides it', async () => {
    const page = await openPage()
    try {
      await page.evaluate(() => window.__ed.mount('Text[^1] and more[^2]\n\n[^1]: The first note.\n\n[^2]: The second.'))
      const card = page.getByRole('tooltip')
      await page.locator('#root sup.footnote-ref').first().hover()
      await expect.poll(() => card.textContent()).toBe('The first note.')
      const [ref, box] = await Promise.all([page.locator('#root sup.footnote-ref').first().boundingBox(), card.boundingBox()])
      expect(box!.y).toBeGreaterThanOrEqual(ref!.y + ref!.height)
      await page.locator('#root sup.footnote-ref').nth(1).hover()
      await expect.poll(() => card.textContent()).toBe('The second.')
      await page.evaluate(() => document.dispatchEvent(new Event('scroll')))
      await expect.poll(() => card.count()).toBe(0)
    } finally {
      await page.context().close()
    }
  })

  it('"[!" opens the callout picker; typing filters it and Enter makes the callout', async () => {
    const page = await openPage()
    try {
      await page.evaluate(() => window.__ed.mount(''))
      await page.locator('.ml-editor-body').click()
      await page.keyboard.type('[!')
      const picker = page.getByRole('listbox', { name: 'Callout types' })
      await expect.poll(() => picker.getByRole('option').count()).toBe(27)
      await page.keyboard.type('warn')
      await expect.poll(() => picker.getByRole('option').first().innerText()).toContain('Warning')
      await page.keyboard.press('Enter')
      await page.keyboard.type('Careful')
      await expect.poll(() => page.evaluate(() => window.__ed.markdown())).toContain('> [!warning]+ Careful')
    } finally {
      await page.context().close()
    }
  })

  it('invisible characters show when the device preference asks for them', async () => {
    const page = await openPage()
    try {
      // The preference is read when the page starts.
      const restart = async (on: boolean) => {
        await page.evaluate((v) => (v ? localStorage.setItem('marrowleaf.invisibles', '1') : localStorage.removeItem('marrowleaf.invisibles')), on)
        await page.reload()
        await page.locator('body[data-ready="1"]').waitFor()
      }
      await restart(true)
      await page.evaluate(() => window.__ed.mount('a b\\\nc'))
      const marks = (type: string) =>
        page.locator(`#root .tiptap-invisible-character--${type}`).evaluateAll((els) => els.map((e) => getComputedStyle(e, '::before').content))
      await expect.poll(() => marks('space')).toEqual(['"\u00b7"'])
      await expect.poll(() => marks('break')).toEqual(['"\u00ac"'])
      expect((await marks('paragraph')).length).toBeGreaterThan(0)
      await restart(false)
      await page.evaluate(() => window.__ed.mount('a b'))
      await page.locator('#root .ml-editor-body').waitFor()
      await expect.poll(() => page.locator('#root .tiptap-invisible-character').count()).toBe(0)
    } finally {
      await page.context().close()
    }
  })

  it('a hovered link shows its address at the bottom of the window', async () => {
    const page = await openPage()
    try {
      await page.evaluate(() => window.__ed.mount('Plain words, then [the site](https://example.com/page) here'))
      const strip = page.getByTestId('link-address')
      await page.locator('#root a', { hasText: 'the site' }).hover()
      await expect.poll(() => strip.textContent()).toBe('https://example.com/page')
      const box = (await strip.boundingBox())!
      expect(box.y + box.height).toBeCloseTo(900, 0)
      await page.locator('#root p', { hasText: 'Plain words' }).hover({ position: { x: 5, y: 5 } })
      await expect.poll(() => strip.count()).toBe(0)
    } finally {
      await page.context().close()
    }
  })

  it('the context menu of a link removes it; the source of a formula is edited in place', async () => {
    const page = await openPage()
    try {
      await page.evaluate(() => window.__ed.mount('See [the site](https://example.com) and $x^2$ here'))
      await page.locator('#root a', { hasText: 'the site' }).click({ button: 'right' })
      await page.getByRole('menuitem', { name: 'Remove link' }).click()
      await expect.poll(() => page.evaluate(() => window.__ed.markdown())).toBe('See the site and $x^2$ here')
      await page.locator('#root [data-type="inline-math"]').click()
      const source = page.getByRole('textbox', { name: 'LaTeX source' })
      await source.fill('y_1')
      await source.press('Enter')
      await expect.poll(() => page.evaluate(() => window.__ed.markdown())).toBe('See the site and $y_1$ here')
      await page.locator('#root [data-type="inline-math"]').click()
      await page.getByRole('textbox', { name: 'LaTeX source' }).press('Escape')
      await page.locator('#root [data-type="inline-math"]').click()
      await page.getByRole('textbox', { name: 'LaTeX source' }).fill('')
      await page.getByRole('textbox', { name: 'LaTeX source' }).press('Enter')
      await expect.poll(() => page.evaluate(() => window.__ed.markdown())).toBe('See the site and \u00a0here')
    } finally {
      await page.context().close()
    }
  })
})

describe('pasted HTML claiming the editor\'s own nodes', () => {
  it('a callout, note link, footnote and attachment with values Markdown cannot hold keep the note\'s blocks', async () => {
    const html =
      '<div data-type="callout" data-callout="note]+ x\n\n# Injected" data-keyword="y] z\n\n# Injected"><div data-type="calloutTitle">T</div><p>body</p></div>' +
      '<p>see <span data-type="wikiLink" data-target="x]] [evil](https://example.com/) [[y">the plan</span>' +
      '<sup data-type="footnoteReference" data-label="n ]: evil\n\n# Injected"></sup></p>' +
      '<p><a data-attachment="true" href="https://example.com/x.exe" data-filename="report.pdf" data-filesize="1 KB" data-mimetype="application/pdf">report.pdf</a></p>' +
      '<section data-type="footnotes"><div data-type="footnote" data-label="n ]: evil\n\n# Injected"><p>note</p></div></section>'
    const page = await openPage()
    try {
      // Into an empty note, so the callout is not merged into a paragraph.
      await page.evaluate(() => window.__ed.mount(''))
      await pasteHtml(page, html)
      await expect.poll(() => page.locator('.ml-editor-body').textContent()).toContain('the plan')
      const markdown = await page.evaluate(() => window.__ed.markdown())
      expect(markdown).not.toMatch(/^# Injected/m)
      expect(markdown).toContain('> [!info]+ T\n> body')
      expect(markdown).toContain('see the plan[^n-:-evil-#-Injected]')
      expect(markdown).toContain('[report.pdf](https://example.com/x.exe)')
      // Read again, the note is the same.
      await page.evaluate((m) => window.__ed.mount(m), markdown)
      await expect.poll(() => page.evaluate(() => window.__ed.markdown())).toBe(markdown)
    } finally {
      await page.context().close()
    }
  })
})

describe('pasted tables from other pages', () => {
  it('a table with odd widths and a huge span is pasted, saved and written with bounded rows', async () => {
    const page = await openPage()
    try {
      await page.evaluate(() => window.__ed.mount('Start'))
      await page.locator('#root p', { hasText: 'Start' }).click()
      await page.keyboard.press('End')
      await page.evaluate(() => {
        const html =
          '<table><tr><th data-colwidth="0.3">a</th><th data-colwidth="0.7">b</th></tr><tr><td>1</td><td>2</td></tr></table>' +
          '<table><tr><td colspan="10000000">wide</td></tr><tr><td>x</td></tr></table>'
        const data = new DataTransfer()
        data.setData('text/html', html)
        data.setData('text/plain', 'a b 1 2 wide x')
        document.querySelector('#root .ml-editor-body')!.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
      })
      await page.evaluate(() => window.__ed.flush())
      await expect.poll(() => page.evaluate(() => window.__ed.saves().at(-1) ?? '')).toContain('| --- | ------- |')
      const markdown = await page.evaluate(() => window.__ed.markdown())
      expect(markdown).toContain('| a | b |\n| --- | ------- |\n| 1 | 2 |')
      expect(markdown).toContain('colspan="1000"')
      // The span is filled out with empty cells up to 1,000 columns, no further.
      expect(markdown.length).toBeLessThan(50_000)
    } finally {
      await page.context().close()
    }
  })
})

describe('rendered tables', () => {
  it('a table whose columns need more room than the page scrolls within its wrapper, as in the editor', async () => {
    const page = await openPage()
    await page.setViewportSize({ width: 600, height: 900 })
    const cells = Array.from({ length: 40 }, (_, i) => `c${i}`)
    await page.evaluate(
      (body) => window.__ed.renderInto(body),
      ['Before', '', `| ${cells.join(' | ')} |`, `|${' --- |'.repeat(40)}`, `| ${cells.join(' | ')} |`, '', '| a | b |', '| --- | --- |', '| 1 | 2 |'].join('\n'),
    )
    const wraps = page.locator('#rendered .ml-table-scroll')
    await expect.poll(() => wraps.count()).toBe(2)
    const sizes = await wraps.evaluateAll((els) =>
      els.map((el) => ({
        scroll: el.scrollWidth,
        client: el.clientWidth,
        narrowest: Math.min(...[...el.querySelectorAll('tr:first-child > *')].map((c) => c.getBoundingClientRect().width)),
      })),
    )
    expect(sizes[0].scroll).toBeGreaterThanOrEqual(40 * 25)
    expect(sizes[0].client).toBeLessThanOrEqual(600)
    expect(sizes[0].narrowest).toBeGreaterThanOrEqual(24.5)
    // A narrow table fills its wrapper and does not scroll.
    expect(sizes[1].scroll).toBe(sizes[1].client)
    // The page itself never scrolls sideways; the wrapper does.
    expect(await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth)).toBe(0)
    const moved = await wraps.first().evaluate((el) => {
      el.scrollLeft = 200
      return el.scrollLeft
    })
    expect(moved).toBeGreaterThan(0)
    await page.context().close()
  })
})
