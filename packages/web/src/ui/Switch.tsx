// An on/off switch: a real checkbox with role switch (36 x 20 px), with its label,
// description and the settings-search anchor of its row.
import type { Icon } from '@phosphor-icons/react'
import { type ReactNode, useId } from 'react'

export interface SwitchProps {
  label: ReactNode
  checked: boolean
  onChange: (checked: boolean) => void
  disabled?: boolean
  description?: ReactNode
  icon?: Icon
  /** The settings-search id of this row. */
  setting?: string
  /** A short note under the description (a reason it is disabled, a caveat). */
  hint?: ReactNode
}

export function Switch({ label, checked, onChange, disabled, description, icon: IconComp, setting, hint }: SwitchProps) {
  const id = useId()
  return (
    <div className={`ml-switch-row flex items-start gap-3 py-2 ${disabled ? 'opacity-55' : ''}`} data-setting={setting}>
      {IconComp && <IconComp aria-hidden="true" size={20} className="mt-0.5 shrink-0 text-fg-muted" />}
      <div className="min-w-0 flex-1">
        <label htmlFor={id} className="block text-sm font-medium text-fg">
          {label}
        </label>
        {description && (
          <p id={`${id}-desc`} className="mt-0.5 text-[13px] leading-snug text-fg-muted">
            {description}
          </p>
        )}
        {hint && <p className="mt-1 text-xs text-fg-muted italic">{hint}</p>}
      </div>
      <span className="relative mt-0.5 inline-flex h-5 w-9 shrink-0">
        <input
          id={id}
          type="checkbox"
          role="switch"
          checked={checked}
          disabled={disabled}
          aria-describedby={description ? `${id}-desc` : undefined}
          onChange={(e) => onChange(e.target.checked)}
          className="peer absolute inset-0 z-10 m-0 cursor-pointer appearance-none rounded-full opacity-0 disabled:cursor-default"
        />
        <span
          aria-hidden="true"
          className="pointer-events-none absolute inset-0 rounded-full bg-fg/20 transition-colors peer-checked:bg-accent-fill peer-focus-visible:outline-2 peer-focus-visible:outline-offset-2 peer-focus-visible:outline-accent"
        />
        <span
          aria-hidden="true"
          className="pointer-events-none absolute start-0.5 top-0.5 size-4 rounded-full bg-white shadow-sm transition-transform peer-checked:translate-x-4 rtl:peer-checked:-translate-x-4"
        />
      </span>
    </div>
  )
}
