// The shape of the synchronised settings record: every key with its default
// and the values it accepts. A stored value that is not accepted reads as the
// default; keys this version does not know are kept and written back, so a
// newer version's settings survive an older page.

import { isTime } from '@/journal/schedule'
import { parseFolders, parseFolderTombstones, type FolderRecord, type FolderTombstone } from './folders'
import { sanitizeItemStyles, type ItemStyles } from './itemLooks'
import { sanitizeRegisters, type RegisterMap } from './registers'
import {
  parseCustomHabits,
  parseFactors,
  parseTrackerSettings,
  defaultTrackerSettings,
  type TrackerSettings,
} from './trackers'

// ---------------------------------------------------------------------------
// List preferences

export const LIST_VIEWS = ['notes', 'tasks', 'journal', 'vault', 'files', 'bookmarks', 'contacts'] as const
export type ListView = (typeof LIST_VIEWS)[number]

export interface ListPrefsEntry {
  sortField: 'modified' | 'created' | 'title' | 'size'
  sortDir: 'asc' | 'desc'
  showPreview: boolean
  longPreview: boolean
  showDate: boolean
  showSize: boolean
  showTags: boolean
  showLocked: boolean
  showProtected: boolean
  showAttachedNotes: boolean
  showNoteLinks: boolean
  showNoteTasks: boolean
  showGroups: boolean
  [other: string]: unknown
}

export type ListPrefs = { global: ListPrefsEntry } & Partial<Record<ListView, ListPrefsEntry>>

const LIST_ENTRY_DEFAULTS: ListPrefsEntry = {
  sortField: 'modified',
  sortDir: 'desc',
  showPreview: true,
  longPreview: false,
  showDate: true,
  showSize: true,
  showTags: true,
  showLocked: true,
  showProtected: true,
  showAttachedNotes: true,
  showNoteLinks: false,
  showNoteTasks: true,
  showGroups: false,
}

/** What a view without its own entry changes on top of the global entry. */
export const VIEW_LIST_DEFAULTS: Partial<Record<ListView, Partial<ListPrefsEntry>>> = {
  bookmarks: { showDate: false, showTags: false, showNoteLinks: true },
  contacts: { showDate: false },
  files: { showPreview: false, showDate: false },
  journal: { showDate: false, sortField: 'created' },
  vault: { showDate: false },
}

const SORT_FIELDS = ['modified', 'created', 'title', 'size'] as const

function parseListEntry(stored: unknown): ListPrefsEntry {
  const out: ListPrefsEntry = { ...LIST_ENTRY_DEFAULTS }
  if (!isObject(stored)) return out
  for (const [k, v] of Object.entries(stored)) {
    if (k in LIST_ENTRY_DEFAULTS) continue
    if (v === null || ['string', 'number', 'boolean'].includes(typeof v)) out[k] = v
  }
  if ((SORT_FIELDS as readonly unknown[]).includes(stored.sortField)) out.sortField = stored.sortField as ListPrefsEntry['sortField']
  if (stored.sortDir === 'asc' || stored.sortDir === 'desc') out.sortDir = stored.sortDir
  for (const k of Object.keys(LIST_ENTRY_DEFAULTS)) {
    if (typeof LIST_ENTRY_DEFAULTS[k] === 'boolean' && typeof stored[k] === 'boolean') out[k] = stored[k]
  }
  return out
}

export function parseListPrefs(stored: unknown): ListPrefs {
  const s = isObject(stored) ? stored : {}
  const out: ListPrefs = { global: parseListEntry(s.global) }
  const source: Record<string, unknown> = { ...s }
  // Logins became the vault view.
  if (source.vault === undefined && source.logins !== undefined) source.vault = source.logins
  for (const view of LIST_VIEWS) if (isObject(source[view])) out[view] = parseListEntry(source[view])
  return out
}

function entryKey(view: string): ListView | 'global' {
  return (['journal', 'tasks', 'vault', 'files', 'bookmarks', 'contacts'] as string[]).includes(view)
    ? (view as ListView)
    : 'global'
}

/** The entry a list view shows with: its own, else the global one with the view's defaults. */
export function listPrefsFor(prefs: ListPrefs, view: string): ListPrefsEntry {
  const key = entryKey(view)
  if (key === 'global') return prefs.global
  return prefs[key] ?? { ...prefs.global, ...(VIEW_LIST_DEFAULTS[key] ?? {}) }
}

