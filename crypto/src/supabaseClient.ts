// The single factory of the sync service's client. The origin and public key
// are deployment configuration; callers pass them in.
import { createClient, type SupabaseClient, type SupabaseClientOptions } from '@supabase/supabase-js'

type AuthOptions = NonNullable<SupabaseClientOptions<'public'>['auth']>

export interface SyncClientOptions {
  /** Keep the sign-in across page loads (default true); token refresh follows it. */
  persistSession?: boolean
  /** Read a sign-in from the page address (default false). */
  detectSessionInUrl?: boolean
  storage?: AuthOptions['storage']
  storageKey?: string
  flowType?: AuthOptions['flowType']
  fetch?: typeof fetch
}

// The live-update client is never used. Where the runtime has no WebSocket
// (Node 20) it gets a transport that refuses to connect, so that making the
// client does not fail.
class NoLiveUpdates {
  constructor() {
    throw new Error('Live updates are not used by this application')
  }
}

export function createSupabaseClient(origin: string, publicKey: string, options: SyncClientOptions = {}): SupabaseClient {
  let url: URL
  try {
    url = new URL(origin)
  } catch {
    throw new Error(`Sync service origin is not a valid address: ${JSON.stringify(origin)}`)
  }
  if (url.protocol !== 'https:' && url.protocol !== 'http:') throw new Error('Sync service origin must be an http or https address')
  if (typeof publicKey !== 'string' || publicKey.trim() === '') throw new Error('Sync service public key is missing')
  const persist = options.persistSession !== false
  const auth: AuthOptions = {
    persistSession: persist,
    autoRefreshToken: persist,
    detectSessionInUrl: options.detectSessionInUrl === true,
  }
  if (options.storage !== undefined) auth.storage = options.storage
  if (options.storageKey !== undefined) auth.storageKey = options.storageKey
  if (options.flowType !== undefined) auth.flowType = options.flowType
  return createClient(url.origin, publicKey, {
    auth,
    ...(typeof globalThis.WebSocket === 'undefined' ? { realtime: { transport: NoLiveUpdates as unknown as typeof WebSocket } } : {}),
    ...(options.fetch ? { global: { fetch: options.fetch } } : {}),
  })
}
