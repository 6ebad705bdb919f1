// @vitest-environment jsdom
// Connected sign-in accounts on the service through supabase-js: a PKCE proof of an OAuth login
// becomes a one-time ticket, the signed "connect" gives that login the key's claim (and its
// OAuth sign-in then comes back through the service), "disconnect" clears it and ends its
// sessions, and the refusals: another key's identity, a missing connection, the last provider
// of a custodial account.
import { bytesToHex, deriveAuthPassword, deriveSigningKey, generatePhrase, phraseToSeed, signCustodialAdoptChallenge, signLinkChallenge } from '@marrowleaf/crypto'
import type { SupabaseClient } from '@supabase/supabase-js'
import { describe, expect, it, vi } from 'vitest'
import { claimsOf, memoryStorage, newPhraseAccount, oauthClient, phraseClient, providerCode, testClient, useSyncServer, type PhraseAccount } from '@/test/serviceAccounts'
import { AccountLoginsError, type AccountActor, fetchAccountStatus, signedAccountChange } from './accountLogins'
import { functionErrorBody } from './syncService'

const server = useSyncServer({ args: ['--fake-oauth'] })
vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 })

const actorOf = (client: SupabaseClient, account: PhraseAccount): AccountActor => ({ client, pubkey: account.pubkey, signingKey: account.privateKey })
const address = (name: string) => `${name}.${bytesToHex(crypto.getRandomValues(new Uint8Array(4)))}@google.test`

/** A code of the stand-in provider for `email`, with the verifier of the flow that asked for it. */
async function proofFor(email: string): Promise<{ code: string; codeVerifier: string }> {
  const storage = memoryStorage()
  const code = await providerCode(testClient(server, storage), server, email)
  const entry = [...storage.map].find(([k]) => k.endsWith('-code-verifier'))
  return { code, codeVerifier: (JSON.parse(entry?.[1] ?? '""') as string).split('/')[0] }
}

async function connectProof(client: SupabaseClient, proof: { code: string; codeVerifier: string }) {
  const answer = await client.functions.invoke('account-logins', { body: { action: 'connect-proof', ...proof } })
  return { data: answer.data as { ticketId: string; provider: string } | null, error: answer.error ? await functionErrorBody(answer.error) : null }
}

/** Signs in with Google as `email` once (making the login), then connects it to the account. */
async function connectGoogle(client: SupabaseClient, account: PhraseAccount, email: string): Promise<string> {
  const login = await oauthClient(server, email)
  const loginId = (await login.auth.getUser()).data.user!.id
  const proof = await connectProof(client, await proofFor(email))
  expect(proof.error).toBeNull()
  expect(proof.data!.provider).toBe('google')
  const status = await signedAccountChange(actorOf(client, account), 'connect', { ticketId: proof.data!.ticketId, replaceId: null })
  expect(status.connections.map((c) => c.id)).toContain(loginId)
  return loginId
}

