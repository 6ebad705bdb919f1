// The workspace frame in Chromium. On a page of its own (e2e/fixtures/workspace: the frame over
// the page's real, sealed database, with a sync runner the test drives): the sidebar at the
// 1280 px breakpoint, the list width as stored and dragged, the calendar's automatic collapse,
// the reload screen of a failed first read, and a note link that only the first sync brings. In
// the application against the harness's service: a device revoked elsewhere signs the open
// workspace out, keeping its unsynced notes; the first list does not wait for the editor's chunk,
// and keys typed before it landed reach the editor; the notes read starts before the main bundle,
// and not on a signed-out page; every icon the workspace draws is one of the package's drawings.
import { readdirSync } from 'node:fs'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { pathToFileURL } from 'node:url'
import { bytesToHex, deriveAuthPassword, deriveSigningKey, generatePhrase, phraseToSeed, signDeviceRevokeChallenge } from '@marrowleaf/crypto'
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { testClient } from '@/test/serviceAccounts'
import { createNotes, screenOf, signedIn, storedRowCount, trustedWith } from './accounts'
import type { WorkspacePageApi } from './fixtures/workspace/main'
import { useFixturePage } from './fixtureSuite'
import { type AppPage, type Harness, localStoreProbe, startHarness } from './harness'
import { DRAWN_WEIGHTS } from '@/ui/iconWeights'

// The list pane's rows, each labelled with its title.
const ROWS = '[data-region="list"] [data-item-id]'
const rowTitles = (page: Page) => page.locator(ROWS).evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')))

/** An init script: counts the page's reads of the notes, of the table and of its indexes, and those made when the first list row showed. */
function notesReadCounter(): void {
  type Reads = { table: number; indexes: number; atFirstRow: { table: number; indexes: number } | null }
  const reads: Reads = { table: 0, indexes: 0, atFirstRow: null }
  ;(window as unknown as { __notesReads: Reads }).__notesReads = reads
  const tableGetAll = IDBObjectStore.prototype.getAll
  IDBObjectStore.prototype.getAll = function (this: IDBObjectStore, ...args: Parameters<typeof tableGetAll>) {
    if (this.name === 'notes') reads.table++
    return tableGetAll.apply(this, args)
  }
  const indexGetAll = IDBIndex.prototype.getAll
  IDBIndex.prototype.getAll = function (this: IDBIndex, ...args: Parameters<typeof indexGetAll>) {
    if (this.objectStore.name === 'notes') reads.indexes++
    return indexGetAll.apply(this, args)
  }
  const seen = new MutationObserver(() => {
    if (!document.querySelector('[data-region="list"] [data-item-id]')) return
    reads.atFirstRow = { table: reads.table, indexes: reads.indexes }
    seen.disconnect()
  })
  seen.observe(document, { childList: true, subtree: true })
}

const readsOf = (page: Page) => page.evaluate(() => (window as unknown as { __notesReads: { table: number; indexes: number; atFirstRow: unknown } }).__notesReads)

declare global {
  interface Window {
    __ws: WorkspacePageApi
  }
}

/** Every drawing of the icon package, by its shapes ("d" and opacity of each path): "Name weight". */
async function packageDrawings(): Promise<Map<string, string>> {
  const defs = join(dirname(createRequire(import.meta.url).resolve('@phosphor-icons/react/package.json')), 'dist/defs')
  const drawings = new Map<string, string>()
  for (const file of readdirSync(defs).filter((f) => f.endsWith('.es.js'))) {
    const weights: Map<string, { props: { children?: unknown } }> = (await import(/* @vite-ignore */ pathToFileURL(join(defs, file)).href)).default
    for (const [weight, drawing] of weights) {
      const shapes = [drawing.props.children].flat() as { props: { d?: string; opacity?: string } }[]
      drawings.set(JSON.stringify(shapes.map((p) => [p.props.d ?? null, p.props.opacity ?? null])), `${file.replace('.es.js', '')} ${weight}`)
    }
  }
  return drawings
}

const LOAD_ERROR =
  'Could not load your notes. The local database connection was interrupted. This can happen after the app has been in the background for a while.'

// The sample notes a new account starts with.
const SAMPLE_COUNT = 10

