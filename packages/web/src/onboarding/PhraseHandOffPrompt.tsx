// What the App root shows above the onboarding when a phrase arrived by hand-off: first, when
// another account is stored on this device, whether to switch; then the confirmation, which
// signs in with the phrase, the trust choice and, once asked, the bot-challenge widget's tokens
// (one for each call of the try; a fresh widget for the next try).
import { useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { AccountSwitchDialog } from '@/account/AccountSwitchDialog'
import { deriveAccountKeys, zeroKeys } from '@/account/accountKeys'
import { SIGN_IN_LIMIT_MS } from '@/account/authController'
import { useAuth } from '@/account/authState'
import { ChallengeTokenPool } from '@/account/challengeTokens'
import { readOwner } from '@/account/localOwner'
import { PhraseSignInConfirm } from './PhraseSignInConfirm'

export default function PhraseHandOffPrompt({ phrase, onClose }: { phrase: string; onClose: () => void }) {
  const { t } = useTranslation('auth')
  const { signInWithPhrase } = useAuth()
  const [asking, setAsking] = useState<'checking' | 'switch' | 'confirm'>('checking')
  const [busy, setBusy] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const [trust, setTrust] = useState(true)
  const [captchaRequired, setCaptchaRequired] = useState(false)
  const [token, setToken] = useState<string | null>(null)
  const [challenge, setChallenge] = useState(() => ({ round: 0, tokens: new ChallengeTokenPool() }))

  useEffect(() => {
    let live = true
    setAsking('checking')
    void (async () => {
      const [owner, keys] = await Promise.all([readOwner(), deriveAccountKeys(phrase)])
      const other = !!owner && owner !== keys.pubkey
      zeroKeys(keys)
      if (live) setAsking(other ? 'switch' : 'confirm')
    })()
    return () => {
      live = false
    }
  }, [phrase])

  const confirm = async () => {
    setBusy(true)
    setError(null)
    const used = captchaRequired ? challenge.tokens : undefined
    setToken(null)
    // Bounded like the onboarding's sign-in: the prompt cannot be closed while it runs.
    const answer = await signInWithPhrase(phrase, trust, false, used, AbortSignal.timeout(SIGN_IN_LIMIT_MS))
    setBusy(false)
    if (answer.ok) {
      onClose()
      return
    }
    if (used) {
      // The try spent its tokens: a fresh widget offers the next one.
      setChallenge((c) => ({ round: c.round + 1, tokens: new ChallengeTokenPool() }))
      setToken(null)
    }
    if (!answer.captchaRequired) setError(answer.error)
    else {
      // A demand after a token was spent: the try failed.
      if (used) setError(t('signIn.failedUnexpectedly'))
      setCaptchaRequired(true)
    }
  }

  if (asking === 'checking') return null
  if (asking === 'switch') return <AccountSwitchDialog onConfirm={() => setAsking('confirm')} onCancel={onClose} />
  return (
    <PhraseSignInConfirm
      phrase={phrase}
      onConfirm={() => void confirm()}
      onCancel={onClose}
      busy={busy}
      error={error}
      captchaRequired={captchaRequired}
      captchaToken={token}
      onCaptchaToken={setToken}
      onCaptchaTimeout={() => setError(t('botChallenge.timedOut'))}
      challengeTokens={challenge.tokens}
      challengeRound={challenge.round}
      trust={trust}
      onTrust={setTrust}
    />
  )
}
