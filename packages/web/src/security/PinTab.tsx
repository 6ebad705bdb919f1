// The PIN tab: choosing the kind, setting the credential, changing it after the current one
// was entered, removing it through a dialog, clearing it with the recovery phrase, and the
// re-ask time of protected items.
import { useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { Button } from '@/ui/Button'
import { Modal, ModalActions, ModalBody } from '@/ui/Modal'
import { Select } from '@/ui/Select'
import { getSettings, takePinChangeLost, updateSettings, useSettingsRevision } from '@/store/userSettings'
import { biometricEnrolledHere } from './pinRecords'
import { type ChangeOutcome, expectedVerifier, type ExpectedVerifier, removeCredential, rewrapAfterEntry, saveCredential } from './pinChange'
import {
  type CredentialKind,
  attemptPin,
  credentialKind,
  entryComplete,
  hasPin,
  isPinText,
  passcodeRules,
  PASSCODE_MAX,
  PASSCODE_MIN,
} from './pinVerifier'
import { samePhrase } from './samePhrase'
import { securityHost } from './securityHost'
import { UnlockInput } from './UnlockInput'

export const TIMEOUT_CHOICES = [1, 5, 15, 30, 60, 240, 480, 720, -1] as const

export function useTimeoutOptions() {
  const { t } = useTranslation('security')
  return TIMEOUT_CHOICES.map((m) => ({ value: String(m), label: t(m < 0 ? 'timeout.browserRestart' : `timeout.min${m}`) }))
}

export interface PinTabProps {
  /** The signed-in phrase (wrapped under the new credential when the app lock needs it). */
  phrase: string | null
  reason?: 'protect'
  /** A PIN was created (the Lock tab waits for one). */
  onCreated?: () => void
}

type Stage = { at: 'idle' } | { at: 'current' } | { at: 'new'; expected: ExpectedVerifier | null } | { at: 'recover' }

function useEntryCheck() {
  const [problem, setProblem] = useState<string | null>(null)
  const { t } = useTranslation('security')
  const check = async (value: string): Promise<boolean> => {
    setProblem(null)
    try {
      const r = await attemptPin(value)
      if (r.kind === 'ok') return true
      if (r.kind === 'locked' || (r.kind === 'wrong' && r.locked))
        setProblem(t('lockScreen.tooManyAttempts', { seconds: r.secondsLeft }))
      else if (r.kind === 'wrong')
        setProblem(t(credentialKind() === 'passcode' ? 'lockScreen.incorrectPasscodeRetry' : 'lockScreen.incorrectPinRetry'))
      return false
    } catch {
      setProblem(t('lockScreen.checkFailed'))
      return false
    }
  }
  return { problem, check, setProblem }
}

export function PinTab({ phrase, reason, onCreated }: PinTabProps) {
  const { t } = useTranslation('security')
  useSettingsRevision()
  const settings = getSettings()
  const [, refresh] = useState(0)
  const [stage, setStage] = useState<Stage>({ at: 'idle' })
  const [kind, setKind] = useState<CredentialKind>(() => credentialKind() ?? 'pin')
  const [notice, setNotice] = useState<string | null>(null)
  const [problem, setProblem] = useState<string | null>(null)
  const [changeLost] = useState(() => takePinChangeLost())
  const [removing, setRemoving] = useState(false)
  const timeouts = useTimeoutOptions()
  const present = hasPin()
  const currentKind = credentialKind()

  useEffect(() => {
    if (!notice) return
    const timer = setTimeout(() => setNotice(null), 1_800)
    return () => clearTimeout(timer)
  }, [notice])

  useEffect(() => {
    const onStorage = () => refresh((n) => n + 1)
    window.addEventListener('storage', onStorage)
    return () => window.removeEventListener('storage', onStorage)
  }, [])

  const report = (outcome: ChangeOutcome, savedText: string) => {
    if (outcome === 'saved') {
      setProblem(null)
      setNotice(savedText)
      setStage({ at: 'idle' })
    } else setProblem(t(outcome === 'phraseNotSaved' ? 'appLock.phraseNotSaved' : 'pinTab.changeNotSaved'))
    refresh((n) => n + 1)
  }

  return (
    <div className="flex flex-col gap-4" data-setting="security.pin">
      {reason === 'protect' && <p className="rounded-lg bg-surface-2 p-3 text-sm">{t('pinTab.protectReason')}</p>}
      {changeLost && (
        <p role="alert" className="text-sm text-danger">
          {t('pinTab.changeLost')}
        </p>
      )}
      {securityHost().isPlainStoredPhrase() && <p className="rounded-lg bg-surface-2 p-3 text-sm">{t('pinTab.phraseUnwrapped')}</p>}
      {notice && <p role="status" className="text-sm text-success">{notice}</p>}
      {problem && (
        <p role="alert" className="text-sm text-danger">
          {problem}
        </p>
      )}

      {!present && stage.at !== 'new' && (
        <KindCards kind={kind} onKind={setKind} lockOn={settings.appLockEnabled} />
      )}
      {!present && stage.at === 'idle' && (
        <Button variant="primary" data-setting="security.setPin" onClick={() => setStage({ at: 'new', expected: null })}>
          {t(kind === 'pin' ? 'pinTab.setPin' : 'pinTab.setPasscode')}
        </Button>
      )}

      {present && stage.at === 'idle' && (
        <div className="flex flex-wrap gap-2">
          <Button data-setting="security.setPin" onClick={() => setStage({ at: 'current' })}>
            {t(currentKind === 'passcode' ? 'pinTab.changePasscode' : 'pinTab.changePin')}
          </Button>
          <Button variant="dangerSoft" data-setting="security.removePin" onClick={() => setRemoving(true)}>
            {t(currentKind === 'passcode' ? 'pinTab.removePasscode' : 'pinTab.removePin')}
          </Button>
          <Button variant="secondary" onClick={() => setStage({ at: 'recover' })}>
            {t('pinRecovery.title')}
          </Button>
        </div>
      )}

      {stage.at === 'current' && currentKind && (
        <EnterCurrent
          kind={currentKind}
          prompt={t('pinTab.enterCurrent')}
          onCancel={() => setStage({ at: 'idle' })}
          onEntered={(value, expected) => {
            if (phrase) void rewrapAfterEntry(value, phrase)
            setKind(currentKind)
            setStage({ at: 'new', expected })
          }}
        />
      )}

      {stage.at === 'new' && (
        <>
          {present && <KindCards kind={kind} onKind={setKind} lockOn={settings.appLockEnabled} />}
          <NewCredentialForm
            kind={kind}
            onCancel={() => setStage({ at: 'idle' })}
            onSubmit={async (value) => {
              const outcome = await saveCredential({ credential: value, kind, phrase, expected: stage.expected })
              report(outcome, t(kind === 'pin' ? 'pinTab.pinSaved' : 'pinTab.passcodeSaved'))
              if (outcome === 'saved' && !stage.expected) onCreated?.()
            }}
          />
        </>
      )}

      {stage.at === 'recover' && currentKind && (
        <PinRecoveryForm
          kind={currentKind}
          phrase={phrase}
          onCancel={() => setStage({ at: 'idle' })}
          onDone={(outcome) => report(outcome, t('pinRecovery.cleared'))}
        />
      )}

      <div data-setting="security.reaskAfter" className={present ? '' : 'opacity-55'}>
        <Select
          label={t('pinTab.reaskAfter')}
          value={String(settings.pinTimeoutMinutes)}
          options={timeouts}
          disabled={!present}
          onChange={(v) => updateSettings((s) => ({ ...s, pinTimeoutMinutes: Number(v) }))}
        />
        <p className="mt-1 text-xs text-fg-muted">{t('pinTab.reaskHint')}</p>
      </div>

      {removing && currentKind && (
        <RemoveDialog
          kind={currentKind}
          onClose={() => setRemoving(false)}
          onEntered={async (expected) => {
            setRemoving(false)
            if (!phrase) return report('notSaved', '')
            report(await removeCredential(phrase, expected), t('pinTab.removed'))
          }}
        />
      )}
    </div>
  )
}

function KindCards({ kind, onKind, lockOn }: { kind: CredentialKind; onKind(k: CredentialKind): void; lockOn: boolean }) {
  const { t } = useTranslation('security')
  const rows: Record<CredentialKind, [string, string][]> = {
    pin: [
      ['rowTyping', 'pinTab.markYes'],
      ['rowNearby', 'pinTab.markNo'],
      ['rowStolen', lockOn ? 'pinTab.markPartly' : 'pinTab.stolenNoLock'],
      ['rowForgot', 'pinTab.markPartly'],
    ],
    passcode: [
      ['rowTyping', 'pinTab.markPartly'],
      ['rowNearby', 'pinTab.markYes'],
      ['rowStolen', lockOn ? 'pinTab.markYes' : 'pinTab.stolenNoLock'],
      ['rowForgot', 'pinTab.markPartly'],
    ],
  }
  return (
    <div role="radiogroup" aria-label={t('pinTab.kindLabel')} className="grid grid-cols-1 gap-3 sm:grid-cols-2">
      {(['pin', 'passcode'] as const).map((k) => (
        <button
          key={k}
          type="button"
          role="radio"
          aria-checked={kind === k}
          onClick={() => onKind(k)}
          className={`flex flex-col gap-2 rounded-xl border p-3 text-start ${kind === k ? 'border-accent' : 'border-divider'}`}
        >
          <span className="flex items-center justify-between gap-2 font-medium">
            {t(k === 'pin' ? 'pinTab.kindPin' : 'pinTab.kindPasscode')}
            <span className="rounded bg-surface-2 px-1.5 text-xs">{t(k === 'pin' ? 'pinTab.badgeDefault' : 'pinTab.badgeStronger')}</span>
          </span>
          <dl className="grid grid-cols-2 gap-x-2 gap-y-1 text-xs">
            {rows[k].map(([row, mark]) => (
              <div key={row} className="contents">
                <dt className="text-fg-muted">{t(`pinTab.${row}`)}</dt>
                <dd>{t(mark)}</dd>
              </div>
            ))}
          </dl>
        </button>
      ))}
    </div>
  )
}

function EnterCurrent({
  kind,
  prompt,
  onEntered,
  onCancel,
}: {
  kind: CredentialKind
  prompt: string
  onEntered(value: string, expected: ExpectedVerifier): void
  onCancel?(): void
}) {
  const { t } = useTranslation('security')
  const [value, setValue] = useState('')
  const [busy, setBusy] = useState(false)
  const [resetKey, setResetKey] = useState(0)
  const { problem, check } = useEntryCheck()
  const submit = async (v: string) => {
    if (busy || !entryComplete(kind, v)) return
    setBusy(true)
    // The verifier this entry is checked against is the one the change must still find.
    const expected = expectedVerifier()
    const ok = await check(v)
    setBusy(false)
    setValue('')
    setResetKey((k) => k + 1)
    if (ok) onEntered(v, expected)
  }
  return (
    <div className="flex flex-col gap-2">
      <p className="text-sm">{prompt}</p>
      <UnlockInput
        kind={kind}
        value={value}
        onChange={setValue}
        onComplete={(v) => void submit(v)}
        disabled={busy}
        autoFocus
        resetKey={resetKey}
        label={t(kind === 'pin' ? 'lockScreen.pinLabel' : 'lockScreen.passcodeLabel')}
      />
      {problem && (
        <p role="alert" className="text-sm text-danger">
          {problem}
        </p>
      )}
      <div className="flex gap-2">
        {kind === 'passcode' && (
          <Button variant="primary" disabled={busy || !value} onClick={() => void submit(value)}>
            {t('pinTab.continue')}
          </Button>
        )}
        {onCancel && <Button action="cancel" onClick={onCancel} />}
      </div>
    </div>
  )
}

function NewCredentialForm({
  kind,
  onSubmit,
  onCancel,
}: {
  kind: CredentialKind
  onSubmit(value: string): Promise<void>
  onCancel(): void
}) {
  const { t } = useTranslation('security')
  const [first, setFirst] = useState('')
  const [second, setSecond] = useState('')
  const [updated, setUpdated] = useState(false)
  const [busy, setBusy] = useState(false)
  const [problem, setProblem] = useState<string | null>(null)
  const rules = passcodeRules(first)
  const label = t(kind === 'pin' ? 'lockScreen.pinLabel' : 'lockScreen.passcodeLabel')

  const submit = async () => {
    if (busy) return
    if (kind === 'pin') {
      if (!isPinText(first)) return setProblem(t('pinTab.pinFourDigits'))
      if (first !== second) return setProblem(t('pinTab.pinsDoNotMatch'))
    } else {
      if (!rules.ok || !updated) return
      if (first.normalize('NFC') !== second.normalize('NFC')) return setProblem(t('pinTab.passcodesDoNotMatch'))
    }
    setProblem(null)
    setBusy(true)
    try {
      await onSubmit(first)
    } finally {
      setBusy(false)
    }
  }

  return (
    <form
      className="flex flex-col gap-3"
      onSubmit={(e) => {
        e.preventDefault()
        void submit()
      }}
    >
      <p className="text-sm font-medium">{t(kind === 'pin' ? 'pinTab.newPin' : 'pinTab.newPasscode')}</p>
      <UnlockInput kind={kind} value={first} onChange={setFirst} onComplete={() => {}} autoFocus label={label} disabled={busy} />
      <p className="text-sm font-medium">{t(kind === 'pin' ? 'pinTab.confirmPin' : 'pinTab.confirmPasscode')}</p>
      <UnlockInput kind={kind} value={second} onChange={setSecond} onComplete={() => {}} label={`${label} (2)`} disabled={busy} />
      {kind === 'passcode' && (
        <>
          <ul className="text-xs">
            {[
              [rules.length, t('pinTab.ruleLength', { min: PASSCODE_MIN })],
              [rules.notDigits, t('pinTab.ruleNotDigits')],
              [rules.max, t('pinTab.ruleMax', { max: PASSCODE_MAX })],
            ].map(([ok, text]) => (
              <li key={String(text)} className={ok ? 'text-success' : 'text-fg-muted'} data-rule-met={ok ? 'true' : 'false'}>
                {ok ? '✓ ' : '· '}
                {text}
              </li>
            ))}
          </ul>
          <p className="rounded-lg bg-surface-2 p-3 text-xs">{t('pinTab.passcodeNotice')}</p>
          <label className="flex items-center gap-2 text-sm">
            <input type="checkbox" checked={updated} onChange={(e) => setUpdated(e.target.checked)} />
            {t('pinTab.updatedAllDevices')}
          </label>
        </>
      )}
      {problem && (
        <p role="alert" className="text-sm text-danger">
          {problem}
        </p>
      )}
      <div className="flex gap-2">
        <Button
          type="submit"
          variant="primary"
          disabled={busy || (kind === 'pin' ? first.length < 4 || second.length < 4 : !rules.ok || !updated || !second)}
        >
          {t(kind === 'pin' ? 'pinTab.savePin' : 'pinTab.savePasscode')}
        </Button>
        <Button action="cancel" onClick={onCancel} />
      </div>
    </form>
  )
}

function RemoveDialog({
  kind,
  onClose,
  onEntered,
}: {
  kind: CredentialKind
  onClose(): void
  onEntered(expected: ExpectedVerifier): void
}) {
  const { t } = useTranslation('security')
  return (
    <Modal onClose={onClose} title={t(kind === 'pin' ? 'pinTab.removePin' : 'pinTab.removePasscode')} width="sm" layer={60}>
      <ModalBody>
        <EnterCurrent
          kind={kind}
          prompt={t(biometricEnrolledHere() ? 'removePinDialog.introWithBio' : 'removePinDialog.introNoBio')}
          onEntered={(_v, expected) => onEntered(expected)}
        />
      </ModalBody>
      <ModalActions>
        <Button action="cancel" onClick={onClose} />
      </ModalActions>
    </Modal>
  )
}

export interface PinRecoveryFormProps {
  kind: CredentialKind
  phrase: string | null
  onDone(outcome: ChangeOutcome): void
  onCancel?(): void
}

/** Clears the credential once the account's recovery phrase is typed. */
export function PinRecoveryForm({ phrase, onDone, onCancel }: PinRecoveryFormProps) {
  const { t } = useTranslation('security')
  const [typed, setTyped] = useState('')
  const [busy, setBusy] = useState(false)
  const [wrong, setWrong] = useState(false)
  const submit = async () => {
    if (busy || !phrase) return
    if (!samePhrase(typed, phrase)) return setWrong(true)
    setWrong(false)
    setBusy(true)
    try {
      onDone(await removeCredential(phrase, expectedVerifier()))
    } finally {
      setBusy(false)
    }
  }
  return (
    <form
      className="flex flex-col gap-2"
      onSubmit={(e) => {
        e.preventDefault()
        void submit()
      }}
    >
      <p className="text-sm">{t('pinRecovery.intro')}</p>
      <p className="text-xs text-fg-muted">{t('pinRecovery.consequence')}</p>
      <textarea
        aria-label={t('pinRecovery.phraseLabel')}
        value={typed}
        onChange={(e) => setTyped(e.target.value)}
        rows={3}
        spellCheck={false}
        autoCapitalize="none"
        autoComplete="off"
        className="w-full rounded-lg border border-divider bg-surface-2 p-3 text-sm text-fg outline-none focus:border-accent"
      />
      {wrong && (
        <p role="alert" className="text-sm text-danger">
          {t('pinRecovery.wrongPhrase')}
        </p>
      )}
      <div className="flex gap-2">
        <Button type="submit" variant="danger" disabled={busy || !typed.trim()}>
          {t('pinRecovery.clear')}
        </Button>
        {onCancel && <Button action="cancel" onClick={onCancel} />}
      </div>
    </form>
  )
}
