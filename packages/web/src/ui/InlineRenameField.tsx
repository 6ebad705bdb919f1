// Renaming in place: focused when shown; Enter commits, Escape cancels, leaving commits.
import { useEffect, useRef } from 'react'
import { isComposing } from '@/lib/inputProbes'
import { useEscapeToClose } from './useEscapeToClose'

export interface InlineRenameFieldProps {
  value: string
  onChange: (value: string) => void
  onCommit: () => void
  onCancel: () => void
  className?: string
  'aria-label'?: string
}

export function InlineRenameField({ value, onChange, onCommit, onCancel, className = '', ...aria }: InlineRenameFieldProps) {
  const ref = useRef<HTMLInputElement>(null)
  const finished = useRef(false)
  useEffect(() => {
    ref.current?.focus()
    ref.current?.select()
  }, [])
  // Escape cancels through the Escape stack, before any dialog around the field.
  useEscapeToClose(() => finish(false), true, true)
  const finish = (commit: boolean) => {
    if (finished.current) return
    finished.current = true
    if (commit) onCommit()
    else onCancel()
  }
  return (
    <input
      ref={ref}
      dir="auto"
      value={value}
      aria-label={aria['aria-label']}
      onChange={(e) => onChange(e.target.value)}
      onKeyDown={(e) => {
        if (isComposing(e)) return
        if (e.key === 'Enter') {
          e.preventDefault()
          finish(true)
        }
      }}
      onBlur={() => finish(true)}
      className={`h-7 w-full min-w-0 rounded-md border border-accent bg-surface-2 px-1.5 text-sm text-fg ring-3 ring-accent/20 outline-none ${className}`}
    />
  )
}
