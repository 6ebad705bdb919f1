// The views of the rail in stock order, and the orders and choices built from
// the user's view order: what the rail shows, what may be hidden, what may open first.
import {
  AddressBook,
  Archive,
  BookmarkSimple,
  BookOpenText,
  CalendarBlank,
  CheckSquare,
  Files,
  House,
  MarkdownLogo,
  Note,
  Scribble,
  SquaresFour,
  Star,
  Vault,
  type Icon,
} from '@phosphor-icons/react'
import { isDesktop } from '@/native/bridge'

export type ViewId =
  | 'dashboard'
  | 'home'
  | 'starred'
  | 'all'
  | 'tasks'
  | 'drawings'
  | 'vault'
  | 'files'
  | 'journal'
  | 'calendar'
  | 'markdown'
  | 'contacts'
  | 'bookmarks'
  | 'archive'

export interface ViewRow {
  id: ViewId
  /** Translation key of the label. */
  label: string
  icon: Icon
}

const row = (id: ViewId, label: string, icon: Icon): ViewRow => ({ id, label: `shell:tagsRail.${label}`, icon })

const ALL_VIEW_ROWS: readonly ViewRow[] = [
  row('dashboard', 'dashboard', SquaresFour),
  row('home', 'allItems', House),
  row('starred', 'pinned', Star),
  row('all', 'notes', Note),
  row('tasks', 'tasks', CheckSquare),
  row('drawings', 'drawings', Scribble),
  row('vault', 'vault', Vault),
  row('files', 'files', Files),
  row('journal', 'journals', BookOpenText),
  row('calendar', 'calendar', CalendarBlank),
  row('markdown', 'markdown', MarkdownLogo),
  row('contacts', 'contacts', AddressBook),
  row('bookmarks', 'bookmarks', BookmarkSimple),
  row('archive', 'archive', Archive),
]

export type MarkdownFolderSupport = 'supported' | 'unsupported'

/** Markdown folders: always in the desktop application; in a browser only with directory access. */
export function markdownFolderSupport(): MarkdownFolderSupport {
  if (isDesktop()) return 'supported'
  return typeof window !== 'undefined' && 'showDirectoryPicker' in window ? 'supported' : 'unsupported'
}

/** The views in stock order; the Markdown view only where Markdown folders work. */
export function viewRows(support: MarkdownFolderSupport = markdownFolderSupport()): ViewRow[] {
  return ALL_VIEW_ROWS.filter((v) => v.id !== 'markdown' || support === 'supported')
}

export const VIEW_ROWS: readonly ViewRow[] = ALL_VIEW_ROWS

/** Views that are hidden unless shown or current. */
export const VIRTUAL_VIEWS: ReadonlySet<ViewId> = new Set(['starred', 'archive'])

const PINNED_FIRST: readonly ViewId[] = ['dashboard', 'home']

/**
 * Dashboard and home first, then the stored order; a view the order does not
 * name goes after the nearest view before it in stock order that it does name.
 */
export function orderedViews(order: readonly string[], rows: readonly ViewRow[] = viewRows()): ViewRow[] {
  const byId = new Map(rows.map((r) => [r.id as string, r]))
  const first = PINNED_FIRST.flatMap((id) => (byId.has(id) ? [byId.get(id)!] : []))
  const rest: ViewRow[] = []
  for (const id of order) {
    const r = byId.get(id)
    if (r && !PINNED_FIRST.includes(r.id) && !rest.includes(r)) rest.push(r)
  }
  const stock = rows.filter((r) => !PINNED_FIRST.includes(r.id))
  stock.forEach((r, i) => {
    if (rest.includes(r)) return
    let at = 0
    for (let j = i - 1; j >= 0; j--) {
      const k = rest.indexOf(stock[j])
      if (k >= 0) {
        at = k + 1
        break
      }
    }
    rest.splice(at, 0, r)
  })
  return [...first, ...rest]
}

/** The views of the rail (home is the list itself). */
export function railViews(order: readonly string[], rows?: readonly ViewRow[]): ViewRow[] {
  return orderedViews(order, rows).filter((v) => v.id !== 'home')
}

/** The rail views the user may hide. */
export function hideableViews(order: readonly string[], rows?: readonly ViewRow[]): ViewRow[] {
  return railViews(order, rows).filter((v) => v.id !== 'starred' && v.id !== 'markdown' && v.id !== 'dashboard')
}

/** Whether the rail shows a view: virtual views only when shown or current, others unless hidden. */
export function viewShown(id: ViewId, hidden: readonly string[], shown: readonly string[], current: string | null): boolean {
  if (id === current) return true
  if (VIRTUAL_VIEWS.has(id)) return shown.includes(id)
  return !hidden.includes(id)
}

/** The views the app may open with. */
export function startViewChoices(order: readonly string[], hidden: readonly string[], rows?: readonly ViewRow[]): ViewRow[] {
  return orderedViews(order, rows).filter((v) => v.id !== 'markdown' && v.id !== 'archive' && !hidden.includes(v.id))
}

/** The view the app opens with: home for home, Markdown, trash, archive and hidden views. */
export function startViewOf(view: string, hidden: readonly string[]): string {
  if (view === 'home' || view === 'markdown' || view === 'trash' || view === 'archive' || hidden.includes(view)) return 'home'
  return view
}
