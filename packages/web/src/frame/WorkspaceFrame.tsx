// The workspace frame: the panes side by side with their resize strips, the drawer and the
// single pane of small windows, the footer, the reload screen and the frame's toast. What fills
// the regions comes from NotesView; the state lives in the store.
import { List as ListIcon, ArrowLeft, GearSix, ArrowLineDown, ArrowLineUp, CaretDown, MagnifyingGlass, PaintBrush, Plus } from '@phosphor-icons/react'
import { type ComponentType, type ReactNode, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { setBackHandler } from '@/lib/pageHooks'
import { CHUNK_OFFLINE_EVENT } from '@/lib/chunkLoad'
import { OPEN_FAILED_EVENT } from '@/lib/openExternal'
import { writePref } from '@/lib/localPrefs'
import { Button } from '@/ui/Button'
import { ContextMenu, type ContextMenuItem, consumeLongPress, useContextMenu } from '@/ui/ContextMenu'
import { closeTopmost, pushEscape } from '@/ui/useEscapeToClose'
import { orderedViews, viewShown } from '@/lists/toolbarSettingsTab'
import { countWordsInBackground, footerStatsText, footerFigures } from '@/workspace/footerStats'
import {
  COMPACT_FOOTER_MIN_HEIGHT,
  DESKTOP_FOOTER_MIN_HEIGHT,
  EDITOR_DOCK,
  GRID_FROM,
  LIST_COLLAPSED_KEY,
  NARROW_BELOW,
  NOTES_LIST,
  RAIL_WIDTH,
  SIDEBAR,
  SIDEBAR_EXPANDED_FROM,
  SINGLE_PANE_BELOW,
  type ViewMode,
  dockDrawn,
  dockMax,
  isGridLayout,
  listAutoCollapsed,
  listCollapsedNow,
  listDrawn,
  listMax,
  sidebarCollapsedFor,
  sidebarDock,
  sidebarDrawn,
  sidebarMax,
  storeWidth,
  storedListCollapsed,
  storedWidth,
} from '@/workspace/paneLayout'
import { FrameBanners } from '@/workspace/FrameBanners'
import { useCloseSwipe, useOpenSwipe } from '@/workspace/drawerSwipe'
import { ResizeStrip } from '@/workspace/ResizeStrip'
import { loadQuickSwitcher, loadedQuickSwitcher } from './startupWork'
import { FrameLayoutContext, type FrameLayout, WorkspaceStoreContext } from '@/workspace/workspaceContext'
import { TRAY_SETTINGS_EVENT } from '@/lib/trayState'
import { shortcutLabel } from '@/lib/shortcutMatch'
import { jumpTarget, noteScrollOf, useNoteScroll } from '@/workspace/noteScroll'
import { type MenuFrame, globalMenuItems, hasOwnMenu, newItemMenuItems } from '@/workspace/newItemMenu'
import type { TabsController } from '@/workspace/tabsController'
import { type FrameKeys, listSearchField, tabKeyHandlers, useWorkspaceKeys } from './workspaceKeys'
import { type WorkspaceStore, useWorkspaceState } from '@/workspace/workspaceStore'
import { useListedRows } from '@/workspace/listedRows'
import { useShownRows } from '@/workspace/shownRows'
import { useSettingsRevision } from '@/store/userSettings'
import { DesignMenu } from '@/looks/DesignMenu'
import { useLooksFromSettings } from '@/looks/customThemeUI'
import { ThemeBuilderHost } from '@/looks/ThemeBuilder'

export interface FrameToast {
  text: string
  action?: { label: string; run: () => void }
  ms: number
}

export interface WorkspaceFrameProps {
  store: WorkspaceStore
  sidebar: ReactNode
  list: ReactNode
  editor: ReactNode
  /** Extra footer entries at its end (the account's own: its note count, the sign-out). */
  footerEnd?: ReactNode
  /** Shown above the panes (notices of the account). */
  banner?: ReactNode
  /** The list pane's view mode (grid or list) until the list pane keeps its own. */
  viewMode?: ViewMode
  toast: FrameToast | null
  onToastDone(): void
  /** The tabs and the history, when the workspace keeps them: their keys and switcher commands. */
  tabs?: TabsController
  /** The settings window, handed down from above: it shows the store's settings request. */
  settingsHost?: ComponentType<{ store: WorkspaceStore }>
}

/** "?" opens the shortcut sheet alone in the settings window, and closes it again. */
export function toggleHotkeysHelp(store: WorkspaceStore): void {
  const open = store.getState().settingsRequest
  if (open?.solo && open.section === 'hotkeys') store.closeSettings()
  else store.openSettings({ section: 'hotkeys', solo: true })
}

function useWindowSize(): { width: number; height: number } {
  const [size, setSize] = useState(() => ({ width: window.innerWidth, height: window.innerHeight }))
  useEffect(() => {
    const onResize = () => setSize({ width: window.innerWidth, height: window.innerHeight })
    window.addEventListener('resize', onResize)
    return () => window.removeEventListener('resize', onResize)
  }, [])
  return size
}

/** The sidebar's collapse follows the 1280 px breakpoint each time it is crossed; never stored. */
function useSidebarCollapse(windowWidth: number): [boolean, (collapsed: boolean) => void] {
  const [collapsed, setCollapsed] = useState(() => sidebarCollapsedFor(windowWidth))
  const wide = windowWidth >= SIDEBAR_EXPANDED_FROM
  const lastWide = useRef(wide)
  useEffect(() => {
    if (lastWide.current === wide) return
    lastWide.current = wide
    setCollapsed(!wide)
  }, [wide])
  return [collapsed, setCollapsed]
}

function useStoredWidth(bounds: typeof SIDEBAR): [number, (width: number) => void] {
  const [width, setWidth] = useState(() => storedWidth(bounds))
  const set = useCallback(
    (next: number) => {
      const rounded = Math.round(next)
      setWidth(rounded)
      storeWidth(bounds, rounded)
    },
    [bounds],
  )
  return [width, set]
}

export function WorkspaceFrame(props: WorkspaceFrameProps) {
  const { store } = props
  const { t } = useTranslation('notes')
  const state = useWorkspaceState(store)
  const { width: windowWidth, height: windowHeight } = useWindowSize()
  useLooksFromSettings()

  const [sidebarCollapsed, setSidebarCollapsed] = useSidebarCollapse(windowWidth)
  const [sidebarWidth, setSidebarWidth] = useStoredWidth(SIDEBAR)
  const [listWidth, setListWidth] = useStoredWidth(NOTES_LIST)
  const [dockWidth, setDockWidth] = useStoredWidth(EDITOR_DOCK)
  const [userListCollapsed, setUserListCollapsed] = useState(() => storedListCollapsed(window.innerWidth))
  const [drawerOpen, setDrawerOpen] = useState(false)
  const [drawerGeneration, setDrawerGeneration] = useState(0)
  const [zen, setZen] = useState(false)

  const narrow = windowWidth < NARROW_BELOW
  const singlePane = windowWidth < SINGLE_PANE_BELOW
  const autoCollapse = listAutoCollapsed(state.view, windowWidth)
  const listCollapsed = listCollapsedNow(userListCollapsed, state.view, windowWidth)
  const grid = isGridLayout(state.view, props.viewMode ?? 'list', windowWidth)

  useEffect(() => {
    void store.setManualSelection(singlePane || grid)
  }, [store, singlePane, grid])

  // The user's choice is kept only while no automatic collapse holds; it returns when that ends.
  const setListCollapsed = useCallback(
    (collapsed: boolean) => {
      if (listAutoCollapsed(store.getState().view, window.innerWidth)) return
      setUserListCollapsed(collapsed)
      writePref(LIST_COLLAPSED_KEY, collapsed ? '1' : '0')
    },
    [store],
  )

  const closeDrawer = useCallback(() => {
    setDrawerOpen(false)
    setDrawerGeneration((g) => g + 1)
  }, [])

  /** The frame's back action (the mobile shells' back, the drawer, the narrow window's back). */
  const back = useCallback((): boolean => {
    if (closeTopmost()) return true
    if (zen) {
      setZen(false)
      return true
    }
    if (window.innerWidth < SINGLE_PANE_BELOW && store.getState().selectedId) {
      void store.closeEditor()
      return true
    }
    const s = store.getState()
    if (s.view === store.homeView && !s.tagFilter && !s.folderFilter) return false
    void store.goHome()
    return true
  }, [store, zen])

  useEffect(() => {
    setBackHandler(back)
    return () => setBackHandler(null)
  }, [back])

  useEffect(() => {
    if (!drawerOpen) return
    return pushEscape(closeDrawer)
  }, [drawerOpen, closeDrawer])

  // Below 768 px with an item open the swipe goes back to the list instead.
  useOpenSwipe(narrow && !drawerOpen, () => {
    if (window.innerWidth < SINGLE_PANE_BELOW && store.getState().selectedId) void store.closeEditor()
    else setDrawerOpen(true)
  })
  const drawerSwipe = useCloseSwipe(closeDrawer)

  // The drawer belongs to narrow windows only.
  useEffect(() => {
    if (!narrow && drawerOpen) closeDrawer()
  }, [narrow, drawerOpen, closeDrawer])

  const layout: FrameLayout = useMemo(
    () => ({
      sidebarCollapsed: narrow ? false : sidebarCollapsed,
      setSidebarCollapsed,
      listCollapsed,
      setListCollapsed,
      narrow,
      singlePane,
      inDrawer: narrow,
      closeDrawer,
      back,
      zen,
      setZen,
    }),
    [narrow, singlePane, sidebarCollapsed, setSidebarCollapsed, listCollapsed, setListCollapsed, closeDrawer, back, zen],
  )

  const [switcher, setSwitcher] = useState<string | null>(null)
  const { Switcher: QuickSwitcher, enter: switcherEnter } = useSwitcherModule(switcher !== null, setSwitcher)
  const help = state.settingsRequest?.solo === true && state.settingsRequest.section === 'hotkeys'
  const SettingsHost = props.settingsHost
  // The tray's settings item opens the window.
  useEffect(() => {
    const open = () => store.openSettings({})
    window.addEventListener(TRAY_SETTINGS_EVENT, open)
    return () => window.removeEventListener(TRAY_SETTINGS_EVENT, open)
  }, [store])
  const frameKeys: FrameKeys = {
    zen,
    setZen,
    toggleSidebar: () => setSidebarCollapsed(!sidebarCollapsed),
    searchField: listSearchField,
    toggleHelp: () => toggleHotkeysHelp(store),
    openSettings: SettingsHost ? () => store.openSettings({}) : undefined,
    helpOpen: () => help,
  }
  const menu = useContextMenu()
  const menuFrame: MenuFrame = {
    quickAdd: () => setSwitcher('+'),
    zen,
    setZen,
    sidebarShown: !sidebarCollapsed,
    toggleSidebar: () => setSidebarCollapsed(!sidebarCollapsed),
    listShown: singlePane || grid ? null : !listCollapsed,
    toggleList: () => setListCollapsed(!listCollapsed),
    resetPaneWidths: () => {
      setSidebarWidth(SIDEBAR.fallback)
      setListWidth(NOTES_LIST.fallback)
      setDockWidth(EDITOR_DOCK.fallback)
    },
  }
  /** The new-item menu opens 16 px in from the list pane's top left, 56 px down; without a list, left of the window's middle. */
  const openNewMenu = () => {
    const list = document.querySelector('[data-region="list"]')?.getBoundingClientRect()
    const at = list && list.width > 0 ? { clientX: list.left + 16, clientY: list.top + 56 } : { clientX: window.innerWidth / 2 - 100, clientY: window.innerHeight / 3 }
    menu.open({ ...at, preventDefault: () => {}, stopPropagation: () => {} }, newItemMenuItems(t, store, menuFrame, true), true)
    return true
  }
  useWorkspaceKeys(store, frameKeys, {
    // Over the shortcut help, the switcher's key replaces it.
    quickSwitcher: () => (help && store.closeSettings(), setSwitcher(''), true),
    commandMode: () => (setSwitcher('>'), true),
    quickAdd: () => (setSwitcher('+'), true),
    newMenu: openNewMenu,
    ...(props.tabs ? tabKeyHandlers(props.tabs, store) : {}),
  })

  const editorOpen = !!state.selectedId
  const showFooter = !singlePane && windowHeight >= DESKTOP_FOOTER_MIN_HEIGHT
  const showCompactFooter = singlePane && windowHeight >= COMPACT_FOOTER_MIN_HEIGHT
  const drawnSidebar = sidebarCollapsed ? RAIL_WIDTH : sidebarDrawn(sidebarWidth, windowWidth)
  const dockOfSidebar = narrow ? 0 : sidebarDock(sidebarCollapsed, sidebarWidth, windowWidth)

  const strip = (pane: 'sidebar' | 'list') =>
    pane === 'sidebar' ? (
      <ResizeStrip
        pane="sidebar"
        width={Math.round(sidebarDrawn(sidebarWidth, windowWidth))}
        min={SIDEBAR.min}
        max={sidebarMax(windowWidth)}
        collapsed={sidebarCollapsed}
        onWidth={setSidebarWidth}
        onCollapse={() => setSidebarCollapsed(true)}
        onExpand={() => setSidebarCollapsed(false)}
        collapseLabel={t('sidebar.collapse')}
        expandLabel={t('sidebar.expand')}
      />
    ) : (
      <ResizeStrip
        pane="list"
        width={Math.round(listDrawn(listWidth, windowWidth))}
        min={NOTES_LIST.min}
        max={listMax(windowWidth)}
        collapsed={listCollapsed}
        onWidth={setListWidth}
        onCollapse={() => setListCollapsed(true)}
        onExpand={() => setListCollapsed(false)}
        collapseLabel={t('notesList.collapse')}
        expandLabel={t('notesList.expand')}
      />
    )

  let panes: ReactNode
  if (singlePane) {
    panes = (
      <div data-region={editorOpen ? 'editor' : 'list'} className="flex min-w-0 flex-1 flex-col">
        {editorOpen ? props.editor : props.list}
      </div>
    )
  } else if (grid) {
    const docked = editorOpen && windowWidth >= GRID_FROM
    panes = (
      <>
        {editorOpen && !docked ? (
          <div data-region="editor" className="flex min-w-0 flex-1 flex-col">{props.editor}</div>
        ) : (
          <div data-region="list" data-layout="grid" className="flex min-w-0 flex-1 flex-col">{props.list}</div>
        )}
        {docked && (
          <>
            <ResizeStrip
              pane="dock"
              direction={-1}
              width={Math.round(dockDrawn(dockWidth, windowWidth, dockOfSidebar))}
              min={EDITOR_DOCK.min}
              max={dockMax(windowWidth, dockOfSidebar)}
              collapsed={false}
              onWidth={setDockWidth}
              onCollapse={() => void store.closeEditor()}
              onExpand={() => {}}
              collapseLabel={t('editorDock.close')}
              expandLabel={t('editorDock.close')}
            />
            <div data-region="editor" className="flex min-w-0 shrink-0 flex-col" style={{ width: dockDrawn(dockWidth, windowWidth, dockOfSidebar) }}>
              {props.editor}
            </div>
          </>
        )}
      </>
    )
  } else {
    panes = (
      <>
        {!listCollapsed && !zen && (
          <div data-region="list" className="flex min-w-0 shrink-0 flex-col border-e border-[rgb(var(--ml-border))]" style={{ width: listDrawn(listWidth, windowWidth) }}>
            {props.list}
          </div>
        )}
        {!zen && strip('list')}
        <div data-region="editor" className="flex min-w-0 flex-1 flex-col">{props.editor}</div>
      </>
    )
  }

  return (
    <WorkspaceStoreContext.Provider value={store}>
      <FrameLayoutContext.Provider value={layout}>
        <div
          data-screen="workspace"
          data-list-auto-collapsed={autoCollapse ? 'true' : undefined}
          onContextMenu={(e) => {
            if (e.defaultPrevented || hasOwnMenu(e.target)) return
            menu.open(e, globalMenuItems(t, store, menuFrame))
          }}
          className="flex h-screen flex-col overflow-hidden bg-[rgb(var(--ml-surface-0))] text-[rgb(var(--ml-text))]"
        >
          {state.loadError ? (
            <LoadErrorScreen store={store} />
          ) : (
            <>
              <FrameBanners store={store} />
              {props.banner}
              {narrow && (
                <header className="flex h-11 shrink-0 items-center gap-1 border-b border-[rgb(var(--ml-border))] px-2">
                  <button type="button" aria-label={t('shell:mobileHeader.openMenu')} title={t('shell:mobileHeader.openMenu')} className="rounded p-2 hover:bg-[rgb(var(--ml-surface-1))]" onClick={() => setDrawerOpen(true)}>
                    <ListIcon size={20} />
                  </button>
                  {singlePane && editorOpen && (
                    <button type="button" aria-label={t('common:actions.back')} title={t('common:actions.back')} className="rounded p-2 hover:bg-[rgb(var(--ml-surface-1))]" onClick={() => back()}>
                      <ArrowLeft size={20} />
                    </button>
                  )}
                  <NarrowViewButton store={store} onOpen={(e, items) => menu.open(e, items)} />
                  <button type="button" aria-label={t('common:palette.commands.quickSwitcher')} title={t('common:palette.commands.quickSwitcher')} className="ms-auto rounded p-2 hover:bg-[rgb(var(--ml-surface-1))]" onClick={() => setSwitcher('')}>
                    <MagnifyingGlass size={20} />
                  </button>
                </header>
              )}
              <div className="flex min-h-0 flex-1">
                {!narrow && !zen && (
                  <>
                    <div data-region="sidebar" data-collapsed={sidebarCollapsed ? 'true' : undefined} className="flex shrink-0 flex-col overflow-y-auto border-e border-[rgb(var(--ml-border))] bg-[rgb(var(--ml-surface-1))]" style={{ width: drawnSidebar }}>
                      {props.sidebar}
                    </div>
                    {strip('sidebar')}
                  </>
                )}
                {panes}
              </div>
              {showFooter && <Footer settings={!!SettingsHost} store={store} sidebarWidth={narrow ? 0 : drawnSidebar} windowWidth={windowWidth} end={props.footerEnd} zen={zen} onZen={setZen} />}
              {showCompactFooter && <Footer compact settings={!!SettingsHost} store={store} sidebarWidth={0} windowWidth={windowWidth} end={props.footerEnd} zen={zen} onZen={setZen} />}
              <ThemeBuilderHost />
              {!showFooter && !showCompactFooter && props.footerEnd && <div className="flex shrink-0 items-center justify-end gap-2 border-t border-[rgb(var(--ml-border))] px-2 py-1">{props.footerEnd}</div>}
              {narrow && drawerOpen && (
                <div className="fixed inset-0 z-40" data-testid="drawer">
                  <div className="absolute inset-0 bg-black/40" onClick={closeDrawer} />
                  <div data-region="sidebar" className="absolute inset-y-0 start-0 flex w-72 flex-col overflow-y-auto bg-[rgb(var(--ml-surface-1))] shadow-xl" key={drawerGeneration} {...drawerSwipe}>
                    {props.sidebar}
                  </div>
                </div>
              )}
            </>
          )}
          {SettingsHost && <SettingsHost store={store} />}
          {switcher !== null && QuickSwitcher && <QuickSwitcher store={store} frame={frameKeys} initial={switcher} enterOnOpen={switcherEnter} tabs={props.tabs} onClose={() => setSwitcher(null)} />}
          <ContextMenu state={menu.state} onClose={menu.close} />
          <ToastView toast={props.toast} onDone={props.onToastDone} />
        </div>
      </FrameLayoutContext.Provider>
    </WorkspaceStoreContext.Provider>
  )
}

/**
 * The switcher once its module is here; while an open switcher waits for it, the keys typed are
 * kept for its query (Escape gives up) instead of reaching the page behind it, and an Enter (or
 * Alt+Enter) is kept for the switcher to act on once it shows. A failed load closes it; the next
 * opening tries again.
 */
function useSwitcherModule(open: boolean, setQuery: (change: (query: string | null) => string | null) => void) {
  const [Switcher, setSwitcher] = useState(loadedQuickSwitcher)
  const [enter, setEnter] = useState<{ alt: boolean } | null>(null)
  useEffect(() => {
    if (!open) setEnter(null)
  }, [open])
  // Attached in the commit of the render that opened it, before the next key arrives.
  useLayoutEffect(() => {
    if (!open || Switcher) return
    let live = true
    void loadQuickSwitcher().then(
      (m) => live && setSwitcher(() => m.QuickSwitcher),
      () => live && setQuery(() => null),
    )
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === 'Enter' && !e.ctrlKey && !e.metaKey && !e.isComposing) {
        e.preventDefault()
        e.stopPropagation()
        setEnter({ alt: e.altKey })
        return
      }
      if (e.ctrlKey || e.metaKey || e.altKey || e.isComposing) return
      const change = e.key === 'Escape' ? () => null : e.key === 'Backspace' ? (q: string | null) => q?.slice(0, -1) ?? null : e.key.length === 1 ? (q: string | null) => (q === null ? null : q + e.key) : null
      if (!change) return
      e.preventDefault()
      e.stopPropagation()
      setQuery(change)
    }
    window.addEventListener('keydown', onKey, true)
    return () => {
      live = false
      window.removeEventListener('keydown', onKey, true)
    }
  }, [open, Switcher, setQuery])
  return { Switcher, enter }
}

