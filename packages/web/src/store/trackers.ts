// The `trackers` side data of an item: the journal vocabularies and units,
// whether an entry holds values, merging two copies of the same entry's
// trackers and comparing them; and the tracker records kept in the settings record.

import { SCHEDULE_KEYS, isDay, isTime, REPEAT_EVERY, REPEAT_NTH, type RepeatRule } from '@/journal/schedule'
import { foldForMatch } from '@/lib/textMatch'
import { mergeLoginExtras } from '@/store/bodies/loginExtras'
import type { Translator } from '@/store/bodies/vaultFields'

export type Trackers = Record<string, unknown>

/** Keys that describe the entry itself rather than a value the user tracked. */
export const NON_TRACKER_KEYS = ['journalDate', 'backfilled'] as const
export const CLIP_SOURCE_KEY = 'clipSource'

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v)

/** JSON with object keys sorted at every level and undefined members dropped. */
export function canonicalTrackerJson(value: unknown): string {
  if (value === undefined) return 'null'
  if (value === null || typeof value !== 'object') return JSON.stringify(value) ?? 'null'
  if (Array.isArray(value)) return '[' + value.map((v) => canonicalTrackerJson(v)).join(',') + ']'
  const obj = value as Record<string, unknown>
  const keys = Object.keys(obj)
    .filter((k) => obj[k] !== undefined)
    .sort()
  return '{' + keys.map((k) => JSON.stringify(k) + ':' + canonicalTrackerJson(obj[k])).join(',') + '}'
}

/** Equality by canonical JSON; absent trackers read as {}. */
export function sameTrackers(a: Trackers | null | undefined, b: Trackers | null | undefined): boolean {
  return canonicalTrackerJson(a ?? {}) === canonicalTrackerJson(b ?? {})
}

// Entries keyed by `key`: the second's then the first's; for one key the later
// `ts` wins, an entry without `ts` never replacing one that has it, and the
// later-combined entry winning when neither has one.
function mergeKeyedLogs(first: unknown[], second: unknown[], key: string): unknown[] {
  const out = new Map<unknown, unknown>()
  const loose: unknown[] = []
  for (const entry of [...second, ...first]) {
    if (!isObject(entry) || entry[key] === undefined) {
      loose.push(entry)
      continue
    }
    const id = entry[key]
    const prev = out.get(id) as Record<string, unknown> | undefined
    if (!prev) {
      out.set(id, entry)
      continue
    }
    const a = typeof prev.ts === 'string' ? prev.ts : undefined
    const b = typeof entry.ts === 'string' ? entry.ts : undefined
    if (b === undefined && a !== undefined) continue
    if (a !== undefined && b !== undefined && b < a) continue
    // Keep the position of the first occurrence, take the newer content.
    out.delete(id)
    out.set(id, entry)
  }
  return [...out.values(), ...loose]
}

function union(second: unknown[], first: unknown[]): unknown[] {
  const out: unknown[] = []
  const seen = new Set<string>()
  for (const v of [...second, ...first]) {
    const k = canonicalTrackerJson(v)
    if (seen.has(k)) continue
    seen.add(k)
    out.push(v)
  }
  return out
}

/**
 * One object from two copies of the same entry's trackers, `first` winning
 * where they disagree, while lists of logged values are combined.
 */
export function mergeTrackers(first: Trackers | null | undefined, second: Trackers | null | undefined): Trackers {
  const a = first ?? {}
  const b = second ?? {}
  const out: Trackers = { ...b, ...a }
  for (const [key, id] of [
    ['medications', 'medicationId'],
    ['customTrackers', 'trackerId'],
  ] as const) {
    const x = Array.isArray(a[key]) ? (a[key] as unknown[]) : undefined
    const y = Array.isArray(b[key]) ? (b[key] as unknown[]) : undefined
    if (x && y) out[key] = mergeKeyedLogs(x, y, id)
    else if (x || y) out[key] = x ?? y
  }
  if (Array.isArray(a.emotions) && Array.isArray(b.emotions)) out.emotions = union(b.emotions, a.emotions)
  if (a.login !== undefined && b.login !== undefined) out.login = mergeLoginExtras(a.login, b.login)
  if (isObject(a.habits) && isObject(b.habits)) out.habits = { ...b.habits, ...a.habits }
  return out
}

