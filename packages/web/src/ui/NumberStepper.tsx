// A number field with minus and plus buttons and quick values. Typed text (a comma
// works as the decimal point) is committed on Enter, on leaving the field or when
// the panel closes; unreadable text brings back the last value.
import { Minus, Plus } from '@phosphor-icons/react'
import { useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { isComposing } from '@/lib/inputProbes'

export const STEPPER_MAX_CHARS = 10

export interface StepperRules {
  min?: number
  max?: number
  step?: number
  freeDecimals?: boolean
}

/** Decimal places of a step: 0.5 → 1, 0.25 → 2, 1e-7 → 7. */
export function stepDecimals(step: number): number {
  if (!Number.isFinite(step)) return 0
  const text = String(step)
  const exp = /e-(\d+)$/i.exec(text)
  if (exp) return Number(exp[1]) + (text.split('e')[0].split('.')[1]?.length ?? 0)
  return text.split('.')[1]?.length ?? 0
}

const roundTo = (v: number, decimals: number) => Number(v.toFixed(Math.min(decimals, 20)))
const clampTo = (v: number, { min, max }: StepperRules) => Math.min(max ?? Infinity, Math.max(min ?? -Infinity, v))

/** Reads typed text; null when it is not a number. */
export function parseStepperText(text: string): number | null {
  const t = text.trim().replace(',', '.')
  if (t === '' || t.length > STEPPER_MAX_CHARS || !/^[-+]?(\d+\.?\d*|\.\d+)$/.test(t)) return null
  const n = Number(t)
  return Number.isFinite(n) ? n : null
}

/** A typed value: rounded to the step's decimals (unless free) and clamped. */
export function committedValue(n: number, rules: StepperRules): number {
  const { step = 1, freeDecimals } = rules
  return clampTo(freeDecimals ? n : roundTo(n, stepDecimals(step)), rules)
}

/**
 * One step up (+1) or down (-1) from the current value, or from the fallback start
 * when there is none; then (unless free) onto the step grid counted from min (or 0),
 * and clamped.
 */
export function steppedValue(current: number | null, direction: 1 | -1, rules: StepperRules & { start?: number | null; quickValues?: readonly number[] }): number {
  const { step = 1, min, freeDecimals, start, quickValues } = rules
  const middle = quickValues?.length ? quickValues[Math.floor((quickValues.length - 1) / 2)] : undefined
  const base = current ?? start ?? middle ?? min ?? 0
  let v = base + direction * step
  if (!freeDecimals) {
    const origin = min ?? 0
    const decimals = stepDecimals(step)
    v = roundTo(origin + Math.round(roundTo((v - origin) / step, 9)) * step, decimals)
  }
  return clampTo(v, rules)
}

export interface NumberStepperProps extends StepperRules {
  value: number | null
  onChange: (value: number) => void
  unit?: string
  quickValues?: readonly number[]
  /** Where the buttons start when there is no value yet. */
  start?: number | null
  label?: string
  id?: string
}

const show = (v: number | null) => (v === null ? '' : String(v))

export function NumberStepper({ value, onChange, min, max, step = 1, unit, quickValues, freeDecimals, start, label, id }: NumberStepperProps) {
  const { t } = useTranslation('common')
  const rules = { min, max, step, freeDecimals }
  const [text, setText] = useState(show(value))
  const editing = useRef(false)
  useEffect(() => {
    if (!editing.current) setText(show(value))
  }, [value])

  const commitText = () => {
    editing.current = false
    const n = parseStepperText(text)
    if (n === null) {
      setText(show(value))
      return
    }
    const v = committedValue(n, rules)
    setText(show(v))
    if (v !== value) onChange(v)
  }

  // Closing the panel with text still being typed keeps what was typed.
  const pending = useRef<() => void>(() => {})
  pending.current = () => {
    if (editing.current) commitText()
  }
  useEffect(() => () => pending.current(), [])

  const stepBy = (direction: 1 | -1) => {
    editing.current = false
    const typed = parseStepperText(text)
    const v = steppedValue(typed === null ? value : committedValue(typed, rules), direction, { ...rules, start, quickValues })
    setText(show(v))
    if (v !== value) onChange(v)
  }

  const btn =
    'flex size-9 items-center justify-center text-fg-soft transition-colors hover:bg-fg/6 hover:text-fg disabled:pointer-events-none disabled:opacity-35'
  return (
    <div className="ml-number-stepper inline-flex flex-col gap-2">
      <div className="inline-flex h-9 items-stretch overflow-hidden rounded-lg border border-divider bg-surface-2 shadow-xs focus-within:border-accent focus-within:ring-3 focus-within:ring-accent/20">
        <button type="button" aria-label={t('actions.decrease')} className={btn} disabled={value !== null && min !== undefined && value <= min} onClick={() => stepBy(-1)}>
          <Minus aria-hidden="true" size={14} weight="bold" />
        </button>
        <div className="flex items-center border-x border-divider px-1">
          <input
            id={id}
            inputMode="decimal"
            aria-label={label}
            maxLength={STEPPER_MAX_CHARS}
            value={text}
            onChange={(e) => {
              editing.current = true
              setText(e.target.value)
            }}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !isComposing(e)) {
                e.preventDefault()
                commitText()
              }
            }}
            onBlur={() => editing.current && commitText()}
            className="w-14 bg-transparent text-center text-sm text-fg tabular-nums outline-none"
          />
          {unit && <span className="pe-1.5 text-xs text-fg-muted">{unit}</span>}
        </div>
        <button type="button" aria-label={t('actions.increase')} className={btn} disabled={value !== null && max !== undefined && value >= max} onClick={() => stepBy(1)}>
          <Plus aria-hidden="true" size={14} weight="bold" />
        </button>
      </div>
      {quickValues && quickValues.length > 0 && (
        <div className="flex flex-wrap gap-1.5">
          {quickValues.map((q) => (
            <button
              key={q}
              type="button"
              aria-pressed={value === q}
              onClick={() => {
                editing.current = false
                setText(show(q))
                if (q !== value) onChange(q)
              }}
              className={`h-7 rounded-md px-2.5 text-xs tabular-nums transition-colors ${
                value === q ? 'bg-accent-fill text-on-accent' : 'bg-fg/6 text-fg-soft hover:bg-fg/10'
              }`}
            >
              {q}
              {unit ? ` ${unit}` : ''}
            </button>
          ))}
        </div>
      )}
    </div>
  )
}
