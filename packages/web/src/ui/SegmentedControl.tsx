// A row of mutually exclusive options (a radio group drawn as joined buttons).
import type { Icon } from '@phosphor-icons/react'
import type { ReactNode } from 'react'

export interface SegmentOption<V extends string> {
  value: V
  label: ReactNode
  icon?: Icon
  disabled?: boolean
}

export interface SegmentedControlProps<V extends string> {
  value: V
  options: readonly SegmentOption<V>[]
  onChange: (value: V) => void
  label?: string
  size?: 'md' | 'sm'
  /** Stretch the segments to the full width. */
  block?: boolean
}

export function SegmentedControl<V extends string>({ value, options, onChange, label, size = 'md', block }: SegmentedControlProps<V>) {
  return (
    <div
      role="radiogroup"
      aria-label={label}
      className={`${block ? 'flex w-full' : 'inline-flex'} rounded-lg bg-fg/6 p-0.5`}
      onKeyDown={(e) => {
        const keys = getComputedStyle(e.currentTarget).direction === 'rtl' ? ['ArrowLeft', 'ArrowRight'] : ['ArrowRight', 'ArrowLeft']
        const dir = e.key === keys[0] ? 1 : e.key === keys[1] ? -1 : 0
        if (!dir) return
        e.preventDefault()
        const usable = options.filter((o) => !o.disabled)
        const i = usable.findIndex((o) => o.value === value)
        const next = usable[(i + dir + usable.length) % usable.length]
        if (next) {
          onChange(next.value)
          ;(e.currentTarget.querySelector(`[data-value="${CSS.escape(next.value)}"]`) as HTMLElement | null)?.focus()
        }
      }}
    >
      {options.map((o) => {
        const chosen = o.value === value
        const IconComp = o.icon
        return (
          <button
            key={o.value}
            type="button"
            role="radio"
            aria-checked={chosen}
            data-value={o.value}
            tabIndex={chosen ? 0 : -1}
            disabled={o.disabled}
            onClick={() => onChange(o.value)}
            className={`${block ? 'flex-1' : ''} inline-flex items-center justify-center gap-1.5 rounded-md font-medium whitespace-nowrap transition-colors focus-visible:outline-2 focus-visible:outline-accent disabled:opacity-40 ${
              size === 'md' ? 'h-8 px-3 text-[13px]' : 'h-7 px-2.5 text-xs'
            } ${chosen ? 'bg-surface-2 text-fg shadow-sm dark:bg-fg/14' : 'text-fg-muted hover:text-fg'}`}
          >
            {IconComp && <IconComp aria-hidden="true" size={15} />}
            {o.label}
          </button>
        )
      })}
    </div>
  )
}
