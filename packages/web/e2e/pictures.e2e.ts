// Pictures in Chromium: the processing pipeline on pictures made in the page (sizes, formats,
// metadata, the refusal of a header that declares too many pixels before any decoding).
import { readFileSync } from 'node:fs'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import type { Made, Outcome } from './fixtures/pictures/main'
import { type FixturePage, serveFixturePage } from './harness'
import type { PictureOptions } from '@/store/imageProcessing'

let fixture: FixturePage
let page: Page

beforeAll(async () => {
  fixture = await serveFixturePage('pictures')
  page = await (await fixture.browser.newContext()).newPage()
  page.on('pageerror', (e) => console.error('[pictures page]', e.message))
  await page.goto(fixture.url)
  await page.locator('body[data-ready="1"]').waitFor({ state: 'attached' })
}, 120_000)

afterAll(async () => {
  await fixture?.close()
})

const process = (made: Made, options: PictureOptions, name: string): Promise<Outcome> =>
  page.evaluate(([m, o, n]) => window.processMade(m, o, n), [made, options, name] as const)

const saver: PictureOptions = { fitBox: 2048, stripMetadata: true }

describe('processing a picture', () => {
  it('a 6,000 x 4,000 JPEG with the space saver: 2,048 x 1,365 JPEG without its GPS block', async () => {
    const out = await process({ kind: 'jpeg', width: 6000, height: 4000, gps: true }, saver, 'holiday.jpeg')
    expect(out).toMatchObject({ ok: true, mime: 'image/jpeg', format: 'jpeg', width: 2048, height: 1365, name: 'holiday.jpeg', hasGps: false, hasExif: false })
    expect(out.bytes).toBeLessThan(5_000_000)
  }, 120_000)

  it('the same JPEG without the space saver keeps its size, stripped of its GPS block', async () => {
    const out = await process({ kind: 'jpeg', width: 6000, height: 4000, gps: true }, { stripMetadata: true }, 'holiday.jpg')
    expect(out).toMatchObject({ ok: true, format: 'jpeg', width: 6000, height: 4000, hasGps: false })
  }, 120_000)

  it.each<[string, boolean, string, string]>([
    ['a transparent PNG stays PNG', true, 'image/png', 'logo.png'],
    ['an opaque PNG becomes JPEG', false, 'image/jpeg', 'logo.jpg'],
  ])('%s', async (_name, transparent, mime, name) => {
    const out = await process({ kind: 'png', width: 3000, height: 1500, transparent }, saver, 'logo.png')
    expect(out).toMatchObject({ ok: true, mime, name, width: 2048, height: 1024 })
  }, 120_000)

  it('an animated GIF of 3 MB is stored as it is', async () => {
    const out = await process({ kind: 'gif', bytes: 3_000_000 }, saver, 'dance.gif')
    expect(out).toMatchObject({ ok: true, mime: 'image/gif', unchanged: true, name: 'dance.gif' })
    expect(out.inputBytes).toBeGreaterThan(2_900_000)
  }, 120_000)

  it('an animated GIF of 6 MB is drawn again: its first frame, small', async () => {
    const out = await process({ kind: 'gif', bytes: 6_000_000 }, saver, 'dance.gif')
    expect(out.ok, out.error).toBe(true)
    expect(out.unchanged).toBe(false)
    expect(out.format).not.toBe('gif')
    expect(out.bytes).toBeLessThan(5_000_000)
    expect(out.name).toMatch(/^dance\.(png|jpg)$/)
  }, 120_000)

  it('a HEIC photo (as phones take them) is decoded and stored as JPEG under a ".jpg" name', async () => {
    // 640 x 480, encoded by libheif's heif-enc from a gradient.
    const base64 = readFileSync(new URL('./fixtures/pictures/gradient.heic', import.meta.url)).toString('base64')
    const out = await process({ kind: 'file', base64, type: 'image/heic' }, saver, 'IMG_0001.HEIC')
    expect(out.ok, out.error).toBe(true)
    expect(out).toMatchObject({ mime: 'image/jpeg', format: 'jpeg', name: 'IMG_0001.jpg', width: 640, height: 480 })
  }, 120_000)

  it('a header declaring 10^10 pixels is refused before anything is decoded', async () => {
    const out = await process({ kind: 'giant-png' }, saver, 'bomb.png')
    expect(out.ok).toBe(false)
    expect(out.error).toMatch(/^Failed to process image: /)
    expect(out.error).toContain('10000000000')
    expect(out.decodes).toBe(0)
    expect(out.inputBytes).toBeLessThan(100)
  }, 120_000)
})