export function setListPrefs(prefs: ListPrefs, view: string, entry: ListPrefsEntry): ListPrefs {
  return { ...prefs, [entryKey(view)]: parseListEntry(entry) }
}

// ---------------------------------------------------------------------------
// Password generator settings

export interface PwGenSettings {
  length: number
  lowercase: boolean
  uppercase: boolean
  numbers: boolean
  symbols: boolean
  exactNumbers: number
  exactSymbols: number
  mode: 'password' | 'passphrase'
  words: number
  separator: '-' | '.' | '_' | ' '
  capitalize: boolean
  addNumber: boolean
  addSymbol: boolean
}

export const PW_GEN_DEFAULTS: PwGenSettings = {
  length: 20,
  lowercase: true,
  uppercase: true,
  numbers: true,
  symbols: true,
  exactNumbers: 1,
  exactSymbols: 1,
  mode: 'password',
  words: 5,
  separator: '-',
  capitalize: true,
  addNumber: true,
  addSymbol: false,
}

const wholeIn = (v: unknown, lo: number, hi: number): v is number =>
  typeof v === 'number' && Number.isInteger(v) && v >= lo && v <= hi

export function cleanPwGen(stored: unknown): PwGenSettings {
  const s = isObject(stored) ? stored : {}
  const out: PwGenSettings = { ...PW_GEN_DEFAULTS }
  if (wholeIn(s.length, 8, 64)) out.length = s.length
  for (const k of ['lowercase', 'uppercase', 'numbers', 'symbols', 'capitalize', 'addNumber', 'addSymbol'] as const) {
    if (typeof s[k] === 'boolean') out[k] = s[k] as boolean
  }
  // One letter switch always stays on; a stored pair with both off shows what the generator
  // draws then (lower-case), so the panel's switches and its result agree.
  if (!out.lowercase && !out.uppercase) out.lowercase = true
  if (wholeIn(s.exactNumbers, 0, 9)) out.exactNumbers = s.exactNumbers
  if (wholeIn(s.exactSymbols, 0, 9)) out.exactSymbols = s.exactSymbols
  if (s.mode === 'password' || s.mode === 'passphrase') out.mode = s.mode
  if (wholeIn(s.words, 3, 20)) out.words = s.words
  if (s.separator === '-' || s.separator === '.' || s.separator === '_' || s.separator === ' ') out.separator = s.separator
  return out
}

// The generator. Characters that are easy to confuse (0 O o l 1 I) are left out of every
// alphabet. Every pick is uniform: a 32-bit draw is rejected at or above the largest multiple
// of n below 2^32, so the modulo adds no bias.

export const PW_LOWER = 'abcdefghjkmnpqrstuvwxyz'
export const PW_UPPER = 'ABCDEFGHJKLMNPQRSTUVWXYZ'
export const PW_DIGITS = '23456789'
export const PW_SYMBOLS = '!@#$%^&*-_+=?~'

export function randomBelow(n: number): number {
  if (!Number.isInteger(n) || n < 1 || n > 2 ** 32) throw new RangeError('randomBelow needs 1 to 2^32')
  const limit = Math.floor(2 ** 32 / n) * n
  const draw = new Uint32Array(1)
  for (;;) {
    crypto.getRandomValues(draw)
    if (draw[0] < limit) return draw[0] % n
  }
}

const pick = (alphabet: string | readonly string[]) => alphabet[randomBelow(alphabet.length)]

export interface PasswordOptions {
  length: number
  lowercase: boolean
  uppercase: boolean
  digits: number
  symbols: number
}

export interface PassphraseOptions {
  words: number
  separator: string
  capitalize: boolean
  number: boolean
  symbol: boolean
}

function letterAlphabet(o: Pick<PasswordOptions, 'lowercase' | 'uppercase'>): string {
  if (o.lowercase && o.uppercase) return PW_LOWER + PW_UPPER
  return o.uppercase ? PW_UPPER : PW_LOWER
}

export function generatePassword(o: PasswordOptions): string {
  const letters = letterAlphabet(o)
  const chars: string[] = []
  for (let i = 0; i < o.digits; i++) chars.push(pick(PW_DIGITS))
  for (let i = 0; i < o.symbols; i++) chars.push(pick(PW_SYMBOLS))
  while (chars.length < o.length) chars.push(pick(letters))
  for (let i = chars.length - 1; i > 0; i--) {
    const j = randomBelow(i + 1)
    ;[chars[i], chars[j]] = [chars[j], chars[i]]
  }
  return chars.join('')
}

