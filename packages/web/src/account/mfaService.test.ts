// @vitest-environment jsdom
// Second factors on the service through supabase-js: enrolment confirmed by a signed change,
// verification raising the same session to aal2, replayed and guessed codes, the account-data
// gate for aal1 sessions of every login of the key, and the nonces of signed account changes.
import { bytesToHex, randomBytes, signAccountLoginsChallenge, signDeviceRegisterChallenge, signLinkChallenge } from '@marrowleaf/crypto'
import type { SupabaseClient } from '@supabase/supabase-js'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { claimsOf, newPhraseAccount, oauthClient, phraseClient, testClient, useSyncServer, type PhraseAccount } from '@/test/serviceAccounts'
import { startSyncServer } from '@/test/syncServer'
import { AccountLoginsError, type AccountActor, challengeText, enrollMfa, payloadDigest, signedAccountChange, unenrollMfa } from './accountLogins'
import { functionErrorBody, functionErrorStatus } from './syncService'
import { totpCodeOf } from '@/test/totpCode'

const server = useSyncServer({ args: ['--fake-oauth'], captureLog: true })
vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 })

afterEach(async () => {
  await server.hook('clock', { real: true })
})

const codeOf = totpCodeOf

const actorOf = (client: SupabaseClient, account: PhraseAccount): AccountActor => ({ client, pubkey: account.pubkey, signingKey: account.privateKey })
const tokenOf = async (client: SupabaseClient) => (await client.auth.getSession()).data.session!.access_token

async function enrol(client: SupabaseClient): Promise<{ id: string; secret: string; uri: string }> {
  const { data, error } = await client.auth.mfa.enroll({ factorType: 'totp', friendlyName: 'Authenticator', issuer: 'Marrowleaf' })
  expect(error).toBeNull()
  return { id: data!.id, secret: data!.totp.secret, uri: data!.totp.uri }
}

async function verify(client: SupabaseClient, factorId: string, code: string) {
  const challenge = await client.auth.mfa.challenge({ factorId })
  expect(challenge.error).toBeNull()
  return client.auth.mfa.verify({ factorId, challengeId: challenge.data!.id, code })
}

/** A phrase account whose key has a verified authenticator; its client is at aal2. */
async function accountWithFactor() {
  const account = newPhraseAccount()
  const client = await phraseClient(server, account)
  const factor = await enrol(client)
  await enrollMfa(actorOf(client, account), factor.id)
  const verified = await verify(client, factor.id, codeOf(factor.secret))
  expect(verified.error).toBeNull()
  return { account, client, factor }
}

