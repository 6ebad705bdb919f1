// Asks for the PIN or passcode before its content shows, where one is set and the last unlock
// is older than the re-ask time; the phrase view and the key custody screen sit behind it.
// Attempts count against the lock-out every tab shares.
import { LockKey } from '@phosphor-icons/react'
import { type FormEvent, type ReactNode, useCallback, useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { Button } from '@/ui/Button'
import { PIN_UNLOCKED_AT_KEY, attemptPin, credentialKind, markPinAndAppUnlocked, pinLockout, unlockExpired } from './pinVerifier'
import { UnlockInput } from './UnlockInput'

/** How often an open gate checks that its unlock is still valid. */
export const GATE_CHECK_MS = 1_000

export type PhraseGatePrompt = 'enterToView' | 'enterToChangeCustody'

export interface PhrasePinGateProps {
  accountKey: string
  pinTimeoutMinutes: number
  hasPin: boolean
  /** The verifier's tag: a new verifier starts the gate afresh. */
  verifierTag: string | null
  promptKey: PhraseGatePrompt
  /** Opens the recovery by phrase ("forgot"), where the caller offers it. */
  onForgot?: () => void
  children: ReactNode
}

const stampValid = (minutes: number) => !unlockExpired(PIN_UNLOCKED_AT_KEY, minutes)

export function PhrasePinGate(p: PhrasePinGateProps) {
  // Any change of account, verifier, PIN or timeout starts the gate afresh.
  return <Gate key={`${p.accountKey}\n${p.verifierTag ?? ''}\n${p.hasPin}\n${p.pinTimeoutMinutes}`} {...p} />
}

type Notice = { kind: 'wrong' } | { kind: 'locked'; secondsLeft: number } | { kind: 'failed' } | null

function Gate({ hasPin, pinTimeoutMinutes, promptKey, onForgot, children }: PhrasePinGateProps) {
  const { t } = useTranslation('security')
  const [open, setOpen] = useState(() => !hasPin || stampValid(pinTimeoutMinutes))
  const [entry, setEntry] = useState('')
  const [busy, setBusy] = useState(false)
  const [cleared, setCleared] = useState(0)
  const [notice, setNotice] = useState<Notice>(() => {
    const held = pinLockout()
    return held.locked ? { kind: 'locked', secondsLeft: held.secondsLeft } : null
  })
  const kind = credentialKind() ?? 'pin'

  // While open, the gate closes again once the unlock runs out; a timeout of 0 or less is not
  // watched, so what was opened stays open.
  useEffect(() => {
    if (!open || !hasPin || pinTimeoutMinutes <= 0) return
    const check = () => {
      if (!stampValid(pinTimeoutMinutes)) setOpen(false)
    }
    const timer = setInterval(check, GATE_CHECK_MS)
    window.addEventListener('focus', check)
    return () => {
      clearInterval(timer)
      window.removeEventListener('focus', check)
    }
  }, [open, hasPin, pinTimeoutMinutes])

  // The lock-out line counts down, and goes once it ends.
  const lockedFor = notice?.kind === 'locked' ? notice.secondsLeft : 0
  useEffect(() => {
    if (!lockedFor) return
    const timer = setInterval(() => {
      const held = pinLockout()
      setNotice(held.locked ? { kind: 'locked', secondsLeft: held.secondsLeft } : null)
    }, 1000)
    return () => clearInterval(timer)
  }, [lockedFor])

  const submit = useCallback(
    async (value: string) => {
      if (busy || !value) return
      setBusy(true)
      try {
        const answer = await attemptPin(value)
        if (answer.kind === 'ok') {
          markPinAndAppUnlocked()
          setNotice(null)
          setOpen(true)
        } else if (answer.kind === 'locked') {
          setNotice({ kind: 'locked', secondsLeft: answer.secondsLeft })
        } else if (answer.kind === 'wrong') {
          setNotice(answer.locked ? { kind: 'locked', secondsLeft: answer.secondsLeft } : { kind: 'wrong' })
        } else {
          // The credential changed while it was checked: ask again against the new one.
          setNotice(null)
        }
      } catch {
        setNotice({ kind: 'failed' })
      } finally {
        setEntry('')
        setCleared((n) => n + 1)
        setBusy(false)
      }
    },
    [busy],
  )

  if (open) return <>{children}</>

  const passcode = kind === 'passcode'
  const prompt = t(`phraseGate.${promptKey}${passcode ? 'Passcode' : ''}`)
  const locked = notice?.kind === 'locked'
  const onSubmit = (e: FormEvent) => {
    e.preventDefault()
    void submit(entry)
  }
  return (
    <form data-phrase-gate onSubmit={onSubmit} className="flex flex-col items-center gap-3 rounded-xl border border-divider bg-surface-1 px-4 py-5 text-center">
      <LockKey aria-hidden="true" size={28} className="text-accent" />
      <p className="text-sm text-fg">{prompt}</p>
      <UnlockInput
        kind={kind}
        value={entry}
        onChange={setEntry}
        onComplete={(value) => void submit(value)}
        disabled={busy || locked}
        autoFocus
        label={passcode ? t('lockScreen.passcodeLabel') : t('lockScreen.pinLabel')}
        resetKey={cleared}
      />
      {notice && (
        <p role="alert" className="text-sm text-danger">
          {notice.kind === 'locked'
            ? t('lockScreen.tooManyAttempts', { seconds: notice.secondsLeft })
            : notice.kind === 'failed'
              ? t('phraseGate.checkFailed')
              : passcode
                ? t('lockScreen.incorrectPasscodeRetry')
                : t('lockScreen.incorrectPinRetry')}
        </p>
      )}
      {/* A PIN checks itself once its four digits are in; a passcode waits for Enter or this. */}
      {passcode && (
        <Button type="submit" variant="primary" disabled={busy || locked || !entry}>
          {t('phraseGate.unlock')}
        </Button>
      )}
      {onForgot && (
        <button type="button" className="text-xs text-accent hover:underline" onClick={onForgot}>
          {t('pinRecovery.title')}
        </button>
      )}
    </form>
  )
}
