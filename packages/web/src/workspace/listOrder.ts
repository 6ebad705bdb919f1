// Which items a list shows and in what order: the items of a view, the tag,
// folder and lock filters, `compareItems`, the stored size of an item, and the
// date and letter groups with their folding.
import i18next from 'i18next'
import { type ActiveSpace, type Space, filterSpace, inSpace, spaceOfFolders } from '@/account/spaces'
import { demoKey, isDemo } from '@/lib/demo'
import { readPref, removePref, writePref } from '@/lib/localPrefs'
import { photoBytesOf } from '@/store/bodies/contactBody'
import type { NoteRecord } from '@/store/notesRepo'
import type { ListPrefsEntry, UserSettings } from '@/store/userSettingsShape'
import { type FolderRecord, folderFilter } from '@/store/folders'
import { entryDay, isEmptyJournalEntry, itemTitle, typeOf, typesOfView, viewOfType } from '@/ui/notesViewUtils'

// ---------------------------------------------------------------------------
// Items of a view

export interface ViewFilter {
  view: string
  tagFilter: string | null
  folderFilter: string | null
  /** The folder tree the folder filter reads: an item naming a folder not in it is unfiled. */
  folders: FolderRecord[]
  /** The folder filter also keeps the items of the folders below it. */
  includeSubfolders?: boolean
  searching: boolean
  archivedInAll?: boolean
  hiddenInAll?: readonly string[]
  showTextless?: boolean
  /** The open item: listed even while it has no text, so an entry just made shows and counts. */
  openId?: string | null
  vaultType?: 'all' | 'login' | 'card' | 'ssh-key'
}

export const UNTAGGED = '__untagged__'

/**
 * Whether a search changes which items the view lists (All takes in archived items, All and the
 * journal entries without text); elsewhere a search leaves the view's list as it is.
 */
export const searchWidensView = (view: string): boolean => view === 'home' || view === 'journal'

/** The live items a view lists before its filters; the typed panes' views list none here. */
export function itemsOfView(items: readonly NoteRecord[], f: ViewFilter): NoteRecord[] {
  const live = items.filter((n) => !n.deleted)
  const active = (n: NoteRecord) => !n.trashed && !n.archived
  switch (f.view) {
    case 'trash':
      return live.filter((n) => n.trashed === 1)
    case 'archive':
      return live.filter((n) => !n.trashed && n.archived === 1)
    case 'home': {
      const archived = f.archivedInAll || f.searching
      // `hiddenInAll` names views: an item hides with the view of its type.
      const hidden = new Set(f.hiddenInAll ?? [])
      return live.filter((n) => !n.trashed && (archived || !n.archived) && !hidden.has(viewOfType(typeOf(n))))
    }
    case 'starred':
      return live.filter((n) => active(n) && n.starred === 1)
    case 'vault': {
      const types: readonly string[] = !f.vaultType || f.vaultType === 'all' ? typesOfView('vault')! : [f.vaultType]
      return live.filter((n) => active(n) && types.includes(typeOf(n)))
    }
    case 'tasks':
    case 'files':
    case 'dashboard':
    case 'markdown':
      return []
    default:
      // By the view of each type, so a type this build does not know lists with the notes, where it opens.
      return live.filter((n) => active(n) && viewOfType(typeOf(n)) === f.view)
  }
}

/** The tag and folder filters, the text-less journal entries and the lock preferences. */
export function filterItems(
  items: readonly NoteRecord[],
  f: ViewFilter,
  prefs: Pick<ListPrefsEntry, 'showLocked' | 'showProtected'>,
): NoteRecord[] {
  const inFolder = f.folderFilter ? folderFilter(f.folders, f.folderFilter, !!f.includeSubfolders) : null
  return items.filter((n) => {
    if (f.tagFilter === UNTAGGED ? n.tags.length > 0 : f.tagFilter && !n.tags.includes(f.tagFilter)) return false
    if (inFolder && !inFolder(n.folderId)) return false
    if ((f.view === 'journal' || f.view === 'home') && !f.showTextless && !f.searching && n.id !== f.openId && isEmptyJournalEntry(n)) return false
    if (f.view !== 'trash') {
      if (n.locked === 1 && !prefs.showLocked) return false
      if (n.pinProtected === 1 && !prefs.showProtected) return false
    }
    return true
  })
}

