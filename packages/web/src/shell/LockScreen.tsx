// The app-lock screen. With a PIN wrap the PIN or passcode opens the phrase it wraps; with
// only a verifier (signed in, the phrase kept elsewhere) it is checked against the verifier.
// Ten failures lead to the recovery view, where the recovery phrase unlocks and clears the
// PIN; the phrase can also be typed at any time. While the phrase signs in it shows the
// sign-in, and a failed sign-in offers to try again.
import { type FormEvent, useCallback, useEffect, useId, useRef, useState } from 'react'
import { Trans, useTranslation } from 'react-i18next'
import { Pause, Play } from '@phosphor-icons/react'
import { validPhrase } from '@/account/accountKeys'
import { Button } from '@/ui/Button'
import { readPref, writePref } from '@/lib/localPrefs'
import { demoKey } from '@/lib/demo'
import type { UserSettings } from '@/store/userSettingsShape'
import { readLocalWrap } from '@/security/pinRecords'
import {
  type Attempt,
  type CredentialKind,
  PIN_ITERATIONS,
  PinCryptoUnavailableError,
  RECOVERY_AT,
  attemptCredential,
  credentialKind,
  entryComplete,
  makePinWrap,
  openPinWrap,
  pinLockout,
  replaceLocalWrap,
  verifyPin,
  wrapFields,
} from '@/security/pinVerifier'
import { UnlockInput } from '@/security/UnlockInput'
import { type UnlockFailure, isBiometricEnrolled, onLockKeysChanged, unlockSecret } from '@/security/biometric'
import { ringWhileLocked } from '@/journal/reminderFire'
import type { UnlockSignIn } from './phraseUnlock'

export const LOCK_LINES_PAUSED_KEY = 'marrowleaf.lockLinesPaused'
const BRAND = 'Marrowleaf'

export interface LockScreenProps {
  /** The phrase (`recover`: from the forgotten-PIN path); answers whether it matched. */
  onUnlock?: (phrase: string, recover: boolean) => Promise<boolean>
  /** The sign-in that an unlock of a signed-out device runs. */
  signIn?: UnlockSignIn
  onRetry?: () => void
  /** For the PIN entry: a wrap upgraded to more iterations, and a verified PIN. */
  onPinRewrapped?: (fields: Partial<UserSettings>) => void
  onPinVerified?: () => void
  /** Biometric unlock is enrolled on this device (read from the records when not given). */
  bioEnrolled?: boolean
}

type BioProblem = null | UnlockFailure | 'failed'


type View = 'credential' | 'phrase' | 'recovery'
type Problem =
  | null
  | 'incorrect'
  | 'wrongPhrase'
  | 'invalidPhrase'
  | 'checkFailed'
  | 'needsHttps'

function linesPausedAtStart(): boolean {
  const stored = readPref(demoKey(LOCK_LINES_PAUSED_KEY))
  if (stored !== null) return stored === '1'
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches
}

function useLockout(): [number, () => void] {
  const [seconds, setSeconds] = useState(() => pinLockout().secondsLeft)
  const refresh = useCallback(() => setSeconds(pinLockout().secondsLeft), [])
  useEffect(() => {
    if (seconds <= 0) return
    const timer = setInterval(refresh, 1_000)
    return () => clearInterval(timer)
  }, [seconds, refresh])
  // Another tab's failures count here too.
  useEffect(() => {
    window.addEventListener('storage', refresh)
    return () => window.removeEventListener('storage', refresh)
  }, [refresh])
  return [seconds, refresh]
}

