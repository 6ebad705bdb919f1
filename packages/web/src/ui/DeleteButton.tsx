// Two-step deletion: the first click arms the button for 3 seconds and shows a
// confirm button; only a click on that runs the action. Escape or the time-out disarms.
import { Trash, type Icon } from '@phosphor-icons/react'
import { type ReactNode, useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { IconButton } from './Button'
import type { TooltipPosition } from './Tooltip'
import { useEscapeToClose } from './useEscapeToClose'

export const ARM_MS = 3000

export interface DeleteButtonProps {
  label: string
  onConfirm: () => void
  kind?: 'delete' | 'remove'
  confirmLabel?: ReactNode
  tooltipPosition?: TooltipPosition
  icon?: Icon
}

/** Armed state for two-step buttons: arm() for ARM_MS, then back by itself. */
export function useArmed(ms = ARM_MS): [armed: boolean, arm: () => void, disarm: () => void] {
  const [armed, setArmed] = useState(false)
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined)
  useEffect(() => () => clearTimeout(timer.current), [])
  const disarm = () => {
    clearTimeout(timer.current)
    setArmed(false)
  }
  const arm = () => {
    clearTimeout(timer.current)
    setArmed(true)
    timer.current = setTimeout(() => setArmed(false), ms)
  }
  return [armed, arm, disarm]
}

export function DeleteButton({ label, onConfirm, kind = 'delete', confirmLabel, tooltipPosition, icon = Trash }: DeleteButtonProps) {
  const { t } = useTranslation('common')
  const [armed, arm, disarm] = useArmed()
  const [fromKeyboard, setFromKeyboard] = useState(false)
  const confirmRef = useRef<HTMLButtonElement>(null)
  useEscapeToClose(disarm, armed, true)

  useEffect(() => {
    if (armed && fromKeyboard) confirmRef.current?.focus()
  }, [armed, fromKeyboard])

  if (armed) {
    return (
      <button
        ref={confirmRef}
        type="button"
        data-ml-armed=""
        onClick={() => {
          disarm()
          onConfirm()
        }}
        className="ml-fade-enter inline-flex h-8 shrink-0 items-center gap-1.5 rounded-lg bg-danger px-2.5 text-[13px] font-medium whitespace-nowrap text-white shadow-sm hover:brightness-95 focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-danger dark:text-surface-0"
      >
        {confirmLabel ?? t(kind === 'remove' ? 'actions.removeConfirm' : 'actions.deleteConfirm')}
      </button>
    )
  }
  return (
    <IconButton
      label={label}
      icon={icon}
      tone="danger"
      tooltipPosition={tooltipPosition}
      onClick={(e) => {
        // A click from Enter or Space has no pointer position (detail 0).
        setFromKeyboard(e.detail === 0)
        arm()
      }}
    />
  )
}
