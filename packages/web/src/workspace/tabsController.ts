// The workspace's tabs and its back/forward history, fed by the store's selection. The tab state
// is written back after every change; the history lives for the page.
import { createContext, useSyncExternalStore } from 'react'
import { type ActiveSpace, activeSpace } from '@/account/spaces'
import { splitBySpace } from './listOrder'
import { typeOf } from '@/ui/notesViewUtils'
import type { NoteRecord } from '@/store/notesRepo'
import type { UserSettings } from '@/store/userSettingsShape'
import {
  type OpenTabs,
  addTabs,
  closeTabs as closeTabIds,
  followTab,
  moveTab as moveTabId,
  pruneTabs,
  readTabs,
  sameTabs,
  setPinned as setPinnedId,
  steppedTab,
  writeTabs,
} from '@/store/openTabs'
import { createSelectionHistory } from './selectionHistory'
import type { View, WorkspaceSlots, WorkspaceStore } from './workspaceStore'

export const OPEN_IN_TABS_KEY = 'marrowleaf.ui.openItemsInTabs'
export const OPEN_IN_TABS_EVENT = 'ml:open-items-in-tabs'
export const TABS_MEDIA = '(min-width: 768px)'

/** The preference to open items in tabs: only "0" is off. */
export function openInTabsOn(): boolean {
  try {
    return localStorage.getItem(OPEN_IN_TABS_KEY) !== '0'
  } catch {
    return true
  }
}

export function setOpenInTabs(on: boolean): void {
  try {
    localStorage.setItem(OPEN_IN_TABS_KEY, on ? '1' : '0')
  } catch {
    // Storage refused: the change holds for this page.
  }
  window.dispatchEvent(new CustomEvent(OPEN_IN_TABS_EVENT, { detail: on }))
}

/** The tabs in sight: with spaces on, those of the other space's items stay open but out of sight. */
export function tabsInSight(tabs: OpenTabs, items: readonly NoteRecord[], settings: UserSettings, space: ActiveSpace): OpenTabs {
  const away = new Set(splitBySpace(items, settings, space).other?.items.map((n) => n.id))
  if (away.size === 0) return tabs
  return { ids: tabs.ids.filter((id) => !away.has(id)), pinned: tabs.pinned.filter((id) => !away.has(id)) }
}

export interface TabsSnapshot {
  tabs: OpenTabs
  /** The preference is on and the window is wide enough. */
  shown: boolean
}

// Views whose selection feeds no tabs.
const NO_TABS: ReadonlySet<View> = new Set(['trash', 'markdown'])

