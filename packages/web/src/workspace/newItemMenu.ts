// The new-item entries (the global menu's first section, and the keyboard menu of the new-menu
// key, each with its letter) and the rest of the global menu. Entries whose target is not built
// are not listed; later parts extend these lists.
import type { ContextMenuItem } from '@/ui/ContextMenu'
import { shortcutLabel } from '@/lib/shortcutMatch'
import type { View, WorkspaceStore } from './workspaceStore'

export interface NewItemEntry {
  id: 'quickAdd' | 'note' | 'task' | 'kanban' | 'drawing' | 'login' | 'journal' | 'event'
  /** The label's translation key. */
  label: string
  /** The key that picks it in the keyboard menu. */
  letter: string
  create: { view: View; variant?: 'kanban'; vaultType?: 'login' } | 'quickAdd'
}

export const NEW_ITEM_ENTRIES: readonly NewItemEntry[] = [
  { id: 'quickAdd', label: 'shell:quickAdd.label', letter: 'q', create: 'quickAdd' },
  { id: 'note', label: 'shell:contextMenu.newNote', letter: 'n', create: { view: 'all' } },
  { id: 'task', label: 'shell:contextMenu.newTask', letter: 't', create: { view: 'tasks' } },
  { id: 'kanban', label: 'shell:contextMenu.newKanban', letter: 'k', create: { view: 'tasks', variant: 'kanban' } },
  { id: 'drawing', label: 'shell:contextMenu.newDrawing', letter: 'd', create: { view: 'drawings' } },
  { id: 'login', label: 'shell:contextMenu.newLogin', letter: 'l', create: { view: 'vault', vaultType: 'login' } },
  { id: 'journal', label: 'shell:contextMenu.newJournal', letter: 'j', create: { view: 'journal' } },
  { id: 'event', label: 'shell:contextMenu.newEvent', letter: 'e', create: 'quickAdd' },
]

export interface MenuFrame {
  quickAdd(): void
  zen: boolean
  setZen(on: boolean): void
  sidebarShown: boolean
  toggleSidebar(): void
  /** Null where the layout has no list pane to show or hide. */
  listShown: boolean | null
  toggleList(): void
  resetPaneWidths(): void
}

type T = (key: string) => string

/** Creates in the entry's view: the view is chosen first, so the new item lands where it is listed. */
export async function runNewItem(entry: NewItemEntry, store: WorkspaceStore, frame: Pick<MenuFrame, 'quickAdd'>): Promise<void> {
  if (entry.create === 'quickAdd') return frame.quickAdd()
  const { view, ...args } = entry.create
  if (store.getState().view !== view) await store.selectView(view)
  await store.createInView({ view, ...args })
}

export function newItemMenuItems(t: T, store: WorkspaceStore, frame: Pick<MenuFrame, 'quickAdd'>, withLetters: boolean): ContextMenuItem[] {
  return NEW_ITEM_ENTRIES.map((entry) => ({
    label: t(entry.label),
    onSelect: () => void runNewItem(entry, store, frame),
    ...(withLetters ? { pick: entry.letter, shortcut: entry.letter.toUpperCase() } : entry.id === 'quickAdd' ? { shortcut: shortcutLabel('quickAdd') } : {}),
  }))
}

/** The menu of a context click on the workspace: new items, then the layout. */
export function globalMenuItems(t: T, store: WorkspaceStore, frame: MenuFrame): ContextMenuItem[] {
  return [
    ...newItemMenuItems(t, store, frame, false),
    { kind: 'separator' },
    { label: frame.zen ? t('shell:contextMenu.exitZenMode') : t('shell:contextMenu.zenMode'), onSelect: () => frame.setZen(!frame.zen), shortcut: shortcutLabel('zen') },
    { label: frame.sidebarShown ? t('shell:contextMenu.hideSidebar') : t('shell:contextMenu.showSidebar'), onSelect: frame.toggleSidebar, shortcut: shortcutLabel('toggleSidebar') },
    ...(frame.listShown === null ? [] : [{ label: frame.listShown ? t('shell:contextMenu.hideNotesList') : t('shell:contextMenu.showNotesList'), onSelect: frame.toggleList }]),
    { label: t('shell:contextMenu.resetPaneWidths'), onSelect: frame.resetPaneWidths },
  ]
}

/** Whether a context click there keeps its own menu (fields, editable text, pictures, links, tag chips, marked elements). */
export function hasOwnMenu(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return true
  return !!target.closest('input, textarea, select, [contenteditable="true"], [contenteditable=""], img, a[href], [data-tag-chip], [data-own-menu], [data-item-id], [role="tab"], [data-region="editor"] .ProseMirror')
}
