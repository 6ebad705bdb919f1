// The picture and attachment stores against the real sync service (build/marrowleaf-sync).
// The local database is one per test file, so a second device is a second signed-in client
// whose local tables start empty (they are cleared before it reads).
import { decryptBoundBlob, encryptBlob, encryptBoundBlob, newBoundBlobId, randomBytes } from '@marrowleaf/crypto'
import type { SupabaseClient } from '@supabase/supabase-js'
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { db, readAuthLog } from '@/store/db'
import { type PhraseAccount, newPhraseAccount, phraseClient, useSyncServer } from '@/test/serviceAccounts'
import { decodeAttachmentBlob, encodeAttachmentBlob } from './attachmentBlob'
import { AttachmentStore, BLOB_BUCKET, BlobDecryptionError, ImageStore, SIGN_OUT_IN_PROGRESS, type UploadRefusal, sha256Hex } from './blobStore'
import { syncFaults } from '@/account/syncFaults'
import { setSyncPaused } from './syncPause'

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 })

const server = useSyncServer({ pageStorage: true })
let account: PhraseAccount
let deviceA: SupabaseClient
let deviceB: SupabaseClient
const contentKey = randomBytes(32)
/** Device A's storage uploads whose answer is lost after the service stored them (their count). */
let loseUploadAnswers = new Set<number>()
let uploadsSent = 0

beforeAll(async () => {
  account = newPhraseAccount()
  deviceA = await phraseClient(server, account, {
    fetch: async (input, init) => {
      const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url
      const upload = init?.method === 'POST' && url.includes(`/storage/v1/object/${BLOB_BUCKET}/`)
      const n = upload ? ++uploadsSent : 0
      const res = await fetch(input, init)
      if (upload && loseUploadAnswers.has(n)) {
        await res.arrayBuffer()
        throw new TypeError('fetch failed')
      }
      return res
    },
  })
  deviceB = await phraseClient(server, account)
})

beforeEach(async () => {
  await clearLocal()
  await server.hook('faults', { clear: true })
  await server.hook('limits', { max_total_bytes: 500_000_000 })
  setSyncPaused(false)
  loseUploadAnswers = new Set()
})

async function imageBytesOnService(): Promise<number> {
  const { data, error } = await deviceA.from('pubkey_quotas').select('image_bytes').maybeSingle()
  expect(error).toBeNull()
  return Number(data?.image_bytes ?? 0)
}

