// Encrypted pictures and attachments: one core for both kinds. Bytes are deduplicated by the
// SHA-256 of their plaintext, cached locally in plaintext (sealed at rest), uploaded in the
// background as one object per blob under "<account key>/<uuid>", downloaded on demand, and
// charged to or credited from the account's storage use.
import { bytesToHex, decryptBoundBlob, encryptBoundBlob, newBoundBlobId } from '@marrowleaf/crypto'
import type { SupabaseClient } from '@supabase/supabase-js'
import type { Table } from 'dexie'
import { fetchQuota, recalculateQuota } from '@/account/devices'
import { claimOf } from '@/account/serviceSession'
import { isDemo } from '@/lib/demo'
import { type AttachmentCacheRow, type BlobDedupRow, type BlobGcRow, type ImageCacheRow, db, logAuthEvent } from '@/store/db'
import { type AttachmentMeta, decodeAttachmentBlob, encodeAttachmentBlob } from './attachmentBlob'
import { blobId } from '@/store/blobRefs'
import { recordSyncFault } from '@/account/syncFaults'
import { syncBlocked } from './syncPause'
import { filesHeldForWifi } from './wifiOnly'

export type BlobKind = 'image' | 'attachment'

export const BLOB_BUCKET = 'encrypted-images'
export const SIGN_OUT_IN_PROGRESS = 'Sign-out in progress'
/** How long one uploader's claim to remove a just-uploaded object holds. */
export const REMOVAL_CLAIM_MS = 300_000
/** A settle is refused when a removal was claimed this shortly before its upload began. */
export const SETTLE_GUARD_MS = 600_000
const PENDING_GC_WAIT_MS = 5_000
const LIST_PAGE = 1_000

/** The bytes the account may still store, as the quota reads them. */
export interface QuotaRoom {
  maxTotalBytes: number
  totalBytes: number
  imageBytes: number
}

export interface BlobStoreOptions {
  client: SupabaseClient
  /** The content key; the store copies it for each use and zeroes the copy. */
  contentKey: Uint8Array
  /** The account key in hex: the folder of this account's objects. */
  pubkey: string
  /** Reads the account's quota (default: the quota reader); null or a failure means no limit check. */
  readQuota?: () => Promise<QuotaRoom | null>
  now?: () => number
}

/**
 * The largest object this application writes: the largest attachment (100,000,000 bytes), its
 * header of at most 10,000 bytes and the header's 4-byte length, and the bound form's 44 bytes.
 * A longer download is damaged and is not read further.
 */
export const MAX_OBJECT_BYTES = 100_010_048

/** A bound blob ("MLB") of a format byte this build does not know: written by a newer build. */
export class BlobNewerFormatError extends Error {
  constructor(readonly uuid: string) {
    super('The file was saved in a newer format')
    this.name = 'BlobNewerFormatError'
  }
}

const isNewerFormat = (stored: Uint8Array) => stored.length >= 4 && stored[0] === 0x4d && stored[1] === 0x4c && stored[2] === 0x42 && stored[3] > 1

/** A download that sends nothing for this long is given up: a stalled one would hold its readers for ever. */
export const DOWNLOAD_STALL_MS = 30_000

/** A download stream that sent nothing for `DOWNLOAD_STALL_MS`. */
export class DownloadStalledError extends Error {
  constructor() {
    super('the download stopped sending')
    this.name = 'DownloadStalledError'
  }
}

/**
 * The bytes of a downloaded stream, or null once they pass `cap` (the rest is not read). A stream
 * that sends nothing for `stallMs` is let go with `DownloadStalledError`; a slow one that keeps
 * sending is read to its end.
 */
export async function readCapped(stream: ReadableStream<Uint8Array>, cap = MAX_OBJECT_BYTES, stallMs = DOWNLOAD_STALL_MS): Promise<Uint8Array | null> {
  const reader = stream.getReader()
  const parts: Uint8Array[] = []
  let total = 0
  let stalled = false
  let timer: ReturnType<typeof setTimeout> | undefined
  // Cancelling ends the waiting read at once (as done), so the reads themselves are not wrapped.
  const watch = () => {
    clearTimeout(timer)
    timer = setTimeout(() => {
      stalled = true
      void reader.cancel().catch(() => {})
    }, stallMs)
  }
  try {
    for (;;) {
      watch()
      const { done, value } = await reader.read()
      if (stalled) throw new DownloadStalledError()
      if (done) break
      total += value.length
      if (total > cap) {
        await reader.cancel().catch(() => {})
        return null
      }
      parts.push(value)
    }
  } finally {
    clearTimeout(timer)
  }
  const out = new Uint8Array(total)
  let at = 0
  for (const p of parts) {
    out.set(p, at)
    at += p.length
  }
  return out
}

