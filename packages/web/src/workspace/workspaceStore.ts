// The workspace's state, kept outside the components (read with
// `useSyncExternalStore`), and the operations that open, create, discard and
// trash items. Panes built elsewhere plug in through the slots; each slot has
// a plain default so the frame works, and these operations run, without them.
import i18next from 'i18next'
import { useSyncExternalStore } from 'react'
import { activeSpace, subscribeActiveSpace } from '@/account/spaces'
import { recoverDrafts } from '@/store/draftStash'
import { localDay } from '@/i18n/intlFormat'
import { afterPaint } from '@/lib/afterPaint'
import { isDemo } from '@/lib/demo'
import { matchText } from '@/lib/textMatch'
import {
  EMPTY_BODIES,
  EMPTY_TASK_BODY,
  derivedTitle,
  hasDefaultTitle,
  itemTitle,
  emptyDrawingScene,
  isBlankItem,
  isMarkdownItem,
  journalTitle,
  newKanbanBody,
  typeOf,
  typesOfView,
  viewOfType,
} from '@/ui/notesViewUtils'
import { compareItems, filterItems, newestEditedOrder, orderReadsPlainFields, type ImportKind, itemsOfView, sortItems, splitBySpace, type ViewFilter } from './listOrder'
import { UNFILED, filedFolderOf, folderFilter } from '@/store/folders'
import {
  clearTitlesWhere,
  createNote,
  firstLiveOrCreate,
  getNote,
  listNotes,
  patchNote,
  readAllNextStart,
  readFirstNotes,
  deleteNoteForever,
  emptyTrash,
  restoreNote,
  setPinProtected,
  trashNoteIf,
  undoNoteSplit,
  updateNote,
  type NoteRecord,
  type PlainNoteFields,
} from '@/store/notesRepo'
import { db, reopenDb } from '@/store/db'
import { getSettings, updateSettings } from '@/store/userSettings'
import { createEditSync, type EditSync } from '@/sync/editSync'
import { listPrefsFor, type UserSettings } from '@/store/userSettingsShape'
import { type TaskEntry, tasksOfItems, tasksViewItems, toggleTaskInStore } from './taskLines'
import type { UnlockPurpose } from './protectedAccess'

export type View =
  | 'all' | 'home' | 'dashboard' | 'journal' | 'starred' | 'trash' | 'tasks' | 'vault' | 'calendar' | 'drawings'
  | 'files' | 'markdown' | 'bookmarks' | 'contacts' | 'archive'

const KEEPS_NEW_ITEMS: ReadonlySet<View> = new Set(['all', 'home', 'dashboard', 'journal', 'starred', 'trash', 'tasks', 'vault', 'calendar', 'drawings'])
const NO_AUTOMATIC_SELECTION: ReadonlySet<View> = new Set(['tasks', 'files', 'calendar', 'dashboard'])

export interface WorkspaceState {
  items: NoteRecord[]
  view: View
  folderFilter: string | null
  tagFilter: string | null
  search: string
  selectedId: string | null
  /** The first or a later read of the items failed; the frame covers itself with the reload screen. */
  loadError: boolean
  /** Start-up milestones: the first local read finished; the first sync finished. */
  localReadDone: boolean
  firstSyncDone: boolean
  /**
   * The cold open's first read holds only the rows of the first screen; the rest follow. Until
   * then what counts or searches every item (index, footer figures, title clearing) waits.
   */
  partialItems: boolean
  /**
   * While `partialItems` holds, every live row with only its members stored in plain (type,
   * flags, folder): the counts and the views shown come from it, not from the first rows.
   */
  plainItems: readonly PlainNoteFields[] | null
  /** The settings window while it is asked for: where it opens. */
  settingsRequest: SettingsRequest | null
}

/** Where the settings window opens: a section (at a tab), a setting to flash, or one pane alone. */
export interface SettingsRequest {
  section?: string
  entry?: string
  tab?: string
  solo?: boolean
}

export interface JournalTitleSettingsSlot {
  format: string
  suffix: string
  pattern: string
  locale: string
}

