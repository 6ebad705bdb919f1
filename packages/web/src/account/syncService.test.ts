// The service frame against the real sync service (build/marrowleaf-sync), driven through
// supabase-js exactly as the application drives it.
import { bytesToHex, randomBytes, signLinkChallenge } from '@marrowleaf/crypto'
import { ed25519 } from '@noble/curves/ed25519.js'
import type { SupabaseClient } from '@supabase/supabase-js'
import { beforeAll, describe, expect, it, vi } from 'vitest'
import { useSyncServer } from '@/test/serviceAccounts'
import { startSyncServer, removeDataDir } from '@/test/syncServer'
import {
  SERVICE_TIMEOUT_MS,
  classifyServiceError,
  createServiceClient,
  INVALID_SIGN_IN_RESPONSE,
  functionErrorBody,
  functionErrorStatus,
  guardedSignIn,
  isAuthRateLimitedAnswer,
  isAuthUnreachableAnswer,
  isExpiredJwtAnswer,
  isMissingBearerAnswer,
  withServiceTimeout,
} from './syncService'

interface Account {
  client: SupabaseClient
  uid: string
  pubkey: string
  privateKey: Uint8Array
}

const server = useSyncServer()

// Each test talks to a real server process; a loaded machine slows password hashing and start-up.
vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 })

function client(): SupabaseClient {
  return createServiceClient({ origin: server.origin, publicKey: server.anonKey }, { persistSession: false })
}

function claims(accessToken: string): Record<string, any> {
  return JSON.parse(Buffer.from(accessToken.split('.')[1], 'base64url').toString('utf8'))
}

function newKey(): { privateKey: Uint8Array; pubkey: string } {
  const privateKey = randomBytes(32)
  return { privateKey, pubkey: bytesToHex(ed25519.getPublicKey(privateKey)) }
}

async function linkedAccount(): Promise<Account> {
  const c = client()
  const { data, error } = await c.auth.signInAnonymously()
  expect(error).toBeNull()
  const uid = data.user!.id
  const { privateKey, pubkey } = newKey()
  const signature = bytesToHex(await signLinkChallenge(privateKey, uid))
  const linked = await c.functions.invoke('link-pubkey', { body: { pubkey, signature } })
  expect(linked.error).toBeNull()
  const refreshed = await c.auth.refreshSession()
  expect(refreshed.error).toBeNull()
  return { client: c, uid, pubkey, privateKey }
}

let counter = 0
function uuid(): string {
  counter += 1
  return `00000000-0000-4000-8000-${counter.toString(16).padStart(12, '0')}`
}

function noteRow(pubkey: string, id = uuid(), nonce = 'bm9uY2UtMQ==') {
  return { id, user_pubkey: pubkey, ciphertext: 'Y2lwaGVy', nonce, created_at: new Date().toISOString(), updated_at: new Date().toISOString() }
}

