// The sign-in provider's state and operations, outside React: start-up, phrase and OAuth
// sign-in, the custody choice, sign-out, and what other tabs tell this one. `AuthProvider`
// publishes its state to the screens.
import { forgetAccountReminders } from '@/journal/reminderStore'
import { forgetReminderClaims } from '@/journal/reminderFire'
import { generatePhrase } from '@marrowleaf/crypto'
import type { Session, SupabaseClient } from '@supabase/supabase-js'
import i18next from 'i18next'
import { sleep } from '@/lib/sleep'
import { demoKey, isDemo } from '@/lib/demo'
import { isDesktop } from '@/native/bridge'
import { logAuthEvent } from '@/store/db'
import { clearLocalKey, setLocalDataKey } from '@/store/localSeal'
import { countUnsynced, clearLocalNotes, clearTombstoneState, unsyncedBlobIds } from '@/store/notesRepo'
import { readPref, removePref } from '@/lib/localPrefs'
import { PIN_CHANGE_LOST_KEY, getSettings, setSettingsHooks, settingsDirty } from '@/store/userSettings'
import { clearUnlockStamps, clearManualLock, PIN_UNLOCKED_AT_KEY } from '@/security/idleLock'
import {
  BIO_KEYS,
  PHRASE_KEY,
  PIN_FAIL_COUNT_KEY,
  PIN_LOCKED_UNTIL_KEY,
  VERIFIER_KEYS,
  readLocalWrap,
  removeLocalWrap,
  setPinRecordPorts,
} from '@/security/pinRecords'
import { dropUnusableStoredPhrase, forgetStoredPhrase, isWrappedPhrase, protectPhraseAtRest, unwrapPhrase } from './phraseAtRest'
import { BIO_RECORD_KEYS } from '@/security/staleUnlockRecords'
import { clearBiometric } from '@/security/biometric'
import { SERVICE_NOT_CONFIGURED, serviceConfig } from '@/lib/serviceConfig'
import { clearSyncFaults } from './syncFaults'
import { clearSyncLog } from './authStorage'
import {
  SYNC_CURSOR_KEY,
  canFlushBeforeSignOut,
  clearResync,
  flushSettingsBeforeSignOut,
  requestResync,
  runFlushOnlySync,
  setEngineBackoff,
} from './syncControl'
import { abandonGuardedSignIns, classifyServiceError, getServiceClient, guardedSignIn } from './syncService'
import { clearAccountFlags, readAccountFlags, writeAccountFlags } from './accountFlags'
import { type AccountKeys, deriveAccountKeys, isPublishedKey, validPhrase, zeroKeys } from './accountKeys'
import type {
  AccountState,
  AccountSwitchRequest,
  AuthState,
  CustodyChoice,
  OAuthProvider,
  SignInAnswer,
  SignInMethod,
} from './authState'
import { storeCustodialPhrase } from './custody'
import {
  DEVICE_REGISTERED_KEY,
  deviceIdFor,
  forgetRegistration,
  registerDevice,
  registrationFresh,
  revokeDevice,
  writeRegistration,
} from './devices'
import { type SignInOutcome, type SignInRequest, type SignInRun, endSessions, fullSignIn } from './fullSignIn'
import {
  announceSignOut,
  announcementNumber,
  bumpSignIn,
  hasLiveSignIn,
  holdLiveSignIn,
  isLiveSignIn,
  liveSignIn,
  onSignOutAnnounced,
  signInChanged,
  signInStamp,
  signOutAnnouncedSinceLoad,
  type SignInStamp,
} from './liveSignIn'
import { OWNER_KEY, anotherAccountHere, localNotesExist, readOwner, storeOwner } from './localOwner'
import { ensureMfa, mfaPromptOpen, onMfaChange } from './mfa'
import { clearOAuthStart, exchangeCode, hydrate, pasteRefusal, showPhraseOnce, startOAuth } from './oauth'
import { REMINT_ENGINE_MARGIN_MS, remintWait } from './remint'
import { cachedSession, claimOf, custodialClaim, dropCachedSession, isOAuthSession, tokenClaims } from './serviceSession'
import { OAUTH_ACTIVE_KEY, hasPhraseStored, isTrustedDevice, removeServiceSessions, sessionStore, setTrustedDevice } from './sessionStore'
import { CaptchaRequiredError, RateLimitedError, SIGN_IN_TEXT } from './signInErrors'
import type { ChallengeTokens } from './challengeTokens'
import { PANEL_CACHE_KEY, VERIFY_STAMP_KEY, removeEverywhere, wipeAccountData } from './wipeAccountData'

