// @vitest-environment jsdom
// The service's devices through supabase-js: registration under the device limit (slots shared
// by one machine's installs, the last slot given once), revocation with the heartbeat's answer
// and the writes of a revoked session, the read-only device table, and the bot-challenge
// stand-in. The client module's own calls run against it too.
import {
  bytesToHex,
  deriveAuthPassword,
  deriveFpPepper,
  deriveSigningKey,
  generatePhrase,
  phraseToSeed,
  randomBytes,
  signDeviceRegisterChallenge,
  signDeviceRevokeChallenge,
  signLinkChallenge,
} from '@marrowleaf/crypto'
import type { SupabaseClient } from '@supabase/supabase-js'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createServiceClient, functionErrorBody, functionErrorStatus } from './syncService'
import { oauthClient, testClient, useSyncServer } from '@/test/serviceAccounts'
import { deviceHeartbeat, deviceIdFor, deviceLabel, listDevices, registerDevice, revokeDevice } from './devices'

const server = useSyncServer({ args: ['--fake-oauth'] })
const DOMAIN = 'accounts.marrowleaf.invalid'

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 })

afterEach(async () => {
  await server.hook('limits', { device_limit: 2, captcha: false })
  await server.hook('clock', { real: true })
})

interface Account {
  phrase: string
  pubkey: string
  privateKey: Uint8Array
  fpPepper: Uint8Array
  authPassword: string
}

async function freshAccount(): Promise<Account> {
  const phrase = generatePhrase()
  const seed = phraseToSeed(phrase)
  const { privateKey, publicKey } = await deriveSigningKey(seed)
  return { phrase, pubkey: bytesToHex(publicKey), privateKey, fpPepper: deriveFpPepper(seed), authPassword: deriveAuthPassword(seed) }
}

const uid = async (client: SupabaseClient) => (await client.auth.getSession()).data.session!.user.id
const token = async (client: SupabaseClient) => (await client.auth.getSession()).data.session!.access_token

/** The account made as the application makes it; answers a password session (one "device"). */
async function signUp(account: Account): Promise<SupabaseClient> {
  const c = testClient(server)
  expect((await c.auth.signInAnonymously()).error).toBeNull()
  const signature = bytesToHex(await signLinkChallenge(account.privateKey, await uid(c)))
  const linked = await c.functions.invoke('link-pubkey', { body: { pubkey: account.pubkey, signature, authPassword: account.authPassword } })
  expect(linked.error).toBeNull()
  return signIn(account)
}

async function signIn(account: Account, client = testClient(server)): Promise<SupabaseClient> {
  const { error } = await client.auth.signInWithPassword({ email: `${account.pubkey}@${DOMAIN}`, password: account.authPassword })
  expect(error).toBeNull()
  return client
}

const newDeviceId = () => bytesToHex(randomBytes(16))
const fingerprint = (machine: string) => ({
  platform_hash: `platform-${machine}`,
  gpu_hash: null,
  cores_hash: 'cores-8',
  language_hash: `language-${machine}`,
})

interface Answer {
  ok: boolean
  status: number | null
  body: Record<string, any> | null
}

async function answerOf(res: { data: unknown; error: unknown }): Promise<Answer> {
  if (!res.error) return { ok: true, status: 200, body: res.data as Record<string, any> }
  return { ok: false, status: functionErrorStatus(res.error), body: await functionErrorBody(res.error) }
}

async function register(
  client: SupabaseClient,
  account: Account,
  deviceId: string,
  machine: string,
  overrides: Record<string, unknown> = {},
): Promise<Answer> {
  const signature = bytesToHex(await signDeviceRegisterChallenge(account.privateKey, await uid(client), deviceId))
  const body = {
    device_id: deviceId,
    device_name: `Linux ${machine}`,
    platform: 'web',
    app_version: '0.726.9',
    signature,
    fingerprint_hashes: fingerprint(machine),
    ...overrides,
  }
  return answerOf(await client.functions.invoke('register-device', { body }))
}

