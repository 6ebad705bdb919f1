// Hover hints. Shown at once on hover (never on devices without hover), kept inside
// the nearest clipping ancestors with a 4 px margin: shifted sideways, and flipped
// between below and above when one side has no room.
import { type ReactNode, useCallback, useLayoutEffect, useRef, useState } from 'react'
import { isTouchOnly } from '@/lib/inputProbes'

export type TooltipPosition = 'end' | 'start' | 'above' | 'below' | 'below-end' | 'below-start' | 'above-start' | 'above-end'

export interface TooltipProps {
  label: ReactNode
  /** A shortcut shown after the label. */
  keys?: string
  count?: number
  position?: TooltipPosition
  multiline?: boolean
  disabled?: boolean
  /** Hidden on windows at least 1024 px wide (large) or below 640 px (small). */
  hideAt?: 'large' | 'small'
  /** Lay the wrapper out inline (inside text) instead of as an inline-flex box. */
  inline?: boolean
  children: ReactNode
}

const POSITION_CLASSES: Record<TooltipPosition, string> = {
  below: 'top-full mt-1.5 start-1/2 ltr:-translate-x-1/2 rtl:translate-x-1/2',
  above: 'bottom-full mb-1.5 start-1/2 ltr:-translate-x-1/2 rtl:translate-x-1/2',
  'below-start': 'top-full mt-1.5 start-0',
  'below-end': 'top-full mt-1.5 end-0',
  'above-start': 'bottom-full mb-1.5 start-0',
  'above-end': 'bottom-full mb-1.5 end-0',
  end: 'start-full ms-1.5 top-1/2 -translate-y-1/2',
  start: 'end-full me-1.5 top-1/2 -translate-y-1/2',
}

const FLIP: Partial<Record<TooltipPosition, TooltipPosition>> = {
  below: 'above', above: 'below', 'below-start': 'above-start', 'above-start': 'below-start',
  'below-end': 'above-end', 'above-end': 'below-end',
}

const MARGIN = 4

/** The visible area the element may draw in: the viewport cut by its clipping ancestors. */
export function clipBox(el: Element): { left: number; top: number; right: number; bottom: number } {
  const box = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight }
  for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
    const style = getComputedStyle(p)
    if (style.overflowX !== 'visible' || style.overflowY !== 'visible') {
      const r = p.getBoundingClientRect()
      box.left = Math.max(box.left, r.left)
      box.top = Math.max(box.top, r.top)
      box.right = Math.min(box.right, r.right)
      box.bottom = Math.min(box.bottom, r.bottom)
    }
    if (style.position === 'fixed') break
  }
  return box
}

export function Tooltip({ label, keys, count, position = 'below', multiline, disabled, hideAt, inline, children }: TooltipProps) {
  const [shown, setShown] = useState(false)
  const [placed, setPlaced] = useState<{ position: TooltipPosition; shift: number }>({ position, shift: 0 })
  const tipRef = useRef<HTMLSpanElement>(null)

  const place = useCallback(() => {
    const tip = tipRef.current
    if (!tip) return
    let pos = position
    tip.style.translate = ''
    tip.className = tipClasses(pos, multiline, hideAt)
    let r = tip.getBoundingClientRect()
    const box = clipBox(tip.parentElement!)
    const flipped = FLIP[pos]
    if (flipped) {
      const below = pos.startsWith('below')
      const overflows = below ? r.bottom > box.bottom - MARGIN : r.top < box.top + MARGIN
      if (overflows) {
        const anchor = tip.parentElement!.getBoundingClientRect()
        const room = below ? anchor.top - box.top - MARGIN : box.bottom - MARGIN - anchor.bottom
        if (room >= r.height + 6) {
          pos = flipped
          tip.className = tipClasses(pos, multiline, hideAt)
          r = tip.getBoundingClientRect()
        }
      }
    }
    let shift = 0
    if (r.right > box.right - MARGIN) shift = box.right - MARGIN - r.right
    if (r.left + shift < box.left + MARGIN) shift = box.left + MARGIN - r.left
    tip.style.translate = shift ? `${shift}px 0` : ''
    setPlaced({ position: pos, shift })
  }, [position, multiline, hideAt])

  useLayoutEffect(() => {
    if (!shown) return
    place()
    const tip = tipRef.current
    if (!tip || typeof ResizeObserver === 'undefined') return
    const ro = new ResizeObserver(() => place())
    ro.observe(tip)
    return () => ro.disconnect()
  }, [shown, place, label])

  const show = (e: React.PointerEvent) => {
    if (disabled || e.pointerType !== 'mouse' || isTouchOnly()) return
    setShown(true)
  }

  return (
    <span
      className={`relative ${inline ? 'inline' : 'inline-flex'}`}
      onPointerEnter={show}
      onPointerLeave={() => setShown(false)}
      onPointerDown={() => setShown(false)}
    >
      {children}
      {shown && !disabled && (
        <span
          ref={tipRef}
          role="tooltip"
          data-position={placed.position}
          className={tipClasses(placed.position, multiline, hideAt)}
          style={placed.shift ? { translate: `${placed.shift}px 0` } : undefined}
        >
          <span>{label}</span>
          {count !== undefined && <span className="rounded bg-white/15 px-1 tabular-nums">{count}</span>}
          {keys && <kbd className="font-sans text-[11px] text-white/60">{keys}</kbd>}
        </span>
      )}
    </span>
  )
}

function tipClasses(pos: TooltipPosition, multiline?: boolean, hideAt?: 'large' | 'small'): string {
  const hide = hideAt === 'large' ? 'lg:hidden' : hideAt === 'small' ? 'max-sm:hidden' : ''
  const shape = multiline ? 'w-[260px] whitespace-normal text-center justify-center' : 'whitespace-nowrap'
  return `ml-tooltip ml-fade-enter pointer-events-none absolute z-[80] flex items-center gap-2 rounded-md bg-neutral-900/92 px-2 py-1 text-xs font-medium text-white shadow-pop dark:bg-neutral-700 ${shape} ${hide} ${POSITION_CLASSES[pos]}`
}
