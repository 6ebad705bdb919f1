// OAuth sign-in with Google, GitHub or Apple. On the desktop the provider's page opens in the
// system browser and returns to "/auth/desktop" on the application's web origin, which shows
// a code; the user pastes it here within ten minutes of the start. The code and this device's
// PKCE verifier become a session, and the hydrate decides what the session leads to: the
// account's custodial phrase, the phrase typed in by the user, or a new account.
import type { Session, SupabaseClient } from '@supabase/supabase-js'
import { isDesktop } from '@/native/bridge'
import { logAuthEvent } from '@/store/db'
import { readPref, removePref, writePref } from '@/lib/localPrefs'
import { serviceConfig } from '@/lib/serviceConfig'
import { functionErrorStatus, serviceSessionKey } from './syncService'
import { deriveAccountKeys, validPhrase } from './accountKeys'
import type { OAuthProvider } from './authState'
import { ensureMfa } from './mfa'
import { claimOf, isOAuthSession, tokenClaims } from './serviceSession'
import { sessionStore } from './sessionStore'
import { SIGN_IN_TEXT } from './signInErrors'

export const OAUTH_PENDING_KEY = 'marrowleaf.oauth.pending'
export const OAUTH_SHOW_PHRASE_ONCE_KEY = 'marrowleaf.oauth.showPhraseOnce'
/** sessionStorage: the OAuth account is not custodial, so the onboarding asks for the phrase. */
export const OAUTH_HANDOFF_KEY = 'marrowleaf.oauth.handoffPending'
/** A started sign-in waits this long for its code. */
export const OAUTH_PENDING_MS = 600_000
const MAX_CODE_CHARS = 8_192

/** Where the provider sends the browser back: the desktop page, or this page on the web. */
export function oauthReturnAddress(): string {
  if (isDesktop()) return `${new URL(serviceConfig().appOrigin).origin}/auth/desktop`
  return `${location.origin}/auth/callback`
}

export async function startOAuth(client: SupabaseClient, provider: OAuthProvider, now = Date.now()): Promise<{ awaitPastedCode: boolean }> {
  writePref(OAUTH_PENDING_KEY, String(now))
  const desktop = isDesktop()
  const { data, error } = await client.auth.signInWithOAuth({
    provider,
    options: { redirectTo: oauthReturnAddress(), skipBrowserRedirect: desktop },
  })
  if (error) throw error
  if (!desktop) return { awaitPastedCode: false }
  const { openUrl } = await import('@/native/opener')
  await openUrl(data.url)
  return { awaitPastedCode: true }
}

/** Why a pasted code is refused before it is sent anywhere, or null when it may be exchanged. */
export function pasteRefusal(pasted: string, now = Date.now()): string | null {
  if (pasted.trim() === '') return SIGN_IN_TEXT.pasteFirst
  const started = Number(readPref(OAUTH_PENDING_KEY))
  const reason = !started ? 'missing' : now - started > OAUTH_PENDING_MS || now < started ? 'stale' : null
  if (!reason) return null
  logAuthEvent('auth:oauth-paste-refused', { reason })
  return reason === 'stale' ? SIGN_IN_TEXT.pasteStale : SIGN_IN_TEXT.pasteMissing
}

/** The PKCE verifier this device keeps for its started sign-in, or null. */
export function storedVerifier(): string | null {
  const raw = sessionStore.getItem(`${serviceSessionKey()}-code-verifier`)
  if (!raw) return null
  let value: unknown = raw
  try {
    value = JSON.parse(raw)
  } catch {
    // stored as plain text
  }
  const verifier = typeof value === 'string' ? value.split('/')[0] : ''
  return verifier.length >= 43 && verifier.length <= 128 ? verifier : null
}

export function clearOAuthStart(): void {
  removePref(OAUTH_PENDING_KEY)
  sessionStore.removeItem(`${serviceSessionKey()}-code-verifier`)
}

/** A session the service made for a managed login must be for the same user and account, and fresh. */
function validManagedSession(session: Session, expected: { userId?: string; pubkey?: string | null }): boolean {
  const claims = tokenClaims(session.access_token)
  return (
    typeof session.refresh_token === 'string' &&
    claims.sub === session.user?.id &&
    (!expected.userId || claims.sub === expected.userId) &&
    (expected.pubkey === undefined || claimOf(session) === expected.pubkey) &&
    claims.aal === 'aal1' &&
    typeof claims.session_id === 'string' &&
    typeof claims.exp === 'number' &&
    claims.exp * 1000 - Date.now() > 10_000
  )
}

