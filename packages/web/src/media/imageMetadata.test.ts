import { describe, expect, it } from 'vitest'
import { attachExif, declaredPixels, extractExif, pngChunk, sniffImageFormat, stripImageMetadata } from './imageMetadata'

const ascii = (s: string) => [...s].map((c) => c.charCodeAt(0))
const cat = (...parts: (Uint8Array | number[])[]) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0))
  let at = 0
  for (const p of parts) out.set(p, at), (at += p.length)
  return out
}
const has = (hay: Uint8Array, needle: string) => new TextDecoder('latin1').decode(hay).includes(needle)

/** A little-endian TIFF block: orientation, a GPS pointer and a GPS directory naming a place. */
function exifWithGps(orientation: number): Uint8Array {
  const b = new Uint8Array(8 + 2 + 2 * 12 + 4 + 2 + 12 + 4 + 16)
  const v = new DataView(b.buffer)
  b.set(ascii('II'), 0)
  v.setUint16(2, 42, true)
  v.setUint32(4, 8, true)
  v.setUint16(8, 2, true)
  // Orientation: short, count 1.
  v.setUint16(10, 274, true)
  v.setUint16(12, 3, true)
  v.setUint32(14, 1, true)
  v.setUint16(18, orientation, true)
  // GPS directory pointer.
  const gps = 8 + 2 + 24 + 4
  v.setUint16(22, 0x8825, true)
  v.setUint16(24, 4, true)
  v.setUint32(26, 1, true)
  v.setUint32(30, gps, true)
  v.setUint16(gps, 1, true)
  v.setUint16(gps + 2, 0x1d, true) // GPSDateStamp, ASCII
  v.setUint16(gps + 4, 2, true)
  v.setUint32(gps + 6, 16, true)
  v.setUint32(gps + 10, gps + 2 + 12 + 4, true)
  b.set(ascii('GPS-SECRET-PLACE'), gps + 2 + 12 + 4)
  return b
}

const segment = (marker: number, body: number[] | Uint8Array) => cat([0xff, marker, (body.length + 2) >> 8, (body.length + 2) & 0xff], body)

function jpeg(exif: Uint8Array | null): Uint8Array {
  return cat(
    [0xff, 0xd8],
    segment(0xe0, ascii('JFIF\0\x01\x02\0\0\x01\0\x01\0\0')),
    ...(exif ? [segment(0xe1, cat(ascii('Exif\0\0'), exif))] : []),
    segment(0xe1, ascii('http://ns.adobe.com/xap/1.0/\0<x:xmpmeta>XMP-SECRET</x:xmpmeta>')),
    segment(0xe2, ascii('ICC_PROFILE\0\x01\x01profile')),
    segment(0xe2, ascii('MPF\0other')),
    segment(0xee, ascii('Adobe\0\x64\0\0\0\0\x01')),
    segment(0xfe, ascii('COMMENT-SECRET')),
    segment(0xdb, new Array(65).fill(1)),
    segment(0xc0, [8, 0, 16, 0, 16, 1, 1, 0x11, 0]),
    segment(0xda, [1, 1, 0, 0, 63, 0]),
    // Entropy-coded data with a stuffed zero and a restart marker.
    [0x12, 0xff, 0x00, 0x34, 0xff, 0xd0, 0x56],
    [0xff, 0xd9],
  )
}

function png(exif: Uint8Array | null): Uint8Array {
  return cat(
    [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a],
    pngChunk('IHDR', new Uint8Array([0, 0, 0, 4, 0, 0, 0, 3, 8, 6, 0, 0, 0])),
    ...(exif ? [pngChunk('eXIf', exif)] : []),
    pngChunk('tEXt', new Uint8Array(ascii('Comment\0TEXT-SECRET'))),
    pngChunk('iTXt', new Uint8Array(ascii('XML:com.adobe.xmp\0\0\0\0\0XMP-SECRET'))),
    pngChunk('tIME', new Uint8Array([7, 230, 1, 1, 0, 0, 0])),
    pngChunk('IDAT', new Uint8Array([1, 2, 3])),
    pngChunk('IEND', new Uint8Array()),
  )
}