/** A download whose bytes do not decrypt under the content key. */
export class BlobDecryptionError extends Error {
  constructor(readonly uuid: string) {
    super('The file could not be decrypted')
    this.name = 'BlobDecryptionError'
  }
}

type UploadOutcome = 'uploaded' | 'waiting' | 'quota-blocked' | 'given-up' | 'skipped'

interface StorageErrorLike {
  message?: string
  status?: number
  statusCode?: string
}

const messageOf = (e: unknown) => (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string' ? (e as { message: string }).message : String(e))
const statusOf = (e: unknown) => (e && typeof e === 'object' && typeof (e as StorageErrorLike).status === 'number' ? (e as StorageErrorLike).status : undefined)

const isExistsError = (e: StorageErrorLike) => e.status === 409 || /already exists|duplicate/i.test(e.message ?? '')
const isSizeRefusal = (message: string) => /exceeded the maximum allowed size|Payload too large|413/.test(message)
const isQuotaRefusal = (message: string) => message.includes('Quota exceeded') || message.includes('Sync frozen')
const isTypeRefusal = (e: StorageErrorLike) => e.statusCode === 'invalid_mime_type' || /Invalid Content-Type|invalid_mime_type/i.test(e.message ?? '')

/** Why the service refused to store a blob: the full account, its size, or its media type. */
export type UploadRefusal = 'quota' | 'tooLarge' | 'badType'
const isNotFound = (e: StorageErrorLike) => e.status === 404 || /not found|404/i.test(e.message ?? '')

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false
  return true
}

export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  return bytesToHex(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes as BufferSource)))
}

async function withTimeout<T>(work: PromiseLike<T>, ms: number): Promise<T | undefined> {
  let timer: ReturnType<typeof setTimeout> | undefined
  try {
    return await Promise.race([work, new Promise<undefined>((resolve) => (timer = setTimeout(() => resolve(undefined), ms)))])
  } finally {
    clearTimeout(timer)
  }
}

/** What differs between the two kinds: their tables, their plaintext and their words. */
interface KindTables {
  kind: BlobKind
  cache: Table<ImageCacheRow | AttachmentCacheRow, string>
  dedup: Table<BlobDedupRow, string>
  label: string
  /** The plaintext of the object, rebuilt from its cache row. */
  plaintextOf(row: ImageCacheRow | AttachmentCacheRow): Uint8Array
}

const KINDS: Record<BlobKind, () => KindTables> = {
  image: () => ({
    kind: 'image',
    cache: db.imageCache,
    dedup: db.imageDedup,
    label: 'Image',
    plaintextOf: (row) => row.data,
  }),
  attachment: () => ({
    kind: 'attachment',
    cache: db.attachmentCache,
    dedup: db.attachmentDedup,
    label: 'Attachment',
    plaintextOf: (row) => encodeAttachmentBlob(metaOf(row as AttachmentCacheRow), row.data),
  }),
}

function metaOf(row: AttachmentCacheRow): AttachmentMeta {
  return row.meta ?? { name: '', mime: 'application/octet-stream', size: row.data.length }
}

/** The core both stores share. */
export class BlobStore {
  readonly kind: BlobKind
  readonly pubkey: string
  readonly client: SupabaseClient
  private readonly key: Uint8Array
  private readonly t: KindTables
  private readonly readQuota: () => Promise<QuotaRoom | null>
  protected readonly now: () => number
  private readonly uploading = new Set<string>()
  private retry: Promise<void> | null = null
  private probedOversize = false
  private ownershipLogged = false
  onBackgroundError: ((message: string, uuid: string, refusal: UploadRefusal) => void) | null = null