// ---------------------------------------------------------------------------
// Journal vocabularies: the stored keys; their texts are keys of the "trackers" namespace.

export type Valence = 'positive' | 'neutral' | 'negative'

const emotions = (valence: Valence, keys: string[]) => keys.map((key) => ({ key, valence }))

export const EMOTIONS: readonly { key: string; valence: Valence }[] = [
  ...emotions('positive', ['happy', 'calm', 'relaxed', 'grateful', 'loved', 'motivated', 'confident', 'productive', 'focused', 'energetic']),
  ...emotions('neutral', ['tired', 'restless', 'distracted', 'numb', 'overwhelmed']),
  ...emotions('negative', ['anxious', 'stressed', 'frustrated', 'irritable', 'sad', 'lonely', 'guilty', 'hopeless', 'angry']),
]

export const ACTIVITY_LEVELS = ['sedentary', 'light', 'moderate', 'active', 'intense'] as const
export const SLEEP_QUALITY = ['terrible', 'poor', 'okay', 'good', 'great'] as const
export const MEDICATION_FORMS = ['tablet', 'capsule', 'liquid', 'injection', 'inhaler', 'patch', 'drops', 'other'] as const
export const MEDICATION_TIMINGS = ['morning', 'afternoon', 'evening', 'bedtime'] as const
export const MEDICATION_STATUSES = ['taken', 'skipped', 'missed'] as const
export const SKIP_REASONS = ['forgot', 'ranOut', 'sideEffects', 'doctor', 'other'] as const
export const CUSTOM_TRACKER_KINDS = ['scale10', 'scale5', 'slider100', 'number', 'yesno'] as const

/** Mood values that have a word; every other value takes the nearest of them. */
export const MOOD_ANCHORS = [
  { value: 1, key: 'awful' },
  { value: 3, key: 'rough' },
  { value: 5, key: 'okay' },
  { value: 7, key: 'good' },
  { value: 10, key: 'amazing' },
] as const

export type MoodAnchor = (typeof MOOD_ANCHORS)[number]

/** The anchor nearest to a mood value; at equal distance the lower one. */
export function moodAnchor(value: number): MoodAnchor {
  let best: MoodAnchor = MOOD_ANCHORS[0]
  for (const a of MOOD_ANCHORS) if (Math.abs(a.value - value) < Math.abs(best.value - value)) best = a
  return best
}

/** "Awful", "Good", …: the text of the value's anchor, or "6/10" when it has none. */
export function moodLabel(value: number, tr: Translator): string {
  const key = `trackers:mood.${moodAnchor(value).key}`
  const text = tr.exists && !tr.exists(key) ? '' : tr.t(key)
  if (!text || text === key) return `${value}/10`
  return text.charAt(0).toLocaleUpperCase(tr.locale) + text.slice(1)
}

/** The editor's text colours, in order. */
export const PALETTE_COLORS = {
  gray: '#868e96',
  red: '#e03131',
  orange: '#e8590c',
  yellow: '#f08c00',
  green: '#2f9e44',
  teal: '#0c8599',
  blue: '#1971c2',
  purple: '#7048e8',
  pink: '#c2255c',
} as const
export const PALETTE_VALUES: readonly string[] = Object.values(PALETTE_COLORS)

const P = PALETTE_COLORS
export const TRACKER_COLORS: Record<(typeof BUILTIN_TRACKERS)[number], string> = {
  mood: P.blue,
  emotions: P.purple,
  factors: P.teal,
  habits: P.green,
  sleep: P.purple,
  sleepScore: P.purple,
  heartRate: P.pink,
  medication: P.orange,
  activity: P.green,
  energy: P.yellow,
  focus: P.blue,
  weight: P.gray,
  steps: P.green,
  water: P.teal,
  screenTime: P.purple,
  caffeine: P.orange,
  pain: P.red,
  social: P.pink,
}

const OLDER_COLORS: Record<string, string> = {
  '#716AC5': P.purple,
  '#7F77DD': P.purple,
  '#188562': P.teal,
  '#1D9E75': P.teal,
  '#C2512B': P.orange,
  '#D85A30': P.orange,
  '#C14C73': P.pink,
  '#D4537E': P.pink,
  '#A46714': P.yellow,
  '#BA7517': P.yellow,
  '#2F77BE': P.blue,
  '#378ADD': P.blue,
}

