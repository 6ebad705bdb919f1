// The service's account functions through supabase-js: binding keys to logins
// (link-pubkey), key custody, account-logins, the count the OAuth hydrate reads, the users
// test hook, and what the service log never holds.
import {
  bytesToHex,
  deriveAuthPassword,
  deriveSigningKey,
  generatePhrase,
  phraseToSeed,
  signCustodialAdoptChallenge,
  signLinkChallenge,
} from '@marrowleaf/crypto'
import type { SupabaseClient } from '@supabase/supabase-js'
import { describe, expect, it, vi } from 'vitest'
import { claimsOf, oauthClient, serviceUsers, testClient, useSyncServer } from '@/test/serviceAccounts'
import { functionErrorBody, functionErrorStatus } from './syncService'

const server = useSyncServer({ args: ['--fake-oauth'], captureLog: true })
const DOMAIN = 'accounts.marrowleaf.invalid'
/** Every secret the tests hand to the service, to look for in its log. */
const secrets = new Set<string>()

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 })

interface Keys {
  phrase: string
  pubkey: string
  privateKey: Uint8Array
  authPassword: string
}

async function freshKeys(): Promise<Keys> {
  const phrase = generatePhrase()
  const seed = phraseToSeed(phrase)
  const { privateKey, publicKey } = await deriveSigningKey(seed)
  const keys = { phrase, pubkey: bytesToHex(publicKey), privateKey, authPassword: deriveAuthPassword(seed) }
  secrets.add(phrase)
  secrets.add(keys.authPassword)
  return keys
}

async function uid(client: SupabaseClient): Promise<string> {
  return (await client.auth.getSession()).data.session!.user.id
}

async function link(client: SupabaseClient, keys: Keys, extra: Record<string, unknown> = {}) {
  const signature = bytesToHex(await signLinkChallenge(keys.privateKey, await uid(client)))
  const res = await client.functions.invoke('link-pubkey', { body: { pubkey: keys.pubkey, signature, ...extra } })
  return { data: res.data, error: res.error ? await functionErrorBody(res.error) : null }
}

async function anonymous(): Promise<SupabaseClient> {
  const c = testClient(server)
  const { error } = await c.auth.signInAnonymously()
  expect(error).toBeNull()
  return c
}

/** A phrase account as the application makes it: anonymous, linked with the password, signed in by password. */
async function phraseAccount(keys: Keys): Promise<SupabaseClient> {
  const c = await anonymous()
  expect((await link(c, keys, { authPassword: keys.authPassword })).error).toBeNull()
  const signedIn = testClient(server)
  const { error } = await signedIn.auth.signInWithPassword({ email: `${keys.pubkey}@${DOMAIN}`, password: keys.authPassword })
  expect(error).toBeNull()
  return signedIn
}

async function claim(client: SupabaseClient): Promise<string | undefined> {
  const { data } = await client.auth.refreshSession()
  return claimsOf(data.session!.access_token).app_metadata.pubkey
}

async function userById(id: string) {
  return (await serviceUsers(server)).find((u) => u.id === id)!
}

async function putNote(client: SupabaseClient, pubkey: string) {
  const { error } = await client.from('notes').insert({
    id: crypto.randomUUID(),
    user_pubkey: pubkey,
    ciphertext: 'Y2lwaGVy',
    nonce: 'bm9uY2U=',
    created_at: new Date().toISOString(),
    updated_at: new Date().toISOString(),
  })
  expect(error).toBeNull()
}

