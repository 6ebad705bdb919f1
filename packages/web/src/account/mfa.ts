// The second factor of the sync service's sign-in. The service says whether the session has
// passed it (`mfa_status`); when it has not, one prompt per page asks for a code, joined by every
// caller of the same session identity (user id and the token's `session_id`, which a verify
// keeps). A prompt the user skipped stays closed for background callers of that identity, and a
// session of another identity written meanwhile cancels it.
import type { Session, SupabaseClient } from '@supabase/supabase-js'
import { useSyncExternalStore } from 'react'
import { isDemo } from '@/lib/demo'
import { MfaRequiredError, isSecondFactorError } from './syncService'
import { tokenClaims } from './serviceSession'

export { MfaRequiredError }

export const MFA_CHANGED_EVENT = 'marrowleaf:mfa-changed'
export const MFA_PROVIDERS = ['phrase', 'google', 'apple', 'github'] as const
export type MfaProvider = (typeof MFA_PROVIDERS)[number]

export interface MfaStatus {
  available: boolean
  setup_enabled: boolean
  enrolled: boolean
  satisfied: boolean
  wrong_login: boolean
  can_enroll: boolean
  provider: MfaProvider | null
  reason: string | null
}

export const MFA_UNAVAILABLE: MfaStatus = {
  available: false,
  setup_enabled: false,
  enrolled: false,
  satisfied: true,
  wrong_login: false,
  can_enroll: false,
  provider: null,
  reason: 'unavailable',
}

const BOOLEANS = ['available', 'setup_enabled', 'enrolled', 'satisfied', 'wrong_login', 'can_enroll'] as const

/** An `mfa_status` answer checked strictly; null when it is malformed. */
export function parseMfaStatus(raw: unknown): MfaStatus | null {
  const s = raw as Record<string, unknown> | null
  if (!s || typeof s !== 'object' || Array.isArray(s)) return null
  for (const k of BOOLEANS) if (typeof s[k] !== 'boolean') return null
  if (s.available !== true) return null
  const provider = s.provider ?? null
  if (provider !== null && !(MFA_PROVIDERS as readonly unknown[]).includes(provider)) return null
  const reason = s.reason ?? null
  if (reason !== null && typeof reason !== 'string') return null
  const status = { ...(s as unknown as MfaStatus), provider: provider as MfaProvider | null, reason: reason as string | null }
  const explained = reason === 'account_deleted' || reason === 'account_session_required'
  if (!status.enrolled && !status.satisfied && !status.wrong_login && !explained) return null
  if (status.wrong_login && status.satisfied) return null
  return {
    available: true,
    setup_enabled: status.setup_enabled,
    enrolled: status.enrolled,
    satisfied: status.satisfied,
    wrong_login: status.wrong_login,
    can_enroll: status.can_enroll,
    provider: status.provider,
    reason: status.reason,
  }
}

export class MfaUnavailableError extends Error {
  constructor() {
    super('Account security could not be checked. Your notes stay on this device. Try again when connected.')
    this.name = 'MfaUnavailableError'
  }
}

export class MfaCancelledError extends Error {
  constructor() {
    super('Two-factor sign-in was cancelled. Your local notes have not been removed.')
    this.name = 'MfaCancelledError'
  }
}

/** A second-factor demand, whoever raised it. */
export function isMfaRequired(e: unknown): boolean {
  if (e instanceof MfaRequiredError) return true
  return isSecondFactorError(e as { code?: unknown; message?: unknown; error?: unknown } | null)
}

/** User id ":" the token's session id; null without either. */
export function sessionIdentity(session: Pick<Session, 'access_token' | 'user'> | null | undefined): string | null {
  const sid = tokenClaims(session?.access_token).session_id
  const uid = session?.user?.id
  return sid && uid ? `${uid}:${sid}` : null
}

async function identityOf(client: SupabaseClient): Promise<string | null> {
  try {
    return sessionIdentity((await client.auth.getSession()).data.session)
  } catch {
    return null
  }
}

