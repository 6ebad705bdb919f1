// The checks a signed account change makes before it signs anything: the nonce's expiry and
// challenge text, the payload digest, and the refusal codes' texts.
import { describe, expect, it } from 'vitest'
import { ACCOUNT_ERRORS, type NonceExpectation, accountRefusalText, challengeText, checkNonce, parseAccountStatus, payloadDigest } from './accountLogins'

const NOW = Date.parse('2026-12-18T10:00:00Z')
const ID = '0f8e2b0a-8a5c-4c51-9a3e-2f7f1c9d4b21'
const EXPECTED: NonceExpectation = {
  userId: 'a5d0c1e4-7a1b-4f2e-8d3c-9b8a7f6e5d4c',
  sessionId: 'c3b2a190-1d2e-4f3a-b4c5-d6e7f8091a2b',
  pubkey: 'ab'.repeat(32),
  operation: 'enroll-mfa',
  digest: 'cd'.repeat(32),
}
const nonce = (over: Record<string, unknown> = {}) => ({
  id: ID,
  expiresAt: new Date(NOW + 600_000).toISOString(),
  challenge: challengeText(ID, EXPECTED),
  ...over,
})

describe('checkNonce', () => {
  it.each([
    ['ten minutes away', nonce(), true],
    ['a second away', nonce({ expiresAt: new Date(NOW + 1_000).toISOString() }), true],
    ['eleven minutes away', nonce({ expiresAt: new Date(NOW + 11 * 60_000).toISOString() }), false],
    ['ten minutes and a second away', nonce({ expiresAt: new Date(NOW + 601_000).toISOString() }), false],
    ['ended now', nonce({ expiresAt: new Date(NOW).toISOString() }), false],
    ['ended a minute ago', nonce({ expiresAt: new Date(NOW - 60_000).toISOString() }), false],
    ['an expiry that is no date', nonce({ expiresAt: 'soon' }), false],
    ['an expiry as a number', nonce({ expiresAt: NOW + 60_000 }), false],
    ['an id that is no UUID', nonce({ id: 'x', challenge: challengeText('x', EXPECTED) }), false],
    ['a challenge for another operation', nonce({ challenge: challengeText(ID, { ...EXPECTED, operation: 'unenroll-mfa' }) }), false],
    ['a challenge for another session', nonce({ challenge: challengeText(ID, { ...EXPECTED, sessionId: EXPECTED.userId }) }), false],
    ['a challenge for another payload', nonce({ challenge: challengeText(ID, { ...EXPECTED, digest: 'ef'.repeat(32) }) }), false],
    ['a challenge for another nonce', nonce({ challenge: challengeText(EXPECTED.sessionId, EXPECTED) }), false],
    ['no answer', null, false],
  ])('%s', (_name, raw, valid) => {
    if (valid) expect(checkNonce(raw, EXPECTED, NOW).id).toBe(ID)
    else expect(() => checkNonce(raw, EXPECTED, NOW)).toThrow(ACCOUNT_ERRORS.invalidNonce)
  })
})

describe('payloadDigest', () => {
  it('hashes the compact JSON with the members in the order given', async () => {
    expect(await payloadDigest({ factorId: 'x' })).toBe(await sha256Hex('{"factorId":"x"}'))
    expect(await payloadDigest({ ticketId: 't', replaceId: null })).toBe(await sha256Hex('{"ticketId":"t","replaceId":null}'))
    expect(await payloadDigest({ replaceId: null, ticketId: 't' })).not.toBe(await payloadDigest({ ticketId: 't', replaceId: null }))
  })
})

async function sha256Hex(text: string): Promise<string> {
  const { createHash } = await import('node:crypto')
  return createHash('sha256').update(text).digest('hex')
}

describe('accountRefusalText', () => {
  it.each([
    ['account_alias_conflict', 'security:connectedAccounts.anotherVault'],
    ['account_last_custodial_provider', 'security:connectedAccounts.lastCustodial'],
    ['account_custody_provider_required', 'security:connectedAccounts.lastCustodial'],
    ['account_too_many_requests', 'security:connectedAccounts.rateLimited'],
    ['auth_rate_limited', 'security:connectedAccounts.rateLimited'],
    ['account_setup_unavailable', 'security:connectedAccounts.unavailable'],
    ['account_connection_missing', 'security:connectedAccounts.connectionMissing'],
    ['nonce_invalid', 'security:custody.changeFailed'],
    ['', 'security:custody.changeFailed'],
  ])('%s', (code, key) => expect(accountRefusalText(code)).toBe(key))
})

describe('parseAccountStatus', () => {
  const OK = { managed: true, deleted: false, wrong_login: false, setup_enabled: true, custodial: false, canonical_uid: EXPECTED.userId, connections: [{ id: ID, provider: 'google', email: 'a@b.c', active: true }] }
  it.each([
    ['a full status', OK, true],
    ['no canonical login and unknown custody', { ...OK, canonical_uid: null, custodial: null }, true],
    ['a connection without e-mail', { ...OK, connections: [{ id: ID, provider: 'github', active: false }] }, true],
    ['a canonical id that is no UUID', { ...OK, canonical_uid: 'me' }, false],
    ['a missing boolean', { ...OK, managed: undefined }, false],
    ['connections that are no list', { ...OK, connections: {} }, false],
    ['a connection without its state', { ...OK, connections: [{ id: ID, provider: 'google' }] }, false],
  ])('%s', (_name, raw, valid) => expect(parseAccountStatus(raw) !== null).toBe(valid))
})
