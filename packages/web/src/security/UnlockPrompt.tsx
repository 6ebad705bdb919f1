// The protected items' PIN question as a dialog: before a protected item is deleted ("delete"),
// before its protection comes off ("remove"), or before something reads items that are locked
// away ("unlock").
import { useTranslation } from 'react-i18next'
import { Modal } from '@/ui/Modal'
import { CredentialEntry } from './ProtectedNoteGate'
import { hasPin } from './pinVerifier'
import { PinBootstrapGate } from './PinBootstrapGate'
import type { GateCheck } from './protectedItems'

export interface UnlockPromptProps {
  purpose: 'delete' | 'unlock' | 'remove'
  /** True once the PIN was entered (both stamps set), false when cancelled. */
  onDone: (passed: boolean) => void
  check?: (credential: string) => Promise<GateCheck>
}

export function UnlockPrompt({ purpose, onDone, check }: UnlockPromptProps) {
  const { t } = useTranslation('security')
  return (
    <Modal title={t(purpose === 'remove' ? 'protectedGate.disableTitle' : 'protectedGate.pinRequired')} width="sm" onClose={() => onDone(false)}>
      <div data-testid="unlock-prompt" className="flex flex-col items-center">
        {hasPin() ? (
          <CredentialEntry intent={purpose} check={check} onPassed={() => onDone(true)} onCancel={() => onDone(false)} />
        ) : (
          <PinBootstrapGate onDone={() => onDone(true)} onCancel={() => onDone(false)} />
        )}
      </div>
    </Modal>
  )
}