/** Where later panes plug in; every slot has a plain default. */
export interface WorkspaceSlots {
  /** The editor: writes its pending save; gives the text around the caret of the open item. */
  editor: {
    flush: () => Promise<void>
    textAroundCaret: () => { before: string; after: string } | null
    /** Puts a new body into the editor when it shows that item and is current; false otherwise. */
    replaceBody: (id: string, body: string) => boolean
    /** Forgets the editor's cached body of an item so that it reloads. */
    dropCachedBody: (id: string) => void
    /**
     * Whether the editor of an item shows a body stored under it in place by itself (a pull,
     * another tab): it needs no reload, which would take its caret, focus and undo history.
     */
    followsStoredBody?: (id: string) => boolean
  }
  /**
   * The sync runner: `refresh` reads the rows, `requestSync` asks for a sync, `runSync` runs one
   * now (the first sync of the start-up awaits it).
   */
  sync: { refresh: () => Promise<NoteRecord[]>; requestSync: () => void; runSync?: () => Promise<unknown> }
  /** Short notices, with an optional action. */
  toast: (text: string, action?: { label: string; run: () => void; ms: number }) => void
  /** PIN-protected items not unlocked in this page. */
  isLockedAway: (item: NoteRecord) => boolean
  /**
   * The protected items of this page: asking for the PIN (false when cancelled or nobody can ask),
   * the PIN entered, and the page's unlocked set (items protected or copied here stay open).
   */
  protection: {
    ask: (purpose: UnlockPurpose) => Promise<boolean>
    unlocked: () => void
    keepOpen: (id: string) => void
    forget: (id: string) => void
  }
  /** Opens the security settings (at the PIN tab, for protecting an item without a PIN); null until they are plugged in. */
  openSecurity: ((reason: 'protect') => void) | null
  /** Whether the editor is shown in tabs, which ids are open in one, and opening items in tabs. */
  tabs: { shown: boolean; openIds: () => readonly string[]; openInTab: (ids: readonly string[]) => void }
  journalTitleSettings: () => JournalTitleSettingsSlot
  /**
   * The picture and attachment stores: queue the blobs of rows deleted for ever (unless still
   * referenced); read one picture's bytes (null when missing or unreadable).
   */
  blobs: {
    deferDeletion: (deleted: readonly { id: string; body: string }[]) => Promise<void>
    readPicture?: (uuid: string, from: 'image' | 'attachment') => Promise<Uint8Array | null>
  }
  /** Asks for fresh storage-usage figures. */
  refreshUsage: () => void
  /** The settings' `sinkCheckedTasks`. */
  sinkCheckedTasks: () => boolean
  now: () => Date
  /** Moves the focus into the open item's editor. */
  focusEditor: () => void
  /** Asks the editor to mark the search's words in the open item; null clears the marks. */
  highlightSearch: (marks: { variants: string[]; words: string[] } | null) => void
  /** Row clicks with Shift or Control or in selection mode; false when nothing took the click, which then opens the row. */
  selection: { active: () => boolean; click: (id: string, mods: { shift: boolean; toggle: boolean }) => boolean }
  /** Opens the import of a kind of items; null until an importer is plugged in (lists then offer none). */
  importItems: ((kind: ImportKind) => void) | null
  /** Opens the password generator; null until one is plugged in. */
  passwordGenerator: (() => void) | null
  /** Picture sizes from the service's bucket list (signed in only); null without a service. */
  probeBlobSizes: ((ids: string[]) => Promise<{ sizes: Record<string, number>; absent: string[] }>) | null
  /** The settings record: its current value, and the one operation that changes it (throws when storage refuses). */
  settings: { get: () => UserSettings; mutate: (change: (s: UserSettings) => UserSettings) => UserSettings }
  /**
   * The edit hook every change of the open item goes through; the sync runner puts its own in.
   * Without one the store makes a plain hook that asks its sync slot for a run.
   */
  edits: EditSync
}

export const defaultSlots = (): WorkspaceSlots => ({
  editor: { flush: async () => {}, textAroundCaret: () => null, replaceBody: () => false, dropCachedBody: () => {} },
  sync: { refresh: listNotes, requestSync: () => {}, runSync: async () => {} },
  toast: () => {},
  isLockedAway: () => false,
  protection: { ask: async () => false, unlocked: () => {}, keepOpen: () => {}, forget: () => {} },
  openSecurity: null,
  tabs: { shown: false, openIds: () => [], openInTab: () => {} },
  journalTitleSettings: () => ({ format: 'long', suffix: '', pattern: '', locale: i18next.language }),
  blobs: { deferDeletion: async () => {}, readPicture: async () => null },
  refreshUsage: () => {},
  sinkCheckedTasks: () => false,
  now: () => new Date(),
  focusEditor: () => {},
  highlightSearch: () => {},
  selection: { active: () => false, click: () => false },
  importItems: null,
  passwordGenerator: null,
  probeBlobSizes: null,
  settings: { get: getSettings, mutate: updateSettings },
  edits: createEditSync({ scheduleSync: () => {}, listedBody: () => undefined, keepStaleEditorText: async () => null }),
})

const initialState = (): WorkspaceState => ({
  items: [], view: 'all', folderFilter: null, tagFilter: null, search: '', selectedId: null,
  loadError: false, localReadDone: false, firstSyncDone: false, partialItems: false, plainItems: null,
  settingsRequest: null,
})

/** Rows the first read opens at least for the list of the start view (a tall window or the grid). */
export const FIRST_SCREEN_ROWS = 100
/** Views whose first screen is not a list drawn in `defaultListOf` order: read in full at once. */
const READ_IN_FULL: ReadonlySet<View> = new Set(['tasks', 'files', 'dashboard', 'calendar', 'markdown'])

/** The views whose items a typed pane of their own lists; the store reads their items by type. */
const OWN_PANE_VIEWS: ReadonlySet<View> = new Set(['files'])

