// Thumbnails of the Files view's pictures. A picture is read (and so decrypted)
// only when its card comes near the visible part of the list, a few at a time,
// and shrunk to a small copy kept per picture for the page, so that a grid of
// hundreds of pictures neither decrypts them all at once nor holds them at full size.
import { type ReactNode, type RefObject, useEffect, useRef, useState } from 'react'
import type { WorkspaceStore } from '@/workspace/workspaceStore'

export type PictureSource = 'image' | 'attachment'
type Read = (uuid: string, from: PictureSource) => Promise<Uint8Array | null>

/** Pictures read at the same time. */
export const THUMBNAIL_READS = 2
/** Small copies kept; the oldest beyond are let go. */
export const THUMBNAILS_KEPT = 200
/** The longer side of a small copy, in pixels (twice a card's width, for sharp screens). */
const THUMBNAIL_SIDE = 360

/** A picture kept as it is must be small in bytes too: a tiny picture can carry megabytes (frames, metadata). */
const KEEP_AS_IS_BYTES = 256 * 1024
/** Pictures declaring more pixels are not decoded: a few kilobytes can claim gigabytes once drawn. */
export const THUMBNAIL_MAX_PIXELS = 64_000_000

/**
 * A picture that could not be read (offline, the service busy, not yet uploaded
 * by the device that made it) is asked again while its card stays drawn, after
 * waits doubling from a second, this many times in all; then again when the card
 * is drawn anew or the page comes back online.
 */
export const THUMBNAIL_READ_TRIES = 6
const RETRY_FIRST_MS = 1_000

const u16be = (b: Uint8Array, i: number) => (b[i] << 8) | b[i + 1]
const u16le = (b: Uint8Array, i: number) => b[i] | (b[i + 1] << 8)
const u24le = (b: Uint8Array, i: number) => b[i] | (b[i + 1] << 8) | (b[i + 2] << 16)
const u32be = (b: Uint8Array, i: number) => ((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]) >>> 0
const tag = (b: Uint8Array, i: number) => String.fromCharCode(b[i], b[i + 1], b[i + 2], b[i + 3])

/** The pixel count a PNG, GIF, JPEG or WebP header declares; null for other or cut-short data. */
function declaredPixels(b: Uint8Array): number | null {
  if (b.length >= 24 && u32be(b, 0) === 0x89504e47 && tag(b, 12) === 'IHDR') return u32be(b, 16) * u32be(b, 20)
  if (b.length >= 10 && tag(b, 0) === 'GIF8') return u16le(b, 6) * u16le(b, 8)
  if (b.length >= 30 && tag(b, 0) === 'RIFF' && tag(b, 8) === 'WEBP') {
    const chunk = tag(b, 12)
    if (chunk === 'VP8X') return (1 + u24le(b, 24)) * (1 + u24le(b, 27))
    if (chunk === 'VP8 ') return (u16le(b, 26) & 0x3fff) * (u16le(b, 28) & 0x3fff)
    if (chunk === 'VP8L') return (1 + (b[21] | ((b[22] & 0x3f) << 8))) * (1 + ((b[22] >> 6) | (b[23] << 2) | ((b[24] & 0xf) << 10)))
    return null
  }
  if (b.length >= 4 && b[0] === 0xff && b[1] === 0xd8) {
    // The frame header (SOFn) holds the size; the segments before it are skipped by their lengths.
    for (let i = 2; i + 9 <= b.length; ) {
      if (b[i] !== 0xff) return null
      const marker = b[i + 1]
      if (marker === 0xff) {
        i++
        continue
      }
      if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) return u16be(b, i + 5) * u16be(b, i + 7)
      if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd9)) i += 2
      else i += 2 + u16be(b, i + 2)
    }
  }
  return null
}

/** A small copy of the picture, or the picture itself where the page cannot draw one. */
async function shrink(bytes: Uint8Array): Promise<Blob> {
  const whole = new Blob([bytes as BlobPart])
  if (typeof createImageBitmap === 'undefined' || typeof OffscreenCanvas === 'undefined') return whole
  if ((declaredPixels(bytes) ?? 0) > THUMBNAIL_MAX_PIXELS) throw new Error('picture too large to draw')
  const bitmap = await createImageBitmap(whole)
  try {
    const scale = Math.min(1, THUMBNAIL_SIDE / Math.max(bitmap.width, bitmap.height))
    if (scale === 1 && bytes.length <= KEEP_AS_IS_BYTES) return whole
    const canvas = new OffscreenCanvas(Math.max(1, Math.round(bitmap.width * scale)), Math.max(1, Math.round(bitmap.height * scale)))
    canvas.getContext('2d')?.drawImage(bitmap, 0, 0, canvas.width, canvas.height)
    return await canvas.convertToBlob({ type: 'image/webp', quality: 0.8 })
  } finally {
    bitmap.close()
  }
}

export interface ThumbnailLoaderOptions {
  /** Turns the picture's bytes into an address for an image element. */
  toUrl?: (bytes: Uint8Array) => Promise<string>
  revoke?: (url: string) => void
  /** The first wait before a failed read is tried again. */
  retryFirstMs?: number
}

/** Reads pictures in a queue of a few at a time and keeps their small copies by picture. */
export class ThumbnailLoader {
  private readonly kept = new Map<string, Promise<string | null>>()
  /** Reads failed in a row, per picture. */
  private readonly failedReads = new Map<string, number>()
  private readonly queue: (() => void)[] = []
  private running = 0
  private readonly toUrl: (bytes: Uint8Array) => Promise<string>
  private readonly revoke: (url: string) => void
  private readonly retryFirstMs: number

