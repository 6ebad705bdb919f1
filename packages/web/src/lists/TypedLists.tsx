// The typed list views: tasks across items, the files of items, bookmarks with
// the links of other items, and contacts, each in the common list frame.
import { ArrowSquareOut, DownloadSimple, FileText, ImageSquare, Link as LinkIcon, Lock, LockKey, MusicNote, PushPin } from '@phosphor-icons/react'
import { type KeyboardEvent, type ReactNode, type RefObject, useCallback, useEffect, useMemo, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { useActiveSpace } from '@/account/spaces'
import { formatDate } from '@/i18n/intlFormat'
import { isDemo } from '@/lib/demo'
import { formatBytes } from '@/lib/formatBytes'
import { openExternal } from '@/lib/openExternal'
import { matchText } from '@/lib/textMatch'
import { Checkbox, CheckboxField } from '@/ui/Checkbox'
import { type ContextMenuItem } from '@/ui/ContextMenu'
import { NewMenuButton } from './NewMenuButton'
import { DeleteButton } from '@/ui/DeleteButton'
import { SearchField } from '@/ui/SearchField'
import { StorageBar } from '@/ui/StorageBar'
import { ImagesSheet } from '@/media/ImagesSheet'
import { db } from '@/store/db'
import { UNFILED } from '@/store/folders'
import { createNote, listNotes, patchNote, type NoteRecord } from '@/store/notesRepo'
import { bookmarkHost, serializeLinkBody } from '@/store/bodies/linkBody'
import { readBlobSizes } from '@/sync/blobSizes'
import { type TaskEntry, appendTask, tasksOfItems, tasksViewItems } from '@/workspace/taskLines'
import { shortcutLabel } from '@/lib/shortcutMatch'
import { useStorageUsage } from '@/workspace/storageUsage'
import { type WorkspaceStore, useWorkspaceState } from '@/workspace/workspaceStore'
import { ItemGrid, ItemRows, type RowEntry } from './ItemRows'
import { FilterChipsBar, ImportOffer, ListPrefsPopover, ViewHeader, useListSettings } from './ListFrame'
import { ListPane, rowEntry, useListKeyboard, useListedItems, useReveal, useViewMode } from './ListPane'
import { compareItems, filterItems, itemsOfView, sortItems, splitBySpace, type ViewFilter } from '@/workspace/listOrder'
import { fileTypeLabel, itemTitle, typeOf } from '@/ui/notesViewUtils'
import { plainText } from '@/lib/plainText'
import { Thumbnail, thumbnailLoaderFor } from './thumbnails'
import {
  type FileEntry, type FileKind, fileEntryKey, fileItemsOf, fileKindOf, fileTypeTag, linksInItems, perFileLimitMb, quickAddBookmark, showsThumbnail,
} from './typedEntries'

function useFrame(store: WorkspaceStore, view: string) {
  const state = useWorkspaceState(store)
  const list = useListSettings(store, view)
  const searching = !!state.search.trim()
  const filter: ViewFilter = useMemo(
    () => ({
      view, tagFilter: state.tagFilter, folderFilter: state.folderFilter, searching,
      folders: list.settings.folders, includeSubfolders: list.settings.includeSubfolders,
    }),
    [view, state.tagFilter, state.folderFilter, searching, list.settings.folders, list.settings.includeSubfolders],
  )
  const lockedAway = useCallback((n: NoteRecord) => n.pinProtected === 1 && store.slots.isLockedAway(n), [store])
  // By title, a locked-away item sorts by the title its row shows, as the store orders it.
  const titleOf = useCallback((n: NoteRecord) => itemTitle(n, lockedAway(n)), [lockedAway])
  const space = useActiveSpace()
  const spaceItems = useMemo(() => splitBySpace(state.items, list.settings, space).here, [state.items, list.settings, space])
  // The active items of the space within the tag and folder filter, made again only when they change.
  const inFilter = useMemo(
    () => filterItems(spaceItems.filter((n) => !n.deleted && !n.trashed && !n.archived), { ...filter, view: 'home' }, { showLocked: true, showProtected: true }),
    [spaceItems, filter],
  )
  return { state, ...list, filter, lockedAway, titleOf, inFilter, spaceItems }
}

function Search({ value, onChange, placeholder, onKeyDown, box }: { value: string; onChange: (v: string) => void; placeholder: string; onKeyDown?: (e: KeyboardEvent<HTMLElement>) => void; box?: RefObject<HTMLDivElement | null> }) {
  return (
    <div ref={box} className="px-3 pb-2" onKeyDown={onKeyDown}>
      <SearchField value={value} onChange={onChange} placeholder={placeholder} />
    </div>
  )
}

function Heading({ children }: { children: ReactNode }) {
  return <h3 className="px-3 pt-3 pb-1 text-xs font-semibold tracking-wide text-fg-muted uppercase">{children}</h3>
}

const Empty = ({ children }: { children: ReactNode }) => <div className="px-4 py-8 text-center text-sm text-fg-muted">{children}</div>

// ---------------------------------------------------------------------------
// Tasks

/** Adds a task to the first editable "Quick Tasks" list, made when there is none; answers its id. */
export async function addQuickTask(store: WorkspaceStore, text: string): Promise<string> {
  const { folderFilter } = store.getState()
  const rows = await listNotes()
  const list = rows.find((n) => !n.deleted && !n.trashed && !n.archived && n.locked !== 1 && n.title.trim() === 'Quick Tasks' && !(n.pinProtected === 1 && store.slots.isLockedAway(n)))
  let id: string
  if (list && (await patchNote(list.id, (row) => ({ body: appendTask(row.body, text) })))) id = list.id
  else id = (await createNote('Quick Tasks', appendTask('', text), [], false, 'task', folderFilter && folderFilter !== UNFILED ? folderFilter : null)).id
  await store.refresh()
  await store.selectItem(id)
  store.slots.sync.requestSync()
  return id
}

/** Clamped to two lines with "See more"; measured only while the row is on screen and again on resize. */
function TaskText({ text, done, onOpen }: { text: string; done: boolean; onOpen: () => void }) {
  const { t } = useTranslation('shell')
  const ref = useRef<HTMLButtonElement>(null)
  const [overflows, setOverflows] = useState(false)
  const [open, setOpen] = useState(false)
  useEffect(() => {
    const el = ref.current
    if (!el) return
    let onScreen = typeof IntersectionObserver === 'undefined'
    const measure = () => onScreen && setOverflows(el.scrollHeight > el.clientHeight + 1)
    const io = typeof IntersectionObserver === 'undefined' ? null : new IntersectionObserver(([e]) => {
      onScreen = e.isIntersecting
      measure()
    })
    io?.observe(el)
    measure()
    window.addEventListener('resize', measure)
    return () => {
      io?.disconnect()
      window.removeEventListener('resize', measure)
    }
  }, [text])
  return (
    <div className="min-w-0 flex-1">
      <button ref={ref} type="button" title={t('tasksList.openSourceNote')} onClick={onOpen} className={`block w-full text-start text-sm ${open ? '' : 'line-clamp-2'} ${done ? 'text-fg-muted line-through' : ''}`}>
        {text || t('tasksList.empty')}
      </button>
      {(overflows || open) && (
        <button type="button" onClick={() => setOpen((o) => !o)} className="text-xs text-accent">
          {open ? t('tasksList.seeLess') : t('tasksList.seeMore')}
        </button>
      )}
    </div>
  )
}

/** The tasks view's new menu: a task list (under the new-item key, as in this view) or a board. */
export function newTaskItems(t: (key: string) => string, store: WorkspaceStore): ContextMenuItem[] {
  return [
    { label: t('notes:newMenu.task'), shortcut: shortcutLabel('newNote'), onSelect: () => void store.createInView({ view: 'tasks' }) },
    { label: t('notes:newMenu.kanban'), onSelect: () => void store.createInView({ view: 'tasks', variant: 'kanban' }) },
  ]
}

/** The import button of an empty typed list, where importing is offered. */
function EmptyImport({ store, kind, label }: { store: WorkspaceStore; kind: 'bookmarks' | 'contacts'; label: string }) {
  const importItems = store.slots.importItems
  if (!importItems) return null
  return (
    <button type="button" onClick={() => importItems(kind)} className="mt-2 inline-flex items-center gap-1.5 rounded-md px-3 py-1 text-sm hover:bg-fg/10">
      <DownloadSimple size={16} aria-hidden="true" />
      {label}
    </button>
  )
}

interface TaskGroup {
  item: NoteRecord
  lines: TaskEntry[]
}

export function TasksList({ store }: { store: WorkspaceStore }) {
  const { t } = useTranslation(['shell', 'notes'])
  const { state, settings, prefs, setPrefs, change, lockedAway, inFilter } = useFrame(store, 'tasks')
  const query = state.search.trim()
  const showDone = settings.tasksShowDone
  const [quick, setQuick] = useState('')
  const scroller = useRef<HTMLDivElement>(null)
  const searchBox = useRef<HTMLDivElement>(null)
  const compare = (a: NoteRecord, b: NoteRecord) => compareItems(a, b, prefs)

  const tasks = useMemo(() => tasksOfItems(inFilter), [inFilter])
  const taskItems = useMemo(() => inFilter.filter((n) => typeOf(n) === 'task').length, [inFilter])
  const listItems = tasksViewItems(inFilter, tasks, query, prefs, { isLockedAway: lockedAway, compare })
  const byId = new Map(inFilter.map((n) => [n.id, n]))
  const groupsMap = new Map<string, TaskGroup>()
  for (const line of tasks) {
    const item = byId.get(line.itemId)
    if (!item || lockedAway(item) || (typeOf(item) !== 'task' && !prefs.showNoteTasks)) continue
    if (line.done && !showDone) continue
    if (query && !matchText(line.text, query) && !matchText(item.title, query)) continue
    const g = groupsMap.get(item.id) ?? { item, lines: [] }
    g.lines.push(line)
    groupsMap.set(item.id, g)
  }
  const groups = [...groupsMap.values()].sort((a, b) => compare(a.item, b.item))
  const ownGroups = groups.filter((g) => typeOf(g.item) === 'task')
  const otherGroups = groups.filter((g) => typeOf(g.item) !== 'task')

  const total = listItems.length + groups.reduce((n, g) => n + g.lines.length, 0)
  const count = useReveal(JSON.stringify(['tasks', state.folderFilter, state.tagFilter, query]), total, scroller, -1)
  const itemRows = listItems.slice(0, count)
  let budget = count - itemRows.length
  const cut = (gs: TaskGroup[]) =>
    gs.flatMap((g) => {
      if (budget <= 0) return []
      const lines = g.lines.slice(0, budget)
      budget -= lines.length
      return [{ ...g, lines }]
    })
  const shownOwn = cut(ownGroups)
  const shownOther = cut(otherGroups)
  const { onRowKey, onSearchKey } = useListKeyboard(store, itemRows, scroller, searchBox)
  const entries = itemRows.map((n) => rowEntry(n, { store, prefs, compact: false, grid: false, selectedId: state.selectedId, onKeyDown: onRowKey }))

  const toggle = (line: TaskEntry) => void store.toggleTaskFromList(line, !line.done)
  const renderGroup = (g: TaskGroup) => (
    <section key={g.item.id} className={`border-b border-divider ${state.selectedId === g.item.id ? 'bg-accent/10' : ''}`}>
      <button type="button" onClick={() => void store.selectItem(g.item.id)} className="w-full px-3 pt-2 text-start text-sm font-semibold" aria-label={t('tasksList.openNote', { title: g.item.title })}>
        {g.item.starred === 1 && <PushPin size={12} aria-hidden="true" className="me-1 inline" />}
        {g.item.title || t('common:state.untitled')}
      </button>
      <ul className="px-3 pb-2">
        {g.lines.map((line) => (
          <li key={line.line} className="flex items-start gap-2 py-1" data-task-line={line.line}>
            <Checkbox checked={line.done} onChange={() => toggle(line)} aria-label={line.done ? t('tasksList.markIncomplete') : t('tasksList.markComplete')} className="mt-0.5" />
            <TaskText text={plainText(line.text)} done={line.done} onOpen={() => void store.selectItem(g.item.id)} />
          </li>
        ))}
      </ul>
    </section>
  )

  const emptyText = query
    ? t('notes:empty.noMatches')
    : prefs.showNoteTasks
      ? showDone ? t('tasksList.noTasksYet') : t('tasksList.noOpenTasks')
      : t('tasksList.noTaskListsYet')

  return (
    <div className="ml-list-pane flex h-full min-h-0 flex-col" data-view="tasks">
      <ViewHeader
        title={t('tagsRail.tasks')}
        actions={
          <>
            <NewMenuButton label={t('tasksList.newTaskNote')} items={() => newTaskItems(t, store)} />
            <button type="button" onClick={() => change((s) => ({ ...s, tasksShowDone: !s.tasksShowDone }))} className="rounded-md px-2 py-1 text-xs hover:bg-fg/10">
              {showDone ? t('tasksList.hideCompleted') : t('tasksList.showCompleted')}
            </button>
            <ListPrefsPopover prefs={prefs} setPrefs={setPrefs} toggles={['showGroups']} />
          </>
        }
      />
      <Search box={searchBox} value={state.search} onChange={(v) => store.setSearch(v)} placeholder={t('tasksList.searchPlaceholder')} onKeyDown={onSearchKey} />
      <div className="px-3 pb-2">
        <CheckboxField label={t('listPrefs.showNoteTasks')} checked={prefs.showNoteTasks} onChange={(v) => setPrefs({ showNoteTasks: v })} />
      </div>
      <div className="px-3 pb-2">
        <input
          value={quick}
          onChange={(e) => setQuick(e.target.value)}
          onKeyDown={(e) => {
            if (e.key !== 'Enter' || e.nativeEvent.isComposing || !quick.trim()) return
            const text = quick.trim()
            setQuick('')
            void addQuickTask(store, text)
          }}
          placeholder={t('tasksList.quickAddPlaceholder')}
          aria-label={t('tasksList.quickAddPlaceholder')}
          className="w-full rounded-md border border-divider bg-surface-1 px-2 py-1.5 text-sm"
        />
      </div>
      <div ref={scroller} className="ml-list-scroll min-h-0 flex-1 overflow-y-auto" data-revealed={count} data-total={total}>
        {entries.length > 0 && (
          <>
            <Heading>{t('tasksList.itemsWithTasks')}</Heading>
            <div role="listbox" aria-label={t('tasksList.itemsWithTasks')}>
              <ItemRows entries={entries} container={scroller} layoutKey={JSON.stringify(['tasks', prefs])} />
            </div>
          </>
        )}
        {groups.length > 0 && <Heading>{t('tasksList.allTasks')}</Heading>}
        {shownOwn.map(renderGroup)}
        {ownGroups.length > 0 && otherGroups.length > 0 && shownOther.length > 0 && <Heading>{t('tasksList.tasksFromOtherItems')}</Heading>}
        {shownOther.map(renderGroup)}
        {groups.length === 0 && <Empty>{emptyText}</Empty>}
        <ImportOffer store={store} kind="tasks" count={taskItems} busy={!!query || !!state.tagFilter || !!state.folderFilter} settings={settings} change={change} />
      </div>
    </div>
  )
}

// ---------------------------------------------------------------------------
// Files

// Ids the service said it does not hold: not asked again while the workspace runs.
const absentBlobs = new WeakMap<WorkspaceStore, Set<string>>()

/** Picture sizes: the local picture table, the cached sizes, then (while shown, not in demo mode) the service. */
function usePictureSizes(store: WorkspaceStore, uuids: readonly string[]): Record<string, number> {
  const [sizes, setSizes] = useState<Record<string, number>>({})
  const key = uuids.join(',')
  useEffect(() => {
    let live = true
    void (async () => {
      try {
        const known: Record<string, number> = {}
        const dedup = await db.imageDedup.where('uuid').anyOf([...uuids]).toArray()
        for (const r of dedup) if (r.encryptedSize > 0) known[r.uuid] = r.encryptedSize
        const cached = await readBlobSizes()
        for (const id of uuids) if (known[id] === undefined && cached[id] !== undefined) known[id] = cached[id]
        if (live) setSizes(known)
        const probe = store.slots.probeBlobSizes
        let absent = absentBlobs.get(store)
        if (!absent) absentBlobs.set(store, (absent = new Set()))
        const rest = uuids.filter((id) => known[id] === undefined && !absent.has(id))
        if (!probe || isDemo() || !rest.length) return
        const answer = await probe(rest)
        for (const id of answer.absent) absent.add(id)
        for (const [id, size] of Object.entries(answer.sizes)) await db.imageDedup.where('uuid').equals(id).modify({ encryptedSize: size })
        if (live) setSizes((s) => ({ ...s, ...answer.sizes }))
      } catch {
        /* sizes stay 0 */
      }
    })()
    return () => {
      live = false
    }
    // The list of ids is the dependency, by its text.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, store])
  return sizes
}

const KIND_ICON = { image: ImageSquare, audio: MusicNote, document: FileText }

export function FilesList({ store }: { store: WorkspaceStore }) {
  const { t } = useTranslation(['shell', 'notes'])
  const { state, prefs, setPrefs, lockedAway, inFilter } = useFrame(store, 'files')
  const [kind, setKind] = useState<FileKind>('all')
  const scroller = useRef<HTMLDivElement>(null)
  const { grid } = useViewMode()
  const thumbnails = thumbnailLoaderFor(store)
  const usage = useStorageUsage()
  const [picturesOpen, setPicturesOpen] = useState(false)
  const query = state.search.trim()
  const all = useMemo(() => fileItemsOf(inFilter, lockedAway), [inFilter, lockedAway])
  const kept = all.filter(
    (e) => (prefs.showAttachedNotes || e.standalone) && (prefs.showLocked || !e.locked) && (prefs.showProtected || !e.pinProtected),
  )
  const sizes = usePictureSizes(store, kept.filter((e) => e.kind === 'image').map((e) => e.uuid))
  const sized = kept.map((e) => (e.kind === 'image' && sizes[e.uuid] ? { ...e, size: sizes[e.uuid] } : e))
  const filtered = sized
    .filter((e) => kind === 'all' || fileKindOf(e) === kind)
    .filter((e) => !query || !!matchText(e.label, query) || !!matchText(e.name, query) || !!matchText(e.noteTitle, query))
  const dir = prefs.sortDir === 'asc' ? 1 : -1
  const byField = (a: FileEntry, b: FileEntry) => {
    switch (prefs.sortField) {
      case 'title': return a.label.localeCompare(b.label)
      case 'size': return a.size - b.size
      case 'created': return a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0
      default: return a.editedAt < b.editedAt ? -1 : a.editedAt > b.editedAt ? 1 : 0
    }
  }
  const sorted = [...filtered].sort((a, b) => Number(b.starred) - Number(a.starred) || dir * byField(a, b))
  const count = useReveal(JSON.stringify(['files', state.folderFilter, state.tagFilter, query, kind]), sorted.length, scroller, -1)
  const entries: RowEntry[] = sorted.slice(0, count).map((e) => {
    const Icon = KIND_ICON[fileKindOf(e)]
    const hidden = e.pinProtected && !e.mime
    const tile = () => (
      <>
        {showsThumbnail(e) ? (
          <Thumbnail loader={thumbnails} uuid={e.uuid} from={e.kind} label={e.label} container={scroller} fallback={<Icon size={32} aria-hidden="true" className="text-fg-muted" />} />
        ) : (
          <div className="flex h-24 items-center justify-center rounded-md bg-fg/5">
            <Icon size={32} aria-hidden="true" className="text-fg-muted" />
          </div>
        )}
        <div className="flex min-w-0 items-center gap-1">
          {e.starred && <PushPin size={12} aria-label={t('tagsRail.pinned')} className="shrink-0 text-fg-muted" />}
          {e.pinProtected && <LockKey size={12} aria-label={t('noteRow.pinProtected')} className="shrink-0 text-fg-muted" />}
          {e.locked && <Lock size={12} aria-label={t('noteRow.readOnly')} className="shrink-0 text-fg-muted" />}
          <span className="truncate text-sm font-medium">{e.label}</span>
        </div>
        <div className="flex min-w-0 items-center gap-2 text-[11px] text-fg-muted">
          <span className="min-w-0 flex-1 truncate">{e.standalone ? fileTypeTag(e) ?? t('fileTypes.file') : e.noteTitle}</span>
          {e.size > 0 && <span data-size={e.size}>{formatBytes(e.size)}</span>}
        </div>
      </>
    )
    return {
      id: fileEntryKey(e),
      label: e.label,
      selected: state.selectedId === e.noteId,
      handlers: { onClick: () => void store.selectItem(e.noteId) },
      render: grid ? tile : () => (
        <div className="flex min-w-0 items-center gap-2">
          <Icon size={18} aria-hidden="true" className="shrink-0 text-fg-muted" />
          <div className="min-w-0 flex-1">
            <div className="truncate text-sm font-medium">{e.label}</div>
            {prefs.showPreview && !hidden && <div className="truncate text-xs text-fg-muted">{e.standalone ? fileTypeLabel(e.mime) : e.noteTitle}</div>}
          </div>
          {prefs.showDate && <span className="text-[11px] text-fg-muted">{formatDate(e.editedAt, 'row')}</span>}
          {prefs.showSize && e.size > 0 && <span className="text-[11px] text-fg-muted" data-size={e.size}>{formatBytes(e.size)}</span>}
        </div>
      ),
    }
  })
  const chips = (['all', 'image', 'audio', 'document'] as const).map((k) => ({
    k,
    label: k === 'all' ? t('filesList.filterAll') : k === 'image' ? t('notes:settings.imagesLabel') : k === 'audio' ? t('filesList.filterAudio') : t('filesList.filterFiles'),
  }))
  const emptyKey = { all: 'filesList.noFilesYet', image: 'filesList.noImages', audio: 'filesList.noAudioFiles', document: 'filesList.noDocuments' }[kind]
  return (
    <div className="ml-list-pane flex h-full min-h-0 flex-col" data-view="files">
      <ViewHeader title={t('tagsRail.files')} actions={<ListPrefsPopover prefs={prefs} setPrefs={setPrefs} toggles={['showPreview', 'showDate', 'showSize']} titleLabel={t('filesList.sortName')} />} />
      <div className="flex gap-1.5 px-3 pb-2" role="group">
        {chips.map((c) => (
          <button key={c.k} type="button" aria-pressed={kind === c.k} onClick={() => setKind(c.k)} className={`rounded-full px-2.5 py-0.5 text-xs ${kind === c.k ? 'bg-accent-fill text-white' : 'bg-fg/10'}`}>
            {c.label}
          </button>
        ))}
      </div>
      {usage?.usage && (
        <div className="px-3 pb-2">
          <StorageBar label={t('settings:tabs.storage')} used={usage.usage.usedBytes} max={usage.usage.limitBytes} onRefresh={usage.refresh} />
          <button type="button" className="mt-1 text-xs text-accent hover:underline" onClick={() => setPicturesOpen(true)}>
            {t('filesList.pictureSettings')}
          </button>
        </div>
      )}
      {picturesOpen && <ImagesSheet onClose={() => setPicturesOpen(false)} />}
      <Search value={state.search} onChange={(v) => store.setSearch(v)} placeholder={t('filesList.searchPlaceholder')} />
      <div className="px-3 pb-2">
        <CheckboxField label={t('filesList.showNotesWithAttachments')} checked={prefs.showAttachedNotes} onChange={(v) => setPrefs({ showAttachedNotes: v })} />
      </div>
      <div ref={scroller} role="listbox" aria-label={t('tagsRail.files')} className="ml-list-scroll min-h-0 flex-1 overflow-y-auto" data-revealed={count} data-total={sorted.length}>
        {entries.length ? (
          grid ? (
            <ItemGrid entries={entries} container={scroller} layoutKey={JSON.stringify(['files', 'grid', prefs])} />
          ) : (
            <ItemRows entries={entries} container={scroller} layoutKey={JSON.stringify(['files', prefs])} />
          )
        ) : (
          <Empty>
            <p>{query ? t('notes:empty.noMatches') : t(emptyKey)}</p>
            {!query && <p className="mt-2 text-xs">{t('filesList.emptyTypesHint', { max: perFileLimitMb(usage?.usage?.limitBytes) })}</p>}
          </Empty>
        )}
      </div>
    </div>
  )
}

// ---------------------------------------------------------------------------
// Bookmarks

export function BookmarksList({ store }: { store: WorkspaceStore }) {
  const { t } = useTranslation(['shell', 'common'])
  const { state, settings, change, prefs, setPrefs, filter, titleOf, inFilter, spaceItems } = useFrame(store, 'bookmarks')
  const [text, setText] = useState('')
  const [mark, setMark] = useState<'invalid' | 'duplicate' | null>(null)
  const field = useRef<HTMLInputElement>(null)
  const scroller = useRef<HTMLDivElement>(null)
  const searchBox = useRef<HTMLDivElement>(null)
  const query = state.search.trim()
  const listed = useMemo(() => sortItems(filterItems(itemsOfView(spaceItems, filter), filter, prefs), prefs, { titleOf }), [spaceItems, filter, prefs, titleOf])
  const { shown } = useListedItems(store, listed)
  const found = useMemo(() => (prefs.showNoteLinks ? linksInItems(inFilter, state.items) : []), [prefs.showNoteLinks, inFilter, state.items])
  const links = query ? found.filter((l) => !!matchText(l.url, query) || !!matchText(l.text, query)) : found
  const count = useReveal(JSON.stringify(['bookmarks', state.folderFilter, state.tagFilter, query]), shown.length + links.length, scroller, -1)
  const { onRowKey, onSearchKey } = useListKeyboard(store, shown.slice(0, count), scroller, searchBox)
  const entries = shown.slice(0, count).map((n) => {
    const e = rowEntry(n, { store, prefs, compact: false, grid: false, selectedId: state.selectedId, onKeyDown: onRowKey })
    const render = e.render
    return {
      ...e,
      render: () => (
        <div className="flex items-start gap-2">
          <div className="min-w-0 flex-1">{render()}</div>
          <span onClick={(ev) => ev.stopPropagation()}>
            <DeleteButton label={t('common:actions.delete')} onConfirm={() => void store.trashItem(n.id)} />
          </span>
        </div>
      ),
    }
  })
  const shownLinks = links.slice(0, Math.max(0, count - entries.length))

  const add = async () => {
    const r = quickAddBookmark(text, state.items)
    if (!r.ok) return setMark(r.mark)
    setText('')
    const folder = state.folderFilter && state.folderFilter !== UNFILED ? state.folderFilter : null
    const row = await createNote('', serializeLinkBody(r.url), state.tagFilter ? [state.tagFilter] : [], false, 'link', folder)
    await store.refresh()
    await store.selectItem(row.id)
    store.slots.sync.requestSync()
  }
  const saveLink = async (url: string, title: string) => {
    await createNote(title, serializeLinkBody(url), [], false, 'link', null)
    await store.refresh()
    store.slots.sync.requestSync()
  }
  const empty = !entries.length && !links.length
  const filtered = !!query || !!state.tagFilter || !!state.folderFilter
  const emptyState = empty && !filtered

  return (
    <div className="ml-list-pane flex h-full min-h-0 flex-col" data-view="bookmarks">
      <ViewHeader
        title={t('tagsRail.bookmarks')}
        actions={
          <>
            <button type="button" onClick={() => field.current?.focus()} className="rounded-md px-2 py-1 text-sm hover:bg-fg/10">
              {t('bookmarks.new')}
            </button>
            <ListPrefsPopover prefs={prefs} setPrefs={setPrefs} toggles={['showPreview', 'showDate', 'showTags']} />
          </>
        }
      />
      <Search box={searchBox} value={state.search} onChange={(v) => store.setSearch(v)} placeholder={t('bookmarks.searchPlaceholder')} onKeyDown={onSearchKey} />
      <div className="px-3 pb-2">
        <CheckboxField label={t('listPrefs.showNoteLinks')} checked={prefs.showNoteLinks} onChange={(v) => setPrefs({ showNoteLinks: v })} />
      </div>
      <div className="flex flex-col gap-1 px-3 pb-2">
        <div className="flex gap-1.5">
          <input
            ref={field}
            dir="ltr"
            value={text}
            onChange={(e) => {
              setText(e.target.value)
              setMark(null)
            }}
            onKeyDown={(e) => e.key === 'Enter' && !e.nativeEvent.isComposing && void add()}
            placeholder={t('bookmarks.quickAddPlaceholder')}
            aria-label={t('bookmarks.quickAddPlaceholder')}
            aria-invalid={mark === 'invalid'}
            data-mark={mark ?? undefined}
            className={`min-w-0 flex-1 rounded-md border bg-surface-1 px-2 py-1.5 text-sm ${mark === 'invalid' ? 'border-red-500' : mark === 'duplicate' ? 'border-amber-500' : 'border-divider'}`}
          />
          {text && (
            <button type="button" onClick={() => void add()} className="rounded-md bg-accent-fill px-2 text-sm text-white">
              {t('common:actions.add')}
            </button>
          )}
        </div>
        {mark && <p role="alert" className={`text-xs ${mark === 'invalid' ? 'text-red-600' : 'text-amber-600'}`}>{mark === 'invalid' ? t('bookmarks.urlInvalid') : t('bookmarks.duplicateHint')}</p>}
      </div>
      <div ref={scroller} className="ml-list-scroll min-h-0 flex-1 overflow-y-auto" data-revealed={count}>
        {entries.length > 0 && (
          <div role="listbox" aria-label={t('tagsRail.bookmarks')}>
            <ItemRows entries={entries} container={scroller} layoutKey={JSON.stringify(['bookmarks', prefs])} />
          </div>
        )}
        {shownLinks.length > 0 && (
          <>
            <Heading>{t('bookmarks.fromNotesHeading')}</Heading>
            <ul>
              {shownLinks.map((l) => (
                <li key={l.url} className="flex items-center gap-2 border-b border-divider px-3 py-2">
                  <LinkIcon size={16} aria-hidden="true" className="shrink-0 text-fg-muted" />
                  <button type="button" onClick={() => void openExternal(l.url)} className="min-w-0 flex-1 text-start">
                    <span className="block truncate text-sm">{l.text || bookmarkHost(l.url)}</span>
                    {prefs.showPreview && <span className="block truncate text-xs text-fg-muted" dir="ltr">{l.url}</span>}
                  </button>
                  <button type="button" aria-label={t('bookmarks.openSourceNote')} onClick={() => void store.revealItem(l.noteId)} className="rounded p-1 hover:bg-fg/10">
                    <ArrowSquareOut size={14} aria-hidden="true" />
                  </button>
                  <button type="button" onClick={() => void saveLink(l.url, l.text)} className="rounded px-1.5 py-0.5 text-xs hover:bg-fg/10">
                    {t('bookmarks.saveAsBookmark')}
                  </button>
                </li>
              ))}
            </ul>
          </>
        )}
        {empty && (
          <Empty>
            {!emptyState ? t('bookmarks.noMatches') : (
              <>
                <p>{t('bookmarks.emptyNone')}</p>
                <p className="mt-1 font-medium text-fg">{t('bookmarks.emptyTitle')}</p>
                <div className="flex flex-col items-center">
                  <button type="button" onClick={() => field.current?.focus()} className="mt-3 rounded-md bg-fg/10 px-3 py-1 text-sm">
                    {t('bookmarks.emptyAdd')}
                  </button>
                  <EmptyImport store={store} kind="bookmarks" label={t('bookmarks.emptyImport')} />
                </div>
              </>
            )}
          </Empty>
        )}
        {/* The empty list's own import button stands in for the suggestion. */}
        {!emptyState && <ImportOffer store={store} kind="bookmarks" count={listed.length} busy={filtered} settings={settings} change={change} />}
      </div>
    </div>
  )
}

// ---------------------------------------------------------------------------
// Contacts

export function ContactsList({ store }: { store: WorkspaceStore }) {
  const { t } = useTranslation(['shell'])
  const { state, settings, change, prefs, setPrefs, filter, titleOf, spaceItems } = useFrame(store, 'contacts')
  const scroller = useRef<HTMLDivElement>(null)
  const searchBox = useRef<HTMLDivElement>(null)
  const query = state.search.trim()
  const listed = useMemo(() => sortItems(filterItems(itemsOfView(spaceItems, filter), filter, prefs), prefs, { titleOf }), [spaceItems, filter, prefs, titleOf])
  const { shown } = useListedItems(store, listed)
  const count = useReveal(JSON.stringify(['contacts', state.folderFilter, state.tagFilter, query]), shown.length, scroller, shown.findIndex((n) => n.id === state.selectedId), undefined, !!query, state.selectedId)
  const { onRowKey, onSearchKey } = useListKeyboard(store, shown.slice(0, count), scroller, searchBox)
  const entries = shown.slice(0, count).map((n) => rowEntry(n, { store, prefs, compact: false, grid: false, selectedId: state.selectedId, onKeyDown: onRowKey }))
  const create = async () => {
    const folder = state.folderFilter && state.folderFilter !== UNFILED ? state.folderFilter : null
    const row = await createNote('', '{}', state.tagFilter ? [state.tagFilter] : [], false, 'contact', folder)
    await store.refresh()
    await store.selectItem(row.id)
    store.slots.sync.requestSync()
  }
  return (
    <div className="ml-list-pane flex h-full min-h-0 flex-col" data-view="contacts">
      <ViewHeader
        title={t('tagsRail.contacts')}
        actions={
          <>
            <button type="button" onClick={() => void create()} className="rounded-md px-2 py-1 text-sm hover:bg-fg/10">
              {t('markdown.new')}
            </button>
            <ListPrefsPopover prefs={prefs} setPrefs={setPrefs} toggles={['showPreview', 'showDate', 'showTags', 'showGroups']} />
          </>
        }
      />
      <Search box={searchBox} value={state.search} onChange={(v) => store.setSearch(v)} placeholder={t('contacts.searchPlaceholder')} onKeyDown={onSearchKey} />
      <FilterChipsBar chips={[]} />
      <div ref={scroller} role="listbox" aria-label={t('tagsRail.contacts')} className="ml-list-scroll min-h-0 flex-1 overflow-y-auto" data-revealed={count}>
        {entries.length ? (
          <ItemRows entries={entries} container={scroller} layoutKey={JSON.stringify(['contacts', prefs])} />
        ) : query ? (
          <Empty>{t('contacts.noMatches')}</Empty>
        ) : (
          <Empty>
            <p>{t('contacts.emptyNone')}</p>
            <p className="mt-1 font-medium text-fg">{t('contacts.emptyTitle')}</p>
            <div className="flex flex-col items-center">
              <button type="button" onClick={() => void create()} className="mt-3 rounded-md bg-fg/10 px-3 py-1 text-sm">
                {t('contacts.emptyAdd')}
              </button>
              <EmptyImport store={store} kind="contacts" label={t('contacts.emptyImport')} />
            </div>
          </Empty>
        )}
        {/* The empty list's own import button stands in for the suggestion. */}
        {entries.length > 0 && <ImportOffer store={store} kind="contacts" count={listed.length} busy={!!query || !!state.tagFilter || !!state.folderFilter} settings={settings} change={change} />}
      </div>
    </div>
  )
}

// ---------------------------------------------------------------------------

/** The frame's list region: the typed panes for their views, the list pane for the others. */
export function ListRegion({ store }: { store: WorkspaceStore }) {
  const { view } = useWorkspaceState(store)
  switch (view) {
    case 'tasks': return <TasksList store={store} />
    case 'files': return <FilesList store={store} />
    case 'bookmarks': return <BookmarksList store={store} />
    case 'contacts': return <ContactsList store={store} />
    default: return <ListPane store={store} />
  }
}
