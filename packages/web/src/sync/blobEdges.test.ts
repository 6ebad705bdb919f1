// Hostile and unlucky cases of the picture and attachment stores against the real sync service:
// another account at our objects and versions, tampered objects, and the account's figures
// after deletions a device did not charge for itself.
import { bytesToBase64, encryptBlob, encryptNote, randomBytes } from '@marrowleaf/crypto'
import type { SupabaseClient } from '@supabase/supabase-js'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { type NoteRecord, db } from '@/store/db'
import { type PhraseAccount, newPhraseAccount, phraseClient, useSyncServer } from '@/test/serviceAccounts'
import { BLOB_GRACE_MS, releaseDroppedBlobs, sweepBlobGC } from './blobCleanup'
import { AttachmentStore, BLOB_BUCKET, BlobDecryptionError, type BlobStores, ImageStore, sha256Hex } from './blobStore'
import { queueVersion, versionBodies } from './noteVersions'
import { encodeAttachmentBlob } from './attachmentBlob'

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 })

const server = useSyncServer({ pageStorage: true })
const contentKey = randomBytes(32)

beforeEach(async () => {
  await Promise.all([db.notes.clear(), db.imageCache.clear(), db.imageDedup.clear(), db.attachmentCache.clear(), db.attachmentDedup.clear(), db.blobGC.clear(), db.versionQueue.clear()])
})

interface Device {
  account: PhraseAccount
  client: SupabaseClient
  stores: BlobStores
}

async function device(account = newPhraseAccount(), key = contentKey): Promise<Device> {
  const client = await phraseClient(server, account)
  return {
    account,
    client,
    stores: {
      images: new ImageStore({ client, contentKey: key, pubkey: account.pubkey }),
      attachments: new AttachmentStore({ client, contentKey: key, pubkey: account.pubkey }),
    },
  }
}

function note(id: string, body: string): NoteRecord {
  const at = new Date().toISOString()
  return { id, title: id, body, tags: [], createdAt: at, updatedAt: at, dirty: 0, deleted: 0, trashed: 0, starred: 0, locked: 0, pinProtected: 0, folderId: null }
}

async function objectNames(d: Device): Promise<string[]> {
  const { data, error } = await d.client.storage.from(BLOB_BUCKET).list(d.account.pubkey, { limit: 1000 })
  expect(error).toBeNull()
  return (data ?? []).map((o) => o.name)
}

async function imageBytes(d: Device): Promise<number> {
  const { data, error } = await d.client.from('pubkey_quotas').select('image_bytes').maybeSingle()
  expect(error).toBeNull()
  return Number(data?.image_bytes ?? 0)
}

async function uploadedPicture(d: Device): Promise<string> {
  const uuid = await d.stores.images.uploadImage(randomBytes(3000))
  await vi.waitFor(async () => expect((await d.stores.images.rowOf(uuid))?.pendingUpload).toBe(0))
  return uuid
}

describe('another account', () => {
  it('can neither read, list, replace, remove nor queue our objects', async () => {
    const owner = await device()
    const other = await device()
    const uuid = await uploadedPicture(owner)
    const path = `${owner.account.pubkey}/${uuid}`
    const bucket = other.client.storage.from(BLOB_BUCKET)

    expect((await bucket.download(path)).data).toBeNull()
    expect((await bucket.list(owner.account.pubkey, { limit: 100 })).data ?? []).toEqual([])
    expect((await bucket.upload(path, new Uint8Array(64), { upsert: true })).error).not.toBeNull()
    expect((await bucket.upload(`${owner.account.pubkey}/${crypto.randomUUID()}`, new Uint8Array(64))).error).not.toBeNull()
    const removed = await bucket.remove([path])
    expect(removed.data ?? []).toEqual([])
    // Through the other account's own store: a foreign path is no blob id at all.
    expect(await other.stores.images.getImage(path)).toBeNull()

    // Nor queue them for deletion, nor take them off our queue.
    expect((await other.client.from('pending_blob_gc').insert({ user_pubkey: owner.account.pubkey, uuid })).error?.code).toBe('42501')
    expect(await owner.stores.images.ensurePendingGC([uuid])).toBe(true)
    await other.client.from('pending_blob_gc').delete().eq('user_pubkey', owner.account.pubkey)
    expect(await owner.stores.images.listPendingGC()).toEqual([uuid])
    expect(await owner.stores.images.clearPendingGC([uuid])).toBe(true)

    await db.imageCache.clear()
    expect(await objectNames(owner)).toContain(uuid)
    expect((await owner.stores.images.getImage(uuid))?.length).toBe(3000)
  })

  it('can neither read, add to nor remove our history versions', async () => {
    const owner = await device()
    const other = await device()
    const noteId = crypto.randomUUID()
    const sealed = encryptNote(note(noteId, 'b'), contentKey)
    const row = { id: noteId, user_pubkey: owner.account.pubkey, ciphertext: bytesToBase64(sealed.ciphertext), nonce: bytesToBase64(sealed.nonce) }
    expect((await owner.client.from('notes').insert(row)).error).toBeNull()
    const version = { note_id: noteId, user_pubkey: owner.account.pubkey, ciphertext: row.ciphertext, nonce: row.nonce }
    expect((await owner.client.from('note_versions').insert(version)).error).toBeNull()

    expect((await other.client.from('note_versions').select('id').eq('note_id', noteId)).data).toEqual([])
    expect((await other.client.from('note_versions').insert(version)).error?.code).toBe('42501')
    // Its own key on our note: the note is no row of its account.
    expect((await other.client.from('note_versions').insert({ ...version, user_pubkey: other.account.pubkey })).error?.code).toBe('23503')
    await other.client.from('note_versions').delete().eq('note_id', noteId)
    const kept = await owner.client.from('note_versions').select('id', { count: 'exact', head: true }).eq('note_id', noteId)
    expect(kept.count).toBe(1)
  })
})