describe('connected accounts', () => {
  it('connects a Google login by a proof and the signed "connect"; its next OAuth sign-in comes back through the service', async () => {
    const account = newPhraseAccount()
    const client = await phraseClient(server, account)
    const email = address('connect')
    const loginId = await connectGoogle(client, account, email)
    const status = await fetchAccountStatus(client)
    expect(status).toMatchObject({ managed: true, deleted: false, custodial: false, canonical_uid: (await client.auth.getUser()).data.user!.id })
    expect(status.connections).toEqual([{ id: loginId, provider: 'google', email, active: true }])

    const proof = await proofFor(email)
    const oauth = await testClient(server).functions.invoke('account-logins', { body: { action: 'oauth', ...proof } })
    expect(oauth.error).toBeNull()
    expect(oauth.data.managed).toBe(true)
    const claims = claimsOf(oauth.data.session.access_token)
    expect(claims).toMatchObject({ sub: loginId, aal: 'aal1', app_metadata: { pubkey: account.pubkey } })
    // The code was used up by the service's sign-in.
    const again = await testClient(server).auth.exchangeCodeForSession(proof.code)
    expect(again.error).not.toBeNull()
  })

  it('refuses a ticket used twice and a proof of an identity that holds another key', async () => {
    const account = newPhraseAccount()
    const client = await phraseClient(server, account)
    const email = address('ticket')
    await oauthClient(server, email)
    const proof = await connectProof(client, await proofFor(email))
    const actor = actorOf(client, account)
    await signedAccountChange(actor, 'connect', { ticketId: proof.data!.ticketId, replaceId: null })
    await expect(signedAccountChange(actor, 'connect', { ticketId: proof.data!.ticketId, replaceId: null })).rejects.toEqual(
      new AccountLoginsError('account_proof_invalid'),
    )
    // The login now holds this key: another account's proof of it is refused.
    const other = newPhraseAccount()
    const otherClient = await phraseClient(server, other)
    expect((await connectProof(otherClient, await proofFor(email))).error).toEqual({ error: 'account_alias_conflict' })
    // A code used once proves nothing again.
    const used = await proofFor(address('used'))
    expect((await connectProof(client, used)).error).toBeNull()
    expect((await connectProof(client, used)).error).toEqual({ error: 'account_proof_invalid' })
  })

  it('disconnects a connection, ending its sessions, and refuses one it does not have', async () => {
    const account = newPhraseAccount()
    const client = await phraseClient(server, account)
    const email = address('disconnect')
    const loginId = await connectGoogle(client, account, email)
    const google = await oauthClient(server, email)
    expect(claimsOf((await google.auth.getSession()).data.session!.access_token).app_metadata.pubkey).toBe(account.pubkey)
    const status = await signedAccountChange(actorOf(client, account), 'disconnect', { connectionId: loginId })
    expect(status.connections).toEqual([])
    expect((await google.from('notes').select('id')).error).not.toBeNull()
    await expect(signedAccountChange(actorOf(client, account), 'disconnect', { connectionId: loginId })).rejects.toEqual(
      new AccountLoginsError('account_connection_missing'),
    )
  })

  it('refuses to remove the last provider of a custodial account', async () => {
    const phrase = generatePhrase()
    const seed = phraseToSeed(phrase)
    const { privateKey, publicKey } = await deriveSigningKey(seed)
    const account: PhraseAccount = { pubkey: bytesToHex(publicKey), privateKey, authPassword: deriveAuthPassword(seed) }
    // An OAuth login makes the account and keeps its phrase with the service; the phrase login joins.
    const email = address('custodial')
    const google = await oauthClient(server, email)
    const gUser = (await google.auth.getUser()).data.user!.id
    expect((await google.functions.invoke('link-pubkey', { body: { pubkey: account.pubkey, signature: bytesToHex(await signLinkChallenge(privateKey, gUser)) } })).error).toBeNull()
    await google.auth.refreshSession()
    const stored = await google.functions.invoke('store-custodial-phrase', {
      body: { phrase, signature: bytesToHex(await signCustodialAdoptChallenge(privateKey, gUser)) },
    })
    expect(stored.error).toBeNull()
    const client = await phraseClient(server, account)
    const status = await fetchAccountStatus(client)
    expect(status).toMatchObject({ custodial: true, managed: true })
    expect(status.connections.map((c) => c.id)).toEqual([gUser])
    await expect(signedAccountChange(actorOf(client, account), 'disconnect', { connectionId: gUser })).rejects.toEqual(
      new AccountLoginsError('account_last_custodial_provider'),
    )
    expect((await fetchAccountStatus(client)).connections.map((c) => c.id)).toEqual([gUser])
    // With a second provider connected, the first may go.
    const second = await connectGoogle(client, account, address('custodial2'))
    const after = await signedAccountChange(actorOf(client, account), 'disconnect', { connectionId: gUser })
    expect(after.connections.map((c) => c.id)).toEqual([second])
  })
})

describe('the connect return page', () => {
  it('is a page without inline script, never stored, framed or referred, whose script carries every language', async () => {
    const page = await fetch(`${server.origin}/auth/connect?ml_connect=${'s'.repeat(43)}&code=abc`)
    expect(page.status).toBe(200)
    expect(page.headers.get('cache-control')).toBe('no-store')
    expect(page.headers.get('referrer-policy')).toBe('no-referrer')
    expect(page.headers.get('x-frame-options')).toBe('DENY')
    expect(page.headers.get('content-security-policy')).toContain("script-src 'self'")
    const html = await page.text()
    expect(html).toContain('<script src="/auth/connect.js" defer></script>')
    expect(html).not.toMatch(/<script>/)
    // The code is never written into the page by the service.
    expect(html).not.toContain('abc')
    const script = await fetch(`${server.origin}/auth/connect.js`)
    expect(script.headers.get('content-type')).toContain('text/javascript')
    expect(script.headers.get('cache-control')).toBe('no-store')
    const text = await script.text()
    const texts = JSON.parse(text.slice('const TEXTS = '.length, text.indexOf(';\n'))) as Record<string, Record<string, string>>
    expect(Object.keys(texts)).toHaveLength(21)
    expect(texts.en.title).toBe('Connect your account')
    expect(text).toContain("postMessage({ type: 'ml-account-connect', url }, location.origin)")
    expect((await fetch(`${server.origin}/auth/connect`, { method: 'POST' })).status).toBe(405)
  })
})
