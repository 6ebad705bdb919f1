// The strip between two panes. A press starts a drag that counts only past 4 px; the width
// follows the pointer within the pane's bounds, a drag far enough past the collapsing bound arms
// a snap, and a press without movement is a click that collapses. Escape during a drag puts the
// width back. A collapsed pane's strip expands it on a click or a drag towards the opening side.
import { type KeyboardEvent, type PointerEvent, useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { DRAG_THRESHOLD, EXPAND_DRAG, KEY_STEP, SNAP_BEYOND, clamp } from './paneLayout'

export interface ResizeStripProps {
  /** Names the strip for tests and styles: "sidebar", "list" or "dock". */
  pane: string
  width: number
  min: number
  max: number
  collapsed: boolean
  /** 1 when dragging towards the end edge widens the pane, -1 for a pane on the end side (the dock). */
  direction?: 1 | -1
  onWidth(width: number): void
  onCollapse(): void
  onExpand(): void
  /** The badge once a snap is armed, and the label of a collapsed strip. */
  collapseLabel: string
  expandLabel: string
}

interface Drag {
  pointerId: number
  startX: number
  startWidth: number
  /** Pointer x to width: the pane's direction, mirrored in a right-to-left page. */
  sign: number
  moved: boolean
  armed: boolean
}

export function ResizeStrip(props: ResizeStripProps) {
  const { t } = useTranslation('notes')
  const { pane, width, min, max, collapsed, direction = 1 } = props
  const drag = useRef<Drag | null>(null)
  const [badge, setBadge] = useState<string | null>(null)
  const latest = useRef(props)
  latest.current = props

  // Escape ends a drag where it began; the pointer's release afterwards does nothing.
  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      const d = drag.current
      if (e.key !== 'Escape' || !d) return
      e.preventDefault()
      e.stopPropagation()
      drag.current = null
      setBadge(null)
      if (!latest.current.collapsed) latest.current.onWidth(d.startWidth)
    }
    window.addEventListener('keydown', onKey, true)
    return () => window.removeEventListener('keydown', onKey, true)
  }, [])

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return
    e.preventDefault()
    e.currentTarget.setPointerCapture?.(e.pointerId)
    const rtl = getComputedStyle(e.currentTarget).direction === 'rtl'
    drag.current = { pointerId: e.pointerId, startX: e.clientX, startWidth: width, sign: rtl ? -direction : direction, moved: false, armed: false }
  }

  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current
    if (!d || d.pointerId !== e.pointerId) return
    const dx = (e.clientX - d.startX) * d.sign
    if (!d.moved && Math.abs(dx) <= DRAG_THRESHOLD) return
    d.moved = true
    if (collapsed) return
    const raw = d.startWidth + dx
    // The dock collapses past its maximum (its strip works mirror-wise), the others past their minimum.
    d.armed = direction === 1 ? raw < min - SNAP_BEYOND : raw > max + SNAP_BEYOND
    const next = Math.round(clamp(min, raw, max))
    props.onWidth(next)
    setBadge(d.armed ? props.collapseLabel : `${next}px`)
  }

  const onPointerUp = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current
    if (!d || d.pointerId !== e.pointerId) return
    drag.current = null
    setBadge(null)
    const dx = (e.clientX - d.startX) * d.sign
    if (collapsed) {
      if (!d.moved || dx > EXPAND_DRAG) props.onExpand()
      return
    }
    if (d.armed) {
      // The pane comes back at the width it had before the drag.
      props.onWidth(d.startWidth)
      props.onCollapse()
    } else if (!d.moved) props.onCollapse()
  }

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault()
      if (collapsed) props.onExpand()
      else props.onCollapse()
    } else if ((e.key === 'ArrowLeft' || e.key === 'ArrowRight') && !collapsed) {
      e.preventDefault()
      const rtl = getComputedStyle(e.currentTarget).direction === 'rtl'
      const towardsEnd = (e.key === 'ArrowRight') !== rtl
      props.onWidth(clamp(min, width + (towardsEnd ? KEY_STEP : -KEY_STEP) * direction, max))
    }
  }

  const label = collapsed ? props.expandLabel : t('paneResize.hintCollapse')
  return (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      aria-valuenow={collapsed ? undefined : width}
      aria-valuemin={min}
      aria-valuemax={Math.round(max)}
      title={label}
      tabIndex={0}
      data-strip={pane}
      data-collapsed={collapsed ? 'true' : undefined}
      className="group relative w-1.5 shrink-0 cursor-col-resize touch-none bg-transparent outline-none hover:bg-[rgb(var(--ml-accent)/0.25)] focus-visible:bg-[rgb(var(--ml-accent)/0.4)]"
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={() => {
        drag.current = null
        setBadge(null)
      }}
      onKeyDown={onKeyDown}
    >
      {badge !== null && (
        <span
          data-testid={`${pane}-resize-badge`}
          className="pointer-events-none absolute top-1/2 start-2 z-50 rounded bg-[rgb(var(--ml-surface-2))] px-1.5 py-0.5 text-xs whitespace-nowrap text-[rgb(var(--ml-text))] shadow"
        >
          {badge}
        </span>
      )}
    </div>
  )
}
