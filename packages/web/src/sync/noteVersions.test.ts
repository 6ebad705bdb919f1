// History versions against the real sync service (build/marrowleaf-sync): the cadence, the
// local queue and its drain, the service's 50 per item, and restores.
import { bytesToBase64, encryptNote, randomBytes } from '@marrowleaf/crypto'
import type { SupabaseClient } from '@supabase/supabase-js'
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { type NoteRecord, db } from '@/store/db'
import { type PhraseAccount, claimsOf, newPhraseAccount, phraseClient, useSyncServer } from '@/test/serviceAccounts'
import {
  EDIT_GAP_MS,
  RESTORE_FAILED,
  RESTORE_SNAPSHOT_FAILED,
  type VersionContext,
  drainVersionQueue,
  listVersions,
  offerEdit,
  queueVersion,
  restartVersionSession,
  restoreVersion,
  saveVersion,
  takesVersion,
  versionHash,
} from './noteVersions'
import { setSyncPaused } from './syncPause'

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 })

const server = useSyncServer({ pageStorage: true })
let account: PhraseAccount
let client: SupabaseClient
let ctx: VersionContext
const contentKey = randomBytes(32)
/** Runs once, just before the next version insert is sent (another device acting meanwhile). */
let beforeNextVersionInsert: (() => Promise<void>) | null = null

beforeAll(async () => {
  account = newPhraseAccount()
  client = await phraseClient(server, account, {
    fetch: async (input, init) => {
      const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url
      if (init?.method === 'POST' && url.includes('/rest/v1/note_versions') && beforeNextVersionInsert) {
        const hook = beforeNextVersionInsert
        beforeNextVersionInsert = null
        await hook()
      }
      return fetch(input, init)
    },
  })
  ctx = { client, pubkey: account.pubkey, contentKey }
})

beforeEach(async () => {
  localStorage.clear()
  await Promise.all([db.notes.clear(), db.versionQueue.clear(), db.blobGC.clear()])
})

const at = new Date().toISOString()
function item(body: string, change: Partial<NoteRecord> = {}): NoteRecord {
  return { id: crypto.randomUUID(), title: 'Plans', body, tags: ['a'], createdAt: at, updatedAt: at, dirty: 0, deleted: 0, trashed: 0, starred: 0, locked: 0, pinProtected: 0, folderId: null, ...change }
}

/** The item as the service and this device both hold it after its first push. */
async function synced(note: NoteRecord): Promise<NoteRecord> {
  const { ciphertext, nonce } = encryptNote(note, contentKey)
  const { error } = await client.from('notes').insert({ id: note.id, user_pubkey: account.pubkey, ciphertext: bytesToBase64(ciphertext), nonce: bytesToBase64(nonce) })
  expect(error).toBeNull()
  const row = { ...note, syncedNonce: bytesToBase64(nonce) }
  await db.notes.put(row)
  return row
}

async function serviceCount(noteId: string): Promise<number> {
  const { count, error } = await client.from('note_versions').select('id', { count: 'exact', head: true }).eq('note_id', noteId)
  expect(error).toBeNull()
  return count ?? -1
}

const MIN = 60_000

