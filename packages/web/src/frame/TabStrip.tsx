// The strip of open tabs above the editor: pinned tabs (icon only) fixed at the start, the others
// scrolling sideways, a "More tabs" menu for the ones cut off, drag to reorder, and list rows
// dropped on it open in tabs there.
import { X } from '@phosphor-icons/react'
import { type DragEvent, type KeyboardEvent, type MouseEvent, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { useActiveSpace } from '@/account/spaces'
import { isItemDrag, readItemDrag } from '@/lists/itemDrag'
import { itemTitle, typeOf } from '@/ui/notesViewUtils'
import type { NoteRecord } from '@/store/notesRepo'
import { ContextMenu, type ContextMenuItem, useContextMenu } from '@/ui/ContextMenu'
import { icons } from '@/ui/icons'
import { drawnTabs, tabDropTarget } from '@/store/openTabs'
import { type TabsController, tabsInSight, useTabs } from '@/workspace/tabsController'
import { type WorkspaceStore, useWorkspaceState } from '@/workspace/workspaceStore'
import { useSettingsRevision } from '@/store/userSettings'

const TAB_DRAG_TYPE = 'application/x-marrowleaf-tab'

function typeIcon(item: NoteRecord | undefined) {
  const type = item ? typeOf(item) : 'note'
  return (type === 'ssh-key' ? icons.sshKey : icons[type as keyof typeof icons]) ?? icons.note
}

/** Tabs that are not wholly inside the scrolling part, and whether more lies before or after. */
function useOverflow(scroller: React.RefObject<HTMLDivElement | null>, deps: unknown[]) {
  const [state, setState] = useState({ start: false, end: false, hidden: [] as string[] })
  const measure = useCallback(() => {
    const el = scroller.current
    if (!el) return
    const box = el.getBoundingClientRect()
    const hidden = [...el.querySelectorAll<HTMLElement>('[data-tab-id]')]
      .filter((tab) => {
        const r = tab.getBoundingClientRect()
        return r.left < box.left - 1 || r.right > box.right + 1
      })
      .map((tab) => tab.dataset.tabId!)
    const start = el.scrollLeft > 1
    const end = el.scrollLeft + el.clientWidth < el.scrollWidth - 1
    setState((s) => (s.start === start && s.end === end && s.hidden.join() === hidden.join() ? s : { start, end, hidden }))
  }, [scroller])
  useLayoutEffect(measure, [measure, ...deps]) // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    const el = scroller.current
    if (!el) return
    el.addEventListener('scroll', measure, { passive: true })
    window.addEventListener('resize', measure)
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure)
    observer?.observe(el)
    return () => {
      el.removeEventListener('scroll', measure)
      window.removeEventListener('resize', measure)
      observer?.disconnect()
    }
  }, [scroller, measure])
  return state
}