/** Every object of the account removed and its figures recounted: each test starts from nothing. */
async function emptyBucket() {
  const names = await objectNames(deviceA)
  if (names.length) expect((await deviceA.storage.from(BLOB_BUCKET).remove(names.map((n) => `${account.pubkey}/${n}`))).error).toBeNull()
  expect((await deviceA.rpc('recalculate_my_quota', { p_pending_gc: [] })).error).toBeNull()
}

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
    expect(decryptBoundBlob(stored, contentKey, `${account.pubkey}/${first}`)).toEqual(picture)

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
    const reports: [string, UploadRefusal][] = []
    const store = new ImageStore({ client: deviceA, contentKey, pubkey: account.pubkey, onBackgroundError: (m, refusal) => reports.push([m, refusal]) })
    const uuid = await store.uploadImage(randomBytes(800))
    await vi.waitFor(async () => expect((await store.rowOf(uuid))?.pendingUpload).toBe(2))
    expect(reports.map(([, refusal]) => refusal)).toEqual(['tooLarge'])
    expect(await db.imageCache.get(uuid)).toBeDefined()
    expect(await objectNames(deviceA)).not.toContain(uuid)
  })

  it('gives up an upload whose media type the service refuses, reports it once and keeps the local copy', async () => {
    // A client whose uploads reach the service with a type it refuses.
    const badType = await phraseClient(server, account, {
      fetch: (input, init) => {
        const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url
        if (init?.method !== 'POST' || !url.includes(`/storage/v1/object/${BLOB_BUCKET}/`)) return fetch(input, init)
        const headers = new Headers(init.headers)
        headers.set('content-type', 'x'.repeat(300))
        return fetch(input, { ...init, headers })
      },
    })
    const reports: [string, string, UploadRefusal][] = []
    const store = new AttachmentStore({ client: badType, contentKey, pubkey: account.pubkey, onBackgroundError: (name, m, refusal) => reports.push([name, m, refusal]) })
    const { uuid, uploaded } = await store.uploadAttachment({ name: 'plan.odt', type: 'application/vnd.oasis.opendocument.text', bytes: randomBytes(700) })
    await expect(uploaded).rejects.toThrow('Attachment upload given-up')
    expect((await store.rowOf(uuid))?.pendingUpload).toBe(2)
    await vi.waitFor(() => expect(reports.map(([name, , refusal]) => [name, refusal])).toEqual([['plan.odt', 'badType']]))
    expect(await db.attachmentCache.get(uuid)).toBeDefined()
    // Not retried: the row no longer waits.
    await store.processPendingUploads()
    expect(reports).toHaveLength(1)
    expect(await objectNames(deviceA)).not.toContain(uuid)
  })

  it('gives up a blob whose name holds other content on the service, keeping the local copy', async () => {
    const store = images(deviceA)
    const uuid = await store.uploadImage(randomBytes(600))
    await waitForObject(deviceA, uuid)
    // The first upload has marked its row before the test writes over it.
    await vi.waitFor(async () => expect((await store.rowOf(uuid))?.pendingUpload).toBe(0))
    // Another object of that name: the row says waiting, the bytes there are not ours.
    await store.dropLocal(uuid)
    await db.imageCache.put({ id: uuid, data: randomBytes(600), cachedAt: new Date().toISOString() })
    await db.imageDedup.put({ hash: 'other', uuid, encryptedSize: 0, pendingUpload: 1 })
    // 'skipped' while the first upload still recounts the quota: a second of one blob never runs beside it.
    let outcome = 'skipped'
    await vi.waitFor(async () => expect((outcome = await store.upload(uuid))).not.toBe('skipped'))
    expect(outcome).toBe('given-up')
    expect((await store.rowOf(uuid))?.pendingUpload).toBe(2)
    expect(await db.imageCache.get(uuid)).toBeDefined()
  })
})

describe('the two forms of stored objects', () => {
  it('opens a bound object and one of the older unbound form, each under its own path only', async () => {
    const bucket = deviceB.storage.from(BLOB_BUCKET)
    const put = async (uuid: string, object: Uint8Array) => expect((await bucket.upload(`${account.pubkey}/${uuid}`, object)).error).toBeNull()
    const picture = { bound: newBoundBlobId(), older: crypto.randomUUID(), bytes: randomBytes(900) }
    await put(picture.bound, encryptBoundBlob(picture.bytes, contentKey, `${account.pubkey}/${picture.bound}`))
    await put(picture.older, encryptBlob(picture.bytes, contentKey))
    const file = { bound: newBoundBlobId(), older: crypto.randomUUID(), meta: { name: 'old.txt', mime: 'text/plain', size: 3 }, data: new Uint8Array([1, 2, 3]) }
    const blob = encodeAttachmentBlob(file.meta, file.data)
    await put(file.bound, encryptBoundBlob(blob, contentKey, `${account.pubkey}/${file.bound}`))
    await put(file.older, encryptBlob(blob, contentKey))
    await clearLocal()
    for (const uuid of [picture.bound, picture.older]) expect(await images(deviceA).getImage(uuid), uuid).toEqual(picture.bytes)
    for (const uuid of [file.bound, file.older]) expect(await attachments(deviceA).getAttachment(uuid), uuid).toEqual({ meta: file.meta, data: file.data })

    // The bound picture's bytes under another path (an older name and a bound one) open nowhere.
    const elsewhere = [crypto.randomUUID(), newBoundBlobId()]
    const boundBytes = new Uint8Array(await (await bucket.download(`${account.pubkey}/${picture.bound}`)).data!.arrayBuffer())
    for (const uuid of elsewhere) await put(uuid, boundBytes)
    await clearLocal()
    for (const uuid of elsewhere) await expect(images(deviceA).getImage(uuid), uuid).rejects.toBeInstanceOf(BlobDecryptionError)
  })
})