export function generatePassphrase(o: PassphraseOptions, wordList: readonly string[]): string {
  const words = Array.from({ length: o.words }, () => pick(wordList))
  if (o.capitalize) {
    const i = randomBelow(words.length)
    words[i] = words[i].charAt(0).toUpperCase() + words[i].slice(1)
  }
  if (o.number) words[randomBelow(words.length)] += pick(PW_DIGITS)
  if (o.symbol) words[randomBelow(words.length)] += pick(PW_SYMBOLS)
  return words.join(o.separator)
}

const log2Factorial = (n: number) => {
  let bits = 0
  for (let i = 2; i <= n; i++) bits += Math.log2(i)
  return bits
}

export function passwordEntropy(o: PasswordOptions): number {
  const n = Math.max(o.length, o.digits + o.symbols)
  const letters = n - o.digits - o.symbols
  return (
    log2Factorial(n) - log2Factorial(o.digits) - log2Factorial(o.symbols) - log2Factorial(letters) +
    letters * Math.log2(letterAlphabet(o).length) + o.digits * Math.log2(PW_DIGITS.length) + o.symbols * Math.log2(PW_SYMBOLS.length)
  )
}

export function passphraseEntropy(o: PassphraseOptions, listSize: number): number {
  let bits = o.words * Math.log2(listSize)
  if (o.capitalize) bits += Math.log2(o.words)
  if (o.number) bits += Math.log2(o.words * PW_DIGITS.length)
  if (o.symbol) bits += Math.log2(o.words * PW_SYMBOLS.length)
  return bits
}

export type Strength = 'weak' | 'fair' | 'strong' | 'veryStrong'

export function strengthOf(bits: number): Strength {
  if (bits < 40) return 'weak'
  if (bits < 60) return 'fair'
  if (bits < 90) return 'strong'
  return 'veryStrong'
}

/** The generator's options as the stored settings give them (a class turned off counts 0). */
export function passwordOptionsOf(s: PwGenSettings): PasswordOptions {
  return {
    length: s.length,
    lowercase: s.lowercase,
    uppercase: s.uppercase,
    digits: s.numbers ? s.exactNumbers : 0,
    symbols: s.symbols ? s.exactSymbols : 0,
  }
}

export function passphraseOptionsOf(s: PwGenSettings): PassphraseOptions {
  return { words: s.words, separator: s.separator, capitalize: s.capitalize, number: s.addNumber, symbol: s.addSymbol }
}

// ---------------------------------------------------------------------------
// Calendar and check-in preferences

export interface DayAlert {
  days: number
  at: string
}

export interface CalendarPrefs {
  alertTimed: number | null
  alertAllDay: DayAlert | null
  alertBirthday: DayAlert | null
  weekNumbers: boolean
  hourStart: string
  hourEnd: string
  reminderTitles: boolean
}

export const CALENDAR_DEFAULTS: CalendarPrefs = {
  alertTimed: 10,
  alertAllDay: { days: 0, at: '09:00' },
  alertBirthday: { days: 1, at: '09:00' },
  weekNumbers: false,
  hourStart: '07:00',
  hourEnd: '22:00',
  reminderTitles: true,
}

function dayAlert(v: unknown, def: DayAlert | null): DayAlert | null {
  if (v === null) return null
  if (isObject(v) && wholeIn(v.days, 0, 28) && isTime(v.at)) return { days: v.days, at: v.at }
  return def ? { ...def } : null
}

export function parseCalendarPrefs(stored: unknown): CalendarPrefs {
  const s = isObject(stored) ? stored : {}
  const d = CALENDAR_DEFAULTS
  return {
    alertTimed: s.alertTimed === null ? null : wholeIn(s.alertTimed, 0, 40_320) ? s.alertTimed : d.alertTimed,
    alertAllDay: dayAlert(s.alertAllDay, d.alertAllDay),
    alertBirthday: dayAlert(s.alertBirthday, d.alertBirthday),
    weekNumbers: typeof s.weekNumbers === 'boolean' ? s.weekNumbers : d.weekNumbers,
    hourStart: isTime(s.hourStart) ? s.hourStart : d.hourStart,
    hourEnd: isTime(s.hourEnd) ? s.hourEnd : d.hourEnd,
    reminderTitles: typeof s.reminderTitles === 'boolean' ? s.reminderTitles : d.reminderTitles,
  }
}

