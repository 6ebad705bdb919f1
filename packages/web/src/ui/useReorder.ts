// Reordering by pointer: a press becomes a drag after 8 px, the target follows the
// pointer, the scroll container scrolls near its edges, and Escape, a cancelled
// pointer or a lost window focus call the drag off.
import { useCallback, useEffect, useRef, useState } from 'react'
import type { PointerEvent as ReactPointerEvent } from 'react'
import { pushEscape } from './useEscapeToClose'

export const DRAG_SOURCE_CLASS = 'ml-drag-source'
export const DRAG_THRESHOLD_PX = 8
const EDGE_PX = 36
const SCROLL_STEP_PX = 8

export type Axis = 'vertical' | 'horizontal'

export interface ReorderDrag<T> {
  id: string
  target: T | null
  active: boolean
  pointerId: number
  element: HTMLElement
  start: { x: number; y: number }
  current: { x: number; y: number }
  scroller: HTMLElement | null
}

export interface ReorderOptions<T> {
  resolve: (id: string, x: number, y: number) => T | null
  /** Identifies a target, so the drag state changes only when the target does. */
  targetKey?: (target: T) => string
  onDrop: (id: string, target: T) => void
  enabled?: boolean
}

/** "before" when the point is above the element's middle (vertical) or before it in reading order (horizontal). */
export function dropSide(element: Element, x: number, y: number, axis: Axis = 'vertical'): 'before' | 'after' {
  const r = element.getBoundingClientRect()
  if (axis === 'vertical') return y < r.top + r.height / 2 ? 'before' : 'after'
  const mid = r.left + r.width / 2
  const rtl = getComputedStyle(element).direction === 'rtl'
  return (rtl ? x > mid : x < mid) ? 'before' : 'after'
}

/** Among the container's visible "data-reorder-id" elements, the one whose extent along the axis is nearest the point. */
export function nearestReorderTarget(container: Element, x: number, y: number, axis: Axis = 'vertical'): HTMLElement | null {
  let best: HTMLElement | null = null
  let bestDistance = Infinity
  for (const el of container.querySelectorAll<HTMLElement>('[data-reorder-id]')) {
    if (el.getClientRects().length === 0) continue
    const r = el.getBoundingClientRect()
    const [lo, hi, p] = axis === 'vertical' ? [r.top, r.bottom, y] : [r.left, r.right, x]
    const d = p < lo ? lo - p : p > hi ? p - hi : 0
    if (d < bestDistance) {
      best = el
      bestDistance = d
    }
  }
  return best
}

function scrollContainer(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const s = getComputedStyle(p)
    if (/(auto|scroll)/.test(s.overflowY + s.overflowX) && (p.scrollHeight > p.clientHeight || p.scrollWidth > p.clientWidth)) return p
  }
  return null
}

