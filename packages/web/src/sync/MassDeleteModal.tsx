// Notes deleted on another device beyond the day's allowance wait here for the user: delete
// them on this device too, or keep them (they go back to every device as copies).
import { Trash } from '@phosphor-icons/react'
import { useState, useSyncExternalStore } from 'react'
import { useTranslation } from 'react-i18next'
import { onTombstoneHoldChange, tombstoneHold } from '@/store/notesRepo'
import { Button } from '@/ui/Button'
import { Modal, ModalActions, ModalBody } from '@/ui/Modal'
import { acceptHeldDeletions, keepHeldNotes } from './sync'

let snapshot = tombstoneHold()
let snapshotKey = JSON.stringify(snapshot)

function readHold() {
  const next = tombstoneHold()
  const key = JSON.stringify(next)
  if (key !== snapshotKey) {
    snapshot = next
    snapshotKey = key
  }
  return snapshot
}

export interface MassDeleteModalProps {
  pubkey: string
  /** After either answer: the workspace re-reads the notes and asks for a run. */
  onAnswered: () => void
}

export function MassDeleteModal({ pubkey, onAnswered }: MassDeleteModalProps) {
  const { t } = useTranslation('notesChrome')
  const hold = useSyncExternalStore(onTombstoneHoldChange, readHold, readHold)
  const [busy, setBusy] = useState(false)
  if (!hold || hold.pubkey !== pubkey || hold.ids.length === 0) return null
  const answer = async (run: (pubkey: string) => Promise<unknown>) => {
    setBusy(true)
    try {
      await run(pubkey)
    } finally {
      setBusy(false)
      onAnswered()
    }
  }
  return (
    <Modal title={t('massDelete.title')} icon={Trash} iconClassName="text-warning" escape={false} closeOnBackdrop={false}>
      <ModalBody>
        <p className="text-sm text-fg">{t('massDelete.body', { count: hold.ids.length })}</p>
      </ModalBody>
      <ModalActions>
        <Button variant="danger" disabled={busy} onClick={() => void answer(acceptHeldDeletions)}>
          {t('massDelete.delete')}
        </Button>
        <Button variant="primary" disabled={busy} onClick={() => void answer(keepHeldNotes)}>
          {t('massDelete.keep')}
        </Button>
      </ModalActions>
    </Modal>
  )
}