/** A colour of an older record mapped to the palette; any other value is kept. */
export const migratedColor = (color: string): string => OLDER_COLORS[color] ?? color

// ---------------------------------------------------------------------------
// Units: values are stored in one unit and shown in the unit of the settings.

const KG_PER_LB = 0.45359237
const ML_PER_GLASS = 250
const ML_PER_OZ = 29.5735
const MG_PER_CUP = 95

/** Rounds to `digits` decimals through the decimal text, so 1.005 rounds up. */
function roundTo(value: number, digits: number): number {
  return Number(`${Math.round(Number(`${value}e${digits}`))}e-${digits}`)
}

export interface InputSteps {
  step: number
  max: number
  quick: number[]
}

export const weightFromKg = (kg: number, unit: WeightUnit): number => roundTo(unit === 'lb' ? kg / KG_PER_LB : kg, 1)
export const weightToKg = (value: number, unit: WeightUnit): number => roundTo(unit === 'lb' ? value * KG_PER_LB : value, 3)

export function weightRange(unit: WeightUnit): { min: number; max: number; step: number } {
  return unit === 'lb'
    ? { min: Math.floor(20 / KG_PER_LB), max: Math.ceil(300 / KG_PER_LB), step: 0.1 }
    : { min: 20, max: 300, step: 0.1 }
}

export function waterFromGlasses(glasses: number, unit: WaterUnit): number {
  if (unit === 'l') return roundTo((glasses * ML_PER_GLASS) / 1000, 2)
  if (unit === 'oz') return Math.round((glasses * ML_PER_GLASS) / ML_PER_OZ)
  return roundTo(glasses, 1)
}

export function waterToGlasses(value: number, unit: WaterUnit): number {
  const ml = unit === 'l' ? value * 1000 : unit === 'oz' ? value * ML_PER_OZ : value * ML_PER_GLASS
  return roundTo(ml / ML_PER_GLASS, 2)
}

export function waterInputSteps(unit: WaterUnit): InputSteps {
  if (unit === 'l') return { step: 0.25, max: 5, quick: [1, 1.5, 2, 2.5] }
  if (unit === 'oz') return { step: 4, max: 170, quick: [32, 48, 64, 80] }
  return { step: 1, max: 20, quick: [4, 6, 8, 10] }
}

export const caffeineFromCups = (cups: number, unit: CaffeineUnit): number =>
  unit === 'mg' ? Math.round(cups * MG_PER_CUP) : roundTo(cups, 1)
export const caffeineToCups = (value: number, unit: CaffeineUnit): number => roundTo(unit === 'mg' ? value / MG_PER_CUP : value, 2)

export function caffeineInputSteps(unit: CaffeineUnit): InputSteps {
  return unit === 'mg' ? { step: 25, max: 1000, quick: [100, 200, 300, 400] } : { step: 1, max: 10, quick: [1, 2, 3, 4] }
}

// ---------------------------------------------------------------------------
// Whether an entry holds values

const NOT_VALUES = new Set<string>([...NON_TRACKER_KEYS, ...SCHEDULE_KEYS, 'ics', CLIP_SOURCE_KEY])

function holdsValue(v: unknown): boolean {
  if (v === null || v === undefined) return false
  if (Array.isArray(v)) return v.length > 0
  if (typeof v === 'string') return v.trim() !== ''
  if (typeof v === 'object') return Object.keys(v).length > 0
  return typeof v === 'number' || typeof v === 'boolean'
}

/** Whether the trackers hold at least one journal value (0 and false count; [] and blank text do not). */
export function hasTrackerValues(trackers: Trackers | null | undefined, countReflection = true): boolean {
  for (const [key, value] of Object.entries(trackers ?? {})) {
    if (NOT_VALUES.has(key) || (!countReflection && key === 'weekReflection')) continue
    if (holdsValue(value)) return true
  }
  return false
}

// ---------------------------------------------------------------------------
// Tracker records kept in the settings record

export const BUILTIN_TRACKERS = [
  'mood', 'emotions', 'factors', 'habits', 'sleep', 'sleepScore', 'heartRate', 'activity', 'medication',
  'energy', 'focus', 'weight', 'steps', 'water', 'screenTime', 'caffeine', 'pain', 'social',
] as const

