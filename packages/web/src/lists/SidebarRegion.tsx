// The frame's sidebar region: the sidebar, or the views rail while the sidebar is collapsed.
import { useFrameLayout } from '@/workspace/workspaceContext'
import type { WorkspaceStore } from '@/workspace/workspaceStore'
import { HELP_URL, Sidebar } from './Sidebar'
import { ViewRail } from './ViewRail'

export function SidebarRegion({ store }: { store: WorkspaceStore }) {
  const layout = useFrameLayout()
  if (layout.sidebarCollapsed && !layout.inDrawer) {
    return (
      <ViewRail
        store={store}
        helpUrl={HELP_URL()}
        onExpand={(mode) => {
          if (mode) store.slots.settings.mutate((s) => (s.sidebarBrowse === mode ? s : { ...s, sidebarBrowse: mode }))
          layout.setSidebarCollapsed(false)
        }}
      />
    )
  }
  return <Sidebar store={store} onClose={layout.inDrawer ? layout.closeDrawer : undefined} />
}
