// Placing floating panels inside the viewport: below (or above) an anchor, at a
// point, or under a rectangle. The pure placement functions take plain numbers so
// that they can be checked without a browser.
import { type RefObject, useLayoutEffect, useState } from 'react'

export interface Rect {
  left: number
  top: number
  right: number
  bottom: number
}
export interface Size {
  width: number
  height: number
}
export interface Placement {
  left: number
  top: number
  /** Set when the panel had to shrink to fit. */
  maxHeight?: number
}

/** The bottom of what the user can see: the visible viewport when the platform reports one (an on-screen keyboard shrinks it). */
export function visibleViewportBottom(): number {
  const vv = typeof window !== 'undefined' ? window.visualViewport : null
  return vv ? vv.offsetTop + vv.height : window.innerHeight
}

const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(v, Math.max(lo, hi)))

export interface AnchoredOptions {
  gap?: number
  margin?: number
  align?: 'start' | 'end' | 'center'
  shrink?: boolean
  rtl?: boolean
}

/** Below the anchor (above when it does not fit), aligned and kept inside the viewport's width. */
export function anchoredPlacement(anchor: Rect, panel: Size, viewport: Size, options: AnchoredOptions = {}): Placement {
  const { gap = 4, margin = 8, align = 'start', shrink = false, rtl = false } = options
  let left: number
  if (align === 'center') left = (anchor.left + anchor.right) / 2 - panel.width / 2
  else if ((align === 'start') !== rtl) left = anchor.left
  else left = anchor.right - panel.width
  left = clamp(left, margin, viewport.width - margin - panel.width)
  const below = viewport.height - margin - (anchor.bottom + gap)
  const above = anchor.top - gap - margin
  if (panel.height <= below) return { left, top: anchor.bottom + gap }
  if (panel.height <= above) return { left, top: anchor.top - gap - panel.height }
  if (!shrink) return { left, top: clamp(anchor.bottom + gap, margin, viewport.height - margin - panel.height) }
  return below >= above
    ? { left, top: anchor.bottom + gap, maxHeight: Math.max(0, below) }
    : { left, top: margin, maxHeight: Math.max(0, above) }
}

/** At a point, moved inside the viewport with the margin. */
export function pointPlacement(x: number, y: number, panel: Size, viewport: Size, margin = 8): Placement {
  return {
    left: clamp(x, margin, viewport.width - margin - panel.width),
    top: clamp(y, margin, viewport.height - margin - panel.height),
  }
}

/** The top of a panel placed right under a rectangle, or above it when there is no room below. */
export function placeBelow(panel: Size, rect: Rect, viewportHeight = visibleViewportBottom(), margin = 8): number {
  if (rect.bottom + panel.height <= viewportHeight - margin) return rect.bottom
  if (rect.top - panel.height >= margin) return rect.top - panel.height
  return clamp(rect.bottom, margin, viewportHeight - margin - panel.height)
}

const viewportSize = (): Size => ({ width: window.innerWidth, height: visibleViewportBottom() })
const isRtl = (el: Element) => getComputedStyle(el).direction === 'rtl'

/**
 * Keeps a panel placed against its anchor while open: on resize, on any scroll and
 * when the panel's size changes. Answers null until measured.
 */
export function useAnchoredPosition(
  open: boolean,
  anchor: RefObject<HTMLElement | null>,
  panel: RefObject<HTMLElement | null>,
  options: AnchoredOptions = {},
): Placement | null {
  const [placement, setPlacement] = useState<Placement | null>(null)
  const { gap, margin, align, shrink } = options
  useLayoutEffect(() => {
    if (!open) {
      setPlacement(null)
      return
    }
    const update = () => {
      const a = anchor.current
      const p = panel.current
      if (!a || !p) return
      const size = { width: p.offsetWidth, height: p.scrollHeight }
      setPlacement(anchoredPlacement(a.getBoundingClientRect(), size, viewportSize(), { gap, margin, align, shrink, rtl: isRtl(a) }))
    }
    update()
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(update)
    if (panel.current) ro?.observe(panel.current)
    window.addEventListener('resize', update)
    window.addEventListener('scroll', update, true)
    window.visualViewport?.addEventListener('resize', update)
    return () => {
      ro?.disconnect()
      window.removeEventListener('resize', update)
      window.removeEventListener('scroll', update, true)
      window.visualViewport?.removeEventListener('resize', update)
    }
  }, [open, anchor, panel, gap, margin, align, shrink])
  return placement
}

/** A panel opened at a point (a pointer position), kept inside the viewport. */
export function usePointPosition(
  point: { x: number; y: number } | null,
  panel: RefObject<HTMLElement | null>,
  { margin = 8 }: { margin?: number } = {},
): Placement | null {
  const [placement, setPlacement] = useState<Placement | null>(null)
  useLayoutEffect(() => {
    const p = panel.current
    if (!point || !p) {
      setPlacement(null)
      return
    }
    setPlacement(pointPlacement(point.x, point.y, { width: p.offsetWidth, height: p.offsetHeight }, viewportSize(), margin))
  }, [point, panel, margin])
  return placement
}