/** A boot sign-in (and the onboarding's) gives up after this long. */
export const SIGN_IN_LIMIT_MS = 15_000
/** An "access_token=" fragment left in the address this long is removed. */
const FRAGMENT_LIMIT_MS = 15_000
const SIGN_OUT_WAIT_MS = 10_000
const SIGN_OUT_WAIT_CLEAN_MS = 2_000
const FLUSH_TRIES = 20
const FLUSH_GAP_MS = 250

/** Demo mode starts its own local account; until that exists, demo mode stays signed out. */
let demoStarter: (() => Promise<AuthState>) | null = null
export function setDemoStarter(start: (() => Promise<AuthState>) | null): void {
  demoStarter = start
}

const phraseKey = () => demoKey(PHRASE_KEY)

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e))

type Listener = () => void
type SignedIn = Extract<AuthState, { status: 'authenticated' | 'device_limit_reached' }>

/** What a sign-in stopped at the device limit still has to do once a slot is free. */
interface PendingLimit {
  pendingWipe: boolean
  previousOwner: string | null
  localDataKey: Uint8Array
}

export class AuthController {
  private state: AuthState = { status: 'loading' }
  private listeners = new Set<Listener>()
  /** Moves at every change of what the provider publishes. */
  private revision = 0
  private booted = false
  private unsubscribers: (() => void)[] = []
  private current: SignInRun | null = null
  private exchanging = false
  private manualSignIns = 0
  private signedInAt = 0
  private remintTimer: ReturnType<typeof setTimeout> | null = null
  private pendingLimit: PendingLimit | null = null
  private resolvingLimit = false
  revalidationExpired = false
  accountSwitch: AccountSwitchRequest | null = null
  readonly client: SupabaseClient | null

  constructor() {
    this.client = serviceConfig().publicKey ? getServiceClient() : null
    installPorts()
  }

  // -------------------------------------------------------------------------
  // State

  get auth(): AuthState {
    return this.state
  }