describe('when an edit takes a version', () => {
  it.each<[string, [number, number, number][], boolean[]]>([
    // [before length, after length, minutes since the first edit] per edit
    ['three edits 2 min apart, a fourth 6 min later', [[10, 11, 0], [11, 12, 2], [12, 13, 4], [13, 14, 10]], [true, false, false, true]],
    ['one version every 10 min while typing', [[10, 11, 0], [11, 12, 4], [12, 13, 8], [13, 14, 10.5]], [true, false, false, true]],
    ['a big cut 40 s after the last version', [[500, 501, 0], [501, 100, 40 / 60]], [true, true]],
    ['a big cut 20 s after the last version', [[500, 501, 0], [501, 100, 20 / 60]], [true, false]],
    ['a cut to just over half', [[500, 501, 0], [501, 251, 1]], [true, false]],
  ])('%s', (_, edits, expected) => {
    const id = crypto.randomUUID()
    const start = 1_000_000
    const taken = edits.map(([from, to, minutes]) =>
      takesVersion({ id, title: '', body: 'x'.repeat(from), tags: [] }, { id, title: '', body: 'x'.repeat(to), tags: [] }, start + minutes * MIN),
    )
    expect(taken).toEqual(expected)
  })

  it('pushes the state before the edit, once per content', async () => {
    const note = await synced(item('First draft'))
    const t0 = Date.now()
    await offerEdit(ctx, note, { ...note, body: 'Second' }, t0)
    await offerEdit(ctx, { ...note, body: 'Second' }, { ...note, body: 'Third' }, t0 + 2 * MIN)
    await offerEdit(ctx, { ...note, body: 'Third' }, { ...note, body: 'Fourth' }, t0 + 4 * MIN)
    expect(await serviceCount(note.id)).toBe(1)
    expect((await listVersions(client, contentKey, note.id)).map((v) => v.body)).toEqual(['First draft'])
    await offerEdit(ctx, { ...note, body: 'Fourth' }, { ...note, body: 'Fifth' }, t0 + 4 * MIN + EDIT_GAP_MS)
    expect((await listVersions(client, contentKey, note.id)).map((v) => v.body)).toEqual(['Fourth', 'First draft'])
    // The same content again makes no second version.
    restartVersionSession(note.id)
    await offerEdit(ctx, { ...note, body: 'Fourth' }, { ...note, body: 'Sixth' }, t0 + 20 * MIN)
    expect(await serviceCount(note.id)).toBe(3)
  })
})

describe('the local queue', () => {
  it('keeps the versions of an item created offline and sends them after its first push', async () => {
    const note = item('Written on the train', { dirty: 1 })
    await db.notes.put(note)
    await offerEdit(ctx, note, { ...note, body: 'Changed' })
    expect(await db.versionQueue.count()).toBe(1)
    await drainVersionQueue(client, account.pubkey, contentKey)
    expect(await db.versionQueue.count()).toBe(1)
    await synced(note)
    await drainVersionQueue(client, account.pubkey, contentKey)
    expect(await db.versionQueue.count()).toBe(0)
    expect((await listVersions(client, contentKey, note.id)).map((v) => v.body)).toEqual(['Written on the train'])
  })

  it('drops queued rows the service will never take, and rows of items gone here', async () => {
    const absent = item('Never reached the service', { syncedNonce: 'bm9uY2U=' })
    await db.notes.put(absent)
    const gone = item('Deleted here')
    // A sound version, so it is the service's refusal (23503) that drops it.
    const sealed = encryptNote(absent, contentKey)
    await db.versionQueue.bulkAdd([
      { noteId: absent.id, hash: 'h1', ciphertext: bytesToBase64(sealed.ciphertext), nonce: bytesToBase64(sealed.nonce), queuedAt: at },
      { noteId: gone.id, hash: 'h2', ciphertext: 'Yw==', nonce: 'bg==', queuedAt: at },
    ])
    await drainVersionQueue(client, account.pubkey, contentKey)
    expect(await db.versionQueue.count()).toBe(0)
  })

  it('drops a queued version that does not open instead of sending it, and sends the sound ones after it', async () => {
    const note = await synced(item('Both queued'))
    const foreign = encryptNote({ ...note, body: 'sealed under another key' }, randomBytes(32))
    await db.versionQueue.add({ noteId: note.id, hash: 'h-foreign', ciphertext: bytesToBase64(foreign.ciphertext), nonce: bytesToBase64(foreign.nonce), queuedAt: at })
    await queueVersion(note, contentKey, await versionHash(note))
    await drainVersionQueue(client, account.pubkey, contentKey)
    expect(await db.versionQueue.count()).toBe(0)
    expect(await serviceCount(note.id)).toBe(1)
    expect((await listVersions(client, contentKey, note.id)).map((v) => v.body)).toEqual(['Both queued'])
  })

  it('sends nothing while sync is paused', async () => {
    const note = await synced(item('Paused words'))
    setSyncPaused(true)
    expect(await saveVersion(client, account.pubkey, contentKey, note)).toEqual({ ok: false, code: 'below_version_floor', message: 'client below release floor' })
    await offerEdit(ctx, note, { ...note, body: 'x' })
    expect(await db.versionQueue.count()).toBe(1)
    await drainVersionQueue(client, account.pubkey, contentKey)
    expect(await serviceCount(note.id)).toBe(0)
    setSyncPaused(false)
    await drainVersionQueue(client, account.pubkey, contentKey)
    expect(await serviceCount(note.id)).toBe(1)
  })

  it('refuses to encrypt with a cleared key', async () => {
    const note = await synced(item('Words'))
    expect(await saveVersion(client, account.pubkey, new Uint8Array(32), note)).toMatchObject({ ok: false, code: 'signed_out' })
  })
})

