// The list pane: the items of the current view, filtered, ordered or searched,
// optionally grouped, revealed 100 rows at a time.
import { CaretDown, CaretRight, Lock, LockKey, PushPin, Paperclip, Plus, Archive, Warning } from '@phosphor-icons/react'
import { type DragEvent, type KeyboardEvent, type MouseEvent, type RefObject, startTransition, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { useActiveSpace } from '@/account/spaces'
import { formatDate } from '@/i18n/intlFormat'
import { afterPaint } from '@/lib/afterPaint'
import { formatBytes } from '@/lib/formatBytes'
import { matchText } from '@/lib/textMatch'
import { exemptTermFor } from '@/i18n/i18n'
import { ContextMenu, type ContextMenuItem, useContextMenu } from '@/ui/ContextMenu'
import { SearchField } from '@/ui/SearchField'
import { Switch } from '@/ui/Switch'
import type { NoteRecord } from '@/store/notesRepo'
import { vaultFilesOf } from '@/store/bodies/vaultBody'
import { type WorkspaceStore, useWorkspaceState } from '@/workspace/workspaceStore'
import { dropShownRows, tellShownRows } from '@/workspace/shownRows'
import { type ItemLookParts, LookContext, type LookContextValue, LookGlyph, TagDot, lookParts } from '@/looks/LookGlyph'
import { icons } from '@/ui/icons'
import { setItemDragImage, writeItemDrag } from './itemDrag'
import { ItemGrid, ItemRows, type RowEntry } from './ItemRows'
import { NewMenuButton } from './NewMenuButton'
import { type FilterChip, FilterChipsBar, ImportOffer, ListPrefsPopover, ViewHeader, placeOf, rememberPlace, useCompactRows, useListSettings } from './ListFrame'
import {
  type ListGroup, UNTAGGED, countInOtherSpace, filterItems, gridFor, groupLabel, hiddenFromAll, importKindOfView, itemsOfView, listGroups,
  readFoldedGroups, readViewMode, searchWidensView, sortItems, splitBySpace, storedSize, takeOldImportPromptFlags, writeFoldedGroups,
} from '@/workspace/listOrder'
import { itemTitle, typeOf, typesOfView } from '@/ui/notesViewUtils'
import { RowIcon, rowIconKind } from './RowIcon'
import { rowPreview } from './rowPreview'
import { dateIds, prepareDayIndex, prepareTitleFolds, searchList, searchableText, titleHits, useSearchIndex } from './searchIndex'
import { highlightVariants } from './searchShard'
import { selectionFor, tickedSet, useSelection } from './selection'
import { SelectionToolbar, itemMenuEntries, useItemActions } from './SelectionToolbar'

export const REVEAL_STEP = 100
const REVEAL_NEAR_PX = 1_200
const RESTORE_FRAMES = 10
/** Frames a restore waits for rows still arriving (content too short to hold the place): about 2 s. */
const RESTORE_WAIT_FRAMES = 120

const VIEW_TITLE: Record<string, string> = {
  home: 'shell:tagsRail.allItems', all: 'shell:tagsRail.notes', journal: 'shell:tagsRail.journals', trash: 'shell:pillars.trash',
  archive: 'shell:tagsRail.archive', starred: 'shell:tagsRail.pinned', vault: 'shell:tagsRail.vault', bookmarks: 'shell:tagsRail.bookmarks',
  contacts: 'shell:tagsRail.contacts', drawings: 'shell:tagsRail.drawings', calendar: 'shell:tagsRail.calendar',
}

const EMPTY_KEY: Record<string, string> = {
  vault: 'notes:empty.vault', drawings: 'notes:empty.drawings', archive: 'notes:empty.archive', trash: 'notes:empty.trash',
}

/** The list a pane shows, shared with the typed panes: searched, or ordered. */
export function useListedItems(store: WorkspaceStore, listed: readonly NoteRecord[]): { shown: NoteRecord[]; searching: boolean } {
  const state = useWorkspaceState(store)
  const query = state.search.trim()
  const { keeper, revision } = useSearchIndex(store)
  const [hits, setHits] = useState<{ query: string; items: NoteRecord[] } | null>(null)
  useEffect(() => prepareDayIndex(listed), [listed])
  useEffect(() => prepareTitleFolds(listed), [listed])
  useEffect(() => {
    if (!query) return
    let live = true
    const asked = keeper.index.query(query, 'list')
    // The date hits are the page's own work: done while the shards answer.
    const dates = dateIds(query, listed, store.slots.isLockedAway)
    void asked.then((answer) => {
      if (!live || !answer) return
      const items = searchList(listed, answer, dates)
      // Drawn as a transition: React may yield between the hits' rows, which in one go held the
      // page for a long task on a busy machine.
      startTransition(() => setHits({ query, items }))
    })
    return () => {
      live = false
    }
  }, [query, revision, listed, keeper, store])
  // Until the index answers, the titles decide.
  const answered = hits && hits.query === query ? hits.items : null
  const shown = useMemo(() => {
    if (!query) return [...listed]
    if (answered) return answered
    return titleHits(query, listed)
  }, [query, answered, listed])
  // The footer counts these rows: told before the paint, so both show one list.
  useLayoutEffect(() => {
    const told = { view: state.view, search: state.search, rows: shown }
    tellShownRows(store, told)
    // A hidden list (the pane folded away) shows no rows: the footer counts the store's again.
    return () => dropShownRows(store, told)
  }, [store, state.view, state.search, shown])
  return { shown, searching: !!query }
}

/** List or grid (the device's view mode and the window's width) and compact rows. */
export function useViewMode(): { grid: boolean; compact: boolean } {
  const [width, setWidth] = useState(() => (typeof window === 'undefined' ? 0 : window.innerWidth))
  const compact = useCompactRows()
  useEffect(() => {
    const resize = () => setWidth(window.innerWidth)
    window.addEventListener('resize', resize)
    return () => window.removeEventListener('resize', resize)
  }, [])
  return { grid: gridFor(readViewMode(), width), compact }
}

export interface RowModelOptions {
  store: WorkspaceStore
  prefs: ReturnType<typeof useListSettings>['prefs']
  compact: boolean
  grid: boolean
  selectedId: string | null
  onKeyDown: (e: KeyboardEvent<HTMLElement>, id: string) => void
  /** The rows' icons and colours; none without. */
  look?: (item: NoteRecord) => ItemLookParts
  /** The list mixes item types: every row shows its type's glyph, and pinned rows their pin. */
  mixedTypes?: boolean
  /** Archived items may sit among others here, so they carry their mark. */
  mixesArchived?: boolean
  /** The ticked ids while selecting (a set: every row looks itself up). */
  ticked?: ReadonlySet<string>
  /** The row's item menu. */
  onMenu?: (e: MouseEvent<HTMLElement>, item: NoteRecord) => void
}

/** A row's content and handlers, shared with the typed panes. */
export function rowEntry(item: NoteRecord, o: RowModelOptions): RowEntry {
  const lockedAway = item.pinProtected === 1 && o.store.slots.isLockedAway(item)
  const title = itemTitle(item, lockedAway)
  // Alt+click and the middle button open the row in a tab (not from the trash).
  const inTab = () => o.store.slots.tabs.shown && o.store.getState().view !== 'trash'
  const open = (e: MouseEvent<HTMLElement>) => {
    const mods = { shift: e.shiftKey, toggle: e.ctrlKey || e.metaKey }
    if ((mods.shift || mods.toggle || o.store.slots.selection.active()) && o.store.slots.selection.click(item.id, mods)) return
    if (e.altKey && !mods.shift && !mods.toggle && inTab()) return o.store.slots.tabs.openInTab([item.id])
    void o.store.selectItem(item.id)
  }
  const look = o.look?.(item)
  const middle = (e: MouseEvent<HTMLElement>) => {
    if (e.button !== 1 || !inTab()) return
    e.preventDefault()
    if (e.type === 'auxclick') o.store.slots.tabs.openInTab([item.id])
  }
  // Rows drag outside the trash; while selecting only ticked rows do, carrying the whole selection.
  const selecting = o.store.slots.selection.active()
  const ticked = !!o.ticked?.has(item.id)
  const draggable = o.store.getState().view !== 'trash' && (!selecting || ticked)
  const onDragStart = (e: DragEvent<HTMLElement>) => {
    const ids = selecting && o.ticked ? [...o.ticked] : [item.id]
    const byId = new Map(o.store.getState().items.map((n) => [n.id, n]))
    // An item locked away gives no title to the text link: the drop may land in any other app.
    const linkTitle = (n: NoteRecord | undefined) => (!n || (n.pinProtected === 1 && o.store.slots.isLockedAway(n)) ? '' : n.title.trim())
    writeItemDrag(e.dataTransfer, ids, ids.map((id) => linkTitle(byId.get(id))))
    setItemDragImage(e.dataTransfer, title, ids.length - 1)
  }
  return {
    id: item.id,
    label: title,
    selected: o.selectedId === item.id,
    tint: look?.vars,
    ticked,
    draggable,
    handlers: {
      onClick: open,
      onMouseDown: middle,
      onAuxClick: middle,
      ...(draggable ? { onDragStart } : {}),
      onKeyDown: (e) => o.onKeyDown(e, item.id),
      ...(o.onMenu ? { onContextMenu: (e: MouseEvent<HTMLElement>) => o.onMenu!(e, item) } : {}),
    },
    render: () => <RowContent item={item} title={title} lockedAway={lockedAway} look={look} o={o} />,
  }
}

// An item's own icon, or in the "icon only" colour style the default one in its colour.
function RowGlyph({ look }: { look: ItemLookParts | undefined }) {
  if (!look?.icon && look?.tint?.mode !== 'accent') return null
  return (
    <span data-row-glyph="" className="inline-flex" style={{ color: look.vars['--ml-note-ink'] }}>
      <LookGlyph look={{ icon: look.icon, color: null }} fallback={icons.file} size={14} />
    </span>
  )
}

function RowContent({ item, title, lockedAway, look, o }: { item: NoteRecord; title: string; lockedAway: boolean; look?: ItemLookParts; o: RowModelOptions }) {
  const { t } = useTranslation(['notes', 'shell'])
  const { prefs, compact, grid } = o
  const files = lockedAway || typeOf(item) === 'file' ? 0 : vaultFilesOf(item).length
  const dateLabel = prefs.sortField === 'created' ? t('notes:noteRow.created') : t('notes:noteRow.modified')
  const when = prefs.sortField === 'created' ? item.createdAt : item.editedAt || item.updatedAt
  const flag = (on: boolean, Icon: typeof Lock, label: string) =>
    on ? <Icon size={12} aria-label={label} className="shrink-0 text-fg-muted" /> : null
  // The item's own glyph (or the colour style's) first; else a mood, a site or the type.
  const ownGlyph = !!look?.icon || look?.tint?.mode === 'accent'
  const iconKind = compact || ownGlyph ? null : rowIconKind(item, { lockedAway, mixedTypes: !!o.mixedTypes })
  return (
    <>
      <div className="flex min-w-0 items-center gap-1.5">
        {!compact && (o.mixedTypes ?? true) && flag(item.starred === 1, PushPin, t('shell:tagsRail.pinned'))}
        {!compact && flag(item.pinProtected === 1, LockKey, t('shell:noteRow.pinProtected'))}
        {!compact && flag(item.locked === 1, Lock, t('shell:noteRow.readOnly'))}
        {!compact && (o.mixesArchived ?? true) && flag(item.archived === 1, Archive, t('shell:noteRow.archived'))}
        {flag(item.dirty !== 0 && !item.syncedNonce, Warning, t('shell:noteRow.notBackedUp'))}
        <RowGlyph look={look} />
        {iconKind && <RowIcon item={item} kind={iconKind} />}
        <span className="min-w-0 flex-1 truncate text-sm font-medium">{title}</span>
        {files > 0 && !compact && (
          <span className="inline-flex items-center text-xs text-fg-muted" aria-label={t('shell:noteRow.files', { count: files })}>
            <Paperclip size={12} aria-hidden="true" />
            {files}
          </span>
        )}
      </div>
      {prefs.showPreview && !compact && !lockedAway && (
        <div className={`ml-row-preview text-xs text-fg-muted ${prefs.longPreview ? 'line-clamp-4 whitespace-pre-line' : 'truncate'}`}>
          {rowPreview(item, prefs.longPreview)}
        </div>
      )}
      {(prefs.showDate || prefs.sortField === 'size' || (prefs.showTags && item.tags.length > 0)) && !compact && (
        <div className="flex flex-wrap items-center gap-2 text-[11px] text-fg-muted">
          {prefs.showDate && <span title={dateLabel}>{formatDate(when, grid ? 'tile' : 'row')}</span>}
          {prefs.sortField === 'size' && <span>{formatBytes(storedSize(item))}</span>}
          {prefs.showTags && item.tags.map((tag) => (
            <span key={tag} className="inline-flex items-center gap-1 rounded bg-fg/10 px-1"><TagDot tag={tag} />#{tag}</span>
          ))}
        </div>
      )}
    </>
  )
}

/** Keyboard of a list: Up and Down move (and open outside selection mode), Enter goes to the editor, Escape to the search (outside selection mode). */
export function useListKeyboard(store: WorkspaceStore, shown: readonly { id: string }[], body: RefObject<HTMLElement | null>, search: RefObject<HTMLElement | null>) {
  const focusRow = useCallback((id: string) => {
    const el = [...(body.current?.querySelectorAll<HTMLElement>('[data-item-id]') ?? [])].find((e) => e.dataset.itemId === id)
    el?.focus()
    return !!el
  }, [body])
  const onRowKey = useCallback(
    (e: KeyboardEvent<HTMLElement>, id: string) => {
      if (e.altKey || e.ctrlKey || e.metaKey) return
      const at = shown.findIndex((n) => n.id === id)
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault()
        const next = shown[at + (e.key === 'ArrowDown' ? 1 : -1)]
        if (!next) return
        focusRow(next.id)
        if (!store.slots.selection.active()) void store.selectItem(next.id)
      } else if (e.key === 'Enter') {
        e.preventDefault()
        // A row clicked while it opened is where the user went: the editor's focus is not asked for.
        void store.selectItem(id).then(() => store.getState().selectedId === id && store.slots.focusEditor())
      } else if (e.key === 'Escape' && !store.slots.selection.active()) {
        // While selecting, Escape is the workspace's: it ends selection mode.
        e.preventDefault()
        search.current?.querySelector('input')?.focus()
      }
    },
    [shown, store, focusRow, search],
  )
  const onSearchKey = useCallback(
    (e: KeyboardEvent<HTMLElement>) => {
      const input = e.target as HTMLInputElement
      if (e.key !== 'ArrowDown' || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey || input.value.trimStart().startsWith('>')) return
      const first = shown[0]
      if (!first) return
      e.preventDefault()
      focusRow(first.id)
    },
    [shown, focusRow],
  )
  // When the focused row disappears, the row now at its place takes the focus. A row the user
  // left on purpose (it is still there) gives up that claim, or it would win the focus back from
  // the search field and Escape would need extra presses.
  const lastFocus = useRef<number>(-1)
  useEffect(() => {
    const el = body.current
    if (!el) return
    const onFocus = (e: FocusEvent) => {
      const id = (e.target as HTMLElement).dataset?.itemId
      lastFocus.current = id ? shown.findIndex((n) => n.id === id) : -1
    }
    const onBlur = (e: FocusEvent) => {
      if (e.relatedTarget) {
        lastFocus.current = -1
        return
      }
      // A row removed while focused may also report its blur: only one still there was left.
      const row = e.target as HTMLElement
      queueMicrotask(() => {
        if (row.isConnected && document.activeElement !== row) lastFocus.current = -1
      })
    }
    el.addEventListener('focusin', onFocus)
    el.addEventListener('focusout', onBlur)
    return () => {
      el.removeEventListener('focusin', onFocus)
      el.removeEventListener('focusout', onBlur)
    }
  }, [body, shown])
  useEffect(() => {
    const at = lastFocus.current
    if (at < 0 || (document.activeElement && document.activeElement !== document.body)) return
    const next = shown[Math.min(at, shown.length - 1)]
    if (next) focusRow(next.id)
  }, [shown, focusRow])
  return { onRowKey, onSearchKey }
}