  constructor(kind: BlobKind, options: BlobStoreOptions) {
    this.kind = kind
    this.t = KINDS[kind]()
    this.client = options.client
    this.key = options.contentKey
    this.pubkey = options.pubkey
    this.readQuota = options.readQuota ?? (() => fetchQuota(this.client, this.pubkey))
    this.now = options.now ?? Date.now
  }

  get cache() {
    return this.t.cache
  }

  get dedup() {
    return this.t.dedup
  }

  path(uuid: string): string {
    return `${this.pubkey}/${uuid}`
  }

  private bucket() {
    return this.client.storage.from(BLOB_BUCKET)
  }

  /** Runs `use` with a copy of the content key that is zeroed afterwards. */
  withKey<T>(use: (key: Uint8Array) => T): T {
    const copy = this.key.slice()
    try {
      if (copy.every((b) => b === 0)) throw new Error(SIGN_OUT_IN_PROGRESS)
      return use(copy)
    } finally {
      copy.fill(0)
    }
  }

  /** The object of a blob: encrypted and bound to its path, so no other name's object passes for it. */
  private seal(uuid: string, plaintext: Uint8Array): Uint8Array {
    return this.withKey((key) => encryptBoundBlob(plaintext, key, this.path(uuid)))
  }

  /** The plaintext of an object read under the blob's path (objects stored before binding still open). */
  private open(uuid: string, stored: Uint8Array): Uint8Array {
    return this.withKey((key) => decryptBoundBlob(stored, key, this.path(uuid)))
  }

  /** Whether the page is still signed in to this store's account; logged once when it is not. */
  async ownershipHolds(): Promise<boolean> {
    let claim: string | null = null
    try {
      claim = claimOf((await this.client.auth.getSession()).data.session)
    } catch {
      claim = null
    }
    if (claim === this.pubkey) return true
    if (!this.ownershipLogged) {
      this.ownershipLogged = true
      logAuthEvent(`${this.kind === 'image' ? 'imageStore' : 'attachmentStore'}:ownership-lost`, { expectedPk: this.pubkey.slice(0, 8) })
    }
    return false
  }

  private async mayTransfer(): Promise<boolean> {
    return !syncBlocked() && !filesHeldForWifi() && (await this.ownershipHolds())
  }

  async rowOf(uuid: string): Promise<BlobDedupRow | undefined> {
    return this.t.dedup.where('uuid').equals(uuid).first()
  }

  private async updateRow(uuid: string, change: Partial<BlobDedupRow>): Promise<void> {
    await this.t.dedup.where('uuid').equals(uuid).modify(change)
  }

  private report(uuid: string, message: string, refusal: UploadRefusal): void {
    this.onBackgroundError?.(message, uuid, refusal)
  }

  /**
   * Stores a plaintext: an existing copy of the same content answers its uuid; else the bytes are
   * encrypted, cached with a waiting dedup row, and uploaded in the background.
   */
  async put(hash: string, plaintext: Uint8Array, cacheRow: (uuid: string) => ImageCacheRow | AttachmentCacheRow): Promise<{ uuid: string; uploaded: Promise<UploadOutcome> }> {
    const known = await this.t.dedup.get(hash)
    if (known) return { uuid: known.uuid, uploaded: Promise.resolve('uploaded') }
    const fresh = newBoundBlobId()
    const encrypted = this.seal(fresh, plaintext)
    const uuid = await db.transaction('rw', this.t.cache, this.t.dedup, async () => {
      const raced = await this.t.dedup.get(hash)
      if (raced) return raced.uuid
      await this.t.cache.put(cacheRow(fresh))
      await this.t.dedup.put({ hash, uuid: fresh, encryptedSize: encrypted.length, pendingUpload: 1 })
      return fresh
    })
    if (uuid !== fresh) return { uuid, uploaded: Promise.resolve('uploaded') }
    return { uuid, uploaded: this.upload(uuid, encrypted) }
  }