export interface SpaceSplit {
  /** The items of the space shown (all of them while no space limits the lists). */
  here: readonly NoteRecord[]
  /** The other space and its items, while one space is shown. */
  other: { space: Space; items: NoteRecord[] } | null
}

/** The items of the active space and of the other one; spaces off or "all" shown: no split. */
export function splitBySpace(items: readonly NoteRecord[], settings: Pick<UserSettings, 'spaces' | 'folders' | 'itemStyles'>, active: ActiveSpace): SpaceSplit {
  const space = filterSpace(settings.spaces, active)
  if (!space) return { here: items, other: null }
  const map = spaceOfFolders(settings.folders, settings.itemStyles)
  const here: NoteRecord[] = []
  const other: NoteRecord[] = []
  for (const n of items) (inSpace(n, space, map) ? here : other).push(n)
  return { here, other: { space: space === 'work' ? 'personal' : 'work', items: other } }
}

/**
 * Items the home list leaves out because their view is hidden from All, though they pass its
 * filters (and, while searching, `matches`): the note below the list counts them.
 */
export function hiddenFromAll(
  items: readonly NoteRecord[],
  f: ViewFilter,
  prefs: Pick<ListPrefsEntry, 'showLocked' | 'showProtected'>,
  matches: (item: NoteRecord) => boolean = () => true,
): NoteRecord[] {
  const hidden = new Set(f.hiddenInAll ?? [])
  if (f.view !== 'home' || hidden.size === 0) return []
  const all = itemsOfView(items, { ...f, hiddenInAll: [] }).filter((n) => hidden.has(viewOfType(typeOf(n))))
  return filterItems(all, f, prefs).filter(matches)
}

/** What this view would list of another space's items: without search and folder filter, never in the trash. */
export function countInOtherSpace(
  otherSpaceItems: readonly NoteRecord[],
  f: ViewFilter,
  prefs: Pick<ListPrefsEntry, 'showLocked' | 'showProtected'>,
): number {
  if (f.view === 'trash') return 0
  const plain: ViewFilter = { ...f, folderFilter: null, searching: false }
  return filterItems(itemsOfView(otherSpaceItems, plain), plain, prefs).length
}

// ---------------------------------------------------------------------------
// Order

const collators = new Map<string, Intl.Collator>()

/** The collator of titles and letters: base sensitivity, numbers by value. */
export function titleCollator(locale: string = i18next.language || 'en'): Intl.Collator {
  let c = collators.get(locale)
  if (!c) {
    c = new Intl.Collator(locale, { sensitivity: 'base', numeric: true })
    collators.set(locale, c)
  }
  return c
}

/** When a row was last edited, for the edit-time order. */
export const editTime = (n: NoteRecord) => n.editedAt || n.updatedAt
const cmp = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0)

export interface OrderOptions {
  journal?: boolean
  /** The display title (a locked-away item shows only its own title). */
  titleOf?: (item: NoteRecord) => string
  locale?: string
}

/** Whether `compareItems` under these preferences reads only members a sealed row stores in plain (no title, body or journal day). */
export function orderReadsPlainFields(prefs: Pick<ListPrefsEntry, 'sortField'>, journal: boolean): boolean {
  return prefs.sortField !== 'title' && prefs.sortField !== 'size' && !(prefs.sortField === 'created' && journal)
}

/** The edit time, when the order by `prefs` is pinned items first, then by it, newest first. */
export function newestEditedOrder(prefs: Pick<ListPrefsEntry, 'sortField' | 'sortDir'>): typeof editTime | undefined {
  const byEditTime = prefs.sortField !== 'title' && prefs.sortField !== 'size' && prefs.sortField !== 'created'
  return byEditTime && prefs.sortDir !== 'asc' ? editTime : undefined
}

/** Pinned first in either direction; the direction turns only the field comparison round. */
export function compareItems(a: NoteRecord, b: NoteRecord, prefs: Pick<ListPrefsEntry, 'sortField' | 'sortDir'>, o: OrderOptions = {}): number {
  const pinned = (b.starred === 1 ? 1 : 0) - (a.starred === 1 ? 1 : 0)
  if (pinned) return pinned
  let r: number
  switch (prefs.sortField) {
    case 'title': {
      const title = o.titleOf ?? ((n: NoteRecord) => itemTitle(n))
      r = titleCollator(o.locale).compare(title(a), title(b))
      break
    }
    case 'size':
      r = storedSize(a) - storedSize(b)
      break
    case 'created':
      r = (o.journal ? cmp(entryDay(a), entryDay(b)) : 0) || cmp(a.createdAt, b.createdAt)
      break
    default:
      r = cmp(editTime(a), editTime(b))
  }
  return prefs.sortDir === 'asc' ? r : -r
}

