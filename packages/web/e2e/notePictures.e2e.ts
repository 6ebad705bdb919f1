// Pictures in notes in the application against its own sync service: dropped, pasted and
// shown on a second device; the picture's toolbar; a full account and a download longer than
// any object this application writes.
import { createServer } from 'node:http'
import type { AddressInfo } from 'node:net'
import { generatePhrase } from '@marrowleaf/crypto'
import { describe, expect, it } from 'vitest'
import { SAVED_TIMEOUT, editorBody, noteRow, openNote, useSignedInApp, writeNote } from './appSuite'
import type { AppPage } from './harness'

const suite = useSignedInApp()

/** A loopback server answering every read with `size` bytes, sent in pieces as the reader takes them. */
async function longObjectServer(size: number): Promise<{ url: string; reads: () => number; close: () => Promise<void> }> {
  let reads = 0
  const server = createServer((req, res) => {
    let sent = 0
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'access-control-allow-origin': '*', 'access-control-allow-headers': '*' })
    if (req.method === 'OPTIONS') return res.end()
    reads++
    const piece = Buffer.alloc(1 << 20, 7)
    const more = () => {
      while (sent < size) {
        const n = Math.min(piece.length, size - sent)
        sent += n
        if (!res.write(n === piece.length ? piece : piece.subarray(0, n))) return void res.once('drain', more)
      }
      res.end()
    }
    res.on('close', () => res.destroy())
    more()
  })
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  const { port } = server.address() as AddressInfo
  return { url: `http://127.0.0.1:${port}/object`, reads: () => reads, close: () => new Promise((resolve) => server.close(() => resolve())) }
}
const REF = /!\[[^\]]*\]\(ml:img\/([0-9a-f-]{36})\)/

/** Uploads of picture objects the page made. */
function watchUploads(app: AppPage): string[] {
  const uploads: string[] = []
  app.page.on('request', (r) => {
    if (r.method() === 'POST' && r.url().includes('/storage/v1/object/encrypted-images/')) uploads.push(new URL(r.url()).pathname)
  })
  return uploads
}

/** Drops a picture made on a canvas at the end of the open note's body. */
async function dropPicture(app: AppPage, name: string, transparent = true): Promise<void> {
  await editorBody(app).evaluate(
    async (body, [fileName, clear]) => {
      const canvas = document.createElement('canvas')
      canvas.width = 320
      canvas.height = 200
      const ctx = canvas.getContext('2d')!
      ctx.fillStyle = '#2a7'
      ctx.fillRect(0, 0, 320, 200)
      if (clear) ctx.clearRect(0, 0, 40, 40)
      const blob = await new Promise<Blob>((resolve) => canvas.toBlob((b) => resolve(b!), 'image/png'))
      const data = new DataTransfer()
      data.items.add(new File([blob], fileName, { type: 'image/png' }))
      const box = body.getBoundingClientRect()
      body.dispatchEvent(new DragEvent('drop', { dataTransfer: data, clientX: box.left + 5, clientY: box.bottom - 5, bubbles: true, cancelable: true }))
    },
    [name, transparent] as const,
  )
}

/** The open note's Markdown, read in the source editor. */
async function markdownOf(app: AppPage): Promise<string> {
  await app.page.getByTestId('mode-switch').click()
  const text = await app.page.locator('[data-ml-source]').inputValue()
  await app.page.getByTestId('mode-switch').click()
  await editorBody(app).waitFor()
  return text
}

const shownPicture = (app: AppPage) => app.page.locator('[data-region="editor"] .ml-picture-img[src^="blob:"]')
const pictureLoaded = (app: AppPage) => shownPicture(app).evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth > 0).catch(() => false)

async function waitForRef(app: AppPage): Promise<string> {
  let id = ''
  await expect
    .poll(
      async () => {
        id = REF.exec(await markdownOf(app))?.[1] ?? ''
        return id
      },
      { timeout: SAVED_TIMEOUT },
    )
    .not.toBe('')
  return id
}

