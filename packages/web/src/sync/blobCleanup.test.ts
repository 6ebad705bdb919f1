// Clean-up of pictures and attachments against the real sync service: deferred deletes, the
// sweep a day later with revival, and what history versions still show.
import { randomBytes } from '@marrowleaf/crypto'
import type { SupabaseClient } from '@supabase/supabase-js'
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { type NoteRecord, db } from '@/store/db'
import { type PhraseAccount, newPhraseAccount, phraseClient, useSyncServer } from '@/test/serviceAccounts'
import { bytesToBase64, encryptNote } from '@marrowleaf/crypto'
import { readAuthLog } from '@/store/db'
import { BLOB_GRACE_MS, afterGoodSync, reconcileOrphanBlobs, releaseDroppedBlobs, restoreAgedBlobs, retryUploadsOnWifi, reviveQueuedBlobs, sweepBlobGC } from './blobCleanup'
import { setSyncPaused } from './syncPause'
import { WIFI_RESTORED_EVENT } from './wifiOnly'
import { holdBlobRefs } from '@/store/blobRefs'
import { AttachmentStore, BLOB_BUCKET, type BlobStores, ImageStore } from './blobStore'

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 })

const server = useSyncServer({ pageStorage: true })
let account: PhraseAccount
let client: SupabaseClient
let stores: BlobStores
const contentKey = randomBytes(32)

beforeAll(async () => {
  account = newPhraseAccount()
  client = await phraseClient(server, account)
  stores = {
    images: new ImageStore({ client, contentKey, pubkey: account.pubkey }),
    attachments: new AttachmentStore({ client, contentKey, pubkey: account.pubkey }),
  }
})

beforeEach(async () => {
  await Promise.all([db.notes.clear(), db.imageCache.clear(), db.imageDedup.clear(), db.attachmentCache.clear(), db.attachmentDedup.clear(), db.blobGC.clear()])
})

function note(id: string, body: string, change: Partial<NoteRecord> = {}): NoteRecord {
  const at = new Date().toISOString()
  return { id, title: id, body, tags: [], createdAt: at, updatedAt: at, dirty: 0, deleted: 0, trashed: 0, starred: 0, locked: 0, pinProtected: 0, folderId: null, ...change }
}

async function bucketHas(uuid: string): Promise<boolean> {
  const { data, error } = await client.storage.from(BLOB_BUCKET).list(account.pubkey, { limit: 1000 })
  expect(error).toBeNull()
  return (data ?? []).some((o) => o.name === uuid)
}

/** A note showing a freshly uploaded picture; answers the note id, its body and the picture. */
async function noteWithPicture() {
  const uuid = await stores.images.uploadImage(randomBytes(2000))
  await vi.waitFor(async () => expect(await bucketHas(uuid)).toBe(true))
  const id = crypto.randomUUID()
  const body = `Trip\n\n![](ml:img/${uuid})`
  await db.notes.put(note(id, body))
  return { id, body, uuid }
}

async function dropPicture(id: string, body: string, versionBodies: () => Promise<string[]> = async () => []) {
  await db.notes.update(id, { body: 'Trip' })
  await releaseDroppedBlobs(stores, { oldBody: body, newBody: 'Trip', noteId: id, versionBodies })
}