describe('link-pubkey binding', () => {
  it('accepts the bot-challenge token, channel and source, and binds a key nobody holds', async () => {
    const keys = await freshKeys()
    const c = await anonymous()
    const res = await link(c, keys, { captchaToken: 'token-from-widget', channel: 'linux', source: 'ref-a' })
    expect(res.error).toBeNull()
    expect(await claim(c)).toBe(keys.pubkey)
    const refused = await link(await anonymous(), await freshKeys(), { channel: 7 })
    expect(refused.error).toEqual({ error: 'invalid_request' })
  })

  it('answers success without a change when the caller already holds the key', async () => {
    const keys = await freshKeys()
    const c = await phraseAccount(keys)
    const before = await userById(await uid(c))
    const res = await link(c, keys, { authPassword: keys.authPassword })
    expect(res.error).toBeNull()
    expect(res.data).toMatchObject({ ok: true, converted: false })
    expect(await userById(await uid(c))).toEqual(before)
  })

  it('lets only the phrase login join a key another login holds', async () => {
    // An OAuth login holds the key.
    const keys = await freshKeys()
    const oauth = await oauthClient(server, `holder.${Date.now()}@google.test`)
    expect((await link(oauth, keys)).error).toBeNull()

    // Without the password: refused.
    expect((await link(await anonymous(), keys)).error).toEqual({ error: 'account_alias_conflict' })
    // Another OAuth login, even with the password: refused.
    const other = await oauthClient(server, `intruder.${Date.now()}@github.test`, 'github')
    expect((await link(other, keys, { authPassword: keys.authPassword })).error).toEqual({ error: 'account_alias_conflict' })
    expect(await claim(other)).toBeUndefined()

    // The phrase login is made from the anonymous caller.
    const caller = await anonymous()
    const res = await link(caller, keys, { authPassword: keys.authPassword })
    expect(res.error).toBeNull()
    expect(res.data).toMatchObject({ converted: true })
    const phraseLogin = await userById(await uid(caller))
    expect(phraseLogin).toMatchObject({ email: `${keys.pubkey}@${DOMAIN}`, is_anonymous: false, app_metadata: { pubkey: keys.pubkey } })

    // Once it exists, a second device's anonymous caller stays unbound and signs in by password.
    const second = await anonymous()
    const again = await link(second, keys, { authPassword: keys.authPassword })
    expect(again.error).toBeNull()
    expect(await claim(second)).toBeUndefined()
    const byPassword = testClient(server)
    const { data, error } = await byPassword.auth.signInWithPassword({ email: `${keys.pubkey}@${DOMAIN}`, password: keys.authPassword })
    expect(error).toBeNull()
    expect(data.user!.id).toBe(phraseLogin.id)
    const logins = (await serviceUsers(server)).filter((u) => u.app_metadata.pubkey === keys.pubkey)
    expect(logins.map((u) => u.id).sort()).toEqual([await uid(oauth), phraseLogin.id].sort())
  })

  it('moves a login to another key only when it is no phrase login and its key has no notes', async () => {
    const first = await freshKeys()
    const second = await freshKeys()
    const oauth = await oauthClient(server, `mover.${Date.now()}@apple.test`, 'apple')
    expect((await link(oauth, first)).error).toBeNull()
    expect(await claim(oauth)).toBe(first.pubkey)
    expect((await link(oauth, second)).error).toBeNull()
    expect(await claim(oauth)).toBe(second.pubkey)

    await putNote(oauth, second.pubkey)
    expect((await link(oauth, await freshKeys())).error).toEqual({ error: 'account_alias_conflict' })
    expect(await claim(oauth)).toBe(second.pubkey)

    const phrase = await phraseAccount(await freshKeys())
    expect((await link(phrase, await freshKeys())).error).toEqual({ error: 'account_alias_conflict' })
  })
})

describe('key custody', () => {
  async function store(client: SupabaseClient, keys: Keys, phrase = keys.phrase, signer = keys.privateKey) {
    const signature = bytesToHex(await signCustodialAdoptChallenge(signer, await uid(client)))
    const res = await client.functions.invoke('store-custodial-phrase', { body: { phrase, signature } })
    return { data: res.data, error: res.error ? await functionErrorBody(res.error) : null }
  }

  async function custodial(client: SupabaseClient) {
    const res = await client.functions.invoke('get-custodial-phrase', { body: {} })
    expect(res.error).toBeNull()
    return res.data as { custodial: boolean; phrase: string | null }
  }

  it('stores the phrase once, sealed, for every login of the key, and gives it only to an OAuth login with the claim', async () => {
    const keys = await freshKeys()
    const oauth = await oauthClient(server, `custody.${Date.now()}@google.test`)
    expect((await link(oauth, keys)).error).toBeNull()
    await oauth.auth.refreshSession()
    const phraseLogin = await anonymous()
    expect((await link(phraseLogin, keys, { authPassword: keys.authPassword })).error).toBeNull()
    await phraseLogin.auth.refreshSession()

    // Capitals and doubled spaces are the same phrase.
    const typed = `  ${keys.phrase.toUpperCase().split(' ').join('  ')} `
    expect(await store(oauth, keys, typed)).toEqual({ data: { ok: true }, error: null })
    expect((await store(oauth, keys)).error).toEqual({ error: 'already_stored' })
    for (const u of (await serviceUsers(server)).filter((u) => u.app_metadata.pubkey === keys.pubkey)) {
      expect(u.app_metadata.custodial).toBe(true)
    }

    const fresh = await oauthClient(server, (await oauth.auth.getUser()).data.user!.email!)
    expect(claimsOf((await fresh.auth.getSession()).data.session!.access_token).app_metadata).toMatchObject({ pubkey: keys.pubkey, custodial: true })
    expect(await custodial(fresh)).toEqual({ custodial: true, phrase: keys.phrase })
    // The phrase login (a password login) never gets the phrase.
    expect(await custodial(phraseLogin)).toEqual({ custodial: true, phrase: null })
    // Nor does a login without a key.
    expect(await custodial(await oauthClient(server, `nokey.${Date.now()}@google.test`))).toEqual({ custodial: false, phrase: null })

    const fs = await import('node:fs')
    // Sealed at rest, under a key file only the service may read.
    for (const file of ['sync.db', 'sync.db-wal']) {
      if (fs.existsSync(`${server.dataDir}/${file}`)) expect(fs.readFileSync(`${server.dataDir}/${file}`).includes(Buffer.from(keys.phrase)), file).toBe(false)
    }
    expect(fs.statSync(`${server.dataDir}/custody-key`).mode & 0o777).toBe(0o600)
  })

  it('keeps a custodial phrase from a login of another provider that carries the same address', async () => {
    const keys = await freshKeys()
    const email = `crossing.${Date.now()}@example.test`
    const google = await oauthClient(server, email, 'google')
    expect((await link(google, keys)).error).toBeNull()
    await google.auth.refreshSession()
    expect(await store(google, keys)).toEqual({ data: { ok: true }, error: null })

    // The address typed at another provider signs in a login of its own: no key, no phrase.
    for (const provider of ['github', 'apple']) {
      const other = await oauthClient(server, email, provider)
      const { user } = (await other.auth.getUser()).data
      expect(user!.id, provider).not.toBe(await uid(google))
      expect(user!.email, provider).toBe(email)
      expect(user!.app_metadata, provider).toMatchObject({ provider, providers: [provider] })
      expect(user!.app_metadata.pubkey, provider).toBeUndefined()
      expect(user!.identities!.map((i) => i.provider), provider).toEqual([provider])
      expect(claimsOf((await other.auth.getSession()).data.session!.access_token).app_metadata.pubkey, provider).toBeUndefined()
      expect(await custodial(other), provider).toEqual({ custodial: false, phrase: null })
      // Signing in there again finds the same login.
      const again = await oauthClient(server, email, provider)
      expect(await uid(again), provider).toBe(user!.id)
    }
    const logins = (await serviceUsers(server)).filter((u) => u.identities.some((i) => i.email === email))
    expect(logins.map((u) => u.identities.map((i) => i.provider))).toEqual([['google'], ['github'], ['apple']])
    // The first login keeps its phrase.
    expect(await custodial(await oauthClient(server, email, 'google'))).toEqual({ custodial: true, phrase: keys.phrase })
  })

  it('refuses another key\'s signature and a phrase that does not derive the claim', async () => {
    const keys = await freshKeys()
    const other = await freshKeys()
    const oauth = await oauthClient(server, `mismatch.${Date.now()}@google.test`)
    expect((await link(oauth, keys)).error).toBeNull()
    await oauth.auth.refreshSession()
    expect((await store(oauth, keys, keys.phrase, other.privateKey)).error).toEqual({ error: 'invalid_signature' })
    expect((await store(oauth, keys, other.phrase)).error).toEqual({ error: 'phrase_mismatch' })
    expect((await store(oauth, keys, keys.phrase.split(' ').slice(0, 11).join(' '))).error).toEqual({ error: 'phrase_mismatch' })
    expect(await custodial(oauth)).toEqual({ custodial: false, phrase: null })
  })
})