describe('during an auth outage', () => {
  // supabase-js keeps answering a failed refresh from its cache for this long.
  const REFRESH_FAILURE_COOLDOWN_MS = 60_000

  it('keeps the versions of an edit and of the queue until the session is back, and sends each once', { timeout: 180_000 }, async () => {
    const { access_token_ttl: ttl } = (await server.hook('limits', {})) as { access_token_ttl: number }
    await server.hook('limits', { access_token_ttl: 2 })
    const refused = vi.fn()
    try {
      const outage = await phraseClient(server, account)
      const note = await synced(item('Before the outage'))
      await queueVersion({ ...note, body: 'Queued before the outage' }, contentKey, 'queued-before')
      const token = (await outage.auth.getSession()).data.session!.access_token
      await server.hook('faults', { path: '/auth/v1/token', method: 'POST', status: 500 })
      await expect.poll(() => claimsOf(token).exp * 1000 < Date.now(), { timeout: 20_000 }).toBe(true)
      // What the service answers a table write sent under the public key meanwhile.
      const bare = await outage.from('note_versions').insert({ note_id: note.id, user_pubkey: account.pubkey, ciphertext: 'Yw==', nonce: 'bg==' })
      expect(bare.error?.code).toBe('42501')

      const t0 = Date.now()
      const outageCtx: VersionContext = { client: outage, pubkey: account.pubkey, contentKey, onRefused: refused }
      await offerEdit(outageCtx, note, { ...note, body: 'Edited in the outage' }, t0)
      await drainVersionQueue(outage, account.pubkey, contentKey)
      expect(await db.versionQueue.count()).toBe(2)
      expect(await serviceCount(note.id)).toBe(0)
      // Nor does a read stand for "no versions" while the session is out.
      await expect(listVersions(outage, contentKey, note.id)).rejects.toThrow()

      await server.hook('faults', { clear: true })
      vi.useFakeTimers({ toFake: ['Date'], now: Date.now() + REFRESH_FAILURE_COOLDOWN_MS + 1_000 })
      await drainVersionQueue(outage, account.pubkey, contentKey)
      expect(await db.versionQueue.count()).toBe(0)
      expect((await listVersions(client, contentKey, note.id)).map((v) => v.body).sort()).toEqual(['Before the outage', 'Queued before the outage'])
      // The edit's pending version went with the queue: a later edit does not send it again.
      await offerEdit(outageCtx, { ...note, body: 'Edited in the outage' }, { ...note, body: 'And after it' }, t0 + 31_000)
      expect(await serviceCount(note.id)).toBe(2)
      expect(refused).not.toHaveBeenCalled()
    } finally {
      vi.useRealTimers()
      await server.hook('faults', { clear: true })
      await server.hook('limits', { access_token_ttl: ttl })
    }
  })
})

describe('the service', () => {
  it('keeps the newest 50 versions of an item', async () => {
    const note = await synced(item('v'))
    for (let i = 0; i < 52; i++) expect(await saveVersion(client, account.pubkey, contentKey, { ...note, body: `version ${i}` })).toEqual({ ok: true })
    const listed = await listVersions(client, contentKey, note.id)
    expect(listed).toHaveLength(50)
    expect(listed[0].body).toBe('version 51')
    expect(listed.at(-1)!.body).toBe('version 2')
  })
})