describe('sign-in and the account claim', () => {
  it('links a key to an anonymous user with a real signature and the refreshed token carries it', async () => {
    const c = client()
    const { data, error } = await c.auth.signInAnonymously()
    expect(error).toBeNull()
    expect(data.user!.is_anonymous).toBe(true)
    const first = claims(data.session!.access_token)
    expect(first.app_metadata.pubkey).toBeUndefined()
    expect(first.amr[0].method).toBe('anonymous')

    const { privateKey, pubkey } = newKey()
    const signature = bytesToHex(await signLinkChallenge(privateKey, data.user!.id))
    const linked = await c.functions.invoke('link-pubkey', { body: { pubkey, signature } })
    expect(linked.error).toBeNull()
    expect(linked.data).toMatchObject({ ok: true, pubkey })

    const refreshed = await c.auth.refreshSession()
    expect(refreshed.error).toBeNull()
    const after = claims(refreshed.data.session!.access_token)
    expect(after.app_metadata.pubkey).toBe(pubkey)
    expect(after.session_id).toBe(first.session_id)
    expect(after.sub).toBe(data.user!.id)
    expect(refreshed.data.session!.refresh_token).not.toBe(data.session!.refresh_token)
  })

  it('refuses a bad signature and leaves the user without a claim', async () => {
    const c = client()
    const { data } = await c.auth.signInAnonymously()
    const { pubkey } = newKey()
    const other = newKey()
    const cases = [
      bytesToHex(await signLinkChallenge(other.privateKey, data.user!.id)), // another key's signature
      bytesToHex(await signLinkChallenge(other.privateKey, 'someone-else')), // another message
      'ab'.repeat(64), // not a signature at all
    ]
    for (const signature of cases) {
      const res = await c.functions.invoke('link-pubkey', { body: { pubkey, signature } })
      expect(res.error).not.toBeNull()
      expect(await functionErrorBody(res.error)).toEqual({ error: 'invalid_signature' })
    }
    const refreshed = await c.auth.refreshSession()
    expect(claims(refreshed.data.session!.access_token).app_metadata.pubkey).toBeUndefined()
  })

  it('answers a function call without a bearer token with missing_bearer', async () => {
    const res = await fetch(`${server.origin}/functions/v1/link-pubkey`, {
      method: 'POST',
      headers: { apikey: server.anonKey, 'content-type': 'application/json' },
      body: '{}',
    })
    expect(res.status).toBe(401)
    expect(await res.json()).toEqual({ error: 'missing_bearer' })
  })

  it('turns an anonymous user into the password user of the key and signs in with it', async () => {
    const c = client()
    const { data } = await c.auth.signInAnonymously()
    const { privateKey, pubkey } = newKey()
    const authPassword = bytesToHex(randomBytes(32))
    const signature = bytesToHex(await signLinkChallenge(privateKey, data.user!.id))
    const linked = await c.functions.invoke('link-pubkey', { body: { pubkey, signature, authPassword } })
    expect(linked.error).toBeNull()

    const email = `${pubkey}@accounts.marrowleaf.invalid`
    const wrong = await client().auth.signInWithPassword({ email, password: 'x'.repeat(64) })
    expect(wrong.error?.code).toBe('invalid_credentials')
    const signedIn = await client().auth.signInWithPassword({ email, password: authPassword })
    expect(signedIn.error).toBeNull()
    expect(signedIn.data.user!.id).toBe(data.user!.id)
    expect(signedIn.data.user!.is_anonymous).toBe(false)
    expect(claims(signedIn.data.session!.access_token).app_metadata.pubkey).toBe(pubkey)
  })

  it('refuses to link a published account key', async () => {
    const { writeFileSync } = await import('node:fs')
    const { newDataDir } = await import('@/test/syncServer')
    const dir = newDataDir()
    const published = newKey()
    writeFileSync(`${dir}/published.txt`, `# keys of phrases printed elsewhere\n${published.pubkey.toUpperCase()}\n`)
    const own = await startSyncServer({ dataDir: `${dir}/data`, args: ['--published-keys', `${dir}/published.txt`] })
    try {
      const c = createServiceClient({ origin: own.origin, publicKey: own.anonKey }, { persistSession: false })
      const { data } = await c.auth.signInAnonymously()
      const signature = bytesToHex(await signLinkChallenge(published.privateKey, data.user!.id))
      const res = await c.functions.invoke('link-pubkey', { body: { pubkey: published.pubkey, signature } })
      expect(await functionErrorBody(res.error)).toEqual({ error: 'phrase_refused' })
      const mine = newKey()
      const ok = await c.functions.invoke('link-pubkey', {
        body: { pubkey: mine.pubkey, signature: bytesToHex(await signLinkChallenge(mine.privateKey, data.user!.id)) },
      })
      expect(ok.error).toBeNull()
    } finally {
      await own.stop()
      removeDataDir(dir)
    }
  })

  it('answers a refresh token used again at once with the same new session, and ends the session on a later reuse', async () => {
    const c = client()
    const { data } = await c.auth.signInAnonymously()
    const old = data.session!.refresh_token
    const fresh = await c.auth.refreshSession()
    expect(fresh.error).toBeNull()
    const replay = () =>
      fetch(`${server.origin}/auth/v1/token?grant_type=refresh_token`, {
        method: 'POST',
        headers: { apikey: server.anonKey, 'content-type': 'application/json' },
        body: JSON.stringify({ refresh_token: old }),
      })
    // A second window refreshing at the same moment, or a retry after a lost answer.
    const again = await replay()
    expect(again.status).toBe(200)
    expect((await again.json()).refresh_token).toBe(fresh.data.session!.refresh_token)
    await server.hook('clock', { advance_ms: 11_000 })
    try {
      const late = await replay()
      expect(late.status).toBe(400)
      expect((await late.json()).code).toBe('refresh_token_already_used')
      const after = await fetch(`${server.origin}/auth/v1/user`, {
        headers: { apikey: server.anonKey, authorization: `Bearer ${fresh.data.session!.access_token}` },
      })
      expect(after.status).toBe(403)
    } finally {
      await server.hook('clock', { real: true })
    }
  })

  it('after logout /user answers 403 session_not_found and the tables refuse the old token', async () => {
    const a = await linkedAccount()
    const { data } = await a.client.auth.getSession()
    const token = data.session!.access_token
    const { error } = await a.client.auth.signOut({ scope: 'local' })
    expect(error).toBeNull()
    const res = await fetch(`${server.origin}/auth/v1/user`, {
      headers: { apikey: server.anonKey, authorization: `Bearer ${token}` },
    })
    expect(res.status).toBe(403)
    expect((await res.json()).code).toBe('session_not_found')
    const table = await fetch(`${server.origin}/rest/v1/notes?select=id`, {
      headers: { apikey: server.anonKey, authorization: `Bearer ${token}` },
    })
    expect(table.status).toBe(401)
    const body = await table.json()
    expect(classifyServiceError(body, table.status)).toBe('session')
  })
})

