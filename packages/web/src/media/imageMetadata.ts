// The bytes of pictures, read by hand: their format, the size their header declares, and their
// metadata (EXIF, XMP, comments, texts) removed by walking segments and chunks, never by
// decoding. Only an orientation survives, as a minimal EXIF block of its own.

export type ImageFormat = 'jpeg' | 'png' | 'webp' | 'gif' | 'bmp' | 'tiff' | 'heic' | 'unknown'

const u16be = (b: Uint8Array, i: number) => (b[i] << 8) | b[i + 1]
const u16le = (b: Uint8Array, i: number) => b[i] | (b[i + 1] << 8)
const u24le = (b: Uint8Array, i: number) => b[i] | (b[i + 1] << 8) | (b[i + 2] << 16)
const u32be = (b: Uint8Array, i: number) => ((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]) >>> 0
const u32le = (b: Uint8Array, i: number) => (b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (b[i + 3] << 24)) >>> 0
const tag = (b: Uint8Array, i: number) => String.fromCharCode(b[i], b[i + 1], b[i + 2], b[i + 3])

export function sniffImageFormat(b: Uint8Array): ImageFormat {
  if (b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return 'jpeg'
  if (b.length >= 8 && u32be(b, 0) === 0x89504e47 && u32be(b, 4) === 0x0d0a1a0a) return 'png'
  if (b.length >= 12 && tag(b, 0) === 'RIFF' && tag(b, 8) === 'WEBP') return 'webp'
  if (b.length >= 6 && (tag(b, 0) === 'GIF8') && (b[4] === 0x37 || b[4] === 0x39) && b[5] === 0x61) return 'gif'
  if (b.length >= 2 && b[0] === 0x42 && b[1] === 0x4d) return 'bmp'
  if (b.length >= 4 && ((b[0] === 0x49 && b[1] === 0x49 && b[2] === 0x2a && b[3] === 0) || (b[0] === 0x4d && b[1] === 0x4d && b[2] === 0 && b[3] === 0x2a))) return 'tiff'
  if (b.length >= 12 && tag(b, 4) === 'ftyp' && /^(heic|heix|hevc|hevx|heim|heis|mif1|msf1|avif)$/.test(tag(b, 8))) return tag(b, 8) === 'avif' ? 'unknown' : 'heic'
  return 'unknown'
}

/**
 * The pixel count a PNG, GIF, JPEG, WebP, BMP, TIFF or HEIC header declares; null for other or
 * cut-short data. Where a decoder would grow the picture past its first header (a GIF frame
 * reaching outside its screen), the larger size counts.
 */
export function declaredPixels(b: Uint8Array): number | null {
  if (b.length >= 24 && u32be(b, 0) === 0x89504e47 && tag(b, 12) === 'IHDR') return u32be(b, 16) * u32be(b, 20)
  if (b.length >= 10 && tag(b, 0) === 'GIF8') return gifPixels(b)
  if (b.length >= 26 && b[0] === 0x42 && b[1] === 0x4d) return Math.abs(u32le(b, 18) | 0) * Math.abs(u32le(b, 22) | 0)
  if (b.length >= 30 && tag(b, 0) === 'RIFF' && tag(b, 8) === 'WEBP') {
    const chunk = tag(b, 12)
    if (chunk === 'VP8X') return (1 + u24le(b, 24)) * (1 + u24le(b, 27))
    if (chunk === 'VP8 ') return (u16le(b, 26) & 0x3fff) * (u16le(b, 28) & 0x3fff)
    if (chunk === 'VP8L') return (1 + (b[21] | ((b[22] & 0x3f) << 8))) * (1 + ((b[22] >> 6) | (b[23] << 2) | ((b[24] & 0xf) << 10)))
    return null
  }
  if (b.length >= 4 && b[0] === 0xff && b[1] === 0xd8) return jpegPixels(b)
  switch (sniffImageFormat(b)) {
    case 'tiff':
      return tiffPixels(b)
    case 'heic':
      return heicPixels(b)
    default:
      return null
  }
}

/** The frame header (SOFn) holds the size; the segments before it are skipped by their lengths. */
function jpegPixels(b: Uint8Array): number | null {
  for (let i = 2; i + 9 <= b.length; ) {
    // Decoders skip stray bytes between segments to the next marker, so this walk does too.
    if (b[i] !== 0xff) {
      i++
      continue
    }
    const marker = b[i + 1]
    if (marker === 0xff) {
      i++
      continue
    }
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) return u16be(b, i + 5) * u16be(b, i + 7)
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd9)) i += 2
    else i += 2 + u16be(b, i + 2)
  }
  return null
}

