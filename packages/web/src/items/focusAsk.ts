// An ask for the editor's focus as an item opens (Enter on its list row). The item's pane may
// not be there yet (it mounts afresh per item, and its chunk may still be on its way), so the
// ask names the item, and whichever surface shows that item first takes it: while the focus is
// still where the ask found it (or nowhere), and the item is still the one open.
import { type RefObject, useEffect, useMemo, useRef, useState } from 'react'
import { focusUnmoved } from '@/ui/focusUnmoved'
import type { WorkspaceStore } from '@/workspace/workspaceStore'

export interface FocusAsk {
  /** The item the focus is asked for, until a surface of it took the focus. */
  wanted: RefObject<string | null>
  /** A count of the asks, so that an ask for the item already shown draws again. */
  asked: number
  /** What held the focus when asked: a surface that came later leaves a focus moved meanwhile alone. */
  from: RefObject<Element | null>
}

/** Whether the surface of item `id` takes the asked focus now; an ask for it is spent either way. */
export function takeFocusAsk(ask: FocusAsk, id: string): boolean {
  if (ask.wanted.current !== id) return false
  ask.wanted.current = null
  return focusUnmoved(ask.from.current)
}

/** The store's focus slot, put in while mounted when `own`; the ask to hand to the panes. */
export function useFocusAsk(store: WorkspaceStore, own = true): FocusAsk {
  const wanted = useRef<string | null>(null)
  const from = useRef<Element | null>(null)
  const [asked, setAsked] = useState(0)
  useEffect(() => {
    if (!own) return
    const previous = store.slots.focusEditor
    store.slots.focusEditor = () => {
      wanted.current = store.getState().selectedId
      from.current = document.activeElement
      setAsked((n) => n + 1)
    }
    // Another item opened before a surface took the ask: it is not for a later opening of that item.
    const stop = store.subscribe(() => {
      if (wanted.current !== null && store.getState().selectedId !== wanted.current) wanted.current = null
    })
    return () => {
      stop()
      store.slots.focusEditor = previous
    }
  }, [store, own])
  return useMemo(() => ({ wanted, asked, from }), [asked])
}