async function revoke(client: SupabaseClient, account: Account, target: string, signedTarget = target): Promise<Answer> {
  const signature = bytesToHex(await signDeviceRevokeChallenge(account.privateKey, await uid(client), signedTarget))
  return answerOf(await client.functions.invoke('revoke-device', { body: { target_device_id: target, signature } }))
}

async function heartbeat(client: SupabaseClient, deviceId: string, version = '0.726.9') {
  return client.rpc('device_heartbeat', { p_device_id: deviceId, p_app_version: version })
}

async function rows(client: SupabaseClient, account: Account) {
  const { data, error } = await client.from('devices').select('*').eq('pubkey', account.pubkey).order('last_seen_at', { ascending: false })
  expect(error).toBeNull()
  return data as Record<string, any>[]
}

async function insertNote(client: SupabaseClient, account: Account) {
  return client.from('notes').insert({
    id: crypto.randomUUID(),
    user_pubkey: account.pubkey,
    ciphertext: 'Y2lwaGVy',
    nonce: 'bm9uY2U=',
  })
}

describe('register-device', () => {
  it('lets two machines in and refuses a third with the limit and the account\'s rows', async () => {
    const account = await freshAccount()
    const c = await signUp(account)
    const [a, b, third] = [newDeviceId(), newDeviceId(), newDeviceId()]
    expect(await register(c, account, a, 'one')).toEqual({ ok: true, status: 200, body: { ok: true } })
    expect((await register(c, account, b, 'two')).ok).toBe(true)
    const refused = await register(c, account, third, 'three')
    expect(refused.status).toBe(409)
    expect(refused.body).toMatchObject({ error: 'device_limit_reached', limit: 2 })
    expect(refused.body!.devices.map((d: { device_id: string }) => d.device_id)).toEqual([b, a])
    expect(refused.body!.devices[0]).toMatchObject({ device_name: 'Linux two', platform: 'web', revoked_at: null, app_version: '0.726.9' })
    expect(refused.body!.devices[0]).not.toHaveProperty('pubkey')
    expect((await rows(c, account)).map((r) => r.device_id)).toEqual([b, a])

    // The client module reads the same answer (this page's own fingerprint is a third machine).
    const answer = await registerDevice({
      client: c,
      accessToken: await token(c),
      userId: await uid(c),
      pubkey: account.pubkey,
      signingKey: account.privateKey,
      fpPepper: account.fpPepper,
    })
    expect(answer.status).toBe('limit_reached')
    expect(answer.status === 'limit_reached' && [answer.limit, answer.devices.map((d) => d.device_id)]).toEqual([2, [b, a]])
  })

  it('takes no new slot for the same install again, or a reinstall on the same machine', async () => {
    const account = await freshAccount()
    const c = await signUp(account)
    const [a, b, reinstall] = [newDeviceId(), newDeviceId(), newDeviceId()]
    expect((await register(c, account, a, 'one')).ok).toBe(true)
    expect((await register(c, account, b, 'two')).ok).toBe(true)
    expect((await register(c, account, a, 'one')).ok).toBe(true)
    // A changed fingerprint of an install that already holds a slot keeps it too.
    expect((await register(c, account, a, 'one-new-driver')).ok).toBe(true)
    expect((await register(c, account, reinstall, 'two')).ok).toBe(true)
    const listed = await rows(c, account)
    expect(listed.map((r) => r.device_id).sort()).toEqual([a, b, reinstall].sort())
    const groupOf = (id: string) => listed.find((r) => r.device_id === id)!.device_group
    expect(groupOf(reinstall)).toBe(groupOf(b))
    expect(groupOf(a)).not.toBe(groupOf(b))
    expect((await register(c, account, newDeviceId(), 'three')).status).toBe(409)
  })

  it('gives the last slot to one of two new installs registering at once', async () => {
    for (let round = 0; round < 4; round++) {
      const account = await freshAccount()
      const first = await signUp(account)
      const second = await signIn(account)
      expect((await register(first, account, newDeviceId(), 'held')).ok).toBe(true)
      const answers = await Promise.all([
        register(first, account, newDeviceId(), `x${round}`),
        register(second, account, newDeviceId(), `y${round}`),
      ])
      expect(answers.map((a) => a.status).sort()).toEqual([200, 409])
      expect((await rows(first, account)).filter((r) => r.revoked_at === null)).toHaveLength(2)
    }
  })

  it('follows the limit the service is given', async () => {
    await server.hook('limits', { device_limit: 3 })
    const account = await freshAccount()
    const c = await signUp(account)
    for (const machine of ['one', 'two', 'three']) expect((await register(c, account, newDeviceId(), machine)).ok).toBe(true)
    const refused = await register(c, account, newDeviceId(), 'four')
    expect(refused.body).toMatchObject({ error: 'device_limit_reached', limit: 3 })
  })

  it('refuses a signature over another device id, a caller without an account, and malformed bodies', async () => {
    const account = await freshAccount()
    const c = await signUp(account)
    const other = await freshAccount()
    const id = newDeviceId()
    const signedOther = bytesToHex(await signDeviceRegisterChallenge(account.privateKey, await uid(c), newDeviceId()))
    const signedByOtherKey = bytesToHex(await signDeviceRegisterChallenge(other.privateKey, await uid(c), id))
    const cases: [string, Record<string, unknown>, number, string][] = [
      ['a signature over another id', { signature: signedOther }, 403, 'invalid_signature'],
      ['a signature by another account key', { signature: signedByOtherKey }, 403, 'invalid_signature'],
      ['a short device id', { device_id: 'abc' }, 400, 'invalid_request'],
      ['a name of 101 characters', { device_name: 'x'.repeat(101) }, 400, 'invalid_request'],
      ['an empty name', { device_name: '' }, 400, 'invalid_request'],
      // Stored on SQLite and refused by PostgreSQL before: one answer on either backend.
      ['a name holding a NUL character', { device_name: 'Lap\u0000top' }, 400, 'invalid_request'],
      ['a name holding a line break', { device_name: 'Lap\ntop' }, 400, 'invalid_request'],
      ['a platform with a space', { platform: 'web app' }, 400, 'invalid_request'],
      ['a fingerprint missing a member', { fingerprint_hashes: { platform_hash: 'p', gpu_hash: null, cores_hash: 'c' } }, 400, 'invalid_request'],
      ['a fingerprint with a number', { fingerprint_hashes: { ...fingerprint('one'), cores_hash: 8 } }, 400, 'invalid_request'],
    ]
    for (const [what, overrides, status, error] of cases) {
      const answer = await register(c, account, id, 'one', overrides)
      expect([what, answer.status, answer.body?.error]).toEqual([what, status, error])
    }
    // A name of 100 characters (not bytes) is fine.
    expect((await register(c, account, id, 'one', { device_name: 'é'.repeat(100) })).ok).toBe(true)

    const anonymous = testClient(server)
    expect((await anonymous.auth.signInAnonymously()).error).toBeNull()
    const noClaim = await register(anonymous, account, newDeviceId(), 'one')
    expect([noClaim.status, noClaim.body?.error]).toEqual([403, 'no_account'])
    expect((await revoke(anonymous, account, id)).body?.error).toBe('no_account')
    expect((await rows(c, account)).map((r) => r.device_id)).toEqual([id])
  })
})

