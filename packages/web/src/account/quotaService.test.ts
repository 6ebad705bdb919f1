// @vitest-environment jsdom
// The account's storage figures through supabase-js against the local sync service: the
// readers of the devices module, the recount with blobs waiting for deletion left out, and
// what another account and a too long id list get.
import { bytesToHex, deriveAuthPassword, deriveSigningKey, generatePhrase, phraseToSeed, signLinkChallenge } from '@marrowleaf/crypto'
import type { SupabaseClient } from '@supabase/supabase-js'
import { describe, expect, it, vi } from 'vitest'
import { testClient, useSyncServer } from '@/test/serviceAccounts'
import { QUOTA_FALLBACK, fetchQuota, recalculateQuota } from './devices'

const server = useSyncServer()
const DOMAIN = 'accounts.marrowleaf.invalid'

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 })

/** A phrase account signed in with its password, as the application makes one. */
async function account(): Promise<{ client: SupabaseClient; pubkey: string }> {
  const seed = phraseToSeed(generatePhrase())
  const { privateKey, publicKey } = await deriveSigningKey(seed)
  const pubkey = bytesToHex(publicKey)
  const password = deriveAuthPassword(seed)
  const anon = testClient(server)
  expect((await anon.auth.signInAnonymously()).error).toBeNull()
  const uid = (await anon.auth.getSession()).data.session!.user.id
  const signature = bytesToHex(await signLinkChallenge(privateKey, uid))
  expect((await anon.functions.invoke('link-pubkey', { body: { pubkey, signature, authPassword: password } })).error).toBeNull()
  const client = testClient(server)
  expect((await client.auth.signInWithPassword({ email: `${pubkey}@${DOMAIN}`, password })).error).toBeNull()
  return { client, pubkey }
}

const note = (pubkey: string, ciphertext: string, deleted = false) => ({
  id: crypto.randomUUID(),
  user_pubkey: pubkey,
  ciphertext,
  nonce: 'bm9uY2U=',
  ...(deleted ? { deleted_at: new Date().toISOString() } : {}),
})

async function upload(client: SupabaseClient, pubkey: string, id: string, bytes: number) {
  const { error } = await client.storage.from('encrypted-images').upload(`${pubkey}/${id}`, new Uint8Array(bytes), { contentType: 'application/octet-stream' })
  expect(error).toBeNull()
}

