// The confirmations before items are deleted for good (their pictures and attachments follow
// a day later), each warning about items that exist only on this device.
import { useTranslation } from 'react-i18next'
import { ConfirmModal } from '@/ui/ConfirmModal'
import { NeverBackedUpNotice } from './NeverBackedUpNotice'

export interface DeleteConfirmationProps {
  /** The items that would go. */
  ids: readonly string[]
  /** Items whose latest push failed. */
  failedIds?: ReadonlySet<string>
  onConfirm: () => void
  onClose: () => void
}

export function DeleteNoteModal({ ids, failedIds, onConfirm, onClose }: DeleteConfirmationProps) {
  const { t } = useTranslation('common')
  return (
    <ConfirmModal
      title={t('deleteNote.confirm', { count: ids.length })}
      body={
        <>
          <p>{t('deleteNote.body', { count: ids.length })}</p>
          <NeverBackedUpNotice ids={ids} failedIds={failedIds} />
        </>
      }
      confirmLabel={t('actions.delete')}
      onConfirm={onConfirm}
      onClose={onClose}
    />
  )
}

export function EmptyTrashModal({ ids, failedIds, onConfirm, onClose }: DeleteConfirmationProps) {
  const { t } = useTranslation('common')
  return (
    <ConfirmModal
      title={t('emptyTrash.title')}
      body={
        <>
          <p>{t('emptyTrash.body', { count: ids.length })}</p>
          <NeverBackedUpNotice ids={ids} failedIds={failedIds} />
        </>
      }
      confirmLabel={t('actions.delete')}
      onConfirm={onConfirm}
      onClose={onClose}
    />
  )
}