/** The sub-blocks of a GIF block from `i`, to just past their terminator. */
function skipSubBlocks(b: Uint8Array, i: number): number {
  while (i < b.length) {
    const n = b[i]
    i += 1 + n
    if (n === 0) break
  }
  return i
}

/** The screen grown to hold every frame: decoders widen the canvas to a frame that reaches outside it. */
function gifPixels(b: Uint8Array): number {
  let width = u16le(b, 6)
  let height = u16le(b, 8)
  let i = 13
  if (b[10] & 0x80) i += 3 << ((b[10] & 7) + 1)
  while (i < b.length) {
    if (b[i] === 0x2c) {
      if (i + 10 > b.length) break
      width = Math.max(width, u16le(b, i + 1) + u16le(b, i + 5))
      height = Math.max(height, u16le(b, i + 3) + u16le(b, i + 7))
      const flags = b[i + 9]
      i += 10
      if (flags & 0x80) i += 3 << ((flags & 7) + 1)
      i = skipSubBlocks(b, i + 1)
    } else if (b[i] === 0x21) i = skipSubBlocks(b, i + 2)
    else break
  }
  return width * height
}

/** ImageWidth and ImageLength of the first directory. */
function tiffPixels(b: Uint8Array): number | null {
  const little = b[0] === 0x49
  const r16 = (i: number) => (little ? u16le(b, i) : u16be(b, i))
  const r32 = (i: number) => (little ? u32le(b, i) : u32be(b, i))
  if (b.length < 8) return null
  const ifd = r32(4)
  if (ifd + 2 > b.length) return null
  let width: number | null = null
  let height: number | null = null
  for (let e = 0, count = r16(ifd); e < count; e++) {
    const entry = ifd + 2 + e * 12
    if (entry + 12 > b.length) break
    const type = r16(entry + 2)
    const value = type === 3 ? r16(entry + 8) : type === 4 ? r32(entry + 8) : null
    if (r16(entry) === 256) width = value
    if (r16(entry) === 257) height = value
  }
  return width !== null && height !== null ? width * height : null
}

/** The largest image spatial extent ("ispe") among the item properties (meta, iprp, ipco). */
function heicPixels(b: Uint8Array): number | null {
  let most: number | null = null
  const PATH = ['meta', 'iprp', 'ipco', 'ispe']
  const walk = (start: number, end: number, depth: number) => {
    for (let i = start; i + 8 <= end; ) {
      let size = u32be(b, i)
      let head = 8
      if (size === 1) {
        if (i + 16 > end) return
        size = u32be(b, i + 8) * 2 ** 32 + u32be(b, i + 12)
        head = 16
      } else if (size === 0) size = end - i
      if (size < head || i + size > end) return
      if (tag(b, i + 4) === PATH[depth]) {
        // meta and ispe are full boxes: a version and flags come first.
        const body = i + head + (depth === 0 || depth === 3 ? 4 : 0)
        if (depth < 3) walk(body, i + size, depth + 1)
        else if (body + 8 <= i + size) most = Math.max(most ?? 0, u32be(b, body) * u32be(b, body + 4))
      }
      i += size
    }
  }
  walk(0, b.length, 0)
  return most
}

function concat(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0))
  let at = 0
  for (const p of parts) {
    out.set(p, at)
    at += p.length
  }
  return out
}

// ---------------------------------------------------------------------------
// EXIF (a TIFF structure)

const EXIF_HEADER = [0x45, 0x78, 0x69, 0x66, 0, 0] // "Exif\0\0"
const ORIENTATION = 274

/** Where the orientation value sits in a TIFF block, with its byte order; null when absent. */
function orientationAt(tiff: Uint8Array): { at: number; little: boolean } | null {
  if (tiff.length < 8) return null
  const little = tiff[0] === 0x49 && tiff[1] === 0x49
  if (!little && !(tiff[0] === 0x4d && tiff[1] === 0x4d)) return null
  const r16 = (i: number) => (little ? u16le(tiff, i) : u16be(tiff, i))
  const r32 = (i: number) => (little ? u32le(tiff, i) : u32be(tiff, i))
  if (r16(2) !== 42) return null
  const ifd = r32(4)
  if (ifd + 2 > tiff.length) return null
  const count = r16(ifd)
  for (let e = 0; e < count; e++) {
    const entry = ifd + 2 + e * 12
    if (entry + 12 > tiff.length) return null
    if (r16(entry) === ORIENTATION && r16(entry + 2) === 3 && r32(entry + 4) === 1) return { at: entry + 8, little }
  }
  return null
}

