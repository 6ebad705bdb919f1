// The plain panes the frame shows until the real ones are wired in: the sidebar as a list of
// views, the editor as the open item's title and text.
import {
  AddressBook, Archive, BookOpen, BookmarkSimple, CalendarBlank, CheckSquare, File, type Icon, Key, NotePencil,
  PaintBrush, PushPin, SquaresFour, Stack, Trash,
} from '@phosphor-icons/react'
import { useTranslation } from 'react-i18next'
import { itemTitle } from '@/lists/notesViewUtils'
import { useFrameLayout } from './workspaceContext'
import { type View, type WorkspaceStore, useWorkspaceState } from './workspaceStore'

const VIEWS: readonly { view: View; label: string; icon: Icon }[] = [
  { view: 'dashboard', label: 'shell:tagsRail.dashboard', icon: SquaresFour },
  { view: 'home', label: 'shell:tagsRail.allItems', icon: Stack },
  { view: 'starred', label: 'shell:tagsRail.pinned', icon: PushPin },
  { view: 'all', label: 'shell:tagsRail.notes', icon: NotePencil },
  { view: 'tasks', label: 'shell:tagsRail.tasks', icon: CheckSquare },
  { view: 'drawings', label: 'shell:tagsRail.drawings', icon: PaintBrush },
  { view: 'vault', label: 'shell:tagsRail.vault', icon: Key },
  { view: 'files', label: 'shell:tagsRail.files', icon: File },
  { view: 'journal', label: 'shell:tagsRail.journals', icon: BookOpen },
  { view: 'calendar', label: 'shell:tagsRail.calendar', icon: CalendarBlank },
  { view: 'contacts', label: 'shell:tagsRail.contacts', icon: AddressBook },
  { view: 'bookmarks', label: 'shell:tagsRail.bookmarks', icon: BookmarkSimple },
  { view: 'archive', label: 'shell:tagsRail.archive', icon: Archive },
  { view: 'trash', label: 'shell:pillars.trash', icon: Trash },
]

export function DefaultSidebar({ store }: { store: WorkspaceStore }) {
  const { t } = useTranslation()
  const { view } = useWorkspaceState(store)
  const layout = useFrameLayout()
  const rail = layout.sidebarCollapsed
  return (
    <nav data-testid="views" className={`flex flex-col gap-0.5 p-1.5 ${rail ? 'items-center' : ''}`}>
      {VIEWS.map(({ view: v, label, icon: ViewIcon }) => (
        <button
          key={v}
          type="button"
          data-view={v}
          aria-pressed={view === v}
          aria-label={rail ? t(label) : undefined}
          title={rail ? t(label) : undefined}
          className={`flex items-center gap-2 rounded px-2 py-1.5 text-start text-sm hover:bg-[rgb(var(--ml-surface-2))] ${view === v ? 'bg-[rgb(var(--ml-surface-2))] font-medium' : ''}`}
          onClick={() => {
            void store.selectView(v)
            if (layout.inDrawer) layout.closeDrawer()
          }}
        >
          <ViewIcon size={18} />
          {!rail && <span className="truncate">{t(label)}</span>}
        </button>
      ))}
    </nav>
  )
}

export function DefaultEditor({ store }: { store: WorkspaceStore }) {
  const state = useWorkspaceState(store)
  const item = state.selectedId ? state.items.find((n) => n.id === state.selectedId) : undefined
  if (!item) return <div data-testid="editor-empty" className="flex-1" />
  const locked = store.slots.isLockedAway(item)
  return (
    <article data-testid="editor" data-id={item.id} className="flex-1 overflow-y-auto p-6">
      <h1 className="mb-4 text-xl font-semibold">{itemTitle(item, locked)}</h1>
      {!locked && <div className="text-sm whitespace-pre-wrap">{item.body}</div>}
    </article>
  )
}
