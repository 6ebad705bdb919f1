// The ticked rows of a list: a pure reducer over {mode, ids, anchor}, and the workspace's one
// selection, which follows the view and the list and answers the rows' Shift and Control clicks.
import { useSyncExternalStore } from 'react'
import { subscribeActiveSpace } from '@/account/spaces'
import { type WorkspaceStore, defaultListOf } from '@/workspace/workspaceStore'

export interface Selection {
  /** Selection mode: on from the first tick until cleared. */
  mode: boolean
  ids: readonly string[]
  anchor: string | null
}

export type SelectionAction =
  | { type: 'toggle'; id: string }
  | { type: 'range'; id: string; order: readonly string[] }
  | { type: 'selectAll'; order: readonly string[] }
  | { type: 'deselectAll' }
  | { type: 'clear' }
  | { type: 'prune'; present: ReadonlySet<string> }

export const NO_SELECTION: Selection = { mode: false, ids: [], anchor: null }

const tickedSets = new WeakMap<readonly string[], ReadonlySet<string>>()

/** The ticked ids as a set, made once per selection: rows look themselves up in it. */
export function tickedSet(s: Pick<Selection, 'ids'>): ReadonlySet<string> {
  let set = tickedSets.get(s.ids)
  if (!set) tickedSets.set(s.ids, (set = new Set(s.ids)))
  return set
}

export function selectionReducer(s: Selection, a: SelectionAction): Selection {
  switch (a.type) {
    case 'toggle': {
      const ids = tickedSet(s).has(a.id) ? s.ids.filter((id) => id !== a.id) : [...s.ids, a.id]
      return { mode: ids.length > 0, ids, anchor: a.id }
    }
    case 'range': {
      const from = s.anchor ? a.order.indexOf(s.anchor) : -1
      const to = a.order.indexOf(a.id)
      if (from < 0 || to < 0 || s.anchor === a.id) return selectionReducer(s, { type: 'toggle', id: a.id })
      const span = a.order.slice(Math.min(from, to), Math.max(from, to) + 1)
      return { mode: true, ids: [...new Set([...s.ids, ...span])], anchor: a.id }
    }
    case 'selectAll':
      return a.order.length ? { mode: true, ids: [...a.order], anchor: a.order[a.order.length - 1] } : s
    case 'deselectAll':
      return s.ids.length ? { ...s, ids: [] } : s
    case 'clear':
      return s.mode || s.ids.length ? NO_SELECTION : s
    case 'prune': {
      if (s.ids.every((id) => a.present.has(id))) return s
      return { ...s, ids: s.ids.filter((id) => a.present.has(id)), anchor: s.anchor && a.present.has(s.anchor) ? s.anchor : null }
    }
  }
}

export function createSelection() {
  let state = NO_SELECTION
  let order: readonly string[] = []
  const listeners = new Set<() => void>()
  const dispatch = (a: SelectionAction) => {
    const next = selectionReducer(state, a)
    if (next === state) return
    state = next
    for (const l of listeners) l()
  }

  /** Clears on a change of view, tag filter, folder or active space; drops ids that leave the list. */
  function attach(store: WorkspaceStore): () => void {
    let last = store.getState()
    const unspace = subscribeActiveSpace(() => dispatch({ type: 'clear' }))
    const unstore = store.subscribe(() => {
      const s = store.getState()
      if (s.view !== last.view || s.tagFilter !== last.tagFilter || s.folderFilter !== last.folderFilter) dispatch({ type: 'clear' })
      else if (s.items !== last.items && state.ids.length) {
        // The list as its filters leave it (trashed, moved or untagged items go); a search still
        // admits what it admits (archived items), whichever words it matched.
        const list = defaultListOf(s, store.slots.settings.get(), store.slots.isLockedAway, false)
        dispatch({ type: 'prune', present: new Set(list.map((n) => n.id)) })
      }
      last = s
    })
    return () => {
      unspace()
      unstore()
    }
  }

  return {
    attach,
    getState: () => state,
    subscribe: (l: () => void) => {
      listeners.add(l)
      return () => listeners.delete(l)
    },
    dispatch,
    /** The list's displayed order, for ranges and select all. */
    setOrder: (ids: readonly string[]) => {
      order = ids
    },
    toggle: (id: string) => dispatch({ type: 'toggle', id }),
    selectAll: () => dispatch({ type: 'selectAll', order }),
    deselectAll: () => dispatch({ type: 'deselectAll' }),
    clear: () => dispatch({ type: 'clear' }),
    /** The store's slot: Shift (while selecting) ranges, Control or a click while selecting toggles. */
    slot: {
      active: () => state.mode,
      click: (id: string, mods: { shift: boolean; toggle: boolean }) => {
        if (mods.shift && state.mode) dispatch({ type: 'range', id, order })
        else if (mods.toggle || state.mode) dispatch({ type: 'toggle', id })
        else return false
        return true
      },
    },
  }
}

export type SelectionController = ReturnType<typeof createSelection>

const ofStore = new WeakMap<WorkspaceStore, SelectionController>()

/**
 * The selection of a workspace, made on first use: it follows the store for as long as the store
 * lives and answers the store's row clicks from then on.
 */
export function selectionFor(store: WorkspaceStore): SelectionController {
  let selection = ofStore.get(store)
  if (!selection) {
    selection = createSelection()
    selection.attach(store)
    store.slots.selection = selection.slot
    ofStore.set(store, selection)
  }
  return selection
}

export function useSelection(selection: SelectionController): Selection {
  return useSyncExternalStore(selection.subscribe, selection.getState, selection.getState)
}