export default function LockScreen({
  onUnlock,
  signIn = { state: 'idle' },
  onRetry,
  onPinRewrapped,
  onPinVerified,
  bioEnrolled: bioEnrolledProp,
}: LockScreenProps) {
  const { t } = useTranslation(['security', 'shell', 'auth', 'common'])
  const id = useId()
  const [kind, setKind] = useState<CredentialKind | null>(() => credentialKind())
  const [view, setView] = useState<View>(() =>
    credentialKind() === null ? 'phrase' : pinLockout().attempts >= RECOVERY_AT ? 'recovery' : 'credential',
  )
  const [entry, setEntry] = useState('')
  const [resetKey, setResetKey] = useState(0)
  const [phrase, setPhrase] = useState('')
  const [checking, setChecking] = useState(false)
  const [problem, setProblem] = useState<Problem>(null)
  const [lockedFor, refreshLockout] = useLockout()
  // Reminders still ring while locked, from the list the workspace left: plain texts only.
  useEffect(() => ringWhileLocked(), [])
  const [paused, setPaused] = useState(linesPausedAtStart)
  const busy = checking || signIn.state === 'busy'
  // Set at once, before a render shows `checking`: submissions arriving together (Enter and the
  // button, a paste over a running check) would each count a failure.
  const inFlight = useRef(false)

  // The wrap or the verifier changed in another tab: the kind may have too. Another tab's
  // tenth failure opens the recovery view here as well.
  useEffect(() => {
    const onStorage = () => {
      setKind(credentialKind())
      if (pinLockout().attempts >= RECOVERY_AT) setView((v) => (v === 'credential' ? 'recovery' : v))
    }
    window.addEventListener('storage', onStorage)
    return () => window.removeEventListener('storage', onStorage)
  }, [])

  // Biometric unlock: the prompt opens once by itself, the button opens it again.
  const [bioOn, setBioOn] = useState(() => bioEnrolledProp ?? isBiometricEnrolled())
  const bioEnrolled = bioOn
  const [bioProblem, setBioProblem] = useState<BioProblem>(null)
  const [bioBusy, setBioBusy] = useState(false)
  const bioStarted = useRef(false)
  useEffect(() => {
    if (bioEnrolledProp !== undefined) setBioOn(bioEnrolledProp)
  }, [bioEnrolledProp])
  useEffect(() => onLockKeysChanged(() => setBioOn(bioEnrolledProp ?? isBiometricEnrolled())), [bioEnrolledProp])
  const promptBiometric = useCallback(
    async (automatic: boolean) => {
      if (inFlight.current) return
      inFlight.current = true
      setBioBusy(true)
      setBioProblem(null)
      try {
        const r = await unlockSecret(t('lockScreen.unlockWithBiometrics'), t('common:actions.cancel'))
        if (r.phrase !== null) {
          if (!(onUnlock ? await onUnlock(r.phrase, false) : false)) setBioProblem('failed')
          return
        }
        if (r.failure === 'gone') {
          setBioProblem('gone')
          setBioOn(false)
        } else if (r.failure === 'unopened') setBioProblem('unopened')
        else if (!automatic) setBioProblem('failed')
      } catch {
        if (!automatic) setBioProblem('failed')
      } finally {
        inFlight.current = false
        setBioBusy(false)
      }
    },
    [onUnlock, t],
  )
  useEffect(() => {
    if (!bioEnrolled || bioStarted.current) return
    bioStarted.current = true
    void promptBiometric(true)
  }, [bioEnrolled, promptBiometric])

  const clearEntry = () => {
    setEntry('')
    setResetKey((k) => k + 1)
  }

  const checkCredential = async (value: string) => {
    if (!kind || busy || inFlight.current || !entryComplete(kind, value)) return
    inFlight.current = true
    setChecking(true)
    setProblem(null)
    try {
      const wrap = readLocalWrap()
      let attempt: Attempt<{ phrase: string | null; iterations: number }>
      if (wrap) attempt = await attemptCredential(() => openPinWrap(value, wrap))
      else
        attempt = await attemptCredential(async () => ((await verifyPin(value)).valid ? { phrase: null, iterations: 0 } : null))
      refreshLockout()
      if (attempt.kind === 'ok') {
        const opened = attempt.value
        if (opened.phrase === null) {
          onPinVerified?.()
          return
        }
        if (wrap && opened.iterations < PIN_ITERATIONS) void rewrap(value, opened.phrase, kind)
        const matched = onUnlock ? await onUnlock(opened.phrase, false) : false
        if (!matched) setProblem('wrongPhrase')
        clearEntry()
        return
      }
      clearEntry()
      if (attempt.kind === 'wrong') {
        setProblem('incorrect')
        if (attempt.attempts >= RECOVERY_AT) setView('recovery')
      }
    } catch (e) {
      clearEntry()
      setProblem(e instanceof PinCryptoUnavailableError ? 'needsHttps' : 'checkFailed')
    } finally {
      inFlight.current = false
      setChecking(false)
    }
  }

  // A wrap made at fewer iterations is made again at the current count; the root saves its fields.
  const rewrap = async (value: string, opened: string, k: CredentialKind) => {
    try {
      const next = await makePinWrap(value, opened, k)
      if (replaceLocalWrap(next)) onPinRewrapped?.(wrapFields(next))
    } catch {
      /* the older wrap still opens; it is upgraded next time */
    }
  }

  const submitPhrase = async (e: FormEvent) => {
    e.preventDefault()
    if (!onUnlock || busy || inFlight.current || !phrase.trim()) return
    if (!validPhrase(phrase)) {
      setProblem('invalidPhrase')
      return
    }
    inFlight.current = true
    setChecking(true)
    setProblem(null)
    try {
      if (!(await onUnlock(phrase, view === 'recovery'))) setProblem('wrongPhrase')
    } finally {
      inFlight.current = false
      setChecking(false)
    }
  }

  const togglePaused = () => {
    setPaused((p) => {
      writePref(demoKey(LOCK_LINES_PAUSED_KEY), p ? '0' : '1')
      return !p
    })
  }

  const passcode = kind === 'passcode'
  const subtitle = bioEnrolled
    ? passcode
      ? 'lockScreen.subtitleWithBioPasscode'
      : 'lockScreen.subtitleWithBio'
    : passcode
      ? 'lockScreen.subtitleNoBioPasscode'
      : 'lockScreen.subtitleNoBio'
  const problemText =
    problem === 'incorrect'
      ? t(passcode ? 'lockScreen.incorrectPasscodeRetry' : 'lockScreen.incorrectPinRetry')
      : problem === 'wrongPhrase'
        ? t('pinRecovery.wrongPhrase')
        : problem === 'invalidPhrase'
          ? t('auth:importPhrase.invalid')
          : problem === 'checkFailed'
            ? t('lockScreen.checkFailed')
            : problem === 'needsHttps'
              ? t('lockScreen.needsHttps')
              : null

  return (
    <main
      data-screen="lockScreen"
      className="relative flex min-h-screen items-center justify-center overflow-hidden bg-[rgb(var(--ml-surface-0))] p-6 text-[rgb(var(--ml-text))]"
    >
      <LockLines paused={paused} />
      <button
        type="button"
        onClick={togglePaused}
        aria-pressed={paused}
        aria-label={paused ? t('lockScreen.playLines') : t('lockScreen.pauseLines')}
        title={paused ? t('lockScreen.playLines') : t('lockScreen.pauseLines')}
        className="absolute end-3 top-3 rounded p-2 text-fg-soft hover:bg-surface-2"
      >
        {paused ? <Play size={16} /> : <Pause size={16} />}
      </button>
      <div className="relative flex w-full max-w-md flex-col gap-3 rounded-xl bg-[rgb(var(--ml-surface-0))]/90 p-4">
        <h1 className="text-xl font-semibold">
          <Trans t={t} i18nKey="lockScreen.unlockApp" components={{ brand: <span>{BRAND}</span> }} />
        </h1>
        {(bioEnrolled || bioProblem) && (
          <div className="flex flex-col gap-2" data-testid="lock-biometric">
            {bioEnrolled && (
              <Button variant="primary" disabled={bioBusy || busy} onClick={() => void promptBiometric(false)}>
                {t('lockScreen.unlockWithBiometrics')}
              </Button>
            )}
            {bioProblem && (
              <p role="alert" className="text-sm text-danger" data-bio-problem={bioProblem}>
                {t(
                  bioProblem === 'gone'
                    ? 'lockScreen.biometricGone'
                    : bioProblem === 'unopened'
                      ? 'lockScreen.biometricUnopened'
                      : 'lockScreen.biometricFailed',
                )}
              </p>
            )}
          </div>
        )}
        {view === 'credential' && kind && (
          <form
            className="flex flex-col gap-3"
            onSubmit={(e) => {
              e.preventDefault()
              void checkCredential(entry)
            }}
          >
            <p className="text-sm text-fg-soft">{t(subtitle)}</p>
            <UnlockInput
              kind={kind}
              value={entry}
              onChange={(v) => {
                setEntry(v)
                if (problem === 'incorrect') setProblem(null)
              }}
              onComplete={(v) => void checkCredential(v)}
              disabled={busy || lockedFor > 0}
              autoFocus
              resetKey={resetKey}
              label={passcode ? t('lockScreen.passcodeLabel') : t('lockScreen.pinLabel')}
            />
            {lockedFor > 0 && (
              <p role="status" data-testid="lock-lockout" className="text-sm text-danger">
                {t('lockScreen.tooManyAttempts', { seconds: lockedFor })}
              </p>
            )}
            {problemText && (
              <p role="alert" className="text-sm text-danger">
                {problemText}
              </p>
            )}
            {passcode && (
              <Button type="submit" variant="primary" disabled={busy || lockedFor > 0 || !entry}>
                {t('shell:lockScreen.unlock')}
              </Button>
            )}
            <div className="flex flex-wrap justify-between gap-2 text-sm">
              <button type="button" className="text-accent hover:underline" onClick={() => switchTo('phrase')}>
                {t('lockScreen.signInWithPhrase')}
              </button>
              <button type="button" className="text-accent hover:underline" onClick={() => switchTo('recovery')}>
                {t('pinRecovery.title')}
              </button>
            </div>
          </form>
        )}
        {view !== 'credential' && (
          <form onSubmit={submitPhrase} className="flex flex-col gap-3" data-lock-view={view}>
            {view === 'recovery' && (
              <>
                <h2 className="font-medium">{t('pinRecovery.title')}</h2>
                <p className="text-sm text-fg-soft">{t('pinRecovery.lockIntro')}</p>
              </>
            )}
            <label htmlFor={id} className="text-[13px] font-medium text-fg-soft">
              {t('shell:lockScreen.phraseLabel')}
            </label>
            <textarea
              id={id}
              value={phrase}
              onChange={(e) => setPhrase(e.target.value)}
              rows={3}
              spellCheck={false}
              autoCapitalize="none"
              autoComplete="off"
              className="w-full rounded-lg border border-divider bg-surface-2 p-3 text-sm text-fg outline-none focus:border-accent"
            />
            {problemText && (
              <p role="alert" className="text-sm text-danger">
                {problemText}
              </p>
            )}
            {signIn.state === 'busy' && <p role="status">{t('lockScreen.signingIn')}</p>}
            {signIn.state === 'error' && (
              <div role="alert" className="flex flex-col gap-2 text-sm text-danger">
                <p>{t('lockScreen.signInFailed')}</p>
                <p className="text-fg-soft">{signIn.message}</p>
                <Button action="retry" onClick={onRetry}>
                  {t('lockScreen.retrySignIn')}
                </Button>
              </div>
            )}
            <Button type="submit" variant="primary" disabled={busy || !phrase.trim()}>
              {t('shell:lockScreen.unlock')}
            </Button>
            {kind && view === 'phrase' && (
              <button type="button" className="self-start text-sm text-accent hover:underline" onClick={() => switchTo('credential')}>
                {t(passcode ? 'lockScreen.usePasscode' : 'lockScreen.usePin')}
              </button>
            )}
          </form>
        )}
      </div>
    </main>
  )

  function switchTo(next: View) {
    setProblem(null)
    setPhrase('')
    clearEntry()
    setView(next)
  }
}

/** The slow drifting lines behind the form; decorative only. */
function LockLines({ paused }: { paused: boolean }) {
  return (
    <svg
      aria-hidden="true"
      data-lines-paused={paused ? 'true' : 'false'}
      className="pointer-events-none absolute inset-0 h-full w-full text-accent opacity-20"
      preserveAspectRatio="none"
      viewBox="0 0 100 100"
    >
      <style>{`@keyframes ml-lock-drift{from{transform:translateX(-10%)}to{transform:translateX(10%)}}`}</style>
      {[15, 32, 50, 68, 85].map((y, i) => (
        <path
          key={y}
          d={`M-10 ${y} Q 25 ${y - 8} 50 ${y} T 110 ${y}`}
          fill="none"
          stroke="currentColor"
          strokeWidth="0.3"
          style={{
            animation: `ml-lock-drift ${14 + i * 3}s ease-in-out ${-i * 2}s infinite alternate`,
            animationPlayState: paused ? 'paused' : 'running',
          }}
        />
      ))}
    </svg>
  )
}