/** A list row's least height: its padding, border and one line of text. */
const SHORTEST_ROW_PX = 32
/** The grid (`ItemGrid`): a tile's least height and width, the gap between tiles, the padding. */
const TILE_MIN_HEIGHT_PX = 132
const TILE_MIN_WIDTH_PX = 180
const TILE_GAP_PX = 8
const GRID_PADDING_PX = 16

/** The entries a first drawing holds: a screenful of the shortest rows or tiles, at most one step. */
export function screenfulEntries(width: number, height: number, tiles: boolean): number {
  const lines = Math.ceil(Math.max(0, height) / (tiles ? TILE_MIN_HEIGHT_PX + TILE_GAP_PX : SHORTEST_ROW_PX)) + 1
  // n columns hold n tiles and n - 1 gaps.
  const columns = Math.floor((Math.max(0, width) - GRID_PADDING_PX + TILE_GAP_PX) / (TILE_MIN_WIDTH_PX + TILE_GAP_PX))
  return Math.min(REVEAL_STEP, lines * (tiles ? Math.max(1, columns) : 1))
}

/**
 * Reveals rows 100 at a time: near the end of the scroll, or while the content
 * does not fill the pane; remembers and restores the place's scroll position.
 * With `screenfulOf`, the pane's first drawing of a place with nothing remembered holds only a
 * screenful of those rows or tiles: the start's first rows are painted sooner, and the rest of the
 * step follows right after that paint (or at once, should the screenful not fill the pane).
 * The row at `mustShow` (the open item's, -1 for none) is drawn too.
 * With `search`, the rows are a search's hits and each query a place of its own: its first
 * drawing holds a screenful as well, and the open item it began with is drawn only while it lies
 * within the rows drawn last at the place or just past them, as a step from the last one puts it.
 * A search may rank the open item anywhere among thousands of hits: drawing every row up to it
 * took seconds of the page's thread on each answer, and a whole step of rows at once a long task.
 * An item opened while the query stands (`openId` moved: the switcher, a link) is drawn wherever
 * it ranks, as in a list: its row is what the user asked to see.
 */
