// The frame's answers to the workspace shortcuts, over the store and the frame's own state.
import i18next from 'i18next'
import { useEffect, useRef } from 'react'
import { activeSpace } from '@/account/spaces'
import { askTrash } from '@/lists/bulkActions'
import { selectionFor } from '@/lists/selection'
import { itemsOfSpace, shownSections } from '@/lists/Sidebar'
import { toggleThemeMode } from '@/looks/theme'
import { canZoom, setAppZoom, stepAppZoom } from '@/looks/appZoom'
import { focusableElements } from '@/ui/domTargets'
import { closeTopmostModal, hasOpenModal } from '@/ui/useEscapeToClose'
import { type KeyHandlers, dispatchKey, isTypingTarget, singleKeysOn } from '@/workspace/keyDispatcher'
import { keySystem } from '@/lib/shortcutMatch'
import { revealRow, stepInList } from '@/workspace/listSteps'
import type { TabsController } from '@/workspace/tabsController'
import type { WorkspaceStore } from '@/workspace/workspaceStore'

export interface FrameKeys {
  zen: boolean
  setZen(on: boolean): void
  toggleSidebar(): void
  /** The list's search field, when one is shown. */
  searchField(): HTMLInputElement | null
  /** The shortcut help: toggles it; whether it is the open modal. */
  toggleHelp?(): void
  helpOpen?(): boolean
  /** Opens the settings window, when the workspace has one. */
  openSettings?(): void
}

/** The list's search field: the search input of the list region. */
export function listSearchField(): HTMLInputElement | null {
  return document.querySelector<HTMLInputElement>('[data-region="list"] input[type="search"]')
}

/**
 * Escape's chain, the first step that applies: the search is cleared, the search field lets go
 * of the focus, selection mode ends, zen ends, (an open dialog handles Escape itself), the filters go, the open item
 * closes, and last the way home. False when none acted.
 */
export function escapeStep(store: WorkspaceStore, frame: FrameKeys, modal: boolean): boolean {
  const field = frame.searchField()
  if (store.getState().search) {
    store.setSearch('')
    field?.blur()
    return true
  }
  if (field && document.activeElement === field) {
    field.blur()
    return true
  }
  const selection = selectionFor(store)
  if (selection.getState().mode) {
    selection.clear()
    return true
  }
  if (frame.zen) {
    frame.setZen(false)
    return true
  }
  if (modal) return false
  if (store.clearFilters()) return true
  if (store.getState().selectedId) {
    void store.closeEditor()
    return true
  }
  if (store.getState().view === store.homeView) return false
  void store.goHome()
  return true
}

// Where the focus lands in each pane, best first; then anything focusable.
const PANE_CANDIDATES: Record<string, string[]> = {
  editor: ['[contenteditable="true"]', 'textarea', 'input'],
  list: ['[data-item-id][aria-selected="true"]', '[data-item-id]', 'input'],
  sidebar: ['[data-row-name]'],
}

const shown = (el: Element) => el.getClientRects().length > 0 && !el.closest('[inert]')

function paneCandidate(pane: HTMLElement): HTMLElement | null {
  for (const selector of PANE_CANDIDATES[pane.dataset.region ?? ''] ?? []) {
    const hit = [...pane.querySelectorAll<HTMLElement>(selector)].find(shown)
    if (hit) return hit
  }
  return focusableElements(pane)[0] ?? null
}

/**
 * F6: the focus goes to the next visible pane (sidebar, list, editor in document order),
 * wrapping, skipping panes with nothing to focus. With the focus in no pane, forward starts at
 * the first and backward at the last.
 */
export function stepPane(by: 1 | -1): boolean {
  const panes = [...document.querySelectorAll<HTMLElement>('[data-region="sidebar"], [data-region="list"], [data-region="editor"]')].filter(shown)
  if (panes.length === 0) return false
  const at = panes.findIndex((p) => p.contains(document.activeElement))
  for (let step = 1; step <= panes.length; step++) {
    const i = at < 0 ? (by > 0 ? step - 1 : panes.length - step) : (((at + by * step) % panes.length) + panes.length) % panes.length
    const target = paneCandidate(panes[i])
    if (!target) continue
    // A list row gets its focusability from here only, so that Tab keeps passing it by.
    if (target.tabIndex < 0 && !target.hasAttribute('tabindex')) target.tabIndex = -1
    target.focus()
    return true
  }
  return false
}

