// The sections of the settings window, in the rail's order, and the contract through which a
// pane plugs into its section.
//
// A pane plugs in with `plugSettingsPane(id, { render, tabs })`:
// - `render({ navigate, initialTab })` returns the pane; import the pane lazily (`lazy(() =>
//   import(...))`) so the window's own chunk stays small.
// - The pane renders `embedded` (no dialog of its own), opens at `initialTab` when one is given,
//   keeps its tab with `usePaneTab(section, default)` so a search hit can switch it, and marks each
//   row with `data-setting` = its entry id in `SETTING_ENTRIES`.
// - `tabs` names the tabs the pane draws; entries of other tabs of the section stay unsearched
//   until a pane draws them. Without `tabs` every entry of the section is searched.
// A section without a plugged pane (or an address) is not listed and its entries are not searched.
import {
  ArrowSquareOut, Calendar, ChartBar, Database, Desktop, DownloadSimple, Info, Keyboard, ListBullets, type Icon,
  PaintBrush, PencilSimple, Pulse, PuzzlePiece, Question, ShieldCheck, Textbox, Translate, UserCircle,
} from '@phosphor-icons/react'
import { type ReactNode, lazy, useSyncExternalStore } from 'react'
import { helpCenterUrl } from './helpLinks'
import { SECTION_LABEL, type SectionId } from './registry'

export interface PaneProps {
  /** Opens another section (at a tab). */
  navigate(section: SectionId, tab?: string): void
  initialTab?: string
}

export interface Section {
  id: SectionId
  label: string
  title?: string
  group: string
  icon: Icon
  render?: (props: PaneProps) => ReactNode
  href?: string
}

export interface SectionPane {
  render?: (props: PaneProps) => ReactNode
  /** An outside address instead of a pane, read when the rail is drawn. */
  href?: () => string
  tabs?: readonly string[]
  /** Entries of its tabs the pane does not draw yet (they come with a later pane). */
  unbuilt?: readonly string[]
}

interface SectionRow {
  id: SectionId
  group: string
  icon: Icon
  title?: string
}

const YOUR_NOTES = 'notes:settings.groupYourNotes'
const PREFERENCES = 'notes:settings.groupPreferences'
const ACCOUNT = 'notes:settings.groupAccount'
const BRAND = 'notes:settings.groupBrand'

export const SECTION_TABLE: readonly SectionRow[] = [
  { id: 'stats', group: YOUR_NOTES, icon: ChartBar },
  { id: 'import', group: YOUR_NOTES, icon: DownloadSimple },
  { id: 'design', group: PREFERENCES, icon: PaintBrush },
  { id: 'editor', group: PREFERENCES, icon: PencilSimple },
  { id: 'formatBar', group: PREFERENCES, icon: Textbox },
  { id: 'lists', group: PREFERENCES, icon: ListBullets },
  { id: 'trackers', group: PREFERENCES, icon: Pulse },
  { id: 'date', group: PREFERENCES, icon: Calendar },
  { id: 'plan', group: ACCOUNT, icon: UserCircle },
  { id: 'security', group: ACCOUNT, icon: ShieldCheck },
  { id: 'me', group: ACCOUNT, icon: Desktop },
  { id: 'storage', group: ACCOUNT, icon: Database },
  { id: 'hotkeys', group: BRAND, icon: Keyboard },
  { id: 'browser', group: BRAND, icon: PuzzlePiece, title: 'shell:apps.title' },
  { id: 'about', group: BRAND, icon: Info },
  { id: 'help', group: BRAND, icon: Question },
  { id: 'language', group: BRAND, icon: Translate },
]

export const OUTSIDE_MARK: Icon = ArrowSquareOut

const panes = new Map<SectionId, SectionPane>()
const listeners = new Set<() => void>()
let revision = 0

/** Plugs a pane into its section (a later plug replaces an earlier one); returns the unplug. */
export function plugSettingsPane(id: SectionId, pane: SectionPane): () => void {
  panes.set(id, pane)
  revision++
  for (const l of listeners) l()
  return () => {
    if (panes.get(id) !== pane) return
    panes.delete(id)
    revision++
    for (const l of listeners) l()
  }
}

export function subscribeSettingsPanes(listener: () => void): () => void {
  listeners.add(listener)
  return () => listeners.delete(listener)
}

/** Where the section is drawn here: the keyboard-less and extension-less conditions left to the caller. */
export function paneOf(id: SectionId): SectionPane | undefined {
  return panes.get(id)
}

/** The sections with a pane or an address, in the table's order; `shown` drops sections that do not apply here. */
export function listedSections(shown: (id: SectionId) => boolean = () => true): Section[] {
  const out: Section[] = []
  for (const row of SECTION_TABLE) {
    const pane = panes.get(row.id)
    if (!pane || !shown(row.id)) continue
    out.push({
      id: row.id, label: SECTION_LABEL[row.id], group: row.group, icon: row.icon,
      ...(row.title ? { title: row.title } : {}),
      ...(pane.href ? { href: pane.href() } : { render: pane.render }),
    })
  }
  return out
}

/** Whether an entry in this section and tab (with this id) is drawn by a plugged pane. */
export function tabListed(section: SectionId, tab: string | undefined, id?: string): boolean {
  const pane = panes.get(section)
  if (!pane) return false
  if (id && pane.unbuilt?.includes(id)) return false
  return !tab || !pane.tabs || pane.tabs.includes(tab)
}

export function useSettingsPanesRevision(): number {
  return useSyncExternalStore(subscribeSettingsPanes, () => revision)
}

const DatePane = lazy(() => import('./DatePane'))
const LanguageSheet = lazy(() => import('./LanguageSheet').then((m) => ({ default: m.LanguageSheet })))
const SecurityPane = lazy(() => import('./SecurityPane'))
const AppearanceSheet = lazy(() => import('./AppearanceSheet'))
const HotkeysPane = lazy(() => import('@/workspace/HotkeysPane').then((m) => ({ default: m.HotkeysPane })))

// The panes of the floors beneath; the shell plugs in its own (About).
plugSettingsPane('design', { render: () => <AppearanceSheet pane="design" /> })
plugSettingsPane('editor', {
  render: ({ initialTab }) => <AppearanceSheet pane="editor" initialTab={initialTab} />, tabs: ['display', 'behavior'],
  // The "Open with Marrowleaf" rows come with the default-application claim.
  unbuilt: ['appearance.defaultApps'],
})
plugSettingsPane('formatBar', { render: () => <AppearanceSheet pane="formatBar" /> })
plugSettingsPane('lists', { render: ({ initialTab }) => <AppearanceSheet pane="lists" initialTab={initialTab} />, tabs: ['general', 'sidebar'] })
plugSettingsPane('date', { render: () => <DatePane />, tabs: ['format'] })
plugSettingsPane('security', {
  render: ({ initialTab }) => <SecurityPane initialTab={initialTab} />, tabs: ['pin', 'biometric', 'phrase', 'twoFactor'],
  unbuilt: ['security.biometricSetUpAgain'],
})
plugSettingsPane('hotkeys', { render: () => <HotkeysPane />, tabs: ['typing', 'drawing'] })
plugSettingsPane('help', { href: helpCenterUrl })
plugSettingsPane('language', { render: () => <LanguageSheet /> })
