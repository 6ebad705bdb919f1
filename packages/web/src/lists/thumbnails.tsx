// Thumbnails of the Files view's pictures. A picture is read (and so decrypted)
// only when its card comes near the visible part of the list, a few at a time,
// and shrunk to a small copy kept per picture for the page, so that a grid of
// hundreds of pictures neither decrypts them all at once nor holds them at full size.
import { type ReactNode, type RefObject, useEffect, useRef, useState } from 'react'
import type { WorkspaceStore } from '@/workspace/workspaceStore'
import { declaredPixels } from '@/media/imageMetadata'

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