  constructor(private readonly read: Read, o: ThumbnailLoaderOptions = {}) {
    this.toUrl = o.toUrl ?? (async (bytes) => URL.createObjectURL(await shrink(bytes)))
    this.revoke = o.revoke ?? ((url) => URL.revokeObjectURL(url))
    this.retryFirstMs = o.retryFirstMs ?? RETRY_FIRST_MS
  }

  /** The small copy's address; null when the picture cannot be read or drawn. Asked again, the same answer, but a failed read is read again. */
  load(uuid: string, from: PictureSource): Promise<string | null> {
    const key = `${from}:${uuid}`
    const known = this.kept.get(key)
    if (known) {
      // Most recently used last, so that the oldest is let go first.
      this.kept.delete(key)
      this.kept.set(key, known)
      return known
    }
    const url = this.enqueue(async () => {
      let bytes: Uint8Array | null = null
      try {
        bytes = await this.read(uuid, from)
      } catch {
        /* counted as a failed read */
      }
      if (!bytes) {
        this.failedReads.set(key, (this.failedReads.get(key) ?? 0) + 1)
        return null
      }
      this.failedReads.delete(key)
      // Bytes that cannot be drawn stay unshown for the page: reading them again would decrypt them again for nothing.
      try {
        return await this.toUrl(bytes)
      } catch {
        return null
      }
    })
    this.kept.set(key, url)
    if (this.kept.size > THUMBNAILS_KEPT) {
      const [oldest, gone] = this.kept.entries().next().value!
      this.kept.delete(oldest)
      void gone.then((u) => u && this.revoke(u))
    }
    // A failed read is not kept: the picture may arrive with the next sync.
    void url.then((u) => {
      if (u === null && this.failedReads.has(key) && this.kept.get(key) === url) this.kept.delete(key)
    })
    return url
  }

  /** The wait before a picture whose read failed is asked again; null when it read, cannot be drawn or ran out of tries. */
  retryAfter(uuid: string, from: PictureSource): number | null {
    const failed = this.failedReads.get(`${from}:${uuid}`)
    if (!failed || failed >= THUMBNAIL_READ_TRIES) return null
    return this.retryFirstMs * 2 ** (failed - 1)
  }

  private enqueue<T>(task: () => Promise<T>): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const run = () => {
        this.running++
        task().then(resolve, reject).finally(() => {
          this.running--
          this.queue.shift()?.()
        })
      }
      if (this.running < THUMBNAIL_READS) run()
      else this.queue.push(run)
    })
  }

  dispose(): void {
    for (const url of this.kept.values()) void url.then((u) => u && this.revoke(u))
    this.kept.clear()
    this.failedReads.clear()
    this.queue.length = 0
  }
}

const loaders = new WeakMap<WorkspaceStore, ThumbnailLoader>()

/** The thumbnails of a workspace, read through its picture stores. */
export function thumbnailLoaderFor(store: WorkspaceStore): ThumbnailLoader {
  let l = loaders.get(store)
  if (!l) {
    l = new ThumbnailLoader((uuid, from) => store.slots.blobs.readPicture?.(uuid, from) ?? Promise.resolve(null))
    loaders.set(store, l)
  }
  return l
}

/** Within this distance of the visible part of the list a card's picture is read. */
const NEAR = '300px 0px 300px 0px'

/** True once the element has come near the visible part of its scrolling container. */
function useCameNear(ref: RefObject<HTMLElement | null>, container: RefObject<HTMLElement | null>): boolean {
  const [near, setNear] = useState(false)
  useEffect(() => {
    const el = ref.current
    if (near || !el) return
    if (typeof IntersectionObserver === 'undefined') return setNear(true)
    const observer = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) setNear(true)
    }, { root: container.current, rootMargin: NEAR })
    observer.observe(el)
    return () => observer.disconnect()
  }, [ref, container, near])
  return near
}

export interface ThumbnailProps {
  loader: ThumbnailLoader
  uuid: string
  from: PictureSource
  label: string
  container: RefObject<HTMLElement | null>
  /** Drawn until the picture is there, and instead of one that cannot be read. */
  fallback: ReactNode
}

export function Thumbnail({ loader, uuid, from, label, container, fallback }: ThumbnailProps) {
  const box = useRef<HTMLDivElement>(null)
  const near = useCameNear(box, container)
  const [url, setUrl] = useState<string | null>(null)
  const [tries, setTries] = useState(0)
  useEffect(() => {
    if (!near) return
    let live = true
    let timer: ReturnType<typeof setTimeout> | undefined
    const again = () => live && setTries((n) => n + 1)
    void loader.load(uuid, from).then((u) => {
      if (!live) return
      setUrl(u)
      if (u !== null) return
      const wait = loader.retryAfter(uuid, from)
      if (wait !== null) timer = setTimeout(again, wait)
      window.addEventListener('online', again)
    })
    return () => {
      live = false
      clearTimeout(timer)
      window.removeEventListener('online', again)
    }
  }, [near, loader, uuid, from, tries])
  return (
    <div ref={box} className="flex h-24 items-center justify-center overflow-hidden rounded-md bg-fg/5" data-thumbnail={url ? 'shown' : 'waiting'}>
      {url ? <img src={url} alt={label} className="h-full w-full object-cover" draggable={false} /> : fallback}
    </div>
  )
}