/**
 * The rows a view lists, in the order and under the filters of its list pane, so the item the
 * store picks by itself is the pane's first row; the search keeps the items whose title matches
 * (with `byTitle` off, what the search admits, such as archived items, whatever it matched).
 */
export function defaultListOf(state: WorkspaceState, settings: UserSettings, lockedAway: (item: NoteRecord) => boolean, byTitle = true): NoteRecord[] {
  const query = state.search.trim()
  const filter = viewFilterOf(state, settings)
  const types: readonly string[] = typesOfView(state.view) ?? []
  const { here } = splitBySpace(state.items, settings, activeSpace())
  const prefs = listPrefsFor(settings.listPrefs, state.view)
  if (state.view === 'tasks') {
    // As the tasks pane lists them: task lists and, while shown, the other items with task lines.
    const inFilter = filterItems(here.filter((n) => !n.deleted && !n.trashed && !n.archived), { ...filter, view: 'home', showTextless: undefined }, { showLocked: true, showProtected: true })
    const away = (n: NoteRecord) => n.pinProtected === 1 && lockedAway(n)
    return tasksViewItems(inFilter, tasksOfItems(inFilter), query, prefs, { isLockedAway: away, compare: (a, b) => compareItems(a, b, prefs) })
  }
  const inView = OWN_PANE_VIEWS.has(state.view)
    ? here.filter((n) => !n.deleted && !n.trashed && !n.archived && types.includes(typeOf(n)))
    : itemsOfView(here, filter)
  const shown = filterItems(inView, filter, prefs).filter((n) => !byTitle || !query || !!matchText(n.title, query))
  const titleOf = (n: NoteRecord) => itemTitle(n, n.pinProtected === 1 && lockedAway(n))
  return sortItems(shown, prefs, { journal: state.view === 'journal', titleOf })
}

/** The view's filter as its list pane applies it. */
function viewFilterOf(state: WorkspaceState, settings: UserSettings): ViewFilter {
  return {
    view: state.view, tagFilter: state.tagFilter, folderFilter: state.folderFilter, folders: settings.folders, includeSubfolders: settings.includeSubfolders, searching: !!state.search.trim(),
    archivedInAll: settings.archivedInAll, hiddenInAll: settings.hiddenInAll, showTextless: settings.checkIn?.showTextless, openId: state.selectedId,
  }
}

/** The last opened item, for the next start (per tab in demo mode). */
export const LAST_OPEN_KEY = 'marrowleaf.lastOpen'
const lastOpenStorage = () => (isDemo() ? sessionStorage : localStorage)

function readLastOpen(): string | null {
  try {
    const id = lastOpenStorage().getItem(LAST_OPEN_KEY)
    return id && id.length <= 64 ? id : null
  } catch {
    return null
  }
}

function writeLastOpen(id: string): void {
  if (id.length > 64) return
  try {
    lastOpenStorage().setItem(LAST_OPEN_KEY, id)
  } catch {
    /* storage refused: the next start opens no item */
  }
}

/**
 * The items as the search index may see them: a PIN-protected item not unlocked in this page
 * only as a copy without its body (a login also without its trackers).
 */
export function searchableItems(items: readonly NoteRecord[], lockedAway: (item: NoteRecord) => boolean): NoteRecord[] {
  return items.map((n) => {
    if (n.pinProtected !== 1 || !lockedAway(n)) return n
    const copy: NoteRecord = { ...n, body: '' }
    if (typeOf(n) === 'login') delete copy.trackers
    return copy
  })
}

export interface SplitUndo {
  firstId: string
  secondId: string
  head: string
  tail: string
  before: string
  secondUpdatedAt: string
}

