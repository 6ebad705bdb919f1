// A test file's sync service, and accounts on it made through supabase-js as the application
// makes them: an OAuth login through the service's stand-in provider (--fake-oauth), a phrase
// account linked from an anonymous session, and the claims of a token.
import { bytesToHex, randomBytes, signLinkChallenge } from '@marrowleaf/crypto'
import { ed25519 } from '@noble/curves/ed25519.js'
import type { SupabaseClient } from '@supabase/supabase-js'
import { afterAll, beforeAll } from 'vitest'
import { type ServiceClientOptions, createServiceClient } from '@/account/syncService'
import { type SyncServer, removeDataDir, startSyncServer } from './syncServer'

/** A storage for supabase-js that tests can read (the PKCE verifier, the session). */
export function memoryStorage(): Storage & { map: Map<string, string> } {
  const map = new Map<string, string>()
  return {
    map,
    get length() {
      return map.size
    },
    clear: () => map.clear(),
    key: (i: number) => [...map.keys()][i] ?? null,
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, String(v)),
    removeItem: (k: string) => void map.delete(k),
  }
}

/**
 * The sync service of the calling test file: started before its tests and stopped after them,
 * its data folder removed. The answer stands for that service once the file's first hooks have
 * run, so the file can pass it around from the start. `pageStorage` gives a Node environment
 * the page's localStorage and sessionStorage (in memory) before the service starts.
 */
export function useSyncServer(options: Parameters<typeof startSyncServer>[0] & { pageStorage?: boolean } = {}): SyncServer {
  const { pageStorage, ...start } = options
  let started: SyncServer | undefined
  // Its own time limits: the file's hook limit may be set after this call, and a loaded
  // machine is slow to start the service (startSyncServer gives up after 20 s itself).
  beforeAll(async () => {
    if (pageStorage) Object.assign(globalThis, { localStorage: memoryStorage(), sessionStorage: memoryStorage() })
    started = await startSyncServer(start)
  }, 60_000)
  afterAll(async () => {
    if (!started) return
    await started.stop()
    removeDataDir(started.dataDir)
  }, 60_000)
  const running = (): SyncServer => {
    if (!started) throw new Error('the sync service of this file starts in its beforeAll')
    return started
  }
  return {
    get origin() {
      return running().origin
    },
    get anonKey() {
      return running().anonKey
    },
    get dataDir() {
      return running().dataDir
    },
    get child() {
      return running().child
    },
    stop: () => running().stop(),
    kill: () => running().kill(),
    log: () => running().log(),
    hook: (name, body) => running().hook(name, body),
  }
}

export function claimsOf(accessToken: string): Record<string, any> {
  return JSON.parse(Buffer.from(accessToken.split('.')[1], 'base64url').toString('utf8'))
}

export function testClient(server: SyncServer, storage = memoryStorage()): SupabaseClient {
  return createServiceClient(
    { origin: server.origin, publicKey: server.anonKey },
    { persistSession: true, storage, flowType: 'pkce', detectSessionInUrl: false },
  )
}

export interface ProviderPage {
  status: number
  html: string
  flow: string
}

/** Opens an authorize address as the system browser would (no apikey). */
export async function openProviderPage(url: string): Promise<ProviderPage> {
  const res = await fetch(url, { redirect: 'manual' })
  const html = await res.text()
  return { status: res.status, html, flow: /name="flow" value="([^"]+)"/.exec(html)?.[1] ?? '' }
}

/** Answers the stand-in provider's page; resolves with where it sends the browser. */
export async function answerProvider(
  server: SyncServer,
  flow: string,
  decision: 'allow' | 'deny',
  email: string,
): Promise<{ status: number; location: URL | null; body: unknown }> {
  const res = await fetch(`${server.origin}/auth/v1/authorize/fake`, {
    method: 'POST',
    redirect: 'manual',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ flow, email, decision }).toString(),
  })
  const location = res.headers.get('location')
  return { status: res.status, location: location ? new URL(location) : null, body: location ? null : await res.json() }
}

/** The start of an OAuth sign-in as the desktop application makes it: the authorize address. */
export async function startOAuth(client: SupabaseClient, server: SyncServer, provider = 'google'): Promise<string> {
  const { data, error } = await client.auth.signInWithOAuth({
    provider: provider as 'google',
    options: { redirectTo: `${server.origin}/auth/desktop`, skipBrowserRedirect: true },
  })
  if (error || !data.url) throw error ?? new Error('no authorize address')
  return data.url
}

/** The code the provider hands back for `email`, for a flow started by `client`. */
export async function providerCode(
  client: SupabaseClient,
  server: SyncServer,
  email: string,
  provider = 'google',
): Promise<string> {
  const page = await openProviderPage(await startOAuth(client, server, provider))
  const answer = await answerProvider(server, page.flow, 'allow', email)
  const code = answer.location?.searchParams.get('code')
  if (!code) throw new Error(`no code: ${answer.status} ${JSON.stringify(answer.body)}`)
  return code
}

/** A client signed in with an OAuth identity of the stand-in provider. */
export async function oauthClient(server: SyncServer, email: string, provider = 'google'): Promise<SupabaseClient> {
  const client = testClient(server)
  const code = await providerCode(client, server, email, provider)
  const { error } = await client.auth.exchangeCodeForSession(code)
  if (error) throw error
  return client
}

export interface TestUser {
  id: string
  email: string | null
  is_anonymous: boolean
  app_metadata: Record<string, unknown>
  identities: { provider: string; email: string }[]
}

export async function serviceUsers(server: SyncServer): Promise<TestUser[]> {
  return ((await server.hook('users')) as { users: TestUser[] }).users
}

export interface PhraseAccount {
  pubkey: string
  privateKey: Uint8Array
  authPassword: string
}

/** A new account key with its sign-in password, as a recovery phrase would give them. */
export function newPhraseAccount(): PhraseAccount {
  const privateKey = randomBytes(32)
  return { privateKey, pubkey: bytesToHex(ed25519.getPublicKey(privateKey)), authPassword: bytesToHex(randomBytes(32)) }
}

/**
 * A client signed in to the phrase account as a device joins it: an anonymous session links
 * the key (the first device makes the account), then the phrase login signs in.
 */
export async function phraseClient(server: SyncServer, account: PhraseAccount, options: ServiceClientOptions = {}): Promise<SupabaseClient> {
  const client = createServiceClient({ origin: server.origin, publicKey: server.anonKey }, { persistSession: true, storage: memoryStorage(), ...options })
  const { data, error } = await client.auth.signInAnonymously()
  if (error) throw error
  const signature = bytesToHex(await signLinkChallenge(account.privateKey, data.user!.id))
  const linked = await client.functions.invoke('link-pubkey', { body: { pubkey: account.pubkey, signature, authPassword: account.authPassword } })
  if (linked.error) throw linked.error
  const email = `${account.pubkey}@accounts.marrowleaf.invalid`
  const signedIn = await client.auth.signInWithPassword({ email, password: account.authPassword })
  if (signedIn.error) throw signedIn.error
  return client
}