/** The default alerts of new events: timed ones, and all-day ones. */
export function calendarAlertsOf(prefs: CalendarPrefs): { timed: { before: number }[]; allDay: DayAlert[] } {
  return {
    timed: prefs.alertTimed === null ? [] : [{ before: prefs.alertTimed }],
    allDay: prefs.alertAllDay ? [{ ...prefs.alertAllDay }] : [],
  }
}

export interface CheckInPrefs {
  all: boolean
  askTrackers: boolean
  showTextless: boolean
}

export const CHECK_IN_DEFAULTS: CheckInPrefs = { all: true, askTrackers: true, showTextless: false }

export function parseCheckIn(stored: unknown): CheckInPrefs {
  const s = isObject(stored) ? stored : {}
  const out = { ...CHECK_IN_DEFAULTS }
  for (const k of Object.keys(out) as (keyof CheckInPrefs)[]) if (typeof s[k] === 'boolean') out[k] = s[k] as boolean
  return out
}

// ---------------------------------------------------------------------------
// Register maps and item looks

export const REGISTER_RULES = {
  customThemes: { key: /^[a-z0-9]{12}$/, longest: 512 },
  extensionKeys: { key: /^(p:[0-9a-f]{32}|k:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})$/, longest: 256 },
  deviceLabels: { key: /^[A-Za-z0-9_-]{1,128}$/, longest: 40 },
  dashboard: { key: /^layout$/, longest: 16_384 },
  formatBar: { key: /^(layout|drawing)$/, longest: 4096 },
} as const

export type RegisterKey = keyof typeof REGISTER_RULES

export type { ItemStyles }

// ---------------------------------------------------------------------------
// The record

export const COLOR_THEMES = ['default', 'warm-cream', 'slate', 'sage', 'soft-dark', 'navy-depths', 'oled'] as const

export interface FolderSort {
  field: 'name' | 'entries' | 'custom'
  direction: 'asc' | 'desc'
}

export interface UserSettings {
  favoriteTags: string[]
  dismissedAnnouncements: string[]
  welcomeNoteSeeded: boolean
  importHintDismissed: boolean
  pinTimeoutMinutes: number
  appLockTimeoutMinutes: number
  listPrefs: ListPrefs
  tasksShowDone: boolean
  sinkCheckedTasks: boolean
  taskConfetti: boolean
  typedSymbols: boolean
  confirmTrash: boolean
  spaces: boolean
  autoProtectLogins: boolean
  pinSalt: string | null
  pinHash: string | null
  pinIterations: number | null
  medications: unknown[]
  trackerSettings: TrackerSettings
  autoDeleteTrashDays: number
  biometricEnabled: boolean
  appLockEnabled: boolean
  pinWrapSalt: string | null
  pinWrapIV: string | null
  pinWrapCiphertext: string | null
  pinWrapIterations: number | null
  colorTheme: (typeof COLOR_THEMES)[number]
  viewMode: 'auto' | 'list' | 'grid'
  hiddenViews: string[]
  viewOrder: string[]
  hiddenInAll: string[]
  archivedInAll: boolean
  includeSubfolders: boolean
  startView: string
  editorMode: 'formatted' | 'markdown'
  lineSpacing: 'tight' | 'compact' | 'normal'
  journalTitleFormat: 'long' | 'iso' | 'iso-weekday' | 'short' | 'numeric'
  journalTitleSuffix: string
  dateOrder: 'auto' | 'dmy' | 'mdy' | 'ymd'
  clock: 'auto' | 'h23' | 'h12'
  weekStart: 'auto' | 'mon' | 'sun' | 'sat'
  journalTitlePattern: string
  folders: FolderRecord[]
  foldersDeleted: FolderTombstone[]
  itemStyles: ItemStyles
  deviceLabels: RegisterMap
  extensionKeys: RegisterMap
  customThemes: RegisterMap
  dashboard: RegisterMap
  formatBar: RegisterMap
  tintNotes: boolean
  noteColorStyle: 'background' | 'accent'
  folderSort: FolderSort
  sidebarBrowse: 'tags' | 'folders'
  imageSpaceSaver: 'on' | 'off'
  imageStripMetadata: 'on' | 'off'
  imageContactCeiling: 'on' | 'off'
  notesCreated: number
  milestonesSeen: string[]
  firstSeenAt: string | null
  ratingDone: boolean
  importPromptDismissed: boolean
  clipperHintDismissed: boolean
  calendar: CalendarPrefs
  checkIn: CheckInPrefs
  factors: Record<string, unknown>[]
  customHabits: Record<string, unknown>[]
  settingsRev: number
  pwGen: PwGenSettings
  /** Keys written by a newer version, kept as they are. */
  [unknown: string]: unknown
}

