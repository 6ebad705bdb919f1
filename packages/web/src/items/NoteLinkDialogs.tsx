// The dialogs of a note link that names no single item: two items share its title, or none has it.
import { Trans, useTranslation } from 'react-i18next'
import { Button } from '@/ui/Button'
import { ConfirmModal } from '@/ui/ConfirmModal'
import { Modal, ModalActions, ModalBody } from '@/ui/Modal'

export type LinkDialog = { kind: 'ambiguous' | 'missing'; title: string } | null

export function NoteLinkDialogs({ dialog, onCreate, onClose }: { dialog: LinkDialog; onCreate: (title: string) => void; onClose: () => void }) {
  const { t } = useTranslation(['notes', 'common'])
  if (!dialog) return null
  const body = (key: string) => <Trans t={t} i18nKey={key} values={{ title: dialog.title }} components={{ highlight: <strong /> }} />
  if (dialog.kind === 'ambiguous')
    return (
      <Modal title={t('notes:ambiguousLink.title')} onClose={onClose}>
        <ModalBody>
          <p className="text-sm text-fg">{body('notes:ambiguousLink.body')}</p>
        </ModalBody>
        <ModalActions>
          <Button onClick={onClose}>{t('common:actions.close')}</Button>
        </ModalActions>
      </Modal>
    )
  return (
    <ConfirmModal
      variant="info"
      title={t('notes:createNote.title')}
      body={<p>{body('notes:createNote.body')}</p>}
      confirmLabel={t('notes:createNote.confirm')}
      onConfirm={() => onCreate(dialog.title)}
      onClose={onClose}
    />
  )
}