describe('the frame on its own page', () => {
  const fixture = useFixturePage('workspace')

  /** A fresh profile at the given window size, with the page loaded and `storage` in place. */
  async function openPage(width: number, storage: Record<string, string> = {}, init?: () => void, height = 900): Promise<Page> {
    const context = await fixture.newContext({ viewport: { width, height }, locale: 'en-US' })
    await context.addInitScript((entries: Record<string, string>) => {
      if (sessionStorage.getItem('ml-e2e:seeded')) return
      sessionStorage.setItem('ml-e2e:seeded', '1')
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v)
    }, storage)
    if (init) await context.addInitScript(init)
    const page = await context.newPage()
    page.on('pageerror', (e) => console.error('[workspace page]', e.message))
    await page.goto(fixture.url())
    await page.locator('body[data-ready="1"]').waitFor({ state: 'attached' })
    return page
  }

  async function mounted(page: Page, options: Parameters<WorkspacePageApi['mount']>[0] = {}, seed = ['First', 'Second']) {
    await page.evaluate(async ([titles, opts]) => {
      await window.__ws.seed(titles)
      window.__ws.mount(opts)
    }, [seed, options] as const)
    await page.locator('[data-screen="workspace"]').waitFor()
  }

  const region = (page: Page, name: string) => page.locator(`[data-screen="workspace"] > div [data-region="${name}"]`).first()
  const widthOf = async (page: Page, name: string) => (await region(page, name).boundingBox())?.width ?? null
  const sidebarCollapsed = (page: Page) => region(page, 'sidebar').getAttribute('data-collapsed')

  it('Down from the search field reaches the first row, and Enter opens its item with the focus in its editor', async () => {
    const page = await openPage(1400)
    await mounted(page)
    const rows = page.locator('[data-region="list"] [data-item-id]')
    await rows.nth(1).waitFor()
    const first = await rows.first().getAttribute('aria-label')
    await page.getByRole('searchbox').focus()
    await page.keyboard.press('ArrowDown')
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe(first)
    await page.keyboard.press('Enter')
    await expect.poll(() => page.evaluate(() => !!document.activeElement?.matches('.ml-editor-body[contenteditable="true"]')), { timeout: 20_000 }).toBe(true)
    expect(await page.getByTestId('note-title').inputValue()).toBe(first)
    await page.keyboard.type('typed ')
    await expect.poll(() => page.locator('.ml-editor-body').innerText()).toMatch(/^typed /)
    await page.context().close()
  })

  it('starts a 1279 px window with the sidebar collapsed, expands it at 1280 px, and remembers neither', async () => {
    const page = await openPage(1279)
    await mounted(page)
    expect(await sidebarCollapsed(page)).toBe('true')
    expect(await widthOf(page, 'sidebar')).toBe(52)
    await page.setViewportSize({ width: 1280, height: 900 })
    await expect.poll(() => sidebarCollapsed(page)).toBeNull()
    expect(await widthOf(page, 'sidebar')).toBe(240)
    // A click on the strip collapses it for this page only.
    await page.locator('[data-strip="sidebar"]').click()
    await expect.poll(() => sidebarCollapsed(page)).toBe('true')
    await page.reload()
    await page.locator('body[data-ready="1"]').waitFor({ state: 'attached' })
    await page.evaluate(() => window.__ws.mount())
    await expect.poll(() => region(page, 'sidebar').count()).toBe(1)
    expect(await sidebarCollapsed(page)).toBeNull()
    const stored = await page.evaluate(() => Object.keys(localStorage).filter((k) => /sidebar/i.test(k) && !k.endsWith('Width')))
    expect(stored).toEqual([])
  })

  it.each([
    ['900', 620],
    ['abc', 288],
  ])('draws a stored list width of "%s" at %i px in a 1600 px window', async (stored, drawn) => {
    const page = await openPage(1600, { 'marrowleaf.ui.notesListWidth': stored })
    await mounted(page)
    await expect.poll(() => widthOf(page, 'list')).toBe(drawn)
  })

  it('collapses the list on a drag 60 px below 200 px; Escape during a drag puts the width back', async () => {
    const page = await openPage(1600)
    await mounted(page)
    await expect.poll(() => widthOf(page, 'list')).toBe(288)
    const strip = page.locator('[data-strip="list"]')
    const box = (await strip.boundingBox())!
    const x = box.x + box.width / 2
    const y = box.y + box.height / 2

    // Escape in the middle of a drag: the width returns and the release changes nothing.
    await page.mouse.move(x, y)
    await page.mouse.down()
    await page.mouse.move(x - 30, y, { steps: 5 })
    await expect.poll(() => widthOf(page, 'list')).toBe(258)
    await expect.poll(() => page.getByTestId('list-resize-badge').textContent()).toBe('258px')
    await page.keyboard.press('Escape')
    await expect.poll(() => widthOf(page, 'list')).toBe(288)
    await page.mouse.up()
    expect(await widthOf(page, 'list')).toBe(288)
    expect(await page.evaluate(() => localStorage.getItem('marrowleaf.ui.notesListWidth'))).toBe('288')

    // A move of 3 px is still a click; the list collapses and a click on its strip brings it back.
    await page.mouse.move(x, y)
    await page.mouse.down()
    await page.mouse.move(x - 3, y)
    await page.mouse.up()
    await expect.poll(() => region(page, 'list').count()).toBe(0)
    await page.locator('[data-strip="list"]').click()
    await expect.poll(() => widthOf(page, 'list')).toBe(288)

    // 60 px past the smallest width arms the snap; the release collapses, keeping the old width.
    await page.mouse.move(x, y)
    await page.mouse.down()
    await page.mouse.move(x - (288 - 200 + 60), y, { steps: 10 })
    await expect.poll(() => page.getByTestId('list-resize-badge').textContent()).toBe('Collapse notes list')
    expect(await widthOf(page, 'list')).toBe(200)
    await page.mouse.up()
    await expect.poll(() => region(page, 'list').count()).toBe(0)
    expect(await page.evaluate(() => localStorage.getItem('marrowleaf.ui.notesListCollapsed'))).toBe('1')
    await page.locator('[data-strip="list"]').click()
    await expect.poll(() => widthOf(page, 'list')).toBe(288)
  })

  it('in a right-to-left page the list strip works mirror-wise: a drag to the right narrows the list, to the left widens it', async () => {
    const page = await openPage(1600)
    await mounted(page)
    await page.evaluate(() => (document.documentElement.dir = 'rtl'))
    await expect.poll(() => widthOf(page, 'list')).toBe(288)
    const box = (await page.locator('[data-strip="list"]').boundingBox())!
    const sidebar = (await region(page, 'sidebar').boundingBox())!
    // The panes run from the right: the strip sits on the list's left edge.
    expect(box.x).toBeLessThan(sidebar.x)
    const x = box.x + box.width / 2
    const y = box.y + box.height / 2
    await page.mouse.move(x, y)
    await page.mouse.down()
    await page.mouse.move(x + 30, y, { steps: 5 })
    await expect.poll(() => widthOf(page, 'list')).toBe(258)
    await page.mouse.move(x - 40, y, { steps: 5 })
    await expect.poll(() => widthOf(page, 'list')).toBe(328)
    await page.mouse.up()
    expect(await page.evaluate(() => localStorage.getItem('marrowleaf.ui.notesListWidth'))).toBe('328')
  })

  it('collapses the list in the calendar at 900 px and "all" brings it back, storing nothing', async () => {
    const page = await openPage(900)
    await mounted(page)
    await expect.poll(() => region(page, 'list').count()).toBe(1)
    const goTo = async (label: string) => {
      await page.getByRole('button', { name: 'Open menu' }).click()
      await page.getByTestId('drawer').getByRole('button', { name: label, exact: true }).click()
    }
    await goTo('Calendar')
    await expect.poll(() => region(page, 'list').count()).toBe(0)
    await goTo('Notes')
    await expect.poll(() => region(page, 'list').count()).toBe(1)
    expect(await page.evaluate(() => localStorage.getItem('marrowleaf.ui.notesListCollapsed'))).toBeNull()
  })

  it('covers a failed first read with the reload screen and no list; Reload brings the list and asks for a sync', async () => {
    // The page's reads of the notes (the whole table at the cold open, the live index after it)
    // fail while the flag is set (before the page's first script).
    const page = await openPage(1400, {}, () => {
      const failing = () => localStorage.getItem('ml-e2e:failReads') === '1'
      const closing = () => new DOMException('The database connection is closing.', 'InvalidStateError')
      const getAll = IDBIndex.prototype.getAll
      IDBIndex.prototype.getAll = function (this: IDBIndex, ...args: Parameters<IDBIndex['getAll']>) {
        if (this.name === 'deleted' && failing()) throw closing()
        return getAll.apply(this, args)
      }
      const tableGetAll = IDBObjectStore.prototype.getAll
      IDBObjectStore.prototype.getAll = function (this: IDBObjectStore, ...args: Parameters<IDBObjectStore['getAll']>) {
        if (this.name === 'notes' && failing()) throw closing()
        return tableGetAll.apply(this, args)
      }
    })
    await page.evaluate(() => window.__ws.seed(['Kept note']))
    await page.evaluate(() => localStorage.setItem('ml-e2e:failReads', '1'))
    await page.evaluate(() => window.__ws.mount())
    const alert = page.getByRole('alert')
    await expect.poll(() => alert.locator('p').textContent()).toBe(LOAD_ERROR)
    expect(await page.locator('[data-region]').count()).toBe(0)
    expect(await page.locator(ROWS).count()).toBe(0)
    const asked = await page.evaluate(() => window.__ws.syncRequests())

    await page.evaluate(() => localStorage.removeItem('ml-e2e:failReads'))
    await alert.getByRole('button', { name: 'Reload' }).click()
    await expect.poll(() => rowTitles(page)).toEqual(['Kept note'])
    expect(await page.getByRole('alert').count()).toBe(0)
    expect(await page.evaluate(() => window.__ws.syncRequests())).toBe(asked + 1)
  })

  it("a small window's footer jumps to the end and back to the top of a long item, and steps aside while reading", async () => {
    const page = await openPage(600, {}, undefined, 700)
    const long = Array.from({ length: 120 }, (_, i) => `Paragraph ${i} of a long read`).join('\n\n')
    await page.evaluate(async (body) => {
      await window.__ws.seed(['Long read', 'Short one'], [], { 'Long read': body })
      window.__ws.mount()
    }, long)
    const footer = page.getByTestId('workspace-footer')
    const jump = page.getByTestId('footer-jump')
    await footer.waitFor()
    // No item open: no jump.
    expect(await jump.count()).toBe(0)
    await page.locator(ROWS).filter({ hasText: 'Long read' }).first().click()
    const scroller = page.getByTestId('editor-scroller')
    await expect.poll(() => scroller.innerText(), { timeout: 20_000 }).toContain('Paragraph 119')
    await expect.poll(() => jump.getAttribute('aria-label'), { timeout: 20_000 }).toBe('Go to end')
    const offset = () => scroller.evaluate((el) => ({ top: el.scrollTop, range: el.scrollHeight - el.clientHeight }))
    await jump.click()
    await expect.poll(async () => { const o = await offset(); return o.range - o.top }, { timeout: 20_000 }).toBeLessThan(2)
    await expect.poll(() => jump.getAttribute('aria-label')).toBe('Go to top')
    await jump.click()
    await expect.poll(async () => (await offset()).top, { timeout: 20_000 }).toBe(0)
    await expect.poll(() => jump.getAttribute('aria-label')).toBe('Go to end')

    // Reading down hides the footer; scrolling back up brings it.
    await scroller.evaluate((el) => el.scrollTo({ top: 400 }))
    await expect.poll(() => footer.isVisible()).toBe(false)
    await scroller.evaluate((el) => el.scrollTo({ top: 300 }))
    await expect.poll(() => footer.isVisible()).toBe(true)

    // A short item has no jump.
    await page.getByRole('button', { name: 'Back', exact: true }).first().click()
    await page.locator(ROWS).filter({ hasText: 'Short one' }).first().click()
    await expect.poll(() => page.getByTestId('note-title').inputValue()).toBe('Short one')
    await expect.poll(() => jump.count()).toBe(0)
  })

  it('opens a note link to an item that only the first sync brings, with no "not found" message', async () => {
    const page = await openPage(1400)
    const id = crypto.randomUUID()
    await mounted(page, { link: id, firstSyncBrings: { id, title: 'Arrived with the sync' } }, ['Local one'])
    // The first list paints from the local read while the first sync still runs.
    await expect.poll(() => rowTitles(page)).toEqual(['Local one'])
    expect(await page.getByTestId('frame-toast').count()).toBe(0)
    await page.evaluate(() => window.__ws.releaseSync())
    await expect.poll(() => page.getByTestId('editor').getAttribute('data-id')).toBe(id)
    expect(await page.getByTestId('note-title').inputValue()).toBe('Arrived with the sync')
    expect(await page.getByTestId('frame-toast').count()).toBe(0)
  })

  it('text an input method composes in the stand-in reaches the editor when it lands', async () => {
    const page = await openPage(1400)
    let release: () => void = () => {}
    const released = new Promise<void>((resolve) => (release = resolve))
    await page.context().route(/\/NoteEditorPane-[^/]*\.js$/, async (route) => {
      await released
      await route.continue()
    })
    await mounted(page)
    await page.locator(`${ROWS}[aria-label="First"]`).click()
    const standIn = page.getByTestId('editor-standin')
    await expect.poll(() => standIn.textContent()).toBe('First')
    await standIn.click()
    // As an input method sends it: the composition's steps, then its text committed with no key of its own.
    const cdp = await page.context().newCDPSession(page)
    await cdp.send('Input.imeSetComposition', { text: 'にほ', selectionStart: 2, selectionEnd: 2 })
    await cdp.send('Input.imeSetComposition', { text: 'にほん', selectionStart: 3, selectionEnd: 3 })
    await cdp.send('Input.insertText', { text: '日本' })
    await page.keyboard.type('go')
    release()
    const body = page.locator('[data-region="editor"] .ml-editor-body')
    await expect.poll(() => body.innerText(), { timeout: 30_000 }).toContain('日本go')
    // Once each, and nothing of the composition's steps.
    expect((await body.innerText()).replace(/\s+/g, ' ').trim()).toBe('日本goBody of First')
  })

  it("keys typed into the stand-in reach the editor while the user names a new folder, and the folder's field keeps the focus and its text", async () => {
    const page = await openPage(1400)
    let release: () => void = () => {}
    const released = new Promise<void>((resolve) => (release = resolve))
    let asked = false
    await page.context().route(/\/NoteEditorPane-[^/]*\.js$/, async (route) => {
      asked = true
      await released
      await route.continue()
    })
    await mounted(page)
    await page.locator('[data-browse-mode="folders"]').click()
    await page.locator(`${ROWS}[aria-label="First"]`).click()
    const standIn = page.getByTestId('editor-standin')
    await expect.poll(() => standIn.textContent()).toBe('First')
    await expect.poll(() => asked).toBe(true)
    await standIn.click()
    await page.keyboard.type('Kept')
    await page.keyboard.press('Enter')
    await page.keyboard.type('on ')
    await page.getByRole('button', { name: 'New folder' }).click()
    const name = page.getByPlaceholder('Folder name')
    await expect.poll(() => name.evaluate((e) => e === document.activeElement)).toBe(true)
    await page.keyboard.type('Trips')
    release()
    const body = page.locator('[data-region="editor"] .ml-editor-body')
    await expect.poll(() => body.innerText(), { timeout: 30_000 }).toContain('Kept')
    // Enter split the paragraph there, as in the editor itself.
    expect(await body.locator('p').evaluateAll((ps) => ps.map((p) => p.textContent))).toEqual(['Kept', 'on Body of First'])
    // The field was never left: still open, focused, holding what was typed, and it goes on.
    expect(await name.evaluate((e) => [e === document.activeElement, (e as HTMLInputElement).value])).toEqual([true, 'Trips'])
    await page.keyboard.type(' 2026')
    await page.keyboard.press('Enter')
    const folders = page.locator('[data-testid="sidebar"] [data-folder-row]')
    await expect.poll(() => folders.evaluateAll((els) => els.map((e) => e.getAttribute('data-row-name')))).toEqual(['Trips 2026'])
    // The held keys are an edit of the note like any other: saved, so the row's preview shows them.
    await expect.poll(() => page.locator(`${ROWS}[aria-label="First"]`).innerText(), { timeout: 30_000 }).toContain('Kept')
    expect(await body.innerText()).not.toContain('2026')
  })
})