export const HABITS = [
  'meditate', 'pray', 'gratitude', 'meTime', 'read', 'learn', 'creative', 'outside', 'stretch', 'nap', 'eatWell',
  'cook', 'tidy', 'smoke', 'alcohol', 'cannabis', 'drugs', 'porn', 'gambling', 'impulseBuy', 'gaming', 'doomscroll',
] as const

export const DEFAULT_HABITS = ['meditate', 'gratitude', 'read', 'outside'] as const

export const BAD_HABITS = HABITS.slice(HABITS.indexOf('smoke'))

export const WEIGHT_UNITS = ['kg', 'lb'] as const
export const WATER_UNITS = ['glasses', 'l', 'oz'] as const
export const CAFFEINE_UNITS = ['cups', 'mg'] as const
export type WeightUnit = (typeof WEIGHT_UNITS)[number]
export type WaterUnit = (typeof WATER_UNITS)[number]
export type CaffeineUnit = (typeof CAFFEINE_UNITS)[number]

export interface TrackerSettings {
  activeBuiltins: string[]
  customTrackers: unknown[]
  archivedMedications: unknown[]
  habits: string[]
  weightUnit: WeightUnit
  waterUnit: WaterUnit
  caffeineUnit: CaffeineUnit
}

// The likely region of each browser language met: settings are normalised many times a start, and
// maximising a locale costs a lookup in the engine's likely-subtags data each time.
const regionOfLanguage = new Map<string, string>()

function languageRegion(): string {
  const lang = (globalThis as { navigator?: { language?: string } }).navigator?.language ?? ''
  let region = regionOfLanguage.get(lang)
  if (region === undefined) {
    try {
      region = new Intl.Locale(lang).maximize().region ?? ''
    } catch {
      region = ''
    }
    regionOfLanguage.set(lang, region)
  }
  return region
}

export function defaultWeightUnit(): 'kg' | 'lb' {
  return ['US', 'LR', 'MM'].includes(languageRegion()) ? 'lb' : 'kg'
}

export function defaultTrackerSettings(): TrackerSettings {
  const weightUnit = defaultWeightUnit()
  return {
    activeBuiltins: [...BUILTIN_TRACKERS],
    customTrackers: [],
    archivedMedications: [],
    habits: [...DEFAULT_HABITS],
    weightUnit,
    waterUnit: weightUnit === 'lb' ? 'oz' : 'glasses',
    caffeineUnit: 'cups',
  }
}

/** Active habit ids: built-in ones in their fixed order, then custom ids as given. */
export function activeHabits(stored: unknown): string[] {
  if (!Array.isArray(stored)) return [...DEFAULT_HABITS]
  const builtins = HABITS.filter((h) => stored.includes(h))
  const custom = stored.filter(
    (h): h is string =>
      typeof h === 'string' && h.length >= 1 && h.length <= 64 && !(HABITS as readonly string[]).includes(h),
  )
  return [...new Set([...builtins, ...custom])]
}

export function parseTrackerSettings(stored: unknown): TrackerSettings {
  const d = defaultTrackerSettings()
  if (!isObject(stored)) return d
  const s = stored
  const pick = <T extends string>(v: unknown, list: readonly T[], def: T): T =>
    typeof v === 'string' && (list as readonly string[]).includes(v) ? (v as T) : def
  const activeBuiltins = Array.isArray(s.activeBuiltins) ? [...(s.activeBuiltins as string[])] : d.activeBuiltins
  // Records written before habits existed get the habits tracker switched on.
  if (!('habits' in s) && !activeBuiltins.includes('habits')) activeBuiltins.push('habits')
  return {
    ...s,
    activeBuiltins,
    customTrackers: Array.isArray(s.customTrackers) ? s.customTrackers : d.customTrackers,
    archivedMedications: Array.isArray(s.archivedMedications) ? s.archivedMedications : d.archivedMedications,
    habits: 'habits' in s ? activeHabits(s.habits) : d.habits,
    weightUnit: pick(s.weightUnit, WEIGHT_UNITS, d.weightUnit),
    waterUnit: pick(s.waterUnit, WATER_UNITS, d.waterUnit),
    caffeineUnit: pick(s.caffeineUnit, CAFFEINE_UNITS, d.caffeineUnit),
  }
}