/**
 * Turns a pasted code into a session: first the account-logins function (a login it manages
 * answers with a session of its own), else the code grant of this device. The error is the
 * text to show.
 */
export async function exchangeCode(client: SupabaseClient, code: string): Promise<Session> {
  const trimmed = code.trim()
  if (trimmed.length > MAX_CODE_CHARS || /\s/.test(trimmed)) throw new Error(SIGN_IN_TEXT.codeFailed)
  const verifier = storedVerifier()
  if (!verifier) throw new Error(SIGN_IN_TEXT.otherDevice)
  const managed = await client.functions.invoke('account-logins', { body: { action: 'oauth', code: trimmed, codeVerifier: verifier } })
  if (managed.error && functionErrorStatus(managed.error) !== 404) throw new Error(SIGN_IN_TEXT.codeFailed)
  const answer = (managed.data ?? { managed: false }) as { managed?: unknown; session?: Session }
  if (answer.managed === true && answer.session) {
    if (!validManagedSession(answer.session, {})) throw new Error(SIGN_IN_TEXT.managedInvalid)
    const { data, error } = await client.auth.setSession(answer.session)
    if (error || !data.session) throw new Error(SIGN_IN_TEXT.codeFailed)
    clearOAuthStart()
    return data.session
  }
  const { data, error } = await client.auth.exchangeCodeForSession(trimmed)
  clearOAuthStart()
  if (error || !data.session) throw new Error(SIGN_IN_TEXT.codeFailed)
  return data.session
}

/** What the provider does with the result of a hydrate. */
export interface HydrateHost {
  /** The sign-in is no longer wanted (a manual sign-in started meanwhile). */
  superseded(): boolean
  /** Another account's local data is here: the user's answer to the switch dialog. */
  foreignDataHere(pubkey: string, localKey: Uint8Array): Promise<boolean>
  confirmSwitch(): Promise<boolean>
  signInWithCustodialPhrase(phrase: string, session: Session): Promise<void>
  custodyChoice(session: Session): void
  /** Onboarding; `handoff` when it must ask for the account's phrase. */
  onboarding(handoff: boolean): void
}

/** Decides where an OAuth session leads; throws when it cannot be completed. */
export async function hydrate(client: SupabaseClient, session: Session, host: HydrateHost): Promise<void> {
  const stop = () => {
    if (host.superseded()) throw new Error(SIGN_IN_TEXT.hydrateSuperseded)
  }
  if (!isOAuthSession(session)) throw new Error('not an OAuth session')
  const pubkey = claimOf(session)
  if (!pubkey) return host.custodyChoice(session)
  await ensureMfa(client)
  stop()
  const custody = await client.functions.invoke('get-custodial-phrase', { body: {} })
  stop()
  if (custody.error) throw new Error(`get-custodial-phrase failed: ${custody.error.message}`)
  const answer = (custody.data ?? {}) as { custodial?: unknown; phrase?: unknown }
  if (typeof answer.phrase === 'string' && answer.phrase) {
    const phrase = validPhrase(answer.phrase)
    const keys = phrase ? await deriveAccountKeys(phrase) : null
    stop()
    if (!phrase || !keys || keys.pubkey !== pubkey) throw new Error(SIGN_IN_TEXT.wrongCustodialPhrase)
    const foreign = await host.foreignDataHere(pubkey, keys.localDataKey)
    stop()
    if (foreign && !(await host.confirmSwitch())) return host.onboarding(false)
    stop()
    return host.signInWithCustodialPhrase(phrase, session)
  }
  // No phrase on the service: an empty account starts over, one with notes needs its phrase.
  const { count, error } = await client.from('notes').select('id', { count: 'exact', head: true })
  stop()
  if (error || typeof count !== 'number') throw new Error(`notes count failed: ${error?.message ?? 'no count'}`)
  if (count === 0) return host.custodyChoice(session)
  try {
    sessionStorage.setItem(OAUTH_HANDOFF_KEY, '1')
  } catch {
    /* the onboarding then offers the usual choices */
  }
  host.onboarding(true)
}

export function showPhraseOnce(): void {
  writePref(OAUTH_SHOW_PHRASE_ONCE_KEY, '1')
}
