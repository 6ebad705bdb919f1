// The frame around every call to the sync service: the one configured client, the
// time-out of table and procedure requests, and the classification of the service's answers.
import { createSupabaseClient, type SyncClientOptions } from '@marrowleaf/crypto'
import type { SupabaseClient } from '@supabase/supabase-js'
import { sessionStore } from '@/account/sessionStore'
import { type ServiceConfig, serviceConfig } from '@/lib/serviceConfig'

/** Table and procedure requests give up after this long. */
export const SERVICE_TIMEOUT_MS = 60_000

function requestUrl(input: RequestInfo | URL): string {
  if (typeof input === 'string') return input
  if (input instanceof URL) return input.href
  return input.url
}

/**
 * Wraps a fetch so that every "/rest/v1/" request (tables and procedures) is aborted after
 * SERVICE_TIMEOUT_MS; other requests (sign-in, functions, storage) keep the caller's signal.
 */
export function withServiceTimeout(base: typeof fetch = fetch, timeoutMs = SERVICE_TIMEOUT_MS): typeof fetch {
  return (input, init = {}) => {
    if (!requestUrl(input).includes('/rest/v1/')) return base(input, init)
    const controller = new AbortController()
    const outer = init.signal
    const onOuterAbort = () => controller.abort(outer?.reason)
    if (outer) {
      if (outer.aborted) controller.abort(outer.reason)
      else outer.addEventListener('abort', onOuterAbort, { once: true })
    }
    const timer = setTimeout(
      () => controller.abort(new DOMException(`The sync service did not answer within ${timeoutMs} ms`, 'TimeoutError')),
      timeoutMs,
    )
    return base(input, { ...init, signal: controller.signal }).finally(() => {
      clearTimeout(timer)
      outer?.removeEventListener('abort', onOuterAbort)
    })
  }
}

// ---------------------------------------------------------------------------
// Guarded sign-ins: while one waits for its token answer, an answer whose token names another
// user than the one it carries, or no session, is refused.

let guardedSignIns = 0

export const INVALID_SIGN_IN_RESPONSE = 'The sign-in response was invalid.'
export const ABANDONED_SIGN_IN = 'The sign-in was abandoned.'

// Moves when the caller of a sign-in gave up: token answers to requests made before are
// refused, so a late answer never installs the abandoned sign-in's session.
let abandonments = 0

export function abandonGuardedSignIns(): void {
  abandonments += 1
}

/** Runs `signIn` with token answers checked (see `withSignInGuard`). */
export async function guardedSignIn<T>(signIn: () => Promise<T>): Promise<T> {
  guardedSignIns += 1
  try {
    return await signIn()
  } finally {
    guardedSignIns -= 1
  }
}

function tokenClaims(token: unknown): Record<string, unknown> | null {
  if (typeof token !== 'string') return null
  try {
    const part = token.split('.')[1].replace(/-/g, '+').replace(/_/g, '/')
    const claims: unknown = JSON.parse(atob(part + '='.repeat((4 - (part.length % 4)) % 4)))
    return claims && typeof claims === 'object' ? (claims as Record<string, unknown>) : null
  } catch {
    return null
  }
}

/**
 * Ends one session on the service (its logout for that session alone), given its access token;
 * the request's own headers carry the public key. A failure is only logged: the session then
 * ends with its refresh token's life.
 */
async function endSessionAt(base: typeof fetch, url: string, init: RequestInit | undefined, accessToken: string): Promise<void> {
  const logout = url.replace(/\/auth\/v1\/.*$/, '/auth/v1/logout?scope=local')
  const headers = new Headers(init?.headers)
  headers.set('Authorization', `Bearer ${accessToken}`)
  headers.delete('Content-Type')
  try {
    const res = await base(logout, { method: 'POST', headers })
    if (!res.ok && res.status !== 401 && res.status !== 403) console.warn('[auth] an abandoned sign-in\'s session was not ended:', res.status)
  } catch (e) {
    console.warn('[auth] an abandoned sign-in\'s session was not ended:', e)
  }
}