  /** One background upload; `encrypted` is the object when the caller already has it. */
  async upload(uuid: string, encrypted?: Uint8Array): Promise<UploadOutcome> {
    if (isDemo()) {
      await this.updateRow(uuid, { pendingUpload: 0, quotaBlocked: false, encryptedSize: encrypted?.length ?? (await this.rowOf(uuid))?.encryptedSize ?? 0 })
      return 'uploaded'
    }
    if (this.uploading.has(uuid) || !(await this.mayTransfer())) return 'skipped'
    this.uploading.add(uuid)
    try {
      const startedAt = this.now()
      let object = encrypted
      if (!object) {
        const cached = await this.t.cache.get(uuid)
        if (!cached) return 'waiting'
        object = this.seal(uuid, this.t.plaintextOf(cached))
      }
      const { error } = await this.bucket().upload(this.path(uuid), object, { contentType: 'application/octet-stream', upsert: false })
      if (error) {
        const e = error as StorageErrorLike
        if (isExistsError(e)) return await this.settle(uuid, object, startedAt)
        recordSyncFault({ step: 'file-up', status: statusOf(e), code: e.statusCode, ref: uuid })
        const message = e.message ?? ''
        // Neither passes on a retry: the row gives up, the local copy stays.
        const refusal: UploadRefusal | null = isSizeRefusal(message) || e.status === 413 ? 'tooLarge' : isTypeRefusal(e) ? 'badType' : null
        if (refusal) {
          await this.updateRow(uuid, { pendingUpload: 2 })
          this.report(uuid, message, refusal)
          return 'given-up'
        }
        if (isQuotaRefusal(message)) {
          await this.updateRow(uuid, { quotaBlocked: true })
          this.report(uuid, message, 'quota')
          return 'quota-blocked'
        }
        return 'waiting'
      }
      if (!(await this.ownershipHolds())) return 'skipped'
      const charge = await this.client.rpc('adjust_blob_bytes', { delta: object.length })
      if (charge.error) {
        const message = charge.error.message ?? ''
        recordSyncFault({ step: 'file-up', status: charge.status, code: charge.error.code, ref: uuid })
        const quota = isQuotaRefusal(message)
        if (quota || isSizeRefusal(message)) {
          const stamp = await this.claimRemoval(uuid)
          if (stamp !== null && (await this.claimHolds(uuid, stamp))) await this.bucket().remove([this.path(uuid)])
          await this.updateRow(uuid, quota ? { quotaBlocked: true, removingAt: undefined } : { pendingUpload: 2, removingAt: undefined })
          this.report(uuid, message, quota ? 'quota' : 'tooLarge')
          return quota ? 'quota-blocked' : 'given-up'
        }
        console.warn(`[blobs] charge failed, will retry: ${message}`)
        return 'waiting'
      }
      if (await this.markUploaded(uuid, object.length)) await this.recountQuota()
      return 'uploaded'
    } catch (e) {
      if (messageOf(e) === SIGN_OUT_IN_PROGRESS) return 'skipped'
      recordSyncFault({ step: 'file-up', ref: uuid })
      return 'waiting'
    } finally {
      this.uploading.delete(uuid)
    }
  }

  /** Claims the right to remove a just-uploaded object: answers the stamp, or null when refused. */
  private async claimRemoval(uuid: string): Promise<number | null> {
    return db.transaction('rw', this.t.dedup, async () => {
      const row = await this.rowOf(uuid)
      if (!row || row.pendingUpload !== 1) return null
      const stamp = this.now()
      await this.updateRow(uuid, { removingAt: stamp })
      return stamp
    })
  }

  private async claimHolds(uuid: string, stamp: number): Promise<boolean> {
    const row = await this.rowOf(uuid)
    return row?.removingAt === stamp && this.now() - stamp < REMOVAL_CLAIM_MS
  }

  /** An object of this name exists already: ours when it holds this content, else given up. */
  private async settle(uuid: string, encrypted: Uint8Array, startedAt: number): Promise<UploadOutcome> {
    const { data, error } = await this.bucket().download(this.path(uuid)).asStream()
    if (error || !data) {
      recordSyncFault({ step: 'file-down', status: statusOf(error), ref: uuid })
      return 'waiting'
    }
    // An object past the largest this application writes is not ours, whatever it holds.
    let stored: Uint8Array
    try {
      stored = (await readCapped(data)) ?? new Uint8Array()
    } catch (e) {
      if (!(e instanceof DownloadStalledError)) throw e
      recordSyncFault({ step: 'file-down', ref: uuid })
      return 'waiting'
    }
    let ours = stored.length > 0 && sameBytes(stored, encrypted)
    if (!ours) {
      const cached = await this.t.cache.get(uuid)
      try {
        ours = !!cached && sameBytes(this.open(uuid, stored), this.t.plaintextOf(cached))
      } catch {
        ours = false
      }
    }
    if (!ours) {
      await this.updateRow(uuid, { pendingUpload: 2 })
      console.warn('[blobs] blob name holds different content, kept local cache')
      return 'given-up'
    }
    if (!(await this.recountQuota()) || !(await this.ownershipHolds())) return 'waiting'
    const marked = await db.transaction('rw', this.t.dedup, async () => {
      const row = await this.rowOf(uuid)
      if (!row) return null
      if (row.removingAt !== undefined && row.removingAt >= startedAt - SETTLE_GUARD_MS) return null
      return this.markUploaded(uuid, stored.length)
    })
    if (marked === null) {
      console.warn('[blobs] recovered blob not cleared - its uploader is removing it')
      return 'waiting'
    }
    if (marked) await this.recountQuota()
    return 'uploaded'
  }