/** The orientation of a TIFF block when it is one that turns or mirrors (2..8). */
function orientationOf(tiff: Uint8Array | null): number | null {
  if (!tiff) return null
  const where = orientationAt(tiff)
  if (!where) return null
  const value = where.little ? u16le(tiff, where.at) : u16be(tiff, where.at)
  return value >= 2 && value <= 8 ? value : null
}

/** A big-endian TIFF block with one directory entry: the orientation. */
export function orientationTiff(value: number): Uint8Array {
  return new Uint8Array([0x4d, 0x4d, 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, value >> 8, value & 0xff, 0, 0, 0, 0, 0, 0])
}

const startsWith = (b: Uint8Array, at: number, prefix: number[]) => prefix.every((c, i) => b[at + i] === c)
const ascii = (s: string) => [...s].map((c) => c.charCodeAt(0))

// ---------------------------------------------------------------------------
// JPEG

interface Segment {
  marker: number
  /** The whole segment, marker included. */
  bytes: Uint8Array
}

/** The segments of a JPEG up to its end marker; null when the walk does not end cleanly. */
function jpegSegments(b: Uint8Array): Segment[] | null {
  if (b.length < 4 || b[0] !== 0xff || b[1] !== 0xd8) return null
  const out: Segment[] = [{ marker: 0xd8, bytes: b.subarray(0, 2) }]
  let i = 2
  let scanned = false
  while (i < b.length) {
    if (b[i] !== 0xff) return null
    let m = i + 1
    while (m < b.length && b[m] === 0xff) m++ // fill bytes
    if (m >= b.length) return null
    const marker = b[m]
    if (marker === 0xd9) {
      if (!scanned) return null
      out.push({ marker, bytes: b.subarray(i, m + 1) })
      return out
    }
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      out.push({ marker, bytes: b.subarray(i, m + 1) })
      i = m + 1
      continue
    }
    if (m + 3 > b.length) return null
    const length = u16be(b, m + 1)
    if (length < 2 || m + 1 + length > b.length) return null
    let end = m + 1 + length
    if (marker === 0xda) {
      // Entropy-coded data runs to the next marker that is not a stuffed zero, a restart or fill.
      scanned = true
      while (end < b.length) {
        if (b[end] === 0xff) {
          const next = b[end + 1]
          if (next === 0x00 || (next >= 0xd0 && next <= 0xd7) || next === 0xff) {
            end += next === 0xff ? 1 : 2
            continue
          }
          break
        }
        end++
      }
      if (end >= b.length) return null
    }
    out.push({ marker, bytes: b.subarray(i, end) })
    i = end
  }
  return null
}

const isExifSegment = (s: Segment) => s.marker === 0xe1 && startsWith(s.bytes, 4, EXIF_HEADER)
const exifSegment = (tiff: Uint8Array) => {
  const length = 2 + EXIF_HEADER.length + tiff.length
  return concat([new Uint8Array([0xff, 0xe1, length >> 8, length & 0xff, ...EXIF_HEADER]), tiff])
}

function stripJpeg(b: Uint8Array): Uint8Array | null {
  const segments = jpegSegments(b)
  if (!segments) return null
  let orientation: number | null = null
  const kept: Uint8Array[] = []
  for (const s of segments) {
    const m = s.marker
    if (m === 0xfe) continue
    if (m >= 0xe0 && m <= 0xef) {
      if (isExifSegment(s)) orientation ??= orientationOf(s.bytes.subarray(10))
      // By what they hold, not their marker alone: any application segment can carry EXIF or text.
      const keep =
        (m === 0xe0 && startsWith(s.bytes, 4, ascii('JFIF\0'))) ||
        (m === 0xee && startsWith(s.bytes, 4, ascii('Adobe'))) ||
        (m === 0xe2 && startsWith(s.bytes, 4, ascii('ICC_PROFILE\0')))
      if (!keep) continue
    }
    kept.push(s.bytes)
  }
  if (orientation) {
    // After the start marker and the leading APP0 segments.
    let at = 1
    while (at < kept.length && kept[at][1] === 0xe0) at++
    kept.splice(at, 0, exifSegment(orientationTiff(orientation)))
  }
  return concat(kept)
}

