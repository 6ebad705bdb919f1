// A floating panel anchored to an element, with a title and a close button.
import { type ReactNode, type RefObject, useEffect, useLayoutEffect, useRef } from 'react'
import { createPortal } from 'react-dom'
import { CloseButton } from './Button'
import { focusableElements } from './domTargets'
import { useAnchoredPosition } from './positioning'
import { useEscapeToClose } from './useEscapeToClose'

export interface PopoverProps {
  open: boolean
  anchor: RefObject<HTMLElement | null>
  onClose: () => void
  title?: ReactNode
  align?: 'start' | 'end' | 'center'
  width?: number
  /** A menu of its own controls: the focus moves into it on opening and back to the anchor on closing. */
  takeFocus?: boolean
  children: ReactNode
}

export function Popover({ open, anchor, onClose, title, align = 'start', width = 280, takeFocus, children }: PopoverProps) {
  const panel = useRef<HTMLDivElement>(null)
  const place = useAnchoredPosition(open, anchor, panel, { align, shrink: true })
  useEscapeToClose(onClose, open)
  // Portalled to the end of the page, the panel is out of the tab order's reach from its anchor.
  useLayoutEffect(() => {
    const el = panel.current
    if (!takeFocus || !open || !el) return
    if (!el.contains(document.activeElement)) (focusableElements(el)[0] ?? el).focus({ preventScroll: true })
    return () => {
      const active = document.activeElement
      const lost = !active || active === document.body || el.contains(active)
      if (lost && anchor.current?.isConnected) anchor.current.focus({ preventScroll: true })
    }
  }, [takeFocus, open, anchor])
  useEffect(() => {
    if (!open) return
    const onDown = (e: PointerEvent) => {
      const t = e.target as Node
      if (panel.current?.contains(t) || anchor.current?.contains(t)) return
      onClose()
    }
    document.addEventListener('pointerdown', onDown, true)
    return () => document.removeEventListener('pointerdown', onDown, true)
  }, [open, anchor, onClose])
  if (!open) return null
  return createPortal(
    <div
      ref={panel}
      role="dialog"
      tabIndex={-1}
      aria-label={typeof title === 'string' ? title : undefined}
      className="ml-popover ml-fade-enter fixed z-[60] flex flex-col overflow-y-auto rounded-xl border border-divider bg-surface-2 text-fg shadow-pop"
      style={{
        width,
        left: place?.left ?? 0,
        top: place?.top ?? 0,
        maxHeight: place?.maxHeight,
        visibility: place ? 'visible' : 'hidden',
      }}
    >
      <div className="flex items-center gap-2 px-4 pt-3">
        <div className="flex-1 text-sm font-semibold">{title}</div>
        <CloseButton onClick={onClose} className="-me-2" />
      </div>
      <div className="px-4 pt-1 pb-4 text-sm">{children}</div>
    </div>,
    document.body,
  )
}
