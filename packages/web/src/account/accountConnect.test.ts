// The connect attempt: its return address and authorize address, the checks of the return link
// a popup posts or the user pastes, and the proof's checks before anything is sent.
import { describe, expect, it } from 'vitest'
import { AccountLoginsError } from './accountLogins'
import { CONNECT_ATTEMPT_MS, attemptExpired, authorizeAddress, connectAccount, newConnectAttempt, readReturnLink } from './accountConnect'

const ORIGIN = 'https://app.example.test'

describe('the connect attempt', () => {
  it('returns to /auth/connect with its state, and asks for an S256 challenge of its verifier', async () => {
    const a = await newConnectAttempt('google', ORIGIN, 1_000)
    expect(a.verifier).toMatch(/^[A-Za-z0-9_-]{43}$/)
    expect(a.state).toMatch(/^[A-Za-z0-9_-]{43}$/)
    expect(a.returnTo).toBe(`${ORIGIN}/auth/connect?ml_connect=${a.state}`)
    const { createHash } = await import('node:crypto')
    expect(a.challenge).toBe(createHash('sha256').update(a.verifier).digest('base64url'))
    const url = new URL(authorizeAddress('https://sync.example.test', a))
    expect(url.pathname).toBe('/auth/v1/authorize')
    expect(Object.fromEntries(url.searchParams)).toEqual({ provider: 'google', redirect_to: a.returnTo, code_challenge: a.challenge, code_challenge_method: 's256' })
    expect(attemptExpired(a, 1_000 + CONNECT_ATTEMPT_MS)).toBe(false)
    expect(attemptExpired(a, 1_001 + CONNECT_ATTEMPT_MS)).toBe(true)
  })
})

describe('readReturnLink', async () => {
  const a = await newConnectAttempt('github', ORIGIN)
  const link = (query: string, base = `${ORIGIN}/auth/connect`) => `${base}?${query}`
  it.each([
    ['a code with the state', link(`ml_connect=${a.state}&code=abc-123`), { kind: 'code', code: 'abc-123' }],
    ['surrounding white space', `  ${link(`ml_connect=${a.state}&code=abc`)}\n`, { kind: 'code', code: 'abc' }],
    ['a refusal by the user', link(`ml_connect=${a.state}&error=access_denied`), { kind: 'cancelled' }],
    ['another error', link(`ml_connect=${a.state}&error=server_error`), { kind: 'failed' }],
    ['two "ml_connect"', link(`ml_connect=${a.state}&ml_connect=${a.state}&code=abc`), { kind: 'invalid' }],
    ['another state', link(`ml_connect=${'x'.repeat(43)}&code=abc`), { kind: 'invalid' }],
    ['no state', link('code=abc'), { kind: 'invalid' }],
    ['a fragment', `${link(`ml_connect=${a.state}&code=abc`)}#more`, { kind: 'invalid' }],
    ['an empty fragment', `${link(`ml_connect=${a.state}&code=abc`)}#`, { kind: 'invalid' }],
    ['user info', link(`ml_connect=${a.state}&code=abc`, 'https://me:pw@app.example.test/auth/connect'), { kind: 'invalid' }],
    ['another origin', link(`ml_connect=${a.state}&code=abc`, 'https://evil.example.test/auth/connect'), { kind: 'invalid' }],
    ['another path', link(`ml_connect=${a.state}&code=abc`, `${ORIGIN}/auth/desktop`), { kind: 'invalid' }],
    ['two codes', link(`ml_connect=${a.state}&code=a&code=b`), { kind: 'invalid' }],
    ['a code with a space', link(`ml_connect=${a.state}&code=ab%20c`), { kind: 'invalid' }],
    ['no code', link(`ml_connect=${a.state}`), { kind: 'invalid' }],
    ['a code of 8,193 characters', link(`ml_connect=${a.state}&code=${'c'.repeat(8193)}`), { kind: 'invalid' }],
    ['not a link', 'paste here', { kind: 'invalid' }],
  ])('%s', (_name, text, outcome) => expect(readReturnLink(text, a)).toEqual(outcome))

  it('takes a link of 16,384 characters and refuses one of 16,385', () => {
    const head = link(`ml_connect=${a.state}&code=abc&pad=`)
    const padded = (n: number) => head + 'p'.repeat(n - head.length)
    expect(padded(16_385)).toHaveLength(16_385)
    expect(readReturnLink(padded(16_384), a)).toEqual({ kind: 'code', code: 'abc' })
    expect(readReturnLink(padded(16_385), a)).toEqual({ kind: 'invalid' })
  })
})

describe('connectAccount', () => {
  const never = { client: { functions: { invoke: () => Promise.reject(new Error('sent')) } }, pubkey: 'ab'.repeat(32), signingKey: new Uint8Array(32) } as never
  it.each([
    ['an empty code', { code: '', codeVerifier: 'v'.repeat(43), expectedProvider: 'google' }],
    ['a code with white space', { code: 'a b', codeVerifier: 'v'.repeat(43), expectedProvider: 'google' }],
    ['a short verifier', { code: 'abc', codeVerifier: 'v'.repeat(42), expectedProvider: 'google' }],
    ['an unknown provider', { code: 'abc', codeVerifier: 'v'.repeat(43), expectedProvider: 'myspace' }],
    ['a replacement that is no UUID', { code: 'abc', codeVerifier: 'v'.repeat(43), expectedProvider: 'apple', replaceId: 'x' }],
  ])('refuses %s before sending anything', async (_name, proof) => {
    await expect(connectAccount(never, proof as never)).rejects.toEqual(new AccountLoginsError('account_proof_invalid'))
  })
})