export function useReveal(
  placeKey: string,
  total: number,
  scroller: RefObject<HTMLElement | null>,
  mustShow: number,
  screenfulOf?: 'rows' | 'tiles',
  search = false,
  openId: string | null = null,
) {
  const [revealed, setRevealed] = useState(() => placeOf(placeKey)?.revealed ?? REVEAL_STEP)
  const [holding, setHolding] = useState(() => screenfulOf !== undefined && !placeOf(placeKey))
  const [forPlace, setForPlace] = useState(placeKey)
  // The open item this place began with, and whether another was opened at it since (set during
  // the drawing, so the drawing runs again with it before anything is shown).
  const [opened, setOpened] = useState({ id: openId, moved: false })
  if (forPlace !== placeKey) {
    setForPlace(placeKey)
    setRevealed(placeOf(placeKey)?.revealed ?? REVEAL_STEP)
    setHolding(search && screenfulOf !== undefined && !placeOf(placeKey))
    setOpened({ id: openId, moved: false })
  } else if (!opened.moved && opened.id !== openId) {
    setOpened({ ...opened, moved: true })
  }
  const followOpen = !search || opened.moved
  // The pane's size as last laid out before any row was drawn (the window's until then), and the place it was read at.
  const paneSize = useRef<{ width: number; height: number; place: string } | null>(null)
  // The place whose first drawing with rows needed no hold: no later drawing there may take rows back.
  const needlessHold = useRef<string | null>(null)
  const size = paneSize.current ?? { width: window.innerWidth, height: window.innerHeight }
  const screenful = holding && needlessHold.current !== placeKey && screenfulOf ? screenfulEntries(size.width, size.height, screenfulOf === 'tiles') : null
  const base = screenful === null ? revealed : Math.min(revealed, screenful)
  // The rows this place drew last (none at its first drawing).
  const drawn = useRef({ place: placeKey, count: 0 })
  const drawnHere = drawn.current.place === placeKey ? drawn.current.count : 0
  const pulled = mustShow >= 0 && (followOpen || mustShow <= Math.max(base, drawnHere)) ? mustShow + 1 : 0
  const count = Math.min(total, Math.max(base, pulled))
  const held = screenful !== null && count < Math.min(total, revealed)
  useLayoutEffect(() => {
    drawn.current = { place: placeKey, count }
  })
  useLayoutEffect(() => {
    const el = scroller.current
    if (!holding) return
    if (count > 0 && !held) needlessHold.current = placeKey
    else if (count === 0 && el && el.clientHeight > 0) paneSize.current = { width: el.clientWidth, height: el.clientHeight, place: placeKey }
  })

  // The rest of the first step once the screenful was painted.
  useEffect(() => {
    if (!held) return
    let live = true
    // A transition, as the search's answer is: React may yield between the rest's rows.
    void afterPaint().then(() => live && startTransition(() => setHolding(false)))
    return () => {
      live = false
    }
  }, [held])

  // More rows: a held screenful first lets go of its hold, then a step at a time.
  const more = useCallback(() => {
    if (held) setHolding(false)
    else setRevealed((r) => Math.min(total, Math.max(r, count) + REVEAL_STEP))
  }, [held, total, count])

  const grow = useCallback(() => {
    const el = scroller.current
    // A pane not laid out yet (or hidden) has no height: it says nothing about being filled.
    if (!el || count >= total || el.clientHeight === 0) return
    if (el.scrollHeight - el.scrollTop - el.clientHeight <= REVEAL_NEAR_PX || el.scrollHeight <= el.clientHeight) more()
  }, [scroller, count, total, more])

  // Content that does not fill the pane asks for more after each drawing. Reading its height lays
  // the new rows out inside the drawing's task: where the pane was measured empty at this place
  // and the rows fill it even at their least height, the frame's own layout is left to do that.
  const fill = paneSize.current?.place === placeKey ? screenfulEntries(paneSize.current.width, paneSize.current.height, screenfulOf === 'tiles') : REVEAL_STEP
  // A screenful of a whole step may still fall short of a pane that tall.
  const fillsPane = fill < REVEAL_STEP && count >= fill
  useLayoutEffect(() => {
    const el = scroller.current
    if (fillsPane || count >= total) return
    if (el && el.clientHeight > 0 && el.scrollHeight <= el.clientHeight) more()
  })

  // While a restore runs, scroll events are its own or the browser clamping short content: not the user's place.
  const restoring = useRef(false)
  useEffect(() => {
    const el = scroller.current
    if (!el) return
    const onScroll = () => {
      if (!restoring.current) rememberPlace(placeKey, { top: el.scrollTop, revealed: count })
      grow()
    }
    el.addEventListener('scroll', onScroll, { passive: true })
    return () => el.removeEventListener('scroll', onScroll)
  }, [scroller, placeKey, count, grow])

  // Returning to a place: retry the scroll for up to 10 frames until within 2 px; the user's own scrolling stops it.
  // Frames in which the rows are still arriving (too short to hold the place) are waited out, not counted.
  useEffect(() => {
    const el = scroller.current
    const saved = placeOf(placeKey)
    if (!el) return
    // Writes only when the position differs: a scroll event closes open menus.
    if (!saved) {
      if (el.scrollTop !== 0) el.scrollTop = 0
      return
    }
    let frames = 0
    let waited = 0
    let frame = 0
    let stopped = false
    const stop = () => {
      stopped = true
      restoring.current = false
      cancelAnimationFrame(frame)
    }
    const step = () => {
      if (stopped) return
      if (Math.abs(el.scrollTop - saved.top) > 2) el.scrollTop = saved.top
      if (Math.abs(el.scrollTop - saved.top) <= 2) return stop()
      if (el.scrollHeight - el.clientHeight + 2 >= saved.top) frames++
      else waited++
      if (frames >= RESTORE_FRAMES || waited >= RESTORE_WAIT_FRAMES) return stop()
      frame = requestAnimationFrame(step)
    }
    restoring.current = true
    el.addEventListener('wheel', stop, { passive: true })
    el.addEventListener('touchstart', stop, { passive: true })
    el.addEventListener('keydown', stop)
    el.addEventListener('pointerdown', stop)
    frame = requestAnimationFrame(step)
    return () => {
      stop()
      el.removeEventListener('wheel', stop)
      el.removeEventListener('touchstart', stop)
      el.removeEventListener('keydown', stop)
      el.removeEventListener('pointerdown', stop)
    }
  }, [placeKey, scroller])

  return count
}