describe('revoking a device', () => {
  it('makes its heartbeat answer false and refuses its session\'s writes until it registers again', async () => {
    const account = await freshAccount()
    const phone = await signUp(account)
    const laptop = await signIn(account)
    const [phoneId, laptopId] = [newDeviceId(), newDeviceId()]
    expect((await register(phone, account, phoneId, 'phone')).ok).toBe(true)
    expect((await register(laptop, account, laptopId, 'laptop')).ok).toBe(true)
    expect((await insertNote(phone, account)).error).toBeNull()
    expect(await heartbeat(phone, phoneId)).toMatchObject({ data: true, error: null })

    expect(await revoke(laptop, account, phoneId)).toMatchObject({ ok: true, body: { ok: true } })
    expect((await heartbeat(phone, phoneId)).data).toBe(false)
    expect((await heartbeat(phone, laptopId)).data).toBe(true)
    const refused = await insertNote(phone, account)
    expect(refused.error?.code).toBe('42501')
    const settingsWrite = await phone.from('user_settings').upsert({ user_pubkey: account.pubkey, ciphertext: 'Yw==', nonce: 'bg==' })
    expect(settingsWrite.error?.code).toBe('42501')
    // Its blobs are account data too: it can neither add one nor remove the account's.
    const blob = `${account.pubkey}/${crypto.randomUUID()}`
    expect((await laptop.storage.from('encrypted-images').upload(blob, randomBytes(8))).error).toBeNull()
    const phoneBlobs = phone.storage.from('encrypted-images')
    expect((await phoneBlobs.upload(`${account.pubkey}/${crypto.randomUUID()}`, randomBytes(8))).error?.message).toContain('row-level security')
    expect((await phoneBlobs.remove([blob])).error?.message).toContain('row-level security')
    expect((await laptop.storage.from('encrypted-images').exists(blob)).data).toBe(true)
    expect((await insertNote(laptop, account)).error).toBeNull()
    // The revoked session still reads (its notes are not hidden from it).
    expect((await phone.from('notes').select('id')).error).toBeNull()
    const phoneRow = (await rows(laptop, account)).find((r) => r.device_id === phoneId)!
    expect(phoneRow.revoked_at).not.toBeNull()

    // Revoking again keeps the first stamp.
    expect((await revoke(laptop, account, phoneId)).ok).toBe(true)
    expect((await rows(laptop, account)).find((r) => r.device_id === phoneId)!.revoked_at).toBe(phoneRow.revoked_at)

    expect((await register(phone, account, phoneId, 'phone')).ok).toBe(true)
    expect((await heartbeat(phone, phoneId)).data).toBe(true)
    expect((await insertNote(phone, account)).error).toBeNull()
    expect((await phoneBlobs.remove([blob])).data?.map((o) => o.name)).toEqual([blob])
  })

  it('refuses another account\'s device and a signature over another id', async () => {
    const mine = await freshAccount()
    const theirs = await freshAccount()
    const me = await signUp(mine)
    const them = await signUp(theirs)
    const theirDevice = newDeviceId()
    expect((await register(them, theirs, theirDevice, 'theirs')).ok).toBe(true)
    const foreign = await revoke(me, mine, theirDevice)
    expect([foreign.status, foreign.body?.error]).toEqual([404, 'device_not_found'])
    const myDevice = newDeviceId()
    expect((await register(me, mine, myDevice, 'mine')).ok).toBe(true)
    const wrongTarget = await revoke(me, mine, myDevice, newDeviceId())
    expect([wrongTarget.status, wrongTarget.body?.error]).toEqual([403, 'invalid_signature'])
    // Their device stays active and is not touched by my heartbeat for its id.
    const before = (await rows(them, theirs))[0]
    expect((await heartbeat(me, theirDevice, '9.9.9')).data).toBe(true)
    expect((await rows(them, theirs))[0]).toEqual(before)
    expect((await heartbeat(them, theirDevice)).data).toBe(true)
  })

  it('through the client module: a revoked device\'s heartbeat is false, the list keeps the row', async () => {
    const account = await freshAccount()
    const c = await signUp(account)
    const deviceAccount = {
      client: c,
      accessToken: await token(c),
      userId: await uid(c),
      pubkey: account.pubkey,
      signingKey: account.privateKey,
      fpPepper: account.fpPepper,
    }
    expect(await registerDevice(deviceAccount)).toEqual({ status: 'ok' })
    const self = deviceIdFor(account.pubkey)
    const listed = await listDevices(c, account.pubkey)
    expect(listed).toHaveLength(1)
    expect(listed[0]).toMatchObject({ device_id: self, platform: 'web', device_name: deviceLabel(), revoked_at: null })
    expect(await deviceHeartbeat(c, self, true)).toBe(true)
    await expect(revokeDevice(deviceAccount, newDeviceId())).rejects.toThrow('revoke-device failed: device_not_found')
    await revokeDevice(deviceAccount, self)
    expect(await deviceHeartbeat(c, self, true)).toBe(false)
    expect((await listDevices(c, account.pubkey))[0].revoked_at).not.toBeNull()
    // A revoked device's session calls nothing more until it registers again.
    await expect(revokeDevice(deviceAccount, newDeviceId())).rejects.toThrow('revoke-device failed: device_revoked')
  })
})