/** The PIN verifier and wrap, plus the two switches that depend on them. */
export const PIN_FIELDS = [
  'pinSalt',
  'pinHash',
  'pinIterations',
  'pinWrapSalt',
  'pinWrapIV',
  'pinWrapCiphertext',
  'pinWrapIterations',
  'appLockEnabled',
  'biometricEnabled',
] as const

/** The fields merged together as one group. */
export const PIN_GROUP = PIN_FIELDS.slice(0, 7) as readonly (typeof PIN_FIELDS)[number][]

/** Each device keeps its own value of these; they never come from another device. */
export const DEVICE_LOCAL_KEYS = ['appLockEnabled', 'appLockTimeoutMinutes', 'pinTimeoutMinutes'] as const

/** The personal half of the record, sealed at rest when sealing is on. */
export const SEALED_KEYS = [
  'favoriteTags',
  'folders',
  'foldersDeleted',
  'itemStyles',
  'deviceLabels',
  'extensionKeys',
  'customThemes',
  'dashboard',
  'factors',
  'customHabits',
  'trackerSettings',
  'medications',
  'journalTitlePattern',
  'journalTitleSuffix',
] as const

/** Keys an older version's copy may lack; this device's value is kept then. */
export const KEPT_WHEN_MISSING = [
  'tintNotes',
  'noteColorStyle',
  'archivedInAll',
  'includeSubfolders',
  'sinkCheckedTasks',
  'taskConfetti',
  'typedSymbols',
  'confirmTrash',
  'spaces',
  'dateOrder',
  'clock',
  'weekStart',
  'viewOrder',
  'journalTitlePattern',
  'calendar',
  'checkIn',
] as const

export const TRACKER_KEPT_WHEN_MISSING = ['weightUnit', 'waterUnit', 'caffeineUnit', 'habits'] as const

/** Keys merged by their own rules rather than by the per-key three-way rule. */
export const OWN_RULE_KEYS = new Set<string>([
  'settingsRev',
  'notesCreated',
  'folders',
  'foldersDeleted',
  'itemStyles',
  'deviceLabels',
  'extensionKeys',
  'customThemes',
  'formatBar',
  'dashboard',
  'factors',
  'customHabits',
  'medications',
  'trackerSettings',
  'favoriteTags',
  'dismissedAnnouncements',
  'welcomeNoteSeeded',
  'importHintDismissed',
  'milestonesSeen',
  'firstSeenAt',
  'ratingDone',
  'importPromptDismissed',
  'clipperHintDismissed',
  ...PIN_GROUP,
  ...DEVICE_LOCAL_KEYS,
])

function isObject(v: unknown): v is Record<string, unknown> {
  return !!v && typeof v === 'object' && !Array.isArray(v)
}

export function defaultSettings(): UserSettings {
  return {
    favoriteTags: [],
    dismissedAnnouncements: [],
    welcomeNoteSeeded: false,
    importHintDismissed: false,
    pinTimeoutMinutes: 5,
    appLockTimeoutMinutes: 5,
    listPrefs: parseListPrefs(undefined),
    tasksShowDone: false,
    sinkCheckedTasks: true,
    taskConfetti: true,
    typedSymbols: false,
    confirmTrash: true,
    spaces: true,
    autoProtectLogins: false,
    pinSalt: null,
    pinHash: null,
    pinIterations: null,
    medications: [],
    trackerSettings: defaultTrackerSettings(),
    autoDeleteTrashDays: 30,
    biometricEnabled: false,
    appLockEnabled: false,
    pinWrapSalt: null,
    pinWrapIV: null,
    pinWrapCiphertext: null,
    pinWrapIterations: null,
    colorTheme: 'default',
    viewMode: 'list',
    hiddenViews: [],
    viewOrder: [],
    hiddenInAll: [],
    archivedInAll: false,
    includeSubfolders: false,
    startView: 'home',
    editorMode: 'formatted',
    lineSpacing: 'compact',
    journalTitleFormat: 'long',
    journalTitleSuffix: '',
    dateOrder: 'auto',
    clock: 'auto',
    weekStart: 'auto',
    journalTitlePattern: '',
    folders: [],
    foldersDeleted: [],
    itemStyles: {},
    deviceLabels: {},
    extensionKeys: {},
    customThemes: {},
    dashboard: {},
    formatBar: {},
    tintNotes: true,
    noteColorStyle: 'accent',
    folderSort: { field: 'name', direction: 'asc' },
    sidebarBrowse: 'tags',
    imageSpaceSaver: 'on',
    imageStripMetadata: 'on',
    imageContactCeiling: 'on',
    notesCreated: 0,
    milestonesSeen: [],
    firstSeenAt: null,
    ratingDone: false,
    importPromptDismissed: false,
    clipperHintDismissed: false,
    calendar: parseCalendarPrefs(undefined),
    checkIn: { ...CHECK_IN_DEFAULTS },
    factors: [],
    customHabits: [],
    settingsRev: 0,
    pwGen: { ...PW_GEN_DEFAULTS },
  }
}

