// The Lock tab's biometric rows: whether this computer can unlock with a fingerprint, and
// turning it on (the phrase is wrapped under the key store's secret, the app lock comes on and
// the stored phrase goes) or off (one verified unlock first; without a PIN the phrase is stored
// again and the app lock goes off too).
import { useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { isDemo } from '@/lib/demo'
import { isDesktop } from '@/native/bridge'
import { getSettings, updateSettings } from '@/store/userSettings'
import { Button } from '@/ui/Button'
import { ConfirmModal } from '@/ui/ConfirmModal'
import { NO_PRF_TEXT, biometricSupported, clearBiometric, enrollBiometric, isBiometricEnrolled, onLockKeysChanged, unlockSecret } from './biometric'
import { forgetStoredPhrase, readLocalWrap, storePhraseAgain, trustedForPin } from './pinRecords'

export const ENABLED_FLASH_MS = 2000

const onLinux = () => isDesktop() && /linux/i.test(typeof navigator === 'undefined' ? '' : `${navigator.platform} ${navigator.userAgent}`)

export function BiometricRows({ phrase, onChange }: { phrase: string | null; onChange?: () => void }) {
  const { t } = useTranslation(['security', 'common'])
  const [supported, setSupported] = useState<boolean | null>(null)
  const [enrolled, setEnrolled] = useState(isBiometricEnrolled)
  const [busy, setBusy] = useState(false)
  const [flash, setFlash] = useState(false)
  const [problem, setProblem] = useState<string | null>(null)
  const [confirming, setConfirming] = useState(false)

  useEffect(() => {
    let live = true
    void biometricSupported().then((s) => live && setSupported(s))
    const off = onLockKeysChanged(() => setEnrolled(isBiometricEnrolled()))
    return () => {
      live = false
      off()
    }
  }, [])
  useEffect(() => {
    if (!flash) return
    const timer = setTimeout(() => setFlash(false), ENABLED_FLASH_MS)
    return () => clearTimeout(timer)
  }, [flash])

  const changed = () => {
    setEnrolled(isBiometricEnrolled())
    onChange?.()
  }

  const enable = async () => {
    if (!phrase || busy) return
    setProblem(null)
    if (!trustedForPin() && !isDemo()) {
      setProblem(t('biometricTab.trustFirst'))
      return
    }
    setBusy(true)
    try {
      const r = await enrollBiometric(phrase, t('biometricTab.enable'), t('common:actions.cancel'))
      if (r.ok) {
        updateSettings((s) => ({ ...s, appLockEnabled: true }))
        // The wraps hold the phrase now.
        forgetStoredPhrase()
        setFlash(true)
      } else {
        const key =
          r.reason === 'user_cancelled'
            ? 'biometricTab.enrollCancelled'
            : r.reason === 'changed'
              ? 'biometricTab.enrollChanged'
              : r.message === NO_PRF_TEXT
                ? 'biometricTab.noPrf'
                : 'biometricTab.enrollFailed'
        setProblem(t(key))
      }
    } finally {
      setBusy(false)
      changed()
    }
  }

  const disable = async () => {
    setConfirming(false)
    if (busy) return
    setBusy(true)
    setProblem(null)
    try {
      const opened = await unlockSecret(t('biometricTab.disable'), t('common:actions.cancel'))
      if (opened.phrase === null && opened.failure !== 'gone') {
        setProblem(t('lockScreen.biometricFailed'))
        return
      }
      const pin = readLocalWrap() !== null
      const keep = opened.phrase ?? phrase
      if (!pin) {
        if (!keep || !(await storePhraseAgain(keep))) {
          setProblem(t('appLock.phraseNotSaved'))
          return
        }
      }
      clearBiometric()
      if (!pin && getSettings().appLockEnabled) updateSettings((s) => ({ ...s, appLockEnabled: false }))
    } finally {
      setBusy(false)
      changed()
    }
  }

  return (
    <div className="flex flex-col gap-2" data-setting="security.enableBiometric" data-testid="biometric-rows">
      {enrolled ? (
        <>
          <p className="text-sm" data-testid="biometric-status">
            {t(onLinux() ? 'biometricTab.boundStatusLinux' : 'biometricTab.boundStatusNative')}
          </p>
          <Button variant="secondary" disabled={busy} onClick={() => setConfirming(true)}>
            {t('biometricTab.disable')}
          </Button>
        </>
      ) : supported === false ? (
        <p className="text-sm text-fg-muted" data-testid="biometric-unavailable">
          {t('biometricTab.notAvailable')}
        </p>
      ) : (
        <Button variant="primary" disabled={busy || supported === null || !phrase} onClick={() => void enable()}>
          {t('biometricTab.enable')}
        </Button>
      )}
      {flash && (
        <p role="status" className="text-sm text-success">
          {t('biometricTab.enabledFlash')}
        </p>
      )}
      {problem && (
        <p role="alert" className="text-sm text-danger">
          {problem}
        </p>
      )}
      {confirming && (
        <ConfirmModal
          title={t('biometricTab.disable')}
          body={t(readLocalWrap() !== null ? 'biometricTab.disableConfirmBody' : 'biometricTab.disableConfirmBodyAppLock')}
          confirmLabel={t('biometricTab.disable')}
          variant="warning"
          onConfirm={() => void disable()}
          onClose={() => setConfirming(false)}
        />
      )}
    </div>
  )
}
