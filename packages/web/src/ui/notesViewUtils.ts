// What an item is, shared by every list, editor and exporter: the editor kind
// of each type, the bodies of new items, when an untouched item is blank, the
// stored form of a drawing, display titles and journal days.
import i18next from 'i18next'
import { formatDate, formatPattern, formatTag, localDay } from '@/i18n/intlFormat'
import { SITE_ORIGIN } from '@/lib/demo'
import { SCHEDULE_KEYS } from '@/journal/schedule'
import { readPref } from '@/lib/localPrefs'
import { hasTrackerValues, type Trackers } from '@/store/trackers'
import { cutGraphemes } from '@/store/folders'
import { bookmarkHost, parseLinkBody } from '@/store/bodies/linkBody'
import { contactTitle, parseContactBody } from '@/store/bodies/contactBody'
import { plainText } from '@/lib/plainText'

/** The fields of an item these rules read. */
export interface ItemLike {
  type?: string
  title: string
  body: string
  tags: readonly string[]
  createdAt: string
  updatedAt: string
  locked?: 0 | 1
  deleted?: 0 | 1
  trashed?: 0 | 1
  archived?: 0 | 1
  trackers?: Trackers
}

// ---------------------------------------------------------------------------
// Item kinds

export const MARKDOWN_TYPES = ['note', 'task', 'journal', 'event', 'file'] as const
export const FORM_TYPES = ['link', 'contact', 'login', 'card', 'ssh-key', 'drawing'] as const
export type ItemType = (typeof MARKDOWN_TYPES)[number] | (typeof FORM_TYPES)[number]
export type EditorKind = 'markdown' | 'form'

export const EDITOR_KIND: Readonly<Record<ItemType, EditorKind>> = {
  ...(Object.fromEntries(MARKDOWN_TYPES.map((t) => [t, 'markdown'])) as Record<(typeof MARKDOWN_TYPES)[number], 'markdown'>),
  ...(Object.fromEntries(FORM_TYPES.map((t) => [t, 'form'])) as Record<(typeof FORM_TYPES)[number], 'form'>),
}

export const SCHEDULABLE_TYPES = ['note', 'task', 'journal', 'event'] as const

/** The type of an item, a missing one counting as "note". */
export const typeOf = (item: { type?: string }): string => item.type || 'note'

export const isKnownType = (type: string | undefined): type is ItemType => Object.hasOwn(EDITOR_KIND, type || 'note')

export const editorKindOf = (item: { type?: string }): EditorKind | undefined => EDITOR_KIND[typeOf(item) as ItemType]

export const isMarkdownItem = (item: { type?: string }): boolean => editorKindOf(item) === 'markdown'

export const EMPTY_TASK_BODY = '- [ ] &nbsp;\n\n&nbsp;'

/** The item types a typed view holds; views not named here are not bound to types. */
export const VIEW_ITEM_TYPES: Readonly<Record<string, readonly ItemType[]>> = {
  all: ['note'],
  journal: ['journal'],
  tasks: ['task'],
  files: ['file'],
  vault: ['login', 'card', 'ssh-key'],
  bookmarks: ['link'],
  contacts: ['contact'],
  drawings: ['drawing'],
  calendar: ['event'],
}

export const typesOfView = (view: string): readonly ItemType[] | undefined =>
  Object.hasOwn(VIEW_ITEM_TYPES, view) ? VIEW_ITEM_TYPES[view] : undefined

/** The typed view an item of this type belongs to; unknown types read as notes. */
export function viewOfType(type: string): string {
  for (const [view, types] of Object.entries(VIEW_ITEM_TYPES)) if ((types as readonly string[]).includes(type)) return view
  return 'all'
}

// ---------------------------------------------------------------------------
// Drawing scenes

const GRID_KEYS = ['gridSize', 'gridStep', 'gridModeEnabled'] as const

export interface DrawingFile {
  id: string
  mimeType?: string
  created?: number
  /** Where the picture's bytes live ("ml:img/<uuid>"). */
  src: string
  [field: string]: unknown
}

