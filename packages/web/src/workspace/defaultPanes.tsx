// The plain panes the frame shows until the real ones are wired in: the list as title rows,
// the editor as the open item's title and text.
import { useMemo } from 'react'
import { itemTitle } from '@/lists/notesViewUtils'
import { type WorkspaceStore, useWorkspaceState } from './workspaceStore'

export function DefaultList({ store }: { store: WorkspaceStore }) {
  const state = useWorkspaceState(store)
  const rows = useMemo(() => store.list(), [store, state.items, state.view, state.tagFilter, state.folderFilter, state.search]) // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <ul data-testid="note-list" className="flex-1 overflow-y-auto">
      {rows.map((item) => (
        <li key={item.id}>
          <button
            type="button"
            data-testid="note-row"
            data-id={item.id}
            aria-current={state.selectedId === item.id}
            className={`block w-full truncate px-3 py-2 text-start text-sm hover:bg-[rgb(var(--ml-surface-1))] ${state.selectedId === item.id ? 'bg-[rgb(var(--ml-surface-2))]' : ''}`}
            onClick={() => void store.selectItem(item.id)}
          >
            {itemTitle(item, store.slots.isLockedAway(item))}
          </button>
        </li>
      ))}
    </ul>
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
