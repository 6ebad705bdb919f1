// A grid of choice tiles with an icon, a title and a line of description.
import { Check, type Icon } from '@phosphor-icons/react'
import type { ReactNode } from 'react'

export interface GridOption<V extends string> {
  value: V
  label: ReactNode
  description?: ReactNode
  icon?: Icon
}

export function OptionGrid<V extends string>({ value, options, onChange, label, columns = 2 }: {
  value: V
  options: readonly GridOption<V>[]
  onChange: (value: V) => void
  label?: string
  columns?: 2 | 3 | 4
}) {
  const cols = { 2: 'grid-cols-2', 3: 'grid-cols-2 sm:grid-cols-3', 4: 'grid-cols-2 sm:grid-cols-4' }[columns]
  return (
    <div role="radiogroup" aria-label={label} className={`grid gap-2 ${cols}`}>
      {options.map((o) => {
        const chosen = o.value === value
        const IconComp = o.icon
        return (
          <button
            key={o.value}
            type="button"
            role="radio"
            aria-checked={chosen}
            onClick={() => onChange(o.value)}
            className={`relative flex flex-col items-start gap-1 rounded-xl border px-3 py-2.5 text-start transition-colors focus-visible:outline-2 focus-visible:outline-accent ${
              chosen ? 'border-accent bg-accent/6 ring-1 ring-accent' : 'border-divider bg-surface-2 hover:bg-fg/4'
            }`}
          >
            {IconComp && <IconComp aria-hidden="true" size={20} className={chosen ? 'text-accent' : 'text-fg-muted'} />}
            <span className="text-sm font-medium text-fg">{o.label}</span>
            {o.description && <span className="text-xs text-fg-muted">{o.description}</span>}
            {chosen && <Check aria-hidden="true" size={14} weight="bold" className="absolute end-2.5 top-2.5 text-accent" />}
          </button>
        )
      })}
    </div>
  )
}