describe('notes', () => {
  let a: Account

  beforeAll(async () => {
    a = await linkedAccount()
  })

  it('inserts a note and reads it back with a service-stamped changed_at', async () => {
    const row = noteRow(a.pubkey)
    const ins = await a.client.from('notes').insert({ ...row, changed_at: '2000-01-01T00:00:00Z' })
    expect(ins.error).toBeNull()
    const { data, error } = await a.client.from('notes').select('*').eq('id', row.id).single()
    expect(error).toBeNull()
    expect(data).toMatchObject({ id: row.id, user_pubkey: a.pubkey, ciphertext: row.ciphertext, nonce: row.nonce, deleted_at: null })
    expect(Date.parse(data.changed_at)).toBeGreaterThan(Date.parse('2020-01-01T00:00:00Z'))
    expect(Date.parse(data.updated_at)).toBe(Date.parse(row.updated_at))
  })

  it('pages by (changed_at, id) and returns both of two rows with equal changed_at', async () => {
    const b = await linkedAccount()
    const rows = [noteRow(b.pubkey), noteRow(b.pubkey)]
    const { data: inserted, error } = await b.client.from('notes').insert(rows).select('id, changed_at')
    expect(error).toBeNull()
    expect(inserted![0].changed_at).toBe(inserted![1].changed_at)

    const page = (after?: { changed_at: string; id: string }) => {
      let q = b.client.from('notes').select('id, changed_at').eq('user_pubkey', b.pubkey)
      if (after) q = q.or(`changed_at.gt.${after.changed_at},and(changed_at.eq.${after.changed_at},id.gt.${after.id})`)
      return q.order('changed_at', { ascending: true }).order('id', { ascending: true }).limit(1)
    }
    const seen: string[] = []
    let cursor: { changed_at: string; id: string } | undefined
    for (;;) {
      const { data, error: pageError } = await page(cursor)
      expect(pageError).toBeNull()
      if (!data!.length) break
      seen.push(data![0].id)
      cursor = data![0]
      expect(seen.length).toBeLessThan(5)
    }
    expect(seen).toEqual(rows.map((r) => r.id).sort())

    // A later write sorts after both, and the cursor finds it.
    const later = noteRow(b.pubkey)
    await b.client.from('notes').insert(later)
    const { data } = await page(cursor)
    expect(data!.map((r) => r.id)).toEqual([later.id])
  })

  it('counts exactly with Content-Range', async () => {
    const b = await linkedAccount()
    await b.client.from('notes').insert([noteRow(b.pubkey), noteRow(b.pubkey), noteRow(b.pubkey)])
    const head = await b.client.from('notes').select('*', { count: 'exact', head: true }).eq('user_pubkey', b.pubkey)
    expect(head.error).toBeNull()
    expect(head.count).toBe(3)
    const paged = await b.client.from('notes').select('id', { count: 'exact' }).order('id').range(1, 1)
    expect(paged.count).toBe(3)
    expect(paged.data!.length).toBe(1)
  })

  it('lands a compare-and-swap update only against the stored nonce', async () => {
    const row = noteRow(a.pubkey)
    await a.client.from('notes').insert(row)
    const cas = (expected: string, nonce: string) =>
      a.client
        .from('notes')
        .update({ ciphertext: 'bmV3', nonce, updated_at: new Date().toISOString() })
        .eq('id', row.id)
        .eq('user_pubkey', a.pubkey)
        .eq('nonce', expected)
        .is('deleted_at', null)
        .select('id')
    const stale = await cas('c3RhbGU=', 'bm9uY2UtMg==')
    expect(stale.error).toBeNull()
    expect(stale.data).toEqual([])
    const unrecorded = await cas('unrecorded', 'bm9uY2UtMg==')
    expect(unrecorded.data).toEqual([])
    const right = await cas(row.nonce, 'bm9uY2UtMg==')
    expect(right.error).toBeNull()
    expect(right.data).toEqual([{ id: row.id }])
    const { data } = await a.client.from('notes').select('ciphertext, nonce').eq('id', row.id).single()
    expect(data).toEqual({ ciphertext: 'bmV3', nonce: 'bm9uY2UtMg==' })
  })

  it('keeps accounts apart: foreign rows are invisible and writes naming another key get 42501', async () => {
    const row = noteRow(a.pubkey)
    await a.client.from('notes').insert(row)
    const b = await linkedAccount()
    const seen = await b.client.from('notes').select('id')
    expect(seen.error).toBeNull()
    expect(seen.data).toEqual([])
    const byId = await b.client.from('notes').select('id').eq('user_pubkey', a.pubkey).eq('id', row.id)
    expect(byId.data).toEqual([])
    const patched = await b.client.from('notes').update({ ciphertext: 'eA==' }).eq('id', row.id).select('id')
    expect(patched.data).toEqual([])

    const foreign = await b.client.from('notes').insert(noteRow(a.pubkey))
    expect(foreign.error?.code).toBe('42501')
    expect(foreign.status).toBe(403)
    expect(classifyServiceError(foreign.error, foreign.status)).toBe('row-security')
    const moved = await b.client.from('notes').upsert(noteRow(a.pubkey, row.id))
    expect(moved.error?.code).toBe('42501')

    const { data } = await a.client.from('notes').select('ciphertext').eq('id', row.id).single()
    expect(data!.ciphertext).toBe(row.ciphertext)
  })

  it('refuses a token without an account claim any account data', async () => {
    const c = client()
    await c.auth.signInAnonymously()
    const seen = await c.from('notes').select('id')
    expect(seen.data).toEqual([])
    const ins = await c.from('notes').insert(noteRow(a.pubkey))
    expect(ins.error?.code).toBe('42501')
    const anon = await client().from('notes').select('id')
    expect(anon.status).toBe(401)
    expect(anon.error?.code).toBe('42501')
  })

  it('refuses a ciphertext over 1 MiB with the named check, and takes one of exactly 1 MiB', async () => {
    const big = await a.client.from('notes').insert({ ...noteRow(a.pubkey), ciphertext: 'A'.repeat(1_048_577) })
    expect(big.error?.code).toBe('23514')
    expect(big.error?.message).toContain('notes_ciphertext_max_1mb')
    expect(big.status).toBe(400)
    expect(classifyServiceError(big.error)).toBe('note-too-large')
    const edge = await a.client.from('notes').insert({ ...noteRow(a.pubkey), ciphertext: 'A'.repeat(1_048_576) })
    expect(edge.error).toBeNull()

    const row = noteRow(a.pubkey)
    await a.client.from('notes').insert(row)
    const grown = await a.client.from('notes').update({ ciphertext: 'A'.repeat(1_048_577) }).eq('id', row.id).select('id')
    expect(grown.error?.code).toBe('23514')
  })

  it('refuses a non-uuid id with 22P02', async () => {
    const bad = await a.client.from('notes').insert(noteRow(a.pubkey, 'note-1'))
    expect(bad.error?.code).toBe('22P02')
    expect(bad.error?.message).toContain('invalid input syntax for type uuid')
    expect(classifyServiceError(bad.error)).toBe('bad-id')
    const filter = await a.client.from('notes').select('id').eq('id', 'note-1')
    expect(filter.error?.code).toBe('22P02')
  })

  it('merges an upsert into a live note and stamps it again', async () => {
    const row = noteRow(a.pubkey)
    const first = await a.client.from('notes').insert(row).select('changed_at').single()
    const merged = await a.client.from('notes').upsert({ ...row, ciphertext: 'bWVyZ2Vk' }, { onConflict: 'user_pubkey,id' }).select('ciphertext, changed_at').single()
    expect(merged.error).toBeNull()
    expect(merged.data!.ciphertext).toBe('bWVyZ2Vk')
    expect(Date.parse(merged.data!.changed_at)).toBeGreaterThanOrEqual(Date.parse(first.data!.changed_at))
    expect(merged.data!.changed_at).not.toBe(first.data!.changed_at)
  })

  it('never changes a tombstoned note', async () => {
    const row = noteRow(a.pubkey)
    await a.client.from('notes').insert(row)
    const deletedAt = new Date().toISOString()
    const tomb = await a.client.from('notes').update({ deleted_at: deletedAt }).in('id', [row.id]).is('deleted_at', null).select('id')
    expect(tomb.data).toEqual([{ id: row.id }])
    const { data: before } = await a.client.from('notes').select('*').eq('id', row.id).single()

    const cas = await a.client.from('notes').update({ ciphertext: 'bmV3', nonce: 'bjI=' }).eq('id', row.id).eq('nonce', row.nonce).select('id')
    expect(cas.error).toBeNull()
    expect(cas.data).toEqual([])
    const revive = await a.client.from('notes').update({ deleted_at: null }).eq('id', row.id).select('id')
    expect(revive.data).toEqual([])
    const merged = await a.client.from('notes').upsert({ ...row, ciphertext: 'bmV3' }, { onConflict: 'user_pubkey,id' }).select('id')
    expect(merged.error).toBeNull()
    expect(merged.data).toEqual([])
    const { data: after } = await a.client.from('notes').select('*').eq('id', row.id).single()
    expect(after).toEqual(before)
  })

  it('tombstones a batch only where id and nonce match the version read, and only for its own account', async () => {
    const other = await linkedAccount()
    const [fresh, moved, foreign] = [noteRow(a.pubkey), noteRow(a.pubkey), noteRow(other.pubkey)]
    expect((await a.client.from('notes').insert([fresh, moved])).error).toBeNull()
    expect((await other.client.from('notes').insert(foreign)).error).toBeNull()
    expect((await a.client.from('notes').update({ ciphertext: 'bmV3', nonce: 'bW92ZWQ=' }).eq('id', moved.id).select('id')).data).toHaveLength(1)
    const cas = (c: SupabaseClient, rows: { id: string; nonce: string }[]) =>
      c
        .from('notes')
        .update({ deleted_at: new Date().toISOString() })
        .or(rows.map((r) => `and(id.eq.${r.id},nonce.in.("${r.nonce}","unrecorded"))`).join(','))
        .is('deleted_at', null)
        .select('id')
    const tomb = await cas(a.client, [fresh, moved, foreign])
    expect(tomb.error).toBeNull()
    expect(tomb.data).toEqual([{ id: fresh.id }])
    const { data } = await a.client.from('notes').select('id,deleted_at').in('id', [fresh.id, moved.id])
    expect(Object.fromEntries((data ?? []).map((r) => [r.id, !!r.deleted_at]))).toEqual({ [fresh.id]: true, [moved.id]: false })
    expect((await other.client.from('notes').select('deleted_at').eq('id', foreign.id).single()).data).toEqual({ deleted_at: null })
  })

  it('answers a single-object request for no row with 406 PGRST116', async () => {
    const res = await a.client.from('notes').select('id').eq('id', uuid()).single()
    expect(res.status).toBe(406)
    expect(res.error?.code).toBe('PGRST116')
    const maybe = await a.client.from('notes').select('id').eq('id', uuid()).maybeSingle()
    expect(maybe.error).toBeNull()
    expect(maybe.data).toBeNull()
  })
})