describe('objects that are not what we stored', () => {
  it('fails cleanly on tampered, truncated and foreign-key objects and never answers their bytes', async () => {
    const d = await device()
    const plain = randomBytes(500)
    const good = encryptBlob(plain, contentKey)
    const flipped = good.slice()
    flipped[flipped.length - 1] ^= 1
    const cases: [string, Uint8Array][] = [
      ['a flipped tag byte', flipped],
      ['a truncated object', good.slice(0, 30)],
      ['sealed under another key', encryptBlob(plain, randomBytes(32))],
      ['plaintext posing as an object', plain],
    ]
    for (const [name, bytes] of cases) {
      const uuid = crypto.randomUUID()
      expect((await d.client.storage.from(BLOB_BUCKET).upload(`${d.account.pubkey}/${uuid}`, bytes)).error, name).toBeNull()
      await expect(d.stores.images.getImage(uuid), name).rejects.toBeInstanceOf(BlobDecryptionError)
      await expect(d.stores.attachments.getAttachment(uuid), name).rejects.toBeInstanceOf(BlobDecryptionError)
      expect(await db.imageCache.get(uuid), name).toBeUndefined()
      expect(await db.attachmentCache.get(uuid), name).toBeUndefined()
    }
  })
})

describe('objects swapped by the storage', () => {
  it('refuses a new object read under another uuid, and still reads objects stored before blobs were bound', async () => {
    const d = await device()
    const bucket = d.client.storage.from(BLOB_BUCKET)
    const [shown, swapped] = [randomBytes(700), randomBytes(700)]
    const target = await d.stores.images.uploadImage(shown)
    const source = await d.stores.images.uploadImage(swapped)
    await vi.waitFor(async () => expect((await Promise.all([target, source].map((u) => d.stores.images.rowOf(u)))).map((r) => r?.pendingUpload)).toEqual([0, 0]))
    // The service puts the other picture's object under this one's name.
    const other = await bucket.download(`${d.account.pubkey}/${source}`)
    expect(other.error).toBeNull()
    expect((await bucket.remove([`${d.account.pubkey}/${target}`])).error).toBeNull()
    expect((await bucket.upload(`${d.account.pubkey}/${target}`, new Uint8Array(await other.data!.arrayBuffer()))).error).toBeNull()
    await db.imageCache.clear()
    await expect(d.stores.images.getImage(target)).rejects.toBeInstanceOf(BlobDecryptionError)
    expect(await db.imageCache.get(target)).toBeUndefined()
    expect(await sha256Hex((await d.stores.images.getImage(source))!)).toBe(await sha256Hex(swapped))
    // A settle does not take the swapped bytes for ours either.
    await db.imageCache.put({ id: target, data: shown, cachedAt: new Date().toISOString() })
    await db.imageDedup.where('uuid').equals(target).modify({ pendingUpload: 1 })
    expect(await d.stores.images.upload(target)).toBe('given-up')

    // An object of the older unbound form stays readable, as a picture and as an attachment.
    const old = crypto.randomUUID()
    const oldBytes = randomBytes(400)
    expect((await bucket.upload(`${d.account.pubkey}/${old}`, encryptBlob(oldBytes, contentKey))).error).toBeNull()
    expect(await d.stores.images.getImage(old)).toEqual(oldBytes)
    const oldFile = crypto.randomUUID()
    const blob = encodeAttachmentBlob({ name: 'old.txt', mime: 'text/plain', size: 3 }, new Uint8Array([1, 2, 3]))
    expect((await bucket.upload(`${d.account.pubkey}/${oldFile}`, encryptBlob(blob, contentKey))).error).toBeNull()
    expect(await d.stores.attachments.getAttachment(oldFile)).toEqual({ meta: { name: 'old.txt', mime: 'text/plain', size: 3 }, data: new Uint8Array([1, 2, 3]) })
  })
  it('refuses an object of the older unbound form put under the name of a picture stored bound (a downgrade)', async () => {
    const d = await device()
    const bucket = d.client.storage.from(BLOB_BUCKET)
    const target = await d.stores.images.uploadImage(randomBytes(700))
    await vi.waitFor(async () => expect((await d.stores.images.rowOf(target))?.pendingUpload).toBe(0))
    // An object stored before blobs were bound, which the service copies over the new one.
    const old = crypto.randomUUID()
    const oldBytes = randomBytes(500)
    expect((await bucket.upload(`${d.account.pubkey}/${old}`, encryptBlob(oldBytes, contentKey))).error).toBeNull()
    const copied = await bucket.download(`${d.account.pubkey}/${old}`)
    expect((await bucket.remove([`${d.account.pubkey}/${target}`])).error).toBeNull()
    expect((await bucket.upload(`${d.account.pubkey}/${target}`, new Uint8Array(await copied.data!.arrayBuffer()))).error).toBeNull()
    await db.imageCache.clear()
    await expect(d.stores.images.getImage(target)).rejects.toBeInstanceOf(BlobDecryptionError)
    expect(await db.imageCache.get(target)).toBeUndefined()
    expect(await d.stores.images.getImage(old)).toEqual(oldBytes)
  })
})

