// The workspace; until the workspace frame is built, a page that reads this account's notes
// (how many this device holds), runs the device check, shows a new phrase once and offers the sign-out.
import { useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { useAuth } from '@/account/authState'
import { useDeviceCheck } from '@/account/deviceCheck'
import { PhraseOnceNotice } from '@/security/PhraseOnceNotice'
import { listNotes } from '@/store/notesRepo'
import { Button } from '@/ui/Button'

export default function NotesView() {
  const { t } = useTranslation('shell')
  const { auth, signOut } = useAuth()
  const [count, setCount] = useState<number | null>(null)
  const [busy, setBusy] = useState(false)
  const pubkey = auth.status === 'authenticated' ? auth.pubkey : null
  useDeviceCheck()

  useEffect(() => {
    if (!pubkey) return
    let live = true
    listNotes().then(
      (notes) => live && setCount(notes.length),
      (e: unknown) => console.error('[workspace] notes could not be read', e),
    )
    return () => {
      live = false
    }
  }, [pubkey])

  return (
    <main
      data-screen="workspace"
      className="flex min-h-[50vh] flex-col items-center justify-center gap-4 bg-[rgb(var(--ml-surface-0))] p-6 text-[rgb(var(--ml-text))]"
    >
      <h1 className="text-xl font-semibold">{t('screens.workspace')}</h1>
      <PhraseOnceNotice />
      {count !== null && <p data-testid="local-notes">{t('workspace.localNotes', { count })}</p>}
      <Button
        disabled={busy}
        onClick={() => {
          setBusy(true)
          void signOut().finally(() => setBusy(false))
        }}
      >
        {t('workspace.signOut')}
      </Button>
    </main>
  )
}
