// The second factor at sign-in. No account can have a factor yet, so nothing prompts: the
// status is read, and a service without the procedure (code "PGRST202") answers
// "unavailable", which lets the sign-in go on. A demand for the factor ends the sign-in.
import type { SupabaseClient } from '@supabase/supabase-js'
import { isDemo } from '@/lib/demo'
import { MfaRequiredError, isSecondFactorError } from './syncService'

export { MfaRequiredError }

export interface MfaStatus {
  available: boolean
  satisfied: boolean
  reason: string | null
}

export const MFA_UNAVAILABLE: MfaStatus = { available: false, satisfied: true, reason: 'unavailable' }

export class MfaUnavailableError extends Error {
  constructor() {
    super('Account security could not be checked. Your notes stay on this device. Try again when connected.')
    this.name = 'MfaUnavailableError'
  }
}

export async function fetchMfaStatus(client: SupabaseClient): Promise<MfaStatus> {
  if (isDemo()) return MFA_UNAVAILABLE
  const { data, error } = await client.rpc('mfa_status')
  if (error) {
    if (error.code === 'PGRST202') return MFA_UNAVAILABLE
    if (isSecondFactorError(error)) throw new MfaRequiredError()
    throw new MfaUnavailableError()
  }
  const s = (data ?? {}) as Record<string, unknown>
  if (typeof s.available !== 'boolean' || typeof s.satisfied !== 'boolean') throw new MfaUnavailableError()
  return { available: s.available, satisfied: s.satisfied, reason: typeof s.reason === 'string' ? s.reason : null }
}

/** Returns when the session has passed its second factor or none applies; else throws. */
export async function ensureMfa(client: SupabaseClient): Promise<void> {
  const status = await fetchMfaStatus(client)
  if (!status.available || status.satisfied) return
  throw new MfaRequiredError()
}
