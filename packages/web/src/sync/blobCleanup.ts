// When blobs may go: after an edit drops their references, when notes are deleted for good,
// the daily sweep of queued deletions (with revival of blobs that came back), and the daily
// reconciliation of the bucket against what the notes and their versions still show.
import { base64ToBytes, decryptNote } from '@marrowleaf/crypto'
import type { SupabaseClient } from '@supabase/supabase-js'
import { isDemo } from '@/lib/demo'
import { type BlobGcRow, db, logAuthEvent } from '@/store/db'
import { readPref, writePref } from '@/lib/localPrefs'
import { blobHoldEpoch, blobIdsOf, blobRefsOf, isBlobHeld } from '@/store/blobRefs'
import { type BlobKind, type BlobStore, type BlobStores, type PendingGcOwner, SIGN_OUT_IN_PROGRESS, cancelPendingGC } from './blobStore'
import { syncBlocked } from './syncPause'
import { WIFI_RESTORED_EVENT, isOnline } from './wifiOnly'

export const BLOB_GRACE_MS = 86_400_000
const RECONCILE_EVERY_MS = 86_400_000
const RECONCILE_RETRY_MS = 3_600_000
const VERSION_SCAN_MAX = 50_000
const PAGE = 1_000
const RECONCILE_AT_KEY = 'marrowleaf.blobReconcileAt'
const RECONCILE_TRIED_KEY = 'marrowleaf.blobReconcileTriedAt'

const storeOf = (stores: BlobStores, kind: BlobKind): BlobStore => (kind === 'image' ? stores.images : stores.attachments)

/** The blob ids of every note body; `live` leaves deleted rows out (trashed ones count). */
async function idsInNotes(options: { live: boolean; except?: Set<string> }): Promise<Set<string>> {
  const ids = new Set<string>()
  await db.notes.each((note) => {
    if (options.except?.has(note.id) || (options.live && note.deleted)) return
    for (const id of blobIdsOf(note.body)) ids.add(id)
  })
  return ids
}

export interface DroppedBlobsContext {
  oldBody: string
  newBody: string
  noteId: string
  /** The bodies of this note's history versions; a failure cancels the clean-up. */
  versionBodies: () => Promise<string[]>
  /** Settles once the note's version pushes in flight are done. */
  pushesSettled?: Promise<unknown>
}

/** After an edit: blobs the old body named and the new one does not, unless still shown somewhere. */
export async function releaseDroppedBlobs(stores: BlobStores, ctx: DroppedBlobsContext): Promise<void> {
  const epoch = blobHoldEpoch()
  const before = blobRefsOf(ctx.oldBody)
  const after = blobIdsOf(ctx.newBody)
  const dropped = (ids: Set<string>) => [...ids].filter((id) => !after.has(id) && !isBlobHeld(id))
  let images = dropped(before.images)
  let attachments = dropped(before.attachments)
  if (!images.length && !attachments.length) return
  await ctx.pushesSettled?.catch(() => undefined)
  const elsewhere = await idsInNotes({ live: true, except: new Set([ctx.noteId]) })
  let versions: string[]
  try {
    versions = await ctx.versionBodies()
  } catch {
    return
  }
  for (const body of versions) for (const id of blobIdsOf(body)) elsewhere.add(id)
  images = images.filter((id) => !elsewhere.has(id) && !isBlobHeld(id))
  attachments = attachments.filter((id) => !elsewhere.has(id) && !isBlobHeld(id))
  if (blobHoldEpoch() !== epoch) return
  await Promise.all([stores.images.deferDelete(images), stores.attachments.deferDelete(attachments)])
}

/** Notes deleted for good: their blobs that no other live note shows are queued for deletion. */
export async function deferDeleteUnreferencedBlobs(stores: BlobStores, notes: { id: string; body: string }[]): Promise<void> {
  const elsewhere = await idsInNotes({ live: true, except: new Set(notes.map((n) => n.id)) })
  const images = new Set<string>()
  const attachments = new Set<string>()
  for (const note of notes) {
    const refs = blobRefsOf(note.body)
    for (const id of refs.images) if (!elsewhere.has(id)) images.add(id)
    for (const id of refs.attachments) if (!elsewhere.has(id)) attachments.add(id)
  }
  await Promise.all([stores.images.deferDelete([...images]), stores.attachments.deferDelete([...attachments])])
}

/** One body let go (a discarded draft, an item that never was): its blobs nobody else shows. */
export function releaseBlobsOfBody(stores: BlobStores, body: string, noteId: string): Promise<void> {
  return deferDeleteUnreferencedBlobs(stores, [{ id: noteId, body }])
}