export type DrawingElement = Record<string, unknown>

export interface DrawingScene {
  type: 'excalidraw'
  version: number
  source: string
  elements: DrawingElement[]
  appState: Partial<Record<(typeof GRID_KEYS)[number], unknown>>
  files: Record<string, DrawingFile>
  [key: string]: unknown
}

const isRecord = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v)
const isLive = (e: DrawingElement) => e.isDeleted !== true

export const emptyDrawingScene = (): DrawingScene => ({
  type: 'excalidraw',
  version: 2,
  source: SITE_ORIGIN,
  elements: [],
  appState: {},
  files: {},
})

function gridState(state: unknown): DrawingScene['appState'] {
  const out: DrawingScene['appState'] = {}
  if (isRecord(state)) for (const k of GRID_KEYS) if (state[k] !== undefined) out[k] = state[k]
  return out
}

/** The scene of a drawing body; null when the body is not a readable scene. */
export function parseDrawingScene(body: string): DrawingScene | null {
  if (!body.trim()) return emptyDrawingScene()
  let parsed: unknown
  try {
    parsed = JSON.parse(body)
  } catch {
    return null
  }
  if (!isRecord(parsed) || parsed.type !== 'excalidraw') return null
  // Built from entries: an id such as "__proto__" stays an own key instead of replacing the prototype.
  const files: Record<string, DrawingFile> = Object.fromEntries(
    Object.entries(isRecord(parsed.files) ? parsed.files : {}).filter((e): e is [string, DrawingFile] => isRecord(e[1]) && typeof e[1].src === 'string'),
  )
  return {
    ...parsed,
    type: 'excalidraw',
    version: typeof parsed.version === 'number' ? parsed.version : 2,
    source: typeof parsed.source === 'string' ? parsed.source : SITE_ORIGIN,
    elements: Array.isArray(parsed.elements) ? parsed.elements.filter((e): e is DrawingElement => isRecord(e) && isLive(e)) : [],
    appState: gridState(parsed.appState),
    files,
  }
}

/**
 * The stored body of a drawing after an edit. A picture whose source is not
 * known now (not loaded yet, offline) keeps the source its record already had.
 */
export function serializeDrawingScene(
  scene: DrawingScene,
  elements: readonly DrawingElement[],
  editorState: unknown,
  files: Readonly<Record<string, Record<string, unknown>>>,
  sourceOf: (fileId: string) => string | null | undefined,
): string {
  const live = elements.filter(isLive)
  const kept = new Map<string, DrawingFile>()
  const own = <T,>(map: Readonly<Record<string, T>>, id: string): T | undefined => (Object.hasOwn(map, id) ? map[id] : undefined)
  for (const e of live) {
    const id = e.fileId
    if (e.type !== 'image' || typeof id !== 'string' || kept.has(id)) continue
    const rec = own(files, id) ?? own(scene.files, id)
    if (!rec) continue
    const src = sourceOf(id) || (typeof rec.src === 'string' && rec.src) || own(scene.files, id)?.src
    if (!src) continue
    const { dataURL: _dataURL, ...fields } = rec
    kept.set(id, { ...fields, id, src } as DrawingFile)
  }
  return JSON.stringify({ ...scene, elements: live, appState: gridState(editorState), files: Object.fromEntries(kept) })
}

/** The texts of a drawing, for search and previews. */
export function drawingSceneText(scene: DrawingScene): string {
  return scene.elements
    .filter(isLive)
    .map((e) => (typeof e.originalText === 'string' ? e.originalText : typeof e.text === 'string' ? e.text : '').trim())
    .filter(Boolean)
    .join('\n')
}

export const isEmptyDrawingScene = (scene: DrawingScene): boolean => !scene.elements.some(isLive)

