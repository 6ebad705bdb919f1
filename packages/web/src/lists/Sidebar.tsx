// The sidebar (TagsRail): the views with their counts, a resizable split, then
// the tags or the folder tree, and the trash.
import { useHasUnseenAlerts } from '@/journal/reminderStore'
import { UnseenDot } from './UnseenDot'
import { Briefcase, CaretDown, CaretRight, DotsThree, Plus, SlidersHorizontal, SortAscending, Star, User, X } from '@phosphor-icons/react'
import i18next from 'i18next'
import { useEffect, useId, useMemo, useReducer, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react'
import { Trans, useTranslation } from 'react-i18next'
import { filterSpace, inSpace, setActiveSpace, spaceOfFolders, useActiveSpace, type ActiveSpace, type Space } from '@/account/spaces'
import { applyNoteColorMode, colorSubfolders, noteColorMode, folderColor, folderLookKey, lookOf, restoreLook, setFolderColor, setItemLook, tagLookKey, type Look } from '@/store/itemLooks'
import { FolderGlyph, TagGlyph } from '@/looks/LookGlyph'
import { LookPicker, type LookTarget } from '@/looks/LookPicker'
import { UNFILED, canHoldFolders, filedFolderOf, folderPath, folderSorter, folderSubtree, folderTreeCounts, itemCountByFolder, type FolderRecord } from '@/store/folders'
import type { NoteRecord } from '@/store/notesRepo'
import type { UserSettings } from '@/store/userSettingsShape'
import { outsideLinkProps } from '@/lib/openExternal'
import { siteUrl } from '@/i18n/siteLinks'
import { currentLanguage } from '@/i18n/i18n'
import { helpPath } from '@/i18n/languageTags'
import { focusUnmoved } from '@/ui/focusUnmoved'
import { Checkbox } from '@/ui/Checkbox'
import { FeedbackModal } from '@/ui/FeedbackModal'
import { ConfirmModal } from '@/ui/ConfirmModal'
import { ContextMenu, useContextMenu, type ContextMenuItem } from '@/ui/ContextMenu'
import { icons } from '@/ui/icons'
import { Popover } from '@/ui/Popover'
import { readPref } from '@/lib/localPrefs'
import { SyncStatusButton } from '@/sync/SyncStatusButton'
import { useSyncRunState } from '@/sync/syncStatus'
import { readFlag } from '@/workspace/paneLayout'
import { sectionLabel } from '@/lib/shortcutMatch'
import { useWorkspaceState, type View, type WorkspaceState, type WorkspaceStore } from '@/workspace/workspaceStore'
import { FolderDeleteDialog } from './FolderDeleteDialog'
import { FolderPicker } from './FolderPicker'
import { FolderNameInput, FolderTree } from './FolderTree'
import { adoptLegacyFolderSort, useFolderActions } from './folderActions'
import { jumpByChar, useExpandedFolders } from './folderTreeModel'
import { typeOf, typesOfView } from '@/ui/notesViewUtils'
import { MIN_LIST_PX, MIN_VIEWS_PX, useSidebarSplit } from './sidebarSplit'
import { useSpaceMoves } from './spaceMoves'
import { nextTagSort, readTagSort, tagCounts, useTagActions, writeTagSort, type RenamePlan } from './tagActions'
import { hideableViews, isHiddenVirtualView, railViews, viewShown, type ViewRow } from './toolbarSettingsTab'
import { useSidebarItemDrop } from './useSidebarItemDrop'
import { useSettingsRevision } from '@/store/userSettings'

/** The settings as last read; re-read after every change the sidebar makes or the store reports. */
function useSettings(store: WorkspaceStore): [UserSettings, (change: (s: UserSettings) => UserSettings) => void, () => void] {
  const state = useWorkspaceState(store)
  const [rev, bump] = useReducer((x: number) => x + 1, 0)
  // A write of the record from anywhere (a sync, another tab, another pane) is read at once.
  const written = useSettingsRevision()
  const settings = useMemo(() => store.slots.settings.get(), [store, rev, state.items, written])
  const mutate = (change: (s: UserSettings) => UserSettings) => {
    store.slots.settings.mutate(change)
    bump()
  }
  return [settings, mutate, bump]
}

/** The live, unarchived items of a typed view, or null for a view without a typed scope (the calendar counts by day). */
export function scopeOfView(view: View, items: readonly NoteRecord[]): NoteRecord[] | null {
  const types: readonly string[] | undefined = view === 'calendar' ? undefined : typesOfView(view)
  return types ? items.filter((n) => !n.deleted && !n.trashed && !n.archived && types.includes(typeOf(n))) : null
}

/** The items a view counts, over the live, unarchived items of the space. */
/** The sections the sidebar shows, in order: hidden views and empty optional ones (counted over the space's items) left out. */
export function shownSections(settings: Pick<UserSettings, 'viewOrder' | 'hiddenViews'>, current: View, spaceItems: readonly NoteRecord[]): ViewRow[] {
  return railViews(settings.viewOrder).filter(
    (r) => viewShown(r.view, settings.hiddenViews, current) && !(isHiddenVirtualView(r.view, settings.hiddenViews, current) && !viewCount(r.view, spaceItems)),
  )
}

/** The items of the space the sidebar shows (all without spaces). */
export function itemsOfSpace(items: readonly NoteRecord[], settings: Pick<UserSettings, 'folders' | 'itemStyles' | 'spaces'>, space: ActiveSpace): NoteRecord[] {
  const only = filterSpace(settings.spaces, space)
  const map = spaceOfFolders(settings.folders, settings.itemStyles)
  return items.filter((n) => !n.deleted && (!only || inSpace(n, only, map)))
}

/**
 * The items the counts and the optional views go by: while the cold open has only the first rows
 * open, every stored row (only its plain members: type, flags, folder, which is all they read).
 */
export function countableItems(state: Pick<WorkspaceState, 'items' | 'plainItems'>): readonly NoteRecord[] {
  return state.plainItems ? (state.plainItems as readonly NoteRecord[]) : state.items
}

/**
 * Whether the counts can be told: not while the cold open has only its first rows, before every
 * stored row was read (the first screen came from the most recently changed rows alone). The
 * rows shown still go by the items there are.
 */
export function figuresKnown(state: Pick<WorkspaceState, 'partialItems' | 'plainItems'>): boolean {
  return !state.partialItems || !!state.plainItems
}

const liveSplits = new WeakMap<readonly NoteRecord[], { live: NoteRecord[]; active: NoteRecord[] }>()

/** The live and the active items of a list, worked out once per list: every view's count reads them. */
function liveSplit(items: readonly NoteRecord[]): { live: NoteRecord[]; active: NoteRecord[] } {
  let split = liveSplits.get(items)
  if (!split) {
    const live = items.filter((n) => !n.deleted && !n.trashed)
    split = { live, active: live.filter((n) => !n.archived) }
    liveSplits.set(items, split)
  }
  return split
}

/** A view's count over a list of items; lists are taken as they stand (state replaces them, never changes them). */
export function viewCount(view: View, items: readonly NoteRecord[]): number | null {
  const { live, active } = liveSplit(items)
  switch (view) {
    case 'starred': return active.filter((n) => n.starred === 1).length
    case 'archive': return live.filter((n) => n.archived === 1).length
    default: return scopeOfView(view, active)?.length ?? null
  }
}

export function SpaceSwitch({ vertical = false, withAll = true }: { vertical?: boolean; withAll?: boolean }) {
  const { t } = useTranslation('shell')
  const space = useActiveSpace()
  const options: { value: ActiveSpace; label: string; icon?: typeof User }[] = [
    ...(withAll ? [{ value: 'all' as const, label: t('spaces.all') }] : []),
    { value: 'personal', label: t('spaces.personal'), icon: User },
    { value: 'work', label: t('spaces.work'), icon: Briefcase },
  ]
  return (
    <div role="group" aria-label={t('spaces.label')} className={`flex ${vertical ? 'flex-col' : ''} gap-0.5 rounded-md bg-surface-2 p-0.5 text-xs`}>
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          aria-pressed={space === o.value}
          title={o.label}
          className={[
            'flex-1 rounded px-1.5 py-1',
            space === o.value ? (o.value === 'work' ? 'bg-accent text-white' : 'bg-surface shadow-sm') : 'text-muted',
          ].join(' ')}
          onClick={() => setActiveSpace(o.value)}
        >
          {vertical && o.icon ? <o.icon size={16} /> : o.label}
        </button>
      ))}
    </div>
  )
}

