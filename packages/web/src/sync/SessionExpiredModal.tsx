// Shown when the service no longer accepts this device's session: the notes stay here, and the
// only way on is to sign in again (through the sign-out flow, which warns about unsynced notes).
import { SignIn } from '@phosphor-icons/react'
import { useEffect } from 'react'
import { useTranslation } from 'react-i18next'
import { logAuthEvent } from '@/store/db'
import { Button } from '@/ui/Button'
import { Modal } from '@/ui/Modal'

let logged = false

export function SessionExpiredModal({ onSignInAgain }: { onSignInAgain: () => void }) {
  const { t } = useTranslation('notesChrome')
  useEffect(() => {
    if (logged) return
    logged = true
    logAuthEvent('ui:session-expired-modal')
  }, [])
  return (
    <Modal title={t('sessionExpired.title')} icon={SignIn} escape={false} closeOnBackdrop={false} width="sm">
      <p className="text-sm text-fg-muted">{t('sessionExpired.body')}</p>
      <div className="mt-5 flex justify-end">
        <Button variant="primary" icon={SignIn} onClick={onSignInAgain}>
          {t('sessionExpired.signInAgain')}
        </Button>
      </div>
    </Modal>
  )
}
