// Session verification driven by faults of the real sync service (build/marrowleaf-sync).
import type { SupabaseClient } from '@supabase/supabase-js'
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { holdLiveSignIn, signInStamp } from '@/account/liveSignIn'
import { readAuthLog } from '@/store/db'
import { type PhraseAccount, newPhraseAccount, phraseClient, useSyncServer } from '@/test/serviceAccounts'
import { withRefreshMending } from '@/account/syncService'
import { verifySession } from './verifySession'

// A refresh that keeps failing 503 is retried by supabase-js for up to 30 s before it gives up.
vi.setConfig({ testTimeout: 60_000, hookTimeout: 30_000 })

const server = useSyncServer({ pageStorage: true })
let account: PhraseAccount

beforeAll(async () => {
  account = newPhraseAccount()
})

beforeEach(async () => {
  await server.hook('faults', { clear: true })
  holdLiveSignIn('a live phrase', signInStamp())
})

const lastEvent = () => readAuthLog(1)[0]?.event
const userRefused = (times = 1) => server.hook('faults', { path: '/auth/v1/user', method: 'GET', status: 401, times })
const refreshFails = (status: number, times: number) => server.hook('faults', { path: '/auth/v1/token', method: 'POST', status, times })

async function storedSession(client: SupabaseClient) {
  return (await client.auth.getSession()).data.session
}

describe('verifySession', () => {
  it('answers healthy for a good session of this account', async () => {
    const client = await phraseClient(server, account)
    expect(await verifySession(client, account.pubkey)).toBe('healthy')
    expect(readAuthLog(1)[0]).toMatchObject({ event: 'sync:session-expired-suppressed', reason: 'verified-healthy' })
  })

  it('answers dead when the refresh is refused with 400', async () => {
    const client = await phraseClient(server, account)
    await userRefused()
    await refreshFails(400, 1)
    expect(await verifySession(client, account.pubkey)).toBe('dead')
    expect(readAuthLog(1)[0]).toMatchObject({ event: 'sync:session-expired-confirmed', after: 'refresh' })
  })

  it('refreshes once and answers healthy when only the access token was refused', async () => {
    const client = await phraseClient(server, account)
    await userRefused()
    expect(await verifySession(client, account.pubkey)).toBe('healthy')
    expect(readAuthLog(2).map((e) => e.event)).toEqual(['sync:session-expired-refreshed', 'sync:session-expired-suppressed'])
  })

  it('answers unverifiable without a live sign-in in this page', async () => {
    const client = await phraseClient(server, account)
    holdLiveSignIn('stale', { counter: -1, announced: -1 })
    await userRefused()
    expect(await verifySession(client, account.pubkey)).toBe('unverifiable')
    expect(lastEvent()).toBe('sync:session-expired-unverifiable')
  })

  it('answers claim-mismatch for a session of another account', async () => {
    const client = await phraseClient(server, account)
    const other = newPhraseAccount()
    expect(await verifySession(client, other.pubkey)).toBe('claim-mismatch')
    expect(readAuthLog(1)[0]).toMatchObject({ event: 'sync:session-expired-claim-mismatch', claim: account.pubkey.slice(0, 8) })
  })

  it('keeps the session through refreshes answered 500, so later runs find it healthy', async () => {
    const client = await phraseClient(server, account)
    await userRefused()
    // More failures than supabase-js retries within its 30 s: the refresh gives up as retryable.
    await refreshFails(500, 50)
    expect(await verifySession(client, account.pubkey)).toBe('unverifiable')
    expect(readAuthLog(1)[0]).toMatchObject({ event: 'sync:session-expired-unverifiable', after: 'refresh', status: 503 })
    expect(await storedSession(client)).not.toBeNull()
    await server.hook('faults', { clear: true })
    expect(await verifySession(client, account.pubkey)).toBe('healthy')
  })

  it('keeps the session when one refresh is answered 429', async () => {
    const client = await phraseClient(server, account)
    await userRefused()
    await refreshFails(429, 1)
    expect(await verifySession(client, account.pubkey)).toBe('healthy')
    expect(await storedSession(client)).not.toBeNull()
  })
})

describe('withRefreshMending', () => {
  const REFRESH = 'https://svc.test/auth/v1/token?grant_type=refresh_token'
  it.each([
    [REFRESH, 500, 503],
    [REFRESH, 429, 503],
    [REFRESH, 400, 400],
    [REFRESH, 401, 401],
    [REFRESH, 403, 403],
    [REFRESH, 200, 200],
    ['https://svc.test/auth/v1/token?grant_type=password', 500, 500],
    ['https://svc.test/rest/v1/notes', 429, 429],
  ])('%s answered %i reaches supabase-js as %i', async (url, status, seen) => {
    const mended = withRefreshMending(async () => new Response(JSON.stringify({ code: status }), { status }))
    const res = await mended(url, { method: 'POST' })
    expect(res.status).toBe(seen)
    expect(await res.json()).toEqual({ code: status })
  })
})