  /**
   * Marks a row uploaded; answers whether another tab had marked it already. Its uploader charges
   * the object and a settling tab recounts, in either order: whoever marks second recounts again
   * so the object is counted once.
   */
  private markUploaded(uuid: string, size: number): Promise<boolean> {
    return db.transaction('rw', this.t.dedup, async () => {
      const already = (await this.rowOf(uuid))?.pendingUpload === 0
      await this.updateRow(uuid, { pendingUpload: 0, quotaBlocked: false, encryptedSize: size })
      return already
    })
  }

  /** Retries the waiting uploads, one pass at a time. */
  processPendingUploads(): Promise<void> {
    this.retry ??= this.retryWaiting().finally(() => (this.retry = null))
    return this.retry
  }

  private async retryWaiting(): Promise<void> {
    if (isDemo() || !(await this.mayTransfer())) return
    const rows = (await this.t.dedup.toArray()).filter((r) => r.pendingUpload === 1)
    if (!rows.length) return
    let free = Number.POSITIVE_INFINITY
    try {
      const room = await this.readQuota()
      if (room) free = Math.max(0, room.maxTotalBytes - room.totalBytes - room.imageBytes)
    } catch {
      // No reading: no limit check.
    }
    for (const row of rows) {
      if (this.uploading.has(row.uuid)) continue
      const cached = await this.t.cache.get(row.uuid)
      if (!cached) {
        await this.t.dedup.delete(row.hash)
        continue
      }
      const plaintext = this.t.plaintextOf(cached)
      if (plaintext.length > free) {
        if (!this.probedOversize) {
          this.probedOversize = true
          if ((await this.objectExists(row.uuid)) === true) {
            await this.settle(row.uuid, this.seal(row.uuid, plaintext), this.now())
            continue
          }
        }
        await this.updateRow(row.uuid, { quotaBlocked: true })
        continue
      }
      if (row.quotaBlocked) await this.updateRow(row.uuid, { quotaBlocked: false })
      free -= plaintext.length
      await this.upload(row.uuid)
    }
  }

  /** Whether the bucket holds the blob's object; null when the service could not tell. */
  async objectExists(uuid: string): Promise<boolean | null> {
    try {
      const { data, error } = await this.bucket().exists(this.path(uuid))
      if (data === true) return true
      // A HEAD answer has no body: only its status tells "not there" from "no bucket for you".
      const e = error as (StorageErrorLike & { originalError?: { status?: number } }) | null
      return (e?.status ?? e?.originalError?.status) === 404 ? false : null
    } catch {
      return null
    }
  }