/** The items in list order; `Array.prototype.sort` is stable, so ties keep their order. */
export function sortItems(items: readonly NoteRecord[], prefs: Pick<ListPrefsEntry, 'sortField' | 'sortDir'>, o: OrderOptions = {}): NoteRecord[] {
  return [...items].sort((a, b) => compareItems(a, b, prefs, o))
}

// ---------------------------------------------------------------------------
// Stored size

const sizes = new WeakMap<object, number>()
const REF_SIZE = /\[[^|\]\n]*\|([^|\]\n]*)\|[^\]\n]*\]\(ml:file\/[0-9a-f-]{36}\)/g
const PICTURE_REF = /ml:img\/[0-9a-f-]{36}/g
const UNITS: Record<string, number> = { kb: 1e3, mb: 1e6, gb: 1e9 }

/** A size text of a reference ("2048", "1.5 MB") in bytes; 0 when it holds no number. */
export function parseSizeText(text: string): number {
  const m = /^\s*(\d+(?:[.,]\d+)?)\s*(kb|mb|gb|b)?\s*$/i.exec(text)
  if (!m) return 0
  const n = Number(m[1].replace(',', '.'))
  return Math.round(n * (UNITS[(m[2] ?? '').toLowerCase()] ?? 1))
}

const encoder = new TextEncoder()

/** The JSON the service would store for the item, in its member order. */
function plaintextJson(n: NoteRecord): string {
  const out: Record<string, unknown> = {
    title: n.title, body: n.body, tags: n.tags, trashed: n.trashed === 1, starred: n.starred === 1,
    locked: n.locked === 1, pinProtected: n.pinProtected === 1, type: typeOf(n),
  }
  if (n.trackers) out.trackers = n.trackers
  if (n.folderId) out.folderId = n.folderId
  if (n.archived !== undefined) out.archived = n.archived === 1
  if (n.editedAt) out.editedAt = n.editedAt
  return JSON.stringify(out)
}

/**
 * The item's size on the service: the Base64 length of its encrypted form, and
 * every picture, attachment and contact photo it refers to with 40 bytes each.
 */
export function storedSize(n: NoteRecord): number {
  const hit = sizes.get(n)
  if (hit !== undefined) return hit
  let size = 4 * Math.ceil((encoder.encode(plaintextJson(n)).length + 16) / 3)
  // Only a body that holds a reference's end is scanned: the scan is quadratic in a long run of "[".
  if (n.body.includes('](ml:file/')) for (const m of n.body.matchAll(REF_SIZE)) size += parseSizeText(m[1]) + 40
  size += (n.body.match(PICTURE_REF)?.length ?? 0) * 40
  if (typeOf(n) === 'contact') {
    const photo = photoBytesOf(n.body)
    if (photo > 0) size += photo + 40
  }
  sizes.set(n, size)
  return size
}

// ---------------------------------------------------------------------------
// Groups

export interface ListGroup {
  key: string
  start: number
  count: number
}

const DAY_MS = 86_400_000

/** Whole local calendar days from the date to today (a daylight-saving day still counts one). */
export function calendarDaysBetween(date: Date, today: Date): number {
  const a = Date.UTC(date.getFullYear(), date.getMonth(), date.getDate())
  const b = Date.UTC(today.getFullYear(), today.getMonth(), today.getDate())
  return Math.round((b - a) / DAY_MS)
}

export function dateGroupKey(date: Date, today: Date): string {
  const d = calendarDaysBetween(date, today)
  if (d === 0) return 'today'
  if (d === 1) return 'yesterday'
  if (d >= 2 && d <= 6) return 'prev7'
  if (d >= 7 && d <= 29) return 'prev30'
  if (date.getFullYear() === today.getFullYear()) return `m:${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}`
  return `y:${date.getFullYear()}`
}