/** Control characters to spaces, white space collapsed, trimmed, at most `max` characters. */
export function cleanLabel(value: unknown, max = 40): string {
  if (typeof value !== 'string') return ''
  // eslint-disable-next-line no-control-regex
  return value.replace(/[\u0000-\u001f\u007f]/g, ' ').replace(/\s+/g, ' ').trim().slice(0, max).trim()
}

const optionalText = (v: unknown) => (typeof v === 'string' && v !== '' ? v : undefined)

function withTimes(out: Record<string, unknown>, e: Record<string, unknown>): Record<string, unknown> {
  for (const k of ['createdAt', 'updatedAt', 'deletedAt']) {
    const v = optionalText(e[k])
    if (v !== undefined) out[k] = v
  }
  return out
}

export function parseFactors(stored: unknown): Record<string, unknown>[] {
  if (!Array.isArray(stored)) return []
  const out: Record<string, unknown>[] = []
  const seen = new Set<string>()
  for (const e of stored) {
    if (out.length >= 400) break
    if (!isObject(e) || typeof e.id !== 'string' || seen.has(e.id)) continue
    const name = cleanLabel(e.name)
    if (!name) continue
    seen.add(e.id)
    const factor: Record<string, unknown> = { id: e.id, name }
    const group = cleanLabel(e.group)
    if (group) factor.group = group
    out.push(withTimes(factor, e))
  }
  return out
}

export type CustomHabit = {
  id: string
  name: string
  /** The label shown, when it differs from the name. */
  short?: string
  kind: 'build' | 'watch'
  createdAt?: string
  updatedAt?: string
  deletedAt?: string
}

const HABIT_NAME_MAX = 60
const HABIT_SHORT_MAX = 24
const MAX_LIVE_HABITS = 30

const cleanHabitText = (v: unknown, max: number) => (typeof v === 'string' ? v.replace(/\s+/g, ' ').trim().slice(0, max).trim() : '')

/** The user's own habit questions: ids "c-…", names up to 60 characters, labels up to 24. */
export function parseCustomHabits(stored: unknown): CustomHabit[] {
  if (!Array.isArray(stored)) return []
  const out: CustomHabit[] = []
  const seen = new Set<string>()
  for (const e of stored) {
    if (!isObject(e) || typeof e.id !== 'string' || !e.id.startsWith('c-') || seen.has(e.id)) continue
    const name = cleanHabitText(e.name, HABIT_NAME_MAX)
    if (!name) continue
    seen.add(e.id)
    const habit: CustomHabit = { id: e.id, name, kind: e.kind === 'watch' ? 'watch' : 'build' }
    const short = cleanHabitText(e.short, HABIT_SHORT_MAX)
    if (short) habit.short = short
    out.push(withTimes(habit, e) as CustomHabit)
  }
  return out
}

/** Whether a live habit other than `except` already has this name, case and accents aside. */
function nameTaken(list: readonly CustomHabit[], name: string, except?: string): boolean {
  const folded = foldForMatch(name)
  return list.some((h) => !h.deletedAt && h.id !== except && foldForMatch(h.name) === folded)
}

/** Adds a habit; null for an empty or taken name, or when 30 habits are live already. */
export function addCustomHabit(
  list: readonly CustomHabit[],
  name: string,
  kind: CustomHabit['kind'],
  short = '',
  now: Date = new Date(),
): { list: CustomHabit[]; id: string } | null {
  const clean = cleanHabitText(name, HABIT_NAME_MAX)
  if (!clean || nameTaken(list, clean) || list.filter((h) => !h.deletedAt).length >= MAX_LIVE_HABITS) return null
  const at = now.toISOString()
  const habit: CustomHabit = { id: `c-${crypto.randomUUID()}`, name: clean, kind, createdAt: at, updatedAt: at }
  const label = cleanHabitText(short, HABIT_SHORT_MAX)
  if (label) habit.short = label
  return { list: [...list, habit], id: habit.id }
}

