// Storing and reading pictures of notes: a picture is processed (fitted, stripped of its
// location data), checked against the account's room, encrypted and stored in the picture
// store; bodies keep only its reference "ml:img/<id>". Reading goes through the store's cache
// and the page's one bounded set of object URLs.
import i18next from 'i18next'
import { formatBytes } from '@/lib/formatBytes'
import { blobId } from '@/store/blobRefs'
import { type PictureOptions, SPACE_SAVER_FIT, pictureOptions } from '@/store/imageProcessing'
import { saveUserFile } from '@/security/phraseFile'
import { loadHeld, pictureUrls } from './mediaUrls'
import { type PictureFile, processPicture } from './processPicture'

/** What the picture store offers this module. */
export interface PictureStore {
  uploadImage(bytes: Uint8Array): Promise<string>
  getImage(uuid: string): Promise<Uint8Array | null>
}

export interface ImageUploadContext {
  /** The account's storage use; null when unknown (then no check). */
  getQuota: () => Promise<{ usedBytes: number; maxBytes: number } | null>
  imageStore: PictureStore
  onQuotaExceeded: () => void
  onError: (message: string) => void
  onNotice: (message: string) => void
}

let imageStore: PictureStore | null = null
let context: ImageUploadContext | null = null

export function setImageStore(store: PictureStore | null): void {
  imageStore = store
}

export function setImageUploadContext(next: ImageUploadContext | null): void {
  context = next
  if (next) imageStore = next.imageStore
}

export function imageUploadContext(): ImageUploadContext | null {
  return context
}

let viewerOpener: ((reference: string) => void) | null = null

/** The media viewer plugs in here; until it does, pictures offer no view. */
export function setMediaViewerOpener(open: ((reference: string) => void) | null): void {
  viewerOpener = open
}

export const mediaViewerOpener = () => viewerOpener

/** What encryption adds to a stored picture: the nonce and the tag. */
export const SEAL_OVERHEAD = 40
const ATTACHMENT_LIMIT = 50_000_000
const LARGE_ATTACHMENT_LIMIT = 100_000_000

/** The largest attachment the account may store: more when its room is above 500 MB. */
export const attachmentLimit = (maxBytes: number | null | undefined) => ((maxBytes ?? 0) > 500_000_000 ? LARGE_ATTACHMENT_LIMIT : ATTACHMENT_LIMIT)

export function tooLargeText(size: number, limit: number): string {
  return i18next.t('importExport:upload.errorTooLarge', { size: formatBytes(size), limit: limit / 1_000_000 })
}

const QUOTA_MESSAGE = 'Quota exceeded'
const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e))

type Quota = { usedBytes: number; maxBytes: number } | null

async function readQuota(ctx: ImageUploadContext): Promise<Quota> {
  try {
    return await ctx.getQuota()
  } catch {
    return null
  }
}

type Stored = { ok: true; uuid: string; name: string; bytes: number; stored: number } | { ok: false; failure: 'storage' | 'failed'; message?: string }

async function store(file: PictureFile, options: PictureOptions, extra: number, beforeUpload?: () => Promise<boolean> | boolean): Promise<Stored> {
  const ctx = context
  if (!ctx) {
    console.error('[image] No upload context - auth not ready?')
    return { ok: false, failure: 'failed' }
  }
  const quota = await readQuota(ctx)
  if (quota && quota.usedBytes + extra >= quota.maxBytes) return { ok: false, failure: 'storage' }
  if (!options.fitBox) {
    const limit = attachmentLimit(quota?.maxBytes)
    if (file.size > limit) return { ok: false, failure: 'failed', message: tooLargeText(file.size, limit) }
  }
  const processed = await processPicture(file, options)
  if (!processed.ok) return { ok: false, failure: 'failed', message: processed.error }
  const { data, name } = processed.image
  if (quota && quota.usedBytes + extra + data.length + SEAL_OVERHEAD > quota.maxBytes) return { ok: false, failure: 'storage' }
  if (beforeUpload && !(await beforeUpload())) return { ok: false, failure: 'failed' }
  try {
    const uuid = await ctx.imageStore.uploadImage(data)
    return { ok: true, uuid, name, bytes: data.length, stored: data.length + SEAL_OVERHEAD }
  } catch (e) {
    const message = messageOf(e)
    if (message.includes(QUOTA_MESSAGE)) return { ok: false, failure: 'storage' }
    return { ok: false, failure: 'failed', message: i18next.t('media:attachment.uploadFailed', { message }) }
  }
}

/**
 * Stores a picture the user added; failures are told through the upload context (the storage
 * prompt for a full account). `beforeUpload` may still call it off (answering false).
 */
export async function storePicture(
  file: PictureFile,
  options: PictureOptions = pictureOptions(),
  beforeUpload?: () => Promise<boolean> | boolean,
): Promise<{ uuid: string; name: string; bytes: number } | null> {
  const got = await store(file, options, 0, beforeUpload)
  if (got.ok) return { uuid: got.uuid, name: got.name, bytes: got.bytes }
  if (got.failure === 'storage') context?.onQuotaExceeded()
  else if (got.message) {
    console.warn('[image]', got.message)
    context?.onError(got.message)
  }
  return null
}

/**
 * Stores a picture without telling the user (clipper, extension inbox): always redrawn;
 * `extra` is what the caller already plans to store.
 */
export async function storePictureQuietly(file: PictureFile, extra = 0): Promise<{ uuid: string; stored: number } | { failure: 'storage' | 'failed' }> {
  const options = pictureOptions({ redraw: true })
  const got = await store(file, { ...options, fitBox: options.fitBox ?? SPACE_SAVER_FIT }, extra)
  if (got.ok) return { uuid: got.uuid, stored: got.stored }
  if (got.message) console.warn('[image]', got.message)
  return { failure: got.failure }
}

