// The picture pipeline before a picture is stored: kept as it is where it may be (stripped of
// its metadata), else decoded, fitted and encoded again. The metadata walker, the resizer and
// the HEIC converter load only when a picture is processed.
import { type PictureOptions, SPACE_SAVER_FIT, extensionOf, isSupportedPicture } from '@/store/imageProcessing'

export interface ProcessedPicture {
  data: Uint8Array
  mime: string
  name: string
  sizeBytes: number
}

export type ProcessResult = { ok: true; image: ProcessedPicture } | { ok: false; error: string }

/** Above this a picture is not decoded at all. */
export const MAX_INPUT_BYTES = 50_000_000
/** What a processed picture may weigh. */
export const MAX_STORED_BYTES = 5_000_000
/** A GIF up to this size keeps its frames. */
export const GIF_KEPT_BYTES = 5_000_000
/** A header declaring more pixels is refused before decoding: a few kilobytes can claim gigapixels. */
export const MAX_DECODED_PIXELS = 64_000_000
const JPEG_QUALITY = 0.85
const HEIC_QUALITY = 0.92

const EXTENSIONS: Record<string, string[]> = {
  'image/jpeg': ['jpg', 'jpeg'],
  'image/png': ['png'],
  'image/webp': ['webp'],
  'image/gif': ['gif'],
  'image/bmp': ['bmp'],
}

/** The name with an extension of the output type: kept when it already is one, else replaced. */
export function correctedName(name: string, mime: string): string {
  const exts = EXTENSIONS[mime]
  const ext = extensionOf(name)
  if (exts?.includes(ext)) return name
  const base = ext ? name.slice(0, -(ext.length + 1)) : name
  return `${base || 'image'}.${exts?.[0] ?? 'bin'}`
}

export interface PictureFile {
  name: string
  type: string
  size: number
  arrayBuffer(): Promise<ArrayBuffer>
}

const unsupported = (type: string) => `Unsupported image type: ${type || 'unknown'}. Supported: JPEG, PNG, WebP, GIF, BMP, TIFF, HEIC.`

type Reducer = { toCanvas(blob: Blob, options?: { max?: number }): Promise<HTMLCanvasElement | OffscreenCanvas> }
let reducer: Promise<Reducer> | null = null

/** One resizer for the page: pica in plain script and its workers; pictures decoded off the main thread. */
function loadReducer(): Promise<Reducer> {
  reducer ??= Promise.all([import('image-blob-reduce'), import('pica')]).then(([{ default: imageBlobReduce }, { default: pica }]) => {
    const reduce = imageBlobReduce({ pica: pica({ features: ['js', 'ww'] }) })
    // An image element decodes on the page's thread when first drawn; a bitmap is decoded aside.
    type Env = Parameters<typeof reduce._blob_to_image>[0]
    reduce._blob_to_image = async (env: Env) => {
      ;(env as { image: unknown }).image = await createImageBitmap(env.blob)
      return env
    }
    reduce._cleanup = async (env: Env) => {
      ;(env.image as unknown as ImageBitmap | null)?.close()
      env.image = null
      return env
    }
    return reduce as unknown as Reducer
  })
  return reducer
}

async function heicToJpeg(blob: Blob): Promise<Blob> {
  const { heicTo } = await import('heic-to/csp')
  return heicTo({ blob, type: 'image/jpeg', quality: HEIC_QUALITY })
}

async function canvasBlob(canvas: HTMLCanvasElement | OffscreenCanvas, type: string, quality?: number): Promise<Blob> {
  if ('convertToBlob' in canvas) return canvas.convertToBlob({ type, quality })
  return new Promise((resolve, reject) => canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('canvas encoding failed'))), type, quality))
}

/** Whether any pixel of the canvas is not fully opaque. */
function hasTransparency(canvas: HTMLCanvasElement | OffscreenCanvas): boolean {
  const ctx = (canvas as HTMLCanvasElement).getContext('2d', { willReadFrequently: true }) as CanvasRenderingContext2D | null
  if (!ctx) return false
  // In bands, so no one array holds the whole picture.
  const band = Math.max(1, Math.floor(1_048_576 / Math.max(1, canvas.width)))
  for (let y = 0; y < canvas.height; y += band) {
    const { data } = ctx.getImageData(0, y, canvas.width, Math.min(band, canvas.height - y))
    for (let i = 3; i < data.length; i += 4) if (data[i] !== 255) return true
  }
  return false
}

