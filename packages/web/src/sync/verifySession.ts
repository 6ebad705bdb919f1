// After a run ended on a session error: is the session really gone, or could it not be told?
// Only "dead" and "claim-mismatch" open the session-expired dialog.
import { type SupabaseClient, isAuthError, isAuthSessionMissingError } from '@supabase/supabase-js'
import { hasLiveSignIn } from '@/account/liveSignIn'
import { logAuthEvent } from '@/store/db'

export type SessionVerdict = 'healthy' | 'dead' | 'claim-mismatch' | 'unverifiable'

const statusOf = (e: unknown) => (isAuthError(e) && typeof e.status === 'number' ? e.status : undefined)

function isExpired(e: unknown): boolean {
  const status = statusOf(e)
  return isAuthSessionMissingError(e) || status === 401 || status === 403
}

function claimVerdict(user: { app_metadata?: Record<string, unknown> } | null, pubkey: string): SessionVerdict | null {
  const claim = user?.app_metadata?.pubkey
  if (typeof claim !== 'string') return null
  if (claim === pubkey) {
    logAuthEvent('sync:session-expired-suppressed', { reason: 'verified-healthy' })
    return 'healthy'
  }
  logAuthEvent('sync:session-expired-claim-mismatch', { claim: claim.slice(0, 8) })
  return 'claim-mismatch'
}

export async function verifySession(client: SupabaseClient, pubkey: string): Promise<SessionVerdict> {
  let { data, error } = await client.auth.getUser()
  if (error && isExpired(error) && !isAuthSessionMissingError(error)) {
    if (!hasLiveSignIn()) {
      logAuthEvent('sync:session-expired-unverifiable', { reason: 'no-live-sign-in' })
      return 'unverifiable'
    }
    const refreshed = await client.auth.refreshSession()
    if (refreshed.error) {
      const status = statusOf(refreshed.error)
      if (isAuthSessionMissingError(refreshed.error) || status === 400 || status === 401 || status === 403) {
        logAuthEvent('sync:session-expired-confirmed', { after: 'refresh', status })
        return 'dead'
      }
      logAuthEvent('sync:session-expired-unverifiable', { after: 'refresh', status })
      return 'unverifiable'
    }
    logAuthEvent('sync:session-expired-refreshed')
    ;({ data, error } = await client.auth.getUser())
  }
  if (!error) {
    const verdict = claimVerdict(data.user, pubkey)
    if (verdict) return verdict
  }
  if (error && isExpired(error)) {
    logAuthEvent('sync:session-expired-confirmed', { status: statusOf(error) })
    return 'dead'
  }
  logAuthEvent('sync:session-expired-unverifiable', { status: statusOf(error) })
  return 'unverifiable'
}
