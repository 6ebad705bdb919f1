// The question before a phrase that arrived by hand-off (a scanned QR, an opened link) signs
// this device in: the words stay masked until the user reveals them, and the prompt cannot be
// closed while the sign-in runs.
import { Eye, EyeSlash, QrCode } from '@phosphor-icons/react'
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { Button } from '@/ui/Button'
import { Modal, ModalActions, ModalBody } from '@/ui/Modal'
import type { ChallengeTokenPool } from '@/account/challengeTokens'
import { isDesktop } from '@/native/bridge'
import { BotChallenge } from './BotChallenge'
import { PhraseWords } from '@/security/PhraseWords'
import { TrustDevice } from './TrustDevice'

export interface PhraseSignInConfirmProps {
  phrase: string
  onConfirm: () => void
  onCancel: () => void
  busy: boolean
  error: string | null
  captchaRequired: boolean
  /** The challenge's token for the next try (null: none yet). */
  captchaToken: string | null
  onCaptchaToken: (token: string | null) => void
  onCaptchaTimeout: () => void
  /** Where the widget's tokens go, for the try's calls to take one each; a new one each try. */
  challengeTokens?: ChallengeTokenPool
  challengeRound?: number
  trust: boolean
  onTrust: (trust: boolean) => void
}

export function PhraseSignInConfirm(p: PhraseSignInConfirmProps) {
  const { t } = useTranslation('auth')
  const [revealed, setRevealed] = useState(false)
  const words = p.phrase.split(' ')
  return (
    // While the sign-in runs nothing closes it (Escape, the backdrop, its close button): a closed
    // prompt would still sign the device in.
    <Modal title={t('qrSignInPrompt.title')} icon={QrCode} onClose={p.busy ? undefined : p.onCancel} layer={60}>
      <ModalBody className="flex flex-col gap-3">
        <p>{t('qrSignInPrompt.body')}</p>
        {/* A page cannot take an address out of the browser's own history; only the user can. */}
        {!isDesktop() && <p className="text-xs text-fg-muted">{t('qrSignInPrompt.historyNote')}</p>}
        <div className="flex flex-col gap-2 rounded-lg border border-divider bg-surface-1 p-3">
          <div className="flex items-center justify-between">
            <span className="text-xs font-semibold tracking-wide text-fg-muted uppercase">{t('qrSignInPrompt.scannedPhrase')}</span>
            <Button size="sm" icon={revealed ? EyeSlash : Eye} onClick={() => setRevealed((v) => !v)}>
              {revealed ? t('qrSignInPrompt.hide') : t('qrSignInPrompt.reveal')}
            </Button>
          </div>
          {revealed ? (
            <PhraseWords phrase={p.phrase} />
          ) : (
            <p dir="ltr" data-testid="masked-phrase" className="grid grid-cols-3 gap-1.5 font-mono text-sm text-fg-muted max-sm:grid-cols-2">
              {words.map((_, i) => (
                <span key={i}>••••••</span>
              ))}
            </p>
          )}
        </div>
        <TrustDevice trust={p.trust} onChange={p.onTrust} restarts />
        {p.error && (
          <p role="alert" className="rounded-lg bg-danger/10 px-3 py-2 text-sm text-danger">
            {p.error}
          </p>
        )}
        {/* Kept while the try runs, whose calls take their tokens from it; drawn anew for the next try. */}
        {p.captchaRequired && (
          <BotChallenge key={p.challengeRound} tokens={p.challengeTokens} onToken={p.onCaptchaToken} onTimeout={p.onCaptchaTimeout} />
        )}
      </ModalBody>
      <ModalActions>
        <Button disabled={p.busy} onClick={p.onCancel}>
          {t('common:actions.cancel')}
        </Button>
        <Button variant="primary" disabled={p.busy || (p.captchaRequired && !p.captchaToken)} onClick={p.onConfirm}>
          {p.busy ? t('signIn.signingIn') : t('qrSignInPrompt.signIn')}
        </Button>
      </ModalActions>
    </Modal>
  )
}