/** Wraps a fetch so that token answers are checked while a guarded sign-in runs. */
export function withSignInGuard(base: typeof fetch = fetch): typeof fetch {
  return async (input, init) => {
    const epoch = abandonments
    const res = await base(input, init)
    const url = requestUrl(input)
    if (guardedSignIns === 0 || !res.ok || !/\/auth\/v1\/(token|signup|verify)|\/factors\/[^/]+\/verify/.test(url)) return res
    let body: unknown
    try {
      body = await res.clone().json()
    } catch {
      if (epoch !== abandonments) throw new Error(ABANDONED_SIGN_IN)
      return res
    }
    const answer = body as { access_token?: unknown; user?: { id?: unknown } } | null
    if (epoch !== abandonments) {
      // The session the service made for nobody is ended there, not only left unstored.
      if (typeof answer?.access_token === 'string') await endSessionAt(base, url, init, answer.access_token)
      throw new Error(ABANDONED_SIGN_IN)
    }
    if (!answer || answer.access_token === undefined) return res
    const claims = tokenClaims(answer.access_token)
    if (!claims || typeof claims.session_id !== 'string' || !claims.session_id || claims.sub !== answer.user?.id) {
      throw new Error(INVALID_SIGN_IN_RESPONSE)
    }
    return res
  }
}

/**
 * Wraps a fetch so that a refresh answered 500 or 429 reaches supabase-js as 503. supabase-js
 * drops the stored session when a refresh fails with a status it does not retry, so one
 * transient failure would sign the device out; a 503 is retried and the session kept. 400, 401
 * and 403 (a refresh token that is really gone) pass unchanged.
 */
export function withRefreshMending(base: typeof fetch = fetch): typeof fetch {
  return async (input, init) => {
    const res = await base(input, init)
    if (res.status !== 500 && res.status !== 429) return res
    const url = requestUrl(input)
    if (!/\/auth\/v1\/token\?(.*&)?grant_type=refresh_token/.test(url)) return res
    return new Response(await res.text(), { status: 503, statusText: 'Service Unavailable', headers: res.headers })
  }
}

export interface ServiceClientOptions extends Omit<SyncClientOptions, 'fetch'> {
  fetch?: typeof fetch
}

/** A service client with the frame's fetch. The app uses the one from `getServiceClient`. */
export function createServiceClient(
  config: Pick<ServiceConfig, 'origin' | 'publicKey'>,
  options: ServiceClientOptions = {},
): SupabaseClient {
  return createSupabaseClient(config.origin, config.publicKey, {
    ...options,
    fetch: withSignInGuard(withRefreshMending(withServiceTimeout(options.fetch ?? ((...args) => fetch(...args))))),
  })
}

let shared: SupabaseClient | null = null

/**
 * The application's one service client: configured origin and key, PKCE sign-in, sessions read
 * from the address only without a "code" query (the sign-in provider completes those itself),
 * and the session kept in the session store (localStorage on a trusted device, else
 * sessionStorage) under supabase-js's own storage key. Throws when the build has no key.
 */
export function getServiceClient(): SupabaseClient {
  if (!shared) {
    const hasCode = typeof location !== 'undefined' && new URLSearchParams(location.search).has('code')
    shared = createServiceClient(serviceConfig(), {
      flowType: 'pkce',
      detectSessionInUrl: !hasCode,
      storage: sessionStore,
    })
  }
  return shared
}

/** The storage key of the service session ("sb-" + first label of the service host + "-auth-token"). */
export function serviceSessionKey(origin = serviceConfig().origin): string {
  return `sb-${new URL(origin).hostname.split('.')[0]}-auth-token`
}

// ---------------------------------------------------------------------------
// Classification of answers

export type ServiceErrorKind =
  | 'session'
  | 'rate-limit'
  | 'second-factor'
  | 'row-security'
  | 'quota'
  | 'note-too-large'
  | 'bad-id'
  | 'missing-procedure'
  | 'other'

/** The fields an answer's error may carry, from any endpoint kind. */
export interface ServiceErrorLike {
  code?: unknown
  message?: unknown
  error?: unknown
  status?: unknown
  details?: unknown
}

