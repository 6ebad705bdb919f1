// Rows and tiles of a list. Above 100 entries only those within 800 px of the
// visible part of the scrolling container are drawn in full (one shared
// intersection observer per container); the others are placeholders of the
// row's last measured height that keep its handlers, id and accessible label.
import { type DragEvent, type KeyboardEvent, type MouseEvent, type ReactNode, type RefObject, useEffect, useLayoutEffect, useRef, useState } from 'react'

export const WINDOWED_ABOVE = 100
const MARGIN = '800px 0px 800px 0px'

interface Shared {
  observer: IntersectionObserver
  callbacks: Map<Element, (visible: boolean) => void>
}
const observers = new WeakMap<Element, Shared>()

function sharedObserver(container: Element): Shared | null {
  if (typeof IntersectionObserver === 'undefined') return null
  let s = observers.get(container)
  if (!s) {
    const callbacks = new Map<Element, (visible: boolean) => void>()
    const observer = new IntersectionObserver(
      (entries) => {
        for (const e of entries) callbacks.get(e.target)?.(e.isIntersecting)
      },
      { root: container, rootMargin: MARGIN },
    )
    s = { observer, callbacks }
    observers.set(container, s)
  }
  return s
}

/**
 * One resize observer per container for the drawn rows' heights: it reports them after the
 * frame's own layout, where reading each row's box as it was drawn laid the list out once more
 * inside the drawing's task.
 */
const sizeObservers = new WeakMap<Element, { observer: ResizeObserver; callbacks: Map<Element, (height: number) => void> }>()

function sharedSizeObserver(container: Element) {
  if (typeof ResizeObserver === 'undefined') return null
  let s = sizeObservers.get(container)
  if (!s) {
    const callbacks = new Map<Element, (height: number) => void>()
    const observer = new ResizeObserver((entries) => {
      for (const e of entries) {
        const box = e.borderBoxSize?.[0]
        callbacks.get(e.target)?.(box ? box.blockSize : e.target.getBoundingClientRect().height)
      }
    })
    s = { observer, callbacks }
    sizeObservers.set(container, s)
  }
  return s
}

// Last measured heights per layout key, then per item.
const heights = new Map<string, Map<string, number>>()

export function measuredHeight(layoutKey: string, id: string): number | undefined {
  return heights.get(layoutKey)?.get(id)
}

function remember(layoutKey: string, id: string, h: number) {
  if (!(h > 0)) return
  let m = heights.get(layoutKey)
  if (!m) heights.set(layoutKey, (m = new Map()))
  m.set(id, h)
}

export interface RowHandlers {
  onClick: (e: MouseEvent<HTMLElement>) => void
  onContextMenu?: (e: MouseEvent<HTMLElement>) => void
  /** The middle button: its press is swallowed, its click opens the row in a tab. */
  onMouseDown?: (e: MouseEvent<HTMLElement>) => void
  onAuxClick?: (e: MouseEvent<HTMLElement>) => void
  onDragStart?: (e: DragEvent<HTMLElement>) => void
  onKeyDown?: (e: KeyboardEvent<HTMLElement>) => void
}

export interface RowEntry {
  id: string
  label: string
  handlers: RowHandlers
  selected?: boolean
  /** Ticked in selection mode. */
  ticked?: boolean
  /** The row can be dragged (its drag data comes from its handler). */
  draggable?: boolean
  /** The target of an open context menu: drawn in full wherever it is. */
  pinnedOpen?: boolean
  /** The item's colour as CSS variables (looks' `noteTintVars`). */
  tint?: Record<string, string>
  render: () => ReactNode
}

interface WindowedProps {
  entry: RowEntry
  container: RefObject<HTMLElement | null>
  windowed: boolean
  layoutKey: string
  fallbackHeight: number
  className: string
}

const rowProps = (entry: RowEntry, className: string) => ({
  role: 'option' as const,
  'aria-selected': !!entry.selected,
  'aria-label': entry.label,
  'data-item-id': entry.id,
  'data-ticked': entry.ticked ? 'true' : undefined,
  draggable: entry.draggable || undefined,
  tabIndex: entry.selected ? 0 : -1,
  className,
  style: entry.tint,
  // A tinted background gives way to the selection's.
  'data-tint': entry.tint?.['--ml-note-tint'] && !entry.selected ? '' : undefined,
  ...entry.handlers,
})

