// Setting a PIN on a device that has none while protected items arrived by sync. It never
// replaces a PIN that arrives meanwhile: the settings change expects no verifier.
import { type FormEvent, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { Button } from '@/ui/Button'
import { applyPinChange, getSettings, saveSettings } from '@/store/userSettings'
import type { UserSettings } from '@/store/userSettingsShape'
import { hashNewPin, isPinText, markPinAndAppUnlocked, replacePinVerifier, verifierFields } from './pinVerifier'

/** Stores a first PIN here and in the settings; false (and nothing changed) when either refused. */
export async function bootstrapPin(
  pin: string,
  write: (s: UserSettings) => unknown = (s) => saveSettings(s),
): Promise<boolean> {
  const record = await hashNewPin(pin, 'pin')
  const previous = getSettings()
  const undo = replacePinVerifier(record)
  if (!undo) return false
  let saved = false
  try {
    saved = applyPinChange({ ...previous, ...verifierFields(record) }, previous, write, { pinSalt: null, pinHash: null })
  } catch (e) {
    console.error('[protect] first PIN not saved:', e)
  }
  if (!saved) {
    undo()
    return false
  }
  markPinAndAppUnlocked()
  return true
}

export function PinBootstrapGate({ onDone, onCancel }: { onDone: () => void; onCancel?: () => void }) {
  const { t } = useTranslation('security')
  const [pin, setPin] = useState('')
  const [again, setAgain] = useState('')
  const [busy, setBusy] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const digits = (v: string) => v.replace(/\D/g, '').slice(0, 4)
  const onSubmit = async (e: FormEvent) => {
    e.preventDefault()
    if (!isPinText(pin)) return setError('protectedGate.pinFourDigits')
    if (pin !== again) return setError('protectedGate.pinsDoNotMatch')
    setBusy(true)
    const ok = await bootstrapPin(pin)
    setBusy(false)
    if (ok) onDone()
    else setError('protectedGate.changeNotSaved')
  }
  const field = 'h-10 w-full rounded-md border border-divider bg-surface-1 px-3 text-center text-lg tracking-[0.5em] text-fg outline-none focus:border-accent'
  return (
    <form data-testid="pin-bootstrap" className="flex w-full max-w-sm flex-col items-center gap-3 text-center" onSubmit={(e) => void onSubmit(e)}>
      <h2 className="text-lg font-semibold text-fg">{t('protectedGate.bootstrapTitle')}</h2>
      <p className="rounded-md bg-warning/10 p-3 text-left text-xs text-fg">{t('protectedGate.bootstrapWarning')}</p>
      <input
        data-testid="pin-bootstrap-new"
        type="password"
        inputMode="numeric"
        autoComplete="off"
        aria-label={t('protectedGate.newPin')}
        maxLength={4}
        value={pin}
        className={field}
        onChange={(e) => {
          setPin(digits(e.target.value))
          setError(null)
        }}
      />
      <input
        data-testid="pin-bootstrap-again"
        type="password"
        inputMode="numeric"
        autoComplete="off"
        aria-label={t('protectedGate.repeatPin')}
        maxLength={4}
        value={again}
        className={field}
        onChange={(e) => {
          setAgain(digits(e.target.value))
          setError(null)
        }}
      />
      {error && <p role="alert" className="text-sm text-danger">{t(error)}</p>}
      <div className="flex gap-2">
        {onCancel && <Button action="cancel" onClick={onCancel} />}
        <Button type="submit" variant="primary" disabled={busy}>{t('protectedGate.setPin')}</Button>
      </div>
    </form>
  )
}