function riffChunk(type: string, data: Uint8Array | number[]): Uint8Array {
  const pad = data.length & 1 ? [0] : []
  const head = new Uint8Array(8)
  head.set(ascii(type))
  new DataView(head.buffer).setUint32(4, data.length, true)
  return cat(head, data, pad)
}

function riffOf(...chunks: Uint8Array[]): Uint8Array {
  const body = cat(...chunks)
  const head = new Uint8Array(12)
  head.set(ascii('RIFF'))
  new DataView(head.buffer).setUint32(4, body.length + 4, true)
  head.set(ascii('WEBP'), 8)
  return cat(head, body)
}

function webp(exif: Uint8Array | null, flags = 0x08 | 0x04 | 0x10): Uint8Array {
  const body = cat(
    riffChunk('VP8X', [flags, 0, 0, 0, 3, 0, 0, 2, 0, 0]),
    riffChunk('VP8 ', [1, 2, 3, 4, 5]),
    ...(exif ? [riffChunk('EXIF', exif)] : []),
    riffChunk('XMP ', ascii('<x:xmpmeta>XMP-SECRET</x:xmpmeta>')),
  )
  const head = new Uint8Array(12)
  head.set(ascii('RIFF'))
  new DataView(head.buffer).setUint32(4, body.length + 4, true)
  head.set(ascii('WEBP'), 8)
  return cat(head, body)
}

/** The orientation tag of a TIFF block and the count of its entries. */
function tiffEntries(tiff: Uint8Array): { count: number; orientation: number | null } {
  const little = tiff[0] === 0x49
  const v = new DataView(tiff.buffer, tiff.byteOffset, tiff.byteLength)
  const ifd = v.getUint32(4, little)
  const count = v.getUint16(ifd, little)
  let orientation: number | null = null
  for (let i = 0; i < count; i++) if (v.getUint16(ifd + 2 + i * 12, little) === 274) orientation = v.getUint16(ifd + 2 + i * 12 + 8, little)
  return { count, orientation }
}

