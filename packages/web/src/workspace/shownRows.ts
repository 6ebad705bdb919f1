// The rows the list pane shows right now (filtered, searched through the index, ordered), told by
// the pane that draws them. Counts outside the pane (the footer) read these, as only the pane
// knows what the body search found.
import { useSyncExternalStore } from 'react'
import type { NoteRecord } from '@/store/notesRepo'
import type { View, WorkspaceStore } from './workspaceStore'

export interface ShownRows {
  view: View
  /** The search text the rows answer. */
  search: string
  rows: readonly NoteRecord[]
}

interface Channel {
  value: ShownRows | null
  listeners: Set<() => void>
}

const channels = new WeakMap<WorkspaceStore, Channel>()

function channelOf(store: WorkspaceStore): Channel {
  let c = channels.get(store)
  if (!c) channels.set(store, (c = { value: null, listeners: new Set() }))
  return c
}

export function tellShownRows(store: WorkspaceStore, shown: ShownRows | null): void {
  const c = channelOf(store)
  const was = c.value
  if (was === shown || (was && shown && was.view === shown.view && was.search === shown.search && was.rows === shown.rows)) return
  c.value = shown
  for (const listener of [...c.listeners]) listener()
}

/** The pane that told `shown` no longer shows them (it unmounts, or tells others next). */
export function dropShownRows(store: WorkspaceStore, shown: ShownRows): void {
  const c = channelOf(store)
  const was = c.value
  if (!was || was.view !== shown.view || was.search !== shown.search || was.rows !== shown.rows) return
  c.value = null
  for (const listener of [...c.listeners]) listener()
}

/** The shown rows when a pane has told them for the view and search of the workspace now. */
export function useShownRows(store: WorkspaceStore): readonly NoteRecord[] | null {
  const c = channelOf(store)
  const shown = useSyncExternalStore(
    (listener) => {
      c.listeners.add(listener)
      return () => c.listeners.delete(listener)
    },
    () => c.value,
  )
  const { view, search } = store.getState()
  return shown && shown.view === view && shown.search === search ? shown.rows : null
}