describe('enrolment and verification', () => {
  it('verifies a confirmed factor, raising the same session to aal2, and refuses the same code again', async () => {
    const account = newPhraseAccount()
    const client = await phraseClient(server, account)
    const before = claimsOf(await tokenOf(client))
    expect(before.aal).toBe('aal1')
    const factor = await enrol(client)
    expect(factor.secret).toMatch(/^[A-Z2-7]{32}$/)
    expect(new URL(factor.uri).searchParams.get('secret')).toBe(factor.secret)
    await enrollMfa(actorOf(client, account), factor.id)
    const code = codeOf(factor.secret)
    const verified = await verify(client, factor.id, code)
    expect(verified.error).toBeNull()
    const after = claimsOf(await tokenOf(client))
    expect(after).toMatchObject({ aal: 'aal2', sub: before.sub, session_id: before.session_id })
    expect(after.amr[0].method).toBe('totp')
    const listed = await client.auth.mfa.listFactors()
    expect(listed.data!.totp.map((f) => [f.id, f.status])).toEqual([[factor.id, 'verified']])

    const again = await verify(client, factor.id, code)
    expect(again.error).toMatchObject({ status: 422, code: 'mfa_verification_failed' })
    // The log names paths and statuses only: neither the secret nor a code is in it.
    const log = server.log()
    expect(log).toContain('/auth/v1/factors/')
    expect(log).not.toContain(factor.secret)
    expect(log).not.toContain(code)
  })

  it('leaves a factor unverified when it is verified before the signed "enroll-mfa"', async () => {
    const account = newPhraseAccount()
    const client = await phraseClient(server, account)
    const factor = await enrol(client)
    const early = await verify(client, factor.id, codeOf(factor.secret))
    expect(early.error).not.toBeNull()
    expect(claimsOf(await tokenOf(client)).aal).toBe('aal1')
    const listed = await client.auth.mfa.listFactors()
    expect(listed.data!.all.map((f) => [f.id, f.status])).toEqual([[factor.id, 'unverified']])
    const status = await client.rpc('mfa_status')
    expect(status.data).toMatchObject({ enrolled: false, satisfied: true, can_enroll: true, provider: 'phrase' })
  })

  it('refuses every code after five wrong ones within five minutes, the right one too', async () => {
    const { account, factor } = await accountWithFactor()
    const second = await phraseClient(server, account)
    const right = codeOf(factor.secret, 1)
    const wrong = right === '000000' ? '111111' : '000000'
    for (let i = 0; i < 5; i++) expect((await verify(second, factor.id, wrong)).error).toMatchObject({ status: 422 })
    expect((await verify(second, factor.id, right)).error).toMatchObject({ status: 429, code: 'over_request_rate_limit' })
    expect(claimsOf(await tokenOf(second)).aal).toBe('aal1')
  })

  it('counts wrong codes sent at once, on every service process of the database, against one allowance', async () => {
    const { account, factor } = await accountWithFactor()
    // On PostgreSQL a second process serves the same database; SQLite has one process.
    const other = process.env.ML_SYNC_POSTGRES ? await startSyncServer({ dataDir: server.dataDir, args: ['--fake-oauth'] }) : null
    try {
      // Signed in one after another: sign-ins of one phrase at the same moment may refuse each other.
      const guessers: SupabaseClient[] = []
      for (let i = 0; i < 4; i++) guessers.push(await phraseClient(i % 2 && other ? other : server, account))
      const challenges = await Promise.all(guessers.map((c) => c.auth.mfa.challenge({ factorId: factor.id })))
      for (const c of challenges) expect(c.error).toBeNull()
      const right = codeOf(factor.secret, 1)
      const wrong = right === '000000' ? '111111' : '000000'
      const answers = await Promise.all(
        Array.from({ length: 12 }, (_, i) => guessers[i % 4].auth.mfa.verify({ factorId: factor.id, challengeId: challenges[i % 4].data!.id, code: wrong })),
      )
      const statuses = answers.map((a) => (a.error as { status?: number } | null)?.status).sort()
      expect(statuses).toEqual([...Array(5).fill(422), ...Array(7).fill(429)].sort())
      for (const c of guessers) expect(claimsOf(await tokenOf(c)).aal).toBe('aal1')
    } finally {
      await other?.stop()
    }
  })

  it('lets one of two devices sending the same code at once through, on either process of the database', async () => {
    const { account, factor } = await accountWithFactor()
    const other = process.env.ML_SYNC_POSTGRES ? await startSyncServer({ dataDir: server.dataDir, args: ['--fake-oauth'] }) : null
    try {
      const devices = [await phraseClient(server, account), await phraseClient(other ?? server, account)]
      const code = codeOf(factor.secret, 1)
      const answers = await Promise.all(devices.map((d) => verify(d, factor.id, code)))
      expect(answers.filter((a) => a.error === null)).toHaveLength(1)
      expect(answers.find((a) => a.error)?.error).toMatchObject({ status: 422, code: 'mfa_verification_failed' })
      const levels = await Promise.all(devices.map(async (d) => claimsOf(await tokenOf(d)).aal))
      expect(levels.sort()).toEqual(['aal1', 'aal2'])
    } finally {
      await other?.stop()
    }
  })

  it('keeps the 20 newest open challenges of a factor: the oldest goes, and no one is refused one', async () => {
    const { account, factor } = await accountWithFactor()
    const aal1 = await phraseClient(server, account)
    const open: string[] = []
    for (let i = 0; i < 25; i++) {
      const c = await aal1.auth.mfa.challenge({ factorId: factor.id })
      expect(c.error).toBeNull()
      open.push(c.data!.id)
      // Apart in the service's time, so their order is the order they were asked in.
      await server.hook('clock', { advance_ms: 10 })
    }
    const wrong = codeOf(factor.secret, 1) === '000000' ? '111111' : '000000'
    // The five oldest are gone; the oldest kept takes a code (a wrong one here).
    for (const id of open.slice(0, 5))
      expect((await aal1.auth.mfa.verify({ factorId: factor.id, challengeId: id, code: wrong })).error).toMatchObject({ status: 422, code: 'mfa_challenge_expired' })
    expect((await aal1.auth.mfa.verify({ factorId: factor.id, challengeId: open[5], code: wrong })).error).toMatchObject({ status: 422, code: 'mfa_verification_failed' })
    expect((await aal1.auth.mfa.verify({ factorId: factor.id, challengeId: open[24], code: codeOf(factor.secret, 1) })).error).toBeNull()
  })

  it('takes the factor of another account for none', async () => {
    const { factor } = await accountWithFactor()
    const other = await phraseClient(server, newPhraseAccount())
    expect((await other.auth.mfa.challenge({ factorId: factor.id })).error).toMatchObject({ status: 404 })
    expect((await other.auth.mfa.unenroll({ factorId: factor.id })).error).toMatchObject({ status: 404 })
    const cancelled = await other.rpc('mfa_cancel_setup', { p_factor_id: factor.id })
    expect(cancelled.data).toBe(false)
  })

  it('passes no aal1 session by way of a second authenticator that was never verified', async () => {
    // Two setups at once: both confirmed before either was verified; the first is verified.
    const account = newPhraseAccount()
    const client = await phraseClient(server, account)
    const first = await enrol(client)
    const second = await enrol(client)
    await enrollMfa(actorOf(client, account), first.id)
    await enrollMfa(actorOf(client, account), second.id)
    expect((await verify(client, first.id, codeOf(first.secret))).error).toBeNull()
    // A fresh sign-in holding only the other, never verified secret stays at aal1.
    const intruder = await phraseClient(server, account)
    const raised = await verify(intruder, second.id, codeOf(second.secret))
    expect(raised.error).toMatchObject({ status: 403, code: 'insufficient_aal' })
    expect(claimsOf(await tokenOf(intruder)).aal).toBe('aal1')
    expect((await intruder.from('notes').select('id')).error).toMatchObject({ message: 'mfa_required' })
    const listed = await client.auth.mfa.listFactors()
    expect(listed.data!.all.map((f) => [f.id, f.status])).toEqual(
      expect.arrayContaining([
        [first.id, 'verified'],
        [second.id, 'unverified'],
      ]),
    )
    // The session that passed the first may still verify the second.
    expect((await verify(client, second.id, codeOf(second.secret))).error).toBeNull()
  })

  it('removes a verified factor only for a session that passed it within 10 minutes', async () => {
    const { client, factor } = await accountWithFactor()
    await server.hook('clock', { advance_ms: 11 * 60_000 })
    await client.auth.refreshSession()
    expect(claimsOf(await tokenOf(client)).aal).toBe('aal2')
    expect((await client.auth.mfa.unenroll({ factorId: factor.id })).error).toMatchObject({ status: 403, code: 'insufficient_aal' })
    expect((await client.auth.mfa.listFactors()).data!.totp.map((f) => f.id)).toEqual([factor.id])
    // A code given now (on the service's clock, 22 steps on) makes the same session fresh again.
    expect((await verify(client, factor.id, codeOf(factor.secret, 22))).error).toBeNull()
    const fresh = await client.auth.mfa.unenroll({ factorId: factor.id })
    expect(fresh.error).toBeNull()
    expect((await client.auth.mfa.listFactors()).data!.all).toEqual([])
  })

  it('lets a new device in with the next code, and a removal by the signed "unenroll-mfa" opens the key to aal1 again', async () => {
    const { account, client, factor } = await accountWithFactor()
    const second = await phraseClient(server, account)
    expect((await second.from('notes').select('id')).error).toMatchObject({ message: 'mfa_required' })
    expect((await verify(second, factor.id, codeOf(factor.secret, 1))).error).toBeNull()
    expect((await second.from('notes').select('id')).error).toBeNull()
    await unenrollMfa(actorOf(client, account), factor.id)
    expect((await client.auth.mfa.listFactors()).data!.all).toEqual([])
    const third = await phraseClient(server, account)
    expect((await third.from('notes').select('id')).error).toBeNull()
  })
})