/**
 * A body that is shown again (a version pushed with it): blobs of it waiting for deletion are
 * taken off the queue here and on the service.
 */
export async function reviveQueuedBlobs(owner: PendingGcOwner, body: string): Promise<string[]> {
  const ids = [...blobIdsOf(body)]
  if (!ids.length) return []
  const queued = (await db.blobGC.bulkGet(ids)).filter((r): r is BlobGcRow => !!r)
  if (!queued.length) return []
  const revived = queued.map((r) => r.uuid)
  await db.blobGC.bulkDelete(revived)
  if (!syncBlocked()) await cancelPendingGC(owner, revived)
  return revived
}

// ---------------------------------------------------------------------------
// The sweep

let sweeping: Promise<void> | null = null

/**
 * Removes queued blobs a day after they were queued, reviving those a note or a history version
 * shows again. A version of another note can still show a blob an edit let go (the same bytes
 * pasted into two notes are one blob), so the versions are read before anything is removed.
 */
export function sweepBlobGC(stores: BlobStores, now: number, versions: VersionReader): Promise<void> {
  if (isDemo() || syncBlocked() || !isOnline()) return Promise.resolve()
  sweeping ??= sweep(stores, now, versions).finally(() => (sweeping = null))
  return sweeping
}

async function sweep(stores: BlobStores, now: number, versions: VersionReader): Promise<void> {
  const rows = await db.blobGC.toArray()
  if (!rows.length) return
  await stores.images.ensurePendingGC(rows.map((r) => r.uuid))
  const due = rows.filter((r) => now - Date.parse(r.enqueuedAt) >= BLOB_GRACE_MS)
  if (!due.length) return
  const shown = await idsInNotes({ live: false })
  // A note deleted for good can no longer be restored from its versions.
  const deleted = new Set((await db.notes.filter((n) => !!n.deleted).primaryKeys()) as string[])
  const queuedHere = await idsInQueuedVersions(versions, deleted)
  let removable = typeof queuedHere !== 'string'
  if (typeof queuedHere === 'string') console.warn(`[blobs] sweep removes nothing: ${queuedHere}`)
  else for (const id of queuedHere) shown.add(id)
  removable &&= due.some((r) => !shown.has(r.uuid))
  if (removable) {
    const inVersions = await idsInVersions(stores.images.client, versions, deleted)
    if (typeof inVersions === 'string') {
      console.warn(`[blobs] sweep removes nothing: ${inVersions}`)
      removable = false
    } else for (const id of inVersions) shown.add(id)
  }
  const revived = due.filter((r) => shown.has(r.uuid))
  const removed: string[] = []
  for (const kind of ['image', 'attachment'] as const) {
    if (!removable) break
    const store = storeOf(stores, kind)
    const gone = due.filter((r) => r.kind === kind && !shown.has(r.uuid) && !isBlobHeld(r.uuid)).map((r) => r.uuid)
    if (!gone.length) continue
    const result = await store.removeRemoteOnly(gone)
    for (const uuid of result.removed) await store.dropLocal(uuid)
    removed.push(...result.removed)
  }
  if (removed.length) {
    await db.blobGC.bulkDelete(removed)
    await stores.images.clearPendingGC(removed)
  }
  if (revived.length) await revive(stores, revived)
  // A removed object may have been charged without this device knowing (uploaded elsewhere, or
  // its waiting upload went through after it was queued), so nothing here could credit it.
  if (removed.length || revived.length) await stores.images.recountQuota()
}

async function revive(stores: BlobStores, rows: BlobGcRow[]): Promise<void> {
  const uuids = rows.map((r) => r.uuid)
  const stillQueued = await stores.images.cancelPendingGC(uuids)
  if (stillQueued) {
    for (const row of rows) if (!stillQueued.includes(row.uuid)) await storeOf(stores, row.kind).markForUpload(row.uuid)
  }
  await db.blobGC.bulkDelete(uuids)
}

// ---------------------------------------------------------------------------
// Orphan reconciliation

export interface VersionReader {
  /** Decrypts one history version's body (the versions module's reader). */
  versionBody?: (row: { ciphertext: string; nonce: string }) => string
  contentKey: Uint8Array
}

export interface ReconcileOptions extends VersionReader {
  now?: number
}

const readVersionBody = (options: VersionReader, row: { ciphertext: string; nonce: string }): string =>
  options.versionBody ? options.versionBody(row) : decryptNote(base64ToBytes(row.ciphertext), base64ToBytes(row.nonce), options.contentKey).body

