// Object URLs of stored pictures, one per id, kept while the page runs but bounded: past the
// bound the least recently used ones that nothing shows (no mounted node, viewer or list holds
// them) are revoked. A kept one shows at once; a revoked one is made again from the cache.

/** The bytes object URLs may hold before unused ones are let go. */
export const OBJECT_URL_BUDGET = 256 * 1024 * 1024

interface Entry {
  url: string
  bytes: number
  users: number
}

export interface ObjectUrlCacheOptions {
  budget?: number
  create?: (blob: Blob) => string
  revoke?: (url: string) => void
}

export class ObjectUrlCache {
  /** In use order: the least recently used first. */
  private readonly entries = new Map<string, Entry>()
  private readonly byUrl = new Map<string, string>()
  private total = 0
  private peak = 0
  private readonly budget: number
  private readonly create: (blob: Blob) => string
  private readonly revoke: (url: string) => void

  constructor(o: ObjectUrlCacheOptions = {}) {
    this.budget = o.budget ?? OBJECT_URL_BUDGET
    this.create = o.create ?? ((blob) => URL.createObjectURL(blob))
    this.revoke = o.revoke ?? ((url) => URL.revokeObjectURL(url))
  }

  /** The kept URL of an id, marked as just used. */
  get(id: string): string | undefined {
    const e = this.entries.get(id)
    if (!e) return undefined
    this.entries.delete(id)
    this.entries.set(id, e)
    return e.url
  }

  put(id: string, blob: Blob): string {
    const known = this.get(id)
    if (known) return known
    const url = this.create(blob)
    this.entries.set(id, { url, bytes: blob.size, users: 0 })
    this.byUrl.set(url, id)
    this.total += blob.size
    this.peak = Math.max(this.peak, this.total)
    // The new one is about to be shown: its caller holds it next.
    this.trim(id)
    return url
  }

  /** Marks the id's URL as shown until the answer is called. */
  hold(id: string): () => void {
    const e = this.entries.get(id)
    if (!e) return () => {}
    e.users++
    let done = false
    return () => {
      if (done) return
      done = true
      e.users--
      this.trim()
    }
  }

  idOf(url: string): string | null {
    return this.byUrl.get(url) ?? null
  }

  heldBytes(): number {
    return this.total
  }

  peakBytes(): number {
    return this.peak
  }

  private trim(keep?: string): void {
    if (this.total <= this.budget) return
    for (const [id, e] of this.entries) {
      if (this.total <= this.budget) break
      if (e.users > 0 || id === keep) continue
      this.entries.delete(id)
      this.byUrl.delete(e.url)
      this.total -= e.bytes
      this.revoke(e.url)
    }
  }
}

/** The page's one cache of picture URLs. */
export const pictureUrls = new ObjectUrlCache()

/**
 * An address from `load` (which puts it in the cache), held before the caller sees it. Between
 * the put and the caller's first step lie a few awaits, in which other pictures may be made and
 * this one let go; then it is made again, a few times at most.
 */
export async function loadHeld(cache: ObjectUrlCache, id: string, load: () => Promise<string | null>): Promise<{ url: string; release: () => void } | null> {
  for (let attempt = 1; ; attempt++) {
    const url = await load()
    if (!url) return null
    // The check and the hold in one step: nothing runs between them.
    if (cache.idOf(url) === id || attempt >= 3) return { url, release: cache.hold(id) }
  }
}