describe('the devices table', () => {
  it('is read only, newest first, and shows only the caller\'s account', async () => {
    const account = await freshAccount()
    const c = await signUp(account)
    const [older, newer] = [newDeviceId(), newDeviceId()]
    expect((await register(c, account, older, 'one')).ok).toBe(true)
    expect((await register(c, account, newer, 'two')).ok).toBe(true)
    expect((await heartbeat(c, older, '0.727.0')).data).toBe(true)
    const listed = await rows(c, account)
    expect(listed.map((r) => [r.device_id, r.app_version])).toEqual([
      [older, '0.727.0'],
      [newer, '0.726.9'],
    ])
    const row = { pubkey: account.pubkey, device_id: newDeviceId(), device_name: 'x', platform: 'web' }
    expect((await c.from('devices').insert(row)).error?.code).toBe('42501')
    expect((await c.from('devices').update({ revoked_at: null }).eq('device_id', older)).error?.code).toBe('42501')
    expect((await c.from('devices').delete().eq('device_id', older)).error?.code).toBe('42501')
    expect((await rows(c, account))).toHaveLength(2)
    const stranger = await signUp(await freshAccount())
    expect((await stranger.from('devices').select('*').eq('pubkey', account.pubkey)).data).toEqual([])
  })
})

describe('the bot challenge', () => {
  async function challengeToken(): Promise<string> {
    const res = await fetch(`${server.origin}/captcha/v1/token`, { method: 'POST', body: '{}' })
    expect(res.status).toBe(200)
    return ((await res.json()) as { token: string }).token
  }

  it('asks sign-ups, password sign-ins and link-pubkey for a token of their own once it is on', async () => {
    const account = await freshAccount()
    await server.hook('limits', { captcha: true })
    const c = testClient(server)
    const refused = await c.auth.signInAnonymously()
    expect([refused.error?.status, refused.error?.code, refused.error?.message]).toEqual([400, 'captcha_failed', 'captcha protection: request disallowed'])
    expect((await c.auth.signInAnonymously({ options: { captchaToken: 'made-up' } })).error?.code).toBe('captcha_failed')
    const first = await challengeToken()
    expect((await c.auth.signInAnonymously({ options: { captchaToken: first } })).error).toBeNull()

    const signature = bytesToHex(await signLinkChallenge(account.privateKey, await uid(c)))
    const link = (extra: Record<string, unknown>) =>
      c.functions.invoke('link-pubkey', { body: { pubkey: account.pubkey, signature, authPassword: account.authPassword, ...extra } }).then(answerOf)
    expect((await link({})).body).toEqual({ error: 'captcha_required' })
    expect((await link({ captchaToken: 'made-up' })).body).toEqual({ error: 'captcha_failed' })
    // A token serves one call: the one the sign-up spent opens nothing more.
    expect((await link({ captchaToken: first })).body).toEqual({ error: 'captcha_failed' })
    expect((await link({ captchaToken: await challengeToken() })).ok).toBe(true)
    const email = `${account.pubkey}@${DOMAIN}`
    const password = account.authPassword
    const signIn = (captchaToken?: string) =>
      testClient(server).auth.signInWithPassword({ email, password, options: captchaToken ? { captchaToken } : undefined })
    expect((await signIn()).error?.code).toBe('captcha_failed')
    const second = await challengeToken()
    expect((await signIn(second)).error).toBeNull()
    expect((await signIn(second)).error?.code).toBe('captcha_failed')
    expect((await testClient(server).auth.signInAnonymously({ options: { captchaToken: second } })).error?.code).toBe('captcha_failed')

    // An unused token lasts a minute.
    const kept = await challengeToken()
    await server.hook('clock', { advance_ms: 61_000 })
    expect((await signIn(kept)).error?.code).toBe('captcha_failed')
    expect((await signIn(await challengeToken())).error).toBeNull()
  })

  it('lets one of many calls racing with one token through', async () => {
    await server.hook('limits', { captcha: true })
    const token = await challengeToken()
    const answers = await Promise.all(
      Array.from({ length: 12 }, () => testClient(server).auth.signInAnonymously({ options: { captchaToken: token } })),
    )
    expect(answers.filter((a) => a.error === null)).toHaveLength(1)
    expect(answers.filter((a) => a.error?.code === 'captcha_failed')).toHaveLength(11)
  })

  it('does not ask an OAuth login to link its key: its provider vouched for it, and its sign-in has no widget', async () => {
    const google = await oauthClient(server, `linked-${crypto.randomUUID()}@example.com`)
    await server.hook('limits', { captcha: true })
    const account = await freshAccount()
    const signature = bytesToHex(await signLinkChallenge(account.privateKey, await uid(google)))
    expect(await answerOf(await google.functions.invoke('link-pubkey', { body: { pubkey: account.pubkey, signature } }))).toMatchObject({ ok: true })
    // An anonymous login of the same page still is.
    const anonymous = testClient(server)
    expect((await anonymous.auth.signInAnonymously({ options: { captchaToken: await challengeToken() } })).error).toBeNull()
    const other = await freshAccount()
    const otherSignature = bytesToHex(await signLinkChallenge(other.privateKey, await uid(anonymous)))
    expect((await answerOf(await anonymous.functions.invoke('link-pubkey', { body: { pubkey: other.pubkey, signature: otherSignature } }))).body).toEqual({
      error: 'captcha_required',
    })
  })

  it('never asks the desktop page, whose origin is not http(s)', async () => {
    await server.hook('limits', { captcha: true })
    const from = (origin: string) =>
      createServiceClient(
        { origin: server.origin, publicKey: server.anonKey },
        {
          persistSession: false,
          fetch: (input, init) => {
            const headers = new Headers(init?.headers)
            headers.set('Origin', origin)
            return fetch(input, { ...init, headers })
          },
        },
      )
    const desktop = from('app://localhost')
    expect((await desktop.auth.signInAnonymously()).error).toBeNull()
    const account = await freshAccount()
    const signature = bytesToHex(await signLinkChallenge(account.privateKey, (await desktop.auth.getSession()).data.session!.user.id))
    const linked = await desktop.functions.invoke('link-pubkey', { body: { pubkey: account.pubkey, signature, authPassword: account.authPassword } })
    expect(linked.error).toBeNull()
    expect((await desktop.auth.signInWithPassword({ email: `${account.pubkey}@${DOMAIN}`, password: account.authPassword })).error).toBeNull()
    // A web page, or a caller that names no origin, is asked.
    expect((await from('http://127.0.0.1:5173').auth.signInAnonymously()).error?.code).toBe('captcha_failed')
    expect((await from('null').auth.signInAnonymously()).error?.code).toBe('captcha_failed')
  })

  it('stays off by default and serves its widget script in every language', async () => {
    expect((await testClient(server).auth.signInAnonymously()).error).toBeNull()
    const script = await fetch(`${server.origin}/captcha/v1/api.js`)
    expect(script.headers.get('content-type')).toContain('javascript')
    const text = await script.text()
    expect(text).toContain('window.mlBotChallenge')
    const texts = JSON.parse(/^const TEXTS = ([\s\S]*?);\n/.exec(text)![1]) as Record<string, { button: string }>
    expect(Object.keys(texts)).toHaveLength(21)
    expect(texts.de.button).toBe('Bestätige, dass du ein Mensch bist')
  })
})