// ---------------------------------------------------------------------------
// PNG

const CRC_TABLE = (() => {
  const t = new Uint32Array(256)
  for (let n = 0; n < 256; n++) {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    t[n] = c >>> 0
  }
  return t
})()

export function crc32(bytes: Uint8Array): number {
  let c = 0xffffffff
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}

export function pngChunk(type: string, data: Uint8Array): Uint8Array {
  const out = new Uint8Array(12 + data.length)
  const view = new DataView(out.buffer)
  view.setUint32(0, data.length)
  out.set(ascii(type), 4)
  out.set(data, 8)
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)))
  return out
}

interface Chunk {
  type: string
  data: Uint8Array
  bytes: Uint8Array
}

function pngChunks(b: Uint8Array): Chunk[] | null {
  if (sniffImageFormat(b) !== 'png') return null
  const out: Chunk[] = []
  let i = 8
  while (i + 12 <= b.length) {
    const length = u32be(b, i)
    const end = i + 12 + length
    if (end > b.length) return null
    out.push({ type: tag(b, i + 4), data: b.subarray(i + 8, i + 8 + length), bytes: b.subarray(i, end) })
    i = end
    if (out[out.length - 1].type === 'IEND') break
  }
  return out.some((c) => c.type === 'IDAT') ? out : null
}

/**
 * The chunks that take part in drawing (critical ones, colour, transparency, density, animation);
 * every other chunk is left out, as decoders may skip an ancillary chunk and private ones can
 * carry anything (EXIF under another name, texts, software traces).
 */
const PNG_KEPT = new Set(['IHDR', 'PLTE', 'IDAT', 'IEND', 'tRNS', 'gAMA', 'cHRM', 'sRGB', 'iCCP', 'cICP', 'mDCV', 'cLLI', 'sBIT', 'bKGD', 'pHYs', 'acTL', 'fcTL', 'fdAT'])

function stripPng(b: Uint8Array): Uint8Array | null {
  const chunks = pngChunks(b)
  if (!chunks) return null
  const exif = chunks.find((c) => c.type === 'eXIf')
  const orientation = orientationOf(exif ? exif.data : null)
  const kept: Uint8Array[] = [b.subarray(0, 8)]
  let placed = !orientation
  for (const c of chunks) {
    if (!PNG_KEPT.has(c.type)) continue
    if (!placed && c.type === 'IDAT') {
      kept.push(pngChunk('eXIf', orientationTiff(orientation!)))
      placed = true
    }
    kept.push(c.bytes)
  }
  return concat(kept)
}

// ---------------------------------------------------------------------------
// WebP

function riffChunks(b: Uint8Array): Chunk[] | null {
  if (sniffImageFormat(b) !== 'webp') return null
  const out: Chunk[] = []
  let i = 12
  const end = Math.min(b.length, 8 + u32le(b, 4))
  while (i + 8 <= end) {
    const size = u32le(b, i + 4)
    const next = i + 8 + size + (size & 1)
    if (i + 8 + size > end) return null
    out.push({ type: tag(b, i), data: b.subarray(i + 8, i + 8 + size), bytes: b.subarray(i, Math.min(next, end)) })
    i = next
  }
  return out.some((c) => c.type === 'VP8 ' || c.type === 'VP8L' || c.type === 'VP8X') ? out : null
}

function riffChunk(type: string, data: Uint8Array): Uint8Array {
  const out = new Uint8Array(8 + data.length + (data.length & 1))
  out.set(ascii(type), 0)
  new DataView(out.buffer).setUint32(4, data.length, true)
  out.set(data, 8)
  return out
}

function riff(chunks: Uint8Array[]): Uint8Array {
  const body = concat(chunks)
  const head = new Uint8Array(12)
  head.set(ascii('RIFF'), 0)
  new DataView(head.buffer).setUint32(4, body.length + 4, true)
  head.set(ascii('WEBP'), 8)
  return concat([head, body])
}

/** The chunks of the image itself; EXIF, XMP and unknown ones are left out. */
const WEBP_KEPT = new Set(['VP8 ', 'VP8L', 'VP8X', 'ALPH', 'ANIM', 'ANMF', 'ICCP'])
const VP8X_EXIF = 0x08
const VP8X_XMP = 0x04