export function workspaceKeyHandlers(store: WorkspaceStore, frame: FrameKeys, modal: () => boolean): KeyHandlers {
  return {
    zen: () => {
      frame.setZen(!frame.zen)
      return true
    },
    newNote: () => {
      void store.createInView()
      return true
    },
    closeModal: () => closeTopmostModal(),
    closeItem: () => {
      if (!store.getState().selectedId) return false
      void store.closeEditor()
      return true
    },
    toggleSidebar: () => {
      frame.toggleSidebar()
      return true
    },
    escape: () => escapeStep(store, frame, modal()),
    focusSearch: () => {
      const field = frame.searchField()
      if (!field) return false
      field.focus()
      field.select()
      return true
    },
    zoomIn: () => canZoom() && (void stepAppZoom(1), true),
    zoomOut: () => canZoom() && (void stepAppZoom(-1), true),
    zoomReset: () => canZoom() && (void setAppZoom(1), true),
    toggleTheme: () => (toggleThemeMode(), true),
    help: () => !!frame.toggleHelp && (frame.toggleHelp(), true),
    openSettings: () => !!frame.openSettings && (frame.openSettings(), true),
    moveToTrash: () => {
      const { selectedId, view } = store.getState()
      if (!selectedId || view === 'trash' || view === 'tasks') return false
      // A read-only or PIN-locked item stays, and says why.
      void store.trashItem(selectedId).then((result) => {
        if (result === 'readOnly') store.slots.toast(i18next.t('shell:noteOptionsMenu.readOnlyDescription'))
            else if (result === 'locked') store.slots.toast(i18next.t('notes:bulk.locked'))
      })
      return true
    },
    selectAll: () => {
      const selection = selectionFor(store)
      if (!selection.getState().mode) return false
      selection.selectAll()
      return true
    },
    goToSection: (e) => {
      const n = Number(/^(?:Digit|Numpad)([1-9])$/.exec(e.code)?.[1] ?? e.key)
      const s = store.getState()
      const settings = store.slots.settings.get()
      const views = ['home' as const, ...shownSections(settings, s.view, itemsOfSpace(s.items, settings, activeSpace())).map((r) => r.view)]
      const view = views[n - 1]
      if (!view) return false
      void store.selectView(view)
      return true
    },
    deleteAsk: () => {
      const { selectedId, view } = store.getState()
      if (!selectedId || view === 'trash' || view === 'tasks') return false
      return askTrash(store, [selectedId], true)
    },
    nextPane: () => stepPane(1),
    previousPane: () => stepPane(-1),
    listDown: () => stepInList(store, 1),
    listUp: () => stepInList(store, -1),
    nextInList: () => stepInList(store, 1),
    previousInList: () => stepInList(store, -1),
  }
}

/**
 * The tab and history keys. Closing answers only for an unpinned active tab (the command-key
 * close then falls back to the open item); a history step brings the opened item's row into view.
 */
export function tabKeyHandlers(tabs: TabsController, store: WorkspaceStore): KeyHandlers {
  const history = (by: 1 | -1) => {
    void tabs.stepHistory(by).then((moved) => {
      const id = store.getState().selectedId
      if (moved && id) revealRow(id)
    })
    return true
  }
  return {
    closeTab: () => {
      const id = tabs.active()
      if (!tabs.getSnapshot().shown || !id || tabs.getSnapshot().tabs.pinned.includes(id)) return false
      void tabs.closeTab(id)
      return true
    },
    nextTab: () => tabs.stepTab(1),
    previousTab: () => tabs.stepTab(-1),
    historyBack: () => history(-1),
    historyForward: () => history(1),
  }
}

/** The mouse's back and forward buttons step the history on release, unless a dialog is open; their presses are swallowed. */
export function useHistoryButtons(tabs: TabsController): void {
  useEffect(() => {
    const by = (e: MouseEvent) => (e.button === 3 ? -1 : e.button === 4 ? 1 : 0)
    const onDown = (e: MouseEvent) => {
      if (by(e)) e.preventDefault()
    }
    const onUp = (e: MouseEvent) => {
      const step = by(e)
      if (!step) return
      e.preventDefault()
      if (!hasOpenModal()) void tabs.stepHistory(step)
    }
    window.addEventListener('mousedown', onDown, true)
    window.addEventListener('mouseup', onUp, true)
    return () => {
      window.removeEventListener('mousedown', onDown, true)
      window.removeEventListener('mouseup', onUp, true)
    }
  }, [tabs])
}

/** One keydown listener on the window, in the bubble phase, so the kit's Escape stack (capture) wins. */
export function useWorkspaceKeys(store: WorkspaceStore, frame: FrameKeys, extra: KeyHandlers = {}): void {
  const latest = useRef({ frame, extra })
  latest.current = { frame, extra }
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const { frame: f, extra: x } = latest.current
      const handlers = { ...workspaceKeyHandlers(store, f, hasOpenModal), ...x }
      const ctx = { system: keySystem(), typing: isTypingTarget(e.target), modal: hasOpenModal(), helpOpen: f.helpOpen?.() ?? false, singleKeys: singleKeysOn() }
      if (dispatchKey(e, ctx, handlers)) e.preventDefault()
    }
    window.addEventListener('keydown', onKey)
    return () => window.removeEventListener('keydown', onKey)
  }, [store])
}