describe('the gate of a key with a verified factor', () => {
  it('refuses aal1 sessions of the phrase login and of a Google login of the key, and answers the status calls', async () => {
    const account = newPhraseAccount()
    // A Google login takes the key first; the phrase login joins it.
    const google = await oauthClient(server, `g-${bytesToHex(randomBytes(4))}@example.com`)
    const gUser = (await google.auth.getUser()).data.user!.id
    const linked = await google.functions.invoke('link-pubkey', {
      body: { pubkey: account.pubkey, signature: bytesToHex(await signLinkChallenge(account.privateKey, gUser)) },
    })
    expect(linked.error).toBeNull()
    await google.auth.refreshSession()
    const { client, factor } = await (async () => {
      const c = await phraseClient(server, account)
      const f = await enrol(c)
      await enrollMfa(actorOf(c, account), f.id)
      expect((await verify(c, f.id, codeOf(f.secret))).error).toBeNull()
      return { client: c, factor: f }
    })()
    expect(claimsOf(await tokenOf(client)).aal).toBe('aal2')
    const phrase = await phraseClient(server, account)
    for (const [name, c] of [['phrase login', phrase], ['Google login', google]] as const) {
      expect(claimsOf(await tokenOf(c)).app_metadata.pubkey, name).toBe(account.pubkey)
      const notes = await c.from('notes').select('id')
      expect(notes.error, name).toMatchObject({ code: 'P0001', message: 'mfa_required' })
      const quota = await c.rpc('get_my_quota_status')
      expect(quota.error, name).toMatchObject({ code: 'P0001', message: 'mfa_required' })
      const listing = await c.storage.from('encrypted-images').list(account.pubkey)
      expect(listing.error, name).not.toBeNull()
      expect(JSON.stringify(listing.error), name).toContain('mfa_required')
      const uid = (await c.auth.getUser()).data.user!.id
      const deviceId = bytesToHex(randomBytes(32))
      const signature = bytesToHex(await signDeviceRegisterChallenge(account.privateKey, uid, deviceId))
      const registered = await c.functions.invoke('register-device', {
        body: { device_id: deviceId, signature, label: 'test', platform_hash: 'p', gpu_hash: null, cores_hash: 'c', language_hash: 'l' },
      })
      expect(functionErrorStatus(registered.error), name).toBe(403)
      expect(await functionErrorBody(registered.error), name).toEqual({ error: 'mfa_required' })
      const status = await c.rpc('mfa_status')
      expect(status.error, name).toBeNull()
      expect(status.data, name).toMatchObject({ available: true, enrolled: true, satisfied: false, wrong_login: false })
      const acct = await c.rpc('account_status')
      expect(acct.error, name).toBeNull()
      expect(acct.data, name).toMatchObject({ managed: true, deleted: false })
    }
    // The user of GET /user lists the key's factors for every login of it.
    const googleFactors = await google.auth.mfa.listFactors()
    expect(googleFactors.data!.totp.map((f) => f.id)).toEqual([factor.id])
    // The session that passed reads its data.
    expect((await client.from('notes').select('id')).error).toBeNull()
    expect((await client.rpc('get_my_quota_status')).error).toBeNull()
    const acct = await client.rpc('account_status')
    expect(acct.data.connections.map((c: { id: string; provider: string }) => [c.id, c.provider])).toEqual([[gUser, 'google']])
  })

  it('reports a key without a phrase login as unmanaged, which cannot enrol', async () => {
    const google = await oauthClient(server, `u-${bytesToHex(randomBytes(4))}@example.com`)
    const account = newPhraseAccount()
    const gUser = (await google.auth.getUser()).data.user!.id
    const linked = await google.functions.invoke('link-pubkey', {
      body: { pubkey: account.pubkey, signature: bytesToHex(await signLinkChallenge(account.privateKey, gUser)) },
    })
    expect(linked.error).toBeNull()
    await google.auth.refreshSession()
    const status = await google.rpc('mfa_status')
    expect(status.data).toMatchObject({ can_enroll: false, reason: 'mfa_managed_account_required', provider: 'google', satisfied: true })
    expect((await google.rpc('mfa_enroll_preflight')).error).toMatchObject({ code: 'P0001', message: 'mfa_managed_account_required' })
    const enrolled = await google.auth.mfa.enroll({ factorType: 'totp', friendlyName: 'Authenticator', issuer: 'Marrowleaf' })
    expect(enrolled.error).toMatchObject({ code: 'mfa_managed_account_required' })
  })
})

