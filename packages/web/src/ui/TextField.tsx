// A labelled text input with an optional icon, hint and error.
import type { Icon } from '@phosphor-icons/react'
import { type InputHTMLAttributes, type ReactNode, forwardRef, useId } from 'react'
import { LabelledField, hintId } from './LabelledField'

export interface TextFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'size'> {
  label?: ReactNode
  icon?: Icon
  hint?: ReactNode
  error?: ReactNode
  size?: 'md' | 'sm'
}

export const inputClasses = (size: 'md' | 'sm', invalid: boolean) =>
  `w-full rounded-lg border bg-surface-2 text-fg placeholder:text-fg-muted/80 shadow-xs transition-colors outline-none ` +
  `focus:border-accent focus:ring-3 focus:ring-accent/20 disabled:opacity-55 max-sm:text-base ` +
  `${size === 'md' ? 'h-9 px-3 text-sm' : 'h-8 px-2.5 text-[13px]'} ` +
  `${invalid ? 'border-danger focus:border-danger focus:ring-danger/20' : 'border-divider'}`

export const TextField = forwardRef<HTMLInputElement, TextFieldProps>(function TextField(
  { label, icon: IconComp, hint, error, size = 'md', className = '', id: givenId, ...rest },
  ref,
) {
  const ownId = useId()
  const id = givenId ?? ownId
  const describedBy = [hint && hintId(id), error && `${id}-error`].filter(Boolean).join(' ') || undefined
  return (
    <LabelledField id={id} label={label} className={className}>
      <div className="relative">
        {IconComp && (
          <IconComp aria-hidden="true" size={16} className="pointer-events-none absolute start-2.5 top-1/2 -translate-y-1/2 text-fg-muted" />
        )}
        <input
          ref={ref}
          id={id}
          aria-invalid={error ? true : undefined}
          aria-describedby={describedBy}
          className={`${inputClasses(size, Boolean(error))} ${IconComp ? 'ps-8' : ''}`}
          {...rest}
        />
      </div>
      {hint && !error && (
        <p id={hintId(id)} className="text-xs text-fg-muted">
          {hint}
        </p>
      )}
      {error && (
        <p id={`${id}-error`} role="alert" className="text-xs text-danger">
          {error}
        </p>
      )}
    </LabelledField>
  )
})