describe('user settings', () => {
  it('inserts once, refuses a second insert with 23505 and patches under an updated_at guard', async () => {
    const a = await linkedAccount()
    const row = { user_pubkey: a.pubkey, ciphertext: 'YQ==', nonce: 'bjE=', updated_at: '2026-01-01T00:00:00.000Z' }
    expect((await a.client.from('user_settings').insert(row)).error).toBeNull()
    const dup = await a.client.from('user_settings').insert(row)
    expect(dup.error?.code).toBe('23505')
    expect(dup.status).toBe(409)
    const guarded = (lte: string) =>
      a.client
        .from('user_settings')
        .update({ ciphertext: 'Yg==', nonce: 'bjI=', updated_at: '2026-01-02T00:00:00.000Z' })
        .eq('user_pubkey', a.pubkey)
        .lte('updated_at', lte)
        .select('updated_at')
    expect((await guarded('2025-12-31T00:00:00.000Z')).data).toEqual([])
    const landed = await guarded('2026-01-01T00:00:00+00:00')
    expect(landed.data!.length).toBe(1)
    expect(Date.parse(landed.data![0].updated_at)).toBe(Date.parse('2026-01-02T00:00:00.000Z'))
  })
})

describe('pending_blob_gc', () => {
  it('upserts ignoring duplicates, returns everything unpaged and deletes returning the ids', async () => {
    const a = await linkedAccount()
    const ids = Array.from({ length: 1200 }, () => uuid())
    const rows = ids.map((id) => ({ user_pubkey: a.pubkey, uuid: id }))
    for (let i = 0; i < rows.length; i += 500) {
      const res = await a.client.from('pending_blob_gc').upsert(rows.slice(i, i + 500), { onConflict: 'user_pubkey,uuid', ignoreDuplicates: true })
      expect(res.error).toBeNull()
    }
    const again = await a.client
      .from('pending_blob_gc')
      .upsert(rows.slice(0, 3), { onConflict: 'user_pubkey,uuid', ignoreDuplicates: true })
      .select('uuid')
    expect(again.error).toBeNull()
    expect(again.data).toEqual([])
    const all = await a.client.from('pending_blob_gc').select('uuid').eq('user_pubkey', a.pubkey)
    expect(all.data!.length).toBe(1200)

    const b = await linkedAccount()
    expect((await b.client.from('pending_blob_gc').delete().in('uuid', ids.slice(0, 2)).select('uuid')).data).toEqual([])

    const gone = await a.client.from('pending_blob_gc').delete().eq('user_pubkey', a.pubkey).in('uuid', ids.slice(0, 2)).select('uuid')
    expect(gone.error).toBeNull()
    expect(gone.data!.map((r) => r.uuid).sort()).toEqual(ids.slice(0, 2).sort())
    const left = await a.client.from('pending_blob_gc').select('uuid', { count: 'exact', head: true })
    expect(left.count).toBe(1198)
  })
})

