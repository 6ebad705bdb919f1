// Drawing notes in the signed-in workspace, in Chromium: when the scene is written back (a move
// once, about 500 ms after the last; zoom and pan never; the grid switch yes), a read-only drawing
// (four bar buttons, no write), the PNG export on white in the dark theme, and stored scenes
// holding "embeddable" and "iframe" elements, which make no frame and survive a save as stored.
import { bytesToHex, deriveLocalDataKey, phraseToSeed, generatePhrase } from '@marrowleaf/crypto'
import { beforeAll, describe, expect, it } from 'vitest'
import { type AppPage, localStoreProbe } from './harness'
import { SAVED_TIMEOUT, noteTitle, reload, useSignedInApp } from './appSuite'

interface Probe {
  unlock(k: string): void
  createItem(title: string, body: string, type: string, locked?: boolean): Promise<string>
  body(id: string): Promise<string | undefined>
}

interface Put {
  at: number
  id: string
  dirty: unknown
}

// Every write of a note row, with its time: the saves of the open drawing are those of its id
// that mark it changed.
const RECORD_PUTS = () => {
  const puts: { at: number; id: string; dirty: unknown }[] = []
  ;(globalThis as unknown as { mlPuts: typeof puts }).mlPuts = puts
  // The time of the last pointer move the page saw.
  for (const type of ['pointermove']) addEventListener(type, () => ((globalThis as unknown as { mlLastPointer: number }).mlLastPointer = performance.now()), true)
  for (const method of ['put', 'add'] as const) {
    const own = IDBObjectStore.prototype[method]
    IDBObjectStore.prototype[method] = function (this: IDBObjectStore, value: unknown, key?: IDBValidKey) {
      if (this.name === 'notes' && value && typeof value === 'object') {
        const row = value as { id?: unknown; dirty?: unknown }
        if (typeof row.id === 'string') puts.push({ at: performance.now(), id: row.id, dirty: row.dirty })
      }
      return own.call(this, value, key)
    } as never
  }
}

const savesOf = async (app: AppPage, id: string, since = 0): Promise<Put[]> =>
  (await app.page.evaluate(() => (globalThis as unknown as { mlPuts: Put[] }).mlPuts)).filter((p) => p.id === id && p.at >= since && p.dirty !== 0)

const now = (app: AppPage) => app.page.evaluate(() => performance.now())

let probe = ''
beforeAll(async () => {
  probe = await localStoreProbe()
})

/** A signed-in page that records its note writes and can read and write the local store. */
const refused = new WeakMap<AppPage, string[]>()

async function drawingPage(suite: ReturnType<typeof useSignedInApp>, phrase = generatePhrase()): Promise<AppPage> {
  const app = await suite.signedInPage(phrase)
  await app.page.addInitScript(RECORD_PUTS)
  // What the page's policy refused: the drawing editor asks nothing of other sites.
  const list: string[] = []
  refused.set(app, list)
  app.page.on('console', (m) => {
    if (m.text().includes('Content Security Policy')) list.push(m.text())
  })
  await reload(app)
  keys.set(app, bytesToHex(deriveLocalDataKey(phraseToSeed(phrase))))
  await withProbe(app)
  return app
}

const keys = new WeakMap<AppPage, string>()

/** Puts the store probe into the page, opened with the account's local data key. */
async function withProbe(app: AppPage) {
  await app.page.evaluate(probe)
  await app.page.evaluate((k) => (globalThis as unknown as { MlStoreProbe: Probe }).MlStoreProbe.unlock(k), keys.get(app)!)
}

const storedBody = (app: AppPage, id: string) => app.page.evaluate((i) => (globalThis as unknown as { MlStoreProbe: Probe }).MlStoreProbe.body(i), id)
const storedScene = async (app: AppPage, id: string) => JSON.parse((await storedBody(app, id)) || '{}') as { elements?: Record<string, unknown>[]; appState?: Record<string, unknown> }

async function showDrawings(app: AppPage) {
  await app.page.locator('[data-region="sidebar"] [data-view="drawings"]').click()
  await app.page.locator('.ml-list-pane[data-view="drawings"]').waitFor()
}