export function createWorkspaceStore(slotsIn: Partial<WorkspaceSlots> = {}, initial: Partial<Pick<WorkspaceState, 'view'>> = {}) {
  const slots: WorkspaceSlots = { ...defaultSlots(), ...slotsIn }
  let state: WorkspaceState = { ...initialState(), ...initial }
  if (!slotsIn.edits) slots.edits = createEditSync({
    scheduleSync: () => slots.sync.requestSync(),
    listedBody: (id) => state.items.find((n) => n.id === id)?.body,
    keepStaleEditorText: async () => null,
  })
  /** Where Escape's last step goes: the dashboard when the start view is the dashboard. */
  const homeView: View = initial.view === 'dashboard' ? 'dashboard' : 'home'
  const listeners = new Set<() => void>()
  const placeMemory = new Map<string, string | null>()
  let lastClosedPlace: string | null = null
  const journalCreated = new Map<string, string>()
  let journalQueue: Promise<unknown> = Promise.resolve()
  let createQueue: Promise<unknown> = Promise.resolve()
  let refreshStarted = 0

  const set = (patch: Partial<WorkspaceState>) => {
    state = { ...state, ...patch }
    for (const l of listeners) l()
  }
  const place = (s: WorkspaceState = state) => JSON.stringify([s.view, s.folderFilter, s.tagFilter, null, s.search])
  const list = () => defaultListOf(state, slots.settings.get(), slots.isLockedAway)
  const byId = (id: string | null) => (id ? state.items.find((n) => n.id === id) : undefined)

  function select(id: string | null): void {
    set({ selectedId: id })
    if (id) writeLastOpen(id)
    if (id) lastClosedPlace = null
    if (id && !state.search.trim() && list().some((n) => n.id === id)) placeMemory.set(place(), id)
  }

  /** Picks the selection after the list, the view or the filters changed; gives what it picked its title. */
  function autoSelect(): Promise<void> {
    const before = state.selectedId
    pickSelection()
    return state.selectedId && state.selectedId !== before ? automaticTitle(state.selectedId) : Promise.resolve()
  }

  function pickSelection(): void {
    if (NO_AUTOMATIC_SELECTION.has(state.view)) return
    const shown = list()
    if (!startPicked && shown.length > 0) {
      startPicked = true
      const last = readLastOpen()
      if (!state.selectedId && last && shown.some((n) => n.id === last)) return select(last)
    }
    if (manualSelection) {
      if (state.selectedId && !shown.some((n) => n.id === state.selectedId)) select(null)
      return
    }
    if (shown.length === 0) return select(null)
    if (state.selectedId && shown.some((n) => n.id === state.selectedId)) return
    const here = place()
    if (lastClosedPlace === here && !state.selectedId) return
    const memory = placeMemory.get(here)
    if (memory === null && !state.selectedId) return
    select(memory && shown.some((n) => n.id === memory) ? memory : shown[0].id)
  }

  let startPicked = false
  let manualSelection = false
  let stopSpace: (() => void) | null = null

  /** Small windows and the grid select nothing by themselves; the frame tells which layout holds. */
  function setManualSelection(manual: boolean): Promise<void> {
    if (manual === manualSelection) return Promise.resolve()
    manualSelection = manual
    return autoSelect()
  }

  /** Reads the rows; when refreshes overlap, only the last one started is taken. */
  async function refresh(): Promise<void> {
    const mine = ++refreshStarted
    const items = await slots.sync.refresh()
    if (mine !== refreshStarted) return
    set({ items, partialItems: false, plainItems: null })
    await autoSelect()
  }

  let fullRead: Promise<boolean> | null = null
  /** Ends the cold open's partial phase now: a list other than the first screen's needs every row. */
  function readAllItems(): Promise<boolean> {
    if (!state.partialItems) return Promise.resolve(true)
    fullRead ??= loadItems('[load] notes read failed:').finally(() => (fullRead = null))
    return fullRead
  }

  /**
   * The cold open's read: from one read of the stored rows only those the start view's first
   * screen lists (and the item to reopen) are opened and shown; the others are opened in slices
   * after it, then a full read takes over. A later refresh started meanwhile wins over both.
   * Views whose order needs opened rows, and a sync runner with a read of its own, read in full.
   */
  async function loadFirstScreen(): Promise<boolean> {
    const settings = slots.settings.get()
    const prefs = listPrefsFor(settings.listPrefs, state.view)
    if (slots.sync.refresh !== listNotes || READ_IN_FULL.has(state.view) || !orderReadsPlainFields(prefs, state.view === 'journal')) {
      readAllNextStart()
      return loadItems('[load] initial notes read failed:')
    }
    const changeTime = newestEditedOrder(prefs)
    const mine = ++refreshStarted
    let read: Awaited<ReturnType<typeof readFirstNotes>>
    try {
      const last = readLastOpen()
      read = await readFirstNotes({
        // Both read only members stored in plain (the order checked above; a view and a space go by type, flags and folder).
        order: (a, b) => compareItems(a as NoteRecord, b as NoteRecord, prefs),
        candidates: (rows) => itemsOfView(splitBySpace(rows as NoteRecord[], settings, activeSpace()).here, viewFilterOf(state, settings)),
        enough: (opened) => defaultListOf({ ...state, items: opened }, settings, slots.isLockedAway).length >= FIRST_SCREEN_ROWS,
        // The tabs show their items' titles on the first screen too.
        also: [...(last ? [last] : []), ...slots.tabs.openIds()],
        changeTime: changeTime && ((row) => changeTime(row as NoteRecord)),
      })
    } catch (e) {
      console.error('[load] initial notes read failed:', e)
      set({ loadError: true })
      return false
    }
    if (mine !== refreshStarted) return true
    set(read.complete ? { items: read.first, partialItems: false, plainItems: null } : { items: read.first, partialItems: true, plainItems: read.plain, localReadDone: true })
    // The item it picks opens in the editor after the first rows were painted, not in the same frame.
    await afterPaint()
    await autoSelect()
    if (read.complete) return true
    await read.openRest({
      stop: () => mine !== refreshStarted,
      // Read from the leading rows, the counts wait for every stored row.
      onPlain: (plain) => void (mine === refreshStarted && state.partialItems && set({ plainItems: plain })),
    })
    // A later refresh took over, unless it failed and left the first rows standing.
    if (mine !== refreshStarted && !state.partialItems) return true
    return loadItems('[load] initial notes read failed:')
  }

  const changed = async () => {
    await refresh()
    slots.sync.requestSync()
  }

  /** Reads the items for the frame: a failure is logged under `tag` and raises the reload screen. */
  async function loadItems(tag: string): Promise<boolean> {
    try {
      await refresh()
      if (state.loadError) set({ loadError: false })
      return true
    } catch (e) {
      console.error(tag, e)
      set({ loadError: true })
      return false
    }
  }

  /**
   * The start-up: the first read (the first list paints from it), then the first sync. A pending
   * note link opens once the read is done; an item the read did not hold is looked for again
   * after the first sync, and only then reported missing.
   */
  async function startUp(link: { id: string } | null = null, missing: () => void = () => {}): Promise<void> {
    // Text a page kept on its way out but never saved goes into its note before the first read.
    await recoverDrafts(async (row, text) => (await slots.edits.keepStaleEditorText(row, text)) !== null).catch((e) =>
      console.warn('[load] kept drafts not recovered:', e),
    )
    // A note link may name any item: everything is read before it opens.
    if (link) await loadItems('[load] initial notes read failed:')
    else await loadFirstScreen()
    set({ localReadDone: true })
    const opened = !!link && !state.loadError && (await revealItem(link.id))
    try {
      await slots.sync.runSync?.()
    } catch (e) {
      console.error('[load] initial sync failed:', e)
    }
    set({ firstSyncDone: true })
    if (!link || opened) return
    if ((await loadItems('[load] notes read after the first sync failed:')) && (await revealItem(link.id))) return
    missing()
  }

  /** The reload screen's button: a new database connection, the items again, then a sync. */
  async function reload(): Promise<boolean> {
    try {
      await reopenDb()
      await refresh()
    } catch (e) {
      console.error('[reload] manual DB recovery failed:', e)
      return false
    }
    set({ loadError: false })
    slots.sync.requestSync()
    return true
  }

  /** The last step of Back and of Escape: home, without tag or folder filter; false when already there. */
  async function goHome(): Promise<boolean> {
    if (state.view === homeView && !state.tagFilter && !state.folderFilter) return false
    set({ tagFilter: null, folderFilter: null })
    await selectView(homeView)
    return true
  }

  /** Throws the left item away when it is still live and blank; true when it was trashed. */
  async function discardIfBlank(id: string | null, force = false): Promise<boolean> {
    if (!id) return false
    if (!force && slots.tabs.shown && slots.tabs.openIds().includes(id)) return false
    await slots.editor.flush()
    return trashNoteIf(id, isBlankItem)
  }

  /**
   * Gives an untitled Markdown item the title its row shows. Not an edit: it
   * moves `updatedAt` (so it syncs) but keeps `editedAt` and the day ledger.
   */
  async function automaticTitle(id: string | null): Promise<void> {
    const item = byId(id)
    if (!item || item.title.trim() || item.pinProtected === 1 || !isMarkdownItem(item)) return
    const title = derivedTitle(item)
    if (!title) return
    // Only while the stored row is still untitled: a title given since the last read stays.
    if (!(await patchNote(item.id, (row) => (row.title.trim() ? null : { title }), { edit: false }))) return
    set({ items: state.items.map((n) => (n.id === item.id ? { ...n, title } : n)) })
    slots.sync.requestSync()
  }

  let defaultTitlesCleared = false

  /** Once per page, after the first read with rows: titles that only repeat the default are emptied. */
  async function clearDefaultTitles(): Promise<void> {
    if (defaultTitlesCleared || state.items.length === 0 || state.partialItems) return
    defaultTitlesCleared = true
    const cleared = new Set(await clearTitlesWhere(hasDefaultTitle))
    if (cleared.size === 0) return
    set({ items: state.items.map((n) => (cleared.has(n.id) ? { ...n, title: '' } : n)) })
    slots.sync.requestSync()
  }

  /** Ticks a task line from a list: the editor's pending save first, then the editor follows. */
  async function toggleTaskFromList(entry: TaskEntry, done: boolean): Promise<boolean> {
    await slots.editor.flush()
    const item = byId(entry.itemId)
    const body = await toggleTaskInStore(entry.itemId, entry.line, done, entry.text, {
      sink: slots.sinkCheckedTasks(),
      lockedAway: slots.isLockedAway,
    })
    if (body === null || !item) {
      await refresh()
      return false
    }
    set({ items: state.items.map((n) => (n.id === entry.itemId ? { ...n, body } : n)) })
    if (!(state.selectedId === entry.itemId && slots.editor.replaceBody(entry.itemId, body))) slots.editor.dropCachedBody(entry.itemId)
    slots.sync.requestSync()
    return true
  }

  async function leave(previous: string | null): Promise<void> {
    await automaticTitle(previous)
    if (await discardIfBlank(previous)) await changed()
  }

  async function selectItem(id: string): Promise<void> {
    const previous = state.selectedId
    if (id === previous) return
    select(id)
    await automaticTitle(id)
    await leave(previous)
  }

  async function closeEditor(): Promise<void> {
    const previous = state.selectedId
    lastClosedPlace = place()
    placeMemory.set(lastClosedPlace, null)
    set({ selectedId: null })
    await leave(previous)
  }

  async function selectView(view: View): Promise<void> {
    // The first rows are the start view's first screen only: another list is shown in full or not yet.
    if (state.partialItems && view !== state.view) await readAllItems()
    const previous = state.selectedId
    const clears = view === 'trash' || view === 'dashboard'
    set({
      view,
      selectedId: null,
      ...(clears ? { folderFilter: null, tagFilter: null } : {}),
      ...(view === 'dashboard' ? { search: '' } : {}),
    })
    await leave(previous)
    await autoSelect()
  }

  async function selectFilter(patch: Partial<Pick<WorkspaceState, 'tagFilter' | 'folderFilter'>>, homeFrom: readonly View[]): Promise<void> {
    if (state.partialItems) await readAllItems()
    const previous = state.selectedId
    set({ ...patch, selectedId: null, ...(homeFrom.includes(state.view) ? { view: 'home' as View } : {}) })
    await leave(previous)
    await autoSelect()
  }
  const selectTag = (tag: string | null) => selectFilter({ tagFilter: tag }, ['trash', 'markdown', 'dashboard'])
  const selectFolder = (folder: string | null) => selectFilter({ folderFilter: folder }, ['trash', 'dashboard'])

  /** Drops the tag and folder filters and keeps the open item (Escape's step before closing it); false without any. */
  function clearFilters(): boolean {
    if (!state.tagFilter && !state.folderFilter) return false
    set({ tagFilter: null, folderFilter: null })
    return true
  }

  function openSettings(request: SettingsRequest = {}): void {
    set({ settingsRequest: { ...request } })
  }

  function closeSettings(): void {
    if (state.settingsRequest) set({ settingsRequest: null })
  }

  function setSearch(search: string): void {
    set({ search })
  }

  /** The view an item opens in. */
  function viewFor(item: NoteRecord): View {
    if (item.trashed) return 'trash'
    if (item.archived) return 'archive'
    return viewOfType(typeOf(item)) as View
  }

  /** Brings an item into view from anywhere (a link, a search, a reminder) and selects it. */
  async function revealItem(id: string): Promise<boolean> {
    const item = byId(id) ?? (await getNote(id))
    if (!item || item.deleted) return false
    const previous = state.selectedId
    const settings = slots.settings.get()
    const hides = (state.tagFilter && !item.tags.includes(state.tagFilter)) || (state.folderFilter && !folderFilter(settings.folders, state.folderFilter, settings.includeSubfolders)(item.folderId))
    set({ view: viewFor(item), search: '', ...(hides ? { tagFilter: null, folderFilter: null } : {}) })
    select(id)
    if (previous !== id) await leave(previous)
    return true
  }

  interface CreateArgs {
    view?: View
    folder?: string | null
    vaultType?: 'login' | 'card' | 'ssh-key'
    variant?: 'kanban'
    title?: string
    url?: string
    /** Tasks in the formatted editor mode start with the empty task body. */
    formatted?: boolean
  }

  /**
   * New in a view; an untouched open note is reused instead of making a second one. Presses in
   * quick succession run one after the other, so a second one finds the first one's note open.
   */
  function createInView(args: CreateArgs = {}): Promise<NoteRecord | null> {
    const next = createQueue.then(() => createOne(args), () => createOne(args))
    createQueue = next.catch(() => {})
    return next
  }

  async function createOne(args: CreateArgs): Promise<NoteRecord | null> {
    let view = args.view ?? state.view
    const folder = args.folder !== undefined ? args.folder : state.folderFilter && state.folderFilter !== UNFILED ? state.folderFilter : null
    const open = byId(state.selectedId)
    if (open && !['vault', 'tasks', 'journal', 'calendar', 'drawings'].includes(view)) {
      const fresh = await getNote(open.id)
      if (fresh && typeOf(fresh) === 'note' && !fresh.trashed && !fresh.deleted && isBlankItem(fresh)) {
        if (filedFolderOf(slots.settings.get().folders)(fresh.folderId) !== folder) {
          await updateNote(fresh.id, { folderId: folder }, undefined, { edit: false })
          await changed()
        }
        return null
      }
    }
    if (!KEEPS_NEW_ITEMS.has(view) || view === 'trash') {
      view = 'all'
      set({ view, tagFilter: null })
    }
    const now = slots.now()
    const type = args.vaultType ?? (view === 'journal' ? 'journal' : view === 'tasks' ? 'task' : view === 'calendar' ? 'event' : view === 'drawings' ? 'drawing' : 'note')
    const t = slots.journalTitleSettings()
    const title =
      args.title ??
      (args.variant === 'kanban'
        ? i18next.t('notes:newMenu.kanban')
        : type === 'task'
          ? i18next.t('notes:tasks.newTitle', { date: new Intl.DateTimeFormat(t.locale, { dateStyle: 'long' }).format(now) })
          : type === 'journal'
            ? journalTitle(now, t.format, t.suffix, t.locale, t.pattern)
            : '')
    let body = ''
    if (args.vaultType) {
      body = EMPTY_BODIES[args.vaultType]
      if (args.vaultType === 'login' && args.url) body = JSON.stringify({ ...JSON.parse(body), url: args.url })
    } else if (args.variant === 'kanban') body = newKanbanBody()
    else if (type === 'drawing') body = JSON.stringify(emptyDrawingScene())
    else if (type === 'task' && args.formatted) body = EMPTY_TASK_BODY
    const tags = state.tagFilter ? [state.tagFilter] : []
    const row = await createNote(title, body, tags, view === 'starred', type, folder)
    if (type === 'journal') await updateNote(row.id, { trackers: { journalDate: localDay(now) } }, row.updatedAt, { edit: false })
    const previous = state.selectedId
    await leave(previous)
    await refresh()
    select(row.id)
    slots.sync.requestSync()
    return row
  }

  /** Trashes an item; the open one is followed by the next row, else the one before. */
  async function trashItem(id: string): Promise<'trashed' | 'readOnly' | 'locked' | 'cancelled' | 'missing'> {
    const item = byId(id)
    if (!item) return 'missing'
    if (item.locked === 1) return 'readOnly'
    // A protected item asks for the PIN first; a cancelled question trashes nothing.
    if (item.pinProtected === 1 && slots.isLockedAway(item) && !(await slots.protection.ask('delete'))) return 'cancelled'
    const wasOpen = state.selectedId === id
    const next = wasOpen ? neighbourOf(id) : null
    // The stored row decides: another device may have locked or trashed it since the last read.
    const refused = (row: NoteRecord) => row.locked === 1 || (row.pinProtected === 1 && slots.isLockedAway(row))
    if (!(await trashNoteIf(id, (row) => !refused(row)))) {
      const stored = await getNote(id)
      await refresh()
      if (stored && !stored.deleted && !stored.trashed && refused(stored)) return stored.locked === 1 ? 'readOnly' : 'locked'
      return 'missing'
    }
    if (wasOpen) select(next)
    await changed()
    return 'trashed'
  }

  /** The neighbour the open item hands the selection to: the next row, else the one before. */
  function neighbourOf(id: string): string | null {
    const shown = list()
    const at = shown.findIndex((n) => n.id === id)
    return at >= 0 ? (shown[at + 1] ?? shown[at - 1] ?? null)?.id ?? null : null
  }

  async function restoreItem(id: string): Promise<boolean> {
    if (!(await restoreNote(id))) return false
    await changed()
    return true
  }

  /** Deletes a trashed item for ever; its blobs are deferred, then the storage usage is read again. */
  async function deleteForever(id: string): Promise<boolean> {
    const item = byId(id)
    if (item && item.pinProtected === 1 && slots.isLockedAway(item) && !(await slots.protection.ask('delete'))) return false
    const wasOpen = state.selectedId === id
    const next = wasOpen ? neighbourOf(id) : null
    const done = await deleteNoteForever(id)
    if (!done) return false
    if (wasOpen) select(next)
    await slots.blobs.deferDeletion([done])
    await changed()
    slots.refreshUsage()
    return true
  }

  /** Deletes every trashed item in one transaction; selects nothing. */
  async function emptyTrashNow(): Promise<number> {
    // Protected items in the trash go for good only after the PIN, like any other delete of them.
    const away = state.items.some((n) => n.trashed === 1 && !n.deleted && n.pinProtected === 1 && slots.isLockedAway(n))
    if (away && !(await slots.protection.ask('delete'))) return 0
    const done = await emptyTrash()
    if (done.length === 0) return 0
    set({ selectedId: null })
    await slots.blobs.deferDeletion(done)
    await changed()
    slots.refreshUsage()
    return done.length
  }

  /** Writes journal values for a day, one request after the other; two quick writes make one entry. */
  function setJournalValues(day: string, values: Record<string, unknown>, space = 'personal'): Promise<boolean> {
    const run = async (): Promise<boolean> => {
      const key = `${space}|${day}`
      const rows = await listNotes()
      const live = (n: NoteRecord) => typeOf(n) === 'journal' && !n.deleted && !n.trashed && n.trackers?.journalDate === day
      let entry = rows.find(live) ?? rows.find((n) => n.id === journalCreated.get(key) && !n.deleted && !n.trashed)
      let created = false
      if (!entry) {
        // Looked for again and made in one transaction: another tab checking in at once gets the same entry.
        const t = slots.journalTitleSettings()
        const noon = new Date(`${day}T12:00:00`)
        const trackers: Record<string, unknown> = { journalDate: day }
        if (day < localDay(slots.now())) trackers.backfilled = true
        ;({ row: entry, created } = await firstLiveOrCreate(live, async () => {
          const row = await createNote(journalTitle(noon, t.format, t.suffix, t.locale, t.pattern), '', [], false, 'journal', null)
          await updateNote(row.id, { trackers }, row.updatedAt, { edit: false })
          return row
        }))
        if (created) journalCreated.set(key, entry.id)
      }
      if (entry.locked === 1 || (entry.pinProtected === 1 && slots.isLockedAway(entry))) return false
      const ok = await patchNote(entry.id, (row) => ({ trackers: { ...row.trackers, ...values } }))
      if (!ok && created) journalCreated.delete(key)
      await changed()
      return !!ok
    }
    const next = journalQueue.then(run, run)
    journalQueue = next.catch(() => {})
    return next
  }

  /** Splits the open plain note at the caret; the Undo goes through the repository's guarded undo. */
  async function splitNote(): Promise<SplitUndo | null> {
    const item = byId(state.selectedId)
    if (!item || typeOf(item) !== 'note' || item.locked === 1 || item.pinProtected === 1 || item.trashed) return null
    await slots.editor.flush()
    const around = slots.editor.textAroundCaret()
    if (!around || !around.after.trim()) {
      slots.toast(i18next.t('notes:split.cannot'))
      return null
    }
    const stored = await getNote(item.id)
    if (!stored) return null
    const firstLine = around.after.replace(/^\s*\n/, '').split('\n')[0]
    const heading = /^ {0,3}#{1,6}\s+(.*?)\s*#*\s*$/.exec(firstLine)
    const base = (heading ? heading[1] : i18next.t('notes:split.continuedTitle', { title: item.title.trim() || i18next.t('common:state.untitled') })).replace(/[[\]|]/g, '').trim()
    const taken = new Set((await listNotes()).filter((n) => !n.deleted && !n.trashed).map((n) => n.title))
    let title = base
    for (let n = 2; taken.has(title); n++) title = `${base} ${n}`
    const tail = around.after
    const second = await createNote(title, tail, [...item.tags], false, 'note', item.folderId ?? null)
    const head = `${around.before.trimEnd()}\n\n${i18next.t('notes:split.continuedIn', { link: `[[${title}]]` })}`
    const before = stored.body
    const wrote = await patchNote(item.id, (row) => (row.body === before ? { body: head } : null))
    if (!wrote) {
      await db.notes.update(second.id, { trashed: 1, deleted: 1, dirty: 1 })
      slots.toast(i18next.t('notes:split.cannot'))
      await changed()
      return null
    }
    const undo: SplitUndo = { firstId: item.id, secondId: second.id, head, tail, before, secondUpdatedAt: second.updatedAt }
    slots.toast(i18next.t('notes:split.done', { title }), {
      label: i18next.t('common:actions.undo'),
      ms: 8000,
      run: () => void undoSplit(undo),
    })
    await changed()
    return undo
  }

  async function undoSplit(u: SplitUndo): Promise<boolean> {
    const ok = await undoNoteSplit(u.firstId, u.secondId, u.head, u.tail, u.before, u.secondUpdatedAt)
    if (ok) await changed()
    return ok
  }

  return {
    slots,
    getState: () => state,
    subscribe: (listener: () => void) => {
      listeners.add(listener)
      // Another space lists other rows: the selection follows the list as the pane draws it.
      if (listeners.size === 1) stopSpace = subscribeActiveSpace(() => void autoSelect())
      return () => {
        listeners.delete(listener)
        if (listeners.size === 0) {
          stopSpace?.()
          stopSpace = null
        }
      }
    },
    list,
    openSettings,
    closeSettings,
    /** What the search index reads: the items with those locked away emptied. */
    searchable: () => searchableItems(state.items, slots.isLockedAway),
    homeView,
    setManualSelection,
    refresh,
    /** Draws the items again: one became locked away or unlocked (the PIN stamp, the page's unlocked set). */
    relock(): void {
      set({ items: state.items.slice() })
    },
    /** Protects an item (it stays open in this page) or takes its protection off; false when the write failed. */
    async setProtected(id: string, on: boolean): Promise<boolean> {
      if (on) slots.protection.keepOpen(id)
      try {
        if (!(await setPinProtected(id, on))) return false
      } catch (e) {
        console.error('[protect] flag not written:', e)
        return false
      }
      if (!on) slots.protection.forget(id)
      await changed()
      return true
    },
    /** Replaces one listed item (the edit hook's copy of a saved edit). */
    patchItem(id: string, change: (item: NoteRecord) => NoteRecord): void {
      if (state.items.some((n) => n.id === id)) set({ items: state.items.map((n) => (n.id === id ? change(n) : n)) })
    },
    loadItems,
    startUp,
    reload,
    goHome,
    clearDefaultTitles,
    toggleTaskFromList,
    discardIfBlank,
    automaticTitle,
    selectItem,
    closeEditor,
    selectView,
    selectTag,
    selectFolder,
    setSearch,
    clearFilters,
    revealItem,
    createInView,
    trashItem,
    restoreItem,
    deleteForever,
    emptyTrash: emptyTrashNow,
    setJournalValues,
    splitNote,
    undoSplit,
  }
}

export type WorkspaceStore = ReturnType<typeof createWorkspaceStore>

export function useWorkspaceState(store: WorkspaceStore): WorkspaceState {
  return useSyncExternalStore(store.subscribe, store.getState, store.getState)
}