describe('a download told "Bucket not found"', () => {
  // A device whose next storage reads are answered as the service answers a token without the
  // account's claim; every other request reaches the service.
  let staleReads = 0
  let refreshes = 0
  let deviceC: SupabaseClient
  beforeAll(async () => {
    deviceC = await phraseClient(server, account, {
      fetch: async (input, init) => {
        const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url
        if (url.includes('/auth/v1/token') && url.includes('refresh_token')) refreshes++
        if ((init?.method ?? 'GET') === 'GET' && url.includes('/storage/v1/object/') && url.includes(`${BLOB_BUCKET}/`) && staleReads > 0) {
          staleReads--
          return new Response(JSON.stringify({ statusCode: '404', error: 'Bucket not found', message: 'Bucket not found' }), { status: 400, headers: { 'content-type': 'application/json' } })
        }
        return fetch(input, init)
      },
    })
  })

  it.each<[string, number, boolean, 'bytes' | 'missing' | 'refused']>([
    ['once: the session is refreshed and the download tried again', 1, false, 'bytes'],
    ['also after the refresh: no second refresh, the picture reads as missing', 2, false, 'missing'],
    ['with a refresh the service refuses: the download fails and says why', 1, true, 'refused'],
  ])('%s', async (_name, stale, refuseRefresh, outcome) => {
    const picture = randomBytes(800)
    const uuid = await images(deviceA).uploadImage(picture)
    await waitForObject(deviceA, uuid)
    await clearLocal()
    if (refuseRefresh) await server.hook('faults', { path: '/auth/v1/token', status: 400 })
    staleReads = stale
    refreshes = 0
    const read = images(deviceC).getImage(uuid)
    if (outcome === 'refused') await expect(read).rejects.toThrow('download failed (session refresh failed)')
    else expect(await read).toEqual(outcome === 'bytes' ? picture : null)
    expect(refreshes).toBe(1)
    expect(staleReads).toBe(0)
  })
})

describe('a store of another account than the signed-in one', () => {
  it('keeps its pictures here and makes no service call', async () => {
    const other = newPhraseAccount()
    const store = new ImageStore({ client: deviceA, contentKey, pubkey: other.pubkey })
    const before = uploadsSent
    const uuid = await store.uploadImage(randomBytes(300))
    expect(await store.upload(uuid)).toBe('skipped')
    await store.deleteImage(uuid)
    expect(await store.getImage(crypto.randomUUID())).toBeNull()
    expect(uploadsSent).toBe(before)
    expect(readAuthLog(20).filter((e) => e.event === 'imageStore:ownership-lost')).toEqual([
      expect.objectContaining({ expectedPk: other.pubkey.slice(0, 8) }),
    ])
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

    const plain = decodeAttachmentBlob(decryptBoundBlob(await rawObject(deviceA, uuid), contentKey, `${account.pubkey}/${uuid}`))
    expect(plain.meta).toEqual(meta)
    await clearLocal()
    const onB = await attachments(deviceB).getAttachment(uuid)
    expect(onB!.meta).toEqual(meta)
    expect(onB!.data).toEqual(bytes)
  })
})

