// A labelled native select, styled like the text fields.
import { CaretDown } from '@phosphor-icons/react'
import { type ReactNode, type SelectHTMLAttributes, forwardRef, useId } from 'react'
import { LabelledField } from './LabelledField'

export interface SelectOption<V extends string = string> {
  value: V
  label: ReactNode
  disabled?: boolean
}

export interface SelectProps<V extends string = string> extends Omit<SelectHTMLAttributes<HTMLSelectElement>, 'onChange' | 'value' | 'size'> {
  label?: ReactNode
  value: V
  options: readonly SelectOption<V>[]
  onChange: (value: V) => void
  size?: 'md' | 'sm'
}

function SelectInner<V extends string>(
  { label, value, options, onChange, size = 'md', className = '', id: givenId, ...rest }: SelectProps<V>,
  ref: React.ForwardedRef<HTMLSelectElement>,
) {
  const ownId = useId()
  const id = givenId ?? ownId
  return (
    <LabelledField id={id} label={label} className={className}>
      <div className="relative">
        <select
          ref={ref}
          id={id}
          value={value}
          onChange={(e) => onChange(e.target.value as V)}
          className={`w-full cursor-pointer appearance-none rounded-lg border border-divider bg-surface-2 pe-8 text-fg shadow-xs outline-none focus:border-accent focus:ring-3 focus:ring-accent/20 disabled:opacity-55 ${
            size === 'md' ? 'h-9 ps-3 text-sm' : 'h-8 ps-2.5 text-[13px]'
          }`}
          {...rest}
        >
          {options.map((o) => (
            <option key={o.value} value={o.value} disabled={o.disabled}>
              {typeof o.label === 'string' ? o.label : String(o.value)}
            </option>
          ))}
        </select>
        <CaretDown aria-hidden="true" size={14} className="pointer-events-none absolute end-2.5 top-1/2 -translate-y-1/2 text-fg-muted" />
      </div>
    </LabelledField>
  )
}

export const Select = forwardRef(SelectInner) as <V extends string = string>(
  props: SelectProps<V> & { ref?: React.ForwardedRef<HTMLSelectElement> },
) => ReturnType<typeof SelectInner>