function WindowedRow({ entry, container, windowed, layoutKey, fallbackHeight, className }: WindowedProps) {
  const ref = useRef<HTMLDivElement>(null)
  const [near, setNear] = useState(!windowed)
  const focusAfterDraw = useRef(false)
  const drawn = !windowed || near || !!entry.pinnedOpen

  useEffect(() => {
    const el = ref.current
    const root = container.current
    if (!windowed || !el || !root) return
    const shared = sharedObserver(root)
    if (!shared) {
      setNear(true)
      return
    }
    shared.callbacks.set(el, (visible) => {
      if (visible) return setNear(true)
      // Leaving the window: measured, then a placeholder, unless it holds the focus or is dragged.
      if (el.contains(document.activeElement) || el.matches('[data-dragging]')) return
      remember(layoutKey, entry.id, el.getBoundingClientRect().height)
      setNear(false)
    })
    shared.observer.observe(el)
    return () => {
      shared.callbacks.delete(el)
      shared.observer.unobserve(el)
    }
  }, [windowed, container, layoutKey, entry.id, drawn])

  useLayoutEffect(() => {
    if (!drawn || !ref.current) return
    if (!container.current || !sharedSizeObserver(container.current)) remember(layoutKey, entry.id, ref.current.getBoundingClientRect().height)
    if (focusAfterDraw.current) {
      focusAfterDraw.current = false
      ref.current.focus()
    }
  })

  useEffect(() => {
    const el = ref.current
    const root = container.current
    const sizes = drawn && el && root ? sharedSizeObserver(root) : null
    if (!sizes || !el) return
    sizes.callbacks.set(el, (height) => remember(layoutKey, entry.id, height))
    sizes.observer.observe(el)
    return () => {
      sizes.callbacks.delete(el)
      sizes.observer.unobserve(el)
    }
  }, [drawn, container, layoutKey, entry.id])

  if (drawn) {
    return (
      <div ref={ref} {...rowProps(entry, className)}>
        {entry.render()}
      </div>
    )
  }
  return (
    <div
      ref={ref}
      {...rowProps(entry, className)}
      data-placeholder=""
      style={{ ...entry.tint, height: measuredHeight(layoutKey, entry.id) ?? fallbackHeight }}
      onFocus={() => {
        focusAfterDraw.current = true
        setNear(true)
      }}
    />
  )
}

export interface ItemRowsProps {
  entries: readonly RowEntry[]
  container: RefObject<HTMLElement | null>
  /** Grid or list, compact rows, the preferences, locked state and selection mode. */
  layoutKey: string
  compact?: boolean
}

export function ItemRows({ entries, container, layoutKey, compact }: ItemRowsProps) {
  const windowed = entries.length > WINDOWED_ABOVE
  return (
    <>
      {entries.map((e) => (
        <WindowedRow
          key={e.id}
          entry={e}
          container={container}
          windowed={windowed}
          layoutKey={layoutKey}
          fallbackHeight={compact ? 40 : 112}
          className={`ml-list-row flex cursor-pointer flex-col gap-0.5 border-b border-divider px-3 py-2 outline-none focus-visible:bg-accent/10 ${e.selected || e.ticked ? 'bg-accent/15' : 'hover:bg-fg/5'}`}
        />
      ))}
    </>
  )
}

export function ItemGrid({ entries, container, layoutKey }: ItemRowsProps) {
  const windowed = entries.length > WINDOWED_ABOVE
  return (
    <div className="grid grid-cols-[repeat(auto-fill,minmax(180px,1fr))] gap-2 p-2">
      {entries.map((e) => (
        <WindowedRow
          key={e.id}
          entry={e}
          container={container}
          windowed={windowed}
          layoutKey={layoutKey}
          fallbackHeight={180}
          className={`ml-list-tile flex min-h-[132px] cursor-pointer flex-col gap-1 rounded-lg border border-divider p-3 outline-none focus-visible:ring-2 focus-visible:ring-accent ${e.selected || e.ticked ? 'bg-accent/15' : 'bg-surface-2 hover:bg-fg/5'}`}
        />
      ))}
    </div>
  )
}