describe('the bucket "encrypted-images"', () => {
  it('stores, lists, reads, checks and removes an account\'s blobs and never overwrites one', async () => {
    const a = await linkedAccount()
    const bucket = a.client.storage.from('encrypted-images')
    const first = uuid()
    const second = uuid()
    const bytes = randomBytes(1000)
    const up = await bucket.upload(`${a.pubkey}/${first}`, bytes, { upsert: false, contentType: 'application/octet-stream' })
    expect(up.error).toBeNull()
    expect(up.data!.fullPath).toBe(`encrypted-images/${a.pubkey}/${first}`)
    // A Blob goes up as a form; the object keeps only the file's bytes.
    const blob = new Blob([randomBytes(10) as Uint8Array<ArrayBuffer>], { type: 'application/octet-stream' })
    expect((await bucket.upload(`${a.pubkey}/${second}`, blob, { upsert: false })).error).toBeNull()

    const dup = await bucket.upload(`${a.pubkey}/${first}`, randomBytes(5), { upsert: false })
    expect(dup.error?.message).toContain('already exists')
    const down = await bucket.download(`${a.pubkey}/${first}`)
    expect(new Uint8Array(await down.data!.arrayBuffer())).toEqual(bytes)

    const listed = await bucket.list(a.pubkey, { limit: 1000, offset: 0, sortBy: { column: 'name', order: 'asc' } })
    expect(listed.data!.map((o) => [o.name, o.metadata?.size])).toEqual([[first, 1000], [second, 10]].sort())
    expect((await bucket.exists(`${a.pubkey}/${first}`)).data).toBe(true)
    expect((await bucket.info(`${a.pubkey}/${second}`)).data?.size).toBe(10)

    const b = await linkedAccount()
    const foreign = b.client.storage.from('encrypted-images')
    expect((await foreign.download(`${a.pubkey}/${first}`)).error).not.toBeNull()
    expect((await foreign.exists(`${a.pubkey}/${first}`)).data).toBe(false)
    expect((await foreign.list(a.pubkey)).data).toEqual([])
    expect((await foreign.upload(`${a.pubkey}/${uuid()}`, randomBytes(5))).error).not.toBeNull()
    expect((await foreign.remove([`${a.pubkey}/${first}`])).data).toEqual([])

    const removed = await bucket.remove([`${a.pubkey}/${first}`, `${a.pubkey}/${uuid()}`])
    expect(removed.data!.map((o) => o.name)).toEqual([`${a.pubkey}/${first}`])
    expect((await bucket.exists(`${a.pubkey}/${first}`)).data).toBe(false)

    const unclaimed = client()
    await unclaimed.auth.signInAnonymously()
    const hidden = await unclaimed.storage.from('encrypted-images').list(a.pubkey)
    expect(hidden.error?.message).toBe('Bucket not found')
  })
})

describe('the rest of the contract', () => {
  it('answers an unknown procedure with 404 PGRST202', async () => {
    const a = await linkedAccount()
    const { error, status } = await a.client.rpc('no_such_procedure')
    expect(status).toBe(404)
    expect(error?.code).toBe('PGRST202')
    expect(classifyServiceError(error)).toBe('missing-procedure')
  })

  it('answers an expired token as a session error, and a body of the wrong shape with 400', async () => {
    const a = await linkedAccount()
    await server.hook('clock', { advance_ms: 2 * 3600 * 1000 })
    try {
      const res = await a.client.from('notes').select('id')
      expect(res.status).toBe(401)
      expect(res.error?.code).toBe('PGRST303')
      expect(classifyServiceError(res.error, res.status)).toBe('session')
    } finally {
      await server.hook('clock', { real: true })
    }
    const { data } = await a.client.auth.getSession()
    const odd = await fetch(`${server.origin}/functions/v1/link-pubkey`, {
      method: 'POST',
      headers: { apikey: server.anonKey, authorization: `Bearer ${data.session!.access_token}`, 'content-type': 'application/json' },
      body: JSON.stringify({ pubkey: 42, signature: ['x'] }),
    })
    expect(odd.status).toBe(400)
  })

  it('answers CORS preflights on every path with the reflected origin', async () => {
    for (const path of ['/rest/v1/notes', '/auth/v1/token', '/functions/v1/link-pubkey', '/storage/v1/object/x']) {
      const res = await fetch(`${server.origin}${path}`, {
        method: 'OPTIONS',
        headers: { origin: 'marrowleaf://localhost', 'access-control-request-method': 'PATCH' },
      })
      expect(res.status).toBe(204)
      expect(res.headers.get('access-control-allow-origin')).toBe('marrowleaf://localhost')
      expect(res.headers.get('access-control-allow-headers')).toContain('x-upsert')
      expect(res.headers.get('access-control-expose-headers')).toContain('Content-Range')
    }
  })

  it('refuses requests without the public client key', async () => {
    const res = await fetch(`${server.origin}/rest/v1/notes?select=id`)
    expect(res.status).toBe(401)
    const forged = await fetch(`${server.origin}/rest/v1/notes?select=id`, { headers: { apikey: 'x.y.z' } })
    expect(forged.status).toBe(401)
  })
})