/** The interactive layer of the open drawing, once the editor is up. */
async function canvasBox(app: AppPage) {
  const layer = app.page.locator('[data-testid="drawing-canvas"] canvas.interactive')
  await layer.waitFor({ timeout: SAVED_TIMEOUT })
  return (await layer.boundingBox())!
}

const openId = (app: AppPage) => app.page.getByTestId('editor').getAttribute('data-id') as Promise<string>

async function drag(app: AppPage, from: [number, number], to: [number, number], steps = 8) {
  await app.page.mouse.move(...from)
  await app.page.mouse.down()
  await app.page.mouse.move(...to, { steps })
  await app.page.mouse.up()
}

/** Puts an item into the local store and opens it from the list after a reload. */
async function openStored(app: AppPage, title: string, body: string, locked = false): Promise<string> {
  const id = await app.page.evaluate(
    ([t, b, l]) => (globalThis as unknown as { MlStoreProbe: Probe }).MlStoreProbe.createItem(t, b, 'drawing', l),
    [title, body, locked] as [string, string, boolean],
  )
  await reload(app)
  await withProbe(app)
  await showDrawings(app)
  await app.page.locator(`[data-region="list"] [data-item-id="${id}"]`).click()
  await expect.poll(() => openId(app)).toBe(id)
  return id
}

const rectangle = (id: string, x: number, y: number) => ({
  id,
  type: 'rectangle',
  x,
  y,
  width: 120,
  height: 80,
  angle: 0,
  strokeColor: '#1e1e1e',
  backgroundColor: 'transparent',
  fillStyle: 'solid',
  strokeWidth: 2,
  strokeStyle: 'solid',
  roughness: 1,
  opacity: 100,
  groupIds: [],
  frameId: null,
  roundness: null,
  seed: 1,
  version: 3,
  versionNonce: 7,
  isDeleted: false,
  boundElements: null,
  updated: 1,
  link: null,
  locked: false,
  index: 'a0',
})

const sceneBody = (elements: object[]) => JSON.stringify({ type: 'excalidraw', version: 2, source: 'https://example.org', elements, appState: {}, files: {} })