/** A scene for export: picture records carry their data URL in place of the source. */
export function drawingSceneWithData(scene: DrawingScene, dataUrls: ReadonlyMap<string, string>): string {
  const files = Object.fromEntries(
    Object.entries(scene.files).flatMap(([id, rec]) => {
      const dataURL = dataUrls.get(id)
      if (dataURL === undefined) return []
      const { src: _src, ...fields } = rec
      return [[id, { ...fields, dataURL }]]
    }),
  )
  return JSON.stringify({ ...scene, elements: scene.elements.filter(isLive), files }, null, 2)
}

// ---------------------------------------------------------------------------
// Bodies of new items

export const EMPTY_BODIES: Readonly<Record<'login' | 'card' | 'ssh-key' | 'contact' | 'task' | 'drawing', string>> = {
  login: JSON.stringify({ url: '', username: '', password: '', notes: '' }),
  card: JSON.stringify({ cardholderName: '', cardNumber: '', expMonth: '', expYear: '', cvv: '', billingZip: '', notes: '' }),
  'ssh-key': JSON.stringify({ label: '', privateKey: '', publicKey: '', passphrase: '', notes: '' }),
  contact: '{}',
  task: EMPTY_TASK_BODY,
  drawing: JSON.stringify(emptyDrawingScene()),
}

/** Whether a type changes trackers when an item takes it: a day for journal entries and events, no repeat off events. */
export function trackersForType(
  trackers: Trackers | undefined,
  type: string,
  day: string,
): { type: string } | { type: string; trackers: Trackers } {
  const next: Trackers = { ...(trackers ?? {}) }
  let changed = false
  if ((type === 'journal' || type === 'event') && typeof next.journalDate !== 'string') {
    next.journalDate = day
    changed = true
  }
  if (type !== 'event' && 'repeat' in next) {
    delete next.repeat
    changed = true
  }
  return changed ? { type, trackers: next } : { type }
}

// Kanban boards

export const KANBAN_PREF_KEY = 'marrowleaf.editor.kanban'
export const CALLOUT_COLORS = ['gray', 'red', 'orange', 'yellow', 'green', 'teal', 'blue', 'purple', 'pink'] as const
const KANBAN_DEFAULT_COLORS = { 3: ['purple', 'blue', 'green'], 4: ['purple', 'blue', 'orange', 'green'] } as const

function kanbanPreset(): { count: 3 | 4; colors: string[] } {
  let stored: unknown
  try {
    stored = JSON.parse(readPref(KANBAN_PREF_KEY) ?? 'null')
  } catch {
    stored = null
  }
  const count = isRecord(stored) && stored.count === 4 ? 4 : 3
  const given = isRecord(stored) && Array.isArray(stored.colors) ? stored.colors : []
  const colors = KANBAN_DEFAULT_COLORS[count].map((fallback, i) =>
    (CALLOUT_COLORS as readonly unknown[]).includes(given[i]) ? (given[i] as string) : fallback,
  )
  return { count, colors }
}

const KANBAN_TASK = '> > - [ ] &nbsp;'
const KANBAN_COLUMN = /^> > \[!column(?:\|[^\]]*)?\][+-]?(?: .*)?$/

/** The body of a new kanban board, with the last chosen preset. */
export function newKanbanBody(): string {
  const { count, colors } = kanbanPreset()
  const names = ['todo', 'inProgress', ...(count === 4 ? ['review'] : []), 'done'].map((k) => i18next.t(`editor:kanban.${k}`))
  const columns = names.map((name, i) => `> > [!column|${colors[i]}]+ ${name}\n${KANBAN_TASK}`)
  return `> [!kanban]+\n${columns.join('\n>\n')}\n\n&nbsp;`
}

/** Exactly a kanban board whose columns hold only the empty task line. */
export function isEmptyKanban(body: string): boolean {
  const lines = body.split('\n')
  if (lines.length < 5 || lines[0] !== '> [!kanban]+' || lines.at(-1) !== '&nbsp;' || lines.at(-2) !== '') return false
  // Columns of two lines each, separated by a ">" line.
  const columns = lines.slice(1, -2)
  if ((columns.length + 1) % 3 !== 0) return false
  for (let i = 0; i < columns.length; i += 3) {
    if (!KANBAN_COLUMN.test(columns[i]) || columns[i + 1] !== KANBAN_TASK) return false
    if (i + 2 < columns.length && columns[i + 2] !== '>') return false
  }
  return true
}