describe('deferred deletion and the sweep', () => {
  it('removes an unreferenced picture from the bucket, blobGC and pending_blob_gc a day later', async () => {
    const { id, body, uuid } = await noteWithPicture()
    await dropPicture(id, body)
    expect(await db.blobGC.get(uuid)).toMatchObject({ kind: 'image' })
    expect(await stores.images.listPendingGC()).toContain(uuid)

    await sweepBlobGC(stores, Date.now() + BLOB_GRACE_MS - 60_000, { contentKey })
    expect(await bucketHas(uuid)).toBe(true)
    expect(await db.blobGC.get(uuid)).toBeDefined()

    await sweepBlobGC(stores, Date.now() + BLOB_GRACE_MS + 1, { contentKey })
    expect(await bucketHas(uuid)).toBe(false)
    expect(await db.blobGC.get(uuid)).toBeUndefined()
    expect(await stores.images.listPendingGC()).not.toContain(uuid)
    expect(await db.imageCache.get(uuid)).toBeUndefined()
  })

  it('revives a picture pasted back within the day', async () => {
    const { id, body, uuid } = await noteWithPicture()
    await dropPicture(id, body)
    await db.notes.update(id, { body })
    await sweepBlobGC(stores, Date.now() + BLOB_GRACE_MS + 1, { contentKey })
    expect(await bucketHas(uuid)).toBe(true)
    expect(await db.blobGC.get(uuid)).toBeUndefined()
    expect(await stores.images.listPendingGC()).not.toContain(uuid)
  })

  it('keeps a picture that another live note, trashed or not, still shows', async () => {
    const { id, body, uuid } = await noteWithPicture()
    await db.notes.put(note(crypto.randomUUID(), body, { trashed: 1 }))
    await dropPicture(id, body)
    expect(await db.blobGC.get(uuid)).toBeUndefined()
  })

  it('keeps a picture a history version still shows, and defers nothing when the versions cannot be read', async () => {
    const { id, body, uuid } = await noteWithPicture()
    await dropPicture(id, body, async () => [body])
    expect(await db.blobGC.get(uuid)).toBeUndefined()
    await dropPicture(id, body, async () => {
      throw new Error('note_versions list failed')
    })
    expect(await db.blobGC.get(uuid)).toBeUndefined()
    expect(await stores.images.listPendingGC()).not.toContain(uuid)
  })

  it('keeps a held picture, and lets it go once released', async () => {
    const { id, body, uuid } = await noteWithPicture()
    const release = holdBlobRefs(body)
    await dropPicture(id, body)
    expect(await db.blobGC.get(uuid)).toBeUndefined()
    release()
    await dropPicture(id, body)
    expect(await db.blobGC.get(uuid)).toBeDefined()
  })

  it('does not let a queued version that does not open hold the sweep back, and keeps what the sound ones show', async () => {
    const dropped = await noteWithPicture()
    const shownByQueued = await noteWithPicture()
    await dropPicture(dropped.id, dropped.body)
    await dropPicture(shownByQueued.id, shownByQueued.body)
    const foreign = encryptNote({ ...note(dropped.id, dropped.body) }, randomBytes(32))
    const sound = encryptNote(note(shownByQueued.id, shownByQueued.body), contentKey)
    const at = new Date().toISOString()
    await db.versionQueue.clear()
    await db.versionQueue.bulkAdd([
      { noteId: dropped.id, hash: 'h-foreign', ciphertext: bytesToBase64(foreign.ciphertext), nonce: bytesToBase64(foreign.nonce), queuedAt: at },
      { noteId: shownByQueued.id, hash: 'h-sound', ciphertext: bytesToBase64(sound.ciphertext), nonce: bytesToBase64(sound.nonce), queuedAt: at },
    ])
    await sweepBlobGC(stores, Date.now() + BLOB_GRACE_MS + 1, { contentKey })
    expect(await bucketHas(dropped.uuid)).toBe(false)
    expect(await bucketHas(shownByQueued.uuid)).toBe(true)
    expect(await db.blobGC.get(shownByQueued.uuid)).toBeUndefined()
    // Left for the drain, which drops what does not open.
    expect(await db.versionQueue.count()).toBe(2)
    // While the key is cleared (signing out) nothing can be told apart: nothing goes, nothing is dropped.
    const next = await noteWithPicture()
    await dropPicture(next.id, next.body)
    await db.versionQueue.add({ noteId: next.id, hash: 'h-later', ciphertext: bytesToBase64(foreign.ciphertext), nonce: bytesToBase64(foreign.nonce), queuedAt: at })
    await sweepBlobGC(stores, Date.now() + BLOB_GRACE_MS + 1, { contentKey: new Uint8Array(32) })
    expect(await bucketHas(next.uuid)).toBe(true)
    expect(await db.versionQueue.count()).toBe(3)
    await db.versionQueue.clear()
  })

  it('takes a picture off the queue when a version that shows it is pushed', async () => {
    const { id, body, uuid } = await noteWithPicture()
    await dropPicture(id, body)
    expect(await reviveQueuedBlobs(stores.images, body)).toEqual([uuid])
    expect(await db.blobGC.get(uuid)).toBeUndefined()
    expect(await stores.images.listPendingGC()).not.toContain(uuid)
    await sweepBlobGC(stores, Date.now() + BLOB_GRACE_MS + 1, { contentKey })
    expect(await bucketHas(uuid)).toBe(true)
  })
})

