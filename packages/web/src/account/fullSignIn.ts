// The full sign-in: from a recovery phrase to a session of the sync service that carries the
// account key as its claim, with the device registered and the local data this account's.
// The steps run one at a time; after every awaited step the run stops when its caller gave
// up or the sign-in moved on (another tab signed out), so a late run never publishes.
import { authEmailForPubkey, bytesToHex, signLinkChallenge } from '@marrowleaf/crypto'
import type { Session, SupabaseClient } from '@supabase/supabase-js'
import { sleep } from '@/lib/sleep'
import { logAuthEvent } from '@/store/db'
import { cleanSourceTag, installChannel, SOURCE_KEY } from '@/lib/installChannel'
import { readPref } from '@/lib/localPrefs'
import { setLocalDataKey } from '@/store/localSeal'
import { serviceConfig } from '@/lib/serviceConfig'
import { clearResync, requestResync } from './syncControl'
import { functionErrorBody, functionErrorStatus, guardedSignIn } from './syncService'
import { readAccountFlags, writeAccountFlags, type AccountFlags } from './accountFlags'
import type { AccountKeys } from './accountKeys'
import type { ChallengeTokens } from './challengeTokens'
import type { AccountState, SignInMethod } from './authState'
import { type DeviceRow, deviceIdFor, forgetRegistration, registerDevice, registrationFresh, writeRegistration } from './devices'
import { signInChanged, signInStamp, type SignInStamp } from './liveSignIn'
import { ownership, readOwner, storeOwner } from './localOwner'
import { ensureMfa } from './mfa'
import { cachedSession, claimOf, custodialClaim, dropCachedSession, isOAuthSession, storedSessionId, tokenClaims } from './serviceSession'
import {
  SIGN_IN_TEXT,
  SignInCancelledError,
  SignInOvertakenError,
  authFailure,
  linkRefusal,
} from './signInErrors'
import { wipeAccountData } from './wipeAccountData'

export interface SignInRequest {
  phrase: string
  keys: AccountKeys
  method: SignInMethod
  /** The session of an OAuth sign-in (the phrase then signs in with it, without a password). */
  oauthSession?: Session | null
  freshAccount?: boolean
  /** Bot-challenge tokens once the service asked for them: each call that is asked takes its own. */
  challenge?: ChallengeTokens
  /** Second-factor checks do not hold up a sign-in whose state is already shown. */
  background?: boolean
}

/** A run of the full sign-in; its caller sets `cancelled` when it stops waiting. */
export interface SignInRun {
  cancelled: boolean
}

export type SignInOutcome =
  | { kind: 'authenticated'; account: AccountState; session: Session }
  | {
      kind: 'device_limit'
      account: AccountState
      limit: number
      devices: DeviceRow[]
      /** Another account's data is here, to be wiped once this device is registered. */
      pendingWipe: boolean
      /** The owner whose data that is (when known), and the key this account's data takes. */
      previousOwner: string | null
      localDataKey: Uint8Array
      session: Session
    }

const LINK_RETRY_MS = 1_200

/** Sign-ins of a new account get their sample items here (the onboarding's samples plug in). */
let seedFreshAccount: ((accountKey: string) => Promise<void>) | null = null
export function setFreshAccountSeeder(seed: ((accountKey: string) => Promise<void>) | null): void {
  seedFreshAccount = seed
}


/** A login with an address of its own (not a phrase account's synthetic one, not anonymous). */
function hasRealEmail(session: Session): boolean {
  const email = session.user.email ?? ''
  return !session.user.is_anonymous && email !== '' && !email.endsWith(`@${serviceConfig().authEmailDomain}`)
}

export async function fullSignIn(client: SupabaseClient, req: SignInRequest, run: SignInRun): Promise<SignInOutcome> {
  // 1. The halt of a previous switch ends; the stamp catches a sign-out from here on.
  clearResync()
  const stamp: SignInStamp = signInStamp()
  // The sessions this run made itself (sign-ins, sign-ups), not the device's it went on with.
  const got: Session[] = []
  try {
    return await signInSteps(client, req, run, stamp, got)
  } catch (e) {
    if (!run.cancelled && !signInChanged(stamp)) throw e
    // Abandoned (its caller gave up, or a sign-out overtook it): what it got is ended on the
    // service and gone from storage, so no live session outlives a sign-in that failed.
    await endSessions(client, got)
    if (run.cancelled || e instanceof SignInOvertakenError) throw e
    logAuthEvent('auth:signin-overtaken')
    throw new SignInOvertakenError()
  }
}

/** Ends each session on the service, and removes the stored one when it is one of them. */
export async function endSessions(client: SupabaseClient, sessions: readonly Session[]): Promise<void> {
  const ended = new Set<string>()
  for (const s of sessions) {
    const id = tokenClaims(s.access_token).session_id
    if (!id || ended.has(id)) continue
    ended.add(id)
    const { error } = await client.auth.admin.signOut(s.access_token, 'local').catch((e: unknown) => ({ error: e as Error }))
    if (error) logAuthEvent('auth:abandoned-session-not-ended', { message: error.message })
  }
  const stored = storedSessionId()
  if (stored && ended.has(stored)) dropCachedSession()
}

