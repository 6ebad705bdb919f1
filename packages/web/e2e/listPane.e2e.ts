// The list pane in Chromium over the page's real IndexedDB (e2e/fixtures/listPane,
// built by Vite like the application, so the search shards run in real workers):
// reveal windows, the scroll restore, the read-only filter, the keyboard, the
// tasks view's empty line and new menu (a second click closes it), the Files grid's thumbnails, typing into a search over
// 20,000 items without a long task on the page thread, and a search worker that faults.
import { type Browser, type BrowserContext, type Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { type FixturePage, serveFixturePage } from './harness'

let fixture: FixturePage
let browser: Browser

beforeAll(async () => {
  fixture = await serveFixturePage('listPane')
  browser = fixture.browser
})

afterAll(async () => {
  await fixture?.close()
})

interface Seed {
  count: number
  folderEvery?: number
  lockedEvery?: number
  trashedEvery?: number
  type?: string
  body?: 'words' | 'tasks-done' | 'pictures'
  settings?: Record<string, unknown>
  view?: string
  /** Device settings written before the pane shows. */
  local?: Record<string, string>
  /** Pictures of 1200 × 800 the Files view can read, held before the pane shows. */
  pictureIds?: string[]
}

/** A fresh page with `count` generated rows (made in the page, not sent over). */
async function open(seed: Seed, query = ''): Promise<Page> {
  return openIn(await browser.newContext({ viewport: { width: 1200, height: 900 } }), seed, query)
}

/** A page of `context` (another tab beside its earlier pages) with the rows of `seed`. */
async function openIn(context: BrowserContext, seed: Seed, query = ''): Promise<Page> {
  const page = await context.newPage()
  await page.goto(`${fixture.url}${query}`)
  await page.waitForFunction(() => (window as unknown as { __listReady?: boolean }).__listReady === true)
  await page.evaluate(async (s) => {
    const words = ['alpha', 'bravo', 'charlie', 'delta', 'echo', 'foxtrot', 'golf', 'hotel', 'india', 'juliet', 'kilo', 'lima', 'mike', 'november', 'oscar', 'papa']
    const rows = Array.from({ length: s.count }, (_, i) => {
      const at = new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString()
      const w = (k: number) => words[(i * 7 + k * 3) % words.length] + (k % 5 === 0 ? String(i % 97) : '')
      const body =
        s.body === 'tasks-done' ? `- [x] first ${i}\n- [x] second ${i}`
          : s.body === 'pictures' ? Array.from({ length: 150 }, (_, k) => `![](ml:img/00000000-0000-4000-9000-${String(k).padStart(12, '0')})`).join('\n')
            : Array.from({ length: 40 }, (_, k) => w(k)).join(' ')
      return {
        id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`, title: `Item ${i}`, body, tags: [], createdAt: at, updatedAt: at,
        dirty: 0, deleted: 0, trashed: s.trashedEvery && i % s.trashedEvery === 0 ? 1 : 0, starred: 0,
        locked: s.lockedEvery && i % s.lockedEvery === 0 ? 1 : 0, pinProtected: 0,
        folderId: s.folderEvery && i % s.folderEvery === 0 ? 'folder-a' : null, type: s.type ?? 'note',
      }
    })
    for (const [k, v] of Object.entries(s.local ?? {})) localStorage.setItem(k, v)
    if (s.pictureIds) await (window as unknown as { __list: { addPictures(ids: string[], w: number, h: number): Promise<void> } }).__list.addPictures(s.pictureIds, 1200, 800)
    await (window as unknown as { __list: { seed(r: unknown[], v?: string, settings?: unknown): Promise<void> } }).__list.seed(rows, s.view ?? (s.type === 'task' ? 'tasks' : 'all'), s.settings)
  }, seed)
  await page.waitForSelector('.ml-list-pane')
  return page
}

const rows = (page: Page) => page.locator('.ml-list-scroll [data-item-id]').count()
const revealed = (page: Page) => page.locator('.ml-list-scroll').first().getAttribute('data-revealed').then(Number)
const scrollToEnd = (page: Page) => page.locator('.ml-list-scroll').first().evaluate((el) => el.scrollTo(0, el.scrollHeight))
const store = (page: Page, call: string) =>
  page.evaluate((c) => new Function('store', `return store.${c}`)((window as unknown as { __list: { store: unknown } }).__list.store), call)


interface TraceEvent {
  name: string
  ph: string
  pid: number
  tid: number
  dur?: number
  tdur?: number
  args?: { name?: string; data?: { frames?: { processId?: number }[] } }
}

/**
 * The tasks of the page's main thread that kept it busy for more than 50 ms of its own CPU
 * time while `run` ran, in ms. The thread's time rather than the wall clock's: on a loaded
 * machine a short task the scheduler set aside for a while would count as long.
 */
async function longPageTasks(page: Page, run: () => Promise<void>): Promise<number[]> {
  const session = await page.context().newCDPSession(page)
  const events: TraceEvent[] = []
  session.on('Tracing.dataCollected', (d) => events.push(...(d.value as unknown as TraceEvent[])))
  const complete = new Promise((resolve) => session.once('Tracing.tracingComplete', resolve))
  await session.send('Tracing.start', { transferMode: 'ReportEvents', traceConfig: { includedCategories: ['disabled-by-default-devtools.timeline'] } })
  try {
    await run()
  } finally {
    await session.send('Tracing.end')
    await complete
  }
  const pid = events.find((e) => e.name === 'TracingStartedInBrowser')?.args?.data?.frames?.[0]?.processId
  const main = events.find((e) => e.ph === 'M' && e.name === 'thread_name' && e.pid === pid && e.args?.name === 'CrRendererMain')
  expect(main, 'the page\'s main thread in the trace').toBeDefined()
  const tasks = events.filter((e) => e.ph === 'X' && e.name === 'RunTask' && e.pid === main!.pid && e.tid === main!.tid)
  expect(tasks.length, 'the page\'s tasks in the trace').toBeGreaterThan(0)
  // Chromium leaves the thread time out of tasks of a few microseconds of it: their wall time on a
  // busy machine is the scheduler's (a second was seen), not the page's work, so they count as short.
  expect(tasks.some((e) => e.tdur !== undefined), 'thread times in the trace').toBe(true)
  return tasks.map((e) => e.tdur ?? 0).filter((us) => us > 50_000).map((us) => Math.round(us / 1000))
}

/** The pages of `context` that call `__list.holdThen` stay held until the answer's `release`. */
async function holdPages(context: BrowserContext): Promise<() => void> {
  let released = false
  await context.route('**/__hold', (route) => route.fulfill({ body: released ? 'go' : 'wait', contentType: 'text/plain' }))
  return () => {
    released = true
  }
}
type Holding = { __list: { holdThen(then: () => void): void } }

describe('list pane in Chromium', () => {
  it('shows 100 rows of 250, then 200, then 250 as the list scrolls', async () => {
    const page = await open({ count: 250 })
    await expect.poll(() => rows(page)).toBe(100)
    expect(await revealed(page)).toBe(100)
    await scrollToEnd(page)
    await expect.poll(() => rows(page)).toBe(200)
    await scrollToEnd(page)
    await expect.poll(() => rows(page)).toBe(250)
    // Above 100 entries, rows far from view are placeholders with the title as their label.
    expect(await page.locator('[data-placeholder]').count()).toBeGreaterThan(0)
    expect(await page.locator('[data-placeholder]').first().getAttribute('aria-label')).toMatch(/^Item \d+$/)
    await page.context().close()
  })

  it('always reveals the open item\u2019s row, and a focused placeholder draws its row', async () => {
    const page = await open({ count: 250 })
    await expect.poll(() => rows(page)).toBe(100)
    // Item 0 is the oldest: the last row of the list.
    await store(page, "selectItem('00000000-0000-4000-8000-000000000000')")
    await expect.poll(() => rows(page)).toBe(250)
    // The rows just added are placeholders, and the earlier ones drawn until the observer's first
    // report a frame later turns those out of reach into placeholders too: the first placeholder
    // looked up again may be another row. The one focused is named by the id read.
    const id = await page.locator('.ml-list-scroll [data-placeholder]').first().getAttribute('data-item-id')
    await page.locator(`.ml-list-scroll [data-item-id="${id}"][data-placeholder]`).focus()
    await expect.poll(() => page.evaluate(() => ({ id: document.activeElement?.getAttribute('data-item-id'), drawn: !document.activeElement?.hasAttribute('data-placeholder') }))).toEqual({ id, drawn: true })
    await page.context().close()
  })

  it('restores the scroll position of a folder after another view', async () => {
    // The folder its items are filed in exists: items naming a folder the tree lacks are unfiled.
    const page = await open({ count: 400, folderEvery: 2, settings: { folders: [{ id: 'folder-a', name: 'A', parentId: null, order: 0 }] } })
    await store(page, "selectFolder('folder-a')")
    await expect.poll(() => rows(page)).toBe(100)
    await page.locator('.ml-list-scroll').evaluate((el) => el.scrollTo(0, 2_000))
    await expect.poll(() => page.locator('.ml-list-scroll').evaluate((el) => el.scrollTop)).toBe(2_000)
    await store(page, "selectView('trash')")
    await store(page, "selectView('all')")
    await expect.poll(() => page.locator('.ml-list-scroll').evaluate((el) => el.scrollTop)).toBe(0)
    await store(page, "selectFolder('folder-a')")
    await expect.poll(() => page.locator('.ml-list-scroll').evaluate((el) => Math.abs(el.scrollTop - 2_000) <= 2)).toBe(true)
    await page.context().close()
  })

  // Two tabs over one storage: the pane follows the other's writes; a change that storage refused
  // (the origin's quota spent) holds over them, and is stored with the next change that lands.
  it('follows the settings another tab writes and keeps a change storage refused until one lands', async () => {
    const page = await open({ count: 3, trashedEvery: 1, view: 'trash', settings: { autoDeleteTrashDays: 0 } })
    const other = await page.context().newPage()
    await other.goto(fixture.url)
    await other.waitForFunction(() => (window as unknown as { __listReady?: boolean }).__listReady === true)
    const write = (change: string) => store(other, `slots.settings.mutate(${change})`)
    const stored = (p: Page) => p.evaluate(() => JSON.parse(localStorage.getItem('marrowleaf.settings')!).settings as Record<string, unknown> & { listPrefs: { global: { sortDir: string } } })
    const titles = () => page.locator('.ml-list-scroll [data-item-id]').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')))
    const autoDelete = page.getByRole('switch', { name: 'Auto-delete after 30 days' })

    await expect.poll(titles).toEqual(['Item 2', 'Item 1', 'Item 0'])
    await write("(s) => ({ ...s, listPrefs: { ...s.listPrefs, global: { ...s.listPrefs.global, sortField: 'title', sortDir: 'asc' } } })")
    await expect.poll(titles).toEqual(['Item 0', 'Item 1', 'Item 2'])
    expect(await autoDelete.isChecked()).toBe(false)

    // Spend the quota to the last character: a record one character longer is refused. A new
    // key costs its name too, so a filler stored last then grows one character at a time.
    await page.evaluate(() => {
      let n = 0
      let last = ''
      for (let size = 1 << 20; size >= 1; size >>= 1) {
        const chunk = 'x'.repeat(size)
        for (;;) {
          try {
            localStorage.setItem(`filler-${n}`, chunk)
            last = `filler-${n++}`
          } catch {
            n += 1
            break
          }
        }
      }
      for (;;) {
        try {
          localStorage.setItem(last, localStorage.getItem(last)! + 'x')
        } catch {
          break
        }
      }
    })
    await autoDelete.click()
    await expect.poll(() => autoDelete.isChecked()).toBe(true)
    expect((await stored(page)).autoDeleteTrashDays).toBe(0)
    await page.evaluate(() => {
      for (const k of Object.keys(localStorage)) if (k.startsWith('filler-')) localStorage.removeItem(k)
    })
    // The other tab's storage counts the room once it took the removals.
    await expect.poll(() => other.evaluate(() => Object.keys(localStorage).some((k) => k.startsWith('filler-')))).toBe(false)

    // The other tab writes: the pane reads the record again, the refused change still shown.
    await write("(s) => ({ ...s, listPrefs: { ...s.listPrefs, global: { ...s.listPrefs.global, sortDir: 'desc' } } })")
    await expect.poll(titles).toEqual(['Item 2', 'Item 1', 'Item 0'])
    expect(await autoDelete.isChecked()).toBe(true)
    expect((await stored(other)).autoDeleteTrashDays).toBe(0)

    // A change of the pane that lands carries it.
    await page.getByRole('button', { name: 'Sort options' }).click()
    await page.getByLabel('Order').selectOption('asc')
    await expect.poll(titles).toEqual(['Item 0', 'Item 1', 'Item 2'])
    await expect.poll(async () => { const s = await stored(other); return [s.autoDeleteTrashDays, s.listPrefs.global.sortDir] }).toEqual([30, 'asc'])
    await page.context().close()
  })

  it('tints the rows of a coloured folder with its colour, as the theme draws it', async () => {
    const at = '2026-01-01T00:00:00.000Z'
    const page = await open({
      count: 6, folderEvery: 2,
      settings: {
        folders: [{ id: 'folder-a', name: 'Red', parentId: null, order: 0 }], tintNotes: true, noteColorStyle: 'background',
        itemStyles: { 'f:folder-a': { color: { v: 'red', at } } },
      },
    })
    await expect.poll(() => rows(page)).toBe(6)
    const colours = await page.evaluate(() => {
      const probe = document.createElement('div')
      probe.style.backgroundColor = 'var(--ml-label-red-tint)'
      document.body.append(probe)
      const red = getComputedStyle(probe).backgroundColor
      probe.remove()
      const row = (tinted: boolean) => [...document.querySelectorAll<HTMLElement>('.ml-list-scroll [data-item-id]')].find((r) => r.hasAttribute('data-tint') === tinted)
      return { red, tinted: getComputedStyle(row(true)!).backgroundColor, plain: getComputedStyle(row(false)!).backgroundColor }
    })
    expect(colours.red).not.toBe('rgba(0, 0, 0, 0)')
    expect(colours.tinted).toBe(colours.red)
    expect(colours.plain).not.toBe(colours.red)
    await page.context().close()
  })

  it('hides read-only items from the notes list but not from the trash', async () => {
    const page = await open({ count: 30, lockedEvery: 3, trashedEvery: 5 })
    // Items 0, 15 are read-only and trashed; 3, 6, 9, … read-only.
    await expect.poll(() => rows(page)).toBe(24)
    await page.getByRole('button', { name: 'Sort options' }).click()
    await page.getByLabel('Show read-only items').uncheck()
    await expect.poll(() => rows(page)).toBe(16)
    await store(page, "selectView('trash')")
    await expect.poll(() => rows(page)).toBe(6)
    await page.context().close()
  })

  it('moves from the search field to the first row with Down, and Enter goes into the editor', async () => {
    const page = await open({ count: 5 })
    await expect.poll(() => rows(page)).toBe(5)
    const search = page.getByRole('searchbox')
    await search.focus()
    await page.keyboard.press('ArrowDown')
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Item 4')
    await page.keyboard.press('ArrowDown')
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Item 3')
    await expect.poll(() => store(page, 'getState().selectedId')).toBe('00000000-0000-4000-8000-000000000003')
    await page.keyboard.press('Enter')
    await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe('editor')
    await page.context().close()
  })

  it('says "No open tasks. Nice." with completed tasks hidden and every line ticked', async () => {
    const page = await open({ count: 3, type: 'task', body: 'tasks-done' }, '?pane=tasks')
    await expect.poll(() => page.getByText('No open tasks. Nice.').count()).toBe(1)
    await page.getByRole('button', { name: 'Show completed tasks' }).click()
    await expect.poll(() => page.locator('[data-task-line]').count()).toBe(6)
    expect(await page.getByText('No open tasks. Nice.').count()).toBe(0)
    await page.context().close()
  })

  // Tab B handles its change before tab A's write reaches it (B's page thread is held, as a long
  // task would hold it, until A has written): B writes from a copy without A's change.
  it('keeps both changes of two tabs changing list preferences at once, shown in their open popovers', async () => {
    const context = await browser.newContext({ viewport: { width: 1200, height: 900 } })
    const a = await openIn(context, { count: 3 })
    const b = await openIn(context, { count: 3 })
    const stored = (page: Page) =>
      page.evaluate(() => {
        const prefs = (window as unknown as { __list: { listPrefs(view: string): Record<string, unknown> } }).__list.listPrefs('all')
        return { sortField: prefs.sortField, showDate: prefs.showDate }
      })
    const datesBefore = (await stored(b)).showDate
    for (const page of [a, b]) await page.getByRole('button', { name: 'Sort options' }).click()
    const release = await holdPages(context)
    await b.evaluate(() => {
      const dates = [...document.querySelectorAll('label')].find((l) => l.textContent === 'Show dates')!
      ;(window as unknown as Holding).__list.holdThen(() => document.getElementById(dates.htmlFor)!.click())
    })
    await a.getByLabel('Sort by').selectOption('title')
    await expect.poll(() => stored(a)).toMatchObject({ sortField: 'title' })
    release()
    for (const page of [a, b]) {
      await expect.poll(() => stored(page)).toEqual({ sortField: 'title', showDate: !datesBefore })
      await expect.poll(() => page.getByLabel('Sort by').inputValue()).toBe('title')
      await expect.poll(() => page.getByLabel('Show dates').isChecked()).toBe(!datesBefore)
    }
    await context.close()
  })

  // B and C handle their changes before A's write reaches them, each from its own older copy:
  // every tab makes its change again over records that lack it, and the writes come to an end.
  it('keeps the changes of three tabs changing three settings at once, with a bounded number of writes', async () => {
    const context = await browser.newContext({ viewport: { width: 1200, height: 900 } })
    await context.addInitScript(() => {
      const setItem = Storage.prototype.setItem
      const w = window as unknown as { __settingsWrites: number }
      w.__settingsWrites = 0
      Storage.prototype.setItem = function (this: Storage, k: string, v: string) {
        if (k === 'marrowleaf.settings') w.__settingsWrites += 1
        setItem.call(this, k, v)
      }
    })
    const pages = [await openIn(context, { count: 1 }), await openIn(context, { count: 1 }), await openIn(context, { count: 1 })]
    const [a, b, c] = pages
    type Api = {
      __list: { settings(): Record<string, unknown>; saveSettings(p: Record<string, unknown>): void }
      __settingsWrites: number
    }
    const chosen = (page: Page) =>
      page.evaluate(() => {
        const s = (window as unknown as Api).__list.settings()
        return { colorTheme: s.colorTheme, viewMode: s.viewMode, journalTitlePattern: s.journalTitlePattern }
      })
    const reading = () =>
      Promise.all(
        pages.map((page) =>
          page.evaluate(() => {
            const w = window as unknown as Api
            return { writes: w.__settingsWrites, record: localStorage.getItem('marrowleaf.settings') }
          }),
        ),
      )
    // The writes once every tab's storage has taken the last one (a tab can still write while a
    // write is on its way to it): two readings alike, as the tabs are read one by one.
    const writes = async () => {
      let last = ''
      await expect
        .poll(
          async () => {
            const now = await reading()
            const text = JSON.stringify(now)
            const quiet = text === last && now.every((tab) => tab.record === now[0].record)
            last = text
            return quiet
          },
          { timeout: 30_000 },
        )
        .toBe(true)
      return (JSON.parse(last) as { writes: number }[]).reduce((n, tab) => n + tab.writes, 0)
    }
    const before = await writes()
    const release = await holdPages(context)
    for (const [page, patch] of [[b, { viewMode: 'grid' }], [c, { journalTitlePattern: 'from C' }]] as const) {
      await page.evaluate((p) => {
        const list = (window as unknown as Api & Holding).__list
        list.holdThen(() => list.saveSettings(p))
      }, patch)
    }
    await a.evaluate(() => (window as unknown as Api).__list.saveSettings({ colorTheme: 'sage' }))
    release()
    const all = { colorTheme: 'sage', viewMode: 'grid', journalTitlePattern: 'from C' }
    for (const page of pages) await expect.poll(() => chosen(page), { timeout: 30_000 }).toEqual(all)
    // Three saves, and each tab makes its own again at most twice (over each record that lacked it).
    expect((await writes()) - before).toBeLessThanOrEqual(9)
    // A later change in one tab reaches the others as it is, and nothing is made again over it.
    const settled = await writes()
    await b.evaluate(() => (window as unknown as Api).__list.saveSettings({ colorTheme: 'default' }))
    for (const page of pages) await expect.poll(() => chosen(page), { timeout: 30_000 }).toEqual({ ...all, colorTheme: 'default' })
    expect(await writes()).toBe(settled + 1)
    await context.close()
  })

  it('follows compact rows turned on in another tab, in its open popover and its rows', async () => {
    const context = await browser.newContext({ viewport: { width: 1200, height: 900 } })
    const a = await openIn(context, { count: 3 })
    const b = await openIn(context, { count: 3 })
    const rowHeight = async () => (await a.locator('.ml-list-scroll [data-item-id]').first().boundingBox())!.height
    await expect.poll(() => rows(a)).toBe(3)
    const tall = await rowHeight()
    await a.getByRole('button', { name: 'Sort options' }).click()
    expect(await a.getByLabel('Compact rows').isChecked()).toBe(false)
    await b.getByRole('button', { name: 'Sort options' }).click()
    await b.getByLabel('Compact rows').check()
    await expect.poll(() => a.getByLabel('Compact rows').isChecked()).toBe(true)
    await expect.poll(() => rowHeight()).toBeLessThan(tall)
    await context.close()
  })

  it('the tasks view\u2019s new button opens Task and Kanban; Kanban makes a board that opens', async () => {
    const page = await open({ count: 1, type: 'task', body: 'tasks-done' }, '?pane=tasks')
    await page.getByRole('button', { name: 'New task note' }).click()
    const menu = page.getByRole('menu')
    await expect.poll(() => menu.getByRole('menuitem').allTextContents()).toEqual([expect.stringMatching(/^Task/), 'Kanban'])
    // The menu opens inside the window, under its button.
    const [button, box] = [await page.getByRole('button', { name: 'New task note' }).boundingBox(), await menu.boundingBox()]
    expect(box!.y).toBeGreaterThanOrEqual(button!.y + button!.height - 1)
    expect(box!.x + box!.width).toBeLessThanOrEqual(1200)
    // A second click on the button closes the menu (its press lands outside it), a third opens it again.
    await page.getByRole('button', { name: 'New task note' }).click()
    await expect.poll(() => menu.count()).toBe(0)
    await page.getByRole('button', { name: 'New task note' }).click()
    await expect.poll(() => menu.count()).toBe(1)
    await menu.getByRole('menuitem', { name: 'Kanban' }).click()
    await expect.poll(() => store(page, 'getState().items.length')).toBe(2)
    const made = (await store(page, 'getState().items.find((n) => n.body.startsWith("> [!kanban]"))')) as { id: string; type: string; title: string } | undefined
    expect(made).toMatchObject({ type: 'task', title: 'Kanban' })
    await expect.poll(() => store(page, 'getState().selectedId')).toBe(made!.id)
    expect(await menu.count()).toBe(0)
    await page.context().close()
  })

  // The new-item menus of the tasks and vault headers, from the keyboard alone.
  it.each([
    { name: 'tasks', seed: { count: 1, type: 'task' }, query: '?pane=tasks', button: 'New task note', items: 2 },
    { name: 'vault', seed: { count: 1, view: 'vault' }, query: '', button: 'New item', items: 3 },
  ])('the $name view\u2019s new menu opens, moves and closes from the keyboard, and Tab leaves it closed', async ({ seed, query, button, items }) => {
    const page = await open(seed, query)
    const made = () => store(page, 'getState().items.length')
    const before = await made()
    const opener = page.getByRole('button', { name: button })
    const menu = page.getByRole('menu')
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.getAttribute('role') ?? '')
    const highlighted = () => menu.evaluate((m) => document.getElementById(m.getAttribute('aria-activedescendant') ?? '')?.textContent ?? '')
    const labels = async () => menu.getByRole('menuitem').allTextContents()
    await opener.focus()
    for (const key of ['Enter', ' ']) {
      await page.keyboard.press(key)
      await expect.poll(() => focused()).toBe('menu')
      const texts = await labels()
      expect(texts.length).toBeGreaterThanOrEqual(items)
      expect(await highlighted()).toBe(texts[0])
      await page.keyboard.press('ArrowDown')
      await expect.poll(() => highlighted()).toBe(texts[1])
      await page.keyboard.press('End')
      await expect.poll(() => highlighted()).toBe(texts[texts.length - 1])
      await page.keyboard.press('ArrowDown')
      await expect.poll(() => highlighted()).toBe(texts[0])
      await page.keyboard.press('Escape')
      await expect.poll(() => menu.count()).toBe(0)
      await expect.poll(() => focused()).toBe(button)
    }
    // Tab closes the menu and moves on from its button; an Enter after it makes nothing.
    await page.keyboard.press('Enter')
    await expect.poll(() => focused()).toBe('menu')
    await page.keyboard.press('Tab')
    await expect.poll(() => menu.count()).toBe(0)
    expect(await focused()).not.toBe(button)
    await page.keyboard.press('Enter')
    await opener.click()
    await expect.poll(() => menu.count()).toBe(1)
    // A click on the button closes the menu it opened from the keyboard.
    await opener.click()
    await expect.poll(() => menu.count()).toBe(0)
    expect(await made()).toBe(before)
    await page.context().close()
  })

  it.each([
    { pane: 'tasks', language: 'en' },
    { pane: 'tasks', language: 'de' },
    { pane: 'list', language: 'en' },
    { pane: 'files', language: 'en' },
  ])('in a pane of the list\u2019s default width the $pane view\u2019s title shows whole ($language), its actions inside the pane', async ({ pane, language }) => {
    const context = await browser.newContext({ viewport: { width: 1200, height: 700 } })
    await context.addInitScript((code) => localStorage.setItem('marrowleaf.language', code), language)
    const page = await openIn(context, { count: 1, type: pane === 'tasks' ? 'task' : pane === 'files' ? 'file' : 'note' }, pane === 'list' ? '' : `?pane=${pane}`)
    await page.getByTestId('pane').evaluate((el) => (el.style.width = '288px'))
    const title = page.locator('.ml-list-pane h2').first()
    await expect.poll(() => title.textContent()).not.toBe('')
    expect(await title.evaluate((el) => ({ cut: el.scrollWidth > el.clientWidth, text: el.textContent }))).toEqual({ cut: false, text: await title.textContent() })
    const paneBox = (await page.locator('.ml-list-pane').first().boundingBox())!
    for (const button of await page.locator('.ml-list-pane h2').first().locator('xpath=../..').locator('button').all()) {
      const b = (await button.boundingBox())!
      expect(b.x).toBeGreaterThanOrEqual(paneBox.x)
      expect(b.x + b.width).toBeLessThanOrEqual(paneBox.x + paneBox.width + 0.5)
    }
    await context.close()
  })

  it.each([
    { name: 'left to right', language: 'en' },
    { name: 'right to left (Arabic)', language: 'ar' },
  ])('the tasks view\u2019s new menu opens under its button, end to end, $name, and stays in the window with a label longer than it is wide', async ({ language }) => {
    const context = await browser.newContext({ viewport: { width: 1200, height: 900 } })
    await context.addInitScript((code) => localStorage.setItem('marrowleaf.language', code), language)
    const page = await openIn(context, { count: 1, type: 'task' }, '?pane=tasks')
    expect(await page.evaluate(() => document.documentElement.dir)).toBe(language === 'ar' ? 'rtl' : 'ltr')
    const opener = page.locator('button[aria-haspopup="menu"]')
    const menu = page.getByRole('menu')
    await opener.click()
    await expect.poll(() => menu.count()).toBe(1)
    let [b, m] = [(await opener.boundingBox())!, (await menu.boundingBox())!]
    expect(m.y).toBeGreaterThanOrEqual(b.y + b.height - 1)
    // The menu's end meets the button's end: its right edge left to right, its left edge in Arabic.
    if (language === 'ar') expect(Math.abs(m.x - b.x)).toBeLessThanOrEqual(1)
    else expect(Math.abs(m.x + m.width - (b.x + b.width))).toBeLessThanOrEqual(1)
    await page.keyboard.press('Escape')
    await expect.poll(() => menu.count()).toBe(0)

    // A label longer than the window is wide: the menu stays in the window, the label is cut
    // short inside it, with its whole text on hover.
    const long = Array.from({ length: 60 }, (_, i) => `word${i}`).join(' ')
    await page.evaluate((text) => (window as unknown as { __list: { setText(ns: string, key: string, t: string): void } }).__list.setText('notes', 'newMenu.kanban', text), long)
    await opener.click()
    await expect.poll(() => menu.count()).toBe(1)
    ;[b, m] = [(await opener.boundingBox())!, (await menu.boundingBox())!]
    expect(m.x).toBeGreaterThanOrEqual(0)
    expect(m.x + m.width).toBeLessThanOrEqual(1200)
    expect(m.y).toBeGreaterThanOrEqual(b.y + b.height - 1)
    expect(await menu.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true)
    const item = menu.getByRole('menuitem').nth(1)
    const box = (await item.boundingBox())!
    expect(box.x).toBeGreaterThanOrEqual(m.x)
    expect(box.x + box.width).toBeLessThanOrEqual(m.x + m.width)
    await item.hover()
    await expect.poll(() => item.locator('[title]').getAttribute('title')).toBe(long)
    await context.close()
  })

  it('answers a query typed letter by letter over 20,000 items from worker shards, with no long task on the page', async () => {
    const page = await open({ count: 20_000 })
    await expect.poll(() => page.evaluate(() => (window as unknown as { __list: { index(): { built: boolean } } }).__list.index().built), { timeout: 60_000 }).toBe(true)
    const index = await page.evaluate(() => (window as unknown as { __list: { index(): { shards: number; workers: boolean } } }).__list.index())
    expect(index.workers).toBe(true)
    expect(index.shards).toBeGreaterThanOrEqual(1)
    expect(page.workers().length).toBeGreaterThanOrEqual(index.shards)
    const search = page.getByRole('searchbox')
    await search.focus()
    const long = await longPageTasks(page, async () => {
      for (const ch of 'november') await page.keyboard.type(ch, { delay: 40 })
      // The field reports its text 150 ms after the last key: the unsearched list's rows must not pass for the answer.
      await expect.poll(() => store(page, 'getState().search'), { timeout: 20_000 }).toBe('november')
      await expect.poll(() => rows(page), { timeout: 20_000 }).toBeGreaterThan(0)
    })
    const titles = await page.locator('.ml-list-scroll [data-item-id]').evaluateAll((els) => els.slice(0, 5).map((e) => e.getAttribute('aria-label')))
    expect(titles.every((t) => /^Item \d+$/.test(t ?? ''))).toBe(true)
    expect(long).toEqual([])
    await page.context().close()
  }, 180_000)

  it('answers every letter of a query typed slower than the search field waits, the open item ranked far down the hits, with no long task on the page', async () => {
    const page = await open({ count: 20_000 })
    await expect.poll(() => page.evaluate(() => (window as unknown as { __list: { index(): { built: boolean } } }).__list.index().built), { timeout: 60_000 }).toBe(true)
    expect(await page.evaluate(() => (window as unknown as { __list: { index(): { workers: boolean } } }).__list.index().workers)).toBe(true)
    // The store opened the list's first row; the word ranks it thousands of hits down.
    const openId = (await store(page, 'getState().selectedId')) as string
    expect(openId).toMatch(/^00000000-/)
    const rankOf = (q: string) => page.evaluate(([query, id]) => (window as unknown as { __list: { rankOf(q: string, id: string): Promise<number | null> } }).__list.rankOf(query, id), [q, openId])
    expect(await rankOf('november')).toBeGreaterThan(1_000)
    expect(await rankOf('nov')).toBeGreaterThan(1_000)
    await page.getByRole('searchbox').focus()
    const long = await longPageTasks(page, async () => {
      let typed = ''
      for (const ch of 'november') {
        typed += ch
        await page.keyboard.type(ch)
        // Each prefix is searched and its answer drawn before the next key. No title holds these
        // letters: once the store searches the prefix, rows are the index's answer to it.
        await expect.poll(() => store(page, 'getState().search'), { timeout: 20_000 }).toBe(typed)
        await expect.poll(() => rows(page), { timeout: 20_000 }).toBeGreaterThan(0)
      }
    })
    const labels = await page.locator('.ml-list-scroll [data-item-id]').evaluateAll((els) => els.slice(0, 5).map((e) => e.getAttribute('aria-label')))
    expect(labels.every((t) => /^Item \d+$/.test(t ?? ''))).toBe(true)
    // The open item stays open, and the list still reaches it by scrolling.
    expect(await store(page, 'getState().selectedId')).toBe(openId)
    expect(Number(await page.locator('.ml-list-scroll').first().getAttribute('data-total'))).toBeGreaterThan(await rankOf('november') as number)
    expect(long).toEqual([])
    await page.context().close()
  }, 180_000)

  it('draws the row of an item opened from elsewhere during a search, ranked thousands of hits down', async () => {
    const page = await open({ count: 20_000 })
    await expect.poll(() => page.evaluate(() => (window as unknown as { __list: { index(): { built: boolean } } }).__list.index().built), { timeout: 60_000 }).toBe(true)
    const far = (await store(page, 'getState().selectedId')) as string
    await page.getByRole('searchbox').fill('november')
    await expect.poll(() => store(page, 'getState().search'), { timeout: 20_000 }).toBe('november')
    // Asked of the index while the list's own question is on its way: the list still gets its answer.
    const rank = (await page.evaluate(([query, id]) => (window as unknown as { __list: { rankOf(q: string, id: string): Promise<number | null> } }).__list.rankOf(query, id), ['november', far])) as number
    expect(rank).toBeGreaterThan(1_000)
    await expect.poll(() => rows(page), { timeout: 20_000 }).toBeGreaterThan(0)
    const near = (await page.locator('.ml-list-scroll [data-item-id]').first().getAttribute('data-item-id'))!
    await store(page, `selectItem(${JSON.stringify(near)})`)
    expect(await page.locator(`.ml-list-scroll [data-item-id="${far}"]`).count()).toBe(0)
    // As the switcher or a link opens it.
    await store(page, `selectItem(${JSON.stringify(far)})`)
    const row = page.locator(`.ml-list-scroll [data-item-id="${far}"]`)
    await expect.poll(() => row.getAttribute('aria-selected'), { timeout: 20_000 }).toBe('true')
    await row.scrollIntoViewIfNeeded()
    await expect.poll(() => row.isVisible()).toBe(true)
    await page.context().close()
  }, 180_000)

  it('answers from worker shards what one index in the page answers: ranked, inside-word and phrase hits', async () => {
    const page = await open({ count: 12_000 })
    await expect.poll(() => page.evaluate(() => (window as unknown as { __list: { index(): { built: boolean } } }).__list.index().built), { timeout: 60_000 }).toBe(true)
    type Ids = { ranked: string[]; substring: string[]; phrase: string[] | null; fromWorkers: boolean } | null
    const answers = await page.evaluate(
      (qs) => (window as unknown as { __list: { answers(q: string[]): Promise<{ q: string; workers: Ids; page: Ids }[]> } }).__list.answers(qs),
      ['november', 'ovemb', 'lima 3', 'kilo november', 'november kilo', 'ch', 'zzz'],
    )
    for (const { q, workers, page: inPage } of answers) {
      expect(workers?.fromWorkers, q).toBe(true)
      expect(workers && { ...workers, fromWorkers: false }, q).toEqual(inPage)
    }
    const size = (q: string) => {
      const a = answers.find((x) => x.q === q)!.page!
      return a.ranked.length + a.substring.length
    }
    // The queries find thousands of items each, inside words too; a phrase keeps the words in its order only.
    const phrase = (q: string) => answers.find((x) => x.q === q)!.page!.phrase!.length
    expect(size('november')).toBeGreaterThan(1_000)
    expect(answers.find((x) => x.q === 'ovemb')!.page!.substring.length).toBeGreaterThan(1_000)
    expect(phrase('kilo november')).toBeGreaterThan(1_000)
    expect(size('november kilo')).toBeGreaterThan(1_000)
    expect(phrase('november kilo')).toBe(0)
    expect(size('zzz')).toBe(0)
    await page.context().close()
  })

  it('searches the items of a worker shard that stopped after its build in the page', async () => {
    const page = await open({ count: 4_000 })
    const index = () => page.evaluate(() => (window as unknown as { __list: { index(): { built: boolean; shards: number; workers: boolean } } }).__list.index())
    await expect.poll(async () => (await index()).built, { timeout: 60_000 }).toBe(true)
    expect(await index()).toMatchObject({ shards: 1, workers: true })
    const shard = page.workers().find((w) => /searchShard/.test(w.url()))
    expect(shard).toBeDefined()
    // An uncaught error in the worker's thread, as a fault in the index code would raise.
    await shard!.evaluate(() => void setTimeout(() => {
      throw new Error('shard fault')
    }, 0))
    await expect.poll(async () => (await index()).workers, { timeout: 30_000 }).toBe(false)
    const search = page.getByRole('searchbox')
    await search.focus()
    await page.keyboard.type('november')
    await expect.poll(() => rows(page), { timeout: 20_000 }).toBeGreaterThan(0)
    // No title holds the word, so rows mean the index answered (the titles decide only until it does).
    const labels = await page.locator('.ml-list-scroll [data-item-id]').evaluateAll((els) => els.slice(0, 5).map((e) => e.getAttribute('aria-label')))
    expect(labels.every((t) => /^Item \d+$/.test(t ?? ''))).toBe(true)
    await page.context().close()
  })

  it('reads the Files grid\u2019s pictures as their cards come near, each once, as small copies', async () => {
    type Api = { __list: { pictureReads(): string[] } }
    const ids = Array.from({ length: 150 }, (_, k) => `00000000-0000-4000-9000-${String(k).padStart(12, '0')}`)
    const page = await open({ count: 1, body: 'pictures', view: 'files', local: { 'marrowleaf.viewMode': 'grid' }, pictureIds: ids }, '?pane=files')
    await expect.poll(() => page.locator('.ml-list-scroll [data-thumbnail="shown"] img').count(), { timeout: 30_000 }).toBeGreaterThan(0)
    const reads = () => page.evaluate(() => (window as unknown as Api).__list.pictureReads())
    // Only the cards near the top: of 150 pictures (100 revealed), far fewer are read.
    await expect.poll(async () => (await reads()).length).toBeGreaterThan(0)
    const first = await reads()
    expect(first.length).toBeLessThan(60)
    expect(new Set(first).size).toBe(first.length)
    expect(first).toContain(ids[0])
    // A small copy, not the 1200 × 800 picture.
    const size = await page.locator('.ml-list-scroll [data-thumbnail="shown"] img').first().evaluate(async (img: HTMLImageElement) => {
      await img.decode()
      return [img.naturalWidth, img.naturalHeight]
    })
    expect(size).toEqual([360, 240])
    // Scrolling to the end reads the pictures there, each once.
    await scrollToEnd(page)
    await expect.poll(async () => (await reads()).includes(ids[99]), { timeout: 30_000 }).toBe(true)
    const all = await reads()
    expect(new Set(all).size).toBe(all.length)
    await page.context().close()
  })
})
