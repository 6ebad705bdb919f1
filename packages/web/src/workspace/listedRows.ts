// The rows of the displayed list (`store.list()`: a filter and sort of every item), made once
// per change of what decides them and shared by every reader of a render: the footer's counts
// and the editor header's arrows.
import { useSyncExternalStore } from 'react'
import { useTranslation } from 'react-i18next'
import { useActiveSpace } from '@/account/spaces'
import { settingsRevision, subscribeSettings } from '@/store/userSettings'
import type { NoteRecord } from '@/store/notesRepo'
import { isEmptyJournalEntry } from '@/ui/notesViewUtils'
import { type WorkspaceStore, useWorkspaceState } from './workspaceStore'

const kept = new WeakMap<WorkspaceStore, { deps: readonly unknown[]; rows: NoteRecord[] }>()

export function useListedRows(store: WorkspaceStore): NoteRecord[] {
  const { items, view, tagFilter, folderFilter, search, selectedId } = useWorkspaceState(store)
  // The space limits the list too: a change of it alone changes the rows.
  const space = useActiveSpace()
  // The settings hold the order and the filters, and change without the workspace (the list pane's
  // popover, another tab): followed on their own, by the revision that every write moves.
  const settings = useSyncExternalStore(subscribeSettings, settingsRevision)
  // Titles sort by the language shown (and untitled items take its word): a change of it alone reorders the rows.
  const { i18n } = useTranslation()
  // The open item stays listed while it has no text (a journal entry just made): only then does
  // opening another item change the rows.
  const keptOpen = selectedId && isEmptyJournalEntryOf(items, selectedId) ? selectedId : null
  const deps = [items, view, tagFilter, folderFilter, search, space, settings, i18n.language, keptOpen]
  const last = kept.get(store)
  if (last && last.deps.every((d, i) => d === deps[i])) return last.rows
  const rows = store.list()
  kept.set(store, { deps, rows })
  return rows
}

function isEmptyJournalEntryOf(items: readonly NoteRecord[], id: string): boolean {
  const item = items.find((n) => n.id === id)
  return !!item && isEmptyJournalEntry(item)
}