describe('the quota through supabase-js', () => {
  it('counts two inserts and leaves out a tombstone, pending blobs and other accounts', async () => {
    const a = await account()
    const b = await account()
    const inserted = await a.client.from('notes').insert([note(a.pubkey, 'x'.repeat(120)), note(a.pubkey, 'y'.repeat(80)), note(a.pubkey, 'z'.repeat(999), true)])
    expect(inserted.error).toBeNull()
    const pending = crypto.randomUUID()
    await upload(a.client, a.pubkey, crypto.randomUUID(), 300)
    await upload(a.client, a.pubkey, pending, 5_000)

    expect(await recalculateQuota(a.client, [pending])).toBe(true)
    expect(await fetchQuota(a.client, a.pubkey)).toEqual({
      noteCount: 2,
      totalBytes: 200,
      imageBytes: 300,
      ...QUOTA_FALLBACK,
      quotaExceededSince: null,
    })
    expect(await recalculateQuota(a.client, [])).toBe(true)
    expect((await fetchQuota(a.client, a.pubkey)).imageBytes).toBe(5_300)

    // The second account sees no row of the first, even when it asks for it by key.
    const other = await b.client.from('pubkey_quotas').select('*').eq('pubkey', a.pubkey)
    expect(other).toMatchObject({ error: null, data: [] })
    expect(await fetchQuota(b.client, b.pubkey)).toMatchObject({ noteCount: 0, totalBytes: 0, imageBytes: 0 })
  })

  it('refuses 5,001 pending ids and a word that is no uuid; a client cannot write its own figures', async () => {
    const a = await account()
    const many = Array.from({ length: 5_001 }, () => crypto.randomUUID())
    const refused = await a.client.rpc('recalculate_my_quota', { p_pending_gc: many })
    expect(refused.status).toBe(400)
    expect(refused.error).toMatchObject({ code: '22023', message: 'p_pending_gc holds more than 5000 ids' })
    expect((await a.client.rpc('recalculate_my_quota', { p_pending_gc: ['nope'] })).error?.code).toBe('22P02')
    // The reader sends at most 5,000 of them.
    expect(await recalculateQuota(a.client, many)).toBe(true)

    const forged = await a.client.from('pubkey_quotas').insert({ pubkey: a.pubkey, note_count: 0, total_bytes: 0, image_bytes: 0, updated_at: new Date().toISOString() })
    expect(forged.error?.code).toBe('42501')
  })

  it('follows a note tombstoned, never a revival or another account, and refuses other writes of the figures', async () => {
    const a = await account()
    const b = await account()
    const [x, y] = [note(a.pubkey, 'x'.repeat(100)), note(a.pubkey, 'y'.repeat(40))]
    expect((await a.client.from('notes').insert([x, y])).error).toBeNull()
    const counts = async () => {
      const q = await fetchQuota(a.client, a.pubkey)
      return [q.noteCount, q.totalBytes]
    }
    expect(await counts()).toEqual([2, 140])
    expect((await a.client.from('notes').update({ deleted_at: new Date().toISOString() }).eq('id', x.id)).error).toBeNull()
    expect(await counts()).toEqual([1, 40])
    // A tombstone is final: clearing it revives nothing.
    await a.client.from('notes').update({ deleted_at: null }).eq('id', x.id)
    expect(await counts()).toEqual([1, 40])
    // Another account's writes on these notes change nothing.
    await b.client.from('notes').delete().eq('id', y.id)
    await b.client.from('notes').update({ deleted_at: new Date().toISOString() }).eq('id', y.id)
    expect(await counts()).toEqual([1, 40])
    // Notes are never removed by a client, only tombstoned.
    expect((await a.client.from('notes').delete().eq('id', y.id).select()).data).toEqual([])
    expect(await counts()).toEqual([1, 40])

    for (const forged of [
      a.client.from('pubkey_quotas').update({ note_count: 0 }).eq('pubkey', a.pubkey),
      a.client.from('pubkey_quotas').delete().eq('pubkey', a.pubkey),
      a.client.from('pubkey_quotas').upsert({ pubkey: a.pubkey, note_count: 0, total_bytes: 0, image_bytes: 0, updated_at: new Date().toISOString() }),
      b.client.from('pubkey_quotas').update({ note_count: 0 }).eq('pubkey', a.pubkey),
    ]) expect((await forged).error?.code).toBe('42501')
    expect(await counts()).toEqual([1, 40])

    for (const ids of [[7], [null], [{}], ['{' + crypto.randomUUID() + '}x'], 'not-an-array'])
      expect((await a.client.rpc('recalculate_my_quota', { p_pending_gc: ids })).error?.code, JSON.stringify(ids)).toBe('22P02')
    expect((await a.client.rpc('recalculate_my_quota', { p_pending_gc: [crypto.randomUUID().toUpperCase()] })).data).toBe(true)
  })

  it('reads the limits the service was given', async () => {
    const a = await account()
    await server.hook('limits', { max_notes: 12, max_total_bytes: 3_000, max_image_bytes: 4_000 })
    try {
      expect(await fetchQuota(a.client, a.pubkey)).toMatchObject({ maxNotes: 12, maxTotalBytes: 3_000, maxImageBytes: 4_000 })
    } finally {
      await server.hook('limits', { max_notes: 10_000, max_total_bytes: 500_000_000, max_image_bytes: 500_000_000 })
    }
  })
})