/** An element's width, followed as it changes. */
function useWidth(ref: RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(0)
  useLayoutEffect(() => {
    const el = ref.current
    if (!el) return
    setWidth(el.clientWidth)
    if (typeof ResizeObserver === 'undefined') return
    const observer = new ResizeObserver(() => setWidth(el.clientWidth))
    observer.observe(el)
    return () => observer.disconnect()
  }, [ref])
  return width
}

/** The vault's new-item choices: its three item types and, once one is plugged in, the password generator. */
export function vaultNewItems(t: (key: string, options?: Record<string, unknown>) => string, store: WorkspaceStore): ContextMenuItem[] {
  const create = (vaultType: 'login' | 'card' | 'ssh-key') => () => void store.createInView({ view: 'vault', vaultType })
  const items: ContextMenuItem[] = [
    { label: t('notes:vaultNew.login'), icon: icons.login, onSelect: create('login') },
    { label: t('notes:vaultNew.card'), icon: icons.card, onSelect: create('card') },
    { label: t('notes:vaultNew.sshKey', exemptTermFor('notes:vaultNew.sshKey')), icon: icons.sshKey, onSelect: create('ssh-key') },
  ]
  const generator = store.slots.passwordGenerator
  if (generator) items.push({ kind: 'separator' }, { label: t('notes:vaultNew.generator'), onSelect: generator })
  return items
}

