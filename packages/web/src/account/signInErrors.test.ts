// How the service's refusals end a sign-in, and the wait before a token is minted again.
import { beforeAll, describe, expect, it } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { MfaRequiredError } from './syncService'
import { remintWait } from './remint'
import { CaptchaRequiredError, RateLimitedError, authFailure, isCaptchaError, linkRefusal } from './signInErrors'

beforeAll(() => bootLanguage)

describe('refusals of link-pubkey', () => {
  it('maps every known refusal', () => {
    type Expect = { kind: new (...args: never[]) => Error; message?: string } | { retry: 'stale-token' | 'transient' }
    const cases: [string, number | null, Record<string, unknown> | null, Expect][] = [
      ['captcha required', 400, { error: 'captcha_required' }, { kind: CaptchaRequiredError }],
      ['captcha failed', 400, { error: 'captcha_failed' }, { kind: CaptchaRequiredError }],
      ['a captcha message', 400, { error: 'bad_request', message: 'hCaptcha token missing' }, { kind: CaptchaRequiredError }],
      ['signups paused', 403, { error: 'signups_paused' }, { kind: Error, message: 'New accounts are paused for a moment. Try again later.' }],
      ['published phrase', 403, { error: 'phrase_refused' }, { kind: Error, message: 'This phrase is published, so anyone could open its account. Create a new account to get your own phrase.' }],
      ['rate limit', 429, { error: 'auth_rate_limited' }, { kind: RateLimitedError, message: 'Too many sign-in attempts. Wait a few minutes and try again.' }],
      ['missing bearer', 401, { error: 'missing_bearer' }, { kind: Error, message: 'Something on your network removed the sign-in details from the request. Try another network, or turn off the proxy or VPN.' }],
      ['second factor', 403, { error: 'mfa_required' }, { kind: MfaRequiredError }],
      ['wrong login', 403, { error: 'mfa_wrong_login' }, { kind: MfaRequiredError }],
      ['stale token', 401, { error: 'invalid or expired JWT' }, { retry: 'stale-token' }],
      ['auth unreachable', 503, { error: 'auth_unreachable' }, { retry: 'transient' }],
      ['server error', 500, { raw: 'Internal Server Error' }, { retry: 'transient' }],
      ['no answer', null, null, { retry: 'transient' }],
      ['anything else', 400, { error: 'invalid_request' }, { kind: Error, message: 'link-pubkey failed: invalid_request' }],
      ['a 429 of something else', 429, { error: 'too_many' }, { kind: Error, message: 'link-pubkey failed: too_many' }],
    ]
    for (const [name, status, body, want] of cases) {
      const got = linkRefusal(status, body, 'Edge Function returned a non-2xx status code')
      if ('retry' in want) {
        expect(got, name).toEqual(want)
        continue
      }
      expect('error' in got, name).toBe(true)
      const error = (got as { error: Error }).error
      expect(error, name).toBeInstanceOf(want.kind)
      if (want.message) expect(error.message, name).toBe(want.message)
    }
  })
})

describe('refusals of the sign-in endpoints', () => {
  it('tells bot challenges, rate limits and other failures apart', () => {
    const cases: [Record<string, unknown>, new (...args: never[]) => Error, string | null][] = [
      [{ code: 'captcha_failed', message: 'captcha protection: request disallowed', status: 400 }, CaptchaRequiredError, null],
      [{ code: 'unexpected_failure', message: 'Captcha verification process failed' }, CaptchaRequiredError, null],
      [{ code: 'over_request_rate_limit', message: 'Request rate limit reached', status: 429 }, RateLimitedError, 'Sign-in failed: Request rate limit reached'],
      [{ code: 'x', message: 'slow down', status: 429 }, RateLimitedError, 'Sign-in failed: slow down'],
      [{ code: 'validation_failed', message: 'missing email or phone', status: 400 }, Error, 'Sign-in failed: missing email or phone'],
    ]
    for (const [e, kind, message] of cases) {
      const got = authFailure(e)
      expect(got, JSON.stringify(e)).toBeInstanceOf(kind)
      if (kind === Error) expect(got).not.toBeInstanceOf(RateLimitedError)
      if (message) expect(got.message).toBe(message)
    }
    expect(isCaptchaError({ error: 'captcha_required' })).toBe(true)
    expect(isCaptchaError({ error: 'phrase_refused', message: 'no' })).toBe(false)
    expect(isCaptchaError(null)).toBe(false)
  })
})

describe('the re-mint wait', () => {
  it('doubles from a minute to at most ten', () => {
    const table: [number, number][] = [
      [0, 60_000],
      [1, 120_000],
      [2, 240_000],
      [3, 480_000],
      [4, 600_000],
      [9, 600_000],
      [-1, 60_000],
    ]
    for (const [attempt, ms] of table) expect(remintWait(attempt), String(attempt)).toBe(ms)
  })
})