describe("the account's figures after the sweep", () => {
  it('match a recount when the device deleting a picture had not charged for it', async () => {
    const cases: [string, (d: Device) => Promise<string>][] = [
      [
        'downloaded from another device',
        async (d) => {
          const uploader = await device(d.account)
          const uuid = await uploadedPicture(uploader)
          await Promise.all([db.imageCache.clear(), db.imageDedup.clear()])
          expect((await d.stores.images.getImage(uuid))?.length).toBe(3000)
          return uuid
        },
      ],
      [
        'dropped while its upload still waited',
        async (d) => {
          const uuid = crypto.randomUUID()
          const data = randomBytes(3000)
          await db.imageCache.put({ id: uuid, data, cachedAt: new Date().toISOString() })
          await db.imageDedup.put({ hash: `h-${uuid}`, uuid, encryptedSize: 0, pendingUpload: 1 })
          return uuid
        },
      ],
    ]
    for (const [name, arrange] of cases) {
      const d = await device()
      const uuid = await arrange(d)
      const id = crypto.randomUUID()
      const body = `![](ml:img/${uuid})`
      await db.notes.put(note(id, ''))
      await releaseDroppedBlobs(d.stores, { oldBody: body, newBody: '', noteId: id, versionBodies: async () => [] })
      expect(await db.blobGC.get(uuid), name).toBeDefined()
      // The waiting upload goes through after all, as it would on the next good run.
      await d.stores.images.processPendingUploads()
      await sweepBlobGC(d.stores, Date.now() + BLOB_GRACE_MS + 1000, { contentKey })
      expect(await objectNames(d), name).toEqual([])
      expect(await imageBytes(d), name).toBe(0)
    }
  })
})