export function ListPane({ store }: { store: WorkspaceStore }) {
  const { t } = useTranslation(['notes', 'shell', 'common'])
  const state = useWorkspaceState(store)
  const { view, tagFilter, folderFilter, selectedId } = state
  const { settings, prefs, setPrefs, change } = useListSettings(store, view)
  const { grid, compact } = useViewMode()
  const scroller = useRef<HTMLDivElement>(null)
  const searchBox = useRef<HTMLDivElement>(null)
  const journal = view === 'journal'
  const query = state.search.trim()

  useEffect(() => {
    if (takeOldImportPromptFlags()) change((s) => ({ ...s, importPromptDismissed: true }))
  }, [change])

  const titleOf = useCallback((n: NoteRecord) => itemTitle(n, n.pinProtected === 1 && store.slots.isLockedAway(n)), [store])
  // Only where a search widens the view: listing 20,000 items again took the first letter's task.
  const searchingNow = !!query && searchWidensView(view)
  const filter = useMemo(
    () => ({
      view, tagFilter, folderFilter, folders: settings.folders, includeSubfolders: settings.includeSubfolders,
      searching: searchingNow, archivedInAll: settings.archivedInAll, hiddenInAll: settings.hiddenInAll,
      showTextless: settings.checkIn?.showTextless, openId: selectedId,
    }),
    [view, tagFilter, folderFilter, searchingNow, settings, selectedId],
  )
  const space = useActiveSpace()
  const split = useMemo(() => splitBySpace(state.items, settings, space), [state.items, settings, space])
  const inView = useMemo(() => itemsOfView(split.here, filter), [split.here, filter])
  const listed = useMemo(
    () => sortItems(filterItems(inView, filter, prefs), prefs, { journal, titleOf }),
    [inView, filter, prefs, journal, titleOf],
  )
  const { shown, searching } = useListedItems(store, listed)

  // The editor marks the search's words in the open item.
  const { keeper } = useSearchIndex(store)
  useEffect(() => {
    if (!query) return store.slots.highlightSearch(null)
    if (!selectedId) return
    let live = true
    void keeper.index.matchWords(query, selectedId).then((words) => {
      if (live) store.slots.highlightSearch({ variants: highlightVariants(query, words), words })
    })
    return () => {
      live = false
    }
  }, [query, selectedId, keeper, store])

  const groups = prefs.showGroups && !searching ? listGroups(shown, { prefs, today: store.slots.now(), journal, titleOf, titleHidden: (n) => n.pinProtected === 1 && store.slots.isLockedAway(n) && !n.title.trim() }) : []
  const scope = JSON.stringify([view, folderFilter, tagFilter])
  const [folded, setFolded] = useState<string[]>(() => readFoldedGroups()[scope] ?? [])
  useEffect(() => setFolded(readFoldedGroups()[scope] ?? []), [scope])
  const selection = selectionFor(store)
  const ticked = useSelection(selection)
  const itemActions = useItemActions(store, settings)
  const rowMenu = useContextMenu()
  const pane = useRef<HTMLDivElement>(null)
  const paneWidth = useWidth(pane)
  const selecting = ticked.mode
  const openGroup = groups.find((g) => shown.slice(g.start, g.start + g.count).some((n) => n.id === selectedId))?.key
  const isFolded = (key: string) => !selecting && key !== openGroup && folded.includes(key)
  const groupMenu = useContextMenu()
  const foldAll = (fold: boolean) => {
    const next = fold ? groups.map((g) => g.key) : []
    writeFoldedGroups(scope, next)
    setFolded(next)
  }
  const toggleGroup = (key: string, all: boolean) => {
    const next = all ? (folded.includes(key) ? [] : groups.map((g) => g.key)) : folded.includes(key) ? folded.filter((k) => k !== key) : [...folded, key]
    writeFoldedGroups(scope, next)
    setFolded(next)
  }

  const placeKey = JSON.stringify([view, folderFilter, tagFilter, query, null])
  const visible = groups.length ? shown.filter((_, i) => !isFolded(groups.find((g) => i >= g.start && i < g.start + g.count)!.key)) : shown
  // Read once per list and open item: the pane draws several times per answer, and a search may
  // rank the open item thousands of hits down.
  const openAt = useMemo(() => visible.findIndex((n) => n.id === selectedId), [visible, selectedId])
  const count = useReveal(placeKey, visible.length, scroller, openAt, grid ? 'tiles' : 'rows', searching, selectedId)
  const revealedItems = visible.slice(0, count)
  const { onRowKey, onSearchKey } = useListKeyboard(store, revealedItems, scroller, searchBox)
  const layoutKey = JSON.stringify([grid, compact, prefs, selecting])
  const lookContext = useMemo<LookContextValue>(
    () => ({
      styles: settings.itemStyles, tintNotes: settings.tintNotes, noteColorStyle: settings.noteColorStyle,
      filter: { tag: tagFilter, folder: folderFilter }, folders: settings.folders,
    }),
    [settings.itemStyles, settings.tintNotes, settings.noteColorStyle, settings.folders, tagFilter, folderFilter],
  )
  const look = useCallback((n: NoteRecord) => lookParts(n, lookContext), [lookContext])
  const order = useMemo(() => visible.map((n) => n.id), [visible])
  selection.setOrder(order)
  const onMenu = (e: MouseEvent<HTMLElement>, item: NoteRecord) =>
    rowMenu.open(
      e,
      itemMenuEntries(t, { item, selection: ticked.ids, items: state.items, trash: view === 'trash', tabsShown: store.slots.tabs.shown, middleClickHint: !/Mac/.test(navigator.platform) }, {
        select: () => selection.toggle(item.id),
        deselect: () => selection.toggle(item.id),
        deselectAll: () => selection.deselectAll(),
        openInTab: (ids) => store.slots.tabs.openInTab(ids),
        actions: itemActions,
      }),
    )
  const rowOptions: RowModelOptions = {
    store, prefs, compact, grid, selectedId, onKeyDown: onRowKey, look, mixedTypes: !typesOfView(view), mixesArchived: view !== 'archive',
    ticked: tickedSet(ticked), onMenu,
  }
  const entries = revealedItems.map((n) => rowEntry(n, rowOptions))

  const chips: FilterChip[] = []
  if (folderFilter) {
    // The folder's own name; the word "Folder" only for one gone meanwhile (deleted on another device).
    const name = folderFilter === '__unfiled__' ? t('shell:listPrefs.unfiled') : settings.folders.find((f) => f.id === folderFilter)?.name || t('shell:listPrefs.folderChip')
    chips.push({ key: 'folder', label: name, onRemove: () => void store.selectFolder(null) })
  }
  if (tagFilter) chips.push({ key: 'tag', label: tagFilter === UNTAGGED ? t('shell:listPrefs.untagged') : `#${tagFilter}`, onRemove: () => void store.selectTag(null) })
  if (query) chips.push({ key: 'search', label: `“${query}”`, onRemove: () => store.setSearch('') })

  const importKind = importKindOfView(view)
  const toggles = ['showPreview', 'longPreview', 'showDate', 'showTags', 'showLocked', 'showProtected', 'showGroups'] as const
  const emptyText = searching
    ? t('notes:empty.noMatches')
    : inView.length > 0
      ? `${t('notes:empty.filtered')} ${t('notes:empty.filteredAfter')}`
      : t(EMPTY_KEY[view] ?? 'notes:empty.notes')

  // Notes below the list: matching items of views hidden from All, and what the other space holds.
  const hiddenCount = useMemo(
    () => {
      // What the index sees of an item: its title and searchable text, never a vault item's
      // secrets nor the body of an item behind its PIN.
      const matches = (n: NoteRecord) =>
        !!matchText(n.title, query) || (!(n.pinProtected === 1 && store.slots.isLockedAway(n)) && !!matchText(searchableText(n), query))
      return hiddenFromAll(split.here, filter, prefs, query ? matches : undefined).length
    },
    [split.here, filter, prefs, query, store],
  )
  const otherCount = useMemo(() => (split.other ? countInOtherSpace(split.other.items, filter, prefs) : 0), [split.other, filter, prefs])
  const otherSpaceName = split.other ? t(`shell:spaces.${split.other.space}`) : ''

  const renderBody = () => {
    if (!entries.length) return <p className="px-4 py-8 text-center text-sm text-fg-muted">{emptyText}</p>
    if (grid) return <ItemGrid entries={entries} container={scroller} layoutKey={layoutKey} />
    if (!groups.length) return <ItemRows entries={entries} container={scroller} layoutKey={layoutKey} compact={compact} />
    const byKey = new Map<string, RowEntry[]>()
    const shownGroups: ListGroup[] = []
    for (const g of groups) {
      const ids = new Set(shown.slice(g.start, g.start + g.count).map((n) => n.id))
      const rows = entries.filter((e) => ids.has(e.id))
      if (!rows.length && !isFolded(g.key)) continue
      byKey.set(g.key, rows)
      shownGroups.push(g)
    }
    return shownGroups.map((g) => (
      <section key={g.key} aria-label={groupLabel(g.key)}>
        <button
          type="button"
          aria-expanded={!isFolded(g.key)}
          onClick={(e) => toggleGroup(g.key, e.altKey)}
          onContextMenu={(e) =>
            groupMenu.open(e, [
              { label: t('notes:listGroups.collapseAll'), onSelect: () => foldAll(true) },
              { label: t('notes:listGroups.expandAll'), onSelect: () => foldAll(false) },
            ])
          }
          className="sticky top-0 z-10 flex w-full items-center gap-1 bg-surface-1 px-3 py-1 text-xs font-semibold text-fg-muted"
        >
          {isFolded(g.key) ? <CaretRight size={12} aria-hidden="true" /> : <CaretDown size={12} aria-hidden="true" />}
          <span className="flex-1 text-start">{groupLabel(g.key)}</span>
          <span>{g.count}</span>
        </button>
        {!isFolded(g.key) && <ItemRows entries={byKey.get(g.key) ?? []} container={scroller} layoutKey={layoutKey} compact={compact} />}
      </section>
    ))
  }

  return (
    <div ref={pane} className="ml-list-pane flex h-full min-h-0 flex-col" data-view={view}>
      {selecting ? <SelectionToolbar store={store} selection={selection} actions={itemActions} width={paneWidth} /> : <ViewHeader
        title={t(VIEW_TITLE[view] ?? 'shell:tagsRail.notes')}
        actions={
          <>
            {view === 'trash' ? (
              <button type="button" title={t('notes:trash.emptyHover')} onClick={() => void store.emptyTrash()} className="rounded-md px-2 py-1 text-sm hover:bg-fg/10">
                {t('notes:trash.empty')}
              </button>
            ) : view === 'vault' ? (
              <NewMenuButton label={t('shell:listPrefs.newItem')} items={() => vaultNewItems(t, store)} />
            ) : (
              <button type="button" aria-label={t('shell:listPrefs.newItem')} onClick={() => void store.createInView()} className="rounded-md p-1.5 hover:bg-fg/10">
                <Plus size={18} aria-hidden="true" />
              </button>
            )}
            <ListPrefsPopover prefs={prefs} setPrefs={setPrefs} toggles={toggles} />
          </>
        }
      />}
      {view === 'trash' && (
        <div className="px-3">
          <Switch
            label={t('notes:trash.autoDelete')}
            checked={settings.autoDeleteTrashDays > 0}
            onChange={(on) => change((s) => ({ ...s, autoDeleteTrashDays: on ? 30 : 0 }))}
          />
        </div>
      )}
      <div ref={searchBox} className="px-3 pb-2" onKeyDown={onSearchKey}>
        <SearchField value={state.search} onChange={(v) => store.setSearch(v)} placeholder={t('common:actions.search')} />
      </div>
      <FilterChipsBar chips={chips} />
      <div ref={scroller} role="listbox" aria-label={t(VIEW_TITLE[view] ?? 'shell:tagsRail.notes')} className="ml-list-scroll min-h-0 flex-1 overflow-y-auto" data-revealed={count} data-total={visible.length}>
        <LookContext.Provider value={lookContext}>{renderBody()}</LookContext.Provider>
        {importKind && <ImportOffer store={store} kind={importKind} count={listed.length} busy={searching || !!tagFilter || !!folderFilter || selecting} settings={settings} change={change} />}
        {(hiddenCount > 0 || otherCount > 0) && (
          <div data-testid="list-notes" className="flex flex-col gap-1 px-4 py-3 text-center text-xs text-fg-muted">
            {hiddenCount > 0 && <p>{t('notes:empty.hiddenInAll', { count: hiddenCount })}</p>}
            {otherCount > 0 && <p>{t('notes:empty.inOtherSpace', { count: otherCount, space: otherSpaceName })}</p>}
          </div>
        )}
      </div>
      <ContextMenu state={groupMenu.state} onClose={groupMenu.close} />
      <ContextMenu state={rowMenu.state} onClose={rowMenu.close} />
      {itemActions.dialogs}
    </div>
  )
}