  get version(): number {
    return this.revision
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener)
    return () => this.listeners.delete(listener)
  }

  private changed(): void {
    this.revision += 1
    for (const l of [...this.listeners]) l()
  }

  private publish(next: AuthState): void {
    this.state = next
    this.changed()
  }

  private signedIn(): SignedIn | null {
    const s = this.state
    return s.status === 'authenticated' || s.status === 'device_limit_reached' ? s : null
  }

  private publishOutcome(outcome: SignInOutcome, phrase: string): void {
    holdLiveSignIn(phrase, signInStamp())
    this.signedInAt = Date.now()
    this.dropPendingLimit()
    if (outcome.kind === 'device_limit') {
      const { pendingWipe, previousOwner, localDataKey } = outcome
      this.pendingLimit = { pendingWipe, previousOwner, localDataKey }
      this.publish({ status: 'device_limit_reached', limit: outcome.limit, devices: outcome.devices, ...outcome.account })
    } else {
      this.publish({ status: 'authenticated', ...outcome.account })
    }
  }

  private dropPendingLimit(): void {
    // A key the database never took is zeroed; one it took is its own copy.
    if (this.pendingLimit?.pendingWipe) this.pendingLimit.localDataKey.fill(0)
    this.pendingLimit = null
  }

  // -------------------------------------------------------------------------
  // The device limit

  /** Frees a slot by revoking `targetDeviceId`, then registers this device again. */
  resolveDeviceLimit(targetDeviceId: string): Promise<{ ok: boolean; error?: string }> {
    return this.leaveDeviceLimit(targetDeviceId)
  }

  /**
   * Another tab of this device registered it (its own dialog freed a slot): this tab registers
   * too, revoking nothing, instead of waiting for a removal that would cost another device.
   */
  private registeredElsewhere(): void {
    const s = this.state
    if (s.status === 'device_limit_reached' && registrationFresh(s.pubkey, s.deviceId)) void this.leaveDeviceLimit(null)
  }

  private async leaveDeviceLimit(targetDeviceId: string | null): Promise<{ ok: boolean; error?: string }> {
    const noPending = { ok: false, error: i18next.t('security:deviceLimit.noPending') }
    const state = this.state
    const pending = this.pendingLimit
    const client = this.client
    if (state.status !== 'device_limit_reached' || !pending || !client) return noPending
    if (this.resolvingLimit) return { ok: false, error: SIGN_IN_TEXT.inProgress }
    this.resolvingLimit = true
    const work = this.freeSlot(targetDeviceId, state, pending, client).finally(() => {
      this.resolvingLimit = false
    })
    // The dialog waits at most as long as a sign-in, so that its buttons (sign-out among them)
    // do not stay disabled behind a call that never ends; a late success still publishes.
    let timer: ReturnType<typeof setTimeout> | undefined
    const gaveUp = new Promise<{ ok: boolean; error?: string }>((resolve) => {
      timer = setTimeout(() => resolve({ ok: false, error: i18next.t('auth:signIn.timedOut') }), SIGN_IN_LIMIT_MS)
    })
    try {
      return await Promise.race([work, gaveUp])
    } finally {
      clearTimeout(timer)
    }
  }

  private async freeSlot(
    targetDeviceId: string | null,
    state: Extract<AuthState, { status: 'device_limit_reached' }>,
    pending: PendingLimit,
    client: SupabaseClient,
  ): Promise<{ ok: boolean; error?: string }> {
    const noPending = { ok: false, error: i18next.t('security:deviceLimit.noPending') }
    const stillPending = () => this.state === state && this.pendingLimit === pending && isLiveSignIn(state.phrase)
    try {
      const session = await cachedSession(client)
      if (!session) return { ok: false, error: i18next.t('security:deviceLimit.noSession') }
      await ensureMfa(client)
      if (claimOf(session) !== state.pubkey) return { ok: false, error: i18next.t('security:deviceLimit.noSession') }
      const account = {
        client,
        accessToken: session.access_token,
        userId: session.user.id,
        pubkey: state.pubkey,
        signingKey: state.signingPrivateKey,
        fpPepper: state.fpPepper,
      }
      if (targetDeviceId) await revokeDevice(account, targetDeviceId)
      if (!stillPending()) return noPending
      const registration = await registerDevice(account)
      if (!stillPending()) return noPending
      if (registration.status === 'limit_reached') {
        this.publish({ ...state, limit: registration.limit, devices: registration.devices })
        return { ok: false, error: i18next.t('security:deviceLimit.stillReached') }
      }
      if (pending.pendingWipe) {
        const owner = await readOwner()
        if (owner === pending.previousOwner) {
          await wipeAccountData()
          setLocalDataKey(pending.localDataKey)
          await storeOwner(state.pubkey)
        } else if (owner === state.pubkey) {
          // Another tab of this account got in first and wiped already: the data is ours now.
          setLocalDataKey(pending.localDataKey)
        } else return noPending
      }
      clearResync()
      if (!stillPending()) return noPending
      writeRegistration(state.pubkey, state.deviceId)
      await writeAccountFlags({ pubkey: state.pubkey, isCustodial: state.isCustodial })
      this.dropPendingLimit()
      const { status: _, limit: _limit, devices: _devices, ...fields } = state
      this.publish({ status: 'authenticated', ...fields })
      return { ok: true }
    } catch (e) {
      return { ok: false, error: errorText(e) }
    }
  }

  // -------------------------------------------------------------------------
  // Running the full sign-in

  /**
   * One full sign-in at a time. A caller that stops waiting (its limit or its signal) cancels
   * the run: it never publishes, and the next sign-in may start at once.
   */
  private async runFullSignIn(
    req: SignInRequest,
    options: { limitMs?: number; limitMessage?: string; signal?: AbortSignal } = {},
  ): Promise<SignInOutcome> {
    const client = this.client
    if (!client) throw new Error(SERVICE_NOT_CONFIGURED)
    if (this.current) throw new Error(SIGN_IN_TEXT.inProgress)
    const run: SignInRun = { cancelled: false }
    this.current = run
    let timer: ReturnType<typeof setTimeout> | undefined
    let onAbort: (() => void) | undefined
    const gaveUp = new Promise<never>((_, reject) => {
      const cancel = (message: string) => {
        // The user is typing a code: the limit starts again once the prompt has closed.
        if (mfaPromptOpen()) {
          const stop = onMfaChange(() => {
            if (mfaPromptOpen()) return
            stop()
            if (this.current === run) timer = setTimeout(() => cancel(message), options.limitMs ?? SIGN_IN_LIMIT_MS)
          })
          return
        }
        run.cancelled = true
        if (this.current === run) this.current = null
        abandonGuardedSignIns()
        reject(new Error(message))
      }
      if (options.limitMs) timer = setTimeout(() => cancel(options.limitMessage ?? i18next.t('auth:signIn.timedOut')), options.limitMs)
      if (options.signal) {
        onAbort = () => cancel(i18next.t('auth:signIn.timedOut'))
        if (options.signal.aborted) onAbort()
        else options.signal.addEventListener('abort', onAbort, { once: true })
      }
    })
    // Another tab's sign-out overtakes the run: a token answer still on its way is refused, and
    // its session ended, instead of being stored for a sign-in that can no longer finish.
    const stopListening = onSignOutAnnounced(() => abandonGuardedSignIns())
    const work = fullSignIn(client, req, run)
    // A run whose caller gave up ends at its next step; nothing of it is published.
    work
      .catch(() => {})
      .finally(() => {
        stopListening()
        if (run.cancelled) logAuthEvent('auth:signin-cancelled')
      })
    gaveUp.catch(() => {})
    try {
      return await Promise.race([work, gaveUp])
    } finally {
      clearTimeout(timer)
      if (onAbort) options.signal?.removeEventListener('abort', onAbort)
      if (this.current === run) this.current = null
    }
  }

  // -------------------------------------------------------------------------
  // Start-up

  /** Listens to other tabs and, the first time, runs the start-up. */
  start(): void {
    if (!this.unsubscribers.length) this.listenToOtherTabs()
    if (this.booted) return
    this.booted = true
    void this.boot().catch((e) => {
      logAuthEvent('auth:boot-demoted', { message: errorText(e) })
      this.publish({ status: 'onboarding' })
    })
  }

  private async boot(): Promise<void> {
    if (isDemo()) {
      this.publish(demoStarter ? await demoStarter() : { status: 'onboarding' })
      return
    }
    if (!isDesktop() && this.client && new URLSearchParams(location.search).has('code')) {
      await this.webCallback()
      return
    }
    dropUnusableStoredPhrase()
    const stored = sessionStore.getItem(phraseKey())
    if (stored === null) {
      this.publish({ status: 'onboarding' })
      this.listenForOAuthSessions()
      return
    }
    // The fast path's question of the notes store runs beside the unwrap and the key derivation.
    const notesHere = localNotesExist()
    const phrase = isWrappedPhrase(stored) ? await unwrapPhrase(stored) : validPhrase(stored)
    if (!phrase) {
      logAuthEvent('auth:boot-demoted', { reason: 'unreadable-phrase' })
      this.publish({ status: 'onboarding' })
      return
    }
    const method: SignInMethod = sessionStore.getItem(demoKey(OAUTH_ACTIVE_KEY)) === '1' ? 'oauth' : 'phrase'
    const keys = await deriveAccountKeys(phrase)
    if (!isWrappedPhrase(stored)) {
      // A plain phrase from an earlier version is wrapped now, or not kept at all.
      holdLiveSignIn(phrase, signInStamp())
      if (!(await protectPhraseAtRest(phrase))) forgetStoredPhrase()
    }
    if (await this.fastPath(phrase, keys, method, notesHere)) {
      void this.revalidate(phrase, keys, method, 0)
      return
    }
    try {
      const outcome = await this.runFullSignIn({ phrase, keys, method }, { limitMs: SIGN_IN_LIMIT_MS, limitMessage: SIGN_IN_TEXT.bootTimeout })
      this.publishOutcome(outcome, phrase)
    } catch (e) {
      logAuthEvent('auth:boot-demoted', { message: errorText(e) })
      bumpSignIn()
      this.publish({ status: 'onboarding' })
    }
  }

  /** The account's own local data opens at once: signed in from the derived keys, no network. */
  private async fastPath(phrase: string, keys: AccountKeys, method: SignInMethod, notesHere?: Promise<boolean>): Promise<boolean> {
    if ((await readOwner()) !== keys.pubkey || !(await (notesHere ?? localNotesExist()))) return false
    setLocalDataKey(keys.localDataKey)
    const flags = await readAccountFlags(keys.pubkey)
    holdLiveSignIn(phrase, signInStamp())
    this.signedInAt = Date.now()
    this.publish({ status: 'authenticated', ...accountOf(phrase, keys, method, flags?.isCustodial ?? false) })
    return true
  }

  /** The full sign-in behind a state already shown: a rate limit mints the token again later. */
  private async revalidate(phrase: string, keys: AccountKeys, method: SignInMethod, attempt: number): Promise<void> {
    if (!this.client) return
    try {
      const outcome = await this.runFullSignIn({ phrase, keys, method, background: true })
      setEngineBackoff(0)
      const shown = this.signedIn()
      if (shown && shown.pubkey === keys.pubkey) this.publishOutcome(outcome, phrase)
    } catch (e) {
      if (e instanceof RateLimitedError) this.scheduleRemint(phrase, keys, method, attempt)
      else if (classifyServiceError(e as Error) === 'session') {
        this.revalidationExpired = true
        this.changed()
      } else logAuthEvent('auth:revalidate-failed', { message: errorText(e) })
    }
  }

  private scheduleRemint(phrase: string, keys: AccountKeys, method: SignInMethod, attempt: number): void {
    const wait = remintWait(attempt)
    setEngineBackoff(wait + REMINT_ENGINE_MARGIN_MS)
    const stamp = signInStamp()
    const owner = readPref(OWNER_KEY)
    this.cancelRemint()
    this.remintTimer = setTimeout(() => {
      this.remintTimer = null
      if (signInChanged(stamp) || readPref(OWNER_KEY) !== owner) {
        logAuthEvent('auth:remint-retry-abandoned')
        return
      }
      void this.revalidate(phrase, keys, method, attempt + 1)
    }, wait)
  }

  private cancelRemint(): void {
    if (this.remintTimer) clearTimeout(this.remintTimer)
    this.remintTimer = null
  }

  // -------------------------------------------------------------------------
  // Phrase sign-in

  async signInWithPhrase(
    typed: string,
    trustDevice: boolean,
    freshAccount = false,
    challenge?: ChallengeTokens,
    signal?: AbortSignal,
  ): Promise<SignInAnswer> {
    if (isDemo()) return { ok: false, error: SIGN_IN_TEXT.demo }
    const phrase = validPhrase(typed)
    if (!phrase) return { ok: false, error: SIGN_IN_TEXT.invalidPhrase }
    const keys = await deriveAccountKeys(phrase)
    if (isPublishedKey(keys.pubkey)) return { ok: false, error: i18next.t('auth:signIn.publicPhrase') }
    if (!this.client) return { ok: false, error: SERVICE_NOT_CONFIGURED }
    if (this.current) return { ok: false, error: SIGN_IN_TEXT.inProgress }
    this.manualSignIns += 1
    setTrustedDevice(trustDevice)
    // A typed phrase signs in afresh unless the cached session is this account's OAuth or
    // second-factor session.
    const cached = await cachedSession(this.client)
    if (cached && !(claimOf(cached) === keys.pubkey && (isOAuthSession(cached) || tokenClaims(cached.access_token).aal === 'aal2'))) {
      dropCachedSession()
    }
    try {
      const outcome = await this.runFullSignIn({ phrase, keys, method: 'phrase', freshAccount, challenge }, { signal })
      this.publishOutcome(outcome, phrase)
    } catch (e) {
      if (e instanceof CaptchaRequiredError) return { ok: false, error: e.message, captchaRequired: true }
      return { ok: false, error: errorText(e) }
    }
    await this.storePhrase(phrase)
    sessionStore.removeItem(demoKey(OAUTH_ACTIVE_KEY))
    return { ok: true }
  }

  private async storePhrase(phrase: string): Promise<void> {
    if (appLockOn()) {
      logAuthEvent('auth:phrase-persist-skipped-applock')
      return
    }
    await protectPhraseAtRest(phrase)
  }

  /** The fast path alone (no network), for the lock screen. */
  async unlockLocally(typed: string): Promise<boolean> {
    const phrase = validPhrase(typed)
    const keys = phrase ? await deriveAccountKeys(phrase) : null
    const ok = !!phrase && !!keys && (await this.fastPath(phrase, keys, this.storedMethod()))
    logAuthEvent(ok ? 'auth:applock-local-unlock' : 'auth:applock-local-unlock-unavailable')
    return ok
  }

  private storedMethod(): SignInMethod {
    return sessionStore.getItem(demoKey(OAUTH_ACTIVE_KEY)) === '1' ? 'oauth' : 'phrase'
  }

  // -------------------------------------------------------------------------
  // OAuth

  async signInWithOAuth(provider: OAuthProvider): Promise<{ ok: boolean; error?: string; awaitPastedCode?: boolean }> {
    if (isDemo()) return { ok: false, error: SIGN_IN_TEXT.demo }
    if (!this.client) return { ok: false, error: SERVICE_NOT_CONFIGURED }
    try {
      const { awaitPastedCode } = await startOAuth(this.client, provider)
      return { ok: true, awaitPastedCode }
    } catch (e) {
      return { ok: false, error: errorText(e) }
    }
  }

  async completeDesktopOAuth(pasted: string): Promise<{ ok: boolean; error?: string }> {
    if (isDemo()) return { ok: false, error: SIGN_IN_TEXT.demo }
    if (!this.client) return { ok: false, error: SERVICE_NOT_CONFIGURED }
    const refused = pasteRefusal(pasted)
    if (refused) return { ok: false, error: refused }
    if (this.exchanging) return { ok: false, error: SIGN_IN_TEXT.inProgress }
    this.exchanging = true
    const client = this.client
    const stamp = signInStamp()
    const overtaken = { ok: false, error: i18next.t('auth:signIn.failedUnexpectedly') }
    // A sign-out announced while the code is exchanged refuses the token answer still on its
    // way, and ends the session it carried on the service.
    const stopListening = onSignOutAnnounced(() => abandonGuardedSignIns())
    let session: Session
    try {
      session = await guardedSignIn(() => exchangeCode(client, pasted))
    } catch (e) {
      if (signInChanged(stamp)) {
        logAuthEvent('auth:signin-overtaken')
        return overtaken
      }
      return { ok: false, error: errorText(e) }
    } finally {
      stopListening()
      this.exchanging = false
    }
    // Overtaken after the session came (a managed login's, or a stored one): it ends too.
    if (signInChanged(stamp)) {
      logAuthEvent('auth:signin-overtaken')
      await endSessions(client, [session])
      return overtaken
    }
    return (await this.runHydrate(session, isTrustedDevice(), stamp)) === 'overtaken' ? overtaken : { ok: true }
  }

  private async webCallback(): Promise<void> {
    const code = new URLSearchParams(location.search).get('code') ?? ''
    history.replaceState(history.state, '', location.pathname)
    const stamp = signInStamp()
    try {
      const session = await exchangeCode(this.client!, code)
      if (signInChanged(stamp)) {
        await endSessions(this.client!, [session])
        throw new Error(i18next.t('auth:signIn.failedUnexpectedly'))
      }
      await this.runHydrate(session, isTrustedDevice(), stamp)
    } catch (e) {
      logAuthEvent('auth:oauth-callback-failed', { message: errorText(e) })
      this.publish({ status: 'oauth_hydrate_failed', trust: isTrustedDevice() })
    }
  }

  /** The web's OAuth returns land in the address; supabase-js reads them and says so. */
  private listenForOAuthSessions(): void {
    if (!this.client || isDesktop()) return
    this.client.auth.onAuthStateChange((event, session) => {
      if (event !== 'SIGNED_IN' || !session || !isOAuthSession(session) || this.state.status !== 'onboarding') return
      if (claimOf(session) && hasPhraseStored()) return
      setTimeout(() => void this.runHydrate(session, isTrustedDevice()), 0)
    })
    setTimeout(() => {
      if (location.hash.includes('access_token=')) history.replaceState(history.state, '', location.pathname + location.search)
    }, FRAGMENT_LIMIT_MS)
  }

  /**
   * Where an OAuth session leads. With the stamp of the sign-in that got the session, a sign-out
   * meanwhile overtakes it: the session is ended on the service and gone from storage.
   */
  private async runHydrate(session: Session, trust: boolean, stamp?: SignInStamp): Promise<'overtaken' | undefined> {
    const client = this.client!
    const manualAtStart = this.manualSignIns
    const overtaken = () => !!stamp && signInChanged(stamp)
    this.publish({ status: 'loading' })
    try {
      await hydrate(client, session, {
        superseded: () => this.manualSignIns !== manualAtStart || overtaken(),
        foreignDataHere: anotherAccountHere,
        confirmSwitch: () => this.askToSwitch(),
        signInWithCustodialPhrase: async (phrase) => {
          const keys = await deriveAccountKeys(phrase)
          const outcome = await this.runFullSignIn({ phrase, keys, method: 'oauth', oauthSession: session })
          this.publishOutcome(outcome, phrase)
          await this.storePhrase(phrase)
          sessionStore.setItem(demoKey(OAUTH_ACTIVE_KEY), '1')
        },
        custodyChoice: (s) => this.publish({ status: 'oauth_custody_choice', accessToken: s.access_token, authUid: s.user.id }),
        onboarding: () => this.publish({ status: 'onboarding' }),
      })
    } catch (e) {
      if (this.manualSignIns !== manualAtStart) return
      if (overtaken()) {
        logAuthEvent('auth:signin-overtaken')
        await endSessions(client, [session])
        this.publish({ status: 'onboarding' })
        return 'overtaken'
      }
      logAuthEvent('auth:oauth-hydrate-failed', { message: errorText(e) })
      this.publish({ status: 'oauth_hydrate_failed', trust })
    }
  }

  private askToSwitch(): Promise<boolean> {
    return new Promise((resolve) => {
      const settle = (answer: boolean) => {
        this.accountSwitch = null
        this.changed()
        resolve(answer)
      }
      this.accountSwitch = { confirm: () => settle(true), decline: () => settle(false) }
      this.changed()
    })
  }

  async completeCustodyChoice(choice: CustodyChoice): Promise<{ ok: boolean; phrase?: string; error?: string }> {
    const state = this.state
    if (state.status !== 'oauth_custody_choice' || !this.client) return { ok: false, error: SIGN_IN_TEXT.oauthSessionLost }
    const session = await cachedSession(this.client)
    if (!session || session.user.id !== state.authUid) return { ok: false, error: SIGN_IN_TEXT.oauthSessionLost }
    const phrase = generatePhrase()
    const keys = await deriveAccountKeys(phrase)
    let outcome: SignInOutcome
    try {
      outcome = await this.runFullSignIn({ phrase, keys, method: 'oauth', oauthSession: session, freshAccount: true })
    } catch (e) {
      return { ok: false, error: errorText(e) }
    }
    // The service keeps the phrase before the workspace shows, so that when it cannot, the
    // workspace knows to show the phrase once: the account is this phrase's already, and the
    // device would otherwise be the only one to know it.
    let isCustodial = false
    let custodyError: string | null = null
    if (choice === 'custodial') {
      try {
        await storeCustodialPhrase(this.client, phrase, keys.signingPrivateKey, outcome.session.user.id, outcome.session.access_token)
        const refreshed = await this.client.auth.refreshSession()
        isCustodial = custodialClaim(refreshed.data.session)
        await writeAccountFlags({ pubkey: keys.pubkey, isCustodial })
      } catch (e) {
        custodyError = errorText(e)
      }
    }
    if (!isCustodial) showPhraseOnce()
    this.publishOutcome({ ...outcome, account: { ...outcome.account, isCustodial } }, phrase)
    await this.storePhrase(phrase)
    sessionStore.setItem(demoKey(OAUTH_ACTIVE_KEY), '1')
    return custodyError ? { ok: false, phrase, error: custodyError } : { ok: true, phrase }
  }

  async retryOAuthHydration(trust: boolean): Promise<void> {
    this.publish({ status: 'loading' })
    const session = this.client ? await cachedSession(this.client) : null
    if (session && isOAuthSession(session)) {
      setTrustedDevice(trust)
      await this.runHydrate(session, trust)
      return
    }
    await this.signOutLocally()
  }

  async abandonOAuthHydration(): Promise<void> {
    await this.signOutLocally()
  }

  private async signOutLocally(): Promise<void> {
    await this.client?.auth.signOut({ scope: 'local' }).catch(() => {})
    removeServiceSessions()
    clearOAuthStart()
    this.publish({ status: 'onboarding' })
  }

  // -------------------------------------------------------------------------
  // Sign-out

  async signOut(options: { keepUnsyncedNotes?: boolean } = {}): Promise<void> {
    // Until the sync engine can flush them first, unsynced notes are never dropped.
    const keep = options.keepUnsyncedNotes === true || !canFlushBeforeSignOut()
    removeEverywhere(demoKey(PIN_UNLOCKED_AT_KEY))
    forgetAccountReminders()
    await forgetReminderClaims()
    this.revalidationExpired = false
    this.cancelRemint()
    this.dropPendingLimit()
    const shown = this.signedIn()
    if (!shown || (await readOwner()) !== shown.pubkey) {
      requestResync()
      forgetStoredPhrase()
      if (this.state.status === 'oauth_custody_choice' || this.state.status === 'device_limit_reached') removeServiceSessions()
      logAuthEvent('auth:signout-early-return')
      this.publish({ status: 'onboarding' })
      return
    }
    announceSignOut()
    bumpSignIn()
    forgetStoredPhrase()
    clearUnlockRecords()
    announceSignOut()

    // Notes a flush did not get out are kept: a sign-out never drops what is only here.
    const { flushed, keptBlobs } = await this.signOutBackground(shown, keep)
    const keepNotes = keep || !flushed

    logAuthEvent('auth:signout-wipe')
    sessionStore.removeItem(demoKey(OAUTH_ACTIVE_KEY))
    removeEverywhere(demoKey(SYNC_CURSOR_KEY))
    clearSyncFaults()
    clearSyncLog()
    await clearAccountFlags()
    forgetRegistration()
    for (const key of [PANEL_CACHE_KEY, VERIFY_STAMP_KEY]) removePref(demoKey(key))
    if (!keepNotes) clearTombstoneState()
    clearPinRecords()
    await clearLocalNotes({ keepUnsyncedNotes: keepNotes, keepBlobs: keptBlobs })

    if (this.client) {
      const { error } = await this.client.auth.signOut({ scope: 'local' }).catch((e) => ({ error: e as Error }))
      if (error) logAuthEvent('auth:signout-remote-failed', { message: errorText(error) })
    }
    removeServiceSessions()
    announceSignOut()
    forgetStoredPhrase()
    this.publish({ status: 'onboarding' })
    clearResync()
  }

  /**
   * Gets what is unsynced out (when it can), revokes this device; keys are zeroed after.
   * Answers whether nothing unsynced is left behind, and else the blobs the notes kept show.
   */
  private async signOutBackground(shown: SignedIn, keep: boolean): Promise<{ flushed: boolean; keptBlobs: Set<string> }> {
    const unsynced = await countUnsynced().catch(() => 0)
    let flushed = unsynced === 0
    const work = (async () => {
      if (!keep && unsynced > 0) {
        for (let i = 0; i < FLUSH_TRIES; i++) {
          if (await runFlushOnlySync()) {
            flushed = true
            break
          }
          await sleep(FLUSH_GAP_MS)
        }
      }
      const client = this.client
      if (!client) return
      if (settingsDirty()) await flushSettingsBeforeSignOut(client, shown.pubkey, shown.encryptionKey).catch(() => {})
      const session = await cachedSession(client)
      if (session) {
        await revokeDevice(
          { client, accessToken: session.access_token, userId: session.user.id, pubkey: shown.pubkey, signingKey: shown.signingPrivateKey },
          shown.deviceId,
        ).catch((e) => logAuthEvent('auth:signout-revoke-failed', { message: errorText(e) }))
      }
    })()
    await Promise.race([work.catch(() => {}), sleep(unsynced > 0 ? SIGN_OUT_WAIT_MS : SIGN_OUT_WAIT_CLEAN_MS)])
    // Read while the key still opens the notes.
    const keptBlobs = keep || !flushed ? await unsyncedBlobIds().catch(() => new Set<string>()) : new Set<string>()
    // Zeroed only now: a late run never sees half-zeroed keys.
    zeroKeys(shown)
    clearLocalKey()
    requestResync()
    return { flushed, keptBlobs }
  }

  async forceSignOut(reason: string): Promise<void> {
    logAuthEvent(`forced sign-out: ${reason}`)
    await this.signOut({ keepUnsyncedNotes: true })
  }

  // -------------------------------------------------------------------------
  // Other tabs

  /** Stops listening to other tabs (the provider unmounted). */
  dispose(): void {
    for (const stop of this.unsubscribers.splice(0)) stop()
  }

  private listenToOtherTabs(): void {
    if (typeof window === 'undefined') return
    const onStorage = (e: StorageEvent) => {
      if (e.key === DEVICE_REGISTERED_KEY) return this.registeredElsewhere()
      if (e.key !== OWNER_KEY) return
      requestResync()
      const shown = this.signedIn()
      if (shown && e.newValue !== shown.pubkey) {
        dropCachedSession()
        this.endSignIn(shown)
      }
    }
    window.addEventListener('storage', onStorage)
    this.unsubscribers.push(() => window.removeEventListener('storage', onStorage))
    const stopAnnouncements = onSignOutAnnounced((value) => {
      const shown = this.signedIn()
      if (!shown || announcementNumber(value) <= this.signedInAt) return
      requestResync()
      for (const key of [phraseKey(), demoKey(OAUTH_ACTIVE_KEY), demoKey(SYNC_CURSOR_KEY)]) removeSession(key)
      removeSessionServiceKeys()
      for (const key of BIO_RECORD_KEYS) removeSession(demoKey(key))
      this.endSignIn(shown)
    })
    this.unsubscribers.push(stopAnnouncements)
  }

  /** Leaves the account in this tab only: keys zeroed, onboarding shown. */
  private endSignIn(shown: SignedIn): void {
    this.cancelRemint()
    this.dropPendingLimit()
    zeroKeys(shown)
    clearLocalKey()
    this.publish({ status: 'onboarding' })
  }
}

