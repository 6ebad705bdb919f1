// A new OAuth account chooses who keeps its key: the service (sealed, so the login alone opens
// the notes on any device) or only the user's devices.
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { AccountSwitchDialog } from '@/account/AccountSwitchDialog'
import { useAuth } from '@/account/authState'
import { localNotesExist } from '@/account/localOwner'
import type { CustodyChoice as Choice } from '@/account/authState'
import { tokenClaims } from '@/account/serviceSession'
import { Button } from '@/ui/Button'
import { providerName } from './providers'

export function CustodyChoice() {
  const { t } = useTranslation('auth')
  const { auth, completeCustodyChoice, signOut } = useAuth()
  const [choice, setChoice] = useState<Choice>('custodial')
  const [busy, setBusy] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const provider = auth.status === 'oauth_custody_choice' ? providerName(tokenClaims(auth.accessToken).app_metadata?.provider) : null

  const cards: { id: Choice; title: string; body: string; tag: string }[] = [
    { id: 'custodial', title: t('custody.simpleTitle'), body: t('custody.simpleBody'), tag: t('custody.simpleTag') },
    { id: 'self-custody', title: t('custody.maxSecurityTitle'), body: t('custody.maxSecurityBody'), tag: t('custody.maxSecurityTag') },
  ]
  const [asking, setAsking] = useState(false)
  // Notes on this device belong to another account than the one about to be made: the switch
  // question first, as for a phrase, or its sign-in would remove them unasked.
  const submit = async (switchConfirmed = false) => {
    if (!switchConfirmed && (await localNotesExist())) {
      setAsking(true)
      return
    }
    setAsking(false)
    setBusy(true)
    setError(null)
    const answer = await completeCustodyChoice(choice)
    setBusy(false)
    if (!answer.ok) setError(answer.error ?? t('signIn.failedUnexpectedly'))
  }

  return (
    <section data-step="custody" className="flex flex-col gap-4">
      <h2 className="text-lg font-semibold text-fg">{provider ? t('custody.signedIn', { provider }) : t('custody.signedInGeneric')}</h2>
      <p className="text-sm text-fg-soft">{t('custody.intro')}</p>
      <div role="radiogroup" className="flex flex-col gap-2">
        {cards.map((card) => (
          <button
            key={card.id}
            type="button"
            role="radio"
            aria-checked={choice === card.id}
            disabled={busy}
            onClick={() => setChoice(card.id)}
            className={`flex flex-col gap-1 rounded-lg border px-3 py-2.5 text-start ${choice === card.id ? 'border-accent bg-accent/8' : 'border-divider bg-surface-1'}`}
          >
            <span className="flex items-center justify-between gap-2">
              <span className="font-medium text-fg">{card.title}</span>
              <span className="rounded-full bg-accent/10 px-2 py-0.5 text-[11px] text-accent">{card.tag}</span>
            </span>
            <span className="text-sm text-fg-soft">{card.body}</span>
          </button>
        ))}
      </div>
      <p className="text-sm text-fg-muted">{t(choice === 'custodial' ? 'custody.tradeoffCustodial' : 'custody.tradeoffSelfCustody')}</p>
      {error && (
        <p role="alert" className="rounded-lg bg-danger/10 px-3 py-2 text-sm text-danger">
          {error}
        </p>
      )}
      <div className="flex gap-2">
        <Button disabled={busy} onClick={() => void signOut()}>
          {t('signIn.back')}
        </Button>
        <Button variant="primary" disabled={busy} onClick={() => void submit()}>
          {busy ? t('signIn.signingIn') : t('custody.continue')}
        </Button>
      </div>
      {asking && <AccountSwitchDialog onConfirm={() => void submit(true)} onCancel={() => setAsking(false)} />}
    </section>
  )
}
