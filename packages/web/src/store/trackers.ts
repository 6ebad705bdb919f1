// The `trackers` side data of an item: merging two copies of the same
// entry's trackers, and comparing them; and the tracker records kept in the
// settings record.

import { mergeLoginExtras } from '@/store/bodies/loginExtras'

export type Trackers = Record<string, unknown>

/** Keys that describe the entry itself rather than a value the user tracked. */
export const NON_TRACKER_KEYS = ['journalDate', 'backfilled'] as const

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

export const WEIGHT_UNITS = ['kg', 'lb'] as const
export const WATER_UNITS = ['glasses', 'l', 'oz'] as const
export const CAFFEINE_UNITS = ['cups', 'mg'] as const

export interface TrackerSettings {
  activeBuiltins: string[]
  customTrackers: unknown[]
  archivedMedications: unknown[]
  habits: string[]
  weightUnit: (typeof WEIGHT_UNITS)[number]
  waterUnit: (typeof WATER_UNITS)[number]
  caffeineUnit: (typeof CAFFEINE_UNITS)[number]
}

function languageRegion(): string {
  const lang = (globalThis as { navigator?: { language?: string } }).navigator?.language ?? ''
  try {
    return new Intl.Locale(lang).maximize().region ?? ''
  } catch {
    return ''
  }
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

/** The user's own habit questions: ids "c-…", names up to 60 characters, labels up to 24. */
export function parseCustomHabits(stored: unknown): Record<string, unknown>[] {
  if (!Array.isArray(stored)) return []
  const out: Record<string, unknown>[] = []
  const seen = new Set<string>()
  const clean = (v: unknown, max: number) => (typeof v === 'string' ? v.replace(/\s+/g, ' ').trim().slice(0, max).trim() : '')
  for (const e of stored) {
    if (!isObject(e) || typeof e.id !== 'string' || !e.id.startsWith('c-') || seen.has(e.id)) continue
    const name = clean(e.name, 60)
    if (!name) continue
    seen.add(e.id)
    const habit: Record<string, unknown> = { id: e.id, name, kind: e.kind === 'watch' ? 'watch' : 'build' }
    const short = clean(e.short, 24)
    if (short) habit.short = short
    out.push(withTimes(habit, e))
  }
  return out
}