describe('orphan reconciliation', () => {
  beforeEach(async () => {
    localStorage.clear()
    const names = (await client.storage.from(BLOB_BUCKET).list(account.pubkey, { limit: 1000 })).data ?? []
    if (names.length) await client.storage.from(BLOB_BUCKET).remove(names.map((o) => `${account.pubkey}/${o.name}`))
    // Earlier tests' notes become tombstones, which the service's count leaves out.
    expect((await client.from('notes').update({ deleted_at: new Date().toISOString() }).eq('user_pubkey', account.pubkey).is('deleted_at', null)).error).toBeNull()
  })

  /** A note on the service and here, in sync. */
  async function syncedNote(body: string): Promise<NoteRecord> {
    const row = note(crypto.randomUUID(), body)
    const { ciphertext, nonce } = encryptNote(row, contentKey)
    expect((await client.from('notes').insert({ id: row.id, user_pubkey: account.pubkey, ciphertext: bytesToBase64(ciphertext), nonce: bytesToBase64(nonce) })).error).toBeNull()
    await db.notes.put({ ...row, syncedNonce: bytesToBase64(nonce) })
    return row
  }

  /** An object put in the bucket `daysAgo` days ago by the service's clock, not known here. */
  async function oldObject(daysAgo: number): Promise<string> {
    const uuid = crypto.randomUUID()
    await server.hook('clock', { advance_ms: -daysAgo * BLOB_GRACE_MS })
    try {
      const { error } = await client.storage.from(BLOB_BUCKET).upload(`${account.pubkey}/${uuid}`, randomBytes(300), { contentType: 'application/octet-stream' })
      expect(error).toBeNull()
    } finally {
      await server.hook('clock', { real: true })
    }
    return uuid
  }

  it('removes old objects that nothing shows, and keeps new ones and those a note or a version shows', async () => {
    const orphan = await oldObject(2)
    const shownByNote = await oldObject(2)
    const shownByVersion = await oldObject(2)
    const fresh = await oldObject(0)
    await syncedNote(`![](ml:img/${shownByNote})`)
    const withHistory = await syncedNote('Now without the picture')
    const version = encryptNote({ ...withHistory, body: `Then ![](ml:img/${shownByVersion})` }, contentKey)
    expect((await client.from('note_versions').insert({ note_id: withHistory.id, user_pubkey: account.pubkey, ciphertext: bytesToBase64(version.ciphertext), nonce: bytesToBase64(version.nonce) })).error).toBeNull()

    expect(await reconcileOrphanBlobs(stores, { contentKey })).toEqual({ done: true, reclaimed: 1 })
    expect(await bucketHas(orphan)).toBe(false)
    for (const kept of [shownByNote, shownByVersion, fresh]) expect(await bucketHas(kept)).toBe(true)
    expect(readAuthLog(5).map((e) => e.event)).toContain('blobs:reconcile-reclaimed')
    // Once a day at most.
    const again = await oldObject(2)
    expect(await reconcileOrphanBlobs(stores, { contentKey })).toEqual({ done: false, reason: 'done today' })
    expect(await bucketHas(again)).toBe(true)
  })

  it('keeps what the reconciling device holds as its own, and a device away for days with an edit not pushed gets its picture back', async () => {
    const storesOf = (now?: () => number): BlobStores => ({
      images: new ImageStore({ client, contentKey, pubkey: account.pubkey, now }),
      attachments: new AttachmentStore({ client, contentKey, pubkey: account.pubkey, now }),
    })
    /** Uploads through `on` while the service's clock stands two days back. */
    async function uploadedTwoDaysAgo(on: BlobStores, bytes: Uint8Array): Promise<string> {
      await server.hook('clock', { advance_ms: -2 * BLOB_GRACE_MS })
      try {
        const uuid = await on.images.uploadImage(bytes)
        await vi.waitFor(async () => expect((await on.images.rowOf(uuid))?.pendingUpload).toBe(0))
        return uuid
      } finally {
        await server.hook('clock', { real: true })
      }
    }

    // Device A, two days ago: pastes a picture, which uploads, and goes away before its edit is pushed.
    const twoDaysAgo = Date.now() - 2 * BLOB_GRACE_MS
    const picture = randomBytes(1500)
    const away = await uploadedTwoDaysAgo(storesOf(() => twoDaysAgo), picture)
    const edited = note(crypto.randomUUID(), `Trip ![](ml:img/${away})`, { dirty: 1 })
    await db.notes.put(edited)
    const deviceA = { notes: await db.notes.toArray(), cache: await db.imageCache.toArray(), dedup: await db.imageDedup.toArray() }

    // Device B, now: its own picture pasted into text not saved yet (its object two days old by
    // the service's clock, cached here lately), a fresh object, and a mirror matching the service.
    await Promise.all([db.notes.clear(), db.imageCache.clear(), db.imageDedup.clear()])
    const deviceB = storesOf()
    const ownUnsaved = await uploadedTwoDaysAgo(deviceB, randomBytes(900))
    const fresh = await oldObject(0)
    await syncedNote('On device B')
    // B cannot know of A's edit: the picture is an orphan to it.
    expect(await reconcileOrphanBlobs(deviceB, { contentKey })).toEqual({ done: true, reclaimed: 1 })
    expect([await bucketHas(away), await bucketHas(ownUnsaved), await bucketHas(fresh)]).toEqual([false, true, true])

    // Device A is back (the application started again): before its run pushes the edit, the
    // picture goes up again from its cache.
    await Promise.all([db.notes.clear(), db.imageCache.clear(), db.imageDedup.clear()])
    await db.notes.bulkPut(deviceA.notes)
    await db.imageCache.bulkPut(deviceA.cache)
    await db.imageDedup.bulkPut(deviceA.dedup)
    const backOnA = storesOf()
    expect(await restoreAgedBlobs(backOnA)).toEqual([away])
    expect(await bucketHas(away)).toBe(true)
    expect((await backOnA.images.rowOf(away))?.pendingUpload).toBe(0)
    const { ciphertext, nonce } = encryptNote(edited, contentKey)
    expect((await client.from('notes').insert({ id: edited.id, user_pubkey: account.pubkey, ciphertext: bytesToBase64(ciphertext), nonce: bytesToBase64(nonce) })).error).toBeNull()

    // Device B reads the same bytes.
    await Promise.all([db.notes.clear(), db.imageCache.clear(), db.imageDedup.clear()])
    const onB = await storesOf().images.getImage(away)
    expect(onB && bytesToBase64(onB)).toBe(bytesToBase64(picture))
  })

  it('puts a lost picture back even when the service could not say whether it had it, and loses nothing to a false "not found"', async () => {
    const cases: { name: string; fault: { status?: number; drop?: boolean }; removed: boolean }[] = [
      { name: 'a server error', fault: { status: 500 }, removed: true },
      { name: 'a dropped connection', fault: { drop: true }, removed: true },
      { name: 'a "not found" for an object it has', fault: { status: 404 }, removed: false },
    ]
    for (const { name, fault, removed } of cases) {
      const picture = randomBytes(1200)
      const uuid = await stores.images.uploadImage(picture)
      await vi.waitFor(async () => expect((await stores.images.rowOf(uuid))?.pendingUpload, name).toBe(0))
      await db.imageCache.update(uuid, { cachedAt: new Date(Date.now() - 2 * BLOB_GRACE_MS).toISOString() })
      const edited = note(crypto.randomUUID(), `![](ml:img/${uuid})`, { dirty: 1 })
      await db.notes.put(edited)
      if (removed) expect((await client.storage.from(BLOB_BUCKET).remove([`${account.pubkey}/${uuid}`])).error, name).toBeNull()
      await server.hook('faults', { path: `/storage/v1/object/${BLOB_BUCKET}/${account.pubkey}/${uuid}`, method: 'HEAD', times: 1, ...fault })
      await restoreAgedBlobs(stores)
      await server.hook('faults', { clear: true })
      // The run pushes the edit: the note is no longer one this device changed.
      await db.notes.update(edited.id, { dirty: 0 })
      expect(await restoreAgedBlobs(stores, Date.now() + 2 * 3_600_000), name).toEqual([])
      await stores.images.processPendingUploads()
      await vi.waitFor(async () => expect((await stores.images.rowOf(uuid))?.pendingUpload, name).toBe(0))
      expect(await bucketHas(uuid), name).toBe(true)
      await db.imageCache.clear()
      const read = await stores.images.getImage(uuid)
      expect(read && bytesToBase64(read), name).toBe(bytesToBase64(picture))
    }
  })

  it('before a push, a local write that fails for one lost picture neither stops the others nor keeps it from the next run', async () => {
    const lost: string[] = []
    for (let i = 0; i < 2; i++) {
      const uuid = await stores.images.uploadImage(randomBytes(900 + i))
      await vi.waitFor(async () => expect((await stores.images.rowOf(uuid))?.pendingUpload).toBe(0))
      await db.imageCache.update(uuid, { cachedAt: new Date(Date.now() - 2 * BLOB_GRACE_MS).toISOString() })
      await db.notes.put(note(crypto.randomUUID(), `![](ml:img/${uuid})`, { dirty: 1 }))
      expect((await client.storage.from(BLOB_BUCKET).remove([`${account.pubkey}/${uuid}`])).error).toBeNull()
      lost.push(uuid)
    }
    // The first mark fails as a full or failing disk makes an IndexedDB write fail.
    const mark = vi.spyOn(stores.images, 'markForUpload').mockRejectedValueOnce(new DOMException('disk full', 'QuotaExceededError'))
    try {
      const first = await restoreAgedBlobs(stores)
      expect(first).toHaveLength(1)
      const failed = lost.find((id) => !first.includes(id))!
      expect(await bucketHas(failed)).toBe(false)
      // The next run, minutes later, with the disk writable again and the edits still not pushed.
      expect(await restoreAgedBlobs(stores, Date.now() + 5 * 60_000)).toEqual([failed])
      expect([await bucketHas(lost[0]), await bucketHas(lost[1])]).toEqual([true, true])
    } finally {
      mark.mockRestore()
    }
  })

  it('before a push, looks only at aged blobs of changed notes and uploads nothing the service still has', async () => {
    const uploads = vi.spyOn(stores.images, 'upload')
    try {
      const recent = await stores.images.uploadImage(randomBytes(700))
      await vi.waitFor(async () => expect((await stores.images.rowOf(recent))?.pendingUpload).toBe(0))
      await db.notes.put(note(crypto.randomUUID(), `![](ml:img/${recent})`, { dirty: 1 }))
      const exists = vi.spyOn(stores.images, 'objectExists')
      // Cached just now: no other device's reconciliation can have taken it yet.
      expect(await restoreAgedBlobs(stores)).toEqual([])
      expect(exists).not.toHaveBeenCalled()
      // A day on, it is looked for, found, and left alone; the same hour it is not asked again.
      const later = Date.now() + BLOB_GRACE_MS
      expect(await restoreAgedBlobs(stores, later)).toEqual([])
      expect(exists).toHaveBeenCalledTimes(1)
      expect(await restoreAgedBlobs(stores, later + 60_000)).toEqual([])
      expect(exists).toHaveBeenCalledTimes(1)
      expect(uploads).toHaveBeenCalledTimes(1)
    } finally {
      uploads.mockRestore()
    }
  })

  it('stops when the local mirror lacks notes the service has', async () => {
    const orphan = await oldObject(2)
    await syncedNote('one')
    await syncedNote('two')
    await db.notes.delete((await db.notes.toArray())[0].id)
    expect(await reconcileOrphanBlobs(stores, { contentKey })).toEqual({ done: false, reason: 'local mirror incomplete' })
    expect(await bucketHas(orphan)).toBe(true)
    // Not tried again within the hour, even with the mirror complete.
    expect(await reconcileOrphanBlobs(stores, { contentKey })).toEqual({ done: false, reason: 'tried within the hour' })
  })

  it('stops while a note is dirty or a version does not decrypt', async () => {
    const orphan = await oldObject(2)
    const n = await syncedNote('text')
    await db.notes.update(n.id, { dirty: 1 })
    expect(await reconcileOrphanBlobs(stores, { contentKey })).toEqual({ done: false, reason: 'dirty notes' })
    localStorage.clear()
    await db.notes.update(n.id, { dirty: 0 })
    const foreign = encryptNote({ ...n, body: 'x' }, randomBytes(32))
    await client.from('note_versions').insert({ note_id: n.id, user_pubkey: account.pubkey, ciphertext: bytesToBase64(foreign.ciphertext), nonce: bytesToBase64(foreign.nonce) })
    expect(await reconcileOrphanBlobs(stores, { contentKey })).toEqual({ done: false, reason: 'version decryption failed' })
    expect(await bucketHas(orphan)).toBe(true)
  })
})