describe('a version the service hands back under another item', () => {
  it('is not listed, while versions written before ids were sealed in still are', async () => {
    const mine = await synced(item('Mine'))
    const other = await synced(item('Other secret'))
    await saveVersion(client, account.pubkey, contentKey, mine)
    await saveVersion(client, account.pubkey, contentKey, other)
    const { data, error } = await client.from('note_versions').select('ciphertext, nonce').eq('note_id', other.id)
    expect(error).toBeNull()
    const old = encryptNote({ title: 'Plans', body: 'Before ids', tags: [], trashed: false, starred: false, locked: false, pinProtected: false, type: 'note' }, contentKey)
    const copies = [...data!, { ciphertext: bytesToBase64(old.ciphertext), nonce: bytesToBase64(old.nonce) }]
    expect((await client.from('note_versions').insert(copies.map((c) => ({ note_id: mine.id, user_pubkey: account.pubkey, ...c })))).error).toBeNull()
    expect((await listVersions(client, contentKey, mine.id)).map((v) => v.body).sort()).toEqual(['Before ids', 'Mine'])
    expect((await listVersions(client, contentKey, other.id)).map((v) => v.body)).toEqual(['Other secret'])
  })
})

describe('restoreVersion', () => {
  it('brings a version back and keeps the replaced state as a version', async () => {
    const note = await synced(item('The old plan'))
    await saveVersion(client, account.pubkey, contentKey, note)
    await db.notes.update(note.id, { body: 'The new plan', title: 'Now' })
    const [version] = await listVersions(client, contentKey, note.id)
    expect(await restoreVersion(ctx, note.id, version)).toEqual({ ok: true, changed: true })
    expect(await db.notes.get(note.id)).toMatchObject({ body: 'The old plan', title: 'Plans', dirty: 1 })
    expect((await listVersions(client, contentKey, note.id)).map((v) => v.body)).toEqual(['The new plan', 'The old plan'])
  })

  it('fails and changes nothing when another device changed the item meanwhile', async () => {
    const note = await synced(item('Original'))
    await saveVersion(client, account.pubkey, contentKey, note)
    await db.notes.update(note.id, { body: 'Edited here' })
    const [version] = await listVersions(client, contentKey, note.id)
    // A pull writes the other device's text while the snapshot is on its way.
    beforeNextVersionInsert = async () => void (await db.notes.update(note.id, { body: 'Edited on the laptop' }))
    expect(await restoreVersion(ctx, note.id, version)).toEqual({ ok: false, error: RESTORE_FAILED })
    expect((await db.notes.get(note.id))!.body).toBe('Edited on the laptop')
  })

  it('restores nothing when the current state cannot be kept first', async () => {
    const note = await synced(item('Original'))
    await saveVersion(client, account.pubkey, contentKey, note)
    await db.notes.update(note.id, { body: 'Edited' })
    const [version] = await listVersions(client, contentKey, note.id)
    setSyncPaused(true)
    expect(await restoreVersion(ctx, note.id, version)).toEqual({ ok: false, error: RESTORE_SNAPSHOT_FAILED })
    setSyncPaused(false)
    expect((await db.notes.get(note.id))!.body).toBe('Edited')
  })
})

describe('versions and blobs', () => {
  it('takes the pictures of a pushed version off the deletion queue', async () => {
    const picture = crypto.randomUUID()
    const note = await synced(item(`Trip ![](ml:img/${picture})`))
    await db.blobGC.put({ uuid: picture, kind: 'image', size: 0, enqueuedAt: at })
    await client.from('pending_blob_gc').insert({ user_pubkey: account.pubkey, uuid: picture })
    expect(await saveVersion(client, account.pubkey, contentKey, note)).toEqual({ ok: true })
    expect(await db.blobGC.get(picture)).toBeUndefined()
    const { data } = await client.from('pending_blob_gc').select('uuid').eq('uuid', picture)
    expect(data).toEqual([])
  })

  it('takes the pictures of a queued version off the deletion queue when the drain sends it', async () => {
    const picture = crypto.randomUUID()
    const note = item(`Offline trip ![](ml:img/${picture})`, { dirty: 1 })
    await db.notes.put(note)
    await queueVersion(note, contentKey, await versionHash(note))
    // Another item let the same picture go meanwhile.
    await db.blobGC.put({ uuid: picture, kind: 'image', size: 0, enqueuedAt: at })
    await client.from('pending_blob_gc').insert({ user_pubkey: account.pubkey, uuid: picture })
    await synced(note)
    await drainVersionQueue(client, account.pubkey, contentKey)
    expect(await db.versionQueue.count()).toBe(0)
    expect(await db.blobGC.get(picture)).toBeUndefined()
    const { data } = await client.from('pending_blob_gc').select('uuid').eq('uuid', picture)
    expect(data).toEqual([])
  })
})
