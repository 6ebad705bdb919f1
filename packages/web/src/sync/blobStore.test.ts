// The picture and attachment stores against the real sync service (build/marrowleaf-sync).
// The local database is one per test file, so a second device is a second signed-in client
// whose local tables start empty (they are cleared before it reads).
import { decryptBlob, randomBytes } from '@marrowleaf/crypto'
import type { SupabaseClient } from '@supabase/supabase-js'
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { db } from '@/store/db'
import { type PhraseAccount, memoryStorage, newPhraseAccount, phraseClient } from '@/test/serviceAccounts'
import { removeDataDir, startSyncServer, type SyncServer } from '@/test/syncServer'
import { decodeAttachmentBlob } from './attachmentBlob'
import { AttachmentStore, BLOB_BUCKET, ImageStore, SIGN_OUT_IN_PROGRESS, sha256Hex } from './blobStore'
import { syncFaults } from './syncFaults'

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 })

let server: SyncServer
let account: PhraseAccount
let deviceA: SupabaseClient
let deviceB: SupabaseClient
const contentKey = randomBytes(32)

beforeAll(async () => {
  Object.assign(globalThis, { localStorage: memoryStorage(), sessionStorage: memoryStorage() })
  server = await startSyncServer()
  account = newPhraseAccount()
  deviceA = await phraseClient(server, account)
  deviceB = await phraseClient(server, account)
})

afterAll(async () => {
  await server?.stop()
  removeDataDir(server.dataDir)
})

beforeEach(async () => {
  await clearLocal()
  await server.hook('faults', { clear: true })
})

async function clearLocal() {
  await Promise.all([db.imageCache.clear(), db.imageDedup.clear(), db.attachmentCache.clear(), db.attachmentDedup.clear(), db.blobGC.clear()])
}

const images = (client: SupabaseClient, key = contentKey) => new ImageStore({ client, contentKey: key, pubkey: account.pubkey })
const attachments = (client: SupabaseClient) => new AttachmentStore({ client, contentKey, pubkey: account.pubkey })

async function objectNames(client: SupabaseClient): Promise<string[]> {
  const { data, error } = await client.storage.from(BLOB_BUCKET).list(account.pubkey, { limit: 1000 })
  expect(error).toBeNull()
  return (data ?? []).map((o) => o.name)
}

/** Resolves once the background upload of `uuid` has put its object in the bucket. */
async function waitForObject(client: SupabaseClient, uuid: string) {
  await vi.waitFor(async () => expect(await objectNames(client)).toContain(uuid))
}

async function rawObject(client: SupabaseClient, uuid: string): Promise<Uint8Array> {
  const { data, error } = await client.storage.from(BLOB_BUCKET).download(`${account.pubkey}/${uuid}`)
  expect(error).toBeNull()
  return new Uint8Array(await data!.arrayBuffer())
}

describe('ImageStore', () => {
  it('stores a picture pasted twice once, and another device reads the same bytes', async () => {
    const picture = randomBytes(3000)
    const store = images(deviceA)
    const first = await store.uploadImage(picture)
    const second = await store.uploadImage(picture.slice())
    expect(second).toBe(first)
    expect(await db.imageDedup.count()).toBe(1)
    await waitForObject(deviceA, first)
    expect((await objectNames(deviceA)).filter((n) => n === first)).toHaveLength(1)
    // Only ciphertext reaches the service.
    const stored = await rawObject(deviceA, first)
    expect(stored).not.toEqual(picture)
    expect(decryptBlob(stored, contentKey)).toEqual(picture)

    await clearLocal()
    const onB = await images(deviceB).getImage(first)
    expect(await sha256Hex(onB!)).toBe(await sha256Hex(picture))
    expect(await db.imageCache.get(first)).toBeDefined()
  })

  it('answers null for a picture whose object was removed, and for ids that are no UUID', async () => {
    const store = images(deviceA)
    const uuid = await store.uploadImage(randomBytes(500))
    await waitForObject(deviceA, uuid)
    expect((await deviceA.storage.from(BLOB_BUCKET).remove([`${account.pubkey}/${uuid}`])).error).toBeNull()
    await clearLocal()
    expect(await store.getImage(uuid)).toBeNull()
    expect(syncFaults().at(-1)).toMatchObject({ step: 'file-down', status: 404 })
    for (const bad of ['../x', `${uuid}/../..`, 'not-a-uuid', '']) expect(await store.getImage(bad)).toBeNull()
  })

  it('refuses to store while the content key is cleared for a sign-out', async () => {
    const cleared = new Uint8Array(32)
    await expect(images(deviceA, cleared).uploadImage(randomBytes(100))).rejects.toThrow(SIGN_OUT_IN_PROGRESS)
    expect(await db.imageDedup.count()).toBe(0)
  })

  it('gives up an upload the service refuses as too large and keeps the local copy', async () => {
    await server.hook('faults', { path: '/storage/v1/object', method: 'POST', status: 413, times: 1 })
    const reports: string[] = []
    const store = new ImageStore({ client: deviceA, contentKey, pubkey: account.pubkey, onBackgroundError: (m) => reports.push(m) })
    const uuid = await store.uploadImage(randomBytes(800))
    await vi.waitFor(async () => expect((await store.rowOf(uuid))?.pendingUpload).toBe(2))
    expect(reports).toHaveLength(1)
    expect(await db.imageCache.get(uuid)).toBeDefined()
    expect(await objectNames(deviceA)).not.toContain(uuid)
  })

  it('gives up a blob whose name holds other content on the service, keeping the local copy', async () => {
    const store = images(deviceA)
    const uuid = await store.uploadImage(randomBytes(600))
    await waitForObject(deviceA, uuid)
    // Another object of that name: the row says waiting, the bytes there are not ours.
    await store.dropLocal(uuid)
    await db.imageCache.put({ id: uuid, data: randomBytes(600), cachedAt: new Date().toISOString() })
    await db.imageDedup.put({ hash: 'other', uuid, encryptedSize: 0, pendingUpload: 1 })
    expect(await store.upload(uuid)).toBe('given-up')
    expect((await store.rowOf(uuid))?.pendingUpload).toBe(2)
    expect(await db.imageCache.get(uuid)).toBeDefined()
  })
})

describe('AttachmentStore', () => {
  it('round-trips name, media type and bytes through the service', async () => {
    const bytes = randomBytes(4096)
    const store = attachments(deviceA)
    const { uuid, meta, uploaded } = await store.uploadAttachment({ name: 'report näme.pdf', type: 'application/pdf', bytes })
    expect(meta).toEqual({ name: 'report näme.pdf', mime: 'application/pdf', size: 4096 })
    await uploaded.catch(() => undefined)
    await waitForObject(deviceA, uuid)
    const again = await store.uploadAttachment({ name: 'copy.pdf', type: '', bytes: bytes.slice() })
    expect(again.uuid).toBe(uuid)
    expect(again.meta).toEqual({ name: 'copy.pdf', mime: 'application/octet-stream', size: 4096 })

    const plain = decodeAttachmentBlob(decryptBlob(await rawObject(deviceA, uuid), contentKey))
    expect(plain.meta).toEqual(meta)
    await clearLocal()
    const onB = await attachments(deviceB).getAttachment(uuid)
    expect(onB!.meta).toEqual(meta)
    expect(onB!.data).toEqual(bytes)
  })
})
