// Check boxes: the task check box of task lines ("ml-task-checkbox") and a labelled field.
import { type InputHTMLAttributes, type ReactNode, forwardRef, useId } from 'react'

// The tick is the stylesheet's (ui/kit.css, "ml-check"): a picture address with spaces cannot
// be one class name.
const BOX =
  'ml-check size-4 shrink-0 cursor-pointer appearance-none rounded-[4px] border-[1.5px] border-fg-muted/70 bg-surface-2 transition-colors ' +
  'checked:border-accent-fill checked:bg-accent-fill focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-accent ' +
  'disabled:cursor-default disabled:opacity-50'

/** The task check box; checking one may rain confetti (the task-check listener looks for its class). */
export const Checkbox = forwardRef<HTMLInputElement, InputHTMLAttributes<HTMLInputElement>>(function Checkbox(
  { className = '', ...rest },
  ref,
) {
  return <input ref={ref} type="checkbox" className={`ml-task-checkbox rounded-full ${BOX} ${className}`} {...rest} />
})

export interface CheckboxFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'onChange'> {
  label: ReactNode
  description?: ReactNode
  checked: boolean
  onChange: (checked: boolean) => void
}

export function CheckboxField({ label, description, checked, onChange, className = '', ...rest }: CheckboxFieldProps) {
  const id = useId()
  return (
    <div className={`flex items-start gap-2.5 ${className}`}>
      <input id={id} type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} className={`mt-0.5 ${BOX}`} {...rest} />
      <div>
        <label htmlFor={id} className="text-sm text-fg">
          {label}
        </label>
        {description && <p className="text-xs text-fg-muted">{description}</p>}
      </div>
    </div>
  )
}