/** Renames a habit; an empty name or another live habit's name changes nothing. */
export function renameCustomHabit(
  list: readonly CustomHabit[],
  id: string,
  name: string,
  short: string,
  kind?: CustomHabit['kind'],
  now: Date = new Date(),
): CustomHabit[] {
  const clean = cleanHabitText(name, HABIT_NAME_MAX)
  if (!clean || nameTaken(list, clean, id)) return [...list]
  return list.map((h) => {
    if (h.id !== id) return h
    const next: CustomHabit = { ...h, name: clean, kind: kind ?? h.kind, updatedAt: now.toISOString() }
    const label = cleanHabitText(short, HABIT_SHORT_MAX)
    if (label) next.short = label
    else delete next.short
    return next
  })
}

/** Marks a habit deleted, so the removal reaches the other devices. */
export function removeCustomHabit(list: readonly CustomHabit[], id: string, now: Date = new Date()): CustomHabit[] {
  const at = now.toISOString()
  return list.map((h) => (h.id === id ? { ...h, deletedAt: at, updatedAt: at } : h))
}

// Medications and custom trackers

/** A dose taken, skipped or missed on a journal day. */
export interface MedicationLog {
  /** The medication id for its main dose, else "<medication>~<dose>". */
  medicationId: string
  status: (typeof MEDICATION_STATUSES)[number]
  /** "HH:MM" the dose was marked taken, when marked on the same day. */
  at?: string
  reason?: (typeof SKIP_REASONS)[number]
  /** ISO time of the last change. */
  ts?: string
}

export interface MedicationDose {
  id: string
  amount: number
  time?: string
}

export type MedicationRepeat = Omit<RepeatRule, 'skip'>

export interface ScheduleEntry {
  id: string
  /** The day from which the entry applies. */
  changedAt: string
  /** ISO time of the edit. */
  editedAt: string
  doses: MedicationDose[]
  asNeeded?: boolean
  maxPerDay?: number
  repeat?: MedicationRepeat
  endsOn?: string
}

export interface Refill {
  id: string
  at: string
  count: number
}

export interface Medication {
  id: string
  name: string
  dosage: string
  timing: string
  startedAt: string
  dosageHistory: { dosage: string; changedAt: string }[]
  form?: (typeof MEDICATION_FORMS)[number]
  color?: string
  asNeeded?: boolean
  maxPerDay?: number
  repeat?: MedicationRepeat
  doses?: MedicationDose[]
  endsOn?: string
  scheduleHistory?: ScheduleEntry[]
  refills?: Refill[]
  updatedAt?: string
  deletedAt?: string
}

export type CustomTrackerKind = (typeof CUSTOM_TRACKER_KINDS)[number]

export interface CustomTracker {
  id: string
  name: string
  type: CustomTrackerKind
  color: string
  createdAt: string
  stoppedAt?: string
  startFromLast?: boolean
  icon?: string
  updatedAt?: string
  deletedAt?: string
}

const EPOCH = '1970-01-01T00:00:00.000Z'
const isText = (v: unknown): v is string => typeof v === 'string'
const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)
const oneOf = <T extends string>(v: unknown, list: readonly T[]): v is T => (list as readonly unknown[]).includes(v)

function entries<T>(stored: unknown, read: (e: Record<string, unknown>) => T | null): T[] {
  if (!Array.isArray(stored)) return []
  const out: T[] = []
  for (const e of stored) {
    const v = isObject(e) ? read(e) : null
    if (v !== null) out.push(v)
  }
  return out
}

const readDoses = (v: unknown): MedicationDose[] =>
  entries(v, (d) => {
    if (!isText(d.id) || !isFiniteNumber(d.amount)) return null
    const dose: MedicationDose = { id: d.id, amount: d.amount }
    if (isTime(d.time)) dose.time = d.time
    return dose
  })

/** A medication's repeat: a known `every` and an interval of at least 1; other members only when valid. */
function readMedicationRepeat(v: unknown): MedicationRepeat | undefined {
  if (!isObject(v) || !oneOf(v.every, REPEAT_EVERY) || !isFiniteNumber(v.interval) || v.interval < 1) return undefined
  const out: MedicationRepeat = { every: v.every, interval: Math.floor(v.interval) }
  const weekdays = Array.isArray(v.weekdays) ? v.weekdays.filter((w) => Number.isInteger(w) && w >= 0 && w <= 6) : []
  if (weekdays.length) out.weekdays = weekdays
  if (v.monthly === 'day' || v.monthly === 'weekday') out.monthly = v.monthly
  if ((REPEAT_NTH as readonly unknown[]).includes(v.nth)) out.nth = v.nth as MedicationRepeat['nth']
  if (isDay(v.until)) out.until = v.until
  if (Number.isInteger(v.count) && (v.count as number) >= 1) out.count = v.count as number
  return out
}

