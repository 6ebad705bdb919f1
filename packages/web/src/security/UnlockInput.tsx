// Entering a PIN or passcode: four masked cells for a PIN (typing moves on, digits can be
// pasted, Backspace and the arrows move back and forth), a masked field with a show/hide
// toggle for a passcode. A complete entry is handed to `onComplete`.
import { type ClipboardEvent, type KeyboardEvent, useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { Eye, EyeSlash } from '@phosphor-icons/react'
import { type CredentialKind, PIN_LENGTH } from './pinVerifier'

export interface PinInputProps {
  value: string
  onChange(value: string): void
  onComplete?(value: string): void
  disabled?: boolean
  autoFocus?: boolean
  label: string
  /** Moves focus back to the first cell whenever it changes (an entry was cleared). */
  resetKey?: number
}

const cellClass =
  'h-12 w-11 rounded-lg border border-divider bg-surface-2 text-center text-xl text-fg outline-none focus:border-accent disabled:opacity-50'

export function PinInput({ value, onChange, onComplete, disabled, autoFocus, label, resetKey }: PinInputProps) {
  const cells = useRef<(HTMLInputElement | null)[]>([])
  const digits = Array.from({ length: PIN_LENGTH }, (_, i) => value[i] ?? '')
  const focus = (i: number) => cells.current[Math.max(0, Math.min(PIN_LENGTH - 1, i))]?.focus()

  useEffect(() => {
    if (autoFocus && !disabled) focus(Math.min(value.length, PIN_LENGTH - 1))
    // Only on mount, on a cleared entry and when it becomes enabled again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [autoFocus, disabled, resetKey])

  const set = (next: string) => {
    const clean = next.replace(/[^0-9]/g, '').slice(0, PIN_LENGTH)
    onChange(clean)
    if (clean.length === PIN_LENGTH) onComplete?.(clean)
    return clean
  }

  const typed = (i: number, text: string) => {
    const d = text.replace(/[^0-9]/g, '')
    if (!d) return
    const next = set((value.slice(0, i) + d).slice(0, PIN_LENGTH))
    focus(next.length)
  }

  const onKeyDown = (i: number, e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Backspace') {
      e.preventDefault()
      const at = digits[i] ? i : i - 1
      if (at < 0) return
      set(value.slice(0, at))
      focus(at)
    } else if (e.key === 'ArrowLeft') {
      e.preventDefault()
      focus(i - 1)
    } else if (e.key === 'ArrowRight') {
      e.preventDefault()
      focus(Math.min(i + 1, value.length))
    }
  }

  const onPaste = (e: ClipboardEvent<HTMLInputElement>) => {
    e.preventDefault()
    const next = set(e.clipboardData.getData('text'))
    focus(next.length)
  }

  return (
    <div role="group" aria-label={label} className="flex justify-center gap-2" data-unlock-input="pin">
      {digits.map((d, i) => (
        <input
          key={i}
          ref={(el) => {
            cells.current[i] = el
          }}
          type="password"
          inputMode="numeric"
          autoComplete="off"
          maxLength={PIN_LENGTH}
          aria-label={`${label} ${i + 1}`}
          value={d}
          disabled={disabled}
          className={cellClass}
          onChange={(e) => typed(i, d && e.target.value.startsWith(d) ? e.target.value.slice(d.length) : e.target.value)}
          onKeyDown={(e) => onKeyDown(i, e)}
          onPaste={onPaste}
          onFocus={(e) => e.target.select()}
        />
      ))}
    </div>
  )
}

export interface PasscodeInputProps {
  value: string
  onChange(value: string): void
  onSubmit?(value: string): void
  disabled?: boolean
  autoFocus?: boolean
  label: string
}

export function PasscodeInput({ value, onChange, onSubmit, disabled, autoFocus, label }: PasscodeInputProps) {
  const { t } = useTranslation('security')
  const [shown, setShown] = useState(false)
  return (
    <div className="flex items-center gap-2" data-unlock-input="passcode">
      <input
        type={shown ? 'text' : 'password'}
        aria-label={label}
        autoComplete="off"
        spellCheck={false}
        autoFocus={autoFocus}
        value={value}
        disabled={disabled}
        className="min-w-0 flex-1 rounded-lg border border-divider bg-surface-2 px-3 py-2 text-fg outline-none focus:border-accent"
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && value) {
            e.preventDefault()
            onSubmit?.(value)
          }
        }}
      />
      <button
        type="button"
        className="rounded p-2 hover:bg-surface-2"
        aria-label={shown ? t('passcodeInput.hide') : t('passcodeInput.show')}
        title={shown ? t('passcodeInput.hide') : t('passcodeInput.show')}
        onClick={() => setShown((s) => !s)}
      >
        {shown ? <EyeSlash size={18} /> : <Eye size={18} />}
      </button>
    </div>
  )
}

export interface UnlockInputProps {
  kind: CredentialKind
  value: string
  onChange(value: string): void
  /** A complete entry: four PIN digits, or Enter in the passcode field. */
  onComplete(value: string): void
  disabled?: boolean
  autoFocus?: boolean
  label: string
  resetKey?: number
}

export function UnlockInput({ kind, onComplete, ...rest }: UnlockInputProps) {
  return kind === 'pin' ? <PinInput {...rest} onComplete={onComplete} /> : <PasscodeInput {...rest} onSubmit={onComplete} />
}
