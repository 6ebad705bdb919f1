// Shown when an OAuth sign-in could not be completed: try again with the same session, or go
// back to the sign-in options.
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { Button } from '@/ui/Button'
import { useAuth } from './authState'

export default function OAuthHydrateFailed() {
  const { t } = useTranslation('auth')
  const { auth, retryOAuthHydration, abandonOAuthHydration } = useAuth()
  const [busy, setBusy] = useState(false)
  const trust = auth.status === 'oauth_hydrate_failed' ? auth.trust : false
  const act = (action: () => Promise<void>) => {
    setBusy(true)
    void action().finally(() => setBusy(false))
  }
  return (
    <main
      data-screen="oauthFailed"
      className="flex min-h-screen items-center justify-center bg-[rgb(var(--ml-surface-0))] p-6 text-[rgb(var(--ml-text))]"
    >
      <div className="flex max-w-md flex-col gap-4">
        <h1 className="text-xl font-semibold">{t('hydrateError.title')}</h1>
        <p className="text-sm text-fg-soft">{t('hydrateError.body')}</p>
        <div className="flex flex-wrap gap-2">
          <Button action="retry" variant="primary" disabled={busy} onClick={() => act(() => retryOAuthHydration(trust))}>
            {t('hydrateError.retry')}
          </Button>
          <Button action="back" disabled={busy} onClick={() => act(abandonOAuthHydration)}>
            {t('hydrateError.back')}
          </Button>
        </div>
      </div>
    </main>
  )
}