describe('a picture shared by two notes', () => {
  it("is not swept while another live note's history version shows it, and is once that note is deleted", async () => {
    const d = await device()
    const uuid = await uploadedPicture(d)
    const shown = `![](ml:img/${uuid})`
    // Note B showed the picture when its version was taken, then dropped it while note A (the
    // same bytes pasted, so the same blob) still showed it; now A drops it too.
    const b = note(crypto.randomUUID(), shown)
    const sealedB = encryptNote(b, contentKey)
    expect((await d.client.from('notes').insert({ id: b.id, user_pubkey: d.account.pubkey, ciphertext: bytesToBase64(sealedB.ciphertext), nonce: bytesToBase64(sealedB.nonce) })).error).toBeNull()
    expect((await d.client.from('note_versions').insert({ note_id: b.id, user_pubkey: d.account.pubkey, ciphertext: bytesToBase64(sealedB.ciphertext), nonce: bytesToBase64(sealedB.nonce) })).error).toBeNull()
    await db.notes.put({ ...b, body: 'B' })
    const a = note(crypto.randomUUID(), 'A')
    await db.notes.put(a)
    await releaseDroppedBlobs(d.stores, { oldBody: shown, newBody: 'A', noteId: a.id, versionBodies: async () => [] })
    expect(await db.blobGC.get(uuid)).toBeDefined()

    await sweepBlobGC(d.stores, Date.now() + BLOB_GRACE_MS + 1000, { contentKey })
    expect(await objectNames(d)).toContain(uuid)
    expect(await db.blobGC.get(uuid)).toBeUndefined()
    expect(await d.stores.images.listPendingGC()).not.toContain(uuid)

    // Versions of a note deleted for good keep nothing: that note cannot be restored any more.
    await db.notes.update(b.id, { deleted: 1 })
    await releaseDroppedBlobs(d.stores, { oldBody: shown, newBody: 'A', noteId: a.id, versionBodies: async () => [] })
    await sweepBlobGC(d.stores, Date.now() + BLOB_GRACE_MS + 1000, { contentKey })
    expect(await objectNames(d)).not.toContain(uuid)
    expect(await db.blobGC.get(uuid)).toBeUndefined()
  })

  it('removes nothing while the versions cannot all be read', async () => {
    const d = await device()
    const uuid = await uploadedPicture(d)
    const shown = `![](ml:img/${uuid})`
    const b = note(crypto.randomUUID(), 'B')
    const sealedB = encryptNote(b, contentKey)
    expect((await d.client.from('notes').insert({ id: b.id, user_pubkey: d.account.pubkey, ciphertext: bytesToBase64(sealedB.ciphertext), nonce: bytesToBase64(sealedB.nonce) })).error).toBeNull()
    expect((await d.client.from('note_versions').insert({ note_id: b.id, user_pubkey: d.account.pubkey, ciphertext: bytesToBase64(sealedB.ciphertext), nonce: bytesToBase64(sealedB.nonce) })).error).toBeNull()
    await db.notes.put(b)
    const a = note(crypto.randomUUID(), 'A')
    await db.notes.put(a)
    await releaseDroppedBlobs(d.stores, { oldBody: shown, newBody: 'A', noteId: a.id, versionBodies: async () => [] })
    await sweepBlobGC(d.stores, Date.now() + BLOB_GRACE_MS + 1000, { contentKey: randomBytes(32) })
    expect(await objectNames(d)).toContain(uuid)
    expect(await db.blobGC.get(uuid)).toBeDefined()
  })
})

describe('a picture only a version queued on this device shows', () => {
  // A note made offline: its versions wait here for its first push.
  async function offlineNoteWithQueuedVersion(d: Device, shown: string) {
    const a = { ...note(crypto.randomUUID(), shown), dirty: 1 as const }
    await queueVersion(a, contentKey, `hash-${a.id}`)
    await db.notes.put({ ...a, body: 'A' })
    return a
  }

  it('is neither let go by the edit that drops it nor swept, and goes once the note is deleted for good', async () => {
    const d = await device()
    const uuid = await uploadedPicture(d)
    const shown = `![](ml:img/${uuid})`
    const a = await offlineNoteWithQueuedVersion(d, shown)
    await releaseDroppedBlobs(d.stores, { oldBody: shown, newBody: 'A', noteId: a.id, versionBodies: () => versionBodies(d.client, contentKey, a.id) })
    expect(await db.blobGC.get(uuid)).toBeUndefined()

    // Another note let the same blob go: the sweep keeps it for the queued version, and revives it.
    const b = note(crypto.randomUUID(), 'B')
    await db.notes.put(b)
    await releaseDroppedBlobs(d.stores, { oldBody: shown, newBody: 'B', noteId: b.id, versionBodies: async () => [] })
    expect(await db.blobGC.get(uuid)).toBeDefined()
    await sweepBlobGC(d.stores, Date.now() + BLOB_GRACE_MS + 1000, { contentKey })
    expect(await objectNames(d)).toContain(uuid)
    expect(await db.blobGC.get(uuid)).toBeUndefined()

    await db.notes.update(a.id, { deleted: 1 })
    await releaseDroppedBlobs(d.stores, { oldBody: shown, newBody: 'B', noteId: b.id, versionBodies: async () => [] })
    await sweepBlobGC(d.stores, Date.now() + BLOB_GRACE_MS + 1000, { contentKey })
    expect(await objectNames(d)).not.toContain(uuid)
  })

  it('is still kept, and others still go, while another queued version cannot be read (it shows nothing)', async () => {
    const d = await device()
    const [kept, gone] = [await uploadedPicture(d), await uploadedPicture(d)]
    const a = await offlineNoteWithQueuedVersion(d, `![](ml:img/${kept})`)
    const broken = await offlineNoteWithQueuedVersion(d, 'A')
    await db.versionQueue.where('noteId').equals(broken.id).modify({ ciphertext: bytesToBase64(randomBytes(64)) })
    expect(await versionBodies(d.client, contentKey, broken.id)).toEqual([])
    expect(await versionBodies(d.client, contentKey, a.id)).toEqual([`![](ml:img/${kept})`])
    const b = note(crypto.randomUUID(), 'B')
    await db.notes.put(b)
    const both = `![](ml:img/${kept}) ![](ml:img/${gone})`
    await releaseDroppedBlobs(d.stores, { oldBody: both, newBody: 'B', noteId: b.id, versionBodies: async () => [] })
    await sweepBlobGC(d.stores, Date.now() + BLOB_GRACE_MS + 1000, { contentKey })
    const names = await objectNames(d)
    expect([names.includes(kept), names.includes(gone)]).toEqual([true, false])
    expect(await db.blobGC.count()).toBe(0)
  })
})

