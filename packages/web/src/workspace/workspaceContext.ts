// The store of the mounted workspace, for components deep inside the frame. Panes take the
// store as a prop instead, so that they mount without the frame.
import { createContext, useContext } from 'react'
import type { WorkspaceStore } from './workspaceStore'

export const WorkspaceStoreContext = createContext<WorkspaceStore | null>(null)

/** The store created by the frame; throws outside of it. */
export function useWorkspace(): WorkspaceStore {
  const store = useContext(WorkspaceStoreContext)
  if (!store) throw new Error('useWorkspace is used outside of the workspace frame')
  return store
}

/** The frame's layout as the panes see it, with the actions that change it. */
export interface FrameLayout {
  /** The sidebar shows as the 52 px rail. */
  sidebarCollapsed: boolean
  setSidebarCollapsed(collapsed: boolean): void
  listCollapsed: boolean
  setListCollapsed(collapsed: boolean): void
  /** Below 1024 px: the sidebar lives in the drawer. */
  narrow: boolean
  /** Below 768 px: one pane at a time. */
  singlePane: boolean
  inDrawer: boolean
  closeDrawer(): void
  /** The frame's back action; false when nothing was left to do. */
  back(): boolean
  zen: boolean
  setZen(zen: boolean): void
}

export const FrameLayoutContext = createContext<FrameLayout | null>(null)

/** The layout of the frame around the caller; throws outside of it. */
export function useFrameLayout(): FrameLayout {
  const layout = useContext(FrameLayoutContext)
  if (!layout) throw new Error('useFrameLayout is used outside of the workspace frame')
  return layout
}