function stripWebp(b: Uint8Array): Uint8Array | null {
  const chunks = riffChunks(b)
  if (!chunks) return null
  const exif = chunks.find((c) => c.type === 'EXIF')
  // An EXIF chunk may carry the "Exif\0\0" header of JPEG's segment before its TIFF block.
  const orientation = exif ? orientationOf(startsWith(exif.data, 0, EXIF_HEADER) ? exif.data.subarray(6) : exif.data) : null
  const hasVp8x = chunks.some((c) => c.type === 'VP8X')
  const kept: Uint8Array[] = []
  for (const c of chunks) {
    if (!WEBP_KEPT.has(c.type)) continue
    if (c.type === 'VP8X') {
      const copy = c.bytes.slice()
      copy[8] &= ~(VP8X_EXIF | VP8X_XMP)
      if (orientation) copy[8] |= VP8X_EXIF
      kept.push(copy)
      continue
    }
    kept.push(c.bytes)
  }
  if (orientation && hasVp8x) kept.push(riffChunk('EXIF', orientationTiff(orientation)))
  return riff(kept)
}

// ---------------------------------------------------------------------------

/** The picture without its metadata (an orientation kept alone); null when it cannot be stripped. */
export function stripImageMetadata(bytes: Uint8Array): Uint8Array | null {
  switch (sniffImageFormat(bytes)) {
    case 'jpeg':
      return stripJpeg(bytes)
    case 'png':
      return stripPng(bytes)
    case 'webp':
      return stripWebp(bytes)
    case 'gif':
    case 'bmp':
      return bytes
    default:
      return null
  }
}

/** The EXIF block (a TIFF structure) of a JPEG, PNG or WebP; null when it has none. */
export function extractExif(bytes: Uint8Array): Uint8Array | null {
  switch (sniffImageFormat(bytes)) {
    case 'jpeg': {
      const segment = jpegSegments(bytes)?.find(isExifSegment)
      return segment ? segment.bytes.slice(10) : null
    }
    case 'png':
      return pngChunks(bytes)?.find((c) => c.type === 'eXIf')?.data.slice() ?? null
    case 'webp': {
      const data = riffChunks(bytes)?.find((c) => c.type === 'EXIF')?.data
      if (!data) return null
      return (startsWith(data, 0, EXIF_HEADER) ? data.subarray(6) : data).slice()
    }
    default:
      return null
  }
}

/** The largest TIFF block that still fits one JPEG segment with its "Exif" header. */
const MAX_EXIF = 65_527

/** The picture with the EXIF block in place of its own, turned upright (orientation 1). */
export function attachExif(bytes: Uint8Array, exif: Uint8Array): Uint8Array {
  if (exif.length > MAX_EXIF || exif.length < 8) return bytes
  const tiff = exif.slice()
  const where = orientationAt(tiff)
  if (!where && !(tiff[0] === 0x49 || tiff[0] === 0x4d)) return bytes
  if (where) {
    if (where.little) tiff.set([1, 0], where.at)
    else tiff.set([0, 1], where.at)
  }
  switch (sniffImageFormat(bytes)) {
    case 'jpeg': {
      const segments = jpegSegments(bytes)
      if (!segments) return bytes
      const kept = segments.filter((s) => !isExifSegment(s)).map((s) => s.bytes)
      let at = 1
      while (at < kept.length && kept[at][1] === 0xe0) at++
      kept.splice(at, 0, exifSegment(tiff))
      return concat(kept)
    }
    case 'png': {
      const chunks = pngChunks(bytes)
      if (!chunks) return bytes
      const kept: Uint8Array[] = [bytes.subarray(0, 8)]
      let placed = false
      for (const c of chunks) {
        if (c.type === 'eXIf') continue
        if (!placed && c.type === 'IDAT') {
          kept.push(pngChunk('eXIf', tiff))
          placed = true
        }
        kept.push(c.bytes)
      }
      return concat(kept)
    }
    default:
      return bytes
  }
}

/** The MIME type and first extension of a format. */
export const FORMAT_TYPES: Record<Exclude<ImageFormat, 'unknown'>, { mime: string; ext: string }> = {
  jpeg: { mime: 'image/jpeg', ext: 'jpg' },
  png: { mime: 'image/png', ext: 'png' },
  webp: { mime: 'image/webp', ext: 'webp' },
  gif: { mime: 'image/gif', ext: 'gif' },
  bmp: { mime: 'image/bmp', ext: 'bmp' },
  tiff: { mime: 'image/tiff', ext: 'tiff' },
  heic: { mime: 'image/heic', ext: 'heic' },
}