function LoadErrorScreen({ store }: { store: WorkspaceStore }) {
  const { t } = useTranslation('notes')
  const [busy, setBusy] = useState(false)
  return (
    <div role="alert" data-testid="load-error" className="flex flex-1 flex-col items-center justify-center gap-4 p-6 text-center">
      <p className="max-w-md">{t('loadError.message')}</p>
      <Button
        disabled={busy}
        onClick={() => {
          setBusy(true)
          void store.reload().finally(() => setBusy(false))
        }}
      >
        {t('loadError.reload')}
      </Button>
    </div>
  )
}

function SettingsButton({ store, className, compact }: { store: WorkspaceStore; className: string; compact?: boolean }) {
  const { t } = useTranslation('notes')
  const keys = shortcutLabel('openSettings')
  const label = t('footer.settings')
  return (
    <button type="button" data-testid="footer-settings" className={className} aria-label={label} title={keys ? `${label} (${keys})` : label} onClick={() => store.openSettings({})}>
      <GearSix size={compact ? 20 : 16} />
    </button>
  )
}

function Footer(props: { store: WorkspaceStore; sidebarWidth: number; windowWidth: number; end?: ReactNode; zen: boolean; onZen(zen: boolean): void; compact?: boolean; settings?: boolean }) {
  const { store, compact } = props
  const { t } = useTranslation('notes')
  const state = useWorkspaceState(store)
  // What the list pane shows (its search reads the bodies too); the store's own list until it tells.
  const ownList = useListedRows(store)
  const listed = useShownRows(store) ?? ownList
  // The counts are part of the first screen; the words of every body wait until it is painted.
  const [withWords, setWithWords] = useState(false)
  useEffect(() => {
    if (withWords || state.items.length === 0 || state.partialItems) return
    return countWordsInBackground(state.items, store.slots.isLockedAway, () => setWithWords(true))
  }, [withWords, state.items, state.partialItems, store])
  const figures = useMemo(
    () => footerFigures(state.view, listed, { allActive: state.items, isLockedAway: store.slots.isLockedAway }, withWords),
    [state.view, listed, state.items, store, withWords],
  )
  const mac = /Mac/.test(navigator.platform)
  // With an item open, the docked footer follows its scroller: a jump button while it is
  // long, and out of the way while reading.
  const scroll = useNoteScroll(store)
  const tracked = compact && state.selectedId && scroll ? scroll : null
  const jump = tracked && jumpTarget(tracked.spot)
  const footerRef = useRef<HTMLElement>(null)
  const designRef = useRef<HTMLButtonElement>(null)
  const [design, setDesign] = useState(false)
  const hidden = !!tracked && !tracked.footerShown
  useLayoutEffect(() => {
    if (!compact) return
    const holder = noteScrollOf(store)
    if (!hidden) holder.setFooterHeight(footerRef.current?.offsetHeight ?? 0)
    return () => holder.setFooterHeight(0)
  }, [compact, store, hidden])
  // Small windows: the same entries as buttons of 44 px, for fingers.
  const button = compact
    ? 'flex min-h-11 min-w-11 items-center justify-center gap-1 rounded px-2 hover:bg-[rgb(var(--ml-surface-1))]'
    : 'flex items-center gap-1 rounded px-2 py-1 hover:bg-[rgb(var(--ml-surface-1))]'
  return (
    <footer
      ref={footerRef}
      hidden={hidden}
      data-testid="workspace-footer"
      data-compact={compact ? 'true' : undefined}
      className={`${hidden ? 'hidden' : 'flex'} shrink-0 items-center gap-2 border-t border-[rgb(var(--ml-border))] text-sm ${compact ? 'min-h-11 px-1' : 'h-9'}`}
    >
      {!compact && (
        // At the sidebar's width; in narrow windows (the sidebar in the drawer) as wide as its button.
        <div className="flex shrink-0 items-center" style={{ width: props.sidebarWidth || undefined }}>
          {props.settings && <SettingsButton store={store} className={button} />}
        </div>
      )}
      {compact && props.settings && <SettingsButton store={store} className={button} compact />}
      <button type="button" className={button} aria-label={compact ? t('footer.newNote') : undefined} onClick={() => void store.createInView()}>
        <Plus size={compact ? 20 : 14} />
        {!compact && t('footer.newNote')}
        {!compact && props.windowWidth >= GRID_FROM && <span className="opacity-60">{mac ? t('footer.newNoteHintMacDesktop') : t('footer.newNoteHintOtherDesktop')}</span>}
      </button>
      <span data-testid="footer-stats" title={t('footer.openStats')} className="min-w-0 truncate opacity-80">
        {/* The cold open's first rows are not all the items: no figures until they are. */}
        {!state.partialItems && footerStatsText(figures, t)}
      </span>
      {jump && (
        <button
          type="button"
          data-testid="footer-jump"
          className={button}
          aria-label={t(jump === 'top' ? 'footer.goToTop' : 'footer.goToEnd')}
          title={t(jump === 'top' ? 'footer.goToTop' : 'footer.goToEnd')}
          onClick={() => noteScrollOf(store).jump(jump)}
        >
          {jump === 'top' ? <ArrowLineUp size={20} /> : <ArrowLineDown size={20} />}
        </button>
      )}
      {!compact && (
        <button type="button" className={button} onClick={() => props.onZen(!props.zen)}>
          {props.zen ? t('zen.exitHover') : t('zen.enterHover')}
        </button>
      )}
      <button
        ref={designRef}
        type="button"
        data-testid="footer-appearance"
        className={button}
        aria-label={compact ? t('designMenu.title') : undefined}
        aria-expanded={design}
        onClick={() => setDesign(!design)}
      >
        <PaintBrush size={compact ? 20 : 14} />
        {!compact && t('designMenu.title')}
      </button>
      <DesignMenu open={design} anchor={designRef} onClose={() => setDesign(false)} onOpenPane={props.settings ? (section, entry) => store.openSettings({ section, ...(entry ? { entry } : {}) }) : undefined} />
      <div className="ms-auto flex items-center gap-2 pe-2">{props.end}</div>
    </footer>
  )
}

