// Touch swipes of the drawer of narrow windows: from the start edge (or on the list pane) a
// swipe opens the drawer, or closes the open item where one pane shows at a time; inside the
// drawer a swipe towards the start edge closes it. Sideways distances count towards the end
// edge, so right-to-left pages mirror them.
import { type TouchEvent as ReactTouchEvent, useEffect, useRef } from 'react'

export const EDGE_ZONE = 24
export const OPEN_DISTANCE = 60
export const OPEN_RATIO = 1.5
export const ABANDON_VERTICAL = 30
export const CLOSE_DISTANCE = 48

export type SwipeVerdict = 'pending' | 'counts' | 'abandoned'

/** An opening swipe, `dx` towards the end edge. */
export function openSwipeVerdict(dx: number, dy: number): SwipeVerdict {
  if (Math.abs(dy) > ABANDON_VERTICAL && Math.abs(dy) > Math.abs(dx)) return 'abandoned'
  if (dx >= OPEN_DISTANCE && dx > OPEN_RATIO * Math.abs(dy)) return 'counts'
  return 'pending'
}

/** A closing swipe in the drawer, `dx` towards the end edge (so negative towards the start). */
export const closeSwipeCounts = (dx: number, dy: number): boolean => -dx >= CLOSE_DISTANCE && Math.abs(dx) > Math.abs(dy)

const rtl = () => document.documentElement.dir === 'rtl'
const towardsEnd = (dx: number) => (rtl() ? -dx : dx)

/** Where an opening swipe may begin: near the start edge or on the list pane, never in a text field. */
export function openSwipeMayStart(target: EventTarget | null, x: number): boolean {
  const el = target instanceof Element ? target : null
  if (el?.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"]')) return false
  const fromStart = rtl() ? window.innerWidth - x : x
  return fromStart <= EDGE_ZONE || !!el?.closest('[data-region="list"]')
}

const point = (e: TouchEvent) => e.touches[0] ?? e.changedTouches[0]

/** The page-wide opening swipe while `enabled`; `onSwipe` opens the drawer or closes the item. */
export function useOpenSwipe(enabled: boolean, onSwipe: () => void): void {
  const latest = useRef(onSwipe)
  latest.current = onSwipe
  useEffect(() => {
    if (!enabled) return
    let start: { x: number; y: number } | null = null
    const onStart = (e: TouchEvent) => {
      const p = point(e)
      start = e.touches.length === 1 && p && openSwipeMayStart(e.target, p.clientX) ? { x: p.clientX, y: p.clientY } : null
    }
    const onMove = (e: TouchEvent) => {
      const p = point(e)
      if (!start || !p) return
      const verdict = openSwipeVerdict(towardsEnd(p.clientX - start.x), p.clientY - start.y)
      if (verdict === 'pending') return
      start = null
      if (verdict === 'counts') latest.current()
    }
    const onEnd = () => {
      start = null
    }
    window.addEventListener('touchstart', onStart, { passive: true })
    window.addEventListener('touchmove', onMove, { passive: true })
    window.addEventListener('touchend', onEnd)
    window.addEventListener('touchcancel', onEnd)
    return () => {
      window.removeEventListener('touchstart', onStart)
      window.removeEventListener('touchmove', onMove)
      window.removeEventListener('touchend', onEnd)
      window.removeEventListener('touchcancel', onEnd)
    }
  }, [enabled])
}

/** Touch handlers for the drawer's panel: a swipe towards the start edge closes it. */
export function useCloseSwipe(onClose: () => void) {
  const start = useRef<{ x: number; y: number } | null>(null)
  return {
    onTouchStart: (e: ReactTouchEvent) => {
      const p = e.touches[0]
      start.current = p && e.touches.length === 1 ? { x: p.clientX, y: p.clientY } : null
    },
    onTouchEnd: (e: ReactTouchEvent) => {
      const p = e.changedTouches[0]
      const s = start.current
      start.current = null
      if (s && p && closeSwipeCounts(towardsEnd(p.clientX - s.x), p.clientY - s.y)) onClose()
    },
  }
}
