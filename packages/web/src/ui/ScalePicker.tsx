// A row of numbered tiles to pick one value (a radio group); the mood tone colours
// each tile by its value. Arrow keys move focus, mirrored in right-to-left layouts.
import { type KeyboardEvent, type ReactNode, useRef } from 'react'
import { moodColor, moodTextColor } from './moodGlyphs'

export interface ScalePickerProps {
  min: number
  max: number
  value: number | null
  onPick: (value: number) => void
  label: string
  tone?: 'accent' | 'mood'
  /** Texts under the two ends of the scale. */
  endLabels?: [ReactNode, ReactNode]
  /** The accessible name of a value ("7, good"). */
  valueName?: (value: number) => string
}

export function ScalePicker({ min, max, value, onPick, label, tone = 'accent', endLabels, valueName }: ScalePickerProps) {
  const group = useRef<HTMLDivElement>(null)
  const values = Array.from({ length: Math.max(0, max - min + 1) }, (_, i) => min + i)
  const many = values.length > 10

  const move = (e: KeyboardEvent, current: number) => {
    const rtl = getComputedStyle(e.currentTarget).direction === 'rtl'
    const forward = rtl ? 'ArrowLeft' : 'ArrowRight'
    const back = rtl ? 'ArrowRight' : 'ArrowLeft'
    const dir = e.key === forward ? 1 : e.key === back ? -1 : 0
    if (!dir) return
    e.preventDefault()
    const next = Math.min(max, Math.max(min, current + dir))
    group.current?.querySelector<HTMLElement>(`[data-value="${next}"]`)?.focus()
  }

  return (
    <div className="flex flex-col gap-1.5">
      <div ref={group} role="radiogroup" aria-label={label} className={`flex ${many ? 'gap-1' : 'gap-1.5'}`}>
        {values.map((v) => {
          const chosen = v === value
          const mood = tone === 'mood'
          const style = mood && chosen ? { background: moodColor(v), color: moodTextColor(v), borderColor: moodColor(v) } : mood ? { borderColor: `${moodColor(v)}66` } : undefined
          return (
            <button
              key={v}
              type="button"
              role="radio"
              aria-checked={chosen}
              aria-label={valueName?.(v)}
              data-value={v}
              tabIndex={chosen || (value === null && v === min) ? 0 : -1}
              onClick={() => onPick(v)}
              onKeyDown={(e) => move(e, v)}
              style={style}
              className={`flex h-9 min-w-0 flex-1 items-center justify-center rounded-lg border text-sm font-medium tabular-nums transition-colors focus-visible:outline-2 focus-visible:outline-offset-1 focus-visible:outline-accent ${
                chosen && !mood ? 'border-accent-fill bg-accent-fill text-on-accent' : 'border-divider bg-surface-2 text-fg-soft hover:bg-fg/5'
              }`}
            >
              {v}
            </button>
          )
        })}
      </div>
      {endLabels && (
        <div className="flex justify-between text-xs text-fg-muted">
          <span>{endLabels[0]}</span>
          <span>{endLabels[1]}</span>
        </div>
      )}
    </div>
  )
}

/** The mood scale 1 to 10 in the mood colours. */
export function MoodPicker(props: Omit<ScalePickerProps, 'min' | 'max' | 'tone'>) {
  return <ScalePicker min={1} max={10} tone="mood" {...props} />
}
