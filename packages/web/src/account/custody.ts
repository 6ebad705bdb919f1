// Key custody at sign-up: the service keeps the account's phrase, sealed, so that an OAuth
// sign-in on another device needs nothing typed.
import { bytesToHex, signCustodialAdoptChallenge } from '@marrowleaf/crypto'
import type { SupabaseClient } from '@supabase/supabase-js'
import { functionErrorBody } from './syncService'

export async function storeCustodialPhrase(
  client: SupabaseClient,
  phrase: string,
  signingKey: Uint8Array,
  userId: string,
  accessToken: string,
): Promise<void> {
  const signature = bytesToHex(await signCustodialAdoptChallenge(signingKey, userId))
  const res = await client.functions.invoke('store-custodial-phrase', {
    body: { phrase, signature },
    headers: { Authorization: `Bearer ${accessToken}` },
  })
  if (!res.error) return
  const body = await functionErrorBody(res.error)
  // Kept already (a retry after a lost answer): the same as storing it now.
  if (body?.error === 'already_stored') return
  throw new Error(`store-custodial-phrase failed: ${typeof body?.error === 'string' ? body.error : res.error.message}`)
}
