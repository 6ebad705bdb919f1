// The plain pane the frame shows until the real one is wired in: the editor as the open item's
// title and text.
import { itemTitle } from '@/lists/notesViewUtils'
import { type WorkspaceStore, useWorkspaceState } from './workspaceStore'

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
