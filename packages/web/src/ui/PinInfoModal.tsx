// What "Require PIN to view" does, opened from the info button beside it in the item forms.
import { LockKey } from '@phosphor-icons/react'
import { useTranslation } from 'react-i18next'
import { Button } from '@/ui/Button'
import { Modal, ModalActions, ModalBody } from '@/ui/Modal'

export function PinInfoModal({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation(['security', 'common'])
  return (
    <Modal title={t('security:pinInfo.title')} icon={LockKey} onClose={onClose} width="sm">
      <ModalBody>
        <p className="whitespace-pre-line">{t('security:pinInfo.body')}</p>
      </ModalBody>
      <ModalActions>
        <Button onClick={onClose}>{t('common:actions.close')}</Button>
      </ModalActions>
    </Modal>
  )
}
