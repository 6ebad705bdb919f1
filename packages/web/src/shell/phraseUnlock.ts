// The App root's unlock by recovery phrase (the lock screen's callback). The phrase must be
// the signed-in one or, when nobody is signed in, the one this device keeps (or, with none
// kept, the phrase of the account whose data this is). Signed out, the local data opens with
// it at once and the sign-in follows in the background; when it cannot open, the sign-in runs
// first and the lock screen shows it. The recovery variant removes the PIN credential.
import type { SignInAnswer } from '@/account/authState'
import { samePhrase } from '@/security/samePhrase'

export type UnlockSignIn = { state: 'idle' } | { state: 'busy' } | { state: 'error'; message: string }

export interface PhraseUnlockHost {
  /** The signed-in account's phrase, or null when nobody is signed in. */
  signedInPhrase(): string | null
  storedPhrase(): Promise<string | null>
  /** Without a kept phrase: the phrase is the account of this device's data. */
  ownsLocalData(phrase: string): Promise<boolean>
  unlockLocally(phrase: string): Promise<boolean>
  signIn(phrase: string): Promise<SignInAnswer>
  refreshUnlockStamp(): void
  /** The recovery variant: the PIN credential goes (the phrase stays reachable). */
  removePinCredential(phrase: string): Promise<void>
  setSignIn(state: UnlockSignIn): void
  unlock(): void
}

/** Answers whether the phrase matched; it unlocks once the sign-in (when one was needed) succeeded. */
export async function unlockWithPhrase(phrase: string, recover: boolean, host: PhraseUnlockHost): Promise<boolean> {
  const signed = host.signedInPhrase()
  let matched: boolean
  if (signed) matched = samePhrase(phrase, signed)
  else {
    const stored = await host.storedPhrase()
    matched = stored ? samePhrase(phrase, stored) : await host.ownsLocalData(phrase)
  }
  if (!matched) return false
  host.refreshUnlockStamp()
  if (!signed) {
    if (await host.unlockLocally(phrase)) void host.signIn(phrase)
    else {
      await signInAndUnlock(phrase, recover, host)
      return true
    }
  }
  await finish(phrase, recover, host)
  return true
}

/**
 * The sign-in behind the lock screen's "busy" and "error" states; its retry runs it again with
 * the same phrase. A bot challenge still unlocks: the onboarding asks for it.
 */
export async function signInAndUnlock(phrase: string, recover: boolean, host: PhraseUnlockHost): Promise<void> {
  host.setSignIn({ state: 'busy' })
  const answer = await host.signIn(phrase)
  if (!answer.ok && !answer.captchaRequired) {
    host.setSignIn({ state: 'error', message: answer.error })
    return
  }
  host.setSignIn({ state: 'idle' })
  await finish(phrase, recover, host)
}

async function finish(phrase: string, recover: boolean, host: PhraseUnlockHost): Promise<void> {
  if (recover) await host.removePinCredential(phrase)
  host.unlock()
}