describe('drawing notes', () => {
  const suite = useSignedInApp()

  it('a move saves once about 500 ms after the last; zoom and pan save nothing; the grid switch saves', async () => {
    const app = await drawingPage(suite)
    await showDrawings(app)
    await app.page.getByRole('button', { name: 'New item' }).first().click()
    const box = await canvasBox(app)
    const id = await openId(app)
    await noteTitle(app).fill('Sketch')

    await app.page.locator('[data-testid="drawing-bar"] [data-tool="rectangle"]').click()
    await drag(app, [box.x + 150, box.y + 150], [box.x + 300, box.y + 260])
    await expect.poll(async () => (await storedScene(app, id)).elements?.map((e) => e.type), { timeout: SAVED_TIMEOUT }).toEqual(['rectangle'])
    const before = (await storedScene(app, id)).elements![0]

    // A slow move: many small steps, the last of them at `last`.
    await app.page.locator('[data-testid="drawing-bar"] [data-tool="selection"]').click()
    const start = await now(app)
    await app.page.mouse.move(box.x + 225, box.y + 152)
    await app.page.mouse.down()
    for (let i = 1; i <= 12; i++) await app.page.mouse.move(box.x + 225 + i * 10, box.y + 152 + i * 4)
    await app.page.mouse.up()
    const last = await app.page.evaluate(() => (globalThis as unknown as { mlLastPointer: number }).mlLastPointer)
    await expect.poll(async () => (await storedScene(app, id)).elements?.[0]?.x, { timeout: SAVED_TIMEOUT }).not.toBe(before.x)
    const moveSaves = await savesOf(app, id, start)
    expect(moveSaves).toHaveLength(1)
    // The wait is 500 ms after the last move (timers may fire a few ms early); a loaded machine may add to it.
    expect(moveSaves[0].at - last).toBeGreaterThanOrEqual(490)
    expect(moveSaves[0].at - last).toBeLessThan(5000)

    // Zoom in twice from the bar and pan with the hand; then switch the grid on, which saves.
    const afterMove = await now(app)
    await app.page.locator('[data-testid="drawing-bar"] [data-tool="zoomIn"]').click()
    await app.page.locator('[data-testid="drawing-bar"] [data-tool="zoomIn"]').click()
    await expect.poll(() => app.page.locator('[data-testid="drawing-bar"] [data-tool="zoomReset"]').innerText()).not.toBe('100%')
    await app.page.locator('[data-testid="drawing-bar"] [data-tool="hand"]').click()
    await drag(app, [box.x + 400, box.y + 300], [box.x + 300, box.y + 200])
    await app.page.mouse.move(box.x + 400, box.y + 300)
    expect(await savesOf(app, id, afterMove)).toEqual([])
    await app.page.keyboard.press('Control+Quote')
    await expect.poll(async () => (await storedScene(app, id)).appState?.gridModeEnabled, { timeout: SAVED_TIMEOUT }).toBe(true)
    // The one write since the move is the grid's: the zoom and the pan wrote nothing.
    expect(await savesOf(app, id, afterMove)).toHaveLength(1)
    expect(refused.get(app)).toEqual([])
  })

  it('a pasted picture is stored once and the saved scene refers to it by "ml:img/"', async () => {
    const app = await drawingPage(suite)
    const uploads: string[] = []
    app.page.on('request', (r) => {
      if (r.method() === 'POST' && r.url().includes('/storage/v1/object/encrypted-images/')) uploads.push(new URL(r.url()).pathname)
    })
    await showDrawings(app)
    await app.page.getByRole('button', { name: 'New item' }).first().click()
    const box = await canvasBox(app)
    const id = await openId(app)
    // A click on the empty canvas gives the editor the focus, which a paste needs.
    await app.page.mouse.click(box.x + 200, box.y + 200)
    await app.page.evaluate(async () => {
      const canvas = new OffscreenCanvas(64, 48)
      const g = canvas.getContext('2d')!
      g.fillStyle = '#3366cc'
      g.fillRect(0, 0, 64, 48)
      const file = new File([await canvas.convertToBlob({ type: 'image/png' })], 'square.png', { type: 'image/png' })
      const data = new DataTransfer()
      data.items.add(file)
      document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
    })
    type Stored = { elements: { type: string; fileId: string }[]; files: Record<string, { src: string }> }
    const pictureRef = async () => {
      const scene = JSON.parse((await storedBody(app, id)) || '{}') as Partial<Stored>
      const image = scene.elements?.find((e) => e.type === 'image')
      return image ? (scene.files?.[image.fileId]?.src ?? null) : null
    }
    await expect.poll(pictureRef, { timeout: SAVED_TIMEOUT }).toMatch(/^ml:img\/[0-9a-f]{8}-[0-9a-f]{4}-8[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    const ref = (await pictureRef())!
    expect(uploads).toHaveLength(1)
    expect(uploads[0].endsWith(`/${ref.slice('ml:img/'.length)}`)).toBe(true)
    // A later change saves the scene again and stores nothing more.
    await app.page.locator('[data-testid="drawing-bar"] [data-tool="rectangle"]').click()
    await drag(app, [box.x + 400, box.y + 120], [box.x + 500, box.y + 200])
    await expect.poll(async () => (await storedScene(app, id)).elements?.length, { timeout: SAVED_TIMEOUT }).toBe(2)
    expect(uploads).toHaveLength(1)
  })

  it('a read-only drawing shows four bar buttons and never writes', async () => {
    const app = await drawingPage(suite)
    const id = await openStored(app, 'Kept', sceneBody([rectangle('r1', 100, 100)]), true)
    const box = await canvasBox(app)
    const tools = app.page.locator('[data-testid="drawing-bar"] [data-tool]')
    await expect.poll(() => tools.evaluateAll((list) => list.map((b) => b.getAttribute('data-tool')))).toEqual(['zoomOut', 'zoomReset', 'zoomIn', 'hotkeys'])
    const start = await now(app)
    await drag(app, [box.x + 160, box.y + 140], [box.x + 300, box.y + 260])
    await app.page.keyboard.press('Delete')
    // The pointer leaves the canvas (a flush point) and the hotkeys window opens from the bar.
    await app.page.locator('[data-testid="drawing-bar"] [data-tool="hotkeys"]').click()
    await app.page.getByTestId('drawing-hotkeys').waitFor()
    await app.page.keyboard.press('Escape')
    expect(await savesOf(app, id, start)).toEqual([])
    expect((await storedScene(app, id)).elements?.map((e) => [e.id, e.x])).toEqual([['r1', 100]])
  })

  it('a scene with an embeddable and an iframe element makes no frame and keeps both through a save', async () => {
    const app = await drawingPage(suite)
    const embeddable = { ...rectangle('e1', 400, 100), type: 'embeddable', link: 'https://example.com/page', index: 'a1' }
    const iframe = { ...rectangle('i1', 400, 300), type: 'iframe', customData: { generationData: { status: 'done', html: '<script>parent.postMessage("ran","*")</script>' } }, index: 'a2' }
    const id = await openStored(app, 'Embeds', sceneBody([rectangle('r1', 100, 100), embeddable, iframe]))
    const box = await canvasBox(app)
    // Move the rectangle so that the scene is written back.
    await app.page.locator('[data-testid="drawing-bar"] [data-tool="selection"]').click()
    await drag(app, [box.x + 101 + 60, box.y + 101], [box.x + 220, box.y + 180])
    await expect.poll(async () => (await storedScene(app, id)).elements?.find((e) => e.id === 'r1')?.x, { timeout: SAVED_TIMEOUT }).not.toBe(100)
    expect(app.page.frames()).toHaveLength(1)
    expect(await app.page.locator('iframe').count()).toBe(0)
    const saved = (await storedScene(app, id)).elements!
    expect(saved.find((e) => e.id === 'i1')).toEqual(iframe)
    const savedEmbed = saved.find((e) => e.id === 'e1')!
    expect([savedEmbed.type, savedEmbed.link, savedEmbed.x, savedEmbed.y]).toEqual(['embeddable', 'https://example.com/page', 400, 100])
  })

  it('a right-click shows the editor\'s menu as the application\'s, and full screen closes on Escape', async () => {
    const app = await drawingPage(suite)
    const id = await openStored(app, 'Menus', sceneBody([rectangle('r1', 100, 100)]))
    const box = await canvasBox(app)
    await app.page.mouse.click(box.x + 160, box.y + 100, { button: 'right' })
    const menu = app.page.getByRole('menu')
    await menu.waitFor()
    const entries = await menu.getByRole('menuitem').allInnerTexts()
    expect(entries.some((e) => e.startsWith('Delete'))).toBe(true)
    expect(entries.some((e) => /library/i.test(e))).toBe(false)
    // Choosing an entry clicks the editor's own: the rectangle goes, and the scene is written.
    await menu.getByRole('menuitem').filter({ hasText: /^Delete/ }).click()
    await expect.poll(async () => (await storedScene(app, id)).elements?.length, { timeout: SAVED_TIMEOUT }).toBe(0)

    await app.page.getByTestId('drawing-full-screen-button').click()
    const full = app.page.getByTestId('drawing-full-screen')
    await full.locator('canvas.interactive').waitFor()
    expect(await app.page.locator('[data-testid="drawing-canvas"]').count()).toBe(1)
    await app.page.keyboard.press('Escape')
    await expect.poll(() => full.count()).toBe(0)
    await canvasBox(app)
  })

  it('the PNG export has a white corner in the dark theme', async () => {
    const app = await drawingPage(suite)
    await app.page.evaluate(() => localStorage.setItem('marrowleaf.theme', 'dark'))
    await openStored(app, 'Night', sceneBody([rectangle('r1', 100, 100)]))
    await expect.poll(() => app.page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(true)
    await canvasBox(app)
    await app.page.getByTestId('share-button').click()
    const download = app.page.waitForEvent('download')
    await app.page.locator('[data-share="png"]').click()
    const file = await download
    expect(file.suggestedFilename()).toBe('Night.png')
    const bytes = await (await file.createReadStream()).toArray()
    const png = Buffer.concat(bytes as Buffer[]).toString('base64')
    const corner = await app.page.evaluate(async (data) => {
      const picture = await createImageBitmap(await (await fetch(`data:image/png;base64,${data}`)).blob())
      const canvas = new OffscreenCanvas(picture.width, picture.height)
      const g = canvas.getContext('2d')!
      g.drawImage(picture, 0, 0)
      return [...g.getImageData(0, 0, 1, 1).data]
    }, png)
    expect(corner).toEqual([255, 255, 255, 255])
  })
})