  /** The plaintext of a blob: from the cache, else downloaded and decrypted; null when missing. */
  async fetchPlaintext(id: string): Promise<{ plaintext: Uint8Array; cached: ImageCacheRow | AttachmentCacheRow | null } | null> {
    const uuid = blobId(id)
    if (!uuid) return null
    const cached = await this.t.cache.get(uuid)
    if (cached) return { plaintext: this.t.plaintextOf(cached), cached }
    if (isDemo() || !(await this.ownershipHolds())) return null
    let answer = await this.bucket().download(this.path(uuid)).asStream()
    if (answer.error && /Bucket not found/i.test(answer.error.message)) {
      const refreshed = await this.client.auth.refreshSession()
      if (refreshed.error) {
        recordSyncFault({ step: 'file-down', status: statusOf(refreshed.error), ref: uuid })
        throw new Error(`${this.t.label} download failed (session refresh failed): ${refreshed.error.message}`)
      }
      answer = await this.bucket().download(this.path(uuid)).asStream()
    }
    if (answer.error || !answer.data) {
      const e = (answer.error ?? {}) as StorageErrorLike
      recordSyncFault({ step: 'file-down', status: statusOf(e), code: e.statusCode, ref: uuid })
      if (isNotFound(e)) return null
      throw new Error(`${this.t.label} download failed: ${e.message ?? 'no data'}`)
    }
    let stored: Uint8Array | null
    try {
      stored = await readCapped(answer.data)
    } catch (e) {
      if (!(e instanceof DownloadStalledError)) throw e
      recordSyncFault({ step: 'file-down', ref: uuid })
      throw new Error(`${this.t.label} download failed: ${e.message}`)
    }
    if (!stored) throw new BlobDecryptionError(uuid)
    let plaintext: Uint8Array
    try {
      plaintext = this.open(uuid, stored)
    } catch (e) {
      if (messageOf(e) === SIGN_OUT_IN_PROGRESS) throw e
      if (isNewerFormat(stored)) throw new BlobNewerFormatError(uuid)
      throw new BlobDecryptionError(uuid)
    }
    return { plaintext, cached: null }
  }

  /** Deletes now, on the service and here; credits what the object had been charged. */
  async deleteNow(ids: string[]): Promise<void> {
    const uuids = ids.map(blobId).filter((id): id is string => id !== null)
    if (!uuids.length) return
    if (!isDemo() && !syncBlocked() && (await this.ownershipHolds())) {
      const { error } = await this.bucket().remove(uuids.map((u) => this.path(u)))
      if (error) recordSyncFault({ step: 'file-delete', status: statusOf(error), ref: uuids[0] })
    }
    let credit = 0
    for (const uuid of uuids) {
      const row = await this.rowOf(uuid)
      if (row?.pendingUpload === 0) credit += row.encryptedSize
      await this.dropLocal(uuid)
    }
    if (credit > 0 && !isDemo() && !syncBlocked() && (await this.ownershipHolds())) await this.adjustBytes(-credit)
  }

  /** Drops the cache and dedup rows of a blob. */
  async dropLocal(uuid: string): Promise<void> {
    await db.transaction('rw', this.t.cache, this.t.dedup, async () => {
      await this.t.cache.delete(uuid)
      await this.t.dedup.where('uuid').equals(uuid).delete()
    })
  }

  async adjustBytes(delta: number): Promise<boolean> {
    const { error } = await this.client.rpc('adjust_blob_bytes', { delta })
    return !error
  }

  /** Queues blobs for deletion after the grace period; what was charged is credited now. */
  async deferDelete(ids: string[]): Promise<void> {
    if (isDemo()) return
    const uuids = [...new Set(ids.map(blobId).filter((id): id is string => id !== null))]
    if (!uuids.length) return
    const enqueuedAt = new Date(this.now()).toISOString()
    let credit = 0
    for (const uuid of uuids) {
      const row = await this.rowOf(uuid)
      if (row && row.pendingUpload !== 0) {
        await db.blobGC.put({ uuid, kind: this.kind, size: 0, enqueuedAt })
        continue
      }
      const size = row?.encryptedSize ?? 0
      credit += size
      await db.transaction('rw', this.t.cache, this.t.dedup, db.blobGC, async () => {
        await this.t.cache.delete(uuid)
        await this.t.dedup.where('uuid').equals(uuid).delete()
        await db.blobGC.put({ uuid, kind: this.kind, size, enqueuedAt })
      })
    }
    if (syncBlocked()) return
    await withTimeout(this.ensurePendingGC(uuids), PENDING_GC_WAIT_MS)
    if (credit > 0 && (await this.ownershipHolds())) await this.adjustBytes(-credit)
  }

  // -------------------------------------------------------------------------
  // The service's list of blobs queued for deletion (left out of the quota while they wait)

  ensurePendingGC(uuids: string[]): Promise<boolean> {
    return ensurePendingGC(this, uuids)
  }

  clearPendingGC(uuids: string[]): Promise<boolean> {
    return clearPendingGC(this, uuids)
  }