export const SETTINGS_KEYS = Object.keys(defaultSettings()) as (keyof UserSettings & string)[]

const KNOWN = new Set<string>(SETTINGS_KEYS)

const bool = (v: unknown, d: boolean) => (typeof v === 'boolean' ? v : d)
const texts = (v: unknown, d: string[]) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : d)
const oneOf = <T extends string>(v: unknown, list: readonly T[], d: T): T =>
  typeof v === 'string' && (list as readonly string[]).includes(v) ? (v as T) : d
const textOrNull = (v: unknown) => (typeof v === 'string' ? v : null)
const finiteOrNull = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null)
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)
const counter = (v: unknown) => (finite(v) && v >= 0 ? Math.floor(v) : 0)
const cut60 = (v: unknown) => (typeof v === 'string' ? v.slice(0, 60) : '')
const onOff = (v: unknown) => oneOf(v, ['on', 'off'] as const, 'on')

/** Lock timeout meaning "until the browser session ends" (the "On browser restart" choice). */
export const TIMEOUT_BROWSER_RESTART = -1

/**
 * A lock timeout: 0 means "the default", -1 is the browser-restart choice, and any
 * other negative value is not a timeout at all.
 */
function timeout(v: unknown): number | undefined {
  if (!finite(v)) return undefined
  if (v === TIMEOUT_BROWSER_RESTART) return v
  if (v < 0) return undefined
  return v === 0 ? 5 : v
}

/**
 * Validates a stored settings object key by key. Unknown keys are kept as they
 * are; known keys that hold something unacceptable read as their default.
 */