function Checklist({ rows, isTicked, onToggle }: { rows: { key: string; label: string }[]; isTicked: (k: string) => boolean; onToggle: (k: string) => void }) {
  return (
    <div className="flex flex-col gap-1">
      {rows.map((r) => (
        <label key={r.key} className="flex items-center gap-2 text-sm">
          <Checkbox checked={isTicked(r.key)} onChange={() => onToggle(r.key)} />
          {r.label}
        </label>
      ))}
    </div>
  )
}

/** Whether the views section is folded under its heading. */
const VIEWS_COLLAPSED_KEY = 'marrowleaf.ui.viewsCollapsed'

/** The website's help page of the language shown. */
export const HELP_URL = (): string => siteUrl(helpPath(currentLanguage()))

/** A pointer that hovers: there a click on a glyph opens the look picker. */
const hoverPointer = (): boolean => typeof matchMedia === 'function' && matchMedia('(hover: hover)').matches

type Editing = { kind: 'newFolder'; parent: string | null } | { kind: 'renameFolder'; id: string } | { kind: 'renameTag'; tag: string } | { kind: 'newTag' } | null

/** `onClose`: the sidebar lives in the drawer, which closes after a choice. */
export function Sidebar({ store, onClose }: { store: WorkspaceStore; onClose?: () => void }) {
  const { t } = useTranslation('shell')
  const state = useWorkspaceState(store)
  const [settings, mutate, reread] = useSettings(store)
  const space = useActiveSpace()
  const folderActions = useFolderActions(store)
  const tagActions = useTagActions(store)
  const spaceMoves = useSpaceMoves(store)
  const exp = useExpandedFolders()
  const split = useSidebarSplit()
  const menu = useContextMenu()
  const rootRef = useRef<HTMLElement>(null)
  const listRef = useRef<HTMLDivElement>(null)
  const viewsRef = useRef<HTMLDivElement>(null)
  const bodyRef = useRef<HTMLDivElement>(null)
  const sortRef = useRef<HTMLButtonElement>(null)
  const optionsRef = useRef<HTMLButtonElement>(null)
  const allOptionsRef = useRef<HTMLButtonElement>(null)
  const [popover, setPopover] = useState<'sort' | 'options' | 'allOptions' | null>(null)
  const [editing, setEditing] = useState<Editing>(null)
  const [draft, setDraft] = useState('')
  const [picker, setPicker] = useState<string | null>(null)
  const [deleting, setDeleting] = useState<FolderRecord | null>(null)
  const [confirm, setConfirm] = useState<{ kind: 'merge'; tag: string; plan: Extract<RenamePlan, { kind: 'merge' }> } | { kind: 'delete'; tag: string; count: number } | null>(null)
  const [shownMode, setShownMode] = useState<'tags' | 'folders' | null>(null)
  const [feedback, setFeedback] = useState(false)
  const syncRun = useSyncRunState()
  const rowIds = useId()
  const [lookTarget, setLookTarget] = useState<(LookTarget & { folderId?: string; below?: readonly (readonly [string, string | null])[] }) | null>(null)
  const [tagSort, setTagSort] = useState(readTagSort)
  const [viewsCollapsed, setViewsCollapsed] = useState(() => readFlag(readPref(VIEWS_COLLAPSED_KEY), false))

  const browse = shownMode ?? settings.sidebarBrowse
  const fSpace: Space | null = filterSpace(settings.spaces, space)
  const spaceMap = useMemo(() => spaceOfFolders(settings.folders, settings.itemStyles), [settings.folders, settings.itemStyles])
  const spaceItems = useMemo(() => itemsOfSpace(state.items, settings, space), [state.items, settings, space])
  // Counts by view, flag or folder read only plain members: during the cold open every stored row gives them.
  const countedSpace = useMemo(() => itemsOfSpace(countableItems(state), settings, space), [state.items, state.plainItems, settings, space])
  const listed = useMemo(() => countedSpace.filter((n) => !n.trashed && (!n.archived || settings.archivedInAll)), [countedSpace, settings.archivedInAll])
  const folders = useMemo(() => (fSpace ? settings.folders.filter((f) => spaceMap.get(f.id) === fSpace) : settings.folders), [settings.folders, fSpace, spaceMap])
  // A typed view counts its own items; other views the listed items of the space.
  const scoped = useMemo(() => scopeOfView(state.view, countedSpace), [state.view, countedSpace])
  const counted = scoped ?? listed
  const own = useMemo(() => itemCountByFolder(counted), [counted])
  const treeCounts = useMemo(() => folderTreeCounts(settings.folders, own), [settings.folders, own])
  const known = figuresKnown(state)
  // By entries only with every row's figures: otherwise by name, not by the first screen's.
  const sorter = useMemo(
    () => (settings.folderSort.field === 'custom' ? undefined : folderSorter(settings.folderSort.field, settings.folderSort.direction, known ? treeCounts : undefined)),
    [settings.folderSort, treeCounts, known],
  )
  const filed = useMemo(() => filedFolderOf(settings.folders), [settings.folders])
  const unfiled = fSpace === 'work' ? 0 : counted.filter((n) => filed(n.folderId) === null).length
  // Tags are sealed: until every row is open the tag list is not shown at all rather than short.
  const counts = useMemo(
    () => (state.partialItems ? { tags: [], untagged: 0 } : tagCounts(counted, tagSort.field, tagSort.direction)),
    [counted, tagSort, state.partialItems],
  )
  const favorites = new Set(settings.favoriteTags)
  const tagRows = [...counts.tags.filter((c) => favorites.has(c.tag)), ...counts.tags.filter((c) => !favorites.has(c.tag))]
  const trashed = countedSpace.filter((n) => n.trashed).length
  const openItem = state.items.find((n) => n.id === state.selectedId)

  const finishFolders = reread

  const dropTarget = useSidebarItemDrop({
    listRef,
    rootRef,
    folders: settings.folders,
    browse: settings.sidebarBrowse,
    onShowMode: setShownMode,
    // A failed write moves or tags nothing (one transaction): say so rather than nothing.
    onFolderDrop: async (ids, folder) => {
      const n = await folderActions.dropItemsOnFolder(ids, folder).catch(() => null)
      if (n === null) return store.slots.toast(t('folders.moveFailed'))
      const name = folder === UNFILED ? t('folders.unfiled') : (settings.folders.find((f) => f.id === folder)?.name ?? '')
      if (n) store.slots.toast(t('folders.movedItems', { count: n, folder: name }))
    },
    onTagDrop: async (ids, tag) => {
      const n = await tagActions.dropItemsOnTag(ids, tag).catch(() => null)
      if (n === null) return store.slots.toast(t('tagsRail.changeFailed'))
      store.slots.toast(i18next.t('notes:toast.addedTag', { tag, count: n }))
    },
  })

  useEffect(() => adoptLegacyFolderSort(mutate), [])

  // Filters that point at nothing any more are cleared (once every row is read).
  useEffect(() => {
    if (state.partialItems) return
    const f = state.folderFilter
    if (f && (f === UNFILED ? unfiled === 0 : !folders.some((x) => x.id === f))) void store.selectFolder(null)
    const tag = state.tagFilter
    if (tag === '__untagged__' ? counts.untagged === 0 : tag && !counts.tags.some((c) => c.tag === tag) && !state.items.some((n) => !n.deleted && n.tags.includes(tag)))
      void store.selectTag(null)
  }, [state.folderFilter, state.tagFilter, folders, unfiled, counts, state.items, state.partialItems, store])

  // The folder filter's ancestors open whenever it changes.
  useEffect(() => {
    if (state.folderFilter && state.folderFilter !== UNFILED) exp.expandAncestors(settings.folders, state.folderFilter)
  }, [state.folderFilter])

  // The folder marked bold: the highest collapsed folder on the open item's path, else its own.
  const openFolder = openItem ? filed(openItem.folderId) : null
  const boldFolder = useMemo(() => {
    const id = openFolder
    if (!id) return null
    const path = folderPath(settings.folders, id).reverse()
    for (const a of path) {
      const f = settings.folders.find((x) => x.id === a)
      if (f && !exp.isExpanded(f)) return a
    }
    return id
  }, [openFolder, settings.folders, exp])

  const views = railViews(settings.viewOrder)
  const shownViews = shownSections(settings, state.view, countedSpace)

  const toggleHidden = (view: string) => {
    const hide = !settings.hiddenViews.includes(view)
    mutate((s) => ({ ...s, hiddenViews: hide ? [...s.hiddenViews, view] : s.hiddenViews.filter((v) => v !== view) }))
    if (hide && state.view === view) void store.selectView('home')
    store.slots.sync.requestSync()
  }
  const toggleInAll = (view: string) => {
    if (view === 'archive') mutate((s) => ({ ...s, archivedInAll: !s.archivedInAll }))
    else mutate((s) => ({ ...s, hiddenInAll: s.hiddenInAll.includes(view) ? s.hiddenInAll.filter((v) => v !== view) : [...s.hiddenInAll, view] }))
    store.slots.sync.requestSync()
  }

  const setBrowse = (mode: 'tags' | 'folders') => {
    folderActions.setBrowse(mode)
    setShownMode(null)
    split.dispatch({ type: 'unfold' })
    reread()
    // The row takes the focus a frame later, unless something else took it meanwhile (a click
    // on "New folder" opens a name field that must keep it).
    const focusedAtSwitch = document.activeElement
    requestAnimationFrame(() => focusUnmoved(focusedAtSwitch) && focusCurrentRow())
  }
  const focusCurrentRow = () => {
    const list = listRef.current
    const row = list?.querySelector<HTMLElement>('[aria-selected="true"],[aria-current="true"]') ?? list?.querySelector<HTMLElement>('[data-nav-row],[data-folder-row]')
    row?.focus()
  }

  // The subfolders' colours at opening: a picked colour may carry them along, and Cancel gives them back.
  const folderLook = (f: FolderRecord) => ({
    kind: 'folder' as const, lookKey: folderLookKey(f.id), name: f.name, folderId: f.id,
    below: [...folderSubtree(settings.folders, f.id)].filter((id) => id !== f.id).map((id) => [id, folderColor(settings.itemStyles, id)] as const),
  })
  const tagLook = (tag: string) => ({ kind: 'tag' as const, lookKey: tagLookKey(tag), name: tag, favorite: favorites.has(tag) })
  const pickLook = (target: LookTarget & { folderId?: string }, pick: Partial<Look>) => {
    mutate((s) => {
      let itemStyles = s.itemStyles
      if (target.folderId && pick.color !== undefined) itemStyles = setFolderColor(itemStyles, target.folderId, s.folders, pick.color)
      const rest = target.folderId ? { icon: pick.icon } : pick
      itemStyles = setItemLook(itemStyles, target.lookKey, rest)
      return itemStyles === s.itemStyles ? s : { ...s, itemStyles }
    })
    store.slots.sync.requestSync()
  }
  const subfolderLook = (id: string) => {
    const below = settings.folders.filter((f) => f.id !== id && folderPath(settings.folders, f.id).includes(id))
    const color = folderColor(settings.itemStyles, id)
    return { any: below.length > 0, follow: !!color && below.every((f) => folderColor(settings.itemStyles, f.id) === color) }
  }

  const folderMenu = (f: FolderRecord): ContextMenuItem[] => [
    ...(canHoldFolders(settings.folders, f.id)
      ? [{ label: t('folders.newSubfolder'), onSelect: () => { exp.expand(settings.folders, f.id); setEditing({ kind: 'newFolder', parent: f.id }) } }]
      : []),
    { label: t('folders.move'), onSelect: () => setPicker(f.id) },
    ...(settings.spaces && f.parentId === null
      ? [{
          label: <Trans t={t} i18nKey={spaceMap.get(f.id) === 'work' ? 'spaces.moveToPersonal' : 'spaces.moveToWork'} components={{ b: <strong /> }} />,
          onSelect: () => void spaceMoves.folderToSpace(f.id, spaceMap.get(f.id) === 'work' ? 'personal' : 'work'),
        }]
      : []),
    { label: t('folders.rename'), onSelect: () => { setDraft(f.name); setEditing({ kind: 'renameFolder', id: f.id }) } },
    { label: t('looks.menu'), onSelect: () => setLookTarget(folderLook(f)) },
    { kind: 'separator' },
    { label: t('folders.expandAll'), onSelect: () => exp.expandAll(settings.folders) },
    { label: t('folders.collapseAll'), onSelect: () => exp.collapseAll(settings.folders) },
    { kind: 'separator' },
    { label: t('folders.delete'), destructive: true, onSelect: () => setDeleting(f) },
  ]

  const tagMenu = (tag: string): ContextMenuItem[] => [
    {
      label: favorites.has(tag) ? t('tagsRail.removeFavorite') : t('tagsRail.markAsFavorite'),
      onSelect: () => { tagActions.toggleFavorite(tag); reread() },
    },
    { label: i18next.t('common:actions.rename'), onSelect: () => { folderActions.setBrowse('tags'); setDraft(tag); setEditing({ kind: 'renameTag', tag }) } },
    { label: t('looks.menu'), onSelect: () => setLookTarget(tagLook(tag)) },
    { label: t('tagsRail.createTag'), onSelect: () => { setDraft(''); setEditing({ kind: 'newTag' }) } },
    { kind: 'separator' },
    {
      label: t('tagsRail.deleteTag'),
      destructive: true,
      onSelect: () => setConfirm({ kind: 'delete', tag, count: spaceItems.filter((n) => n.tags.includes(tag)).length }),
    },
  ]

  const openMenu = (e: MouseEvent<HTMLElement>, items: ContextMenuItem[], fromButton = false) => {
    if (fromButton && menu.state) return menu.close()
    menu.open(e, items, false, undefined, fromButton)
  }

  // A tag change is one transaction: a failed one changed nothing, and says so.
  const changeTag = (run: () => Promise<unknown>) =>
    run().catch((e) => {
      console.warn('[tags] change failed:', e)
      store.slots.toast(t('tagsRail.changeFailed'))
    })

  const commitRename = async (tag: string, text: string) => {
    setEditing(null)
    const plan = tagActions.planRename(tag, text)
    if (plan.kind === 'merge') setConfirm({ kind: 'merge', tag, plan })
    else await changeTag(() => tagActions.rename(tag, plan))
  }

  // Keyboard in the list: arrows between rows, right and left through the tree, letters jump.
  const onListKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.altKey || e.ctrlKey || e.metaKey || e.nativeEvent.isComposing) return
    if ((e.target as HTMLElement).closest('input,textarea')) return
    const rows = [...(listRef.current?.querySelectorAll<HTMLElement>('[data-nav-row],[data-folder-row]') ?? [])]
    const at = rows.indexOf(document.activeElement as HTMLElement)
    const focus = (i: number) => {
      rows[i]?.focus()
      rows[i]?.scrollIntoView({ block: 'nearest' })
    }
    const rtl = getComputedStyle(e.currentTarget).direction === 'rtl'
    const openKey = rtl ? 'ArrowLeft' : 'ArrowRight'
    const closeKey = rtl ? 'ArrowRight' : 'ArrowLeft'
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault()
      focus(Math.min(rows.length - 1, Math.max(0, at + (e.key === 'ArrowDown' ? 1 : -1))))
      return
    }
    const folderId = rows[at]?.dataset.folderRow
    const f = folderId ? settings.folders.find((x) => x.id === folderId) : undefined
    if (f && (e.key === openKey || e.key === closeKey)) {
      e.preventDefault()
      const hasKids = settings.folders.some((c) => c.parentId === f.id)
      const open = hasKids && exp.isExpanded(f)
      if (e.key === openKey) {
        if (hasKids && !open) exp.toggle(f.id)
        else if (open) focus(at + 1)
      } else if (open) exp.toggle(f.id)
      else if (f.parentId) focus(rows.findIndex((r) => r.dataset.folderRow === f.parentId))
      return
    }
    if (e.key.length === 1 && e.key !== ' ') {
      const i = jumpByChar(rows.map((r) => r.dataset.rowName ?? r.textContent ?? ''), at, e.key)
      if (i >= 0) {
        e.preventDefault()
        focus(i)
      }
    }
  }

  const folded = split.state.folded
  // A stored height may come from a taller window: the list keeps its smallest height.
  const viewsStyle = split.state.drag?.moved
    ? { height: split.state.drag.height }
    : !folded && split.state.height
      ? { height: split.state.height, maxHeight: `calc(100% - ${MIN_LIST_PX}px)`, minHeight: MIN_VIEWS_PX }
      : undefined
  const tagsCurrent = state.tagFilter

  const unseen = useHasUnseenAlerts()
  const viewRow = (row: ViewRow, index: number) => {
    const count = known ? viewCount(row.view, countedSpace) : null
    const active = state.view === row.view
    const label = t(`tagsRail.${row.label}`)
    const countId = `${rowIds}-${row.view}`
    // Named by its label alone; the count describes it (the key hint shows on hover only).
    return (
      <button
        key={row.view}
        type="button"
        data-view={row.view}
        aria-label={label}
        aria-describedby={count ? countId : undefined}
        aria-current={active || undefined}
        title={row.view === 'markdown' ? t('tagsRail.markdownTip') : undefined}
        className={`group flex h-7 w-full items-center gap-2 rounded-md px-2 text-sm ${active ? 'bg-accent/15 text-accent' : 'hover:bg-surface-2'}`}
        onClick={() => void store.selectView(row.view).then(onClose)}
      >
        <row.icon size={16} />
        <span className="flex-1 truncate text-start">{label}</span>
        <span className="hidden text-xs text-muted group-hover:inline">{sectionLabel(index + 2)}</span>
        {row.view === 'calendar' && unseen && <UnseenDot />}
        {count !== null && count > 0 && <span id={countId} className="text-xs text-muted">{count}</span>}
      </button>
    )
  }

  const folderSection = (
    <>
      {folders.length === 0 && editing?.kind !== 'newFolder' && (
        <p className="px-2 py-1 text-sm text-muted">{fSpace === 'work' ? t('spaces.workEmpty') : t('folders.noFoldersYet')}</p>
      )}
      <FolderTree
        folders={folders}
        density="rail"
        sortSiblings={sorter}
        ariaLabel={t('browseToggle.folders')}
        isActive={(f) => state.folderFilter === f.id}
        onGlyphClick={hoverPointer() ? (f) => setLookTarget(folderLook(f)) : undefined}
        renderGlyph={(f, expanded) => <FolderGlyph styles={settings.itemStyles} id={f.id} fallback={expanded ? icons.folderOpen : icons.folder} />}
        isBold={(f) => boldFolder === f.id}
        isDimmed={(f) => !!scoped && known && !treeCounts.get(f.id)}
        onSelect={(f) => void folderActions.select(state.folderFilter === f.id ? null : f.id).then(onClose)}
        onContextMenu={(f, e) => openMenu(e, folderMenu(f))}
        isEditing={(f) => editing?.kind === 'renameFolder' && editing.id === f.id}
        renderName={(f) =>
          editing?.kind === 'renameFolder' && editing.id === f.id ? (
            <FolderNameInput
              initial={draft}
              onCancel={() => setEditing(null)}
              onCommit={async (name) => {
                setEditing(null)
                await folderActions.rename(f.id, name)
                finishFolders()
              }}
            />
          ) : (
            f.name
          )
        }
        renderTrailing={(f, expanded) => (
          <>
            <button
              type="button"
              className="opacity-0 group-hover:opacity-100 focus:opacity-100"
              aria-label={t('folders.actionsForFolder', { folder: f.name })}
              onClick={(e) => {
                e.stopPropagation()
                openMenu(e, folderMenu(f), true)
              }}
            >
              <DotsThree size={14} />
            </button>
            <span className="min-w-4 text-end text-xs text-muted">{(known && (expanded ? own.get(f.id) : treeCounts.get(f.id))) || ''}</span>
          </>
        )}
        renderAfter={(f) =>
          editing?.kind === 'newFolder' && editing.parent === f.id ? (
            <FolderNameInput
              onCancel={() => setEditing(null)}
              onCommit={async (name) => {
                setEditing(null)
                await folderActions.create(name, f.id)
                exp.expand(settings.folders, f.id)
                finishFolders()
              }}
            />
          ) : null
        }
        reorder={{
          onReorder: async (id, parent, ordered) => {
            await folderActions.reorder(id, parent, ordered)
            finishFolders()
          },
        }}
        itemDrop={{ overId: dropTarget?.kind === 'folder' ? dropTarget.key : null }}
      />
      {unfiled > 0 && (
        <button
          type="button"
          data-drop-folder={UNFILED}
          data-nav-row
          data-row-name={t('folders.unfiled')}
          aria-current={state.folderFilter === UNFILED || undefined}
          className={[
            'flex h-7 w-full items-center gap-2 rounded-md px-2 text-sm',
            state.folderFilter === UNFILED ? 'bg-accent/15 text-accent' : 'hover:bg-surface-2',
            dropTarget?.key === UNFILED ? 'ring-2 ring-accent' : '',
            openItem && !openFolder ? 'font-semibold' : '',
          ].join(' ')}
          onClick={() => void folderActions.select(state.folderFilter === UNFILED ? null : UNFILED)}
        >
          <icons.inbox size={16} />
          <span className="flex-1 text-start">{t('folders.unfiled')}</span>
          {known && <span className="text-xs text-muted">{unfiled}</span>}
        </button>
      )}
      {editing?.kind === 'newFolder' && editing.parent === null ? (
        <FolderNameInput
          onCancel={() => setEditing(null)}
          onCommit={async (name) => {
            setEditing(null)
            await folderActions.create(name, null)
            finishFolders()
          }}
        />
      ) : (
        <button type="button" className="mt-1 flex w-full items-center gap-1 rounded-md border border-dashed border-line px-2 py-1 text-sm text-muted" onClick={() => setEditing({ kind: 'newFolder', parent: null })}>
          <Plus size={14} /> {t('folders.new')}
        </button>
      )}
    </>
  )

  const tagSection = (
    <>
      {tagRows.length === 0 && !state.partialItems && editing?.kind !== 'newTag' && <p className="px-2 py-1 text-sm text-muted">{t('tagsRail.noTagsYet')}</p>}
      {tagRows.map(({ tag, count }) =>
        editing?.kind === 'renameTag' && editing.tag === tag ? (
          <input
            key={tag}
            autoFocus
            className="w-full rounded border border-line bg-surface px-2 py-1 text-sm"
            value={draft}
            maxLength={35}
            onChange={(e) => setDraft(e.target.value)}
            onKeyDown={(e) => {
              if (e.nativeEvent.isComposing) return
              if (e.key === 'Enter') void commitRename(tag, draft)
              if (e.key === 'Escape') {
                e.stopPropagation()
                setEditing(null)
              }
            }}
            onBlur={() => setEditing(null)}
          />
        ) : (
          <div
            key={tag}
            role="button"
            tabIndex={-1}
            data-nav-row
            data-row-name={tag}
            data-drop-tag={tag}
            aria-current={tagsCurrent === tag || undefined}
            className={[
              'group flex h-7 w-full cursor-pointer items-center gap-2 rounded-md px-2 text-sm',
              tagsCurrent === tag ? 'bg-accent/15 text-accent' : 'hover:bg-surface-2',
              dropTarget?.kind === 'tag' && dropTarget.key === tag ? 'ring-2 ring-accent' : '',
            ].join(' ')}
            onClick={() => void store.selectTag(tagsCurrent === tag ? null : tag).then(onClose)}
            onContextMenu={(e) => openMenu(e, tagMenu(tag))}
          >
            <span
              className="inline-flex"
              onClick={(e) => {
                if (!hoverPointer()) return
                e.stopPropagation()
                setLookTarget(tagLook(tag))
              }}
            >
              <TagGlyph styles={settings.itemStyles} tag={tag} fallback={favorites.has(tag) ? Star : icons.tag} favorite={favorites.has(tag)} />
            </span>
            <span className="flex-1 truncate text-start">{tag}</span>
            <button
              type="button"
              className="opacity-0 group-hover:opacity-100 focus:opacity-100"
              aria-label={t('tagsRail.actionsForTag', { tag })}
              onClick={(e) => {
                e.stopPropagation()
                openMenu(e, tagMenu(tag), true)
              }}
            >
              <DotsThree size={14} />
            </button>
            <span className="text-xs text-muted">{count}</span>
          </div>
        ),
      )}
      {counts.untagged > 0 && (
        <button
          type="button"
          data-nav-row
          data-row-name={t('tagsRail.untagged')}
          aria-current={tagsCurrent === '__untagged__' || undefined}
          className={`flex h-7 w-full items-center gap-2 rounded-md px-2 text-sm ${tagsCurrent === '__untagged__' ? 'bg-accent/15 text-accent' : 'hover:bg-surface-2'}`}
          onClick={() => void store.selectTag(tagsCurrent === '__untagged__' ? null : '__untagged__')}
        >
          <icons.tag size={16} />
          <span className="flex-1 text-start">{t('tagsRail.untagged')}</span>
          <span className="text-xs text-muted">{counts.untagged}</span>
        </button>
      )}
      {editing?.kind === 'newTag' ? (
        <input
          autoFocus
          className="mt-1 w-full rounded border border-line bg-surface px-2 py-1 text-sm"
          placeholder={t('tagsRail.tagNamePlaceholder')}
          maxLength={35}
          value={draft}
          onChange={(e) => setDraft(e.target.value)}
          onKeyDown={(e) => {
            if (e.nativeEvent.isComposing) return
            if (e.key === 'Enter') {
              setEditing(null)
              void changeTag(() => tagActions.create(draft))
            } else if (e.key === 'Escape') {
              e.stopPropagation()
              setDraft('')
              setEditing(null)
            }
          }}
          onBlur={() => {
            setEditing(null)
            if (draft.trim()) void changeTag(() => tagActions.create(draft))
          }}
        />
      ) : (
        <button type="button" className="mt-1 flex w-full items-center gap-1 rounded-md border border-dashed border-line px-2 py-1 text-sm text-muted" onClick={() => { setDraft(''); setEditing({ kind: 'newTag' }) }}>
          <Plus size={14} /> {t('tagsRail.createTag')}
        </button>
      )}
    </>
  )

  const hasFolderKids = settings.folders.some((f) => f.parentId !== null)
  const anyExpanded = settings.folders.some((f) => settings.folders.some((c) => c.parentId === f.id) && exp.isExpanded(f))

  return (
    <aside ref={rootRef} className="flex h-full w-full flex-col gap-1 overflow-hidden bg-surface p-2" aria-label={t('tagsRail.label')} data-testid="sidebar">
      <div className="flex items-center gap-2">
        <button type="button" className="font-semibold" title={`${t('tagsRail.showAllItems')} ${sectionLabel(1)}`} onClick={() => void store.selectView('home')}>
          Marrowleaf
        </button>
        <span className="flex-1" />
        {onClose && (
          <button type="button" aria-label={i18next.t('common:actions.close')} onClick={onClose}>
            <X size={16} />
          </button>
        )}
      </div>
      {settings.spaces && <SpaceSwitch />}

      <div ref={bodyRef} className="flex min-h-0 flex-1 flex-col">
        <div ref={viewsRef} className={`flex flex-col overflow-y-auto ${folded ? 'flex-1' : ''}`} style={viewsStyle} data-testid="sidebar-views">
          <div className="flex items-center gap-1 px-1">
            <button
              type="button"
              className="flex flex-1 items-center gap-1 text-xs font-semibold uppercase text-muted"
              aria-expanded={!viewsCollapsed}
              onClick={() => {
                const next = !viewsCollapsed
                setViewsCollapsed(next)
                try {
                  localStorage.setItem(VIEWS_COLLAPSED_KEY, next ? '1' : '0')
                } catch {
                  // Kept for this page only.
                }
              }}
            >
              {viewsCollapsed ? <CaretRight size={10} /> : <CaretDown size={10} />} {t('tagsRail.views')}
            </button>
            <button ref={optionsRef} type="button" aria-label={t('tagsRail.sidebarOptions')} onClick={() => setPopover(popover === 'options' ? null : 'options')}>
              <SlidersHorizontal size={14} />
            </button>
          </div>
          {!viewsCollapsed && (
            <>
              <div className="group flex items-center">
                <button
                  type="button"
                  data-view="home"
                  aria-current={state.view === 'home' || undefined}
                  className={`flex h-7 flex-1 items-center gap-2 rounded-md px-2 text-sm ${state.view === 'home' ? 'bg-accent/15 text-accent' : 'hover:bg-surface-2'}`}
                  onClick={() => void store.selectView('home')}
                >
                  <icons.home size={16} />
                  <span className="flex-1 text-start">{t('tagsRail.allItems')}</span>
                </button>
                <button ref={allOptionsRef} type="button" aria-label={t('tagsRail.allOptions')} onClick={() => setPopover(popover === 'allOptions' ? null : 'allOptions')}>
                  <SlidersHorizontal size={12} />
                </button>
              </div>
              {shownViews.map(viewRow)}
            </>
          )}
        </div>

        <div
          role="separator"
          aria-orientation="horizontal"
          aria-label={t('tagsRail.resizeSplit')}
          title={folded ? i18next.t('notes:paneResize.hintExpand') : i18next.t('notes:paneResize.hintCollapse')}
          tabIndex={0}
          data-testid="sidebar-split"
          className="my-1 h-1.5 shrink-0 cursor-row-resize rounded bg-line/60 hover:bg-accent/50"
          onPointerDown={(e) => {
            if (e.button !== 0) return
            e.currentTarget.setPointerCapture(e.pointerId)
            const views = viewsRef.current?.getBoundingClientRect().height ?? 0
            const total = bodyRef.current?.getBoundingClientRect().height ?? 0
            split.dispatch({ type: 'press', y: e.clientY, viewsHeight: views, total })
          }}
          onPointerMove={(e) => split.state.drag && split.dispatch({ type: 'move', y: e.clientY })}
          onPointerUp={() => split.dispatch({ type: 'release' })}
          onPointerCancel={() => split.dispatch({ type: 'cancel' })}
          onLostPointerCapture={() => split.dispatch({ type: 'lostCapture' })}
          onDoubleClick={() => split.dispatch({ type: 'doubleClick' })}
          onKeyDown={(e) => {
            if (!['Enter', ' ', 'ArrowUp', 'ArrowDown'].includes(e.key)) return
            e.preventDefault()
            const views = viewsRef.current?.getBoundingClientRect().height ?? 0
            const total = bodyRef.current?.getBoundingClientRect().height ?? 0
            split.dispatch({ type: 'key', key: e.key, viewsHeight: views, total })
          }}
        />

        {!folded && (
          <div className={`flex min-h-0 flex-1 flex-col ${split.state.drag?.folds ? 'opacity-35' : ''}`} data-testid="sidebar-list">
            <div className="flex items-center gap-1 px-1">
              {(browse === 'tags' ? tagRows.length > 0 : folders.length > 0) && (
                <button
                  ref={sortRef}
                  type="button"
                  aria-label={browse === 'tags' ? t('tagsRail.sortTags') : t('folders.sortFolders')}
                  onClick={() => {
                    split.dispatch({ type: 'unfold' })
                    setPopover(popover === 'sort' ? null : 'sort')
                  }}
                >
                  <SortAscending size={14} />
                </button>
              )}
              <span className="flex-1" />
              <div
                role="group"
                aria-label={t('browseToggle.label')}
                className="flex rounded-md bg-surface-2 p-0.5 text-xs"
                onKeyDown={(e) => {
                  if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return
                  e.preventDefault()
                  const other = browse === 'tags' ? 'folders' : 'tags'
                  rootRef.current?.querySelector<HTMLElement>(`[data-browse-mode="${other}"]`)?.focus()
                  setBrowse(other)
                }}
              >
                {(['tags', 'folders'] as const).map((mode) => (
                  <button
                    key={mode}
                    type="button"
                    data-browse-mode={mode}
                    aria-pressed={browse === mode}
                    className={`rounded px-2 py-0.5 ${browse === mode ? 'bg-surface shadow-sm' : 'text-muted'}`}
                    onClick={() => (browse === mode ? focusCurrentRow() : setBrowse(mode))}
                  >
                    {t(`browseToggle.${mode}`)}
                  </button>
                ))}
              </div>
            </div>
            <div ref={listRef} className="min-h-0 flex-1 overflow-y-auto" onKeyDown={onListKey} data-testid="sidebar-browse">
              {browse === 'folders' ? folderSection : tagSection}
            </div>
          </div>
        )}
        {(trashed > 0 || state.view === 'trash') && (
          <button
            type="button"
            data-view="trash"
            aria-current={state.view === 'trash' || undefined}
            className={`flex h-7 w-full shrink-0 items-center gap-2 rounded-md px-2 text-sm ${state.view === 'trash' ? 'bg-accent/15 text-accent' : 'hover:bg-surface-2'}`}
            onClick={() => void store.selectView('trash')}
          >
            <icons.trash size={16} />
            <span className="flex-1 text-start">{t('pillars.trash')}</span>
            {known && <span className="text-xs text-muted">{trashed}</span>}
          </button>
        )}
      </div>

      <footer className="flex shrink-0 items-center gap-2 border-t border-line pt-1 text-xs text-muted [@media(max-height:450px)]:hidden">
        <a href={HELP_URL()} {...outsideLinkProps(HELP_URL())} className="hover:text-fg">
          {t('tagsRail.help')}
        </a>
        <span className="flex-1" />
        <SyncStatusButton ready={state.localReadDone} run={syncRun} iconSize={14} />
        <button type="button" className="hover:text-fg" onClick={() => setFeedback(true)}>
          {t('tagsRail.feedback')}
        </button>
      </footer>
      {feedback && <FeedbackModal onClose={() => setFeedback(false)} />}

      <Popover open={popover === 'options'} anchor={optionsRef} onClose={() => setPopover(null)} title={t('tagsRail.showInSidebar')}>
        <Checklist
          rows={views.map((r) => ({ key: r.view, label: t(`tagsRail.${r.label}`) }))}
          isTicked={(v) => !settings.hiddenViews.includes(v)}
          onToggle={toggleHidden}
        />
      </Popover>
      <Popover open={popover === 'allOptions'} anchor={allOptionsRef} onClose={() => setPopover(null)} title={t('tagsRail.showInAll')}>
        <Checklist
          rows={hideableViews(settings.viewOrder).map((r) => ({ key: r.view, label: t(`tagsRail.${r.label}`) }))}
          isTicked={(v) => (v === 'archive' ? settings.archivedInAll : !settings.hiddenInAll.includes(v))}
          onToggle={toggleInAll}
        />
      </Popover>
      <Popover open={popover === 'sort'} anchor={sortRef} onClose={() => setPopover(null)} title={t('listPrefs.sortBy')}>
        <div className="flex flex-col gap-1 text-sm">
          {browse === 'tags'
            ? (['entries', 'name', 'modified'] as const).map((field) => (
                <button
                  key={field}
                  type="button"
                  aria-pressed={tagSort.field === field}
                  className="rounded px-2 py-1 text-start hover:bg-surface-2"
                  onClick={() => {
                    const next = nextTagSort(tagSort, field)
                    writeTagSort(next)
                    setTagSort(next)
                  }}
                >
                  {t(field === 'entries' ? 'tagsRail.sortEntries' : field === 'name' ? 'tagsRail.sortName' : 'tagsRail.sortLastActive')}
                  {tagSort.field === field ? (tagSort.direction === 'asc' ? ' ↑' : ' ↓') : ''}
                </button>
              ))
            : (
                <>
                  {(['name', 'entries', 'custom'] as const).map((field) => (
                    <button
                      key={field}
                      type="button"
                      aria-pressed={settings.folderSort.field === field}
                      className="rounded px-2 py-1 text-start hover:bg-surface-2"
                      onClick={() => {
                        folderActions.setSort(field)
                        reread()
                      }}
                    >
                      {t(field === 'name' ? 'tagsRail.sortName' : field === 'entries' ? 'tagsRail.sortEntries' : 'tagsRail.sortCustom')}
                      {settings.folderSort.field === field && field !== 'custom' ? (settings.folderSort.direction === 'asc' ? ' ↑' : ' ↓') : ''}
                      {field === 'custom' && <span className="block text-xs text-muted">{t('tagsRail.sortCustomHint')}</span>}
                    </button>
                  ))}
                  {hasFolderKids && (
                    <button
                      type="button"
                      className="rounded px-2 py-1 text-start hover:bg-surface-2"
                      onClick={() => (anyExpanded ? exp.collapseAll(settings.folders) : exp.expandAll(settings.folders))}
                    >
                      {anyExpanded ? t('folders.collapseAll') : t('folders.expandAll')}
                    </button>
                  )}
                </>
              )}
        </div>
      </Popover>

      <ContextMenu state={menu.state} onClose={menu.close} />
      {picker && (
        <FolderPicker
          mode={{ kind: 'folder', moving: picker }}
          folders={settings.folders}
          itemStyles={settings.itemStyles}
          spaces={{ on: settings.spaces, filter: fSpace }}
          sortSiblings={sorter}
          onClose={() => setPicker(null)}
          onCreate={async (name, parent, sp) => {
            const id = await folderActions.create(name, parent, sp)
            finishFolders()
            return id
          }}
          onReorder={async (id, parent, ordered) => {
            await folderActions.reorder(id, parent, ordered)
            finishFolders()
          }}
          onPick={async (parent) => {
            setPicker(null)
            await folderActions.move(picker, parent)
            finishFolders()
          }}
        />
      )}
      {lookTarget && (
        <LookPicker
          target={lookTarget}
          styles={settings.itemStyles}
          subfolders={lookTarget.folderId ? subfolderLook(lookTarget.folderId) : undefined}
          noteColors={{
            mode: noteColorMode(settings),
            onChange: (mode) => {
              mutate((s) => applyNoteColorMode(s, mode))
              store.slots.sync.requestSync()
            },
          }}
          onPick={(pick) => pickLook(lookTarget, pick)}
          onSubfoldersFollow={() => {
            const id = lookTarget.folderId
            if (!id) return
            mutate((s) => ({ ...s, itemStyles: colorSubfolders(s.itemStyles, id, s.folders, folderColor(s.itemStyles, id)) }))
            store.slots.sync.requestSync()
          }}
          onCancel={(seen) => {
            mutate((s) => {
              let itemStyles = restoreLook(s.itemStyles, lookTarget.lookKey, seen)
              for (const [id, color] of lookTarget.below ?? []) itemStyles = setItemLook(itemStyles, folderLookKey(id), { color })
              return itemStyles === s.itemStyles ? s : { ...s, itemStyles }
            })
            store.slots.sync.requestSync()
          }}
          onClose={() => setLookTarget(null)}
        />
      )}
      {deleting && (
        <FolderDeleteDialog
          folder={deleting}
          folders={settings.folders}
          onClose={() => setDeleting(null)}
          onConfirm={async (withSubs) => {
            const result = await folderActions.remove(deleting.id, withSubs)
            if (!result.ok) store.slots.toast(t('folders.deleteFailed'))
            finishFolders()
          }}
        />
      )}
      {confirm?.kind === 'merge' && (
        <ConfirmModal
          variant="warning"
          title={i18next.t('notes:tagConfirm.mergeTitle')}
          confirmLabel={i18next.t('notes:tagConfirm.mergeConfirm')}
          body={<Trans i18nKey="notes:tagConfirm.mergeBody" values={{ targetTag: confirm.plan.targetTag, tag: confirm.tag, count: confirm.plan.count }} components={{ highlight: <strong /> }} />}
          onConfirm={() => void changeTag(() => tagActions.rename(confirm.tag, confirm.plan))}
          onClose={() => setConfirm(null)}
        />
      )}
      {confirm?.kind === 'delete' && (
        <ConfirmModal
          variant="warning"
          title={t('tagsRail.deleteTag')}
          confirmLabel={t('tagsRail.deleteTag')}
          body={<Trans i18nKey="notes:tagConfirm.deleteBody" values={{ tag: confirm.tag, count: confirm.count }} components={{ highlight: <strong /> }} />}
          onConfirm={() => void changeTag(() => tagActions.remove(confirm.tag))}
          onClose={() => setConfirm(null)}
        />
      )}
    </aside>
  )
}
