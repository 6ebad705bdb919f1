// The context menu: opened at the pointer (or from the keyboard), kept inside the
// window 8 px from every edge, driven by arrows, Home, End, Enter, Space and pick
// keys, and closed by Escape, a press outside, a scroll outside or a width change.
import { Check, type Icon } from '@phosphor-icons/react'
import { type ReactNode, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react'
import { createPortal } from 'react-dom'
import { isTouchOnly } from '@/lib/inputProbes'
import { isSyntheticPointer } from './domTargets'
import type { Rect, Size } from './positioning'
import { useEscapeToClose } from './useEscapeToClose'

export interface ContextMenuAction {
  kind?: 'action'
  label: ReactNode
  icon?: Icon
  onSelect: () => void
  disabled?: boolean
  destructive?: boolean
  success?: boolean
  checked?: boolean
  /** Display text of a shortcut, shown at the end. */
  shortcut?: string
  /** A key that selects the action while the menu is open. */
  pick?: string
}
export type ContextMenuItem =
  | { kind: 'separator' }
  | { kind: 'header'; label: ReactNode; keepCase?: boolean }
  | ContextMenuAction

export interface ContextMenuState {
  x: number
  y: number
  items: ContextMenuItem[]
  keyboard: boolean
  /** A rectangle the menu must not cover. */
  clear?: () => Rect | null
  alignEnd: boolean
  /** What had focus when the menu opened. */
  opener: HTMLElement | null
}

const MARGIN = 8
const MIN_WIDTH = 160

const isAction = (item: ContextMenuItem): item is ContextMenuAction => item.kind === undefined || item.kind === 'action'
const enabledIndexes = (items: ContextMenuItem[]) =>
  items.flatMap((item, i) => (isAction(item) && !item.disabled ? [i] : []))

/**
 * Where the menu goes: at the point (its end edge there with alignEnd), under the
 * clear rectangle (above it when only that fits with 8 px to spare), then moved
 * inside the viewport with an 8 px margin.
 */
export function menuPlacement(
  point: { x: number; y: number },
  menu: Size,
  viewport: Size,
  { alignEnd = false, rtl = false, clear }: { alignEnd?: boolean; rtl?: boolean; clear?: Rect | null } = {},
): { left: number; top: number; maxHeight: number } {
  const maxHeight = viewport.height - 2 * MARGIN
  const height = Math.min(menu.height, maxHeight)
  const endAtPoint = alignEnd !== rtl
  let left = endAtPoint ? point.x - menu.width : point.x
  let top = point.y
  if (clear) {
    top = clear.bottom
    if (top + height > viewport.height - MARGIN && clear.top - height >= MARGIN) top = clear.top - height
  }
  left = Math.max(MARGIN, Math.min(left, viewport.width - MARGIN - menu.width))
  top = Math.max(MARGIN, Math.min(top, viewport.height - MARGIN - height))
  return { left, top, maxHeight }
}

let lastOutsidePress: { target: EventTarget | null; time: number } | null = null

/** True once when a press that closed a context menu landed inside `element` less than 1,000 ms ago. */
export function consumeLongPress(element: Element | null): boolean {
  const press = lastOutsidePress
  if (!press || !element || !(press.target instanceof Node)) return false
  if (Date.now() - press.time >= 1000 || !element.contains(press.target)) return false
  lastOutsidePress = null
  return true
}

type OpenEvent = Pick<Event, 'preventDefault' | 'stopPropagation'> & {
  clientX?: number
  clientY?: number
  currentTarget?: EventTarget | null
  target?: EventTarget | null
}

export function useContextMenu() {
  const [state, setState] = useState<ContextMenuState | null>(null)
  const open = useCallback(
    (event: OpenEvent, items: ContextMenuItem[], keyboard = false, clear?: () => Rect | null, alignEnd = false) => {
      if (items.length === 0) return
      event.preventDefault()
      event.stopPropagation()
      let x = event.clientX ?? 0
      let y = event.clientY ?? 0
      const source = (event.currentTarget ?? event.target) as Element | null
      if (keyboard || (x === 0 && y === 0 && source instanceof Element)) {
        const r = source instanceof Element ? source.getBoundingClientRect() : null
        if (r) {
          const rtl = getComputedStyle(source as Element).direction === 'rtl'
          x = alignEnd !== rtl ? r.right : r.left
          y = r.bottom
        }
      }
      const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null
      setState({ x, y, items, keyboard, clear, alignEnd, opener })
    },
    [],
  )
  const close = useCallback(() => setState(null), [])
  /**
   * For a button that opens the menu: its press closes the open menu before its click
   * arrives (the press lands outside the menu), so that click must not open it again.
   */
  const toggle = useCallback(
    (event: OpenEvent, items: ContextMenuItem[], keyboard = false, clear?: () => Rect | null, alignEnd = false) => {
      const source = event.currentTarget ?? event.target
      if (consumeLongPress(source instanceof Element ? source : null)) return
      if (state) setState(null)
      else open(event, items, keyboard, clear, alignEnd)
    },
    [open, state],
  )
  return { state, open, close, toggle }
}

export function ContextMenu({ state, onClose }: { state: ContextMenuState | null; onClose: () => void }) {
  if (!state) return null
  return <OpenMenu state={state} onClose={onClose} />
}

function OpenMenu({ state, onClose }: { state: ContextMenuState; onClose: () => void }) {
  const menuRef = useRef<HTMLDivElement>(null)
  const { items, keyboard } = state
  const enabled = enabledIndexes(items)
  const [highlight, setHighlight] = useState<number | null>(keyboard ? (enabled[0] ?? null) : null)
  const [place, setPlace] = useState<{ left: number; top: number; maxHeight: number } | null>(null)
  const closeRef = useRef(onClose)
  closeRef.current = onClose

  useEscapeToClose(onClose)

  const reposition = useCallback(() => {
    const menu = menuRef.current
    if (!menu) return
    const rtl = getComputedStyle(menu).direction === 'rtl'
    // The whole content plus the borders, even while a max height clips it.
    const size = { width: Math.max(menu.offsetWidth, MIN_WIDTH), height: menu.scrollHeight + menu.offsetHeight - menu.clientHeight }
    setPlace(
      menuPlacement({ x: state.x, y: state.y }, size, { width: window.innerWidth, height: window.innerHeight }, {
        alignEnd: state.alignEnd,
        rtl,
        clear: state.clear?.() ?? null,
      }),
    )
  }, [state])

  useLayoutEffect(reposition, [reposition])

  // Focus moves into a keyboard-opened menu and back to its opener afterwards.
  // (It is hidden until placed, and a hidden element cannot take focus.)
  const placed = place !== null
  useLayoutEffect(() => {
    const menu = menuRef.current
    if (!keyboard || !menu || !placed) return
    menu.focus({ preventScroll: true })
    const opener = state.opener
    return () => {
      const active = document.activeElement
      if (opener?.isConnected && (!active || active === document.body || menu.contains(active))) opener.focus({ preventScroll: true })
    }
  }, [keyboard, state.opener, placed])

  // Closing from outside: presses, other context menus, scrolls, width changes.
  useEffect(() => {
    const inside = (t: EventTarget | null) => t instanceof Node && (menuRef.current?.contains(t) ?? false)
    let width = window.innerWidth
    let keptWidthAt = -Infinity
    const onPointerDown = (e: PointerEvent) => {
      if (inside(e.target)) return
      lastOutsidePress = { target: e.target, time: Date.now() }
      closeRef.current()
    }
    const onContextMenu = (e: MouseEvent) => {
      if (inside(e.target)) return
      if (isTouchOnly() && isSyntheticPointer(e)) return
      closeRef.current()
    }
    const onScroll = (e: Event) => {
      if (inside(e.target)) return
      if (performance.now() - keptWidthAt < 600) {
        reposition()
        return
      }
      closeRef.current()
    }
    const onResize = () => {
      if (window.innerWidth !== width) {
        width = window.innerWidth
        closeRef.current()
        return
      }
      keptWidthAt = performance.now()
      reposition()
    }
    document.addEventListener('pointerdown', onPointerDown, true)
    document.addEventListener('contextmenu', onContextMenu, true)
    document.addEventListener('scroll', onScroll, true)
    window.addEventListener('resize', onResize)
    return () => {
      document.removeEventListener('pointerdown', onPointerDown, true)
      document.removeEventListener('contextmenu', onContextMenu, true)
      document.removeEventListener('scroll', onScroll, true)
      window.removeEventListener('resize', onResize)
    }
  }, [reposition])

  const select = useCallback(
    (i: number) => {
      const item = items[i]
      if (!item || !isAction(item) || item.disabled) return
      onClose()
      item.onSelect()
    },
    [items, onClose],
  )

  // Keys act while the menu is open, wherever focus is.
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.isComposing || e.key === 'Escape') return
      // Tab leaves the menu: closed first, so its keys stop acting and focus moves on from its opener.
      if (e.key === 'Tab') {
        closeRef.current()
        return
      }
      const list = enabledIndexes(items)
      if (list.length === 0) return
      const at = highlight === null ? -1 : list.indexOf(highlight)
      let next: number | null = null
      if (e.key === 'ArrowDown') next = list[(at + 1) % list.length]
      else if (e.key === 'ArrowUp') next = list[at <= 0 ? list.length - 1 : at - 1]
      else if (e.key === 'Home') next = list[0]
      else if (e.key === 'End') next = list[list.length - 1]
      else if (e.key === 'Enter' || e.key === ' ') {
        if (highlight === null) return
        e.preventDefault()
        e.stopPropagation()
        select(highlight)
        return
      } else if (!e.ctrlKey && !e.metaKey && !e.altKey && e.key.length === 1) {
        // On a non-Latin layout the letter is the physical key's, as for the shortcuts.
        const letter = /^[\x20-\x7e]$/.test(e.key) ? e.key.toLowerCase() : /^Key[A-Z]$/.test(e.code) ? e.code.slice(3).toLowerCase() : e.key
        const hit = list.find((i) => (items[i] as ContextMenuAction).pick?.toLowerCase() === letter)
        if (hit === undefined) return
        e.preventDefault()
        e.stopPropagation()
        select(hit)
        return
      } else return
      e.preventDefault()
      e.stopPropagation()
      setHighlight(next)
    }
    window.addEventListener('keydown', onKeyDown, true)
    return () => window.removeEventListener('keydown', onKeyDown, true)
  }, [items, highlight, select])

  return createPortal(
    <div
      ref={menuRef}
      role="menu"
      tabIndex={-1}
      className="ml-context-menu ml-fade-enter fixed z-[70] min-w-[160px] max-w-[calc(100vw-16px)] overflow-y-auto rounded-lg border border-divider bg-surface-2 p-1 text-sm text-fg shadow-pop outline-none"
      style={place ? { left: place.left, top: place.top, maxHeight: place.maxHeight } : { left: 0, top: 0, visibility: 'hidden' }}
      aria-activedescendant={highlight !== null ? `ml-menu-item-${highlight}` : undefined}
      onContextMenu={(e) => e.preventDefault()}
    >
      {items.map((item, i) => {
        if (item.kind === 'separator') return <div key={i} role="separator" className="my-1 h-px bg-divider" />
        if (item.kind === 'header')
          return (
            <div key={i} className={`px-2.5 pt-1.5 pb-1 text-[11px] font-semibold tracking-wide text-fg-muted ${item.keepCase ? '' : 'uppercase'}`}>
              {item.label}
            </div>
          )
        const active = highlight === i
        const tone = item.destructive ? 'danger' : item.success ? 'success' : 'accent'
        const IconComp = item.icon
        return (
          <div
            key={i}
            id={`ml-menu-item-${i}`}
            role={item.checked !== undefined ? 'menuitemcheckbox' : 'menuitem'}
            aria-checked={item.checked}
            aria-disabled={item.disabled || undefined}
            className={`flex h-8 cursor-default items-center gap-2.5 rounded-md px-2.5 whitespace-nowrap select-none ${
              item.disabled ? 'opacity-40' : ''
            } ${active ? ACTIVE_CLASSES[tone] : item.destructive ? 'text-danger' : item.success ? 'text-success' : ''}`}
            onPointerMove={() => !item.disabled && highlight !== i && setHighlight(i)}
            onPointerLeave={() => setHighlight(null)}
            onClick={() => select(i)}
          >
            <span className="flex w-4 shrink-0 justify-center">
              {item.checked ? <Check aria-hidden="true" size={15} weight="bold" /> : IconComp && <IconComp aria-hidden="true" size={16} />}
            </span>
            <span
              className="min-w-0 flex-1 truncate"
              // A label too long for the window is cut short; its whole text shows on hover.
              onPointerEnter={(e) => (e.currentTarget.title = e.currentTarget.scrollWidth > e.currentTarget.clientWidth ? (e.currentTarget.textContent ?? '') : '')}
            >
              {item.label}
            </span>
            {item.shortcut && <kbd className={`ms-6 font-sans text-xs ${active ? 'opacity-80' : 'text-fg-muted'}`}>{item.shortcut}</kbd>}
          </div>
        )
      })}
    </div>,
    document.body,
  )
}

const ACTIVE_CLASSES = {
  accent: 'bg-accent-fill text-on-accent',
  danger: 'bg-danger text-white',
  success: 'bg-success text-white',
}