/**
 * The bodies of the versions kept on this device until they can be pushed (a note made offline
 * has them before its first push): of one note, or of every note but those in `except`. A row
 * that does not open under the content key can never be shown by any device, so it names no
 * blob and is passed over rather than holding every clean-up back until the queue drains (the
 * drain drops it). Throws while the key is cleared (signing out), when nothing can be told apart.
 */
export async function queuedVersionBodies(options: VersionReader, select: { noteId?: string; except?: ReadonlySet<string> } = {}): Promise<string[]> {
  if (options.contentKey.every((b) => b === 0)) throw new Error(SIGN_OUT_IN_PROGRESS)
  const rows = await (select.noteId ? db.versionQueue.where('noteId').equals(select.noteId).toArray() : db.versionQueue.toArray())
  const bodies: string[] = []
  for (const row of rows) {
    if (select.except?.has(row.noteId)) continue
    try {
      bodies.push(readVersionBody(options, row))
    } catch {
      console.warn('[versions] a queued version does not open; passed over')
    }
  }
  return bodies
}

/** `queuedVersionBodies` as blob ids, or why they could not be read. */
async function idsInQueuedVersions(options: VersionReader, except: ReadonlySet<string>): Promise<Set<string> | string> {
  let bodies: string[]
  try {
    bodies = await queuedVersionBodies(options, { except })
  } catch {
    return 'queued version decryption failed'
  }
  const ids = new Set<string>()
  for (const body of bodies) for (const id of blobIdsOf(body)) ids.add(id)
  return ids
}

/**
 * Every blob id the account's history versions show, or why they could not all be read; the
 * versions of the notes in `except` are left out.
 */
async function idsInVersions(client: SupabaseClient, options: VersionReader, except = new Set<string>()): Promise<Set<string> | string> {
  const { count, error: countError } = await client.from('note_versions').select('id', { count: 'exact', head: true })
  if (countError || count === null) return 'version count failed'
  if (count > VERSION_SCAN_MAX) return 'too many versions'
  const ids = new Set<string>()
  let scanned = 0
  for (let from = 0; ; from += PAGE) {
    const { data, error } = await client
      .from('note_versions')
      .select('id, note_id, ciphertext, nonce')
      .order('created_at', { ascending: true })
      .order('id', { ascending: true })
      .range(from, from + PAGE - 1)
    if (error || !data) return 'version read failed'
    for (const row of data as { note_id: string; ciphertext: string; nonce: string }[]) {
      if (except.has(row.note_id)) continue
      let body: string
      try {
        body = readVersionBody(options, row)
      } catch {
        return 'version decryption failed'
      }
      for (const id of blobIdsOf(body)) ids.add(id)
    }
    scanned += data.length
    if (data.length < PAGE) break
  }
  return scanned < count ? 'short version scan' : ids
}

export type ReconcileOutcome =
  | { done: true; reclaimed: number }
  | { done: false; reason: string }

let reconciling = false

interface TriedStamp {
  at: number
  pubkey: string
}

function triedRecently(pubkey: string, now: number): boolean {
  try {
    const tried = JSON.parse(readPref(RECONCILE_TRIED_KEY) ?? 'null') as TriedStamp | null
    return !!tried && tried.pubkey === pubkey && now - tried.at < RECONCILE_RETRY_MS
  } catch {
    return false
  }
}

/** Removes bucket objects nothing shows any more, at most once a day per device. */
export async function reconcileOrphanBlobs(stores: BlobStores, options: ReconcileOptions): Promise<ReconcileOutcome> {
  const now = options.now ?? Date.now()
  const pubkey = stores.images.pubkey
  if (isDemo() || syncBlocked() || !isOnline()) return { done: false, reason: 'not now' }
  if (reconciling) return { done: false, reason: 'running' }
  const last = Number(readPref(RECONCILE_AT_KEY) ?? 0)
  if (Number.isFinite(last) && now - last < RECONCILE_EVERY_MS) return { done: false, reason: 'done today' }
  if (triedRecently(pubkey, now)) return { done: false, reason: 'tried within the hour' }
  reconciling = true
  writePref(RECONCILE_TRIED_KEY, JSON.stringify({ at: now, pubkey }))
  try {
    const outcome = await reconcile(stores, options, now)
    if (outcome.done) writePref(RECONCILE_AT_KEY, String(now))
    else console.warn(`[blobs] reconcile stopped: ${outcome.reason}`)
    return outcome
  } finally {
    reconciling = false
  }
}

