// The app-lock screen: for now the recovery phrase opens it (the PIN and biometric entries
// come with the app lock's own screen). While the phrase signs in it shows the sign-in, and a
// failed sign-in offers to try again.
import { type FormEvent, useId, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { Button } from '@/ui/Button'
import type { UserSettings } from '@/store/userSettingsShape'
import type { UnlockSignIn } from './phraseUnlock'

export interface LockScreenProps {
  /** The phrase (`recover`: from the forgotten-PIN path); answers whether it matched. */
  onUnlock?: (phrase: string, recover: boolean) => Promise<boolean>
  /** The sign-in that an unlock of a signed-out device runs. */
  signIn?: UnlockSignIn
  onRetry?: () => void
  /** For the PIN entry: a wrap upgraded to more iterations, and a verified PIN. */
  onPinRewrapped?: (fields: Partial<UserSettings>) => void
  onPinVerified?: () => void
}

export default function LockScreen({ onUnlock, signIn = { state: 'idle' }, onRetry }: LockScreenProps) {
  const { t } = useTranslation('shell')
  const id = useId()
  const [phrase, setPhrase] = useState('')
  const [checking, setChecking] = useState(false)
  const [wrong, setWrong] = useState(false)
  const busy = checking || signIn.state === 'busy'

  const submit = async (e: FormEvent) => {
    e.preventDefault()
    if (!onUnlock || busy || !phrase.trim()) return
    setChecking(true)
    setWrong(false)
    try {
      setWrong(!(await onUnlock(phrase, false)))
    } finally {
      setChecking(false)
    }
  }

  return (
    <main
      data-screen="lockScreen"
      className="flex min-h-screen items-center justify-center bg-[rgb(var(--ml-surface-0))] p-6 text-[rgb(var(--ml-text))]"
    >
      <form onSubmit={submit} className="flex w-full max-w-md flex-col gap-3">
        <h1 className="text-xl font-semibold">{t('screens.lockScreen')}</h1>
        <label htmlFor={id} className="text-[13px] font-medium text-fg-soft">
          {t('lockScreen.phraseLabel')}
        </label>
        <textarea
          id={id}
          value={phrase}
          onChange={(e) => setPhrase(e.target.value)}
          rows={3}
          spellCheck={false}
          autoCapitalize="none"
          autoComplete="off"
          className="w-full rounded-lg border border-divider bg-surface-2 p-3 text-sm text-fg outline-none focus:border-accent"
        />
        {wrong && (
          <p role="alert" className="text-sm text-danger">
            {t('lockScreen.wrongPhrase')}
          </p>
        )}
        {signIn.state === 'busy' && <p role="status">{t('lockScreen.signingIn')}</p>}
        {signIn.state === 'error' && (
          <div role="alert" className="flex flex-col gap-2 text-sm text-danger">
            <p>{signIn.message}</p>
            <Button action="retry" onClick={onRetry}>
              {t('lockScreen.retry')}
            </Button>
          </div>
        )}
        <Button type="submit" variant="primary" disabled={busy || !phrase.trim()}>
          {t('lockScreen.unlock')}
        </Button>
      </form>
    </main>
  )
}
