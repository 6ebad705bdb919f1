// Small probes about the input devices: touch, text composition, the on-screen
// keyboard and element sizes.
import { type RefObject, createContext, useContext, useEffect, useState } from 'react'

/** The key event belongs to an input-method composition (CJK input and the like). */
export function isComposing(event: { isComposing?: boolean; keyCode?: number; nativeEvent?: { isComposing?: boolean } }): boolean {
  return Boolean(event.isComposing || event.nativeEvent?.isComposing || event.keyCode === 229)
}

const media = (query: string) => typeof matchMedia === 'function' && matchMedia(query).matches

/** Touch is supported and the primary pointer is not fine (a phone or tablet). */
export function isTouchOnlyDevice(): boolean {
  const touch = typeof navigator !== 'undefined' && (navigator.maxTouchPoints ?? 0) > 0
  return touch && !media('(pointer: fine)')
}

/** The device cannot hover. */
export function isTouchOnly(): boolean {
  return media('(hover: none)')
}

let suppressionEnabled = true

/** Switches the keyboard suppression of `suppressKeyboardOnce` on or off. */
export function setKeyboardSuppression(enabled: boolean): void {
  suppressionEnabled = enabled
}

/** On touch devices: focusing the field does not raise the on-screen keyboard for 400 ms. */
export function suppressKeyboardOnce(field: HTMLElement): void {
  if (!suppressionEnabled || !isTouchOnlyDevice()) return
  const previous = field.getAttribute('inputmode')
  field.setAttribute('inputmode', 'none')
  setTimeout(() => {
    if (previous === null) field.removeAttribute('inputmode')
    else field.setAttribute('inputmode', previous)
  }, 400)
}

function nearText(x: number, y: number): boolean {
  const doc = document as Document & { caretRangeFromPoint?: (x: number, y: number) => Range | null }
  let node: Node | null = null
  let offset = 0
  const pos = document.caretPositionFromPoint?.(x, y)
  if (pos) {
    node = pos.offsetNode
    offset = pos.offset
  } else {
    const range = doc.caretRangeFromPoint?.(x, y)
    if (range) {
      node = range.startContainer
      offset = range.startOffset
    }
  }
  if (!node || node.nodeType !== Node.TEXT_NODE) return false
  const text = node.textContent ?? ''
  for (const i of [offset - 1, offset]) {
    if (i < 0 || i >= text.length || /\s/.test(text[i])) continue
    const r = document.createRange()
    r.setStart(node, i)
    r.setEnd(node, i + 1)
    const box = r.getBoundingClientRect()
    const dx = Math.max(box.left - x, 0, x - box.right)
    const dy = Math.max(box.top - y, 0, y - box.bottom)
    if (Math.hypot(dx, dy) <= 12) return true
  }
  return false
}

/**
 * A long press (350 ms) on the field away from its text focuses it without the
 * on-screen keyboard. Returns the function that removes the listeners.
 */
export function longPressFocus(field: HTMLElement): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined
  const cancel = () => clearTimeout(timer)
  const down = (e: PointerEvent) => {
    cancel()
    const { clientX, clientY } = e
    timer = setTimeout(() => {
      if (!nearText(clientX, clientY)) suppressKeyboardOnce(field)
    }, 350)
  }
  field.addEventListener('pointerdown', down)
  field.addEventListener('pointerup', cancel)
  field.addEventListener('pointercancel', cancel)
  return () => {
    cancel()
    field.removeEventListener('pointerdown', down)
    field.removeEventListener('pointerup', cancel)
    field.removeEventListener('pointercancel', cancel)
  }
}

function scrollableAncestor(el: HTMLElement): HTMLElement {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const oy = getComputedStyle(p).overflowY
    if ((oy === 'auto' || oy === 'scroll') && p.scrollHeight > p.clientHeight) return p
  }
  return (document.scrollingElement as HTMLElement) ?? document.documentElement
}

/**
 * Whether the on-screen keyboard is open: the visible viewport is more than
 * 150 px shorter than the tallest height seen at this width. Publishes
 * --ml-stable-vh and, while open, --ml-app-h, and keeps the caret in view.
 */
export function useKeyboardOpen(): boolean {
  const [open, setOpen] = useState(false)
  useEffect(() => {
    const vv = window.visualViewport
    if (!vv) return
    const root = document.documentElement
    let width = vv.width
    let tallest = vv.height
    const update = () => {
      if (vv.width !== width) {
        width = vv.width
        tallest = vv.height
      }
      tallest = Math.max(tallest, vv.height)
      const isOpen = tallest - vv.height > 150
      root.style.setProperty('--ml-stable-vh', `${tallest}px`)
      if (isOpen) {
        root.style.setProperty('--ml-app-h', `${vv.height}px`)
        window.scrollTo(0, 0)
        const field = document.activeElement
        if (field instanceof HTMLElement) {
          const box = scrollableAncestor(field)
          const caret = window.getSelection()?.rangeCount ? window.getSelection()!.getRangeAt(0).getBoundingClientRect() : field.getBoundingClientRect()
          const limit = Math.min(box.getBoundingClientRect().bottom, vv.height) - 24
          if (caret.bottom > limit) box.scrollTop += caret.bottom - limit
          else if (caret.top < 24) box.scrollTop -= 24 - caret.top
        }
      } else root.style.removeProperty('--ml-app-h')
      setOpen(isOpen)
    }
    update()
    vv.addEventListener('resize', update)
    return () => vv.removeEventListener('resize', update)
  }, [])
  return open
}

/** The visible viewport's height and offset while active (null otherwise). */
export function useVisibleViewport(active: boolean): { height: number; offsetTop: number } | null {
  const [view, setView] = useState<{ height: number; offsetTop: number } | null>(null)
  useEffect(() => {
    const vv = window.visualViewport
    if (!active || !vv) {
      setView(null)
      return
    }
    const update = () => setView({ height: vv.height, offsetTop: vv.offsetTop })
    update()
    vv.addEventListener('resize', update)
    vv.addEventListener('scroll', update)
    return () => {
      vv.removeEventListener('resize', update)
      vv.removeEventListener('scroll', update)
    }
  }, [active])
  return view
}

function useContentSize(ref: RefObject<HTMLElement | null>, axis: 'width' | 'height'): number {
  const [size, setSize] = useState(0)
  useEffect(() => {
    const el = ref.current
    if (!el || typeof ResizeObserver === 'undefined') return
    const ro = new ResizeObserver(([entry]) => {
      const box = entry.contentBoxSize?.[0]
      setSize(box ? (axis === 'width' ? box.inlineSize : box.blockSize) : entry.contentRect[axis])
    })
    ro.observe(el)
    return () => ro.disconnect()
  }, [ref, axis])
  return size
}

/** The element's content width (box minus padding and borders). */
export const useElementWidth = (ref: RefObject<HTMLElement | null>) => useContentSize(ref, 'width')
/** The element's content height (box minus padding and borders). */
export const useElementHeight = (ref: RefObject<HTMLElement | null>) => useContentSize(ref, 'height')

/** Provided by the dashboard around each home widget (its widget record). */
export const WidgetContext = createContext<unknown>(null)

/** The surrounding dashboard widget; fails outside one. */
export function useWidget<T>(): T {
  const widget = useContext(WidgetContext)
  if (widget === null) throw new Error('Home widget outside the dashboard')
  return widget as T
}