async function reconcile(stores: BlobStores, options: ReconcileOptions, now: number): Promise<ReconcileOutcome> {
  const { images } = stores
  const client = images.client
  const accountHolds = () => images.ownershipHolds()
  const epoch = blobHoldEpoch()
  const notes = await db.notes.toArray()
  const shown = new Set<string>()
  const liveShown = new Set<string>()
  for (const note of notes) {
    for (const id of blobIdsOf(note.body)) {
      shown.add(id)
      if (!note.deleted) liveShown.add(id)
    }
  }

  // 1. Queued on the service but not here, and shown by a note: taken off the queue.
  const serviceQueued = await images.listPendingGC()
  if (serviceQueued === null) return { done: false, reason: 'pending list failed' }
  const localQueued = new Set((await db.blobGC.toArray()).map((r) => r.uuid))
  const strays = serviceQueued.filter((id) => !localQueued.has(id) && shown.has(id))
  if (strays.length) {
    await images.cancelPendingGC(strays)
    for (const id of strays) if (!(await stores.images.markForUpload(id))) await stores.attachments.markForUpload(id)
  }

  // 2. Only with a complete local mirror and a fresh server count.
  if (notes.some((n) => n.dirty)) return { done: false, reason: 'dirty notes' }
  for (const store of [stores.images, stores.attachments]) {
    if ((await store.dedup.toArray()).some((r) => r.pendingUpload === 1)) return { done: false, reason: 'uploads waiting' }
  }
  if (!(await images.recountQuota())) return { done: false, reason: 'no recount' }
  const { data: quota, error: quotaError } = await client.from('pubkey_quotas').select('note_count, updated_at').maybeSingle()
  const serverTime = quota && typeof quota.updated_at === 'string' ? Date.parse(quota.updated_at) : Number.NaN
  if (quotaError || !Number.isFinite(serverTime)) return { done: false, reason: 'no server time' }
  const liveNotes = notes.filter((n) => !n.deleted).length
  if (Number(quota!.note_count) !== liveNotes) return { done: false, reason: 'local mirror incomplete' }

  // 3. Cached blobs the bucket lacks, shown by a live note: uploaded again.
  const objects = await images.listObjects()
  if (!objects) return { done: false, reason: 'list failed' }
  let again = 0
  for (const store of [stores.images, stores.attachments]) {
    for (const row of await store.dedup.toArray()) {
      if (objects.has(row.uuid) || !liveShown.has(row.uuid) || row.pendingUpload === 1) continue
      if (await store.markForUpload(row.uuid)) again++
    }
  }
  if (again) console.info(`[blobs] uploading again: ${again}`)

  // 4. Old objects nothing shows; the history versions get their say. Nor does anything go
  // that this device holds as its own: not uploaded yet or given up, or cached lately (pasted
  // into text not saved yet, a draft's, or downloaded for a note that is changing).
  const own = await ownRecentBlobs(stores, now)
  const candidates = new Set<string>()
  for (const [id, o] of objects) {
    if (serverTime - Date.parse(o.createdAt) > BLOB_GRACE_MS && !localQueued.has(id) && !shown.has(id) && !own.has(id) && !isBlobHeld(id)) candidates.add(id)
  }
  if (!candidates.size) return { done: true, reclaimed: 0 }
  for (const read of [() => idsInVersions(client, options), () => idsInQueuedVersions(options, new Set())]) {
    const inVersions = await read()
    if (typeof inVersions === 'string') return { done: false, reason: inVersions }
    for (const id of inVersions) candidates.delete(id)
  }

  // 5. Nothing moved meanwhile: remove them.
  if (blobHoldEpoch() !== epoch || !(await accountHolds())) return { done: false, reason: 'changed meanwhile' }
  const orphans = [...candidates]
  if (orphans.length) {
    const { removed } = await images.removeRemoteOnly(orphans)
    for (const id of removed) {
      await stores.images.dropLocal(id)
      await stores.attachments.dropLocal(id)
    }
    await images.recountQuota()
    logAuthEvent('blobs:reconcile-reclaimed', { orphanedBlobs: removed.length })
    console.info(`[blobs] reconcile reclaimed ${removed.length} orphaned blobs`)
    return { done: true, reclaimed: removed.length }
  }
  return { done: true, reclaimed: 0 }
}

/** How long a blob this device cached stays its own for the reconciliation. */
const OWN_BLOB_MS = 7 * BLOB_GRACE_MS

