// The Lock tab's app-lock rows: "Lock app on open" (turned on with the PIN, which wraps a
// fresh copy of the phrase; turned off by storing the phrase again), the re-lock time, and
// the capture block where the platform has one.
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { isDemo } from '@/lib/demo'
import { Button } from '@/ui/Button'
import { Select } from '@/ui/Select'
import { Switch } from '@/ui/Switch'
import { getSettings, updateSettings, useSettingsRevision } from '@/store/userSettings'
import { biometricEnrolledHere, readLocalWrap, trustedForPin } from './pinRecords'
import { disableAppLock, enableAppLock } from './pinChange'
import { attemptPin, credentialKind, entryComplete, hasPin } from './pinVerifier'
import { securityHost } from './securityHost'
import { useTimeoutOptions } from './PinTab'
import { UnlockInput } from './UnlockInput'
import { BiometricRows } from './BiometricRows'

export interface LockTabProps {
  phrase: string | null
  /** Opens the PIN tab to set a PIN; it comes back here once one is made. */
  onSetUpPin(): void
}

export function LockTab({ phrase, onSetUpPin }: LockTabProps) {
  const { t } = useTranslation('security')
  useSettingsRevision()
  const settings = getSettings()
  const timeouts = useTimeoutOptions()
  const [confirming, setConfirming] = useState(false)
  const [entry, setEntry] = useState('')
  const [resetKey, setResetKey] = useState(0)
  const [busy, setBusy] = useState(false)
  const [problem, setProblem] = useState<string | null>(null)
  const [capture, setCapture] = useState(() => securityHost().captureBlocked())
  const credential = hasPin() || biometricEnrolledHere()
  const kind = credentialKind() ?? 'pin'
  const on = settings.appLockEnabled && (readLocalWrap() !== null || biometricEnrolledHere())
  const mayTurnOn = credential && (trustedForPin() || isDemo())

  const turnOff = async () => {
    if (!phrase) return
    setBusy(true)
    const outcome = await disableAppLock(phrase)
    setBusy(false)
    setProblem(outcome === 'saved' ? null : t(outcome === 'phraseNotSaved' ? 'appLock.phraseNotSaved' : 'pinTab.changeNotSaved'))
  }

  const confirm = async (value: string) => {
    if (busy || !phrase || !entryComplete(kind, value)) return
    setBusy(true)
    setProblem(null)
    try {
      const r = await attemptPin(value)
      if (r.kind === 'ok') {
        const outcome = await enableAppLock(value, phrase, isDemo())
        if (outcome === 'saved') setConfirming(false)
        else setProblem(t('pinTab.changeNotSaved'))
      } else if (r.kind === 'locked' || (r.kind === 'wrong' && r.locked))
        setProblem(t('lockScreen.tooManyAttempts', { seconds: r.secondsLeft }))
      else if (r.kind === 'wrong')
        setProblem(t(kind === 'passcode' ? 'lockScreen.incorrectPasscodeRetry' : 'lockScreen.incorrectPinRetry'))
    } catch {
      setProblem(t('lockScreen.checkFailed'))
    } finally {
      setBusy(false)
      setEntry('')
      setResetKey((k) => k + 1)
    }
  }

  return (
    <div className="flex flex-col gap-3">
      <BiometricRows phrase={phrase} />
      <div data-setting="security.appLock">
        <Switch
          label={t('biometricTab.lockOnOpen')}
          description={t('biometricTab.lockOnOpenHint')}
          checked={on || confirming}
          disabled={busy || !mayTurnOn}
          onChange={(next) => {
            setProblem(null)
            if (next) setConfirming(true)
            else if (confirming) setConfirming(false)
            else void turnOff()
          }}
        />
      </div>
      {!credential && (
        <p className="text-sm">
          {t('biometricTab.lockNeedsCredential')}{' '}
          <button type="button" className="text-accent hover:underline" data-setting="security.setPin" onClick={onSetUpPin}>
            {t('biometricTab.setUpPin')}
          </button>
        </p>
      )}
      {confirming && (
        <div className="flex flex-col gap-2 rounded-lg bg-surface-2 p-3">
          <p className="text-sm">{t('biometricTab.confirmPinForLock')}</p>
          <UnlockInput
            kind={kind}
            value={entry}
            onChange={setEntry}
            onComplete={(v) => void confirm(v)}
            disabled={busy}
            autoFocus
            resetKey={resetKey}
            label={t(kind === 'pin' ? 'lockScreen.pinLabel' : 'lockScreen.passcodeLabel')}
          />
          {kind === 'passcode' && (
            <Button variant="primary" disabled={busy || !entry} onClick={() => void confirm(entry)}>
              {t('pinTab.continue')}
            </Button>
          )}
        </div>
      )}
      {problem && (
        <p role="alert" className="text-sm text-danger">
          {problem}
        </p>
      )}
      {on && credential && (
        <div data-setting="security.relockAfter">
          <Select
            label={t('biometricTab.relockAfter')}
            value={String(settings.appLockTimeoutMinutes)}
            options={timeouts}
            onChange={(v) => updateSettings((s) => ({ ...s, appLockTimeoutMinutes: Number(v) }))}
          />
          <p className="mt-1 text-xs text-fg-muted">{t('biometricTab.relockHint')}</p>
        </div>
      )}
      {securityHost().canBlockCapture() && (
        <div data-setting="security.blockCapture">
          <Switch
            label={t('biometricTab.blockCapture')}
            description={t('biometricTab.blockCaptureHint')}
            checked={capture}
            onChange={(next) => {
              securityHost().setCaptureBlocked(next)
              setCapture(next)
            }}
          />
        </div>
      )}
      <p className="text-xs text-fg-muted">{t('biometricTab.perDeviceNote')}</p>
    </div>
  )
}
