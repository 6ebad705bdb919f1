// @vitest-environment jsdom
// The second-factor status as the service answers it, and the page-wide prompt against a real
// service: callers of one session share one prompt, a skipped prompt stays closed for background
// callers, a sign-in to another account cancels it, and a code from the authenticator passes it.
import type { SupabaseClient } from '@supabase/supabase-js'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { newPhraseAccount, phraseClient, useSyncServer } from '@/test/serviceAccounts'
import { totpCodeOf } from '@/test/totpCode'
import { enrollMfa } from './accountLogins'
import {
  MfaCancelledError,
  dismissMfaPrompt,
  ensureMfa,
  mfaState,
  onMfaChange,
  parseMfaStatus,
  promptMfaForSync,
  resetMfaPrompts,
  sessionIdentity,
  verifyMfaCode,
} from './mfa'

const server = useSyncServer()
vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 })
afterEach(() => resetMfaPrompts())

const OK = { available: true, setup_enabled: true, enrolled: true, satisfied: true, wrong_login: false, can_enroll: true, provider: 'phrase', reason: null }

describe('parseMfaStatus', () => {
  it.each([
    ['a full status', OK, true],
    ['enrolled and not passed', { ...OK, satisfied: false }, true],
    ['not enrolled, passed by default', { ...OK, enrolled: false }, true],
    ['a wrong login', { ...OK, satisfied: false, wrong_login: true }, true],
    ['a deleted account, neither enrolled nor passed', { ...OK, enrolled: false, satisfied: false, reason: 'account_deleted' }, true],
    ['no session claim, neither enrolled nor passed', { ...OK, enrolled: false, satisfied: false, reason: 'account_session_required' }, true],
    ['neither enrolled nor passed without a reason', { ...OK, enrolled: false, satisfied: false }, false],
    ['neither enrolled nor passed for another reason', { ...OK, enrolled: false, satisfied: false, reason: 'other' }, false],
    ['a wrong login that passed', { ...OK, wrong_login: true }, false],
    ['available false', { ...OK, available: false }, false],
    ['a missing boolean', { ...OK, can_enroll: undefined }, false],
    ['a boolean as text', { ...OK, satisfied: 'true' }, false],
    ['an unknown provider', { ...OK, provider: 'myspace' }, false],
    ['a provider of another type', { ...OK, provider: 1 }, false],
    ['a reason of another type', { ...OK, reason: 5 }, false],
    ['an array', [OK], false],
    ['null', null, false],
    ['no provider and no reason', { ...OK, provider: undefined, reason: undefined }, true],
  ])('%s', (_name, raw, valid) => {
    const parsed = parseMfaStatus(raw)
    if (valid) expect(parsed).toMatchObject({ available: true, satisfied: (raw as typeof OK).satisfied })
    else expect(parsed).toBeNull()
  })
})

const codeOf = totpCodeOf

/** An account with a verified authenticator, and a second device of it still at aal1. */
async function secondDevice(): Promise<{ device: SupabaseClient; secret: string }> {
  const account = newPhraseAccount()
  const first = await phraseClient(server, account)
  const enrolled = await first.auth.mfa.enroll({ factorType: 'totp', friendlyName: 'Authenticator', issuer: 'Marrowleaf' })
  const factorId = enrolled.data!.id
  await enrollMfa({ client: first, pubkey: account.pubkey, signingKey: account.privateKey }, factorId)
  expect((await first.auth.mfa.challengeAndVerify({ factorId, code: codeOf(enrolled.data!.totp.secret) })).error).toBeNull()
  return { device: await phraseClient(server, account), secret: enrolled.data!.totp.secret }
}

const opened = () =>
  new Promise<void>((resolve) => {
    if (mfaState()) return resolve()
    const stop = onMfaChange(() => {
      if (mfaState()) {
        stop()
        resolve()
      }
    })
  })

describe('the prompt', () => {
  it('shows one prompt for two sync runs that meet the demand, and after "Skip for now" a background run opens none', async () => {
    const { device } = await secondDevice()
    const seen = new Set<number>()
    const stop = onMfaChange(() => {
      const s = mfaState()
      if (s) seen.add(s.id)
    })
    const runs = [promptMfaForSync(device), promptMfaForSync(device)]
    await opened()
    expect(mfaState()).toMatchObject({ allowLocalUse: true, busy: false })
    dismissMfaPrompt()
    expect(await Promise.all(runs)).toEqual(['cancelled', 'cancelled'])
    expect(seen.size).toBe(1)
    expect(await promptMfaForSync(device)).toBe('cancelled')
    expect(mfaState()).toBeNull()
    expect(seen.size).toBe(1)
    stop()
    // A request of the user opens it again.
    const asked = expect(ensureMfa(device)).rejects.toBeInstanceOf(MfaCancelledError)
    await opened()
    expect(mfaState()!.id).not.toBe([...seen][0])
    dismissMfaPrompt()
    await asked
  })

  it('is cancelled by a sign-in to another account', async () => {
    const { device } = await secondDevice()
    const cancelled = expect(ensureMfa(device)).rejects.toBeInstanceOf(MfaCancelledError)
    await opened()
    const other = newPhraseAccount()
    await phraseClient(server, other)
    const signedIn = await device.auth.signInWithPassword({ email: `${other.pubkey}@accounts.marrowleaf.invalid`, password: other.authPassword })
    expect(signedIn.error).toBeNull()
    await cancelled
    expect(mfaState()).toBeNull()
  })

  it('asks for six digits, says a wrong code did not work, and passes with the right one keeping the session identity', async () => {
    const { device, secret } = await secondDevice()
    const identity = sessionIdentity((await device.auth.getSession()).data.session)
    const waiting = ensureMfa(device)
    await opened()
    await verifyMfaCode('12345')
    expect(mfaState()).toMatchObject({ error: 'security:mfaPrompt.invalidCode', busy: false })
    const right = codeOf(secret, 1)
    await verifyMfaCode(right === '000000' ? '111111' : '000000')
    expect(mfaState()).toMatchObject({ error: 'security:mfaPrompt.verificationFailed', busy: false })
    const changed = vi.fn()
    window.addEventListener('marrowleaf:mfa-changed', changed)
    await verifyMfaCode(right)
    await expect(waiting).resolves.toBeUndefined()
    window.removeEventListener('marrowleaf:mfa-changed', changed)
    expect(changed).toHaveBeenCalledTimes(1)
    expect(mfaState()).toBeNull()
    expect(sessionIdentity((await device.auth.getSession()).data.session)).toBe(identity)
    // Passed: no prompt for the next caller.
    await expect(ensureMfa(device)).resolves.toBeUndefined()
    expect(mfaState()).toBeNull()
  })
})