async function ownRecentBlobs(stores: BlobStores, now: number): Promise<Set<string>> {
  const own = new Set<string>()
  for (const store of [stores.images, stores.attachments]) {
    for (const row of await store.dedup.toArray()) if (row.pendingUpload !== 0) own.add(row.uuid)
    await store.cache.where('cachedAt').aboveOrEqual(new Date(now - OWN_BLOB_MS).toISOString()).eachPrimaryKey((id) => void own.add(id))
  }
  return own
}

// ---------------------------------------------------------------------------
// Before the push

/**
 * A blob cached here this long ago may have passed another device's reconciliation guard (one
 * day by the service's clock; half of it leaves room for this device's clock being off).
 */
const AGED_BLOB_MS = BLOB_GRACE_MS / 2
const RECHECK_MS = 3_600_000
const checkedAt = new Map<string, number>()

/**
 * Before a run pushes the notes changed here: their blobs this device has held for a while are
 * looked for on the service and uploaded again from the cache when missing. A device that was
 * away for over a day with an edit not pushed yet finds its pictures removed by another device's
 * reconciliation (no note there showed them); they are back before its notes show them again.
 * Answers the ids uploaded again.
 */
export async function restoreAgedBlobs(stores: BlobStores, now = Date.now()): Promise<string[]> {
  if (isDemo() || syncBlocked() || !isOnline()) return []
  const dirty = await db.notes.where('dirty').equals(1).toArray()
  const restored: string[] = []
  for (const [store, pick] of [
    [stores.images, 'images'],
    [stores.attachments, 'attachments'],
  ] as const) {
    const ids = new Set<string>()
    for (const note of dirty) if (!note.deleted) for (const id of blobRefsOf(note.body)[pick]) ids.add(id)
    for (const id of ids) {
      if (now - (checkedAt.get(id) ?? Number.NEGATIVE_INFINITY) < RECHECK_MS) continue
      const [cached, row] = await Promise.all([store.cache.get(id), store.rowOf(id)])
      if (!cached || row?.pendingUpload === 1 || row?.pendingUpload === 2 || now - Date.parse(cached.cachedAt) < AGED_BLOB_MS) continue
      if (!(await store.ownershipHolds())) return restored
      // When the service cannot tell, the blob is marked all the same: once this run pushes, the
      // note is no longer changed here and nothing would look again. The upload settles against
      // an object that is there after all.
      const exists = await store.objectExists(id)
      if (exists) {
        checkedAt.set(id, now)
        continue
      }
      // A local write that fails (a full or failing disk) leaves the blob to the next run.
      const marked = await store.markForUpload(id).catch((e: unknown) => void console.warn('[blobs] could not mark a blob to upload again', e))
      if (marked === undefined) continue
      checkedAt.set(id, now)
      if (!marked) continue
      console.info(exists === null ? '[blobs] uploading again a blob the service could not account for' : '[blobs] uploading again a blob the service no longer had')
      if ((await store.upload(id)) === 'uploaded') restored.push(id)
    }
  }
  return restored
}

// ---------------------------------------------------------------------------
// After a good sync

const UPLOAD_RETRY_EVERY_MS = 30 * 60_000
let lastUploadRetry = Number.NEGATIVE_INFINITY

async function uploadsWaiting(stores: BlobStores): Promise<boolean> {
  for (const store of [stores.images, stores.attachments]) {
    if ((await store.dedup.toArray()).some((r) => r.pendingUpload === 1)) return true
  }
  return false
}

/**
 * The blob work after a good sync run: waiting uploads at most every 30 minutes, the sweep and
 * the reconciliation. The sync engine calls this once per good run.
 */
export async function afterGoodSync(stores: BlobStores, options: ReconcileOptions): Promise<void> {
  const now = options.now ?? Date.now()
  if (now - lastUploadRetry >= UPLOAD_RETRY_EVERY_MS && (await uploadsWaiting(stores))) {
    lastUploadRetry = now
    await Promise.all([stores.images.processPendingUploads(), stores.attachments.processPendingUploads()])
  }
  await sweepBlobGC(stores, now, options)
  await reconcileOrphanBlobs(stores, options)
}

/** Wi-Fi came back: both stores retry their waiting uploads. Answers the unsubscribe. */
export function retryUploadsOnWifi(stores: BlobStores): () => void {
  const onRestored = () => {
    void stores.images.processPendingUploads()
    void stores.attachments.processPendingUploads()
  }
  window.addEventListener(WIFI_RESTORED_EVENT, onRestored)
  return () => window.removeEventListener(WIFI_RESTORED_EVENT, onRestored)
}