describe('stripImageMetadata', () => {
  const SECRETS = ['GPS-SECRET-PLACE', 'XMP-SECRET', 'COMMENT-SECRET', 'TEXT-SECRET']
  it.each<[string, Uint8Array, 'jpeg' | 'png' | 'webp']>([
    ['JPEG', jpeg(exifWithGps(6)), 'jpeg'],
    ['PNG', png(exifWithGps(6)), 'png'],
    ['WebP', webp(exifWithGps(6)), 'webp'],
  ])('%s: location, XMP and texts go; orientation 6 stays as the only EXIF entry', (_name, input, format) => {
    expect(has(input, 'GPS-SECRET-PLACE')).toBe(true)
    const out = stripImageMetadata(input)!
    expect(out).not.toBeNull()
    expect(sniffImageFormat(out)).toBe(format)
    for (const secret of SECRETS) expect(has(out, secret), secret).toBe(false)
    expect(tiffEntries(extractExif(out)!)).toEqual({ count: 1, orientation: 6 })
  })

  it.each<[string, Uint8Array]>([
    ['JPEG', jpeg(exifWithGps(1))],
    ['PNG', png(exifWithGps(1))],
    ['WebP', webp(exifWithGps(1))],
  ])('%s upright (orientation 1): no EXIF is left at all', (_name, input) => {
    expect(extractExif(stripImageMetadata(input)!)).toBeNull()
  })

  it('JPEG keeps JFIF, the ICC profile and Adobe segments and the scan, in order', () => {
    const out = stripImageMetadata(jpeg(exifWithGps(6)))!
    const markers: number[] = []
    for (let i = 2; i < out.length - 1; ) {
      const m = out[i + 1]
      markers.push(m)
      if (m === 0xda) break
      i += 2 + ((out[i + 2] << 8) | out[i + 3])
    }
    // APP0, the new EXIF right after it, ICC APP2, APP14, tables, frame, scan.
    expect(markers).toEqual([0xe0, 0xe1, 0xe2, 0xee, 0xdb, 0xc0, 0xda])
    expect(has(out, 'MPF')).toBe(false)
    expect([...out.slice(-9)]).toEqual([0x12, 0xff, 0x00, 0x34, 0xff, 0xd0, 0x56, 0xff, 0xd9])
  })

  it('PNG places the new eXIf before the first image data', () => {
    const out = stripImageMetadata(png(exifWithGps(6)))!
    const text = new TextDecoder('latin1').decode(out)
    expect(text.indexOf('eXIf')).toBeGreaterThan(text.indexOf('IHDR'))
    expect(text.indexOf('eXIf')).toBeLessThan(text.indexOf('IDAT'))
    expect(has(out, 'tIME')).toBe(false)
  })

  it.each<[string, Uint8Array, number]>([
    ['with an orientation: EXIF set, XMP cleared, animation kept', webp(exifWithGps(6)), 0x08 | 0x10],
    ['without one: both cleared', webp(exifWithGps(1)), 0x10],
    ['no metadata at all: the other flags as they were', webp(null, 0x10 | 0x02), 0x10 | 0x02],
  ])('WebP VP8X flags %s', (_name, input, flags) => {
    const out = stripImageMetadata(input)!
    expect(new TextDecoder('latin1').decode(out.slice(12, 16))).toBe('VP8X')
    expect(out[20]).toBe(flags)
    expect(new DataView(out.buffer).getUint32(4, true)).toBe(out.length - 8)
  })

  it.each<[string, Uint8Array, string[]]>([
    [
      'a JPEG with EXIF under the JFIF and Adobe markers',
      cat([0xff, 0xd8], segment(0xe0, cat(ascii('Exif\0\0'), exifWithGps(6))), segment(0xee, ascii('TEXT-SECRET')), jpeg(null).subarray(2)),
      ['JFIF', 'Adobe'],
    ],
    [
      'a PNG with a private chunk and an old "zxIf" one, animated',
      cat(
        png(null).subarray(0, 33),
        pngChunk('acTL', new Uint8Array(8)),
        pngChunk('prVt', new Uint8Array(ascii('GPS-SECRET-PLACE'))),
        pngChunk('zxIf', exifWithGps(6)),
        pngChunk('pHYs', new Uint8Array(9)),
        png(null).subarray(33),
      ),
      ['acTL', 'pHYs', 'IDAT', 'IEND'],
    ],
    ['a WebP with an unknown chunk', riffOf(riffChunk('VP8X', new Array(10).fill(0)), riffChunk('META', ascii('GPS-SECRET-PLACE')), riffChunk('VP8 ', [1, 2, 3])), ['VP8X', 'VP8 ']],
  ])('%s: nothing of them is left, the picture\'s own parts are', (_name, input, kept) => {
    const out = stripImageMetadata(input)!
    expect(out).not.toBeNull()
    for (const secret of ['GPS-SECRET-PLACE', 'TEXT-SECRET', 'XMP-SECRET', 'zxIf', 'prVt', 'META']) expect(has(out, secret), secret).toBe(false)
    for (const part of kept) expect(has(out, part), part).toBe(true)
  })

  it.each<[string, Uint8Array]>([
    ['a JPEG cut inside its scan', jpeg(null).slice(0, -6)],
    ['a JPEG without a scan', cat([0xff, 0xd8], segment(0xe0, ascii('JFIF\0')), [0xff, 0xd9])],
    ['a PNG without image data', cat([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], pngChunk('IHDR', new Uint8Array(13)), pngChunk('IEND', new Uint8Array()))],
    ['a PNG chunk running past the end', png(null).slice(0, 40)],
    ['a WebP without image chunk', cat(ascii('RIFF'), [12, 0, 0, 0], ascii('WEBP'), riffChunk('XMP ', [1, 2]))],
    ['TIFF', new Uint8Array([0x49, 0x49, 0x2a, 0, 8, 0, 0, 0])],
    ['HEIC', cat([0, 0, 0, 24], ascii('ftypheic'), new Array(12).fill(0))],
    ['unknown bytes', new Uint8Array([1, 2, 3, 4])],
  ])('%s cannot be stripped', (_name, input) => {
    expect(stripImageMetadata(input)).toBeNull()
  })

  it.each<[string, Uint8Array]>([
    ['GIF', cat(ascii('GIF89a'), [1, 0, 1, 0, 0, 0, 0, 0x3b])],
    ['BMP', cat(ascii('BM'), new Array(30).fill(0))],
  ])('%s comes back as it is', (_name, input) => {
    expect(stripImageMetadata(input)).toBe(input)
  })
})