export function useReorder<T>({ resolve, targetKey, onDrop, enabled = true }: ReorderOptions<T>) {
  const [drag, setDrag] = useState<ReorderDrag<T> | null>(null)
  const dragRef = useRef<ReorderDrag<T> | null>(null)
  const ended = useRef(false)
  const teardown = useRef<(() => void) | null>(null)
  const opts = useRef({ resolve, targetKey, onDrop })
  opts.current = { resolve, targetKey, onDrop }

  useEffect(() => () => teardown.current?.(), [])

  const pressProps = useCallback(
    (id: string, { grip = false }: { grip?: boolean } = {}) => ({
      onPointerDown: (e: ReactPointerEvent<HTMLElement>) => {
        if (!enabled || dragRef.current) return
        if (e.pointerType === 'mouse' && e.button !== 0) return
        if (e.pointerType !== 'mouse' && !grip) return
        if ((e.target as Element).closest('[data-no-drag]')) return
        const element = e.currentTarget
        const root = document.documentElement
        const state: ReorderDrag<T> = {
          id, target: null, active: false, pointerId: e.pointerId, element,
          start: { x: e.clientX, y: e.clientY }, current: { x: e.clientX, y: e.clientY }, scroller: scrollContainer(element),
        }
        dragRef.current = state
        ended.current = false
        if (grip) {
          element.setPointerCapture?.(e.pointerId)
          element.style.touchAction = 'none'
        }
        let removeEscape: (() => void) | null = null
        let frame = 0

        const publish = () => setDrag(dragRef.current ? { ...dragRef.current } : null)
        const finish = (drop: boolean) => {
          const s = dragRef.current
          if (!s) return
          const wasActive = s.active
          teardown.current?.()
          if (drop && wasActive && s.target !== null) opts.current.onDrop(s.id, s.target)
          ended.current = wasActive
        }
        const autoScroll = () => {
          const s = dragRef.current
          if (!s?.active || !s.scroller) return
          const r = s.scroller.getBoundingClientRect()
          const { x, y } = s.current
          if (s.scroller.scrollHeight > s.scroller.clientHeight) {
            if (y < r.top + EDGE_PX) s.scroller.scrollTop -= SCROLL_STEP_PX
            else if (y > r.bottom - EDGE_PX) s.scroller.scrollTop += SCROLL_STEP_PX
          }
          if (s.scroller.scrollWidth > s.scroller.clientWidth) {
            if (x < r.left + EDGE_PX) s.scroller.scrollLeft -= SCROLL_STEP_PX
            else if (x > r.right - EDGE_PX) s.scroller.scrollLeft += SCROLL_STEP_PX
          }
          frame = requestAnimationFrame(autoScroll)
        }
        const onMove = (ev: PointerEvent) => {
          const s = dragRef.current
          if (!s || ev.pointerId !== s.pointerId) return
          if (ev.pointerType === 'mouse' && ev.buttons === 0) return finish(false)
          s.current = { x: ev.clientX, y: ev.clientY }
          let activated = false
          if (!s.active) {
            if (Math.hypot(ev.clientX - s.start.x, ev.clientY - s.start.y) <= DRAG_THRESHOLD_PX) return
            s.active = true
            root.classList.add('ml-reorder-active')
            s.element.classList.add(DRAG_SOURCE_CLASS)
            s.element.setPointerCapture?.(s.pointerId)
            getSelection()?.removeAllRanges()
            removeEscape = pushEscape(() => finish(false))
            frame = requestAnimationFrame(autoScroll)
            activated = true
          }
          const before = s.target
          s.target = opts.current.resolve(s.id, ev.clientX, ev.clientY)
          root.classList.toggle('ml-reorder-refused', s.target === null)
          const key = opts.current.targetKey
          const same = before === s.target || (key && before !== null && s.target !== null && key(before) === key(s.target))
          if (activated || !same) publish()
        }
        const onUp = (ev: PointerEvent) => ev.pointerId === dragRef.current?.pointerId && finish(true)
        const onCancel = (ev: PointerEvent) => ev.pointerId === dragRef.current?.pointerId && finish(false)
        const onBlur = () => finish(false)
        window.addEventListener('pointermove', onMove)
        window.addEventListener('pointerup', onUp)
        window.addEventListener('pointercancel', onCancel)
        window.addEventListener('blur', onBlur)
        teardown.current = () => {
          window.removeEventListener('pointermove', onMove)
          window.removeEventListener('pointerup', onUp)
          window.removeEventListener('pointercancel', onCancel)
          window.removeEventListener('blur', onBlur)
          cancelAnimationFrame(frame)
          removeEscape?.()
          root.classList.remove('ml-reorder-active', 'ml-reorder-refused')
          state.element.classList.remove(DRAG_SOURCE_CLASS)
          if (state.element.hasPointerCapture?.(state.pointerId)) state.element.releasePointerCapture(state.pointerId)
          if (grip) state.element.style.touchAction = ''
          dragRef.current = null
          teardown.current = null
          setDrag(null)
        }
      },
    }),
    [enabled],
  )

  /** True once after a press that was a drag (so its click is ignored). */
  const endedDrag = useCallback(() => {
    const was = ended.current
    ended.current = false
    return was
  }, [])

  return { drag, pressProps, endedDrag }
}