describe('account-logins', () => {
  it('answers the OAuth step with managed false to the public key alone, and nothing else', async () => {
    const anon = testClient(server)
    const ok = await anon.functions.invoke('account-logins', { body: { action: 'oauth', code: 'abc', codeVerifier: 'v'.repeat(43) } })
    expect(ok.error).toBeNull()
    expect(ok.data).toEqual({ managed: false })
    const bad = await anon.functions.invoke('account-logins', { body: { action: 'oauth', code: 'a b', codeVerifier: 'v'.repeat(43) } })
    expect(await functionErrorBody(bad.error)).toEqual({ error: 'invalid_request' })
    for (const action of ['nonce', 'enroll-mfa', 'connect-proof', 'something']) {
      const other = await anon.functions.invoke('account-logins', { body: { action, operation: 'enroll-mfa', payload: {} } })
      expect(functionErrorStatus(other.error), action).toBe(401)
      expect(await functionErrorBody(other.error), action).toEqual({ error: 'account_session_required' })
    }
    // The other functions still want a session.
    const link = await anon.functions.invoke('link-pubkey', { body: {} })
    expect(await functionErrorBody(link.error)).toEqual({ error: 'invalid or expired JWT' })
  })
})

describe('what the OAuth hydrate reads', () => {
  it('counts the account\'s notes with a HEAD request and an exact count', async () => {
    const keys = await freshKeys()
    const c = await phraseAccount(keys)
    const empty = await c.from('notes').select('id', { count: 'exact', head: true })
    expect(empty.error).toBeNull()
    expect(empty.count).toBe(0)
    await putNote(c, keys.pubkey)
    await putNote(c, keys.pubkey)
    const two = await c.from('notes').select('id', { count: 'exact', head: true })
    expect(two).toMatchObject({ count: 2, data: null, error: null })
  })
})

describe('the users test hook and the log', () => {
  it('lists users without any secret, and the log holds no phrase, password, code or verifier', async () => {
    const keys = await freshKeys()
    await phraseAccount(keys)
    const users = await serviceUsers(server)
    for (const u of users) expect(Object.keys(u).sort()).toEqual(['app_metadata', 'email', 'id', 'identities', 'is_anonymous'])
    const text = JSON.stringify(users)
    expect(text).not.toMatch(/pw_hash|argon|password|refresh/i)

    const log = server.log()
    expect(log).toContain('POST /functions/v1/store-custodial-phrase 200')
    expect(log).toContain('POST /auth/v1/token 200')
    for (const secret of secrets) {
      expect(log).not.toContain(secret)
      expect(log).not.toContain(secret.split(' ')[0] + ' ' + secret.split(' ')[1])
    }
    expect(log).not.toMatch(/code=|code_verifier|auth_code|redirect_to|tester@/)
  })
})