  /** Removes queued uuids; answers those the service had queued, or null on error. */
  cancelPendingGC(uuids: string[]): Promise<string[] | null> {
    return cancelPendingGC(this, uuids)
  }

  /** Every uuid the service holds queued for this account, or null on error. */
  async listPendingGC(): Promise<string[] | null> {
    const out: string[] = []
    for (let from = 0; ; from += LIST_PAGE) {
      const { data, error } = await this.client
        .from('pending_blob_gc')
        .select('uuid')
        .eq('user_pubkey', this.pubkey)
        .order('uuid')
        .range(from, from + LIST_PAGE - 1)
      if (error) return null
      for (const r of data ?? []) {
        const id = blobId((r as { uuid: unknown }).uuid)
        if (id) out.push(id)
      }
      if ((data ?? []).length < LIST_PAGE) return out
    }
  }

  /** Asks the service to recount the account's storage, leaving out the queued blobs; answers whether it did. */
  async recountQuota(): Promise<boolean> {
    return recalculateQuota(this.client, (await db.blobGC.toArray()).map((r: BlobGcRow) => r.uuid))
  }

  /** Removes objects from the bucket only; a missing object counts as removed. */
  async removeRemoteOnly(ids: string[]): Promise<{ removed: string[]; failed: string[] }> {
    const uuids = ids.map(blobId).filter((id): id is string => id !== null)
    if (!uuids.length) return { removed: [], failed: [] }
    if (!(await this.ownershipHolds())) return { removed: [], failed: uuids }
    const { error } = await this.bucket().remove(uuids.map((u) => this.path(u)))
    if (error) {
      recordSyncFault({ step: 'file-delete', status: statusOf(error), ref: uuids[0] })
      return { removed: [], failed: uuids }
    }
    return { removed: uuids, failed: [] }
  }

  /** Marks a cached blob to upload again (a dedup row set waiting, or a "restore:" row). */
  async markForUpload(uuid: string): Promise<boolean> {
    return db.transaction('rw', this.t.cache, this.t.dedup, async () => {
      const cached = await this.t.cache.get(uuid)
      if (!cached) return false
      const row = await this.rowOf(uuid)
      if (row) await this.updateRow(uuid, { pendingUpload: 1, quotaBlocked: false, removingAt: undefined })
      else await this.t.dedup.put({ hash: `restore:${uuid}`, uuid, encryptedSize: 0, pendingUpload: 1 })
      return true
    })
  }

  /** The account's objects, listed in pages of 1,000 until `until` says it has seen enough. */
  async listObjects(until?: (seen: Map<string, { size: number; createdAt: string }>) => boolean): Promise<Map<string, { size: number; createdAt: string }> | null> {
    const seen = new Map<string, { size: number; createdAt: string }>()
    for (let offset = 0; ; offset += LIST_PAGE) {
      const { data, error } = await this.bucket().list(this.pubkey, { limit: LIST_PAGE, offset, sortBy: { column: 'name', order: 'asc' } })
      if (error) return null
      for (const o of data ?? []) {
        const id = blobId(o.name)
        if (!id) continue
        const size = Number((o.metadata as { size?: unknown } | null)?.size)
        seen.set(id, { size: Number.isFinite(size) ? size : 0, createdAt: o.created_at ?? '' })
      }
      if ((data ?? []).length < LIST_PAGE || until?.(seen)) return seen
    }
  }
}

/** Pictures: bytes alone. */
export class ImageStore extends BlobStore {
  constructor(options: BlobStoreOptions & { onBackgroundError?: (message: string, refusal: UploadRefusal) => void }) {
    super('image', options)
    if (options.onBackgroundError) {
      const report = options.onBackgroundError
      this.onBackgroundError = (message, _uuid, refusal) => report(message, refusal)
    }
  }

  async uploadImage(bytes: Uint8Array): Promise<string> {
    const hash = await sha256Hex(bytes)
    const { uuid } = await this.put(hash, bytes, (id) => ({ id, data: bytes, cachedAt: new Date(this.now()).toISOString() }))
    return uuid
  }

  /** The picture's bytes, or null when it is missing. */
  async getImage(uuid: string): Promise<Uint8Array | null> {
    const got = await this.fetchPlaintext(uuid)
    if (!got) return null
    if (!got.cached) await this.cache.put({ id: blobId(uuid)!, data: got.plaintext, cachedAt: new Date().toISOString() })
    return got.plaintext
  }