describe('upload edges', () => {
  beforeEach(emptyBucket)

  it('charges the account for an upload and credits it on delete', async () => {
    const store = images(deviceA)
    const uuid = await store.uploadImage(randomBytes(1200))
    await vi.waitFor(async () => expect((await store.rowOf(uuid))?.pendingUpload).toBe(0))
    const size = (await store.rowOf(uuid))!.encryptedSize
    expect(await imageBytesOnService()).toBe(size)
    await store.deleteImage(uuid)
    expect(await imageBytesOnService()).toBe(0)
    expect(await objectNames(deviceA)).not.toContain(uuid)
    expect(await db.imageDedup.count()).toBe(0)
  })

  it('settles an existing object of the same content as uploaded', async () => {
    const store = images(deviceA)
    const uuid = await store.uploadImage(randomBytes(900))
    await vi.waitFor(async () => expect((await store.rowOf(uuid))?.pendingUpload).toBe(0))
    // The answer of that upload never arrived: the row still says waiting.
    await db.imageDedup.where('uuid').equals(uuid).modify({ pendingUpload: 1 })
    expect(await store.upload(uuid, await rawObject(deviceA, uuid))).toBe('uploaded')
    await db.imageDedup.where('uuid').equals(uuid).modify({ pendingUpload: 1 })
    expect(await store.upload(uuid)).toBe('uploaded')
    expect((await store.rowOf(uuid))?.pendingUpload).toBe(0)
    expect(await imageBytesOnService()).toBe((await rawObject(deviceA, uuid)).length)
  })

  it('blocks a waiting file that does not fit in the free bytes and uploads the smaller ones', async () => {
    const store = attachments(deviceA)
    setSyncPaused(true)
    const big = await store.uploadAttachment({ name: 'big.bin', bytes: new Uint8Array(12_000_000).map((_, i) => (i * 31) % 251) })
    const small = [await store.uploadAttachment({ name: 'a.txt', bytes: randomBytes(40_000) }), await store.uploadAttachment({ name: 'b.txt', bytes: randomBytes(50_000) })]
    expect(await objectNames(deviceA)).toEqual([])
    setSyncPaused(false)
    await server.hook('limits', { max_total_bytes: 10_000_000 })
    await store.processPendingUploads()
    expect(await store.rowOf(big.uuid)).toMatchObject({ pendingUpload: 1, quotaBlocked: true })
    for (const s of small) expect(await store.rowOf(s.uuid)).toMatchObject({ pendingUpload: 0, quotaBlocked: false })
    expect((await objectNames(deviceA)).sort()).toEqual(small.map((s) => s.uuid).sort())
    expect(await db.attachmentCache.get(big.uuid)).toBeDefined()
  })

  it('uploads each of a dozen pictures once through failing, dropped and lost uploads', async () => {
    await server.hook('faults', { path: '/storage/v1/object', method: 'POST', status: 500, times: 2 })
    await server.hook('faults', { path: '/storage/v1/object', method: 'POST', drop: true, times: 2 })
    loseUploadAnswers = new Set([uploadsSent + 6, uploadsSent + 9])
    const store = images(deviceA)
    const pictures = Array.from({ length: 12 }, (_, i) => randomBytes(700 + i))
    const uuids: string[] = []
    for (const p of pictures) uuids.push(await store.uploadImage(p))
    await vi.waitFor(
      async () => {
        await store.processPendingUploads()
        const rows = await db.imageDedup.toArray()
        expect(rows.filter((r) => r.pendingUpload !== 0)).toEqual([])
      },
      { timeout: 30_000, interval: 200 },
    )
    const names = await objectNames(deviceA)
    expect(names.filter((n) => uuids.includes(n)).sort()).toEqual([...uuids].sort())
    expect(names).toHaveLength(12)
    const charged = await imageBytesOnService()
    expect((await deviceA.rpc('recalculate_my_quota', { p_pending_gc: [] })).data).toBe(true)
    expect(await imageBytesOnService()).toBe(charged)

    await clearLocal()
    const onB = images(deviceB)
    for (const [i, uuid] of uuids.entries()) expect(await sha256Hex((await onB.getImage(uuid))!)).toBe(await sha256Hex(pictures[i]))
  })
})