describe('service frame', () => {
  it('classifies the answers its callers act on', () => {
    const cases: [Parameters<typeof classifyServiceError>[0], number | undefined, string][] = [
      [{ code: 'PGRST303', message: 'JWT expired' }, 401, 'session'],
      [{ code: '401', message: '' }, undefined, 'session'],
      [{ code: 'XX', message: 'Invalid JWT claim' }, undefined, 'session'],
      [{ code: 'over_request_rate_limit', message: '' }, undefined, 'rate-limit'],
      [{ message: 'whatever' }, 429, 'rate-limit'],
      [{ code: '42501', message: 'new row violates row-level security policy for table "notes"' }, 403, 'row-security'],
      [{ code: 'P0001', message: 'Quota exceeded' }, 400, 'quota'],
      [{ code: 'P0001', message: 'Sync frozen' }, 400, 'quota'],
      [{ code: '23514', message: 'violates check constraint "other_check"' }, 400, 'other'],
      [{ error: 'mfa_required' }, 403, 'second-factor'],
      [{ code: 'P0001', message: 'mfa_wrong_login' }, 400, 'second-factor'],
    ]
    for (const [e, status, kind] of cases) expect(classifyServiceError(e, status), JSON.stringify(e)).toBe(kind)
  })

  it('gives table and procedure requests a 60,000 ms time-out and leaves others alone', async () => {
    vi.useFakeTimers()
    try {
      const signals: (AbortSignal | undefined)[] = []
      const hanging: typeof fetch = (_input, init) => {
        signals.push(init?.signal ?? undefined)
        return new Promise((_resolve, reject) => {
          init?.signal?.addEventListener('abort', () => reject(init.signal!.reason))
        })
      }
      const wrapped = withServiceTimeout(hanging)
      const table = wrapped('http://127.0.0.1:1/rest/v1/notes?select=id')
      const caught = table.catch((e: unknown) => e)
      void wrapped('http://127.0.0.1:1/auth/v1/token?grant_type=password', {})
      await vi.advanceTimersByTimeAsync(SERVICE_TIMEOUT_MS - 1)
      expect(signals[0]!.aborted).toBe(false)
      await vi.advanceTimersByTimeAsync(1)
      expect(((await caught) as DOMException).name).toBe('TimeoutError')
      expect(signals[1]).toBeUndefined()
    } finally {
      vi.useRealTimers()
    }
  })

  it('refuses, during a guarded sign-in, a token answer for another user or without a session', async () => {
    const real = await guardedSignIn(() => client().auth.signInAnonymously())
    expect(real.error).toBeNull()
    const good = real.data.session!
    const forge = (claimsPatch: Record<string, unknown>) => {
      const [header] = good.access_token.split('.')
      const payload = { ...claims(good.access_token), ...claimsPatch }
      for (const [k, v] of Object.entries(payload)) if (v === undefined) delete payload[k]
      return `${header}.${Buffer.from(JSON.stringify(payload)).toString('base64url')}.c2ln`
    }
    for (const patch of [{ sub: '00000000-0000-4000-8000-00000000ffff' }, { session_id: undefined }]) {
      const lying = createServiceClient(
        { origin: server.origin, publicKey: server.anonKey },
        {
          persistSession: false,
          fetch: async (input, init) => {
            const res = await fetch(input, init)
            if (!String(input).includes('/auth/v1/signup')) return res
            const body = await res.json()
            return new Response(JSON.stringify({ ...body, access_token: forge(patch) }), { status: 200, headers: res.headers })
          },
        },
      )
      // auth-js reports the refused answer on the console as well.
      const quiet = vi.spyOn(console, 'error').mockImplementation(() => {})
      const guarded = await guardedSignIn(() => lying.auth.signInAnonymously()).finally(() => quiet.mockRestore())
      expect(guarded.error?.message).toBe(INVALID_SIGN_IN_RESPONSE)
      expect((await lying.auth.getSession()).data.session).toBeNull()
      // Outside a guarded sign-in the answer passes through untouched.
      expect((await lying.auth.signInAnonymously()).error).toBeNull()
    }
  })

  it('sends the public key and the session token on every request', async () => {
    const seen: Headers[] = []
    const c = createServiceClient(
      { origin: server.origin, publicKey: server.anonKey },
      { persistSession: false, fetch: (input, init) => (seen.push(new Headers(init?.headers)), fetch(input, init)) },
    )
    const { data } = await c.auth.signInAnonymously()
    await c.from('notes').select('id')
    const last = seen[seen.length - 1]
    expect(last.get('apikey')).toBe(server.anonKey)
    expect(last.get('authorization')).toBe(`Bearer ${data.session!.access_token}`)
  })
})

