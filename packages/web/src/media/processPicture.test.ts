import { describe, expect, it } from 'vitest'
import { correctedName, processPicture } from './processPicture'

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
