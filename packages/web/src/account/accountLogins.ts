// The account's logins and second-factor setup as the service keeps them: its status
// (`account_status`) and the changes the service accepts only under a one-time nonce signed with
// the account key. One change runs at a time per client; the nonce's challenge is checked against
// what this client would sign before anything is signed.
import { bytesToHex, signAccountLoginsChallenge } from '@marrowleaf/crypto'
import type { SupabaseClient } from '@supabase/supabase-js'
import { functionErrorBody } from './syncService'
import { tokenClaims } from './serviceSession'

export const ACCOUNT_LOGINS_CHANGED_EVENT = 'marrowleaf:account-logins-changed'
/** The longest a nonce may be valid for, as the service gives them. */
export const NONCE_LIFETIME_MS = 600_000

export type AccountOperation = 'activate' | 'connect' | 'disconnect' | 'enroll-mfa' | 'unenroll-mfa'

export interface AccountConnection {
  id: string
  provider: string
  email: string | null
  active: boolean
}

export interface AccountStatus {
  managed: boolean
  deleted: boolean
  wrong_login: boolean
  setup_enabled: boolean
  custodial: boolean | null
  canonical_uid: string | null
  connections: AccountConnection[]
}

/** Who signs an account change: the signed-in session and the account key. */
export interface AccountActor {
  client: SupabaseClient
  pubkey: string
  signingKey: Uint8Array
}

/** A refusal or failure of an account change; `code` is the service's code or one of ours. */
export class AccountLoginsError extends Error {
  constructor(readonly code: string) {
    super(code)
    this.name = 'AccountLoginsError'
  }
}

export const ACCOUNT_ERRORS = {
  busy: 'account_change_in_progress',
  invalidNonce: 'account_confirmation_invalid',
  expiredNonce: 'account_confirmation_expired',
  failed: 'account_change_failed',
  checkFailed: 'account_status_failed',
  actorChanged: 'account_actor_changed',
} as const

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i

/** Refusal codes → the translation key of the text the user sees. */
export function accountRefusalText(code: string): string {
  switch (code) {
    case 'account_alias_conflict':
      return 'security:connectedAccounts.anotherVault'
    case 'account_last_custodial_provider':
    case 'account_custody_provider_required':
      return 'security:connectedAccounts.lastCustodial'
    case 'account_too_many_requests':
    case 'auth_rate_limited':
      return 'security:connectedAccounts.rateLimited'
    case 'account_setup_unavailable':
      return 'security:connectedAccounts.unavailable'
    case 'account_connection_missing':
      return 'security:connectedAccounts.connectionMissing'
    default:
      return 'security:custody.changeFailed'
  }
}

function parseConnection(raw: unknown): AccountConnection | null {
  const c = raw as Record<string, unknown> | null
  if (!c || typeof c !== 'object' || typeof c.id !== 'string' || typeof c.provider !== 'string' || typeof c.active !== 'boolean') return null
  if (c.email != null && typeof c.email !== 'string') return null
  return { id: c.id, provider: c.provider, email: (c.email as string | null | undefined) ?? null, active: c.active }
}

/** An `account_status` answer checked member by member; null when it is not one. */
export function parseAccountStatus(raw: unknown): AccountStatus | null {
  const s = raw as Record<string, unknown> | null
  if (!s || typeof s !== 'object' || Array.isArray(s)) return null
  for (const k of ['managed', 'deleted', 'wrong_login', 'setup_enabled'] as const) if (typeof s[k] !== 'boolean') return null
  if (s.custodial !== null && s.custodial !== undefined && typeof s.custodial !== 'boolean') return null
  if (s.canonical_uid !== null && s.canonical_uid !== undefined && (typeof s.canonical_uid !== 'string' || !UUID.test(s.canonical_uid))) return null
  if (!Array.isArray(s.connections)) return null
  const connections = s.connections.map(parseConnection)
  if (connections.some((c) => c === null)) return null
  return {
    managed: s.managed as boolean,
    deleted: s.deleted as boolean,
    wrong_login: s.wrong_login as boolean,
    setup_enabled: s.setup_enabled as boolean,
    custodial: (s.custodial as boolean | null | undefined) ?? null,
    canonical_uid: (s.canonical_uid as string | null | undefined) ?? null,
    connections: connections as AccountConnection[],
  }
}

export async function fetchAccountStatus(client: SupabaseClient): Promise<AccountStatus> {
  const { data, error } = await client.rpc('account_status')
  if (error) throw new AccountLoginsError(error.code === 'PGRST202' ? 'account_setup_unavailable' : error.message || ACCOUNT_ERRORS.checkFailed)
  const status = parseAccountStatus(data)
  if (!status) throw new AccountLoginsError(ACCOUNT_ERRORS.checkFailed)
  return status
}

/** The hex SHA-256 of the payload's compact JSON, members in the order they are sent. */
export async function payloadDigest(payload: Record<string, unknown>): Promise<string> {
  const bytes = new TextEncoder().encode(JSON.stringify(payload))
  return bytesToHex(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes)))
}