// ---------------------------------------------------------------------------
// Blank items: an untouched new item that is thrown away when left

const NOT_ALONE_SCHEDULE_KEYS: readonly string[] = SCHEDULE_KEYS.filter((k) => k !== 'journalDate' && k !== 'alerts')

function bodyWritten(type: string, body: string): boolean {
  const empty = (EMPTY_BODIES as Record<string, string>)[type]
  if (empty !== undefined) {
    const trimmed = body.trim()
    return trimmed !== '' && trimmed !== empty
  }
  return body.replaceAll('&nbsp;', '').trim() !== ''
}

export function isBlankItem(item: ItemLike): boolean {
  const type = typeOf(item)
  if (!isKnownType(type)) return false
  const written = bodyWritten(type, item.body)
  const updated = item.updatedAt !== item.createdAt
  const untitled = !item.title.trim()
  const untagged = item.tags.length === 0
  const trackers = item.trackers ?? {}
  const scheduleKeys = SCHEDULE_KEYS.filter((k) => k in trackers)
  if (scheduleKeys.length > 0 && (updated || scheduleKeys.some((k) => NOT_ALONE_SCHEDULE_KEYS.includes(k)))) return false
  switch (type) {
    case 'event':
      return untitled && !written && untagged && !updated
    case 'drawing': {
      const scene = parseDrawingScene(item.body)
      return !!scene && isEmptyDrawingScene(scene) && untitled && untagged
    }
    case 'task':
    case 'journal':
      if (!untagged || updated) return false
      if (type === 'journal' && hasTrackerValues(trackers)) return false
      return !written || (type === 'task' && (item.body === EMPTY_TASK_BODY || isEmptyKanban(item.body)))
    default:
      return untitled && !written && untagged
  }
}

// ---------------------------------------------------------------------------
// Display titles

const TITLE_MAX = 80
const FENCE_LINE = /^\s*(?:`{3,}[^`]*|~{3,}.*)$/

const linkHostOf = (item: ItemLike): string => bookmarkHost(parseLinkBody(item.body).url)

/** The title an item shows when it has none of its own, or its own trimmed title. */
export function derivedTitle(item: ItemLike): string {
  const own = item.title.trim()
  if (own) return own
  const type = typeOf(item)
  if (type === 'link') return linkHostOf(item)
  if (type === 'contact') return contactTitle('', parseContactBody(item.body))
  if (!isMarkdownItem(item)) return ''
  for (const line of item.body.split(/\r?\n/)) {
    if (!line.trim() || FENCE_LINE.test(line)) continue
    const text = plainText(line)
    if (text) return cutGraphemes(text, TITLE_MAX)
  }
  return ''
}

const UNTITLED_KEYS: Record<string, string> = {
  contact: 'shell:contacts.unnamed',
  login: 'shell:vaultItem.untitledLogin',
  card: 'shell:vaultItem.untitledCard',
  'ssh-key': 'shell:vaultItem.untitledKey',
}

/** The display title; nothing is derived from a body that is locked away. */
export function itemTitle(item: ItemLike, locked = false): string {
  // Nothing is derived from a body that is locked away; the title the user gave it stays in sight.
  const shown = locked ? item.title.trim() : derivedTitle(item)
  return shown || i18next.t(UNTITLED_KEYS[typeOf(item)] ?? 'common:state.untitled')
}

export function titleOrHost(item: ItemLike, titleOnly = false): string {
  const own = item.title.trim()
  if (own || titleOnly) return own
  return typeOf(item) === 'link' ? linkHostOf(item) : ''
}

// The English default titles older versions stored on new form items.
const STORED_DEFAULT_TITLES: Record<string, string> = {
  contact: 'Unnamed contact',
  login: 'Untitled login',
  card: 'Untitled card',
  'ssh-key': 'Untitled key',
}