describe('attachExif', () => {
  it.each<[string, (e: Uint8Array | null) => Uint8Array]>([
    ['JPEG', jpeg],
    ['PNG', png],
  ])('%s takes the block in place of its own, turned upright', (_name, make) => {
    const out = attachExif(make(null), exifWithGps(6))
    expect(tiffEntries(extractExif(out)!)).toEqual({ count: 2, orientation: 1 })
    expect(has(out, 'GPS-SECRET-PLACE')).toBe(true)
  })

  it.each<[string, Uint8Array]>([
    ['a block over 65,527 bytes', new Uint8Array(65_528).fill(0x49)],
    ['a block without a TIFF header', new Uint8Array(ascii('not a tiff block'))],
  ])('refuses %s', (_name, exif) => {
    const input = jpeg(null)
    expect(attachExif(input, exif)).toBe(input)
  })

  it('leaves WebP and GIF as they are', () => {
    const input = webp(null)
    expect(attachExif(input, exifWithGps(6))).toBe(input)
  })
})

describe('sniffImageFormat', () => {
  it.each<[string, number[], string]>([
    ['JPEG', [0xff, 0xd8, 0xff, 0xe0], 'jpeg'],
    ['PNG', [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], 'png'],
    ['WebP', [...ascii('RIFF'), 0, 0, 0, 0, ...ascii('WEBP')], 'webp'],
    ['GIF87a', ascii('GIF87a'), 'gif'],
    ['GIF89a', ascii('GIF89a'), 'gif'],
    ['BMP', ascii('BM\0\0'), 'bmp'],
    ['TIFF little-endian', [0x49, 0x49, 0x2a, 0], 'tiff'],
    ['TIFF big-endian', [0x4d, 0x4d, 0, 0x2a], 'tiff'],
    ['HEIC', [0, 0, 0, 24, ...ascii('ftypheic')], 'heic'],
    ['HEIF (mif1)', [0, 0, 0, 24, ...ascii('ftypmif1')], 'heic'],
    ['AVIF is none of these', [0, 0, 0, 24, ...ascii('ftypavif')], 'unknown'],
    ['a PNG signature cut short', [0x89, 0x50, 0x4e, 0x47], 'unknown'],
    ['RIFF of another kind', [...ascii('RIFF'), 0, 0, 0, 0, ...ascii('WAVE')], 'unknown'],
    ['nothing', [], 'unknown'],
  ])('%s → %s', (_name, bytes, format) => {
    expect(sniffImageFormat(new Uint8Array(bytes))).toBe(format)
  })
})

/** A GIF screen and its frames (left, top, width, height), each with a one-byte image; a comment block first when asked. */
function gifOf(width: number, height: number, frames: [number, number, number, number][], comment = false): Uint8Array {
  const le = (n: number) => [n & 0xff, n >> 8]
  return cat(
    ascii('GIF89a'),
    [...le(width), ...le(height), 0x80, 0, 0],
    new Array(6).fill(0),
    comment ? [0x21, 0xfe, 3, ...ascii('abc'), 0] : [],
    ...frames.map(([l, t, w, h]) => [0x2c, ...le(l), ...le(t), ...le(w), ...le(h), 0, 2, 2, 0x4c, 0x01, 0]),
    [0x3b],
  )
}