async function signInSteps(client: SupabaseClient, req: SignInRequest, run: SignInRun, stamp: SignInStamp, got: Session[]): Promise<SignInOutcome> {
  const mine = (s: Session) => {
    got.push(s)
    return s
  }
  const step = () => {
    if (run.cancelled) throw new SignInCancelledError()
    if (signInChanged(stamp)) {
      logAuthEvent('auth:signin-overtaken')
      throw new SignInOvertakenError()
    }
  }
  // A token is spent by the call that carries it: every call takes a fresh one just before.
  const token = async () => {
    const t = await req.challenge?.take()
    step()
    return t
  }
  const { keys, method } = req
  const pubkey = keys.pubkey
  const deviceId = deviceIdFor(pubkey)

  // 2 and 3. Whose the local data is decides before this account's key reaches the database.
  const previousOwner = await readOwner()
  step()
  const owned = await ownership(pubkey, keys.localDataKey)
  step()
  const foreign = owned === 'foreign'
  if (foreign) {
    requestResync()
    forgetRegistration()
    if (!req.oauthSession) dropCachedSession()
  } else {
    setLocalDataKey(keys.localDataKey)
    await storeOwner(pubkey)
    step()
  }

  // 4. A session of this account.
  let session = req.oauthSession ?? (await cachedSession(client))
  step()
  if (session && !req.oauthSession) {
    const claim = claimOf(session)
    if ((claim && claim !== pubkey) || (!claim && isOAuthSession(session))) {
      logAuthEvent('auth:foreign-session-dropped')
      dropCachedSession()
      session = null
    }
  }
  if (session) {
    // A refresh keeps the device's session (other tabs may hold it): it is not this run's own.
    session = await checkedSession(client, session)
    step()
  }
  if (!session) {
    if (method === 'oauth') throw new Error(SIGN_IN_TEXT.oauthSessionLost)
    session = mine(await passwordOrAnonymous(client, keys, token, req.freshAccount))
    step()
  }

  // 5. The account key as the session's claim.
  if (claimOf(session) !== pubkey || !registrationFresh(pubkey, deviceId)) {
    session = await linkKey(client, req, session, step, mine, token)
    step()
  }

  // 6. The second factor.
  if (req.background) void ensureMfa(client, { background: true, allowLocalUse: true }).catch((e) => logAuthEvent('auth:mfa-background-failed', { name: (e as Error).name }))
  else {
    await ensureMfa(client)
    step()
    // A verified code raised the session: its new token is the one to go on with.
    const raised = (await client.auth.getSession()).data.session
    if (raised && raised.user.id === session.user.id) session = raised
  }

  // 7.
  if (claimOf(session) !== pubkey) throw new SignInCancelledError()

  // 8. This install as a device of the account.
  let flags: AccountFlags | null = null
  if (registrationFresh(pubkey, deviceId)) {
    flags = await readAccountFlags(pubkey)
    step()
  } else {
    let registration
    try {
      registration = await registerDevice({
        client,
        accessToken: session.access_token,
        userId: session.user.id,
        pubkey,
        signingKey: keys.signingPrivateKey,
        fpPepper: keys.fpPepper,
      })
    } catch (e) {
      if ((e as Error).name === 'MfaRequiredError') throw e
      throw new Error(`Device registration failed: ${(e as Error).message}`)
    }
    step()
    const account = accountState(req, deviceId, custodialClaim(session))
    if (registration.status === 'limit_reached') {
      return {
        kind: 'device_limit',
        account,
        limit: registration.limit,
        devices: registration.devices,
        pendingWipe: foreign,
        previousOwner,
        localDataKey: keys.localDataKey,
        session,
      }
    }
    const current = await cachedSession(client)
    step()
    if (current && claimOf(current) !== pubkey) throw new Error(SIGN_IN_TEXT.missingLink)
    writeRegistration(pubkey, deviceId)
  }

  // 9. Another account's data goes only now that this account is in.
  if (foreign) {
    await wipeAccountData()
    step()
    setLocalDataKey(keys.localDataKey)
    await storeOwner(pubkey)
    step()
    clearResync()
  }

  // 10.
  if (req.freshAccount && seedFreshAccount) {
    await seedFreshAccount(pubkey)
    step()
  }

  // 11.
  const isCustodial = custodialClaim(session) || (flags?.isCustodial ?? false)
  await writeAccountFlags({ pubkey, isCustodial })
  step()
  return { kind: 'authenticated', account: accountState(req, deviceId, isCustodial), session }
}

function accountState(req: SignInRequest, deviceId: string, isCustodial: boolean): AccountState {
  return {
    method: req.method,
    phrase: req.phrase,
    pubkey: req.keys.pubkey,
    encryptionKey: req.keys.encryptionKey,
    signingPrivateKey: req.keys.signingPrivateKey,
    fpPepper: req.keys.fpPepper,
    deviceId,
    isCustodial,
  }
}

