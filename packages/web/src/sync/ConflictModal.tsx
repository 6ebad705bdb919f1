// The sync conflict dialog: a note's body changed here and on another device. It says which
// version stays unless the user chooses, shows this device's version on request, and offers
// the three answers. A second answer while one is being carried out is ignored.
import { ArrowsClockwise } from '@phosphor-icons/react'
import { useState } from 'react'
import { Trans, useTranslation } from 'react-i18next'
import { formatDate } from '@/i18n/intlFormat'
import { Button } from '@/ui/Button'
import { Modal, ModalActions, ModalBody } from '@/ui/Modal'
import type { NoteConflict } from './sync'

export type ConflictChoice = 'local' | 'server' | 'both'

export interface ConflictModalProps {
  conflict: NoteConflict
  /** The note's title as the lists show it (for an untitled server copy). */
  displayTitle?: string
  onResolve: (choice: ConflictChoice) => Promise<void> | void
}

export function ConflictModal({ conflict, displayTitle, onResolve }: ConflictModalProps) {
  const { t } = useTranslation('settings')
  const [showLocal, setShowLocal] = useState(false)
  const [busy, setBusy] = useState(false)
  const serverDate = formatDate(conflict.serverUpdatedAt, 'dateTime')
  const localDate = formatDate(conflict.localNote.updatedAt, 'dateTime')
  const answer = async (choice: ConflictChoice) => {
    if (busy) return
    setBusy(true)
    try {
      await onResolve(choice)
    } finally {
      setBusy(false)
    }
  }
  return (
    <Modal title={t('conflict.title')} icon={ArrowsClockwise} iconClassName="text-warning" escape={false} closeOnBackdrop={false} width="md">
      <ModalBody>
        <p className="text-sm text-fg" data-testid="conflict-explanation">
          <Trans t={t} i18nKey="conflict.explanation" values={{ date: serverDate }} components={{ em: <em /> }} />
        </p>
        <div className="mt-3 rounded-lg border border-divider px-3 py-2">
          <p className="text-xs font-medium text-fg-muted">{t('conflict.willBeKept')}</p>
          <p className="text-xs text-fg-muted">{serverDate}</p>
          <p className="truncate text-sm text-fg">{conflict.serverTitle || displayTitle}</p>
        </div>
        <button type="button" className="mt-3 text-sm text-accent underline" aria-expanded={showLocal} onClick={() => setShowLocal((v) => !v)}>
          {t('conflict.showLocal', { date: localDate })}
        </button>
        {showLocal && <p className="mt-1 truncate text-sm text-fg">{conflict.localNote.title || displayTitle}</p>}
      </ModalBody>
      <ModalActions stacked>
        <Button variant="primary" disabled={busy} onClick={() => void answer('server')}>
          {t('conflict.useNewer')}
        </Button>
        <Button variant="secondary" disabled={busy} onClick={() => void answer('local')}>
          {t('conflict.useMine')}
        </Button>
        <Button variant="secondary" disabled={busy} onClick={() => void answer('both')}>
          {t('conflict.keepBoth')}
        </Button>
      </ModalActions>
    </Modal>
  )
}