type Metadata = typeof import('./imageMetadata')

/**
 * Refuses a picture whose header declares more than the bound, or whose size cannot be read at
 * all: decoders skip what this reader cannot, so an unread header may still hold gigapixels.
 * Kept pictures count too, as every device that shows one decodes it.
 */
function refuseOversized(meta: Metadata, bytes: Uint8Array): void {
  const pixels = meta.declaredPixels(bytes)
  if (pixels === null) throw new Error('the picture does not declare its size')
  if (pixels > MAX_DECODED_PIXELS) throw new Error(`the picture declares ${pixels} pixels, more than ${MAX_DECODED_PIXELS}`)
}

const mb = (n: number) => (n / 1_000_000).toFixed(1)

async function reencode(bytes: Uint8Array, sourceMime: string, name: string, fitBox: number, keepExif: boolean): Promise<ProcessResult> {
  const meta = await import('./imageMetadata')
  if (bytes.length > MAX_INPUT_BYTES) return { ok: false, error: 'Image too large (over 50 MB). Please use a smaller image.' }
  let source = new Blob([bytes as BlobPart], { type: sourceMime })
  let format = meta.sniffImageFormat(bytes)
  refuseOversized(meta, bytes)
  if (format === 'heic' || /image\/hei[cf]/.test(sourceMime)) {
    source = await heicToJpeg(source)
    format = 'jpeg'
  }
  const canvas = await (await loadReducer()).toCanvas(source, { max: fitBox })
  try {
    const mayBeTransparent = format === 'png' || format === 'webp' || format === 'gif'
    const mime = mayBeTransparent && hasTransparency(canvas) ? 'image/png' : 'image/jpeg'
    let data: Uint8Array = new Uint8Array(await (await canvasBlob(canvas, mime, mime === 'image/jpeg' ? JPEG_QUALITY : undefined)).arrayBuffer())
    if (keepExif) {
      const exif = meta.extractExif(bytes)
      if (exif) data = meta.attachExif(data, exif)
    }
    if (data.length > MAX_STORED_BYTES) return { ok: false, error: `Processed image is ${mb(data.length)} MB, exceeds the 5 MB limit. Try a smaller image.` }
    return { ok: true, image: { data, mime, name: correctedName(name, mime), sizeBytes: data.length } }
  } finally {
    canvas.width = canvas.height = 0
  }
}

export async function processPicture(file: PictureFile, options: PictureOptions): Promise<ProcessResult> {
  if (!isSupportedPicture(file)) return { ok: false, error: unsupported(file.type) }
  try {
    const type = (file.type || '').toLowerCase()
    const isGif = type === 'image/gif' || (!type && extensionOf(file.name) === 'gif')
    const keepAsIs = !options.fitBox || (isGif && file.size <= GIF_KEPT_BYTES && !options.redraw)
    if (keepAsIs && !options.redraw) {
      if (file.size > MAX_INPUT_BYTES && options.fitBox) return { ok: false, error: 'Image too large (over 50 MB). Please use a smaller image.' }
      const bytes = new Uint8Array(await file.arrayBuffer())
      const meta = await import('./imageMetadata')
      const format = meta.sniffImageFormat(bytes)
      const keepable = isGif ? format === 'gif' : format === 'jpeg' || format === 'png' || format === 'webp' || format === 'gif' || format === 'bmp'
      if (keepable) {
        refuseOversized(meta, bytes)
        const kept = options.stripMetadata ? meta.stripImageMetadata(bytes) : bytes
        if (kept) {
          const { mime } = meta.FORMAT_TYPES[format as 'jpeg']
          return { ok: true, image: { data: kept, mime, name: correctedName(file.name, mime), sizeBytes: kept.length } }
        }
      }
      return await reencode(bytes, type, file.name, options.fitBox ?? SPACE_SAVER_FIT, !options.stripMetadata)
    }
    if (file.size > MAX_INPUT_BYTES) return { ok: false, error: 'Image too large (over 50 MB). Please use a smaller image.' }
    const bytes = new Uint8Array(await file.arrayBuffer())
    return await reencode(bytes, type, file.name, options.fitBox ?? SPACE_SAVER_FIT, !options.stripMetadata)
  } catch (e) {
    return { ok: false, error: `Failed to process image: ${e instanceof Error ? e.message : String(e)}` }
  }
}