export function createTabs(options: { pref?: () => boolean; wide?: () => boolean } = {}) {
  const pref = options.pref ?? openInTabsOn
  const wideNow = options.wide ?? (() => typeof window.matchMedia !== 'function' || window.matchMedia(TABS_MEDIA).matches)
  let snapshot: TabsSnapshot = { tabs: readTabs(), shown: pref() && wideNow() }
  let prefOn = pref()
  const listeners = new Set<() => void>()
  const history = createSelectionHistory()
  let store: WorkspaceStore | null = null
  let previous: string | null = null
  let lastItems: readonly NoteRecord[] | null = null
  // While a tab action moves the selection itself, the selection does not feed the tabs.
  let quiet = 0

  const emit = () => {
    for (const l of listeners) l()
  }
  const setTabs = (tabs: OpenTabs) => {
    if (sameTabs(tabs, snapshot.tabs)) return
    snapshot = { ...snapshot, tabs }
    writeTabs(tabs)
    emit()
  }
  const setShown = (shown: boolean) => {
    if (shown === snapshot.shown) return
    snapshot = { ...snapshot, shown }
    emit()
  }
  const need = () => {
    if (!store) throw new Error('the tabs are not attached to a workspace')
    return store
  }
  const byId = (id: string) => need().getState().items.find((n) => n.id === id)
  const live = (id: string | null): id is string => {
    const n = id ? byId(id) : undefined
    return !!n && !n.trashed && !n.deleted
  }
  const inSight = () => tabsInSight(snapshot.tabs, need().getState().items, need().slots.settings.get(), activeSpace())
  const tabsOn = () => snapshot.shown && !NO_TABS.has(need().getState().view)

  /** The selection feeds the tabs: a new item takes the previous one's unpinned tab, else a new one. */
  function onSelection(from: string | null, to: string | null): void {
    if (!to) return
    history.note(to)
    if (quiet || !tabsOn() || !live(to) || snapshot.tabs.ids.includes(to)) return
    setTabs(followTab(snapshot.tabs, from, to))
  }

  function onStore(): void {
    const s = need().getState()
    // The cold open's first rows are not all the items: a tab of another one stays.
    if (s.items !== lastItems && !s.partialItems) {
      // An empty list read from the database (not the one the store starts with) holds no tab's
      // item: the tabs left by the account signed in before go too.
      const read = s.localReadDone || lastItems !== null
      lastItems = s.items
      setTabs(read && s.items.length === 0 ? { ids: [], pinned: [] } : pruneTabs(snapshot.tabs, s.items))
    }
    if (s.selectedId !== previous) {
      const from = previous
      previous = s.selectedId
      onSelection(from, s.selectedId)
    }
  }

  async function quietly<T>(run: () => Promise<T>): Promise<T> {
    quiet++
    try {
      return await run()
    } finally {
      quiet--
    }
  }

  /** Discards the closed items that are blank; refresh and sync when any went. */
  async function discardClosed(ids: readonly string[]): Promise<void> {
    const s = need()
    let any = false
    for (const id of ids) if (await s.discardIfBlank(id, true)) any = true
    if (!any) return
    await s.refresh()
    s.slots.sync.requestSync()
  }

  const active = () => {
    const id = need().getState().selectedId
    return id && snapshot.tabs.ids.includes(id) ? id : null
  }

  /** Opens a tab's item: out of the trash or Markdown view first; into the item's view when the current one does not list it. */
  async function showTab(id: string): Promise<void> {
    const s = need()
    await quietly(async () => {
      if (NO_TABS.has(s.getState().view)) await s.selectView('home')
      if (s.list().some((n) => n.id === id)) await s.selectItem(id)
      else await s.revealItem(id)
    })
  }

  async function openInTab(ids: readonly string[]): Promise<void> {
    if (ids.length === 0) return
    const fresh = ids.find((id) => !snapshot.tabs.ids.includes(id))
    setTabs(addTabs(snapshot.tabs, ids))
    await showTab(fresh ?? ids[0])
  }

  /** Whether steps go through the tabs (shown, and some in sight), and whether another tab is there to go to. */
  function tabSteps(): { on: boolean; enabled: boolean } {
    const seen = snapshot.shown ? inSight().ids : []
    const open = need().getState().selectedId
    return { on: seen.length > 0, enabled: seen.some((id) => id !== open) }
  }

  function stepTab(by: 1 | -1): boolean {
    const seen = snapshot.shown ? inSight() : null
    if (!seen || seen.ids.length === 0) return false
    const next = steppedTab(seen, active(), by)
    if (!next || next === active()) return false
    void showTab(next)
    return true
  }

  async function closeTab(id: string): Promise<void> {
    const { ids, pinned } = snapshot.tabs
    if (pinned.includes(id) || !ids.includes(id)) return
    if (active() === id) {
      const seen = inSight().ids
      const at = seen.indexOf(id)
      const next = at < 0 ? undefined : (seen[at + 1] ?? seen[at - 1])
      if (next) await showTab(next)
      else await quietly(() => need().closeEditor())
    }
    setTabs(closeTabIds(snapshot.tabs, [id]))
    await discardClosed([id])
  }

  async function closeAllTabs(): Promise<void> {
    const open = active()
    if (open && !snapshot.tabs.pinned.includes(open)) {
      const first = snapshot.tabs.pinned[0]
      if (first) await showTab(first)
      else await quietly(() => need().closeEditor())
    }
    const closing = snapshot.tabs.ids.filter((id) => !snapshot.tabs.pinned.includes(id))
    setTabs(closeTabIds(snapshot.tabs, closing))
    await discardClosed(closing)
  }

  async function closeOtherTabs(id: string): Promise<void> {
    await showTab(id)
    const closing = snapshot.tabs.ids.filter((t) => t !== id && !snapshot.tabs.pinned.includes(t))
    setTabs(closeTabIds(snapshot.tabs, closing))
    await discardClosed(closing)
  }

  /** Opens dropped items in tabs before the given tab (or at the end). */
  async function dropItems(ids: readonly string[], before: string | null): Promise<void> {
    const known = ids.filter(live)
    if (known.length === 0) return
    let tabs = addTabs(snapshot.tabs, known)
    for (const id of known) if (!snapshot.tabs.ids.includes(id)) tabs = moveTabId(tabs, id, before)
    const fresh = known.find((id) => !snapshot.tabs.ids.includes(id))
    setTabs(tabs)
    await showTab(fresh ?? known[0])
  }

  /** The preference changed: off closes the unpinned tabs (discarding blank ones but the open item); on gives the open item its tab. */
  async function prefChanged(on: boolean): Promise<void> {
    if (on === prefOn) return
    prefOn = on
    setShown(on && wideNow())
    if (on) {
      const open = need().getState().selectedId
      if (open && tabsOn() && live(open)) setTabs(addTabs(snapshot.tabs, [open]))
      return
    }
    const open = need().getState().selectedId
    const closing = snapshot.tabs.ids.filter((id) => !snapshot.tabs.pinned.includes(id))
    setTabs(closeTabIds(snapshot.tabs, closing))
    await discardClosed(closing.filter((id) => id !== open))
  }

  /** History steps skip items that are gone, trashed or bookmarks (which would leave the application). */
  function stepHistory(by: 1 | -1): Promise<boolean> {
    const s = need()
    return history.step(by, () => s.getState().selectedId, async (id) => {
      const n = byId(id)
      if (!n || n.trashed || n.deleted || typeOf(n) === 'link') return false
      return s.revealItem(id)
    })
  }

  /** The store's view of the tabs. */
  const slot: WorkspaceSlots['tabs'] = {
    get shown() {
      return snapshot.shown
    },
    openIds: () => snapshot.tabs.ids,
    openInTab: (ids) => void openInTab(ids),
  }

  /** Follows the store, the preference and the window width; returns the stop. */
  function attach(s: WorkspaceStore): () => void {
    store = s
    previous = null
    lastItems = null
    const unsubscribe = s.subscribe(onStore)
    onStore()
    const media = typeof window.matchMedia === 'function' ? window.matchMedia(TABS_MEDIA) : null
    const onWidth = () => setShown(prefOn && wideNow())
    const onPrefEvent = () => void prefChanged(pref())
    const onStorage = (e: StorageEvent) => {
      if (e.key === OPEN_IN_TABS_KEY) onPrefEvent()
    }
    media?.addEventListener('change', onWidth)
    window.addEventListener(OPEN_IN_TABS_EVENT, onPrefEvent)
    window.addEventListener('storage', onStorage)
    return () => {
      unsubscribe()
      media?.removeEventListener('change', onWidth)
      window.removeEventListener(OPEN_IN_TABS_EVENT, onPrefEvent)
      window.removeEventListener('storage', onStorage)
      store = null
    }
  }

  return {
    attach,
    slot,
    getSnapshot: () => snapshot,
    subscribe: (l: () => void) => {
      listeners.add(l)
      return () => listeners.delete(l)
    },
    active,
    showTab,
    openInTab,
    stepTab,
    tabSteps,
    closeTab,
    closeAllTabs,
    closeOtherTabs,
    setPinned: (id: string, on: boolean) => setTabs(setPinnedId(snapshot.tabs, id, on)),
    moveTab: (id: string, before: string | null) => setTabs(moveTabId(snapshot.tabs, id, before)),
    dropItems,
    prefChanged,
    stepHistory,
    recent: () => history.recent(),
  }
}

export type TabsController = ReturnType<typeof createTabs>

/** The workspace's tabs for the panes inside the frame; null where it keeps none. */
export const TabsContext = createContext<TabsController | null>(null)

export function useTabs(tabs: TabsController): TabsSnapshot {
  return useSyncExternalStore(tabs.subscribe, tabs.getSnapshot, tabs.getSnapshot)
}
