import { describe, expect, it } from 'vitest'
import { dataUrlToFile, drawingFileIdOf, drawingPictureMime, pictureBytesToDataUrl } from './drawingPictures'

const bytes = (...b: number[]) => new Uint8Array([...b, ...new Array(16).fill(0)])

describe('pictures in drawings', () => {
  it.each<[string, Uint8Array, string | null]>([
    ['JPEG', bytes(0xff, 0xd8, 0xff, 0xe0), 'image/jpeg'],
    ['PNG', bytes(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a), 'image/png'],
    ['WebP', bytes(0x52, 0x49, 0x46, 0x46, 1, 2, 3, 4, 0x57, 0x45, 0x42, 0x50), 'image/webp'],
    ['GIF', bytes(0x47, 0x49, 0x46, 0x38, 0x39, 0x61), 'image/gif'],
    ['BMP', bytes(0x42, 0x4d), 'image/bmp'],
    ['RIFF that is not WebP', bytes(0x52, 0x49, 0x46, 0x46, 1, 2, 3, 4, 0x41, 0x56, 0x49, 0x20), null],
    ['SVG text', new TextEncoder().encode('<svg xmlns="http://www.w3.org/2000/svg"/>'), null],
    ['HEIC', bytes(0, 0, 0, 0x18, 0x66, 0x74, 0x79, 0x70, 0x68, 0x65, 0x69, 0x63), null],
    ['nothing', new Uint8Array(), null],
  ])('%s', (_, b, mime) => {
    expect(drawingPictureMime(b)).toBe(mime)
    const url = pictureBytesToDataUrl(b)
    if (mime) expect(url?.startsWith(`data:${mime};base64,`)).toBe(true)
    else expect(url).toBeNull()
  })

  it('a data URL and its file hold the same bytes', async () => {
    const b = bytes(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 200, 201)
    const file = dataUrlToFile(pictureBytesToDataUrl(b)!, 'drawing-f1')!
    expect(file.name).toBe('drawing-f1')
    expect(file.type).toBe('image/png')
    expect(new Uint8Array(await file.arrayBuffer())).toEqual(b)
    expect(dataUrlToFile('not a data url', 'x')).toBeNull()
  })

  it.each<[string, string | null]>([
    ['ml:img/0190a6c1-7b2e-8d3f-9a4b-5c6d7e8f9a0b', '0190a6c1-7b2e-8d3f-9a4b-5c6d7e8f9a0b'],
    ['ml:file/0190a6c1-7b2e-8d3f-9a4b-5c6d7e8f9a0b', null],
    ['ml:img/../x', null],
  ])('the file id of %s', (ref, id) => expect(drawingFileIdOf(ref)).toBe(id))
})
