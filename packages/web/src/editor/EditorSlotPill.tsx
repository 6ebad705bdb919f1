// Small shared pieces of the editor's chrome: a pill button that slides out its
// label and shortcut on hover, and the side panel the outline and the
// connections panel are built from.
import { X, type Icon } from '@phosphor-icons/react'
import { useEffect, type ReactNode } from 'react'

export const COUNT_PILL_CLASS = 'inline-flex min-w-5 items-center justify-center rounded-full bg-fg/8 px-1.5 text-xs font-medium text-fg-muted'
export const PANEL_ROW_CLASS = 'flex w-full items-center gap-2 rounded-md px-2 py-1 text-start text-sm hover:bg-surface-0'

export interface SlotButtonProps {
  icon: Icon
  label: string
  shortcut?: string
  active?: boolean
  onClick: () => void
}

export function SlotButton({ icon: I, label, shortcut, active, onClick }: SlotButtonProps) {
  return (
    <button
      type="button"
      aria-label={label}
      aria-pressed={active}
      onClick={onClick}
      className={`group inline-flex h-8 items-center gap-1 overflow-hidden rounded-full border border-divider px-2 text-sm ${active ? 'bg-accent/12 text-accent' : 'bg-surface-1 text-fg-muted hover:text-fg'}`}
    >
      <I size={16} />
      <span className="max-w-0 overflow-hidden whitespace-nowrap opacity-0 transition-all duration-150 group-hover:max-w-48 group-hover:opacity-100 group-focus-visible:max-w-48 group-focus-visible:opacity-100">
        {label}
        {shortcut ? <span className="ms-1 text-xs text-fg-muted">{shortcut}</span> : null}
      </span>
    </button>
  )
}

export interface SidePanelProps {
  icon: Icon
  title: string
  count?: number
  closeLabel: string
  closeShortcut?: string
  onClose: () => void
  children: ReactNode
}

export function SidePanel({ icon: I, title, count, closeLabel, closeShortcut, onClose, children }: SidePanelProps) {
  useEffect(() => {
    // After the body (its own popups keep their Escape) and before the workspace's keys on the
    // window, which would take the same press on to close the item.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return
      e.preventDefault()
      e.stopPropagation()
      onClose()
    }
    document.addEventListener('keydown', onKey)
    return () => document.removeEventListener('keydown', onKey)
  }, [onClose])
  return (
    <aside role="complementary" aria-label={title} className="flex w-72 max-w-[75vw] flex-col rounded-xl border border-divider bg-surface-1 shadow-pop">
      <div className="flex items-center gap-2 px-3 py-2">
        <I size={16} className="text-fg-muted" />
        <span className="flex-1 text-sm font-semibold">{title}</span>
        {count !== undefined ? <span className={COUNT_PILL_CLASS}>{count}</span> : null}
        <button type="button" aria-label={closeLabel} title={closeShortcut ? `${closeLabel} (${closeShortcut})` : closeLabel} onClick={onClose} className="rounded-md p-1 text-fg-muted hover:bg-surface-0 hover:text-fg">
          <X size={14} />
        </button>
      </div>
      <div className="overflow-y-auto px-1 pb-2" style={{ maxHeight: 'min(55vh, 360px)' }}>
        {children}
      </div>
    </aside>
  )
}
