// The views the sidebar and its rail list: their stock order, label keys and
// icons, the user's order over it, and which of them may be hidden.
import type { Icon } from '@phosphor-icons/react'
import { SquaresFour, Files as FilesIcon, FileMd } from '@phosphor-icons/react'
import { icons } from '@/ui/icons'
import type { View } from '@/workspace/workspaceStore'

export interface ViewRow {
  view: View
  /** Key under `shell:tagsRail.`. */
  label: string
  icon: Icon
}

/** Markdown folders are a desktop feature; phones and tablets leave the view out. */
export const markdownFolderSupport = (): 'supported' | 'unsupported' => 'supported'

const STOCK: readonly ViewRow[] = [
  { view: 'dashboard', label: 'dashboard', icon: SquaresFour },
  { view: 'home', label: 'allItems', icon: icons.home },
  { view: 'starred', label: 'pinned', icon: icons.pinned },
  { view: 'all', label: 'notes', icon: icons.note },
  { view: 'tasks', label: 'tasks', icon: icons.task },
  { view: 'drawings', label: 'drawings', icon: icons.drawing },
  { view: 'vault', label: 'vault', icon: icons.login },
  { view: 'files', label: 'files', icon: FilesIcon },
  { view: 'journal', label: 'journals', icon: icons.journal },
  { view: 'calendar', label: 'calendar', icon: icons.event },
  { view: 'markdown', label: 'markdown', icon: FileMd },
  { view: 'contacts', label: 'contacts', icon: icons.contact },
  { view: 'bookmarks', label: 'bookmarks', icon: icons.link },
  { view: 'archive', label: 'archive', icon: icons.archive },
]

export const VIEW_ROWS: readonly ViewRow[] = STOCK.filter((r) => r.view !== 'markdown' || markdownFolderSupport() === 'supported')

const VIRTUAL_VIEWS: ReadonlySet<View> = new Set(['starred', 'archive'])

/** Dashboard and home first, then the stored order; views it misses follow their nearest stock predecessor that it has. */
export function orderedViews(viewOrder: readonly string[]): ViewRow[] {
  const rest = VIEW_ROWS.filter((r) => r.view !== 'dashboard' && r.view !== 'home')
  const known = new Map(rest.map((r) => [r.view as string, r]))
  const out: ViewRow[] = []
  for (const v of viewOrder) {
    const row = known.get(v)
    if (row && !out.includes(row)) out.push(row)
  }
  rest.forEach((row, i) => {
    if (out.includes(row)) return
    let at = -1
    for (let j = i - 1; j >= 0 && at < 0; j--) at = out.indexOf(rest[j])
    out.splice(at + 1, 0, row)
  })
  return [...VIEW_ROWS.filter((r) => r.view === 'dashboard' || r.view === 'home'), ...out]
}

export const railViews = (viewOrder: readonly string[]): ViewRow[] => orderedViews(viewOrder).filter((r) => r.view !== 'home')

const NOT_HIDEABLE_IN_ALL: ReadonlySet<View> = new Set(['home', 'starred', 'markdown', 'dashboard'])
export const hideableViews = (viewOrder: readonly string[]): ViewRow[] => orderedViews(viewOrder).filter((r) => !NOT_HIDEABLE_IN_ALL.has(r.view))

/** Starred and archive show only when ticked or current. */
export const isHiddenVirtualView = (view: View, hiddenViews: readonly string[], current: View): boolean =>
  VIRTUAL_VIEWS.has(view) && hiddenViews.includes(view) && view !== current

export const viewShown = (view: View, hiddenViews: readonly string[], current: View): boolean => view === current || !hiddenViews.includes(view)

const START_AT_HOME: ReadonlySet<string> = new Set(['home', 'markdown', 'trash', 'archive'])
export const startViewOf = (view: string, hiddenViews: readonly string[]): string => (START_AT_HOME.has(view) || hiddenViews.includes(view) ? 'home' : view)

export const startViewChoices = (viewOrder: readonly string[], hiddenViews: readonly string[]): ViewRow[] =>
  orderedViews(viewOrder).filter((r) => r.view !== 'markdown' && r.view !== 'archive' && !hiddenViews.includes(r.view))