/** The stored title is the one the item would show without it. */
export function hasDefaultTitle(item: ItemLike): boolean {
  if (!item.title) return false
  const type = typeOf(item)
  if (type === 'link') return item.title === linkHostOf(item)
  return STORED_DEFAULT_TITLES[type] !== undefined && item.title === STORED_DEFAULT_TITLES[type]
}

/** The label of a row without preview text; empty when the row shows none. */
export function emptyPreviewLabel(item: { type?: string }): string {
  const type = typeOf(item)
  if (type === 'file') return i18next.t('shell:fileTypes.file')
  if (type === 'login' || type === 'card' || type === 'ssh-key' || type === 'link') return i18next.t('notes:noteRow.empty')
  if (type === 'contact' || type === 'drawing') return ''
  return i18next.t('notes:noteRow.noContent')
}

export function fileTypeLabel(mime: string): string {
  const m = mime.toLowerCase()
  const key = m.startsWith('audio/')
    ? 'audio'
    : m.startsWith('video/')
      ? 'video'
      : m.startsWith('image/')
        ? 'image'
        : m.includes('pdf')
          ? 'pdf'
          : m === 'message/rfc822'
            ? 'email'
            : /zip|compress|archive/.test(m)
              ? 'archive'
              : /document|word/.test(m)
                ? 'document'
                : /sheet|excel/.test(m)
                  ? 'spreadsheet'
                  : 'file'
  return i18next.t(`shell:fileTypes.${key}`)
}

export type TitleDisplayMode = 'none' | 'menu' | 'header'

export const titleDisplayMode = (hidden: boolean, compact: boolean): TitleDisplayMode => (hidden ? 'none' : compact ? 'menu' : 'header')

// ---------------------------------------------------------------------------
// Journal days

/** A real date written "YYYY-MM-DD". */
export function isValidDay(day: unknown): day is string {
  return typeof day === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(day) && localDay(dayAtNoon(day)) === day
}

/** 12:00 local time of a day "YYYY-MM-DD". */
export function dayAtNoon(day: string): Date {
  const [y, m, d] = day.split('-').map(Number)
  const date = new Date(2000, m - 1, d, 12)
  date.setFullYear(y)
  return date
}

export const journalDayOf = (item: ItemLike): string | undefined =>
  typeof item.trackers?.journalDate === 'string' ? item.trackers.journalDate : undefined

/** The day a journal entry belongs to: its journal day, else the local day it was made. */
export const entryDay = (item: ItemLike): string => journalDayOf(item) ?? localDay(item.createdAt)

/** The Monday on or before the date, at the same time of day. */
export function weekStartOf(date: Date): Date {
  const out = new Date(date)
  out.setDate(out.getDate() - ((out.getDay() + 6) % 7))
  return out
}

export const currentWeekKey = (now: Date = new Date()): string => localDay(weekStartOf(now))

export const currentWeekTitle = (now: Date = new Date()): string =>
  new Intl.DateTimeFormat('en-US', { weekday: 'long', month: 'long', day: 'numeric', year: 'numeric' }).format(weekStartOf(now))

const isLiveJournal = (item: ItemLike) => typeOf(item) === 'journal' && !item.deleted && !item.trashed

export function journalEntryFor<T extends ItemLike>(items: readonly T[], day: string): T | undefined {
  return items.find((item) => isLiveJournal(item) && journalDayOf(item) === day)
}

/** This week's reflection entry: by its journal day, or undated with this week's title. */
export function reflectionEntry<T extends ItemLike>(items: readonly T[], now: Date = new Date()): T | undefined {
  const key = currentWeekKey(now)
  const title = currentWeekTitle(now)
  return items.find((item) => {
    if (!isLiveJournal(item)) return false
    const day = journalDayOf(item)
    return day === key || (day === undefined && item.title === title)
  })
}