describe('durability', () => {
  async function countNotes(origin: string, anonKey: string, token: string, ids: string[]): Promise<Set<string>> {
    const found = new Set<string>()
    for (let i = 0; i < ids.length; i += 100) {
      const list = ids.slice(i, i + 100).join(',')
      const res = await fetch(`${origin}/rest/v1/notes?select=id&id=in.(${list})`, {
        headers: { apikey: anonKey, authorization: `Bearer ${token}` },
      })
      expect(res.status).toBe(200)
      for (const r of (await res.json()) as { id: string }[]) found.add(r.id)
    }
    return found
  }

  it('keeps every acknowledged write when killed mid-write, and the database opens again', async () => {
    const own = await startSyncServer()
    try {
      const c = createServiceClient({ origin: own.origin, publicKey: own.anonKey }, { persistSession: false })
      const { data } = await c.auth.signInAnonymously()
      const { privateKey, pubkey } = newKey()
      const signature = bytesToHex(await signLinkChallenge(privateKey, data.user!.id))
      expect((await c.functions.invoke('link-pubkey', { body: { pubkey, signature } })).error).toBeNull()
      const token = (await c.auth.refreshSession()).data.session!.access_token

      const acknowledged: string[] = []
      const attempted: string[] = []
      let killed = false
      const writer = async () => {
        while (!killed) {
          const batch = Array.from({ length: 5 }, () => noteRow(pubkey))
          attempted.push(...batch.map((r) => r.id))
          try {
            const res = await fetch(`${own.origin}/rest/v1/notes`, {
              method: 'POST',
              headers: { apikey: own.anonKey, authorization: `Bearer ${token}`, 'content-type': 'application/json' },
              body: JSON.stringify(batch),
            })
            if (res.status === 201) acknowledged.push(...batch.map((r) => r.id))
          } catch {
            // The connection died with the server: this batch was never acknowledged.
          }
        }
      }
      const writers = Array.from({ length: 8 }, writer)
      await vi.waitFor(() => expect(acknowledged.length).toBeGreaterThanOrEqual(200), { timeout: 30_000, interval: 5 })
      await own.kill()
      killed = true
      await Promise.all(writers)
      expect(attempted.length).toBeGreaterThan(acknowledged.length)

      const again = await startSyncServer({ dataDir: own.dataDir })
      try {
        expect(await again.hook('integrity')).toEqual({ integrity: 'ok' })
        const found = await countNotes(again.origin, again.anonKey, token, attempted)
        for (const id of acknowledged) expect(found.has(id), id).toBe(true)
        // Batches are atomic: a batch is there whole or not at all.
        for (let i = 0; i < attempted.length; i += 5) {
          const present = attempted.slice(i, i + 5).filter((id) => found.has(id)).length
          expect([0, 5]).toContain(present)
        }
      } finally {
        await again.stop()
      }
    } finally {
      removeDataDir(own.dataDir)
    }
  }, 60_000)

  it('stops cleanly on SIGTERM and keeps what it committed', async () => {
    const own = await startSyncServer()
    try {
      const c = createServiceClient({ origin: own.origin, publicKey: own.anonKey }, { persistSession: false })
      const { data } = await c.auth.signInAnonymously()
      const token = data.session!.access_token
      expect(await own.stop()).toBe(0)
      const again = await startSyncServer({ dataDir: own.dataDir })
      try {
        const res = await fetch(`${again.origin}/auth/v1/user`, {
          headers: { apikey: again.anonKey, authorization: `Bearer ${token}` },
        })
        expect(res.status).toBe(200)
        expect((await res.json()).id).toBe(data.user!.id)
      } finally {
        await again.stop()
      }
    } finally {
      removeDataDir(own.dataDir)
    }
  })
})

describe('test hooks', () => {
  it('inject a status, a dropped connection or a delay on one route, once', async () => {
    const a = await linkedAccount()
    await server.hook('faults', { path: '/rest/v1/notes', status: 500, times: 1 })
    const failed = await a.client.from('notes').select('id')
    expect(failed.status).toBe(500)
    expect((await a.client.from('notes').select('id')).status).toBe(200)

    await server.hook('faults', { path: '/rest/v1/notes', method: 'POST', drop: true, times: 1 })
    const row = noteRow(a.pubkey)
    const dropped = await a.client.from('notes').insert(row)
    expect(dropped.error).toBeTruthy()
    expect(dropped.data).toBeNull()
    expect(dropped.status).not.toBe(201)
    expect((await a.client.from('notes').select('id').eq('id', row.id)).data).toEqual([])
    expect((await a.client.from('notes').insert(row)).status).toBe(201)

    await server.hook('faults', { path: '/rest/v1/notes', delay_ms: 300, times: 1 })
    const started = Date.now()
    expect((await a.client.from('notes').select('id')).status).toBe(200)
    expect(Date.now() - started).toBeGreaterThanOrEqual(300)
  })

  it('reset forgets every account, session and row', async () => {
    const own = await startSyncServer()
    try {
      const c = createServiceClient({ origin: own.origin, publicKey: own.anonKey }, { persistSession: false })
      const { data } = await c.auth.signInAnonymously()
      expect(await own.hook('reset')).toEqual({ ok: true })
      const res = await fetch(`${own.origin}/auth/v1/user`, {
        headers: { apikey: own.anonKey, authorization: `Bearer ${data.session!.access_token}` },
      })
      expect(res.status).toBe(403)
      expect(await own.hook('integrity')).toEqual({ integrity: 'ok' })
    } finally {
      await own.stop()
      removeDataDir(own.dataDir)
    }
  })

  it('keeps passwords, tokens and ciphertexts out of its log', async () => {
    const own = await startSyncServer({ captureLog: true })
    try {
      const c = createServiceClient({ origin: own.origin, publicKey: own.anonKey }, { persistSession: false })
      const { data } = await c.auth.signInAnonymously()
      const { privateKey, pubkey } = newKey()
      const authPassword = bytesToHex(randomBytes(32))
      const signature = bytesToHex(await signLinkChallenge(privateKey, data.user!.id))
      await c.functions.invoke('link-pubkey', { body: { pubkey, signature, authPassword } })
      const signedIn = await c.auth.signInWithPassword({ email: `${pubkey}@accounts.marrowleaf.invalid`, password: authPassword })
      const session = signedIn.data.session!
      const secretText = bytesToHex(randomBytes(24))
      const row = { ...noteRow(pubkey), ciphertext: secretText, nonce: bytesToHex(randomBytes(12)) }
      await c.from('notes').insert(row)
      await c.from('notes').select('id').eq('nonce', row.nonce)
      await c.from('notes').insert({ ...row, id: 'not-a-uuid' })
      await c.from('notes').update({ ciphertext: secretText }).eq('id', row.id).eq('nonce', row.nonce)
      await c.auth.refreshSession()
      await vi.waitFor(() => expect(own.log()).toContain('POST /auth/v1/token'))
      const log = own.log()
      expect(log).toContain('/rest/v1/notes')
      for (const secret of [authPassword, signature, session.access_token, session.refresh_token, data.session!.refresh_token, secretText, row.nonce]) {
        expect(log.includes(secret)).toBe(false)
      }
    } finally {
      await own.stop()
      removeDataDir(own.dataDir)
    }
  })

  it('are absent without --test-hooks, and refused off loopback', async () => {
    const { execFileSync, spawnSync } = await import('node:child_process')
    const { newDataDir, syncBinary } = await import('@/test/syncServer')
    const dir = newDataDir()
    try {
      const off = spawnSync(syncBinary(), ['--listen', '0.0.0.0:0', '--data', dir, '--test-hooks'], { encoding: 'utf8' })
      expect(off.status).toBe(2)
      expect(off.stderr).toContain('loopback')
      const remote = spawnSync(syncBinary(), ['--listen', '0.0.0.0:0', '--data', dir], { encoding: 'utf8' })
      expect(remote.status).toBe(2)
      expect(execFileSync(syncBinary(), ['--data', dir, '--print-anon-key'], { encoding: 'utf8' }).trim()).toMatch(/^[\w-]+\.[\w-]+\.[\w-]+$/)
    } finally {
      removeDataDir(dir)
    }
    const { spawn } = await import('node:child_process')
    const plainDir = newDataDir()
    const child = spawn(syncBinary(), ['--listen', '127.0.0.1:0', '--data', plainDir], { stdio: ['ignore', 'pipe', 'ignore'] })
    try {
      const origin = await new Promise<string>((resolve) => {
        child.stdout!.on('data', (c: Buffer) => {
          const m = /listening on (\S+)/.exec(String(c))
          if (m) resolve(m[1])
        })
      })
      const res = await fetch(`${origin}/__test__/reset`, { method: 'POST', body: '{}' })
      expect(res.status).toBe(404)
    } finally {
      child.kill('SIGTERM')
      await new Promise((r) => child.once('exit', r))
      removeDataDir(plainDir)
    }
  })
})