/**
 * The session if the service still accepts it, refreshed once when it is refused; null when
 * the refresh is refused too. A session that cannot be checked fails the sign-in.
 */
async function checkedSession(client: SupabaseClient, session: Session): Promise<Session | null> {
  const { error } = await client.auth.getUser(session.access_token)
  if (!error) return session
  const status = (error as { status?: number }).status
  if (status !== 401 && status !== 403) throw new Error(SIGN_IN_TEXT.sessionUnchecked)
  const refreshed = await client.auth.refreshSession({ refresh_token: session.refresh_token })
  if (!refreshed.error && refreshed.data.session) return refreshed.data.session
  const refusedStatus = (refreshed.error as { status?: number } | null)?.status ?? 0
  if (refusedStatus >= 400 && refusedStatus < 500) {
    dropCachedSession()
    return null
  }
  throw new Error(SIGN_IN_TEXT.sessionUnchecked)
}

type TokenSource = () => Promise<string | undefined>

async function passwordSignIn(client: SupabaseClient, keys: AccountKeys, token: TokenSource) {
  const captchaToken = await token()
  const email = authEmailForPubkey(keys.pubkey, serviceConfig().authEmailDomain)
  return guardedSignIn(() =>
    client.auth.signInWithPassword({ email, password: keys.authPassword, options: captchaToken ? { captchaToken } : undefined }),
  )
}

/**
 * The phrase account's password sign-in; without an account yet, an anonymous session to link.
 * A phrase made for this sign-up has no account to sign in to: it skips the password sign-in,
 * a round trip and a password hash on the service. (Should its account exist after all, from
 * an earlier try of the same sign-up, linking the anonymous session with the password still
 * reaches it.)
 */
async function passwordOrAnonymous(client: SupabaseClient, keys: AccountKeys, token: TokenSource, fresh = false): Promise<Session> {
  if (!fresh) {
    const signedIn = await passwordSignIn(client, keys, token)
    if (!signedIn.error && signedIn.data.session) return signedIn.data.session
    const code = signedIn.error?.code
    if (code !== 'invalid_credentials' && code !== 'email_provider_disabled') throw authFailure(signedIn.error ?? { message: 'no session' })
  }
  const captchaToken = await token()
  const anon = await guardedSignIn(() => client.auth.signInAnonymously(captchaToken ? { options: { captchaToken } } : undefined))
  if (anon.error || !anon.data.session) throw authFailure(anon.error ?? { message: 'no session' })
  return anon.data.session
}

async function linkKey(
  client: SupabaseClient,
  req: SignInRequest,
  start: Session,
  step: () => void,
  mine: (s: Session) => Session,
  token: TokenSource,
): Promise<Session> {
  const { keys, method } = req
  let session = start
  for (let attempt = 1; ; attempt++) {
    const signature = bytesToHex(await signLinkChallenge(keys.signingPrivateKey, session.user.id))
    const body: Record<string, unknown> = { pubkey: keys.pubkey, signature }
    if (method === 'phrase') body.authPassword = keys.authPassword
    const captchaToken = await token()
    if (captchaToken) body.captchaToken = captchaToken
    if (req.freshAccount) {
      body.channel = installChannel()
      const source = cleanSourceTag(readPref(SOURCE_KEY))
      if (source) body.source = source
    }
    const res = await client.functions.invoke('link-pubkey', {
      body,
      headers: { Authorization: `Bearer ${session.access_token}` },
    })
    step()
    if (!res.error) break
    const status = functionErrorStatus(res.error)
    const refusal = linkRefusal(status, await functionErrorBody(res.error), res.error.message)
    step()
    if ('error' in refusal) throw refusal.error
    if (attempt >= 2) throw new Error(`link-pubkey failed: ${res.error.message}`)
    if (refusal.retry === 'stale-token') {
      // A newer session of this device, or a new password sign-in.
      const newer = await cachedSession(client)
      if (newer && newer.access_token !== session.access_token) session = newer
      else if (method === 'phrase') session = mine(await passwordOrAnonymous(client, keys, token))
      else throw new Error(SIGN_IN_TEXT.oauthSessionLost)
    } else {
      await sleep(LINK_RETRY_MS)
    }
    step()
  }
  if (claimOf(session) === keys.pubkey) return session
  // The new token must carry the claim: a phrase account signs in by password again.
  if (method === 'phrase' && !hasRealEmail(session)) {
    const again = await passwordSignIn(client, keys, token)
    if (again.error || !again.data.session) throw authFailure(again.error ?? { message: 'no session' })
    return mine(again.data.session)
  }
  const refreshed = await client.auth.refreshSession()
  if (refreshed.error || !refreshed.data.session) throw new Error(`Session refresh failed: ${refreshed.error?.message ?? 'no session'}`)
  return refreshed.data.session
}
