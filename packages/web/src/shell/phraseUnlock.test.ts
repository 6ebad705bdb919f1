// The App root's unlock by phrase: which phrase matches, when the sign-in runs, and the
// lock screen's busy and error states.
import { describe, expect, it } from 'vitest'
import type { SignInAnswer } from '@/account/authState'
import { type PhraseUnlockHost, type UnlockSignIn, signInAndUnlock, unlockWithPhrase } from './phraseUnlock'

const A = 'legal winner thank year wave sausage worth useful legal winner thank yellow'
const B = 'zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong'

interface Fake extends PhraseUnlockHost {
  states: UnlockSignIn['state'][]
  log: string[]
}

function host(options: {
  signedIn?: string
  stored?: string
  owns?: string
  local?: boolean
  answers?: SignInAnswer[]
}): Fake {
  const log: string[] = []
  const states: UnlockSignIn['state'][] = []
  const answers = [...(options.answers ?? [{ ok: true }])]
  return {
    log,
    states,
    signedInPhrase: () => options.signedIn ?? null,
    storedPhrase: async () => options.stored ?? null,
    ownsLocalData: async (p) => p.trim().toLowerCase() === options.owns,
    unlockLocally: async () => {
      log.push('local')
      return options.local ?? false
    },
    signIn: async () => {
      log.push('signIn')
      return answers.shift() ?? { ok: true }
    },
    refreshUnlockStamp: () => log.push('stamp'),
    removePinCredential: async () => void log.push('removePin'),
    setSignIn: (s) => states.push(s.state),
    unlock: () => log.push('unlock'),
  }
}

describe('unlockWithPhrase', () => {
  it('matches the signed-in phrase, the kept one, or the account of the local data', async () => {
    const cases: [string, Parameters<typeof host>[0], string, boolean][] = [
      ['signed in, same words', { signedIn: A }, `  ${A.toUpperCase()}  `, true],
      ['signed in, other phrase', { signedIn: A }, B, false],
      ['kept phrase', { stored: A, local: true }, A, true],
      ['kept phrase, other typed', { stored: A, local: true }, B, false],
      ['no kept phrase, its data', { owns: A, local: true }, A, true],
      ['no kept phrase, other data', { owns: A, local: true }, B, false],
    ]
    for (const [name, setup, typed, matches] of cases) {
      const h = host(setup)
      expect(await unlockWithPhrase(typed, false, h), name).toBe(matches)
      expect(h.log.includes('unlock'), name).toBe(matches)
      if (!matches) expect(h.log, name).toEqual([])
    }
  })

  it('opens the local data at once and signs in behind it', async () => {
    const h = host({ stored: A, local: true })
    expect(await unlockWithPhrase(A, false, h)).toBe(true)
    expect(h.log).toEqual(['stamp', 'local', 'signIn', 'unlock'])
    expect(h.states).toEqual([]) // the lock screen never waited for the sign-in
  })

  it('signs in first when the local data cannot open, showing busy and then the error with a retry', async () => {
    const h = host({ stored: A, local: false, answers: [{ ok: false, error: 'Sign-in failed: offline' }, { ok: true }] })
    expect(await unlockWithPhrase(A, false, h)).toBe(true)
    expect(h.states).toEqual(['busy', 'error'])
    expect(h.log).not.toContain('unlock')
    await signInAndUnlock(A, false, h)
    expect(h.states).toEqual(['busy', 'error', 'busy', 'idle'])
    expect(h.log.at(-1)).toBe('unlock')
  })

  it('unlocks when the sign-in asks for a bot challenge', async () => {
    const h = host({ stored: A, answers: [{ ok: false, error: 'captcha_required', captchaRequired: true }] })
    expect(await unlockWithPhrase(A, false, h)).toBe(true)
    expect(h.log.at(-1)).toBe('unlock')
  })

  it('removes the PIN credential in the recovery variant, after the sign-in', async () => {
    const signedIn = host({ signedIn: A })
    await unlockWithPhrase(A, true, signedIn)
    expect(signedIn.log).toEqual(['stamp', 'removePin', 'unlock'])
    const out = host({ stored: A, local: false })
    await unlockWithPhrase(A, true, out)
    expect(out.log).toEqual(['stamp', 'local', 'signIn', 'removePin', 'unlock'])
    const wrong = host({ signedIn: A })
    expect(await unlockWithPhrase(B, true, wrong)).toBe(false)
    expect(wrong.log).not.toContain('removePin')
  })
})