function ToastView({ toast, onDone }: { toast: FrameToast | null; onDone(): void }) {
  const done = useRef(onDone)
  done.current = onDone
  useEffect(() => {
    if (!toast) return
    const timer = setTimeout(() => done.current(), toast.ms)
    return () => clearTimeout(timer)
  }, [toast])
  if (!toast) return null
  return (
    <div role="status" data-testid="frame-toast" className="fixed bottom-12 start-1/2 z-50 flex -translate-x-1/2 items-center gap-3 rounded-lg bg-[rgb(var(--ml-surface-2))] px-4 py-2 shadow-lg">
      <span>{toast.text}</span>
      {toast.action && (
        <Button
          size="sm"
          onClick={() => {
            toast.action!.run()
            done.current()
          }}
        >
          {toast.action.label}
        </Button>
      )}
    </div>
  )
}

/** Listens for modules that could not load while offline. */
export function useChunkOfflineToast(show: (text: string) => void): void {
  const { t } = useTranslation('shell')
  useEffect(() => {
    const onOffline = () => show(t('offline.notLoaded'))
    // An outside address the system could not open (no browser, a failing one): the address
    // shows, so it can be opened by hand.
    const onOpenFailed = (e: Event) => {
      const address = (e as CustomEvent<unknown>).detail
      if (typeof address === 'string') show(t('outsideLinks.openFailed', { address, interpolation: { escapeValue: false } }))
    }
    window.addEventListener(CHUNK_OFFLINE_EVENT, onOffline)
    window.addEventListener(OPEN_FAILED_EVENT, onOpenFailed)
    return () => {
      window.removeEventListener(CHUNK_OFFLINE_EVENT, onOffline)
      window.removeEventListener(OPEN_FAILED_EVENT, onOpenFailed)
    }
  }, [show, t])
}

