// The kit's labelled-field layout: the label over the control it names, the control, and a
// line under it that the control points to (`aria-describedby={hintId(id)}`).
import type { ReactNode } from 'react'

/** The id of the line under the control of this id. */
export const hintId = (id: string) => `${id}-hint`

export interface LabelledFieldProps {
  /** The id of the control the label names. */
  id: string
  label?: ReactNode
  /** The line under the control. */
  hint?: ReactNode
  /** The line's colour. */
  hintClassName?: string
  className?: string
  /** The control, with whatever sits beside or under it. */
  children: ReactNode
}

export function LabelledField({ id, label, hint, hintClassName = 'text-fg-muted', className, children }: LabelledFieldProps) {
  return (
    <div className={className ? `flex flex-col gap-1.5 ${className}` : 'flex flex-col gap-1.5'}>
      {label && (
        <label htmlFor={id} className="text-[13px] font-medium text-fg-soft">
          {label}
        </label>
      )}
      {children}
      {hint && (
        <div id={hintId(id)} className={`text-xs ${hintClassName}`}>
          {hint}
        </div>
      )}
    </div>
  )
}