function accountOf(phrase: string, keys: AccountKeys, method: SignInMethod, isCustodial: boolean): AccountState {
  return {
    method,
    phrase,
    pubkey: keys.pubkey,
    encryptionKey: keys.encryptionKey,
    signingPrivateKey: keys.signingPrivateKey,
    fpPepper: keys.fpPepper,
    deviceId: deviceIdFor(keys.pubkey),
    isCustodial,
  }
}

/** The app lock holds the phrase: a PIN or biometric wrap exists and the lock is on. */
export function appLockOn(): boolean {
  const wrapped = readLocalWrap() !== null || BIO_KEYS.some((k) => readPref(demoKey(k)) !== null)
  return wrapped && getSettings().appLockEnabled
}

function removeSession(key: string): void {
  try {
    sessionStorage.removeItem(key)
  } catch {
    /* storage refused */
  }
}

function removeSessionServiceKeys(): void {
  try {
    for (let i = sessionStorage.length - 1; i >= 0; i--) {
      const k = sessionStorage.key(i)
      if (k?.startsWith('sb-')) sessionStorage.removeItem(k)
    }
  } catch {
    /* storage refused */
  }
}

/** The biometric enrolment and the app lock's own records. */
function clearUnlockRecords(): void {
  clearBiometric()
  for (const key of BIO_RECORD_KEYS) removeEverywhere(demoKey(key))
  removeLocalWrap()
  clearManualLock()
  clearUnlockStamps()
}

/** The PIN verifier and its counters. */
function clearPinRecords(): void {
  for (const key of [...Object.values(VERIFIER_KEYS), PIN_FAIL_COUNT_KEY, PIN_LOCKED_UNTIL_KEY, PIN_CHANGE_LOST_KEY]) {
    removeEverywhere(demoKey(key))
  }
}

let portsInstalled = false

/** The PIN records and the settings record ask the sign-in about trust, the phrase and the live sign-in. */
function installPorts(): void {
  if (portsInstalled) return
  portsInstalled = true
  setPinRecordPorts({
    trustedDevice: isTrustedDevice,
    liveSignIn,
    phraseStored: hasPhraseStored,
    protectPhraseAtRest,
    forgetStoredPhrase,
  })
  setSettingsHooks({
    isTrustedDevice,
    signOutAnnounced: signOutAnnouncedSinceLoad,
    hasLiveSignIn,
    signInChanged: (identity) => !!identity && signInChanged(identity as ReturnType<typeof signInStamp>),
  })
}