describe('pictures in notes', () => {
  it('a dropped PNG becomes a reference and one object; pasted into another note it stores nothing; a second device shows it', async () => {
    const phrase = generatePhrase()
    const a = await suite.signedInPage(phrase)
    const uploads = watchUploads(a)
    await writeNote(a, 'Holiday', 'Pictures of the trip')
    await dropPicture(a, 'beach')
    await expect.poll(() => pictureLoaded(a), { timeout: SAVED_TIMEOUT }).toBe(true)
    const id = await waitForRef(a)
    // A version-8 id: bound to its path.
    expect(id[14]).toBe('8')
    await expect.poll(() => uploads.length, { timeout: SAVED_TIMEOUT }).toBe(1)
    expect(uploads[0]).toMatch(new RegExp(`/encrypted-images/[0-9a-f]{64}/${id}$`))

    // The picture as this application copies it, pasted into another note.
    await writeNote(a, 'Elsewhere', 'Another note')
    await editorBody(a).evaluate((body, ref) => {
      const data = new DataTransfer()
      data.setData('text/html', `<img data-ml-src="ml:img/${ref}" src="data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7" alt="beach.png">`)
      body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
    }, id)
    await expect.poll(async () => REF.exec(await markdownOf(a))?.[1], { timeout: SAVED_TIMEOUT }).toBe(id)
    await expect.poll(() => pictureLoaded(a)).toBe(true)
    expect(uploads).toHaveLength(1)

    const b = await suite.signedInPage(phrase)
    await expect.poll(() => noteRow(b, 'Holiday').count(), { timeout: SAVED_TIMEOUT }).toBe(1)
    await openNote(b, 'Holiday')
    await expect.poll(() => pictureLoaded(b), { timeout: SAVED_TIMEOUT }).toBe(true)
  })

  it('the toolbar: sizes with centring, the width field, copy, and a download named by the sniffed format', async () => {
    const a = await suite.signedInPage()
    await a.context.grantPermissions(['clipboard-read', 'clipboard-write'])
    await writeNote(a, 'Sizes', 'One picture')
    await dropPicture(a, 'chart')
    await expect.poll(() => pictureLoaded(a), { timeout: SAVED_TIMEOUT }).toBe(true)
    const id = await waitForRef(a)

    await shownPicture(a).click()
    const toolbar = a.page.locator('.ml-picture-toolbar')
    await toolbar.waitFor()
    await toolbar.getByRole('button', { name: 'S', exact: true }).click()
    // Centred through the editor's alignment, with the picture selected.
    await shownPicture(a).click()
    await a.page.locator('.ml-picture.ml-picture-selected').waitFor()
    await a.page.keyboard.press('Control+Shift+E')
    await expect.poll(() => markdownOf(a), { timeout: SAVED_TIMEOUT }).toContain(`(ml:img/${id}){width=50 align=center}`)

    await shownPicture(a).click()
    await toolbar.getByRole('spinbutton', { name: 'Width in percent' }).fill('30')
    await toolbar.getByRole('spinbutton', { name: 'Width in percent' }).press('Enter')
    await expect.poll(() => markdownOf(a), { timeout: SAVED_TIMEOUT }).toContain('{width=30 align=center}')

    await shownPicture(a).click()
    await toolbar.getByRole('button', { name: 'Copy image' }).click()
    // The check mark tells the write finished.
    await toolbar.getByRole('button', { name: 'Copy image' }).filter({ hasText: '✓' }).waitFor()
    const copied = await a.page.evaluate(async () => {
      const items = await navigator.clipboard.read()
      const types = items.flatMap((item) => [...item.types]).sort()
      const html = items.find((item) => item.types.includes('text/html'))
      return { types, html: html ? await (await html.getType('text/html')).text() : '' }
    })
    expect(copied.types).toEqual(['image/png', 'text/html'])
    expect(copied.html).toContain(`data-ml-src="ml:img/${id}"`)

    // A name without a dot gets the extension of what the bytes are.
    await a.page.getByTestId('mode-switch').click()
    const source = a.page.locator('[data-ml-source]')
    await source.fill((await source.inputValue()).replace(/!\[[^\]]*\]/, '![chart]'))
    await a.page.getByTestId('mode-switch').click()
    await expect.poll(() => pictureLoaded(a)).toBe(true)
    await shownPicture(a).click()
    const download = a.page.waitForEvent('download')
    await toolbar.getByRole('button', { name: 'Download image' }).click()
    expect((await download).suggestedFilename()).toBe('chart.png')
  })

  it('a full account opens the storage prompt and stores nothing', async () => {
    const a = await suite.signedInPage()
    const uploads = watchUploads(a)
    await writeNote(a, 'Full', 'No room')
    await a.context.route('**/rest/v1/pubkey_quotas*', (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ note_count: 1, total_bytes: 500_000_000, image_bytes: 0 }) }),
    )
    await dropPicture(a, 'too-much')
    await a.page.getByText('Storage full.').first().waitFor({ timeout: SAVED_TIMEOUT })
    expect(REF.test(await markdownOf(a))).toBe(false)
    expect(uploads).toHaveLength(0)
  })

  it('a download longer than the largest object written shows the picture as damaged', async () => {
    const phrase = generatePhrase()
    const a = await suite.signedInPage(phrase)
    // The second device first, so that its reads are answered by the long server from the start.
    const b = await suite.signedInPage(phrase)
    const long = await longObjectServer(100_010_049)
    try {
      await b.context.route('**/storage/v1/object/encrypted-images/**', (route) =>
        route.request().method() === 'GET' ? route.continue({ url: long.url }) : route.fallback(),
      )
      await writeNote(a, 'Damaged', 'Read elsewhere')
      await dropPicture(a, 'long')
      await expect.poll(() => pictureLoaded(a), { timeout: SAVED_TIMEOUT }).toBe(true)
      await waitForRef(a)
      await expect.poll(() => noteRow(b, 'Damaged').count(), { timeout: SAVED_TIMEOUT }).toBe(1)
      await openNote(b, 'Damaged')
      await b.page.getByText('This file could not be opened. It may be damaged.').waitFor({ timeout: SAVED_TIMEOUT })
      await expect(b.page.getByRole('button', { name: 'Try again' }).count()).resolves.toBe(1)
      expect(long.reads()).toBeGreaterThan(0)
    } finally {
      await long.close()
    }
  })
})