/** The members a schedule entry and a medication share: as-needed, daily limit, repeat, end day. */
function readScheduleMembers(e: Record<string, unknown>, out: { asNeeded?: boolean; maxPerDay?: number; repeat?: MedicationRepeat; endsOn?: string }) {
  if (typeof e.asNeeded === 'boolean') out.asNeeded = e.asNeeded
  if (isFiniteNumber(e.maxPerDay)) out.maxPerDay = e.maxPerDay
  const repeat = readMedicationRepeat(e.repeat)
  if (repeat) out.repeat = repeat
  if (isDay(e.endsOn)) out.endsOn = e.endsOn
}

export function parseMedications(stored: unknown): Medication[] {
  return entries(stored, (e) => {
    if (!isText(e.id) || !e.id || !isText(e.name)) return null
    const m: Medication = {
      id: e.id,
      name: e.name,
      dosage: isText(e.dosage) ? e.dosage : '',
      timing: oneOf(e.timing, MEDICATION_TIMINGS) ? e.timing : 'morning',
      startedAt: isText(e.startedAt) && Number.isFinite(Date.parse(e.startedAt)) ? e.startedAt : EPOCH,
      dosageHistory: entries(e.dosageHistory, (h) => (isText(h.dosage) && isText(h.changedAt) ? { dosage: h.dosage, changedAt: h.changedAt } : null)),
    }
    if (oneOf(e.form, MEDICATION_FORMS)) m.form = e.form
    if (isText(e.color)) m.color = e.color
    readScheduleMembers(e, m)
    if (Array.isArray(e.doses)) m.doses = readDoses(e.doses)
    if (Array.isArray(e.scheduleHistory)) {
      m.scheduleHistory = entries(e.scheduleHistory, (h) => {
        if (!isText(h.id) || !isText(h.changedAt) || !isText(h.editedAt)) return null
        const entry: ScheduleEntry = { id: h.id, changedAt: h.changedAt, editedAt: h.editedAt, doses: readDoses(h.doses) }
        readScheduleMembers(h, entry)
        return entry
      })
    }
    if (Array.isArray(e.refills)) {
      m.refills = entries(e.refills, (r) => (isText(r.id) && isText(r.at) && isFiniteNumber(r.count) ? { id: r.id, at: r.at, count: r.count } : null))
    }
    if (isText(e.updatedAt)) m.updatedAt = e.updatedAt
    if (isText(e.deletedAt)) m.deletedAt = e.deletedAt
    return m
  })
}

export function parseCustomTrackers(stored: unknown): CustomTracker[] {
  return entries(stored, (e) => {
    if (!isText(e.id) || !e.id || !isText(e.name) || !oneOf(e.type, CUSTOM_TRACKER_KINDS)) return null
    const t: CustomTracker = {
      id: e.id,
      name: e.name,
      type: e.type,
      color: isText(e.color) && e.color ? e.color : PALETTE_VALUES[0],
      createdAt: isText(e.createdAt) && e.createdAt ? e.createdAt : EPOCH,
    }
    if (isText(e.stoppedAt)) t.stoppedAt = e.stoppedAt
    if (typeof e.startFromLast === 'boolean') t.startFromLast = e.startFromLast
    if (isText(e.icon)) t.icon = e.icon
    if (isText(e.updatedAt)) t.updatedAt = e.updatedAt
    if (isText(e.deletedAt)) t.deletedAt = e.deletedAt
    return t
  })
}

const live = <T extends { deletedAt?: unknown }>(list: readonly T[]): T[] => list.filter((e) => !e.deletedAt)
export const liveMedications = (list: readonly Medication[]): Medication[] => live(list)
export const liveCustomTrackers = (list: readonly CustomTracker[]): CustomTracker[] => live(list)
export const liveFactors = <T extends { deletedAt?: unknown }>(list: readonly T[]): T[] => live(list)
