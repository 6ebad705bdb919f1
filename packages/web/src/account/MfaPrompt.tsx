// The second-factor prompt, above everything: a 6-digit code from the authenticator (sent by
// itself once complete), help for a lost phone, and, where the device may go on with its local
// notes, "Skip for now". In the wrong-login state it offers a fresh sign-in instead.
import { ShieldCheck } from '@phosphor-icons/react'
import { useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { Button } from '@/ui/Button'
import { Modal, ModalActions, ModalBody } from '@/ui/Modal'
import { TextField } from '@/ui/TextField'
import { CODE_PATTERN, cancelMfaPrompt, dismissMfaPrompt, useMfaState, verifyMfaCode } from './mfa'

/** Above every other dialog, the sign-in's own included. */
const PROMPT_LAYER = 90

export function MfaPrompt({ onRepairLogin }: { onRepairLogin?(): void }) {
  const { t } = useTranslation(['security', 'common'])
  const state = useMfaState()
  const [code, setCode] = useState('')
  const sentFor = useRef<string | null>(null)
  const promptId = state?.id ?? null
  useEffect(() => {
    setCode('')
    sentFor.current = null
  }, [promptId])
  // A wrong code clears the field, so the next one is typed afresh.
  const error = state?.error ?? null
  useEffect(() => {
    if (error === 'security:mfaPrompt.verificationFailed') {
      setCode('')
      sentFor.current = null
    }
  }, [error, state?.busy])
  if (!state) return null

  const submit = (value: string) => {
    sentFor.current = value
    void verifyMfaCode(value)
  }
  const onChange = (raw: string) => {
    const digits = raw.replace(/\D/g, '').slice(0, 6)
    setCode(digits)
    if (CODE_PATTERN.test(digits) && sentFor.current !== digits && !state.busy) submit(digits)
  }

  if (state.wrongLogin) {
    return (
      <Modal title={t('mfaPrompt.wrongLoginTitle')} icon={ShieldCheck} layer={PROMPT_LAYER} escape={false} closeOnBackdrop={false} width="sm">
        <ModalBody>
          <p className="text-sm text-fg-muted">{t('mfaPrompt.wrongLogin')}</p>
        </ModalBody>
        <ModalActions>
          {state.allowLocalUse ? (
            <Button onClick={dismissMfaPrompt}>{t('mfaPrompt.skip')}</Button>
          ) : (
            <Button onClick={cancelMfaPrompt}>{t('common:actions.cancel')}</Button>
          )}
          {onRepairLogin && (
            <Button variant="primary" onClick={onRepairLogin}>
              {t('mfaPrompt.signInAgain')}
            </Button>
          )}
        </ModalActions>
      </Modal>
    )
  }

  return (
    <Modal title={t('mfaPrompt.title')} icon={ShieldCheck} layer={PROMPT_LAYER} escape={false} closeOnBackdrop={false} width="sm">
      <form
        data-mfa-prompt=""
        onSubmit={(e) => {
          e.preventDefault()
          if (CODE_PATTERN.test(code)) submit(code)
        }}
      >
        <ModalBody className="flex flex-col gap-3">
          <p className="text-sm text-fg-muted">{t('mfaPrompt.enterCode')}</p>
          <TextField
            label={t('mfaPrompt.codeLabel')}
            value={code}
            onChange={(e) => onChange(e.target.value)}
            inputMode="numeric"
            autoComplete="one-time-code"
            autoFocus
            maxLength={6}
            disabled={state.busy}
            error={state.error ? t(state.error) : undefined}
            data-mfa-code=""
          />
          <details className="text-sm text-fg-muted">
            <summary className="cursor-pointer">{t('mfaPrompt.lostPhone')}</summary>
            <p className="mt-2">{t('mfaPrompt.restore')}</p>
            <p className="mt-2">{t('mfaPrompt.noBackup')}</p>
          </details>
          {state.allowLocalUse && <p className="text-sm text-fg-muted">{t('mfaPrompt.localNotes')}</p>}
        </ModalBody>
        <ModalActions>
          {/* Without a way out, a user without their phone would be held above everything. */}
          {state.allowLocalUse ? (
            <Button onClick={dismissMfaPrompt} disabled={state.busy}>
              {t('mfaPrompt.skip')}
            </Button>
          ) : (
            <Button onClick={cancelMfaPrompt} disabled={state.busy}>
              {t('common:actions.cancel')}
            </Button>
          )}
          <Button type="submit" variant="primary" disabled={state.busy || !CODE_PATTERN.test(code)}>
            {state.busy ? t('mfaPrompt.verifying') : t('mfaPrompt.verify')}
          </Button>
        </ModalActions>
      </form>
    </Modal>
  )
}