/** A narrow window's view: its icon and title, opening a menu of the shown views. */
function NarrowViewButton({ store, onOpen }: { store: WorkspaceStore; onOpen: (e: React.MouseEvent<HTMLElement>, items: ContextMenuItem[]) => void }) {
  const { t } = useTranslation('shell')
  const { view } = useWorkspaceState(store)
  useSettingsRevision()
  const settings = store.slots.settings.get()
  const rows = orderedViews(settings.viewOrder).filter(
    (r) => r.view !== 'starred' && r.view !== 'archive' && (r.view === 'home' || viewShown(r.view, settings.hiddenViews, view)),
  )
  const current = rows.find((r) => r.view === view)
  const items: ContextMenuItem[] = rows.map((r) => ({
    label: t(`tagsRail.${r.label}`), icon: r.icon, checked: r.view === view, onSelect: () => void store.selectView(r.view),
  }))
  return (
    <button type="button" data-testid="narrow-view-menu" aria-haspopup="menu" className="flex min-w-0 items-center gap-1.5 rounded px-2 py-1.5 text-sm font-semibold hover:bg-[rgb(var(--ml-surface-1))]" onClick={(e) => {
        // A press on the button while its menu is open closes the menu: it is not opened again.
        if (!consumeLongPress(e.currentTarget)) onOpen(e, items)
      }}>
      {current && <current.icon size={18} aria-hidden="true" />}
      <span className="truncate">{current ? t(`tagsRail.${current.label}`) : t('tagsRail.views')}</span>
      <CaretDown size={12} aria-hidden="true" />
    </button>
  )
}
