// Reading and dropping the service session: what its token claims, how it was made, and
// removing it from this device without asking the service.
import type { Session, SupabaseClient } from '@supabase/supabase-js'
import { serviceSessionKey } from './syncService'
import { sessionStore } from './sessionStore'

export interface TokenClaims {
  sub?: string
  session_id?: string
  aal?: string
  exp?: number
  amr?: { method?: string }[]
  app_metadata?: { pubkey?: unknown; custodial?: unknown; provider?: unknown }
}

export function tokenClaims(accessToken: string | undefined): TokenClaims {
  if (!accessToken) return {}
  try {
    const part = accessToken.split('.')[1].replace(/-/g, '+').replace(/_/g, '/')
    const claims: unknown = JSON.parse(atob(part + '='.repeat((4 - (part.length % 4)) % 4)))
    return claims && typeof claims === 'object' ? (claims as TokenClaims) : {}
  } catch {
    return {}
  }
}

/** The account key the session's token claims, or null. */
export function claimOf(session: Pick<Session, 'access_token'> | null | undefined): string | null {
  const pk = tokenClaims(session?.access_token).app_metadata?.pubkey
  return typeof pk === 'string' ? pk : null
}

export function custodialClaim(session: Pick<Session, 'access_token'> | null | undefined): boolean {
  return tokenClaims(session?.access_token).app_metadata?.custodial === true
}

export const OAUTH_PROVIDERS = ['google', 'github', 'apple'] as const

/** A session of a Google, GitHub or Apple login. */
export function isOAuthSession(session: Session | null | undefined): boolean {
  const provider = session?.user?.app_metadata?.provider
  return typeof provider === 'string' && (OAUTH_PROVIDERS as readonly string[]).includes(provider)
}

export async function cachedSession(client: SupabaseClient): Promise<Session | null> {
  try {
    const { data } = await client.auth.getSession()
    return data.session
  } catch {
    return null
  }
}

/** The session id of the stored session's token, read from storage alone (no refresh), or null. */
export function storedSessionId(): string | null {
  try {
    const stored: unknown = JSON.parse(sessionStore.getItem(serviceSessionKey()) ?? 'null')
    const token = (stored as { access_token?: unknown } | null)?.access_token
    return typeof token === 'string' ? (tokenClaims(token).session_id ?? null) : null
  } catch {
    return null
  }
}

/** Forgets the stored session (and the code verifier of an OAuth start) on this device only. */
export function dropCachedSession(): void {
  const key = serviceSessionKey()
  for (const k of [key, `${key}-user`, `${key}-code-verifier`]) sessionStore.removeItem(k)
}
