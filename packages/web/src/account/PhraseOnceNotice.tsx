// After a self-custody choice the workspace shows the new phrase once (the flag the sign-in
// leaves), as a plain notice until the phrase views exist.
import { useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { useAuth } from '@/account/authState'
import { OAUTH_SHOW_PHRASE_ONCE_KEY } from '@/account/oauth'
import { readPref, removePref } from '@/lib/localPrefs'
import { Button } from '@/ui/Button'
import { Callout } from '@/ui/settingsUI'

const showOnceFlag = () => readPref(OAUTH_SHOW_PHRASE_ONCE_KEY) === '1'

export function PhraseOnceNotice() {
  const { t } = useTranslation('security')
  const { auth } = useAuth()
  const [open, setOpen] = useState(showOnceFlag)
  // The flag is spent once the notice is on screen, not while drawing: a draw that React throws
  // away (a part of the workspace still loading) would otherwise take it with it.
  const shown = open && auth.status === 'authenticated'
  useEffect(() => {
    if (shown) removePref(OAUTH_SHOW_PHRASE_ONCE_KEY)
  }, [shown])
  if (!open || auth.status !== 'authenticated') return null
  return (
    <div data-testid="phrase-once" className="w-full max-w-xl">
      <Callout tone="warning" title={t('phraseOnce.title')} action={<Button size="sm" onClick={() => setOpen(false)}>{t('phraseOnce.dismiss')}</Button>}>
        <p className="mb-2">{t('phraseOnce.body')}</p>
        <p dir="ltr" className="rounded bg-surface-1 px-2 py-1.5 font-mono text-sm break-words text-fg">
          {auth.phrase}
        </p>
      </Callout>
    </div>
  )
}