describe('after a good sync', () => {
  it('retries waiting uploads at most every 30 minutes, and when Wi-Fi returns', async () => {
    setSyncPaused(true)
    const uuid = await stores.images.uploadImage(randomBytes(400))
    setSyncPaused(false)
    expect(await bucketHas(uuid)).toBe(false)
    const retries = vi.spyOn(stores.images, 'processPendingUploads')
    const start = Date.now() + 10 * BLOB_GRACE_MS
    await afterGoodSync(stores, { contentKey, now: start })
    expect(await bucketHas(uuid)).toBe(true)
    expect((await stores.images.rowOf(uuid))?.pendingUpload).toBe(0)

    setSyncPaused(true)
    const second = await stores.images.uploadImage(randomBytes(401))
    setSyncPaused(false)
    await afterGoodSync(stores, { contentKey, now: start + 29 * 60_000 })
    expect(await bucketHas(second)).toBe(false)
    expect(retries).toHaveBeenCalledTimes(1)
    await afterGoodSync(stores, { contentKey, now: start + 30 * 60_000 })
    expect(await bucketHas(second)).toBe(true)

    setSyncPaused(true)
    const third = await stores.images.uploadImage(randomBytes(402))
    setSyncPaused(false)
    const page = new EventTarget()
    Object.assign(globalThis, { window: page })
    const stop = retryUploadsOnWifi(stores)
    try {
      page.dispatchEvent(new Event(WIFI_RESTORED_EVENT))
      await vi.waitFor(async () => expect(await bucketHas(third)).toBe(true))
    } finally {
      stop()
      retries.mockRestore()
      delete (globalThis as { window?: unknown }).window
    }
  })
})