export async function fetchMfaStatus(client: SupabaseClient): Promise<MfaStatus> {
  if (isDemo()) return MFA_UNAVAILABLE
  let answer
  try {
    answer = await client.rpc('mfa_status')
  } catch {
    throw new MfaUnavailableError()
  }
  const { data, error } = answer
  if (error) {
    if (error.code === 'PGRST202') return MFA_UNAVAILABLE
    throw new MfaUnavailableError()
  }
  const status = parseMfaStatus(data)
  if (!status) throw new MfaUnavailableError()
  return status
}

/** Throws `MfaRequiredError` unless the session has passed (runs that only flush). */
export async function requireMfa(client: SupabaseClient): Promise<void> {
  const status = await fetchMfaStatus(client)
  if (!status.satisfied) throw new MfaRequiredError()
}

// ---------------------------------------------------------------------------
// The prompt

export interface MfaPromptState {
  id: number
  provider: MfaProvider | null
  wrongLogin: boolean
  busy: boolean
  /** A translation key, or null. */
  error: string | null
  allowLocalUse: boolean
}

interface OpenPrompt {
  state: MfaPromptState
  identity: string
  client: SupabaseClient
  factorId?: string
  force: boolean
  done: Promise<void>
  resolve(): void
  reject(e: Error): void
}

let open: OpenPrompt | null = null
let dismissedIdentity: string | null = null
let counter = 0
const listeners = new Set<() => void>()
const watched = new WeakSet<SupabaseClient>()

function changed(): void {
  for (const l of [...listeners]) l()
}

export function onMfaChange(listener: () => void): () => void {
  listeners.add(listener)
  return () => void listeners.delete(listener)
}

export function mfaState(): MfaPromptState | null {
  return open?.state ?? null
}

export function useMfaState(): MfaPromptState | null {
  return useSyncExternalStore(onMfaChange, mfaState, () => null)
}

export function clearMfaCache(): void {
  if (typeof window !== 'undefined') window.dispatchEvent(new Event(MFA_CHANGED_EVENT))
}

function update(patch: Partial<MfaPromptState>): void {
  if (!open) return
  open.state = { ...open.state, ...patch }
  changed()
}

function close(outcome: 'passed' | 'cancelled'): void {
  const was = open
  if (!was) return
  open = null
  if (outcome === 'passed') was.resolve()
  else was.reject(new MfaCancelledError())
  changed()
}

/** The user skipped the prompt: background checks of this identity stay quiet until the user acts. */
export function dismissMfaPrompt(): void {
  if (!open) return
  dismissedIdentity = open.identity
  close('cancelled')
}

/**
 * The user gave up a prompt that asked for a code first (a sign-in, an account change): its waiter
 * is cancelled, and the next check may ask again.
 */
export function cancelMfaPrompt(): void {
  close('cancelled')
}

/** Closes an open prompt that belongs to another identity than `session`'s. */
export function resetMfaForAccount(session: Pick<Session, 'access_token' | 'user'> | null): void {
  const identity = sessionIdentity(session)
  if (open && open.identity !== identity) close('cancelled')
  if (dismissedIdentity && dismissedIdentity !== identity) dismissedIdentity = null
}

// A session written for another identity while a prompt is open (a sign-in to another account,
// a sign-out) cancels the prompt.
function watch(client: SupabaseClient): void {
  if (watched.has(client)) return
  watched.add(client)
  client.auth.onAuthStateChange((_event, session) => {
    if (open && open.client === client && sessionIdentity(session) !== open.identity) close('cancelled')
  })
}

export interface EnsureMfaOptions {
  /** Ask for a code even when the session has passed (account changes). */
  force?: boolean
  factorId?: string
  /** The prompt offers "Skip for now": the device keeps working with its local notes. */
  allowLocalUse?: boolean
  /** Not asked for by the user: a prompt they skipped is not opened again. */
  background?: boolean
}

