// Connecting an OAuth account to the signed-in account: the PKCE attempt (verifier, state and
// challenge), the return link the provider's way back ends with ("/auth/connect" with the
// attempt's state in "ml_connect"), its checks, and the proof and signed change that follow.
import { bytesToBase64url as base64urlEncode, randomBytes } from '@marrowleaf/crypto'
import { type AccountActor, AccountLoginsError, type AccountStatus, signedAccountChange } from './accountLogins'
import { functionErrorBody } from './syncService'

export const CONNECT_PATH = '/auth/connect'
export const CONNECT_STATE_PARAM = 'ml_connect'
/** An attempt is given up this long after it began. */
export const CONNECT_ATTEMPT_MS = 600_000
export const RETURN_LINK_MAX = 16_384
export const RETURN_CODE_MAX = 8_192
export const CONNECT_PROVIDERS = ['google', 'apple', 'github'] as const
export type ConnectProvider = (typeof CONNECT_PROVIDERS)[number]

export interface ConnectAttempt {
  provider: ConnectProvider
  verifier: string
  state: string
  challenge: string
  returnTo: string
  startedAt: number
}

async function s256(text: string): Promise<string> {
  return base64urlEncode(new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text))))
}

export async function newConnectAttempt(provider: ConnectProvider, returnOrigin: string, now = Date.now()): Promise<ConnectAttempt> {
  const verifier = base64urlEncode(randomBytes(32))
  const state = base64urlEncode(randomBytes(32))
  const returnTo = `${returnOrigin}${CONNECT_PATH}?${CONNECT_STATE_PARAM}=${state}`
  return { provider, verifier, state, challenge: await s256(verifier), returnTo, startedAt: now }
}

/** The service's authorize address for the attempt. */
export function authorizeAddress(serviceOrigin: string, attempt: ConnectAttempt): string {
  const query = new URLSearchParams({
    provider: attempt.provider,
    redirect_to: attempt.returnTo,
    code_challenge: attempt.challenge,
    code_challenge_method: 's256',
  })
  return `${serviceOrigin}/auth/v1/authorize?${query}`
}

export type ReturnOutcome = { kind: 'code'; code: string } | { kind: 'cancelled' } | { kind: 'failed' } | { kind: 'invalid' }

/**
 * What a pasted or posted return link says, for the attempt whose return address is `returnTo`
 * and whose state is `state`: it must be that origin and path, with no fragment, user or
 * password, exactly one state equal to the attempt's and exactly one code without white space.
 */
export function readReturnLink(link: string, attempt: Pick<ConnectAttempt, 'returnTo' | 'state'>): ReturnOutcome {
  const invalid: ReturnOutcome = { kind: 'invalid' }
  const text = link.trim()
  if (text.length > RETURN_LINK_MAX || text.includes('#')) return invalid
  let url: URL
  let expected: URL
  try {
    url = new URL(text)
    expected = new URL(attempt.returnTo)
  } catch {
    return invalid
  }
  if (url.origin !== expected.origin || url.pathname !== expected.pathname || url.username || url.password || url.hash) return invalid
  const states = url.searchParams.getAll(CONNECT_STATE_PARAM)
  if (states.length !== 1 || states[0] !== attempt.state) return invalid
  const error = url.searchParams.getAll('error')
  if (error.length) return error[0] === 'access_denied' ? { kind: 'cancelled' } : { kind: 'failed' }
  const codes = url.searchParams.getAll('code')
  if (codes.length !== 1) return invalid
  const code = codes[0]
  if (!code || code.length > RETURN_CODE_MAX || /\s/.test(code)) return invalid
  return { kind: 'code', code }
}

export const attemptExpired = (attempt: Pick<ConnectAttempt, 'startedAt'>, now = Date.now()) => now - attempt.startedAt > CONNECT_ATTEMPT_MS

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i

export interface ConnectProof {
  code: string
  codeVerifier: string
  expectedProvider: ConnectProvider
  replaceId?: string | null
}

/** Checks the proof, trades it for a ticket and connects the login with the signed "connect". */
export async function connectAccount(actor: AccountActor, proof: ConnectProof): Promise<AccountStatus> {
  const { code, codeVerifier, expectedProvider, replaceId = null } = proof
  const valid =
    code.length > 0 &&
    code.length <= RETURN_CODE_MAX &&
    !/\s/.test(code) &&
    (CONNECT_PROVIDERS as readonly string[]).includes(expectedProvider) &&
    /^[A-Za-z0-9._~-]{43,128}$/.test(codeVerifier) &&
    (replaceId === null || UUID.test(replaceId))
  if (!valid) throw new AccountLoginsError('account_proof_invalid')
  const answer = await actor.client.functions.invoke('account-logins', { body: { action: 'connect-proof', code, codeVerifier } })
  if (answer.error) {
    const body = await functionErrorBody(answer.error)
    throw new AccountLoginsError(typeof body?.error === 'string' ? body.error : 'account_proof_invalid')
  }
  const ticket = answer.data as { ticketId?: unknown; provider?: unknown } | null
  if (typeof ticket?.ticketId !== 'string' || !UUID.test(ticket.ticketId) || ticket.provider !== expectedProvider)
    throw new AccountLoginsError('account_proof_invalid')
  return signedAccountChange(actor, 'connect', { ticketId: ticket.ticketId, replaceId })
}