export function TabStrip({ store, tabs }: { store: WorkspaceStore; tabs: TabsController }) {
  const { t } = useTranslation('shell')
  const { tabs: open, shown } = useTabs(tabs)
  const { items, selectedId } = useWorkspaceState(store)
  const space = useActiveSpace()
  const menu = useContextMenu()
  const scroller = useRef<HTMLDivElement>(null)
  const dragged = useRef<string | null>(null)
  const [dropMark, setDropMark] = useState<{ id: string | null; after: boolean } | null>(null)
  const overflow = useOverflow(scroller, [open.ids.join(), items])

  const byId = new Map(items.map((n) => [n.id, n]))
  // The settings decide which tabs are in sight: a write of them (a sync's too) redraws the strip.
  useSettingsRevision()
  const inSight = tabsInSight(open, items, store.slots.settings.get(), space)
  // A tab draws once its item is read: before, it would be an icon without a title.
  const seen = inSight.ids.every((id) => byId.has(id)) ? inSight : { ids: inSight.ids.filter((id) => byId.has(id)), pinned: inSight.pinned.filter((id) => byId.has(id)) }
  const active = selectedId && open.ids.includes(selectedId) ? selectedId : null
  // Every tab looks itself up in these, so thousands of stored tabs draw in linear time.
  const pinnedSet = new Set(open.pinned)
  const { drawn, rest } = drawnTabs(seen, active)

  // The active tab comes into view when it or the number of tabs changes.
  useEffect(() => {
    if (!active) return
    const tab = [...(scroller.current?.querySelectorAll<HTMLElement>('[data-tab-id]') ?? [])].find((el) => el.dataset.tabId === active)
    tab?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' })
  }, [active, open.ids.length])

  if (!shown || seen.ids.length === 0) return null

  const titleOf = (id: string) => {
    const item = byId.get(id)
    return item ? itemTitle(item, item.pinProtected === 1 && store.slots.isLockedAway(item)) : ''
  }
  const unpinned = seen.ids.filter((id) => !pinnedSet.has(id))

  const tabMenu = (e: MouseEvent<HTMLElement>, id: string) => {
    const pinned = pinnedSet.has(id)
    const entries: ContextMenuItem[] = [
      pinned
        ? { label: t('contextMenu.unpinTab'), icon: icons.pinned, onSelect: () => tabs.setPinned(id, false) }
        : { label: t('contextMenu.pinTab'), icon: icons.pinned, onSelect: () => tabs.setPinned(id, true) },
    ]
    if (!pinned) entries.push({ label: t('contextMenu.closeTab'), onSelect: () => void tabs.closeTab(id) })
    if (unpinned.some((u) => u !== id)) entries.push({ label: t('contextMenu.closeOtherTabs'), onSelect: () => void tabs.closeOtherTabs(id) })
    if (unpinned.length > 0) entries.push({ label: t('contextMenu.closeAllTabs'), onSelect: () => void tabs.closeAllTabs() })
    menu.open(e, entries)
  }

  const sideOf = (e: DragEvent<HTMLElement>) => {
    const r = e.currentTarget.getBoundingClientRect()
    return e.clientX > r.left + r.width / 2
  }
  const onTabDragOver = (e: DragEvent<HTMLElement>, id: string) => {
    const tabDrag = e.dataTransfer.types.includes(TAB_DRAG_TYPE) && dragged.current
    if (!tabDrag && !isItemDrag(e.dataTransfer)) return
    e.preventDefault()
    e.stopPropagation()
    e.dataTransfer.dropEffect = tabDrag ? 'move' : 'copy'
    setDropMark({ id, after: sideOf(e) })
  }
  const onTabDrop = (e: DragEvent<HTMLElement>, over: string | null) => {
    e.preventDefault()
    e.stopPropagation()
    setDropMark(null)
    const after = over ? sideOf(e) : true
    const id = dragged.current
    if (id && e.dataTransfer.types.includes(TAB_DRAG_TYPE)) {
      const target = over ? tabDropTarget(open, id, over, after) : tabDropTarget(open, id, open.ids[open.ids.length - 1], true)
      if (target) tabs.moveTab(id, target.before)
      return
    }
    const ids = readItemDrag(e.dataTransfer)
    const before = over ? (after ? (open.ids[open.ids.indexOf(over) + 1] ?? null) : over) : null
    void tabs.dropItems(ids, before)
  }

  const renderTab = (id: string) => {
    const pinned = pinnedSet.has(id)
    const title = titleOf(id)
    const Icon = typeIcon(byId.get(id))
    const isActive = id === active
    const activate = () => {
      if (dragged.current) return
      void tabs.showTab(id)
    }
    const mark = dropMark?.id === id ? (dropMark.after ? 'after' : 'before') : undefined
    return (
      <div
        key={id}
        role="tab"
        tabIndex={isActive || (!active && id === seen.ids[0]) ? 0 : -1}
        aria-selected={isActive}
        aria-label={title}
        title={title}
        data-tab-id={id}
        data-pinned={pinned ? 'true' : undefined}
        data-drop={mark}
        draggable
        className={`group relative flex h-8 shrink-0 cursor-pointer select-none items-center gap-1.5 rounded-t-md border border-b-0 px-2 text-sm outline-none focus-visible:ring-2 focus-visible:ring-accent ${
          pinned ? 'w-10 justify-center' : 'min-w-[110px] max-w-[220px]'
        } ${isActive ? 'border-[rgb(var(--ml-border))] bg-[rgb(var(--ml-surface-0))]' : 'border-transparent opacity-80 hover:bg-[rgb(var(--ml-surface-1))]'} ${
          mark === 'before' ? 'shadow-[inset_2px_0_0_rgb(var(--ml-accent))]' : mark === 'after' ? 'shadow-[inset_-2px_0_0_rgb(var(--ml-accent))]' : ''
        }`}
        onClick={activate}
        onKeyDown={(e: KeyboardEvent<HTMLElement>) => {
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault()
            activate()
          }
        }}
        // The middle button's press would start the system's scrolling.
        onMouseDown={(e) => e.button === 1 && e.preventDefault()}
        onAuxClick={(e) => {
          if (e.button !== 1) return
          e.preventDefault()
          if (!pinned) void tabs.closeTab(id)
        }}
        onContextMenu={(e) => tabMenu(e, id)}
        onDragStart={(e) => {
          dragged.current = id
          e.dataTransfer.setData(TAB_DRAG_TYPE, id)
          e.dataTransfer.effectAllowed = 'move'
        }}
        onDragEnd={() => {
          setDropMark(null)
          // The click that may follow the drag's end does not activate.
          setTimeout(() => (dragged.current = null), 0)
        }}
        onDragOver={(e) => onTabDragOver(e, id)}
        onDragLeave={() => setDropMark((m) => (m?.id === id ? null : m))}
        onDrop={(e) => onTabDrop(e, id)}
      >
        <Icon size={14} aria-hidden="true" className="shrink-0" />
        {!pinned && (
          <>
            <span className="min-w-0 flex-1 truncate">{title}</span>
            <button
              type="button"
              tabIndex={-1}
              aria-label={t('tabStrip.close', { title })}
              title={t('tabStrip.close', { title })}
              className={`shrink-0 rounded p-0.5 hover:bg-fg/10 ${isActive ? '' : 'invisible group-hover:visible group-focus-visible:visible'}`}
              onClick={(e) => {
                e.stopPropagation()
                void tabs.closeTab(id)
              }}
            >
              <X size={12} aria-hidden="true" />
            </button>
          </>
        )}
      </div>
    )
  }

  // The tabs not drawn and those cut off, in strip order.
  const cutOff = new Set([...rest, ...overflow.hidden])
  const hiddenTabs = cutOff.size ? seen.ids.filter((id) => cutOff.has(id)) : []
  return (
    <div
      data-testid="tab-strip"
      className="flex h-9 shrink-0 items-end gap-1 border-b border-[rgb(var(--ml-border))] bg-[rgb(var(--ml-surface-1))] px-1"
      onDragOver={(e) => {
        if (!isItemDrag(e.dataTransfer) && !dragged.current) return
        e.preventDefault()
      }}
      onDrop={(e) => onTabDrop(e, null)}
    >
      <div role="tablist" aria-label={t('tabStrip.label')} aria-orientation="horizontal" className="flex min-w-0 flex-1 items-end gap-1">
        {seen.pinned.length > 0 && <div className="flex shrink-0 items-end gap-1">{seen.pinned.filter((id) => drawn.has(id)).map(renderTab)}</div>}
        <div className="relative flex min-w-0 flex-1">
          <div ref={scroller} className="flex min-w-0 flex-1 items-end gap-1 overflow-x-auto [scrollbar-width:none] [&::-webkit-scrollbar]:hidden">
            {unpinned.filter((id) => drawn.has(id)).map(renderTab)}
          </div>
          {overflow.start && <div aria-hidden="true" data-fade="start" className="pointer-events-none absolute inset-y-0 start-0 w-6 bg-gradient-to-r from-[rgb(var(--ml-surface-1))] to-transparent rtl:bg-gradient-to-l" />}
          {overflow.end && <div aria-hidden="true" data-fade="end" className="pointer-events-none absolute inset-y-0 end-0 w-6 bg-gradient-to-l from-[rgb(var(--ml-surface-1))] to-transparent rtl:bg-gradient-to-r" />}
        </div>
      </div>
      {hiddenTabs.length > 0 && (
        <button
          type="button"
          data-testid="more-tabs"
          aria-label={t('tabStrip.moreTabs')}
          title={t('tabStrip.moreTabs')}
          className="mb-1 shrink-0 rounded px-1.5 text-xs hover:bg-fg/10"
          onClick={(e) =>
            menu.open(
              e,
              hiddenTabs.map((id) => ({ label: titleOf(id), icon: typeIcon(byId.get(id)), onSelect: () => void tabs.showTab(id) })),
              e.detail === 0,
            )
          }
        >
          {hiddenTabs.length}
        </button>
      )}
      <ContextMenu state={menu.state} onClose={menu.close} />
    </div>
  )
}