/** Returns when the session has passed its second factor (or none applies); else prompts and waits. */
export async function ensureMfa(client: SupabaseClient, options: EnsureMfaOptions = {}): Promise<void> {
  if (isDemo()) return
  const identity = await identityOf(client)
  if (!identity) throw new MfaUnavailableError()
  watch(client)
  if (open && open.identity === identity) {
    if (options.force && !open.force) throw new MfaUnavailableError()
    return open.done
  }
  const status = await fetchMfaStatus(client)
  if ((await identityOf(client)) !== identity) throw new MfaCancelledError()
  if (!status.available) return
  if (status.satisfied && !options.force) return
  if (options.force && !status.enrolled && status.satisfied) return
  if (!status.enrolled && !status.satisfied && !status.wrong_login) throw new MfaRequiredError()
  if (options.background && dismissedIdentity === identity) throw new MfaCancelledError()
  // A caller may have opened it while the status was read.
  if (open && open.identity === identity) return open.done
  if (open) close('cancelled')
  let resolve!: () => void
  let reject!: (e: Error) => void
  const done = new Promise<void>((res, rej) => {
    resolve = res
    reject = rej
  })
  done.catch(() => {})
  open = {
    state: {
      id: ++counter,
      provider: status.provider,
      wrongLogin: status.wrong_login,
      busy: false,
      error: null,
      allowLocalUse: options.allowLocalUse === true,
    },
    identity,
    client,
    factorId: options.factorId,
    force: options.force === true,
    done,
    resolve,
    reject,
  }
  if (!options.background) dismissedIdentity = null
  changed()
  return done
}

export const CODE_PATTERN = /^\d{6}$/

/** The prompt's submit: verifies `code` with the session's authenticator. */
export async function verifyMfaCode(code: string): Promise<void> {
  const prompt = open
  if (!prompt || prompt.state.busy || prompt.state.wrongLogin) return
  if (!CODE_PATTERN.test(code)) {
    update({ error: 'security:mfaPrompt.invalidCode' })
    return
  }
  const { client, identity } = prompt
  const still = async () => open === prompt && (await identityOf(client)) === identity
  update({ busy: true, error: null })
  const fail = (error: string) => {
    if (open === prompt) update({ busy: false, error })
  }
  try {
    const listed = await client.auth.mfa.listFactors()
    if (!(await still())) return close('cancelled')
    const factors = listed.data?.totp ?? []
    const factor = prompt.factorId ? factors.find((f) => f.id === prompt.factorId) : factors[0]
    if (listed.error || !factor) return fail(listed.error ? 'security:mfaPrompt.unavailable' : 'security:mfaPrompt.noFactor')
    const verified = await client.auth.mfa.challengeAndVerify({ factorId: factor.id, code })
    if (open !== prompt) return
    if ((await identityOf(client)) !== identity) return close('cancelled')
    if (verified.error) return fail('security:mfaPrompt.verificationFailed')
    let status: MfaStatus
    try {
      status = await fetchMfaStatus(client)
    } catch {
      return fail('security:mfaPrompt.unavailable')
    }
    if (!(await still())) return close('cancelled')
    if (!status.satisfied) return fail('security:mfaPrompt.retry')
    dismissedIdentity = null
    close('passed')
    clearMfaCache()
  } catch {
    fail('security:mfaPrompt.unavailable')
  }
}

/** For tests: no prompt open, nothing dismissed. */
export function resetMfaPrompts(): void {
  if (open) close('cancelled')
  dismissedIdentity = null
}

/**
 * The sync runner's prompt: background, with local use allowed. "satisfied" only when the
 * service now says the session has passed, so a run is not repeated on a status it cannot read.
 */
export async function promptMfaForSync(client: SupabaseClient): Promise<'satisfied' | 'cancelled'> {
  try {
    await ensureMfa(client, { background: true, allowLocalUse: true })
    return (await fetchMfaStatus(client)).satisfied ? 'satisfied' : 'cancelled'
  } catch {
    return 'cancelled'
  }
}

/** Whether a prompt is open (a sign-in waiting for it does not time out meanwhile). */
export const mfaPromptOpen = () => open !== null