  deleteImage(uuid: string): Promise<void> {
    return this.deleteNow([uuid])
  }

  deleteImages(uuids: string[]): Promise<void> {
    return this.deleteNow(uuids)
  }
}

export interface AttachmentFile {
  name: string
  type?: string
  bytes: Uint8Array
}

/** Attachments: an `AttachmentBlob` of name, media type, size and bytes. */
export class AttachmentStore extends BlobStore {
  constructor(options: BlobStoreOptions & { onBackgroundError?: (fileName: string, message: string, refusal: UploadRefusal) => void }) {
    super('attachment', options)
    if (options.onBackgroundError) {
      const report = options.onBackgroundError
      this.onBackgroundError = (message, uuid, refusal) => {
        void this.cache.get(uuid).then((row) => report((row as AttachmentCacheRow | undefined)?.meta?.name ?? '', message, refusal))
      }
    }
  }

  async uploadAttachment(file: AttachmentFile): Promise<{ uuid: string; meta: AttachmentMeta; uploaded: Promise<void> }> {
    const meta: AttachmentMeta = { name: file.name, mime: file.type || 'application/octet-stream', size: file.bytes.length }
    const hash = await sha256Hex(file.bytes)
    const { uuid, uploaded } = await this.put(hash, encodeAttachmentBlob(meta, file.bytes), (id) => ({ id, meta, data: file.bytes, cachedAt: new Date(this.now()).toISOString() }))
    return {
      uuid,
      meta,
      uploaded: uploaded.then((outcome) => {
        if (outcome !== 'uploaded' && outcome !== 'skipped') throw new Error(`Attachment upload ${outcome}`)
      }),
    }
  }

  /** The attachment's meta and bytes, or null when it is missing. */
  async getAttachment(uuid: string): Promise<{ meta: AttachmentMeta; data: Uint8Array } | null> {
    const got = await this.fetchPlaintext(uuid)
    if (!got) return null
    if (got.cached) return { meta: metaOf(got.cached as AttachmentCacheRow), data: got.cached.data }
    const { meta, data } = decodeAttachmentBlob(got.plaintext)
    await this.cache.put({ id: blobId(uuid)!, meta, data, cachedAt: new Date().toISOString() })
    return { meta, data }
  }

  deleteAttachment(uuid: string): Promise<void> {
    return this.deleteNow([uuid])
  }

  deleteAttachments(uuids: string[]): Promise<void> {
    return this.deleteNow(uuids)
  }
}

/** Who the service's queue of blobs to delete belongs to. */
export interface PendingGcOwner {
  client: SupabaseClient
  pubkey: string
}

const uuidsOf = (ids: string[]) => ids.map(blobId).filter((id): id is string => id !== null)

export async function ensurePendingGC(owner: PendingGcOwner, uuids: string[]): Promise<boolean> {
  const ids = uuidsOf(uuids)
  if (!ids.length) return true
  const { error } = await owner.client
    .from('pending_blob_gc')
    .upsert(ids.map((uuid) => ({ user_pubkey: owner.pubkey, uuid })), { onConflict: 'user_pubkey,uuid', ignoreDuplicates: true })
  return !error
}

export async function clearPendingGC(owner: PendingGcOwner, uuids: string[]): Promise<boolean> {
  const ids = uuidsOf(uuids)
  if (!ids.length) return true
  const { error } = await owner.client.from('pending_blob_gc').delete().eq('user_pubkey', owner.pubkey).in('uuid', ids)
  return !error
}

/** Removes queued uuids; answers those the service had queued, or null on error. */
export async function cancelPendingGC(owner: PendingGcOwner, uuids: string[]): Promise<string[] | null> {
  const ids = uuidsOf(uuids)
  if (!ids.length) return []
  const { data, error } = await owner.client.from('pending_blob_gc').delete().eq('user_pubkey', owner.pubkey).in('uuid', ids).select('uuid')
  if (error) return null
  return (data ?? []).map((r: { uuid: unknown }) => blobId(r.uuid)).filter((id): id is string => id !== null)
}

export interface BlobStores {
  images: ImageStore
  attachments: AttachmentStore
}
