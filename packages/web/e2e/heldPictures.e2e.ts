// Pictures of other sites in rendered bodies: kept for exports, held in the print view and
// shares until the reader asks, in Chromium, which loads whatever a page lets it.
import type { Page } from 'playwright-core'
import { describe, expect, it } from 'vitest'
import { useFixturePage } from './fixtureSuite'

const suite = useFixturePage('heldPictures')
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64')
const BODY = [
  'Text with ![one](https://pictures.example/one.png) inside.',
  '![two](http://pictures.example/two.png){width=40}',
  '<p><img src="https://pictures.example/three.png" alt="three"></p>',
  '![here](data:image/png;base64,' + PNG.toString('base64') + ')',
].join('\n\n')

async function open(): Promise<{ page: Page; asked: string[] }> {
  const context = await suite.newContext()
  const asked: string[] = []
  await context.route(/^https?:\/\/pictures\.example\//, (route) => {
    asked.push(route.request().url())
    return route.fulfill({ status: 200, contentType: 'image/png', body: PNG })
  })
  const page = await context.newPage()
  await page.goto(suite.url())
  await page.waitForFunction(() => document.body.dataset.ready === '1')
  return { page, asked }
}

/** Every picture in the page has loaded or failed, or has nothing to load. */
const settled = (page: Page) => page.waitForFunction(() => Array.from(document.images).every((i) => i.complete))
const loaded = (page: Page) => page.evaluate(() => Array.from(document.images).filter((i) => i.naturalWidth > 0).length)

describe('pictures of other sites in a rendered body', () => {
  it('load as they are where the renderer keeps them, the form exports keep', async () => {
    const { page, asked } = await open()
    await page.evaluate((body) => window.showBody(body, 'keep'), BODY)
    await expect.poll(() => asked.length).toBe(3)
    await settled(page)
    expect(await loaded(page)).toBe(4)
  })

  it('are not fetched in the print view or a share until the reader chooses to see them', async () => {
    const { page, asked } = await open()
    await page.evaluate((body) => window.showBody(body, 'hold'), BODY)
    await settled(page)
    // The picture of the body itself shows; the other sites heard nothing.
    expect(await loaded(page)).toBe(1)
    expect(asked).toEqual([])
    expect(await page.evaluate(() => Array.from(document.querySelectorAll('img.ml-held-picture')).map((i) => i.getAttribute('alt')))).toEqual([
      'one',
      'two',
      'three',
    ])

    expect(await page.evaluate(() => window.showHeld())).toBe(3)
    await expect.poll(() => [...asked].sort()).toEqual([
      'http://pictures.example/two.png',
      'https://pictures.example/one.png',
      'https://pictures.example/three.png',
    ])
    await expect.poll(() => loaded(page)).toBe(4)
  })
})
