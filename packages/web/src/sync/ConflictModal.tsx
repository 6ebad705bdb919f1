// The sync conflict dialog: a note's body changed here and on another device. It says which
// version stays unless the user chooses, shows the lines in which the two differ (this
// device's on request), and offers the three answers. A second answer while one is being carried out is ignored.
import { ArrowsClockwise } from '@phosphor-icons/react'
import { useMemo, useState } from 'react'
import { Trans, useTranslation } from 'react-i18next'
import { formatDate } from '@/i18n/intlFormat'
import { isVaultType } from '@/store/bodies/vaultBody'
import { Button } from '@/ui/Button'
import { Modal, ModalActions, ModalBody } from '@/ui/Modal'
import { type SidePreview, conflictPreview } from './conflictPreview'
import type { NoteConflict } from './sync'

export type ConflictChoice = 'local' | 'server' | 'both'

export interface ConflictModalProps {
  conflict: NoteConflict
  /** The note's title as the lists show it (for an untitled server copy). */
  displayTitle?: string
  /** A version is PIN-protected and the PIN is not entered: no text of it shows. */
  lockedAway?: boolean
  onResolve: (choice: ConflictChoice) => Promise<void> | void
}

/** One side's differing lines with their context; what was cut is counted below. */
function DifferingLines({ preview, testId }: { preview: SidePreview; testId: string }) {
  const { t } = useTranslation('settings')
  if (!preview.lines.length) return null
  return (
    <div className="mt-2" data-testid={testId}>
      <pre aria-label={t('conflict.differingLines')} className="max-h-48 overflow-auto rounded bg-surface-0 px-2 py-1 font-mono text-xs leading-relaxed whitespace-pre-wrap break-words">
        {preview.lines.map((line, i) =>
          line.kind === 'gap' ? (
            <div key={i} aria-hidden="true" className="text-fg-muted">
              ⋯
            </div>
          ) : (
            <div key={i} data-changed={line.kind === 'changed' ? '' : undefined} className={line.kind === 'changed' ? 'bg-warning/15 text-fg' : 'text-fg-muted'}>
              {line.text || '\u00a0'}
            </div>
          ),
        )}
      </pre>
      {preview.hidden > 0 && <p className="mt-1 text-xs text-fg-muted">{t('conflict.moreLines', { count: preview.hidden })}</p>}
    </div>
  )
}

export function ConflictModal({ conflict, displayTitle, lockedAway = false, onResolve }: ConflictModalProps) {
  const { t } = useTranslation('settings')
  const [showLocal, setShowLocal] = useState(false)
  const [busy, setBusy] = useState(false)
  const serverDate = formatDate(conflict.serverUpdatedAt, 'dateTime')
  const localDate = formatDate(conflict.localNote.updatedAt, 'dateTime')
  // A vault item's body holds its secrets as they are stored (a password in clear): its form
  // masks them, a preview of its lines would not.
  // An item locked away shows neither side's title nor text: the display title stands for both.
  const textShown = !lockedAway && !isVaultType(conflict.localNote.type) && !isVaultType(conflict.serverType)
  const preview = useMemo(
    () => (textShown ? conflictPreview(conflict.localNote.body, conflict.serverBody) : null),
    [textShown, conflict.localNote.body, conflict.serverBody],
  )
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
          <p className="truncate text-sm text-fg">{(!lockedAway && conflict.serverTitle) || displayTitle}</p>
          {preview && <DifferingLines preview={preview.server} testId="conflict-server-lines" />}
        </div>
        <button type="button" className="mt-3 text-sm text-accent underline" aria-expanded={showLocal} onClick={() => setShowLocal((v) => !v)}>
          {t('conflict.showLocal', { date: localDate })}
        </button>
        {showLocal && (
          <div className="mt-1 rounded-lg border border-divider px-3 py-2">
            <p className="truncate text-sm text-fg">{(!lockedAway && conflict.localNote.title) || displayTitle}</p>
            {preview && <DifferingLines preview={preview.local} testId="conflict-local-lines" />}
          </div>
        )}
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
