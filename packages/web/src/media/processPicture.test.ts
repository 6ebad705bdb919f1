import { describe, expect, it } from 'vitest'
import { correctedName, processPicture } from './processPicture'
import type { PictureOptions } from '@/store/imageProcessing'

describe('correctedName', () => {
  it.each<[string, string, string]>([
    ['photo.jpeg', 'image/jpeg', 'photo.jpeg'],
    ['photo.JPG', 'image/jpeg', 'photo.JPG'],
    ['photo.heic', 'image/jpeg', 'photo.jpg'],
    ['scan.tiff', 'image/png', 'scan.png'],
    ['shot', 'image/png', 'shot.png'],
    ['.png', 'image/jpeg', 'image.jpg'],
    ['', 'image/webp', 'image.webp'],
    ['anim.gif', 'image/gif', 'anim.gif'],
    ['pic.bmp', 'image/bmp', 'pic.bmp'],
    ['x.png', 'image/tiff', 'x.bin'],
    ['archive.tar.gz', 'image/jpeg', 'archive.tar.jpg'],
  ])('%s as %s → %s', (name, mime, out) => {
    expect(correctedName(name, mime)).toBe(out)
  })
})

describe('processPicture refusals', () => {
  const file = (name: string, type: string, size = 10) => ({ name, type, size, arrayBuffer: async () => new ArrayBuffer(size) })
  it.each<[string, ReturnType<typeof file>, string]>([
    ['an SVG', file('a.svg', 'image/svg+xml'), 'Unsupported image type: image/svg+xml. Supported: JPEG, PNG, WebP, GIF, BMP, TIFF, HEIC.'],
    ['a file with neither type nor a known extension', file('notes.txt', ''), 'Unsupported image type: unknown. Supported: JPEG, PNG, WebP, GIF, BMP, TIFF, HEIC.'],
    ['over 50 MB to re-encode', file('big.png', 'image/png', 50_000_001), 'Image too large (over 50 MB). Please use a smaller image.'],
  ])('%s', async (_name, f, error) => {
    expect(await processPicture(f, { fitBox: 2048, stripMetadata: true })).toEqual({ ok: false, error })
  })
})

describe('processPicture refuses a picture whose header declares too much or nothing, before decoding', () => {
  const le = (n: number) => [n & 0xff, n >> 8]
  const bytesFile = (name: string, type: string, bytes: number[]) => ({ name, type, size: bytes.length, arrayBuffer: async () => new Uint8Array(bytes).buffer })
  const ascii = (s: string) => [...s].map((c) => c.charCodeAt(0))
  // The PNG has image data and an end, so it could be kept without a decode.
  // A small GIF (kept as it is) whose one frame is 65,535 x 65,535.
  const gifBomb = [...ascii('GIF89a'), 1, 0, 1, 0, 0, 0, 0, 0x2c, 0, 0, 0, 0, ...le(65_535), ...le(65_535), 0, 2, 2, 0x4c, 0x01, 0, 0x3b]
  const pngIhdr = (w: number, h: number) => [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, ...ascii('IHDR'), w >>> 24, (w >> 16) & 255, (w >> 8) & 255, w & 255, h >>> 24, (h >> 16) & 255, (h >> 8) & 255, h & 255, 8, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, ...ascii('IDAT'), 0, 0, 0, 0, 0, 0, 0, 0, 0, ...ascii('IEND'), 0, 0, 0, 0]
  const avif = [0, 0, 0, 24, ...ascii('ftypavif'), 0, 0, 0, 0, ...ascii('mif1avif')]
  it.each<[string, ReturnType<typeof bytesFile>, PictureOptions, string]>([
    ['a GIF kept as it is', bytesFile('a.gif', 'image/gif', gifBomb), { fitBox: 2048, stripMetadata: true }, 'Failed to process image: the picture declares 4294836225 pixels, more than 64000000'],
    ['a PNG kept as it is with the space saver off', bytesFile('a.png', 'image/png', pngIhdr(100_000, 100_000)), { stripMetadata: true }, 'Failed to process image: the picture declares 10000000000 pixels, more than 64000000'],
    ['bytes of another format under a picture name', bytesFile('a.png', 'image/png', avif), { fitBox: 2048, stripMetadata: true }, 'Failed to process image: the picture does not declare its size'],
    ['a HEIC without its size', bytesFile('a.heic', 'image/heic', [0, 0, 0, 16, ...ascii('ftypheic'), 0, 0, 0, 0]), { fitBox: 2048, stripMetadata: true }, 'Failed to process image: the picture does not declare its size'],
  ])('%s', async (_name, f, options, error) => {
    expect(await processPicture(f, options)).toEqual({ ok: false, error })
  })
})