export interface NonceAnswer {
  id: string
  expiresAt: string
  challenge: string
}

export interface NonceExpectation {
  userId: string
  sessionId: string
  pubkey: string
  operation: AccountOperation
  digest: string
}

/** The text this client signs for a nonce. */
export const challengeText = (nonceId: string, e: NonceExpectation) =>
  `account-logins:${nonceId}:${e.userId}:${e.sessionId}:${e.pubkey}:${e.operation}:${e.digest}`

/**
 * Checks a nonce answer before anything is signed: its challenge must be exactly the text this
 * client would sign, and it must end after `now` but no later than the service's lifetime allows.
 */
export function checkNonce(raw: unknown, expected: NonceExpectation, now: number): NonceAnswer {
  const n = raw as Record<string, unknown> | null
  if (!n || typeof n !== 'object' || typeof n.id !== 'string' || !UUID.test(n.id) || typeof n.expiresAt !== 'string' || typeof n.challenge !== 'string')
    throw new AccountLoginsError(ACCOUNT_ERRORS.invalidNonce)
  const ends = Date.parse(n.expiresAt)
  if (!Number.isFinite(ends) || ends <= now || ends - now > NONCE_LIFETIME_MS) throw new AccountLoginsError(ACCOUNT_ERRORS.invalidNonce)
  if (n.challenge !== challengeText(n.id, expected)) throw new AccountLoginsError(ACCOUNT_ERRORS.invalidNonce)
  return { id: n.id, expiresAt: n.expiresAt, challenge: n.challenge }
}

async function actorSession(actor: AccountActor): Promise<{ userId: string; sessionId: string; token: string }> {
  const { data } = await actor.client.auth.getSession()
  const session = data.session
  const claims = tokenClaims(session?.access_token)
  if (!session || !claims.session_id || claims.app_metadata?.pubkey !== actor.pubkey) throw new AccountLoginsError(ACCOUNT_ERRORS.actorChanged)
  return { userId: session.user.id, sessionId: claims.session_id, token: session.access_token }
}

async function refusalOf(error: unknown): Promise<AccountLoginsError> {
  const body = await functionErrorBody(error)
  const code = typeof body?.error === 'string' && /^[a-z0-9_]+$/.test(body.error) ? body.error : ACCOUNT_ERRORS.failed
  return new AccountLoginsError(code)
}

const inFlight = new WeakSet<SupabaseClient>()

/**
 * One signed account change: a nonce for exactly this operation and payload, its challenge
 * checked and signed, then the change. Answers the account's status after it.
 */
export async function signedAccountChange(
  actor: AccountActor,
  operation: AccountOperation,
  payload: Record<string, unknown>,
  now: () => number = Date.now,
): Promise<AccountStatus> {
  if (inFlight.has(actor.client)) throw new AccountLoginsError(ACCOUNT_ERRORS.busy)
  inFlight.add(actor.client)
  try {
    const who = await actorSession(actor)
    const digest = await payloadDigest(payload)
    const expected: NonceExpectation = { userId: who.userId, sessionId: who.sessionId, pubkey: actor.pubkey, operation, digest }
    const asked = await actor.client.functions.invoke('account-logins', { body: { action: 'nonce', operation, payload } })
    if (asked.error) throw await refusalOf(asked.error)
    const nonce = checkNonce(asked.data, expected, now())
    const signature = bytesToHex(
      await signAccountLoginsChallenge(actor.signingKey, nonce.id, who.userId, who.sessionId, actor.pubkey, operation, digest),
    )
    if (Date.parse(nonce.expiresAt) <= now()) throw new AccountLoginsError(ACCOUNT_ERRORS.expiredNonce)
    const again = await actorSession(actor)
    if (again.sessionId !== who.sessionId || again.userId !== who.userId) throw new AccountLoginsError(ACCOUNT_ERRORS.actorChanged)
    const done = await actor.client.functions.invoke('account-logins', {
      body: { action: operation, payload, nonceId: nonce.id, signature },
      headers: { Authorization: `Bearer ${again.token}` },
    })
    if (done.error) throw await refusalOf(done.error)
    const status = parseAccountStatus(done.data)
    if (!status) throw new AccountLoginsError(ACCOUNT_ERRORS.failed)
    const after = await actorSession(actor)
    if (after.sessionId !== who.sessionId) throw new AccountLoginsError(ACCOUNT_ERRORS.actorChanged)
    if (typeof window !== 'undefined') window.dispatchEvent(new Event(ACCOUNT_LOGINS_CHANGED_EVENT))
    return status
  } finally {
    inFlight.delete(actor.client)
  }
}

export const enrollMfa = (actor: AccountActor, factorId: string) => signedAccountChange(actor, 'enroll-mfa', { factorId })
export const unenrollMfa = (actor: AccountActor, factorId: string) => signedAccountChange(actor, 'unenroll-mfa', { factorId })
export const activateAccount = (actor: AccountActor, authPassword: string) => signedAccountChange(actor, 'activate', { authPassword })
