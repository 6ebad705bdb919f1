// The frame around every call to the sync service: the one configured client, the
// time-out of table and procedure requests, and the classification of the service's answers.
import { createSupabaseClient, type SyncClientOptions } from '@marrowleaf/crypto'
import type { SupabaseClient } from '@supabase/supabase-js'

/** Table and procedure requests give up after this long. */
export const SERVICE_TIMEOUT_MS = 60_000

export interface ServiceConfig {
  origin: string
  publicKey: string
}

/** The deployment's service origin and public client key (build settings). */
export function serviceConfig(): ServiceConfig {
  const env = (import.meta as { env?: Record<string, string | undefined> }).env ?? {}
  return {
    origin: env.VITE_SYNC_ORIGIN?.trim() || 'http://127.0.0.1:54321',
    publicKey: env.VITE_SYNC_PUBLIC_KEY?.trim() ?? '',
  }
}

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

/** Wraps a fetch so that token answers are checked while a guarded sign-in runs. */
export function withSignInGuard(base: typeof fetch = fetch): typeof fetch {
  return async (input, init) => {
    const res = await base(input, init)
    const url = requestUrl(input)
    if (guardedSignIns === 0 || !res.ok || !/\/auth\/v1\/(token|signup|verify)|\/factors\/[^/]+\/verify/.test(url)) return res
    let body: unknown
    try {
      body = await res.clone().json()
    } catch {
      return res
    }
    const answer = body as { access_token?: unknown; user?: { id?: unknown } } | null
    if (!answer || answer.access_token === undefined) return res
    const claims = tokenClaims(answer.access_token)
    if (!claims || typeof claims.session_id !== 'string' || !claims.session_id || claims.sub !== answer.user?.id) {
      throw new Error(INVALID_SIGN_IN_RESPONSE)
    }
    return res
  }
}

export interface ServiceClientOptions extends Omit<SyncClientOptions, 'fetch'> {
  fetch?: typeof fetch
}

/** A service client with the frame's fetch. The app uses the one from `getServiceClient`. */
export function createServiceClient(config: ServiceConfig, options: ServiceClientOptions = {}): SupabaseClient {
  return createSupabaseClient(config.origin, config.publicKey, {
    ...options,
    fetch: withSignInGuard(withServiceTimeout(options.fetch ?? ((...args) => fetch(...args)))),
  })
}

let shared: SupabaseClient | null = null

/**
 * The application's one service client: configured origin and key, PKCE sign-in, sessions read
 * from the address only without a "code" query, the session kept in the given storage (the
 * sign-in provider passes its session store on first use).
 */
export function getServiceClient(storage?: SyncClientOptions['storage']): SupabaseClient {
  if (!shared) {
    // An OAuth "code" in the address is completed by the sign-in provider itself.
    const hasCode = typeof location !== 'undefined' && new URLSearchParams(location.search).has('code')
    shared = createServiceClient(serviceConfig(), {
      flowType: 'pkce',
      detectSessionInUrl: !hasCode,
      ...(storage ? { storage } : {}),
    })
  }
  return shared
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
 * The JSON body of a function's error answer ({error: code, ...}), or null when the error
 * carries no readable body (a network failure, say).
 */
export async function functionErrorBody(error: unknown): Promise<Record<string, unknown> | null> {
  const context = (error as { context?: unknown } | null)?.context
  if (!context || typeof (context as Response).clone !== 'function') return null
  try {
    const body: unknown = await (context as Response).clone().json()
    return body && typeof body === 'object' && !Array.isArray(body) ? (body as Record<string, unknown>) : null
  } catch {
    return null
  }
}
