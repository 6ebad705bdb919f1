// The sign-in of a created or entered phrase: the switch question first when another account's
// notes are on this device, then the sign-in within 15 s. A bot-challenge demand shows the
// widget once and signs in again with its token; the widget stays while that sign-in runs, as
// each of its calls takes a token of its own. Errors show with Back and, unless the phrase is a
// published one, Try again.
import i18next from 'i18next'
import { useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { AccountSwitchDialog } from '@/account/AccountSwitchDialog'
import { deriveAccountKeys, zeroKeys } from '@/account/accountKeys'
import { useAuth } from '@/account/authState'
import { ChallengeTokenPool } from '@/account/challengeTokens'
import { SIGN_IN_LIMIT_MS } from '@/account/authController'
import { anotherAccountHere } from '@/account/localOwner'
import { Button } from '@/ui/Button'
import { BotChallenge } from './BotChallenge'

type View = { kind: 'checking' } | { kind: 'switch' } | { kind: 'running' } | { kind: 'challenge' } | { kind: 'error'; message: string }

export function SignInStep({
  phrase,
  trust,
  freshAccount,
  onBack,
}: {
  phrase: string
  trust: boolean
  freshAccount: boolean
  onBack: () => void
}) {
  const { t } = useTranslation('auth')
  const { signInWithPhrase } = useAuth()
  const [view, setView] = useState<View>({ kind: 'checking' })
  const switchConfirmed = useRef(false)
  const challengeShown = useRef(false)
  const started = useRef(false)
  // The shown widget's tokens; a fresh pool (and widget) for each challenge shown.
  const [challenge, setChallenge] = useState<ChallengeTokenPool | null>(null)
  const running = useRef(false)

  const run = async (tokens?: ChallengeTokenPool) => {
    running.current = true
    setView({ kind: 'running' })
    const answer = await signInWithPhrase(phrase, trust, freshAccount, tokens, AbortSignal.timeout(SIGN_IN_LIMIT_MS))
    running.current = false
    if (answer.ok) return
    if (answer.captchaRequired && !challengeShown.current) {
      challengeShown.current = true
      setChallenge(new ChallengeTokenPool())
      setView({ kind: 'challenge' })
      return
    }
    setChallenge(null)
    setView({ kind: 'error', message: answer.captchaRequired ? t('signIn.failedUnexpectedly') : answer.error })
  }

  const begin = async () => {
    setView({ kind: 'checking' })
    if (!switchConfirmed.current) {
      const keys = await deriveAccountKeys(phrase)
      const foreign = await anotherAccountHere(keys.pubkey, keys.localDataKey)
      zeroKeys(keys)
      if (foreign) {
        setView({ kind: 'switch' })
        return
      }
    }
    await run()
  }

  useEffect(() => {
    if (started.current) return
    started.current = true
    void begin()
  })

  const published = view.kind === 'error' && view.message === i18next.t('auth:signIn.publicPhrase')
  return (
    <section data-step="signin" className="flex flex-col gap-4" aria-busy={view.kind === 'running' || view.kind === 'checking'}>
      <h2 className="text-lg font-semibold text-fg">{t('signIn.signingIn')}</h2>
      {(view.kind === 'running' || view.kind === 'checking') && (
        <div role="status" className="flex justify-center py-4">
          <div className="size-6 animate-spin rounded-full border-2 border-divider border-t-accent" />
        </div>
      )}
      {view.kind === 'challenge' && <p className="text-sm text-fg-soft">{t('botChallenge.prompt')}</p>}
      {challenge && (view.kind === 'challenge' || view.kind === 'running') && (
        <BotChallenge
          tokens={challenge}
          onToken={(token) => {
            // The first token starts the sign-in; the later ones are its calls' own.
            if (token && !running.current) void run(challenge)
          }}
          onTimeout={() => {
            if (running.current) return
            setChallenge(null)
            setView({ kind: 'error', message: t('botChallenge.timedOut') })
          }}
        />
      )}
      {view.kind === 'error' && (
        <div role="alert" className="flex flex-col gap-3 rounded-lg border border-danger/40 bg-danger/10 px-3 py-3 text-sm text-danger">
          <p>{view.message}</p>
          <div className="flex gap-2">
            <Button size="sm" onClick={onBack}>
              {t('signIn.back')}
            </Button>
            {!published && (
              <Button
                size="sm"
                variant="primary"
                onClick={() => {
                  challengeShown.current = false
                  void begin()
                }}
              >
                {t('signIn.tryAgain')}
              </Button>
            )}
          </div>
        </div>
      )}
      {view.kind === 'switch' && (
        <AccountSwitchDialog
          onConfirm={() => {
            switchConfirmed.current = true
            void run()
          }}
          onCancel={onBack}
        />
      )}
    </section>
  )
}
