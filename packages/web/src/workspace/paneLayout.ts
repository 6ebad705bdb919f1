// The workspace's pane layout: what this device keeps of it, and the widths and collapses the
// window size and the view give. Pure functions, so the rules read without a browser.
import { readPref, writePref } from '@/lib/localPrefs'
import type { View } from './workspaceStore'

export interface PaneBounds {
  key: string
  fallback: number
  min: number
  max: number
}

export const SIDEBAR: PaneBounds = { key: 'marrowleaf.ui.sidebarWidth', fallback: 240, min: 200, max: 420 }
export const NOTES_LIST: PaneBounds = { key: 'marrowleaf.ui.notesListWidth', fallback: 288, min: 200, max: 620 }
export const EDITOR_DOCK: PaneBounds = { key: 'marrowleaf.ui.editorDockWidth', fallback: 830, min: 480, max: 1600 }
export const LIST_COLLAPSED_KEY = 'marrowleaf.ui.notesListCollapsed'

/** Window classes. */
export const SIDEBAR_EXPANDED_FROM = 1280
export const NARROW_BELOW = 1024
export const SINGLE_PANE_BELOW = 768
export const DESKTOP_FOOTER_MIN_HEIGHT = 501
export const COMPACT_FOOTER_MIN_HEIGHT = 321
export const GRID_FROM = 1400
export const RAIL_WIDTH = 52

/** Resize strips: a drag counts after this many px; a snap arms this far beyond the bound. */
export const DRAG_THRESHOLD = 4
export const SNAP_BEYOND = 56
export const EXPAND_DRAG = 28
export const KEY_STEP = 16

export const clamp = (min: number, value: number, max: number) => Math.min(Math.max(value, min), max)

/** A stored width: a decimal integer, clamped to its bounds; anything else the default. */
export function readWidth(raw: string | null, bounds: PaneBounds): number {
  const n = raw === null ? NaN : Number.parseInt(raw, 10)
  return Number.isNaN(n) ? bounds.fallback : clamp(bounds.min, n, bounds.max)
}

/** A stored flag: "1" or "true", "0" or "false"; anything else the default. */
export function readFlag(raw: string | null, fallback: boolean): boolean {
  if (raw === '1' || raw === 'true') return true
  if (raw === '0' || raw === 'false') return false
  return fallback
}

export const storedWidth = (bounds: PaneBounds) => readWidth(readPref(bounds.key), bounds)
export const storeWidth = (bounds: PaneBounds, width: number) => void writePref(bounds.key, String(Math.round(width)))

/** The list's stored collapse; read only on windows of at least 768 px. */
export const storedListCollapsed = (windowWidth: number) =>
  windowWidth >= SINGLE_PANE_BELOW && readFlag(readPref(LIST_COLLAPSED_KEY), false)

/** The sidebar is not stored: it follows the 1280 px breakpoint. */
export const sidebarCollapsedFor = (windowWidth: number) => windowWidth < SIDEBAR_EXPANDED_FROM

export const sidebarMax = (windowWidth: number) => Math.min(SIDEBAR.max, 0.3 * windowWidth)
export const listMax = (windowWidth: number) => Math.min(NOTES_LIST.max, 0.4 * windowWidth)

/** The widths as drawn in a window: never more than the share of the window they may take. */
export const sidebarDrawn = (width: number, windowWidth: number) => Math.min(width, sidebarMax(windowWidth))
export const listDrawn = (width: number, windowWidth: number) => Math.min(width, listMax(windowWidth))

/** The sidebar's part of the dock formula: the rail, or its width within what the window leaves. */
export const sidebarDock = (collapsed: boolean, sidebarWidth: number, windowWidth: number) =>
  collapsed ? RAIL_WIDTH : clamp(SIDEBAR.min, sidebarWidth, Math.min(SIDEBAR.max, windowWidth - 824))

const gridMin = (windowWidth: number) => Math.min(320, windowWidth - 704)

export const dockMax = (windowWidth: number, dockOfSidebar: number) =>
  Math.max(EDITOR_DOCK.min, windowWidth - 24 - gridMin(windowWidth) - dockOfSidebar)

/** The editor docked beside the grid. */
export const dockDrawn = (width: number, windowWidth: number, dockOfSidebar: number) =>
  clamp(EDITOR_DOCK.min, width, windowWidth - 24 - gridMin(windowWidth) - dockOfSidebar)

export type ViewMode = 'list' | 'grid' | 'auto'

/** Whether the list pane shows a grid: never in the calendar, always on the dashboard. */
export function isGridLayout(view: View, mode: ViewMode, windowWidth: number): boolean {
  if (view === 'calendar') return false
  return view === 'dashboard' || mode === 'grid' || (mode === 'auto' && windowWidth >= GRID_FROM)
}

/** The list collapses by itself in the calendar on windows of 768 to 1023 px. */
export const listAutoCollapsed = (view: View, windowWidth: number) =>
  view === 'calendar' && windowWidth >= SINGLE_PANE_BELOW && windowWidth < NARROW_BELOW

/** Whether the list pane is collapsed: never below 768 px, then the automatic rule, then the user's choice. */
export function listCollapsedNow(userCollapsed: boolean, view: View, windowWidth: number): boolean {
  if (windowWidth < SINGLE_PANE_BELOW) return false
  return listAutoCollapsed(view, windowWidth) || userCollapsed
}
