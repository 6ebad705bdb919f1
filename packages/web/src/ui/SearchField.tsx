// A search input: the text shows at once, the change is reported 150 ms after the
// last keystroke; the clear button reports at once.
import { MagnifyingGlass, XCircle } from '@phosphor-icons/react'
import { type ReactNode, useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'

export const SEARCH_DEBOUNCE_MS = 150

export interface SearchFieldProps {
  value: string
  onChange: (value: string) => void
  placeholder?: string
  /** Called instead of typing ">" into the empty field (the quick switcher's command mode). */
  onCommandMode?: () => void
  /** A button at the end (the command-mode button with its shortcut). */
  trailing?: ReactNode
  autoFocus?: boolean
  className?: string
}

export function SearchField({ value, onChange, placeholder, onCommandMode, trailing, autoFocus, className = '' }: SearchFieldProps) {
  const { t } = useTranslation('common')
  const [text, setText] = useState(value)
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined)
  const latest = useRef(onChange)
  latest.current = onChange
  const inputRef = useRef<HTMLInputElement>(null)

  // A value set from outside replaces the shown text.
  const reported = useRef(value)
  useEffect(() => {
    if (value !== reported.current) {
      reported.current = value
      setText(value)
    }
  }, [value])
  useEffect(() => () => clearTimeout(timer.current), [])

  const report = (next: string) => {
    reported.current = next
    latest.current(next)
  }

  return (
    <div className={`relative flex items-center ${className}`}>
      <MagnifyingGlass aria-hidden="true" size={16} className="pointer-events-none absolute start-2.5 text-fg-muted" />
      <input
        ref={inputRef}
        type="search"
        value={text}
        placeholder={placeholder}
        aria-label={placeholder ?? t('actions.search')}
        autoFocus={autoFocus}
        onChange={(e) => {
          const next = e.target.value
          if (onCommandMode && text === '' && next === '>') {
            onCommandMode()
            return
          }
          setText(next)
          clearTimeout(timer.current)
          timer.current = setTimeout(() => report(next), SEARCH_DEBOUNCE_MS)
        }}
        className="h-9 w-full appearance-none rounded-lg border border-divider bg-surface-2 ps-8 pe-8 text-sm text-fg shadow-xs outline-none placeholder:text-fg-muted/80 focus:border-accent focus:ring-3 focus:ring-accent/20 max-sm:text-base [&::-webkit-search-cancel-button]:hidden"
      />
      <div className="absolute end-1 flex items-center gap-1">
        {text && (
          <button
            type="button"
            aria-label={t('actions.clear')}
            onClick={() => {
              clearTimeout(timer.current)
              setText('')
              report('')
              inputRef.current?.focus()
            }}
            className="flex size-7 items-center justify-center rounded-md text-fg-muted hover:text-fg"
          >
            <XCircle aria-hidden="true" size={16} weight="fill" />
          </button>
        )}
        {trailing}
      </div>
    </div>
  )
}