const SESSION_MESSAGES = ['jwt expired', 'invalid jwt', 'jwt claim', 'token is expired', 'not authorized', 'invalid claim']

function text(v: unknown): string {
  return typeof v === 'string' ? v : typeof v === 'number' ? String(v) : ''
}

/** The service asks for the second factor before it hands out account data. */
export class MfaRequiredError extends Error {
  constructor(message = 'mfa_required') {
    super(message)
    this.name = 'MfaRequiredError'
  }
}

/** Whether an answer is a second-factor demand ("mfa_required" or "mfa_wrong_login"). */
export function isSecondFactorError(e: ServiceErrorLike | null | undefined): boolean {
  if (!e) return false
  return [e.code, e.message, e.error].some((v) => text(v) === 'mfa_required' || text(v) === 'mfa_wrong_login')
}

/**
 * Sorts an error answer of the service into the kinds its callers act on. `status` is the HTTP
 * status when the caller has it separately (postgrest-js puts it beside the error).
 */
export function classifyServiceError(e: ServiceErrorLike | null | undefined, status?: number): ServiceErrorKind {
  if (!e) return 'other'
  const code = text(e.code)
  const message = text(e.message)
  const lower = message.toLowerCase()
  const httpStatus = typeof status === 'number' ? status : typeof e.status === 'number' ? e.status : undefined
  if (isSecondFactorError(e)) return 'second-factor'
  if (code === '401' || code === 'PGRST301' || SESSION_MESSAGES.some((m) => lower.includes(m))) return 'session'
  if (httpStatus === 429 || code === 'over_request_rate_limit' || /rate limit/i.test(message)) return 'rate-limit'
  if (code === '42501' || lower.includes('row-level security')) return 'row-security'
  if (message.includes('Quota exceeded') || message.includes('Sync frozen')) return 'quota'
  if (code === '23514' && message.includes('notes_ciphertext_max_1mb')) return 'note-too-large'
  if (message.includes('invalid input syntax for type uuid')) return 'bad-id'
  if (code === 'PGRST202') return 'missing-procedure'
  return 'other'
}

/**
 * The body of a function's error answer: its JSON object ({error: code, ...}), {raw: text}
 * when it is not a JSON object, or null when the error carries no answer (a network failure).
 */
export async function functionErrorBody(error: unknown): Promise<Record<string, unknown> | null> {
  const context = (error as { context?: unknown } | null)?.context
  if (!context || typeof (context as Response).clone !== 'function') return null
  let text: string
  try {
    text = await (context as Response).clone().text()
  } catch {
    return null
  }
  try {
    const body: unknown = JSON.parse(text)
    if (body && typeof body === 'object' && !Array.isArray(body)) return body as Record<string, unknown>
  } catch {
    // Not JSON: the text itself.
  }
  return { raw: text }
}

/** The HTTP status of a function's error answer, or null without one. */
export function functionErrorStatus(error: unknown): number | null {
  const status = (error as { context?: { status?: unknown } } | null)?.context?.status
  return typeof status === 'number' ? status : null
}

function bodySays(body: Record<string, unknown> | null, text: string): boolean {
  if (!body) return false
  return ['error', 'message', 'msg', 'code', 'raw'].some((k) => typeof body[k] === 'string' && (body[k] as string).toLowerCase().includes(text))
}

/** The bearer token was refused as invalid or expired. */
export const isExpiredJwtAnswer = (status: number | null, body: Record<string, unknown> | null) =>
  status === 401 && bodySays(body, 'invalid or expired jwt')
/** The request arrived without its bearer token (something on the way removed the header). */
export const isMissingBearerAnswer = (status: number | null, body: Record<string, unknown> | null) =>
  status === 401 && bodySays(body, 'missing_bearer')
export const isAuthRateLimitedAnswer = (status: number | null, body: Record<string, unknown> | null) =>
  status === 429 && bodySays(body, 'auth_rate_limited')
/** The function could not reach the sign-in service behind it. */
export const isAuthUnreachableAnswer = (status: number | null, body: Record<string, unknown> | null) =>
  status === 503 && bodySays(body, 'auth_unreachable')
