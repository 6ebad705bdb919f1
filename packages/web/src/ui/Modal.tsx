// Dialogs: a dimmed full-window backdrop with a centred dialog that holds focus,
// closes on Escape (through the Escape stack) and on a press on the backdrop, and
// gives focus back to the element that had it.
import type { Icon } from '@phosphor-icons/react'
import { type ReactNode, createContext, useContext, useEffect, useId, useLayoutEffect, useRef } from 'react'
import { createPortal } from 'react-dom'
import { CloseButton } from './Button'
import { focusableElements } from './domTargets'
import { useEscapeToClose } from './useEscapeToClose'

export type ModalWidth = 'sm' | 'md' | 'lg' | 'xl'

const WIDTH_CLASSES: Record<ModalWidth, string> = {
  sm: 'max-w-sm',
  md: 'max-w-md',
  lg: 'max-w-2xl',
  xl: 'max-w-4xl',
}

export interface ModalProps {
  onClose?: () => void
  title?: ReactNode
  icon?: Icon
  /** Colour classes of the title icon. */
  iconClassName?: string
  subtitle?: ReactNode
  /** 'none': no header at all (a dialog whose first row is its own, such as a search field). */
  header?: 'inline' | 'bar' | 'none'
  /** The dialog's name when it has no title. */
  label?: string
  /** z-index of the layer (dialogs over dialogs take a higher one). */
  layer?: number
  escape?: boolean
  closeOnBackdrop?: boolean
  /** Render only the content in place: no backdrop, no Escape entry, no focus handling. */
  embedded?: boolean
  width?: ModalWidth
  className?: string
  children?: ReactNode
}

const WideContext = createContext(false)

export function Modal({
  onClose, title, icon: IconComp, iconClassName = 'text-accent', subtitle, header = 'inline', layer = 50, escape = true,
  closeOnBackdrop = true, embedded, width = 'md', className = '', label, children,
}: ModalProps) {
  const titleId = useId()
  const dialogRef = useRef<HTMLDivElement>(null)
  const canClose = Boolean(onClose)
  const wide = width === 'lg' || width === 'xl'

  useEscapeToClose(() => onClose?.(), !embedded && escape && canClose)

  // Focus moves in when it is not already inside, and goes back to its opener on close.
  useLayoutEffect(() => {
    if (embedded) return
    const dialog = dialogRef.current
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null
    if (dialog && !dialog.contains(document.activeElement)) dialog.focus({ preventScroll: true })
    return () => {
      const active = document.activeElement
      const focusLeftWithUs = !active || active === document.body || (dialog?.contains(active) ?? false)
      if (opener && opener.isConnected && opener !== document.body && focusLeftWithUs) opener.focus({ preventScroll: true })
    }
  }, [embedded])

  // Tab and Shift-Tab cycle inside the dialog.
  useEffect(() => {
    const dialog = dialogRef.current
    if (embedded || !dialog) return
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key !== 'Tab' || e.defaultPrevented) return
      const items = focusableElements(dialog)
      e.preventDefault()
      if (items.length === 0) return
      const i = items.indexOf(document.activeElement as HTMLElement)
      const next = e.shiftKey ? (i <= 0 ? items.length - 1 : i - 1) : i < 0 || i === items.length - 1 ? 0 : i + 1
      items[next].focus()
    }
    dialog.addEventListener('keydown', onKeyDown)
    return () => dialog.removeEventListener('keydown', onKeyDown)
  }, [embedded])

  const head = header !== 'none' && (title || IconComp || canClose) && (
    <div
      className={
        header === 'bar'
          ? 'flex items-center gap-3 border-b border-divider bg-surface-1 px-5 py-3'
          : 'flex items-start gap-3 px-6 pt-5'
      }
    >
      {IconComp && (
        <span className={`mt-0.5 flex size-9 shrink-0 items-center justify-center rounded-full bg-current/10 ${iconClassName}`}>
          <IconComp aria-hidden="true" size={20} weight="duotone" />
        </span>
      )}
      <div className="min-w-0 flex-1 pt-0.5">
        {title && (
          <h2 id={titleId} className="text-[15px] leading-snug font-semibold text-fg">
            {title}
          </h2>
        )}
        {subtitle && <p className="mt-0.5 text-sm text-fg-muted">{subtitle}</p>}
      </div>
      {canClose && <CloseButton onClick={() => onClose?.()} className="-me-2 -mt-1" />}
    </div>
  )

  if (embedded) {
    return (
      <WideContext.Provider value={wide}>
        <div className={`flex flex-col ${className}`}>{head}{children}</div>
      </WideContext.Provider>
    )
  }

  return createPortal(
    <div
      className="ml-modal-backdrop ml-fade-enter fixed inset-0 flex items-center justify-center bg-[rgb(var(--ml-backdrop))] p-4"
      style={{ zIndex: layer }}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && closeOnBackdrop && canClose) onClose?.()
      }}
    >
      <div
        ref={dialogRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby={title && header !== 'none' ? titleId : undefined}
        aria-label={title && header !== 'none' ? undefined : label}
        tabIndex={-1}
        className={`ml-modal ml-dialog-enter flex max-h-[calc(100dvh-2rem)] w-full flex-col overflow-hidden rounded-xl border border-divider bg-surface-2 text-fg shadow-dialog outline-none ${WIDTH_CLASSES[width]} ${className}`}
      >
        <WideContext.Provider value={wide}>
          {head}
          <div className="flex min-h-0 flex-1 flex-col overflow-y-auto">{children}</div>
        </WideContext.Provider>
      </div>
    </div>,
    document.body,
  )
}

/** The content area of a dialog, with the dialog's inner spacing. */
export function ModalBody({ children, className = '' }: { children: ReactNode; className?: string }) {
  return <div className={`px-6 py-4 text-sm text-fg-soft ${className}`}>{children}</div>
}

/** The button row at a dialog's foot: two columns on narrow dialogs, right-aligned on wide ones. */
export function ModalActions({ bar, children, stacked }: { bar?: boolean; stacked?: boolean; children: ReactNode }) {
  const wide = useContext(WideContext)
  const layout = stacked
    ? 'flex flex-col gap-2 [&>*]:w-full'
    : wide
      ? 'flex flex-wrap items-center justify-end gap-2'
      : 'grid grid-cols-2 gap-2 [&>*:only-child]:col-span-2'
  return (
    <div className={`${layout} ${bar ? 'mt-auto border-t border-divider bg-surface-1 px-5 py-3' : 'px-6 pt-2 pb-5'}`}>
      {children}
    </div>
  )
}