export function normalizeSettings(stored: unknown, now?: number): UserSettings {
  const s = isObject(stored) ? stored : {}
  const d = defaultSettings()
  const out: Record<string, unknown> = {}
  for (const [k, v] of Object.entries(s)) if (!KNOWN.has(k)) out[k] = v

  const pinTimeout = timeout(s.pinTimeoutMinutes) ?? 5
  const foldersDeleted = parseFolderTombstones(s.foldersDeleted, now)
  const dead = new Set(foldersDeleted.map((t) => t.id))
  const folderSort = isObject(s.folderSort) ? s.folderSort : {}
  const reg = (key: RegisterKey) => sanitizeRegisters(s[key], REGISTER_RULES[key].key, REGISTER_RULES[key].longest, now)
  const colorTheme = s.colorTheme === 'cool-white' ? 'slate' : oneOf(s.colorTheme, COLOR_THEMES, d.colorTheme)
  const firstSeen = typeof s.firstSeenAt === 'string' && Number.isFinite(Date.parse(s.firstSeenAt)) ? s.firstSeenAt : null

  const known: UserSettings = {
    favoriteTags: texts(s.favoriteTags, d.favoriteTags),
    dismissedAnnouncements: texts(s.dismissedAnnouncements, d.dismissedAnnouncements),
    welcomeNoteSeeded: bool(s.welcomeNoteSeeded, false),
    importHintDismissed: bool(s.importHintDismissed, false),
    pinTimeoutMinutes: pinTimeout,
    appLockTimeoutMinutes: timeout(s.appLockTimeoutMinutes) ?? pinTimeout,
    listPrefs: parseListPrefs(s.listPrefs),
    tasksShowDone: bool(s.tasksShowDone, false),
    sinkCheckedTasks: bool(s.sinkCheckedTasks, true),
    taskConfetti: bool(s.taskConfetti, true),
    typedSymbols: bool(s.typedSymbols, false),
    confirmTrash: bool(s.confirmTrash, true),
    spaces: bool(s.spaces, true),
    autoProtectLogins: bool(s.autoProtectLogins, false),
    pinSalt: textOrNull(s.pinSalt),
    pinHash: textOrNull(s.pinHash),
    pinIterations: finiteOrNull(s.pinIterations),
    medications: Array.isArray(s.medications) ? s.medications : [],
    trackerSettings: parseTrackerSettings(s.trackerSettings),
    autoDeleteTrashDays: finite(s.autoDeleteTrashDays) && s.autoDeleteTrashDays >= 0 ? s.autoDeleteTrashDays : 30,
    biometricEnabled: bool(s.biometricEnabled, false),
    appLockEnabled: bool(s.appLockEnabled, false),
    pinWrapSalt: textOrNull(s.pinWrapSalt),
    pinWrapIV: textOrNull(s.pinWrapIV),
    pinWrapCiphertext: textOrNull(s.pinWrapCiphertext),
    pinWrapIterations: finiteOrNull(s.pinWrapIterations),
    colorTheme,
    viewMode: oneOf(s.viewMode, ['auto', 'list', 'grid'] as const, 'list'),
    hiddenViews: texts(s.hiddenViews, []),
    viewOrder: texts(s.viewOrder, []),
    hiddenInAll: texts(s.hiddenInAll, []),
    archivedInAll: bool(s.archivedInAll, false),
    includeSubfolders: bool(s.includeSubfolders, false),
    startView: typeof s.startView === 'string' ? s.startView : 'home',
    editorMode: oneOf(s.editorMode, ['formatted', 'markdown'] as const, 'formatted'),
    lineSpacing: oneOf(s.lineSpacing, ['tight', 'compact', 'normal'] as const, 'compact'),
    journalTitleFormat: oneOf(s.journalTitleFormat, ['long', 'iso', 'iso-weekday', 'short', 'numeric'] as const, 'long'),
    journalTitleSuffix: cut60(s.journalTitleSuffix),
    dateOrder: oneOf(s.dateOrder, ['auto', 'dmy', 'mdy', 'ymd'] as const, 'auto'),
    clock: oneOf(s.clock, ['auto', 'h23', 'h12'] as const, 'auto'),
    weekStart: oneOf(s.weekStart, ['auto', 'mon', 'sun', 'sat'] as const, 'auto'),
    journalTitlePattern: cut60(s.journalTitlePattern),
    folders: parseFolders(s.folders).filter((f) => !dead.has(f.id)),
    foldersDeleted,
    itemStyles: sanitizeItemStyles(s.itemStyles, now),
    deviceLabels: reg('deviceLabels'),
    extensionKeys: reg('extensionKeys'),
    customThemes: reg('customThemes'),
    dashboard: reg('dashboard'),
    formatBar: reg('formatBar'),
    tintNotes: bool(s.tintNotes, true),
    noteColorStyle: oneOf(s.noteColorStyle, ['background', 'accent'] as const, 'accent'),
    folderSort: {
      field: oneOf(folderSort.field, ['name', 'entries', 'custom'] as const, 'name'),
      direction: folderSort.direction === 'desc' ? 'desc' : 'asc',
    },
    sidebarBrowse: oneOf(s.sidebarBrowse, ['tags', 'folders'] as const, 'tags'),
    imageSpaceSaver: onOff(s.imageSpaceSaver),
    imageStripMetadata: onOff(s.imageStripMetadata),
    imageContactCeiling: onOff(s.imageContactCeiling),
    notesCreated: counter(s.notesCreated),
    milestonesSeen: texts(s.milestonesSeen, []),
    firstSeenAt: firstSeen,
    ratingDone: bool(s.ratingDone, false),
    importPromptDismissed: bool(s.importPromptDismissed, false),
    clipperHintDismissed: bool(s.clipperHintDismissed, false),
    calendar: parseCalendarPrefs(s.calendar),
    checkIn: parseCheckIn(s.checkIn),
    factors: parseFactors(s.factors),
    customHabits: parseCustomHabits(s.customHabits),
    settingsRev: counter(s.settingsRev),
    pwGen: cleanPwGen(s.pwGen),
  }
  return Object.assign(out, known) as UserSettings
}
