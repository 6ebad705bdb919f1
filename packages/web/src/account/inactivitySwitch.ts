// The inactivity switch as a sync run sees it. Accounts cannot arm it yet, so every answer
// lets the run go on: an unarmed state, or a service without the procedure. A refused
// session ends the run as expired; any other failure skips this run, and is kept in the fault
// log as the pull's (the check opens every run), so a run that sent nothing says why.
import type { SupabaseClient } from '@supabase/supabase-js'
import { recordSyncFault } from './syncFaults'
import { classifyServiceError } from './syncService'

export type InactivityVerdict = 'run' | 'held' | 'skip' | 'refused'

export async function checkInactivitySwitch(client: SupabaseClient, _pubkey: string): Promise<InactivityVerdict> {
  const { error, status } = await client.rpc('dms_check')
  if (!error) return 'run'
  if (status === 401 || classifyServiceError(error, status) === 'session') return 'refused'
  if (classifyServiceError(error, status) === 'missing-procedure') return 'run'
  recordSyncFault({ step: 'pull', status, code: error.code })
  return 'skip'
}
