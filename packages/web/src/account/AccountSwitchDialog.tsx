// Asks before a sign-in replaces another account's local data on this device.
import { useTranslation } from 'react-i18next'
import { ConfirmModal } from '@/ui/ConfirmModal'

export function AccountSwitchDialog({ onConfirm, onCancel }: { onConfirm: () => void; onCancel: () => void }) {
  const { t } = useTranslation('auth')
  return (
    <ConfirmModal
      variant="info"
      title={t('signIn.switchTitle')}
      body={t('signIn.switchBody')}
      confirmLabel={t('signIn.switchConfirm')}
      onConfirm={onConfirm}
      onCancel={onCancel}
      onClose={() => {}}
    />
  )
}