describe('the workspace of a signed-in account', () => {
  let h: Harness
  let probe = ''

  beforeAll(async () => {
    probe = await localStoreProbe()
    h = await startHarness({ service: true })
  })

  afterAll(async () => {
    await h?.close()
  })

  it('signs out with "device revoked" when another device revokes this one, keeping its unsynced notes', async () => {
    const phrase = generatePhrase()
    const app = await h.open('/', { storage: trustedWith(phrase) })
    await signedIn(app)
    const seed = phraseToSeed(phrase)
    const { privateKey, publicKey } = await deriveSigningKey(seed)
    const pubkey = bytesToHex(publicKey)
    const other = testClient(h.service!)
    expect((await other.auth.signInWithPassword({ email: `${pubkey}@accounts.marrowleaf.invalid`, password: deriveAuthPassword(seed) })).error).toBeNull()
    // The new account's sample notes are synced first; the sign-out drops them as synced rows.
    await expect
      .poll(async () => (await other.from('notes').select('id').eq('user_pubkey', pubkey)).data?.length, { timeout: 60_000 })
      .toBe(SAMPLE_COUNT)
    // The service takes no note from this device, so both stay unsynced.
    await app.context.route('**/rest/v1/notes*', (route) => route.abort('internetdisconnected'))
    await createNotes(app, probe, phrase, ['unsynced one', 'unsynced two'])
    await expect.poll(() => storedRowCount(app.page)).toBe(SAMPLE_COUNT + 2)

    // Another device of the account revokes this one.
    const { data: devices } = await other.from('devices').select('device_id').eq('pubkey', pubkey)
    expect(devices).toHaveLength(1)
    const target = devices![0].device_id as string
    const uid = (await other.auth.getSession()).data.session!.user.id
    const signature = bytesToHex(await signDeviceRevokeChallenge(privateKey, uid, target))
    expect((await other.functions.invoke('revoke-device', { body: { target_device_id: target, signature } })).error).toBeNull()

    // The page comes back into view: the device check runs at once.
    await app.page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')))
    await expect.poll(() => screenOf(app.page), { timeout: 20_000 }).not.toBe('workspace')
    const log = await app.page.evaluate(() => localStorage.getItem('marrowleaf.authlog') ?? '')
    expect(log).toContain('forced sign-out: device revoked')
    await app.page.evaluate(probe)
    expect(await storedRowCount(app.page)).toBe(2)
    await app.close()
  })

  it("paints the first list while the editor's chunk is held; keys typed into the stand-in reach the editor when it lands", async () => {
    const phrase = generatePhrase()
    const app = await h.open('/', { storage: trustedWith(phrase) })
    await signedIn(app)
    await createNotes(app, probe, phrase, ['held open'])
    // Routing turns the page's cache off: the reload fetches every chunk again.
    let release: () => void = () => {}
    const released = new Promise<void>((resolve) => (release = resolve))
    let asked = 0
    await app.context.route(/\/assets\/NoteEditorPane-[^/]*\.js$/, async (route) => {
      asked++
      await released
      await route.continue()
    })
    await app.page.reload()
    await app.page.locator(`${ROWS}[aria-label="held open"]`).waitFor({ timeout: 60_000 })
    await app.page.locator(`${ROWS}[aria-label="held open"]`).click()
    const standIn = app.page.getByTestId('editor-standin')
    await expect.poll(() => standIn.textContent(), { timeout: 30_000 }).toBe('held open')
    expect(asked).toBe(1)
    await standIn.click()
    await app.page.keyboard.type('Kept ')
    await app.page.keyboard.press('Enter')
    await app.page.keyboard.type('keys')
    release()
    const body = app.page.locator('[data-region="editor"] .ml-editor-body')
    await expect.poll(() => body.innerText(), { timeout: 60_000 }).toMatch(/^Kept\s*\nkeys/)
    await expect.poll(() => app.page.evaluate(() => !!document.activeElement?.closest('.ml-editor-body')), { timeout: 30_000 }).toBe(true)
    expect(await app.page.getByTestId('editor-standin').count()).toBe(0)
    // The typing is the note's: saved like any edit (the row's preview is the body's first line).
    await expect.poll(() => app.page.locator(`${ROWS}[aria-label="held open"]`).innerText(), { timeout: 60_000 }).toContain('Kept')
    await app.page.reload()
    await app.page.locator(`${ROWS}[aria-label="held open"]`).click()
    await expect.poll(() => body.innerText(), { timeout: 60_000 }).toMatch(/^Kept\s*\nkeys/)
    await app.close()
  }, 300_000)

  it('draws every icon of the workspace as the icon package draws it, in a weight the build ships', async () => {
    const phrase = generatePhrase()
    const app = await h.open('/', { storage: trustedWith(phrase) })
    await signedIn(app)
    await createNotes(app, probe, phrase, ['with icons'])
    await app.page.reload()
    await app.page.locator(`${ROWS}[aria-label="with icons"]`).click()
    await app.page.locator('[data-region="editor"] .ml-editor-body').waitFor({ timeout: 60_000 })
    // The package's icons carry their own xmlns (the looks' drawings do not).
    const drawn = await app.page.locator('svg[xmlns][viewBox="0 0 256 256"]').evaluateAll((svgs) =>
      svgs.map((svg) => JSON.stringify([...svg.querySelectorAll('path')].map((p) => [p.getAttribute('d'), p.getAttribute('opacity')]))),
    )
    const drawings = await packageDrawings()
    const named = drawn.map((shapes) => drawings.get(shapes) ?? `not the package's: ${shapes.slice(0, 80)}`)
    // The frame, list and editor draw dozens; an icon whose weight the build left out would be empty.
    expect(new Set(named).size).toBeGreaterThan(15)
    expect(named.filter((n) => !(DRAWN_WEIGHTS as readonly string[]).includes(n.split(' ')[1]))).toEqual([])
    await app.close()
  }, 300_000)

  it('reads no notes ahead on a signed-out page, though the notes are kept', async () => {
    const phrase = generatePhrase()
    const app = await h.open('/', { storage: trustedWith(phrase) })
    await signedIn(app)
    await createNotes(app, probe, phrase, ['kept'])
    // Signed out with the notes kept, as a revoked device keeps its unsynced ones.
    await app.page.evaluate(() => {
      localStorage.removeItem('marrowleaf.phrase')
      sessionStorage.removeItem('marrowleaf.phrase')
    })
    await app.context.addInitScript(() => {
      const getAll = IDBObjectStore.prototype.getAll
      const w = window as unknown as { __notesReads: number }
      w.__notesReads = 0
      IDBObjectStore.prototype.getAll = function (this: IDBObjectStore, ...args: Parameters<typeof getAll>) {
        if (this.name === 'notes') w.__notesReads++
        return getAll.apply(this, args)
      }
    })
    await app.page.reload()
    await expect.poll(() => screenOf(app.page), { timeout: 60_000 }).toBe('onboarding')
    expect(await app.page.evaluate(() => (window as unknown as { __notesReads: number }).__notesReads)).toBe(0)
    await app.page.evaluate(probe)
    expect(await storedRowCount(app.page)).toBe(1)
    await app.close()
  }, 300_000)

  it("reads the notes before the main bundle arrived, and the workspace takes that read instead of reading again", async () => {
    const phrase = generatePhrase()
    const app = await h.open('/', { storage: trustedWith(phrase) })
    await signedIn(app)
    await createNotes(app, probe, phrase, ['read ahead'])
    // Every read of the notes as the page asks it, of the table or of its indexes, and how many
    // there were when the first row showed (later ones, such as the first sync's, are not the
    // cold open's).
    await app.context.addInitScript(notesReadCounter)
    let release: () => void = () => {}
    const released = new Promise<void>((resolve) => (release = resolve))
    let mainAsked = false
    await app.context.route(/\/assets\/index-[^/]*\.js$/, async (route) => {
      mainAsked = true
      await released
      await route.continue()
    })
    await app.page.reload({ waitUntil: 'commit' })
    await expect.poll(() => mainAsked, { timeout: 30_000 }).toBe(true)
    // The last start's few rows are all among the most recently changed: read from the indexes.
    await expect.poll(() => readsOf(app.page), { timeout: 30_000 }).toEqual({ table: 0, indexes: 2, atFirstRow: null })
    release()
    await app.page.locator(`${ROWS}[aria-label="read ahead"]`).waitFor({ timeout: 60_000 })
    expect((await readsOf(app.page)).atFirstRow).toEqual({ table: 0, indexes: 2 })
    await app.close()
  }, 300_000)

  /** A signed-in page over more notes than the leading rows hold, "note 000" made first. */
  async function pageOfManyNotes() {
    const phrase = generatePhrase()
    const app = await h.open('/', { storage: trustedWith(phrase) })
    await signedIn(app)
    await createNotes(app, probe, phrase, Array.from({ length: 340 }, (_, i) => `note ${String(i).padStart(3, '0')}`))
    return app
  }

  /** A start of the page, up to its newest note's row. */
  async function restart(app: AppPage) {
    await app.page.reload()
    await app.page.locator(`${ROWS}[aria-label="note 339"]`).waitFor({ timeout: 60_000 })
  }

  it('lists a later start\'s first screen from the most recently changed notes, and every note after it', async () => {
    const app = await pageOfManyNotes()
    // This start reads every row and tells the next one where its first screen came from.
    await restart(app)
    await app.context.addInitScript(notesReadCounter)
    await restart(app)
    expect((await readsOf(app.page)).atFirstRow).toEqual({ table: 0, indexes: 2 })
    const first = (await rowTitles(app.page)).slice(0, 20)
    expect(first).toContain('note 339')
    // Every row follows, from a read of the table after the first screen: the oldest is found.
    await expect.poll(() => readsOf(app.page).then((r) => r.table), { timeout: 60_000 }).toBeGreaterThanOrEqual(1)
    await app.page.getByRole('searchbox').fill('note 000')
    await expect.poll(() => rowTitles(app.page), { timeout: 60_000 }).toEqual(['note 000'])
    // The first rows stay as they were (notes made in one millisecond keep one order in both).
    await app.page.getByRole('searchbox').fill('')
    await expect.poll(async () => (await rowTitles(app.page)).slice(0, 20), { timeout: 60_000 }).toEqual(first)
    await app.close()
  }, 300_000)

  it('lists first at a later start a note whose edit came after its older change, as a pull from a clock ahead keeps it', async () => {
    const app = await pageOfManyNotes()
    await app.page.reload()
    const old = app.page.locator(`${ROWS}[aria-label="note 005"]`)
    await app.page.getByRole('searchbox').fill('note 005')
    const id = await old.getAttribute('data-item-id', { timeout: 60_000 })
    // Its change stays among the oldest, its edit goes past every other one.
    await app.page.evaluate(
      (id) =>
        new Promise<void>((resolve, reject) => {
          const open = indexedDB.open('marrowleaf')
          open.onsuccess = () => {
            const t = open.result.transaction('notes', 'readwrite')
            const notes = t.objectStore('notes')
            const got = notes.get(id!)
            got.onsuccess = () => notes.put({ ...got.result, editedAt: '2999-01-01T00:00:00.000Z' })
            t.oncomplete = () => (open.result.close(), resolve())
            t.onerror = () => reject(t.error)
          }
          open.onerror = () => reject(open.error)
        }),
      id,
    )
    // This start reads every row and chooses the next one's read; the next lists from that.
    await restart(app)
    await app.context.addInitScript(() => {
      const seen = new MutationObserver(() => {
        // The samples' starred welcome note pins above the rest.
        const row = [...document.querySelectorAll('[data-region="list"] [data-item-id]')].find((r) => r.getAttribute('aria-label') !== 'Welcome to Marrowleaf')
        if (!row) return
        ;(window as unknown as { __firstRow: string | null }).__firstRow = row.getAttribute('aria-label')
        seen.disconnect()
      })
      seen.observe(document, { childList: true, subtree: true })
    })
    await restart(app)
    expect(await app.page.evaluate(() => (window as unknown as { __firstRow: string | null }).__firstRow)).toBe('note 005')
    await app.close()
  }, 300_000)
})
