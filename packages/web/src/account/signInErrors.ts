// The ways a sign-in ends without success, and how the service's refusals map onto them.
// Texts under `auth:signIn` are translated; the others are the fixed English messages the
// onboarding shows as they are.
import i18next from 'i18next'
import {
  MfaRequiredError,
  classifyServiceError,
  isAuthRateLimitedAnswer,
  isAuthUnreachableAnswer,
  isExpiredJwtAnswer,
  isMissingBearerAnswer,
  isSecondFactorError,
} from './syncService'

export const SIGN_IN_TEXT = {
  demo: 'Sign-in is disabled in the demo.',
  invalidPhrase: 'Invalid phrase. Check spelling and word order.',
  inProgress: 'Sign-in is already in progress. Please try again.',
  bootTimeout: 'Auth timed out - network may be unreachable.',
  sessionUnchecked: 'Sign-in failed: the session could not be checked.',
  oauthSessionLost: 'OAuth session lost before pubkey link. Please sign in again.',
  missingLink: 'Session is missing the account link after registration. Please try again.',
  cancelled: 'Sign-in was cancelled.',
  pasteFirst: 'Paste the code from the browser first.',
  pasteStale: 'That sign-in took too long. Start it again.',
  pasteMissing: 'Start the sign-in from this app first, then paste the code.',
  codeFailed: 'That code did not work. Start the sign-in again.',
  otherDevice: 'This device did not start that sign-in. Start again.',
  managedInvalid: 'The account sign-in response was invalid.',
  wrongCustodialPhrase: 'custodial phrase does not derive this account key',
  hydrateSuperseded: 'hydrate superseded by manual sign-in, aborting',
} as const

/** The deployment asks for a bot challenge first; the onboarding shows its widget. */
export class CaptchaRequiredError extends Error {
  constructor(message = 'captcha_required') {
    super(message)
    this.name = 'CaptchaRequiredError'
  }
}

export class RateLimitedError extends Error {
  constructor(message: string) {
    super(message)
    this.name = 'RateLimitedError'
  }
}

/** The sign-in stopped without a result: its caller gave up, or the session lost the account. */
export class SignInCancelledError extends Error {
  constructor(message: string = SIGN_IN_TEXT.cancelled) {
    super(message)
    this.name = 'SignInCancelledError'
  }
}

/** Another tab signed out (or this page signed in or out) while the sign-in ran. */
export class SignInOvertakenError extends Error {
  constructor() {
    super(i18next.t('auth:signIn.failedUnexpectedly'))
    this.name = 'SignInOvertakenError'
  }
}

interface ErrorFields {
  code?: unknown
  message?: unknown
  error?: unknown
  status?: unknown
}

const textOf = (v: unknown) => (typeof v === 'string' ? v : '')

/** A bot-challenge demand: auth code "captcha_failed", a message about a captcha, or the function codes. */
export function isCaptchaError(e: ErrorFields | null | undefined): boolean {
  if (!e) return false
  const code = textOf(e.code)
  const error = textOf(e.error)
  return (
    code === 'captcha_failed' ||
    error === 'captcha_required' ||
    error === 'captcha_failed' ||
    /captcha/i.test(textOf(e.message))
  )
}

/** An error of the sign-in endpoints (password, anonymous) as the sign-in reports it. */
export function authFailure(e: ErrorFields): Error {
  if (isCaptchaError(e)) return new CaptchaRequiredError()
  const message = textOf(e.message) || textOf(e.code) || 'unknown error'
  const status = typeof e.status === 'number' ? e.status : undefined
  if (classifyServiceError(e, status) === 'rate-limit') return new RateLimitedError(`Sign-in failed: ${message}`)
  return new Error(`Sign-in failed: ${message}`)
}

/** What to do about a refused `link-pubkey` call. */
export type LinkRefusal = { retry: 'stale-token' | 'transient' } | { error: Error }

export function linkRefusal(status: number | null, body: Record<string, unknown> | null, message: string): LinkRefusal {
  const code = textOf(body?.error)
  if (isCaptchaError(body ?? undefined)) return { error: new CaptchaRequiredError() }
  if (isSecondFactorError(body ?? undefined)) return { error: new MfaRequiredError() }
  if (code === 'signups_paused') return { error: new Error(i18next.t('auth:signIn.signupsPaused')) }
  if (code === 'phrase_refused') return { error: new Error(i18next.t('auth:signIn.publicPhrase')) }
  if (isAuthRateLimitedAnswer(status, body)) return { error: new RateLimitedError(i18next.t('auth:signIn.rateLimited')) }
  if (isMissingBearerAnswer(status, body)) return { error: new Error(i18next.t('auth:signIn.authHeaderStripped')) }
  if (isExpiredJwtAnswer(status, body)) return { retry: 'stale-token' }
  if (status === null || status >= 500 || isAuthUnreachableAnswer(status, body)) return { retry: 'transient' }
  return { error: new Error(`link-pubkey failed: ${code || textOf(body?.message) || message}`) }
}