describe('races', () => {
  it('stores the same bytes pasted at once in two tabs as one object, charged once', async () => {
    const account = newPhraseAccount()
    // Tab 1's charge for its upload is held until tab 2 has settled the same object.
    let releaseCharge = () => {}
    const chargeHeld = new Promise<void>((resolve) => (releaseCharge = resolve))
    const client1 = await phraseClient(server, account, {
      fetch: async (input, init) => {
        const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url
        if (url.includes('/rpc/adjust_blob_bytes')) await chargeHeld
        return fetch(input, init)
      },
    })
    const d: Device = { account, client: client1, stores: { images: new ImageStore({ client: client1, contentKey, pubkey: account.pubkey }), attachments: new AttachmentStore({ client: client1, contentKey, pubkey: account.pubkey }) } }
    const tab2 = new ImageStore({ client: await phraseClient(server, account), contentKey, pubkey: account.pubkey })
    const bytes = randomBytes(4000)
    const first = await d.stores.images.put(await sha256Hex(bytes), bytes, (id) => ({ id, data: bytes, cachedAt: new Date().toISOString() }))
    const uuids = [first.uuid, ...(await Promise.all([tab2.uploadImage(bytes), d.stores.images.uploadImage(bytes)]))]
    expect(new Set(uuids).size).toBe(1)
    await vi.waitFor(async () => expect(await objectNames(d)).toEqual([uuids[0]]))
    await tab2.processPendingUploads()
    expect((await tab2.rowOf(uuids[0]))?.pendingUpload).toBe(0)
    releaseCharge()
    // Tab 1's own upload finishes: its charge must not count the object a second time.
    expect(await first.uploaded).toBe('uploaded')
    const charged = await imageBytes(d)
    expect((await d.client.rpc('recalculate_my_quota', { p_pending_gc: [] })).error).toBeNull()
    expect(charged).toBe(await imageBytes(d))
  })

  it('keeps the newest 50 versions of a note when 70 arrive at once', async () => {
    const d = await device()
    const n = note(crypto.randomUUID(), 'v')
    const sealed = encryptNote(n, contentKey)
    expect((await d.client.from('notes').insert({ id: n.id, user_pubkey: d.account.pubkey, ciphertext: bytesToBase64(sealed.ciphertext), nonce: bytesToBase64(sealed.nonce) })).error).toBeNull()
    const results = await Promise.all(
      Array.from({ length: 70 }, (_, i) => d.client.from('note_versions').insert({ note_id: n.id, user_pubkey: d.account.pubkey, ciphertext: `c${i}`, nonce: 'n' }).select('id, created_at')),
    )
    const inserted = results.map((r) => {
      expect(r.error).toBeNull()
      return r.data![0] as { id: string; created_at: string }
    })
    const newest = [...inserted].sort((a, b) => (a.created_at < b.created_at ? 1 : -1)).slice(0, 50)
    expect(new Set(inserted.map((r) => r.created_at)).size).toBe(70)
    const kept = await d.client.from('note_versions').select('id').eq('note_id', n.id).order('created_at', { ascending: false })
    expect(kept.data!.map((r) => r.id)).toEqual(newest.map((r) => r.id))
  })
})