// ---------------------------------------------------------------------------
// Reading

/** The picture store cannot be reached (no session yet). */
export class ImageStoreUnavailableError extends Error {
  constructor() {
    super('Image store not available')
    this.name = 'ImageStoreUnavailableError'
  }
}

/** The picture's bytes; null when it is missing or no store is set. */
export async function loadStoredImageBytes(uuid: string): Promise<Uint8Array | null> {
  const id = blobId(uuid.replace(/^ml:img\//, ''))
  if (!id || !imageStore) return null
  return imageStore.getImage(id)
}

const MIME_BY_FORMAT: Record<string, string> = { jpeg: 'image/jpeg', png: 'image/png', webp: 'image/webp', gif: 'image/gif', bmp: 'image/bmp', tiff: 'image/tiff', heic: 'image/heic' }

/** The media type and extension the picture's bytes say. */
export async function sniffedType(bytes: Uint8Array): Promise<{ mime: string; ext: string } | null> {
  const { sniffImageFormat, FORMAT_TYPES } = await import('./imageMetadata')
  const format = sniffImageFormat(bytes)
  return format === 'unknown' ? null : FORMAT_TYPES[format]
}

const loading = new Map<string, Promise<string | null>>()

/** The shown address of a stored picture (kept per id); null when missing. Throws what the store throws. */
export function loadEncryptedImageUrl(uuid: string): Promise<string | null> {
  const id = blobId(uuid)
  if (!id) return Promise.resolve(null)
  const kept = pictureUrls.get(id)
  if (kept) return Promise.resolve(kept)
  if (!imageStore) return Promise.reject(new ImageStoreUnavailableError())
  let job = loading.get(id)
  if (!job) {
    const store = imageStore
    job = (async () => {
      const bytes = await store.getImage(id)
      if (!bytes) return null
      const { sniffImageFormat } = await import('./imageMetadata')
      const type = MIME_BY_FORMAT[sniffImageFormat(bytes)] ?? 'application/octet-stream'
      return pictureUrls.put(id, new Blob([bytes as BlobPart], { type }))
    })().finally(() => loading.delete(id))
    loading.set(id, job)
  }
  return job
}

/** The shown address of a stored picture, already held (release it once no longer shown); null when missing. */
export function loadHeldImageUrl(uuid: string): Promise<{ url: string; release: () => void } | null> {
  const id = blobId(uuid)
  if (!id) return Promise.resolve(null)
  return loadHeld(pictureUrls, id, () => loadEncryptedImageUrl(id))
}

/** The kept address of a picture, without loading it. */
export const keptImageUrl = (uuid: string) => pictureUrls.get(uuid)

/** Marks a picture's address as shown (so that it is not revoked) until the answer is called. */
export const holdImageUrl = (uuid: string) => pictureUrls.hold(uuid)

/** The reference of an object URL this page made for a stored picture. */
export function refForObjectUrl(url: string): string | null {
  const id = pictureUrls.idOf(url)
  return id ? `ml:img/${id}` : null
}

/** The name a download gets: the given one, else the id, else "image"; without a dot, the format's extension. */
export function downloadName(name: string | null | undefined, uuid: string, ext: string | null): string {
  // The name is an alt text, which a pasted page chose: a file name only, never a path, a hidden
  // file or control characters, as the save dialog would take them as they are.
  const own = (name ?? '')
    .replace(/[\u0000-\u001f\u007f]/g, '')
    .split(/[\\/]/)
    .pop()!
    .trim()
    .replace(/^\.+/, '')
    .trim()
  const base = own || uuid || 'image'
  return base.includes('.') || !ext ? base : `${base}.${ext}`
}

/** Saves a stored picture as a file; false when it could not be read or written. */
export async function saveStoredImage(uuid: string, name: string | null | undefined): Promise<boolean> {
  try {
    const bytes = await loadStoredImageBytes(uuid)
    if (!bytes) return false
    const type = await sniffedType(bytes)
    await saveUserFile(downloadName(name, blobId(uuid) ?? '', type?.ext ?? null), bytes, type?.mime ?? 'application/octet-stream')
    return true
  } catch (e) {
    console.warn('[image] save failed', e)
    return false
  }
}

// ---------------------------------------------------------------------------
// Copying

const escapeAttr = (s: string) => s.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;')

/** The HTML flavour of a copied picture: this application reads the reference back, others see the picture. */
export function pictureClipboardHtml(reference: string, objectUrl: string, alt: string): string {
  return `<img data-ml-src="${escapeAttr(reference)}" src="${escapeAttr(objectUrl)}" alt="${escapeAttr(alt)}">`
}

async function pngOf(objectUrl: string): Promise<Blob> {
  const bitmap = await createImageBitmap(await (await fetch(objectUrl)).blob())
  try {
    const canvas = document.createElement('canvas')
    canvas.width = bitmap.width
    canvas.height = bitmap.height
    canvas.getContext('2d')!.drawImage(bitmap, 0, 0)
    return await new Promise<Blob>((resolve, reject) => canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('no PNG'))), 'image/png'))
  } finally {
    bitmap.close()
  }
}

/** Puts the picture on the clipboard as PNG and HTML; false where the clipboard refuses. */
export async function copyPictureToClipboard(reference: string, objectUrl: string, alt: string): Promise<boolean> {
  if (typeof ClipboardItem === 'undefined' || !navigator.clipboard?.write) return false
  try {
    const html = new Blob([pictureClipboardHtml(reference, objectUrl, alt)], { type: 'text/html' })
    await navigator.clipboard.write([new ClipboardItem({ 'image/png': pngOf(objectUrl), 'text/html': html })])
    return true
  } catch (e) {
    console.warn('[image] copy failed', e)
    return false
  }
}
