// Stepping through the displayed list from the open item: the item pane's step buttons and the
// frame's list keys both move this way.
import type { NoteRecord } from '@/store/notesRepo'
import { typeOf } from '@/ui/notesViewUtils'
import type { View, WorkspaceStore } from './workspaceStore'

/**
 * The neighbour of the open item in the displayed list (the first or last when none is open),
 * skipping bookmarks outside the bookmarks view: opening one there would leave the application.
 */
export function listNeighbour(rows: readonly NoteRecord[], selectedId: string | null, view: View, by: 1 | -1): string | null {
  const at = selectedId ? rows.findIndex((n) => n.id === selectedId) : -1
  for (let i = at < 0 ? (by > 0 ? 0 : rows.length - 1) : at + by; i >= 0 && i < rows.length; i += by) {
    if (view === 'bookmarks' || typeOf(rows[i]) !== 'link') return rows[i].id
  }
  return null
}

/** Opens the list neighbour of the open item (a bookmark for editing, not its address). */
export function stepInList(store: WorkspaceStore, by: 1 | -1): boolean {
  const { selectedId, view } = store.getState()
  const next = listNeighbour(store.list(), selectedId, view, by)
  if (!next) return false
  void store.selectItem(next).then(() => revealRow(next))
  return true
}

/** The newly open item's row comes into view, and takes the focus when a row had it. */
export function revealRow(id: string): void {
  const row = [...document.querySelectorAll<HTMLElement>('[data-region="list"] [data-item-id]')].find((el) => el.dataset.itemId === id)
  if (!row) return
  row.scrollIntoView({ block: 'nearest' })
  if (document.activeElement instanceof HTMLElement && document.activeElement.closest('[data-region="list"] [data-item-id]')) row.focus()
}
