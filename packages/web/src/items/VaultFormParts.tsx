// The pieces the vault forms share: a labelled field with its row actions, the notes box,
// the clock the two-factor codes follow, and the code with its ring.
import { generateTotpCode, parseTotpInput, totpSecondsRemaining } from '@marrowleaf/crypto'
import { type ReactNode, useEffect, useId, useMemo, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { CopyDetailAction } from '@/ui/itemDetails'
import { LabelledField } from '@/ui/LabelledField'
import { inputClasses } from '@/ui/TextField'
import { totpHalves } from './vaultForms'

export interface FormRowProps {
  label: ReactNode
  /** The control; gets `id` as its id. */
  children: (id: string) => ReactNode
  actions?: ReactNode
  hint?: ReactNode
  /** A hint in the danger or warning tone. */
  tone?: 'muted' | 'danger' | 'warning'
}

export function FormRow({ label, children, actions, hint, tone = 'muted' }: FormRowProps) {
  const id = useId()
  const toneClass = tone === 'danger' ? 'text-danger' : tone === 'warning' ? 'text-warning' : 'text-fg-muted'
  return (
    <LabelledField id={id} label={label} hint={hint} hintClassName={toneClass}>
      <div className="flex items-center gap-1">
        <div className="min-w-0 flex-1">{children(id)}</div>
        {actions}
      </div>
    </LabelledField>
  )
}

/** A one-line text input styled like the kit's fields. */
export const fieldClass = (mono = false) => `${inputClasses('md', false)} ${mono ? 'font-mono tracking-wide' : ''}`
export const areaClass = (mono = false) =>
  `w-full rounded-lg border border-divider bg-surface-2 px-3 py-2 text-sm text-fg shadow-xs outline-none placeholder:text-fg-muted/80 focus:border-accent focus:ring-3 focus:ring-accent/20 ${mono ? 'font-mono text-[13px]' : ''}`

export function NotesField({ value, onChange, readOnly }: { value: string; onChange: (v: string) => void; readOnly: boolean }) {
  const { t } = useTranslation('common')
  return (
    <FormRow label={t('cardForm.notes')}>
      {(id) => <textarea id={id} rows={4} value={value} readOnly={readOnly} className={areaClass()} onChange={(e) => onChange(e.target.value)} />}
    </FormRow>
  )
}

/** The time, ticking every `everyMs` while `active`. */
export function useNow(active: boolean, everyMs = 1000): number {
  const [now, setNow] = useState(() => Date.now())
  useEffect(() => {
    if (!active) return
    setNow(Date.now())
    const timer = setInterval(() => setNow(Date.now()), everyMs)
    return () => clearInterval(timer)
  }, [active, everyMs])
  return now
}

/** The current code of a key, the seconds it has left and its period; null for a key that does not parse. */
export function useTotp(key: string): { code: string; seconds: number; period: number } | null {
  const params = useMemo(() => parseTotpInput(key), [key])
  const now = useNow(!!params)
  if (!params) return null
  return { code: generateTotpCode(params, now), seconds: totpSecondsRemaining(params.period, now), period: params.period }
}

/** The read view's code: two halves, a ring that empties over the period (red for the last 5 s), copy. */
export function TotpCode({ totpKey }: { totpKey: string }) {
  const { t } = useTranslation(['shell', 'security'])
  const totp = useTotp(totpKey)
  if (!totp) return <span className="text-sm text-danger">{t('shell:vaultItem.totpInvalid')}</span>
  const low = totp.seconds <= 5
  const r = 8
  const length = 2 * Math.PI * r
  return (
    <span className="flex items-center gap-2">
      <bdi dir="ltr" data-testid="totp-code" className={`font-mono text-base tracking-widest ${low ? 'text-danger' : 'text-fg'}`}>
        {totpHalves(totp.code)}
      </bdi>
      <svg aria-hidden="true" width="20" height="20" viewBox="0 0 20 20" className={low ? 'text-danger' : 'text-accent'}>
        <circle cx="10" cy="10" r={r} fill="none" stroke="currentColor" strokeOpacity="0.2" strokeWidth="2.5" />
        <circle
          cx="10" cy="10" r={r} fill="none" stroke="currentColor" strokeWidth="2.5" strokeLinecap="round" transform="rotate(-90 10 10)"
          strokeDasharray={length} strokeDashoffset={length * (1 - totp.seconds / totp.period)}
        />
      </svg>
      <CopyDetailAction label={t('shell:vaultItem.copyCode')} text={totp.code} />
    </span>
  )
}
