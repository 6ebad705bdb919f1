// An ask for the editor's focus as an item opens (Enter on its list row). The item's pane may
// not be there yet (it mounts afresh per item, and its chunk may still be on its way), so the
// ask names the item, and whichever surface shows that item first takes it.
import { type RefObject, useEffect, useRef, useState } from 'react'
import type { WorkspaceStore } from '@/workspace/workspaceStore'

export interface FocusAsk {
  /** The item the focus is asked for, until a surface of it took the focus. */
  wanted: RefObject<string | null>
  /** A count of the asks, so that an ask for the item already shown draws again. */
  asked: number
}

/** The store's focus slot, put in while mounted when `own`; the ask to hand to the panes. */
export function useFocusAsk(store: WorkspaceStore, own = true): FocusAsk {
  const wanted = useRef<string | null>(null)
  const [asked, setAsked] = useState(0)
  useEffect(() => {
    if (!own) return
    const previous = store.slots.focusEditor
    store.slots.focusEditor = () => {
      wanted.current = store.getState().selectedId
      setAsked((n) => n + 1)
    }
    return () => {
      store.slots.focusEditor = previous
    }
  }, [store, own])
  return { wanted, asked }
}