describe('transport', () => {
  it('serves TLS when given a certificate', async () => {
    const { execFileSync } = await import('node:child_process')
    const { readFileSync } = await import('node:fs')
    const https = await import('node:https')
    const { newDataDir } = await import('@/test/syncServer')
    const dir = newDataDir()
    execFileSync('openssl', [
      'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '1',
      '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
      '-keyout', `${dir}/key.pem`, '-out', `${dir}/cert.pem`,
    ], { stdio: 'ignore' })
    const tls = await startSyncServer({ dataDir: `${dir}/data`, args: ['--tls-cert', `${dir}/cert.pem`, '--tls-key', `${dir}/key.pem`] })
    try {
      expect(tls.origin).toMatch(/^https:\/\/127\.0\.0\.1:\d+$/)
      const status = await new Promise<number>((resolve, reject) => {
        const req = https.request(`${tls.origin}/auth/v1/signup`, {
          method: 'POST',
          ca: readFileSync(`${dir}/cert.pem`),
          headers: { apikey: tls.anonKey, 'content-type': 'application/json' },
        }, (res) => {
          res.resume()
          resolve(res.statusCode ?? 0)
        })
        req.on('error', reject)
        req.end('{"data":{}}')
      })
      expect(status).toBe(200)
    } finally {
      await tls.stop()
      removeDataDir(dir)
    }
  })
})

describe('function error bodies', () => {
  const failure = (body: string, status: number) => ({ context: new Response(body, { status }) })

  it('reads a JSON object, keeps any other text as {raw}, and has nothing without an answer', async () => {
    expect(await functionErrorBody(failure('{"error":"phrase_refused"}', 403))).toEqual({ error: 'phrase_refused' })
    expect(await functionErrorBody(failure('<html>Bad Gateway</html>', 502))).toEqual({ raw: '<html>Bad Gateway</html>' })
    expect(await functionErrorBody(failure('[1,2]', 400))).toEqual({ raw: '[1,2]' })
    expect(await functionErrorBody(new TypeError('fetch failed'))).toBeNull()
    expect(functionErrorStatus(failure('', 429))).toBe(429)
    expect(functionErrorStatus(new TypeError('fetch failed'))).toBeNull()
  })

  it('recognises an expired token, a stripped bearer, the sign-in rate limit and an unreachable sign-in', () => {
    const recognisers = { expired: isExpiredJwtAnswer, bearer: isMissingBearerAnswer, rate: isAuthRateLimitedAnswer, unreachable: isAuthUnreachableAnswer }
    const cases: [number, Record<string, unknown>, keyof typeof recognisers | null][] = [
      [401, { error: 'invalid or expired JWT' }, 'expired'],
      [401, { msg: 'Invalid or expired JWT' }, 'expired'],
      [401, { error: 'missing_bearer' }, 'bearer'],
      [429, { error: 'auth_rate_limited' }, 'rate'],
      [503, { error: 'auth_unreachable' }, 'unreachable'],
      [403, { error: 'invalid or expired JWT' }, null], // the status matters too
      [429, { error: 'too_many' }, null],
      [500, { raw: 'auth_unreachable' }, null],
    ]
    for (const [status, body, which] of cases) {
      for (const [name, recognise] of Object.entries(recognisers)) {
        expect(recognise(status, body), `${status} ${JSON.stringify(body)} ${name}`).toBe(name === which)
      }
    }
  })
})