describe('nonces of signed account changes', () => {
  async function nonceFor(client: SupabaseClient, operation: string, payload: Record<string, unknown>) {
    const { data, error } = await client.functions.invoke('account-logins', { body: { action: 'nonce', operation, payload } })
    expect(error).toBeNull()
    return data as { id: string; expiresAt: string; challenge: string }
  }
  async function send(client: SupabaseClient, account: PhraseAccount, operation: string, signedPayload: Record<string, unknown>, sentPayload = signedPayload, nonce?: { id: string }) {
    const session = (await client.auth.getSession()).data.session!
    const n = nonce ?? (await nonceFor(client, operation, signedPayload))
    const digest = await payloadDigest(signedPayload)
    const signature = bytesToHex(
      await signAccountLoginsChallenge(account.privateKey, n.id, session.user.id, claimsOf(session.access_token).session_id, account.pubkey, operation, digest),
    )
    const answer = await client.functions.invoke('account-logins', { body: { action: operation, payload: sentPayload, nonceId: n.id, signature } })
    return { n, error: answer.error ? await functionErrorBody(answer.error) : null, data: answer.data }
  }

  it('gives a challenge naming this session, key, operation and payload', async () => {
    const account = newPhraseAccount()
    const client = await phraseClient(server, account)
    const session = (await client.auth.getSession()).data.session!
    const payload = { factorId: crypto.randomUUID() }
    const n = await nonceFor(client, 'enroll-mfa', payload)
    const expected = { userId: session.user.id, sessionId: claimsOf(session.access_token).session_id, pubkey: account.pubkey, operation: 'enroll-mfa' as const, digest: await payloadDigest(payload) }
    expect(n.challenge).toBe(challengeText(n.id, expected))
    const lifetime = Date.parse(n.expiresAt) - Date.now()
    expect(lifetime).toBeGreaterThan(590_000)
    expect(lifetime).toBeLessThanOrEqual(600_000)
  })

  it.each([
    ['used twice', 'twice'],
    ['11 minutes old', 'old'],
    ['signed for another payload', 'payload'],
  ])('refuses a nonce %s', async (_name, kind) => {
    const account = newPhraseAccount()
    const client = await phraseClient(server, account)
    const factor = await enrol(client)
    const payload = { factorId: factor.id }
    if (kind === 'twice') {
      const first = await send(client, account, 'enroll-mfa', payload)
      expect(first.error).toBeNull()
      const second = await send(client, account, 'enroll-mfa', payload, payload, first.n)
      expect(second.error).toEqual({ error: 'nonce_invalid' })
    } else if (kind === 'old') {
      const n = await nonceFor(client, 'enroll-mfa', payload)
      await server.hook('clock', { advance_ms: 11 * 60_000 })
      const late = await send(client, account, 'enroll-mfa', payload, payload, n)
      expect(late.error).toEqual({ error: 'nonce_invalid' })
    } else {
      const other = await enrol(client)
      const wrong = await send(client, account, 'enroll-mfa', payload, { factorId: other.id })
      expect(wrong.error).toEqual({ error: 'nonce_invalid' })
    }
    // None of them confirmed the factor: it still cannot be verified.
    await server.hook('clock', { real: true })
    if (kind !== 'twice') expect((await verify(client, factor.id, codeOf(factor.secret))).error).toMatchObject({ code: 'mfa_enrollment_unconfirmed' })
  })

  it('refuses a signature of another key and a nonce of another session', async () => {
    const account = newPhraseAccount()
    const client = await phraseClient(server, account)
    const factor = await enrol(client)
    const forged = await send(client, { ...account, privateKey: randomBytes(32) }, 'enroll-mfa', { factorId: factor.id })
    expect(forged.error).toEqual({ error: 'invalid_signature' })
    const other = await phraseClient(server, account)
    const n = await nonceFor(other, 'enroll-mfa', { factorId: factor.id })
    const foreign = await send(client, account, 'enroll-mfa', { factorId: factor.id }, { factorId: factor.id }, n)
    expect(foreign.error).toEqual({ error: 'nonce_invalid' })
  })

  it('keeps one change at a time per client', async () => {
    const account = newPhraseAccount()
    const client = await phraseClient(server, account)
    const factor = await enrol(client)
    const actor = actorOf(client, account)
    const [first, second] = await Promise.allSettled([enrollMfa(actor, factor.id), enrollMfa(actor, factor.id)])
    expect(first.status).toBe('fulfilled')
    expect(second).toMatchObject({ status: 'rejected', reason: new AccountLoginsError('account_change_in_progress') })
  })

  it('asks for a fresh second factor for changes of a key that has one', async () => {
    const { account, factor } = await accountWithFactor()
    const aal1 = await phraseClient(server, account)
    await expect(signedAccountChange(actorOf(aal1, account), 'unenroll-mfa', { factorId: factor.id })).rejects.toMatchObject({ code: 'mfa_required' })
    expect((await verify(aal1, factor.id, codeOf(factor.secret, 1))).error).toBeNull()
    await server.hook('clock', { advance_ms: 11 * 60_000 })
    await aal1.auth.refreshSession()
    const serverNow = () => Date.now() + 11 * 60_000
    await expect(signedAccountChange(actorOf(aal1, account), 'unenroll-mfa', { factorId: factor.id }, serverNow)).rejects.toMatchObject({
      code: 'mfa_required',
    })
  })

  it('asks a fresh second factor for keeping the phrase with the service', async () => {
    const { client } = await accountWithFactor()
    const phraseStore = () => client.functions.invoke('store-custodial-phrase', { body: { phrase: 'x', signature: '00'.repeat(64) } })
    // Fresh: the call goes on to its own checks (a signature that does not hold).
    expect(await functionErrorBody((await phraseStore()).error)).not.toEqual({ error: 'mfa_required' })
    await server.hook('clock', { advance_ms: 11 * 60_000 })
    await client.auth.refreshSession()
    expect(claimsOf(await tokenOf(client)).aal).toBe('aal2')
    expect(await functionErrorBody((await phraseStore()).error)).toEqual({ error: 'mfa_required' })
  })

  it('keeps the nonces of a session that has not passed from holding up one that has', async () => {
    const { account, client, factor } = await accountWithFactor()
    const intruder = await phraseClient(server, account)
    for (let i = 0; i < 20; i++) await nonceFor(intruder, 'unenroll-mfa', { factorId: factor.id })
    const more = await intruder.functions.invoke('account-logins', { body: { action: 'nonce', operation: 'unenroll-mfa', payload: { factorId: factor.id } } })
    expect(await functionErrorBody(more.error)).toEqual({ error: 'account_too_many_requests' })
    // The session that passed just now still changes the account.
    await unenrollMfa(actorOf(client, account), factor.id)
    expect((await client.auth.mfa.listFactors()).data!.all).toEqual([])
  })

  it('refuses more than 20 open nonces of one key', async () => {
    const account = newPhraseAccount()
    const client = await phraseClient(server, account)
    for (let i = 0; i < 20; i++) await nonceFor(client, 'enroll-mfa', { factorId: crypto.randomUUID() })
    const { error } = await client.functions.invoke('account-logins', { body: { action: 'nonce', operation: 'enroll-mfa', payload: { factorId: crypto.randomUUID() } } })
    expect(await functionErrorBody(error)).toEqual({ error: 'account_too_many_requests' })
  })
})