const THAI_PREPOSED = /^[\u0e40-\u0e44]+/
// Direction marks, zero-width spaces and joiners the collator passes over: a title pasted from
// right-to-left text often starts with one.
const LEADING_BLANK = /^[\s\p{Default_Ignorable_Code_Point}]+/u
const HAN = /\p{Script=Han}/u
const LETTER = /\p{L}/u
const KANA_ROWS = 'あかさたなはまやらわ'
// The first kana of each row, in the order of the Hiragana block.
const KANA_ROW_START = ['ぁ', 'か', 'さ', 'た', 'な', 'は', 'ま', 'ゃ', 'ら', 'ゎ']

function kanaRow(ch: string): string | null {
  let cp = ch.codePointAt(0)!
  if (cp >= 0x30a1 && cp <= 0x30f6) cp -= 0x60
  if (cp < 0x3041 || cp > 0x3096) return null
  const hira = String.fromCodePoint(cp)
  // ゐ, ゑ, を, ん belong to the わ row; ゔ and the small ゕゖ go with う and か.
  if (hira === 'ゔ') return 'あ'
  if (hira === 'ゕ' || hira === 'ゖ') return 'か'
  let row = 0
  for (let i = 0; i < KANA_ROW_START.length; i++) if (hira >= KANA_ROW_START[i]) row = i
  return KANA_ROWS[row]
}

const HANGUL_INITIALS = 'ㄱㄲㄴㄷㄸㄹㅁㅂㅃㅅㅆㅇㅈㅉㅊㅋㅌㅍㅎ'

/** The letter group of a display title. */
export function letterGroupKey(title: string, locale: string = i18next.language || 'en'): string {
  const text = title.replace(LEADING_BLANK, '').replace(THAI_PREPOSED, '')
  const ch = text ? String.fromCodePoint(text.codePointAt(0)!) : ''
  if (!ch || !LETTER.test(ch)) return '#'
  if (HAN.test(ch)) return 'other'
  const cp = ch.codePointAt(0)!
  if (cp >= 0xac00 && cp <= 0xd7a3) return HANGUL_INITIALS[Math.floor((cp - 0xac00) / 588)]
  const kana = kanaRow(ch)
  if (kana) return kana
  const upper = ch.toLocaleUpperCase(locale)
  const bare = upper.normalize('NFD').replace(/\p{M}/gu, '')
  return bare && titleCollator(locale).compare(upper, bare) === 0 ? bare : upper
}

export interface GroupOptions {
  prefs: Pick<ListPrefsEntry, 'sortField'>
  today: Date
  journal?: boolean
  titleOf?: (item: NoteRecord) => string
  /** Items whose title is hidden (locked away and untitled) join the group before them. */
  titleHidden?: (item: NoteRecord) => boolean
  locale?: string
}

function dateOf(n: NoteRecord, o: GroupOptions): Date {
  if (o.prefs.sortField === 'modified') return new Date(editTime(n))
  if (o.journal || typeOf(n) === 'journal') {
    const [y, m, d] = entryDay(n).split('-').map(Number)
    return new Date(y, m - 1, d, 12)
  }
  return new Date(n.createdAt)
}

/** The groups of a sorted list; none when sorting by size. */
export function listGroups(items: readonly NoteRecord[], o: GroupOptions): ListGroup[] {
  const field = o.prefs.sortField
  if (field === 'size' || items.length === 0) return []
  const locale = o.locale ?? (i18next.language || 'en')
  const collator = titleCollator(locale)
  const groups: ListGroup[] = []
  const pinnedCount = items.findIndex((n) => n.starred !== 1)
  let from = 0
  if (pinnedCount > 0) {
    groups.push({ key: 'pinned', start: 0, count: pinnedCount })
    from = pinnedCount
  }
  const title = o.titleOf ?? ((n: NoteRecord) => itemTitle(n))
  for (let i = from; i < items.length; i++) {
    const n = items[i]
    const last = groups.at(-1)
    let key: string
    if (field === 'title') {
      if (o.titleHidden?.(n)) key = last && last.key !== 'pinned' ? last.key : '#'
      else key = letterGroupKey(title(n), locale)
    } else key = dateGroupKey(dateOf(n, o), o.today)
    const same = last && last.key !== 'pinned' && (field === 'title' ? collator.compare(last.key, key) === 0 : last.key === key)
    if (same) last.count++
    else groups.push({ key, start: i, count: 1 })
  }
  return groups
}