function tiffOf(width: number, height: number): Uint8Array {
  const b = new Uint8Array(8 + 2 + 2 * 12 + 4)
  const v = new DataView(b.buffer)
  b.set(ascii('MM'))
  v.setUint16(2, 42)
  v.setUint32(4, 8)
  v.setUint16(8, 2)
  v.setUint16(10, 256)
  v.setUint16(12, 4)
  v.setUint32(14, 1)
  v.setUint32(18, width)
  v.setUint16(22, 257)
  v.setUint16(24, 3)
  v.setUint32(26, 1)
  v.setUint16(30, height)
  return b
}

function box(type: string, ...body: (Uint8Array | number[])[]): Uint8Array {
  const inner = cat(...body)
  const head = new Uint8Array(8)
  new DataView(head.buffer).setUint32(0, 8 + inner.length)
  head.set(ascii(type), 4)
  return cat(head, inner)
}

/** A HEIF file: its type box, then item properties holding one spatial extent per size. */
function heicOf(sizes: [number, number][]): Uint8Array {
  const ispe = ([w, h]: [number, number]) => {
    const b = new Uint8Array(12)
    new DataView(b.buffer).setUint32(4, w)
    new DataView(b.buffer).setUint32(8, h)
    return box('ispe', b)
  }
  return cat(
    box('ftyp', ascii('heic'), [0, 0, 0, 0], ascii('mif1heic')),
    box('meta', [0, 0, 0, 0], box('hdlr', new Array(25).fill(0)), box('iprp', box('ipco', box('colr', ascii('nclx'), [0, 1, 0, 1, 0, 1, 0]), ...sizes.map(ispe)), box('ipma', new Array(8).fill(0)))),
    box('mdat', [1, 2, 3]),
  )
}

describe('declaredPixels', () => {
  const pngOf = (w: number, h: number) => {
    const ihdr = new Uint8Array(13)
    new DataView(ihdr.buffer).setUint32(0, w)
    new DataView(ihdr.buffer).setUint32(4, h)
    return cat([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], pngChunk('IHDR', ihdr))
  }
  it.each<[string, Uint8Array, number | null]>([
    ['a PNG of 10^10 pixels in 33 bytes', pngOf(100_000, 100_000), 1e10],
    ['a JPEG frame header', jpeg(null), 16 * 16],
    ['a GIF screen', cat(ascii('GIF89a'), [0x10, 0x27, 0x10, 0x27]), 10_000 * 10_000],
    ['unknown bytes', new Uint8Array(40), null],
    ['a JPEG with a stray byte before a frame of 60,000 x 60,000', cat([0xff, 0xd8], segment(0xe0, ascii('JFIF\0')), [0x00], segment(0xc0, [8, 0xea, 0x60, 0xea, 0x60, 1, 1, 0x11, 0])), 60_000 * 60_000],
    ['a GIF of 1 x 1 whose frame is 20,000 x 20,000', gifOf(1, 1, [[0, 0, 20_000, 20_000]]), 20_000 * 20_000],
    ['a GIF whose second frame reaches outside it', gifOf(100, 100, [[0, 0, 100, 100], [30_000, 0, 10, 100]], true), 30_010 * 100],
    ['a GIF whose frames stay inside it', gifOf(300, 200, [[10, 10, 50, 50]], true), 300 * 200],
    ['a big-endian TIFF of 20,000 x 30,000', tiffOf(20_000, 30_000), 600_000_000],
    ['a HEIC whose picture is 30,000 x 30,000 beside its thumbnail', heicOf([[320, 240], [30_000, 30_000]]), 900_000_000],
    ['a HEIC without a spatial extent', heicOf([]), null],
  ])('%s', (_name, bytes, pixels) => {
    expect(declaredPixels(bytes)).toBe(pixels)
  })
})
