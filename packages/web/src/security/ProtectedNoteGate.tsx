// The gate drawn in place of a PIN-protected item while it is locked away: the PIN (or passcode)
// opens it, or takes its protection off. Without a PIN on this device (the item was protected on
// another device before the PIN synced) it offers to set one instead. Nothing of the item is
// given to it, so nothing of the item is on the page while it shows. With biometric unlock on
// this device, opening offers the fingerprint first and the PIN beside it.
import { LockKey } from '@phosphor-icons/react'
import { type FormEvent, useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { Button } from '@/ui/Button'
import { credentialKind, hasPin, isPinText, markPinAndAppUnlocked, pinLockout } from './pinVerifier'
import { isBiometricEnrolled, onLockKeysChanged, unlockSecret } from './biometric'
import { PinBootstrapGate } from './PinBootstrapGate'
import { type GateCheck, checkItemPin } from './protectedItems'

export type GateIntent = 'unlock' | 'remove' | 'delete'

export interface CredentialEntryProps {
  intent: GateIntent
  /** The PIN was right (both stamps are set by then). */
  onPassed: () => void
  onCancel?: () => void
  check?: (credential: string) => Promise<GateCheck>
  now?: () => number
}

const SUBTITLE: Record<GateIntent, string> = {
  unlock: 'security:protectedGate.verifySubtitle',
  remove: 'security:protectedGate.disableSubtitle',
  delete: 'security:protectedGate.deleteSubtitle',
}

/** The entry and its answers, shared by the gate and the prompt. */
export function CredentialEntry({ intent, onPassed, onCancel, check = checkItemPin, now = Date.now }: CredentialEntryProps) {
  const { t } = useTranslation(['security', 'common'])
  const kind = credentialKind() ?? 'pin'
  const [value, setValue] = useState('')
  const [busy, setBusy] = useState(false)
  const [error, setError] = useState<'wrong' | 'failed' | null>(null)
  const [lockedFor, setLockedFor] = useState(() => pinLockout(now()).secondsLeft)
  const field = useRef<HTMLInputElement>(null)

  // The lock-out counts down, and is shared with every tab through the counters.
  useEffect(() => {
    if (lockedFor <= 0) return
    const timer = setInterval(() => setLockedFor(pinLockout(now()).secondsLeft), 1_000)
    return () => clearInterval(timer)
  }, [lockedFor, now])

  const submit = async (credential: string) => {
    if (busy || lockedFor > 0) return
    setBusy(true)
    const answer = await check(credential)
    setBusy(false)
    if (answer.kind === 'ok') return onPassed()
    setValue('')
    setError(answer.kind === 'failed' ? 'failed' : 'wrong')
    if (answer.kind === 'locked') setLockedFor(answer.secondsLeft)
    field.current?.focus()
  }
  const complete = kind === 'pin' ? isPinText(value) : value.length > 0
  const onSubmit = (e: FormEvent) => {
    e.preventDefault()
    if (complete) void submit(value)
  }
  const subtitle = kind === 'passcode' && intent === 'unlock' ? 'security:protectedGate.verifySubtitlePasscode' : SUBTITLE[intent]
  return (
    <form className="flex w-full max-w-sm flex-col items-center gap-3 text-center" onSubmit={onSubmit}>
      <p data-testid="protected-gate-subtitle" className="text-sm text-fg-muted">{t(subtitle)}</p>
      <input
        ref={field}
        autoFocus
        data-testid="protected-gate-input"
        type="password"
        autoComplete="off"
        aria-label={t(kind === 'pin' ? 'security:protectedGate.pinLabel' : 'security:protectedGate.passcodeLabel')}
        inputMode={kind === 'pin' ? 'numeric' : undefined}
        maxLength={kind === 'pin' ? 4 : 256}
        disabled={busy || lockedFor > 0}
        value={value}
        className="h-10 w-full rounded-md border border-divider bg-surface-1 px-3 text-center text-lg tracking-[0.5em] text-fg outline-none focus:border-accent"
        onChange={(e) => {
          const next = kind === 'pin' ? e.target.value.replace(/\D/g, '').slice(0, 4) : e.target.value
          setValue(next)
          setError(null)
          // Four digits are a whole PIN: opening checks at once; deleting and removing wait for their button.
          if (kind === 'pin' && intent === 'unlock' && isPinText(next)) void submit(next)
        }}
      />
      {lockedFor > 0 ? (
        <p role="alert" data-testid="protected-gate-locked" className="text-sm text-danger">{t('security:protectedGate.lockedFor', { seconds: lockedFor })}</p>
      ) : error ? (
        <p role="alert" data-testid="protected-gate-error" className="text-sm text-danger">
          {t(error === 'failed' ? 'security:protectedGate.checkFailed' : kind === 'pin' ? 'security:protectedGate.incorrectPin' : 'security:protectedGate.incorrectPasscode')}
        </p>
      ) : null}
      <div className="flex gap-2">
        {onCancel && <Button action="cancel" onClick={onCancel} />}
        {(kind === 'passcode' || intent !== 'unlock') && (
          <Button type="submit" variant={intent === 'delete' ? 'danger' : 'primary'} disabled={!complete || busy || lockedFor > 0}>
            {t(intent === 'delete' ? 'security:protectedGate.confirmDelete' : intent === 'remove' ? 'security:protectedGate.disableProtection' : 'security:protectedGate.unlock')}
          </Button>
        )}
      </div>
    </form>
  )
}

/** Opens the item with biometric unlock: a verified unlock stamps both unlocks, like the PIN. */
function BiometricEntry({ onPassed, onUsePin, onCancel }: { onPassed: () => void; onUsePin?: () => void; onCancel?: () => void }) {
  const { t } = useTranslation(['security', 'common'])
  const [busy, setBusy] = useState(false)
  const [failed, setFailed] = useState(false)
  const open = async () => {
    setBusy(true)
    setFailed(false)
    const r = await unlockSecret(t('security:protectedGate.biometricSubtitle'), t('common:actions.cancel')).catch(() => null)
    setBusy(false)
    if (r?.phrase) {
      markPinAndAppUnlocked()
      return onPassed()
    }
    setFailed(true)
  }
  return (
    <div className="flex w-full max-w-sm flex-col items-center gap-3 text-center" data-testid="protected-gate-biometric">
      <p data-testid="protected-gate-subtitle" className="text-sm text-fg-muted">{t('security:protectedGate.biometricSubtitle')}</p>
      <Button variant="primary" disabled={busy} onClick={() => void open()}>
        {t('security:lockScreen.unlockWithBiometrics')}
      </Button>
      {failed && (
        <p role="alert" className="text-sm text-danger">
          {t('security:lockScreen.biometricFailed')}
        </p>
      )}
      <div className="flex gap-2">
        {onCancel && <Button action="cancel" onClick={onCancel} />}
        {onUsePin && (
          <button type="button" className="text-sm text-accent hover:underline" onClick={onUsePin}>
            {t('security:protectedGate.usePinInstead')}
          </button>
        )}
      </div>
    </div>
  )
}

export interface ProtectedNoteGateProps {
  /** "remove" asks for the PIN to take the protection off. */
  initialIntent?: 'unlock' | 'remove'
  onUnlock: () => void
  onRemoveProtection?: () => void
  onCancel?: () => void
  check?: (credential: string) => Promise<GateCheck>
}

export function ProtectedNoteGate({ initialIntent = 'unlock', onUnlock, onRemoveProtection, onCancel, check }: ProtectedNoteGateProps) {
  const { t } = useTranslation('security')
  const [intent, setIntent] = useState(initialIntent)
  const [pinHere, setPinHere] = useState(hasPin)
  const [bio, setBio] = useState(isBiometricEnrolled)
  const [useBio, setUseBio] = useState(true)
  useEffect(() => onLockKeysChanged(() => setBio(isBiometricEnrolled())), [])
  // A PIN that arrives by sync (or is set in another tab) replaces the offer to set one.
  useEffect(() => {
    const onStorage = () => setPinHere(hasPin())
    window.addEventListener('storage', onStorage)
    return () => window.removeEventListener('storage', onStorage)
  }, [])
  return (
    <section data-testid="protected-gate" className="flex flex-1 flex-col items-center justify-center gap-4 p-6">
      <LockKey size={40} className="text-accent" aria-hidden />
      {bio && useBio && intent === 'unlock' ? (
        <BiometricEntry onPassed={onUnlock} onCancel={onCancel} onUsePin={pinHere ? () => setUseBio(false) : undefined} />
      ) : !pinHere ? (
        <PinBootstrapGate onDone={onUnlock} onCancel={onCancel} />
      ) : (
        <>
          {intent === 'remove' && <h2 className="text-lg font-semibold text-fg">{t('protectedGate.disableTitle')}</h2>}
          <CredentialEntry
            key={intent}
            intent={intent}
            check={check}
            onPassed={intent === 'remove' ? () => onRemoveProtection?.() : onUnlock}
            onCancel={intent === 'remove' ? (initialIntent === 'remove' ? onCancel : () => setIntent('unlock')) : onCancel}
          />
          {intent === 'unlock' && bio && (
            <button type="button" className="text-xs text-accent hover:underline" onClick={() => setUseBio(true)}>
              {t('protectedGate.useBiometricInstead')}
            </button>
          )}
          {intent === 'unlock' && onRemoveProtection && (
            <button type="button" data-testid="protected-gate-disable" className="text-xs text-fg-muted underline hover:text-fg" onClick={() => setIntent('remove')}>
              {t('protectedGate.disableProtection')}
            </button>
          )}
        </>
      )}
    </section>
  )
}