/** The header of a group. */
export function groupLabel(key: string, locale: string = i18next.language || 'en'): string {
  if (key === 'pinned') return i18next.t('shell:tagsRail.pinned')
  if (key === 'today' || key === 'yesterday') {
    const text = new Intl.RelativeTimeFormat(locale, { numeric: 'auto' }).format(key === 'today' ? 0 : -1, 'day')
    return text.charAt(0).toLocaleUpperCase(locale) + text.slice(1)
  }
  if (key === 'prev7') return i18next.t('notes:listGroups.previous7Days')
  if (key === 'prev30') return i18next.t('notes:listGroups.previous30Days')
  if (key === 'other') return i18next.t('notes:listGroups.other')
  if (key.startsWith('m:')) {
    const [y, m] = key.slice(2).split('-').map(Number)
    return new Intl.DateTimeFormat(locale, { month: 'long', year: 'numeric' }).format(new Date(y, m - 1, 15))
  }
  if (key.startsWith('y:')) return key.slice(2)
  return key
}

// Folded groups per list scope, on this device.
const FOLDED_KEY = 'marrowleaf.listGroupsFolded'
const foldedKey = () => (isDemo() ? 'marrowleaf.demo.listGroupsFolded' : FOLDED_KEY)

export function readFoldedGroups(): Record<string, string[]> {
  try {
    const parsed: unknown = JSON.parse(readPref(foldedKey()) ?? '{}')
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {}
    const out: Record<string, string[]> = {}
    for (const [scope, keys] of Object.entries(parsed)) {
      if (Array.isArray(keys)) out[scope] = keys.filter((k): k is string => typeof k === 'string')
    }
    return out
  } catch {
    return {}
  }
}

/** Stores the folded groups of one scope; a scope left with none is removed. */
export function writeFoldedGroups(scope: string, keys: readonly string[]): void {
  const all = readFoldedGroups()
  if (keys.length) all[scope] = [...new Set(keys)]
  else delete all[scope]
  if (Object.keys(all).length) writePref(foldedKey(), JSON.stringify(all))
  else removePref(foldedKey())
}

// ---------------------------------------------------------------------------
// Per-device display settings

export type ViewMode = 'auto' | 'list' | 'grid'

export function readViewMode(fallback: ViewMode = 'auto'): ViewMode {
  const v = readPref(demoKey('marrowleaf.viewMode'))
  return v === 'auto' || v === 'list' || v === 'grid' ? v : fallback
}

export const readCompactRows = (): boolean => readPref(demoKey('marrowleaf.compactRows')) === '1'

export function writeCompactRows(on: boolean): void {
  if (on) writePref(demoKey('marrowleaf.compactRows'), '1')
  else removePref(demoKey('marrowleaf.compactRows'))
}

export const gridFor = (mode: ViewMode, width: number): boolean => mode === 'grid' || (mode === 'auto' && width >= 1400)

// The import suggestion of a list that holds few items.

export type ImportKind = 'notes' | 'journal' | 'tasks' | 'vault' | 'bookmarks' | 'contacts'

/** Lists shorter than this offer their import. */
export const IMPORT_OFFER_BELOW: Readonly<Record<ImportKind, number>> = { notes: 25, journal: 25, tasks: 25, vault: 50, bookmarks: 50, contacts: 50 }

/** The import a general list view offers; the typed panes name their own. */
export function importKindOfView(view: string): ImportKind | null {
  if (view === 'all' || view === 'home') return 'notes'
  return view === 'journal' || view === 'vault' ? view : null
}

/** Whether a list of `count` items offers its import: none while a search, filter or selection is active, or once hidden. */
export function offersImport(kind: ImportKind, count: number, o: { busy: boolean; dismissed: boolean }): boolean {
  return !o.dismissed && !o.busy && count < IMPORT_OFFER_BELOW[kind]
}

const IMPORT_PROMPT_FLAG = /^marrowleaf\.importPrompt\.hidden\./

/** The older per-kind flags of the import suggestion: true when any was "1"; all are removed. */
export function takeOldImportPromptFlags(): boolean {
  let hidden = false
  try {
    const keys: string[] = []
    for (let i = 0; i < localStorage.length; i++) {
      const k = localStorage.key(i)
      if (k && IMPORT_PROMPT_FLAG.test(k)) keys.push(k)
    }
    for (const k of keys) {
      if (readPref(k) === '1') hidden = true
      removePref(k)
    }
  } catch {
    /* storage refused: nothing to carry over */
  }
  return hidden
}

