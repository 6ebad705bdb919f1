// A password input with its own reveal: masked until the eye is pressed, then plain text.
// Nothing of the value leaves the input (no title, no label, no log), not even its markup: the
// value is set as the input's property, never as the attribute React writes for a `value` prop.
import { type ReactNode, forwardRef, useCallback, useId, useLayoutEffect, useRef, useState } from 'react'
import { LabelledField, hintId } from '@/ui/LabelledField'
import { inputClasses } from '@/ui/TextField'
import { VaultFieldAction } from '@/ui/itemDetails'

export interface PasswordFieldProps {
  /** The field's name: its label and the reveal button's "Reveal <label>". */
  label: string
  value: string
  onChange?: (value: string) => void
  onBlur?: () => void
  placeholder?: string
  readOnly?: boolean
  /** Monospace (keys and codes). */
  mono?: boolean
  /** Shown when set; the field keeps its own state otherwise. */
  revealed?: boolean
  onRevealedChange?: (revealed: boolean) => void
  /** Buttons after the reveal (copy, generate). */
  actions?: ReactNode
  /** A line under the field. */
  hint?: ReactNode
  /** The keyboard a touch screen offers (a number pad for card security codes). */
  inputMode?: 'text' | 'numeric'
  maxLength?: number
  /** What the field keeps of a typed text (digits only, say); the input shows the kept text at once. */
  clean?: (text: string) => string
  'data-testid'?: string
}

export const PasswordField = forwardRef<HTMLInputElement, PasswordFieldProps>(function PasswordField(
  { label, value, onChange, onBlur, placeholder, readOnly, mono, revealed: shown, onRevealedChange, actions, hint, inputMode, maxLength, clean, ...rest },
  ref,
) {
  const id = useId()
  const input = useRef<HTMLInputElement | null>(null)
  const setInput = useCallback(
    (el: HTMLInputElement | null) => {
      input.current = el
      if (typeof ref === 'function') ref(el)
      else if (ref) ref.current = el
    },
    [ref],
  )
  useLayoutEffect(() => {
    if (input.current && input.current.value !== value) input.current.value = value
  }, [value])
  const [ownReveal, setOwnReveal] = useState(false)
  const revealed = shown ?? ownReveal
  const setRevealed = (next: boolean) => {
    setOwnReveal(next)
    onRevealedChange?.(next)
  }
  return (
    <LabelledField id={id} label={label} hint={hint}>
      <div className="flex items-center gap-1">
        <input
          ref={setInput}
          id={id}
          type={revealed ? 'text' : 'password'}
          dir="ltr"
          autoComplete="off"
          autoCapitalize="off"
          autoCorrect="off"
          spellCheck={false}
          placeholder={placeholder}
          readOnly={readOnly}
          inputMode={inputMode}
          maxLength={maxLength}
          aria-describedby={hint ? hintId(id) : undefined}
          data-testid={rest['data-testid']}
          data-ml-secret=""
          className={`${inputClasses('md', false)} min-w-0 flex-1 ${mono ? 'font-mono tracking-wide' : ''}`}
          onChange={(e) => {
            const kept = clean ? clean(e.target.value) : e.target.value
            // A refused character leaves the state as it was, so no render would put the kept text back.
            if (kept !== e.target.value) e.target.value = kept
            onChange?.(kept)
          }}
          onBlur={onBlur}
        />
        <VaultFieldAction kind="reveal" field={label} revealed={revealed} onToggle={setRevealed} controls={id} />
        {actions}
      </div>
    </LabelledField>
  )
})