export function isEmptyJournalEntry(item: ItemLike): boolean {
  const reflection = item.trackers?.weekReflection
  return (
    typeOf(item) === 'journal' &&
    !item.body.trim() &&
    !(typeof reflection === 'string' && reflection.trim()) &&
    !hasTrackerValues(item.trackers, false)
  )
}

// Journal titles made from a day, in the formatting locale and the date settings.
export const JOURNAL_TITLE_FORMATS = ['long', 'iso', 'iso-weekday', 'short', 'numeric'] as const
export type JournalTitleFormat = (typeof JOURNAL_TITLE_FORMATS)[number]

export const isJournalTitleFormat = (v: unknown): v is JournalTitleFormat =>
  (JOURNAL_TITLE_FORMATS as readonly unknown[]).includes(v)

export function journalDateText(date: Date, format: string): string {
  const tag = formatTag()
  switch (format) {
    case 'iso':
      return localDay(date)
    case 'iso-weekday':
      return `${localDay(date)} ${new Intl.DateTimeFormat(tag, { weekday: 'short' }).format(date)}`
    case 'short':
      return new Intl.DateTimeFormat(tag, { weekday: 'short', year: 'numeric', month: 'short', day: 'numeric' }).format(date)
    case 'numeric':
      return formatDate(date, 'numeric')
    default:
      return new Intl.DateTimeFormat(tag, { weekday: 'long', year: 'numeric', month: 'long', day: 'numeric' }).format(date)
  }
}

/** A journal entry's title: the custom pattern when it yields text, else the date text and the suffix. */
export function journalTitle(date: Date, format: string, suffix: string, locale: string, pattern = ''): string {
  if (pattern.trim()) {
    const r = formatPattern(date, pattern, locale)
    if ('text' in r) return r.text
  }
  const text = journalDateText(date, format)
  return suffix.trim() ? `${text} ${suffix.trim()}` : text
}

/** The formats that give distinct titles for this date, the current one always among them. */
export function journalTitleFormats(date: Date, current: string): JournalTitleFormat[] {
  const out: { format: JournalTitleFormat; text: string }[] = []
  for (const format of JOURNAL_TITLE_FORMATS) {
    const text = journalDateText(date, format)
    const earlier = out.findIndex((o) => o.text === text)
    if (earlier < 0) out.push({ format, text })
    else if (format === current) out[earlier] = { format, text }
  }
  return out.map((o) => o.format)
}

export interface JournalTitleSettings {
  format: string
  suffix: string
  locale: string
  pattern?: string
}

/** Whether a title is one this app would have given an entry of that day. */
function isAutomaticTitle(title: string, day: string, settings: JournalTitleSettings): boolean {
  const date = dayAtNoon(day)
  if (settings.pattern?.trim()) {
    const r = formatPattern(date, settings.pattern, settings.locale)
    if ('text' in r && r.text === title) return true
  }
  const suffix = settings.suffix.trim()
  return JOURNAL_TITLE_FORMATS.some((f) => {
    const text = journalDateText(date, f)
    return title === text || (!!suffix && title === `${text} ${suffix}`)
  })
}

/**
 * The changes that move a journal entry to another day, or null when there is
 * nothing to move. An automatic title follows the day; one written by hand stays.
 */
export function moveJournalEntry(
  item: ItemLike,
  day: string,
  settings: JournalTitleSettings,
  options: { keepTitle?: boolean } = {},
): { trackers: Trackers; title?: string } | null {
  if (typeOf(item) !== 'journal' || !isValidDay(day)) return null
  const oldDay = entryDay(item)
  if (oldDay === day) return null
  const trackers: Trackers = { ...(item.trackers ?? {}), journalDate: day }
  if (day < localDay(item.createdAt)) trackers.backfilled = true
  else delete trackers.backfilled
  if (item.locked || options.keepTitle || !isAutomaticTitle(item.title, oldDay, settings)) return { trackers }
  return { trackers, title: journalTitle(dayAtNoon(day), settings.format, settings.suffix, settings.locale, settings.pattern) }
}
