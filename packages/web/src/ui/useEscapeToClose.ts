// The Escape stack: every surface that Escape can close registers here, and one
// press closes only the topmost (a menu over a dialog closes before the dialog).
// "Inline" entries belong to in-place editors and panels, the rest to modal surfaces.
import { useEffect, useRef } from 'react'
import { isComposing } from '@/lib/inputProbes'

interface EscapeEntry {
  id: number
  close: () => void
  inline: boolean
}

const stack: EscapeEntry[] = []
let nextId = 1

/**
 * Registers a close action; unless `listen` is false, Escape (outside a text
 * composition, not already handled) calls it while it is the topmost entry.
 * Returns the function that removes the entry wherever it is in the stack.
 */
export function pushEscape(close: () => void, inline = false, listen = true): () => void {
  const entry: EscapeEntry = { id: nextId++, close, inline }
  stack.push(entry)
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== 'Escape' || e.defaultPrevented || isComposing(e)) return
    if (stack[stack.length - 1] !== entry) return
    e.preventDefault()
    e.stopPropagation()
    entry.close()
  }
  if (listen) window.addEventListener('keydown', onKeyDown, true)
  let removed = false
  return () => {
    if (removed) return
    removed = true
    const i = stack.indexOf(entry)
    if (i >= 0) stack.splice(i, 1)
    if (listen) window.removeEventListener('keydown', onKeyDown, true)
  }
}

/** Closes the topmost entry; answers whether there was one. */
export function closeTopmost(): boolean {
  const top = stack[stack.length - 1]
  if (!top) return false
  top.close()
  return true
}

/** Closes the topmost entry only when it is a modal surface. */
export function closeTopmostModal(): boolean {
  const top = stack[stack.length - 1]
  if (!top || top.inline) return false
  top.close()
  return true
}

/** Whether any modal (non-inline) surface is open. */
export function hasOpenModal(): boolean {
  return stack.some((e) => !e.inline)
}

/** Keeps `close` on the Escape stack while `active`; the latest `close` is always called. */
export function useEscapeToClose(close: () => void, active = true, inline = false): void {
  const latest = useRef(close)
  latest.current = close
  useEffect(() => {
    if (!active) return
    return pushEscape(() => latest.current(), inline)
  }, [active, inline])
}
