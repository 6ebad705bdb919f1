// Dates and times in the user's language, date order, clock and week start.
// Formatters are costly to build, so plans and formatters are cached; every
// preference change bumps a version so screens can re-render (useFormatKey).
import { useSyncExternalStore } from 'react'
import { currentLanguage } from './i18n'
import { formatLanguageTag } from './languageTags'
import { preferredLocales } from './languages'

export type DateOrder = 'auto' | 'dmy' | 'mdy' | 'ymd'
export type ClockSetting = 'auto' | 'h23' | 'h12'
export type WeekStart = 'auto' | 'mon' | 'sun' | 'sat'
export type HourCycle = 'h23' | 'h12'

export const DATE_ORDERS: readonly DateOrder[] = ['auto', 'dmy', 'mdy', 'ymd']
export const CLOCK_SETTINGS: readonly ClockSetting[] = ['auto', 'h23', 'h12']
export const WEEK_STARTS: readonly WeekStart[] = ['auto', 'mon', 'sun', 'sat']
export const WEEK_START_DAY: Record<Exclude<WeekStart, 'auto'>, number> = { mon: 1, sun: 0, sat: 6 }

export const isDateOrder = (v: unknown): v is DateOrder => (DATE_ORDERS as readonly unknown[]).includes(v)
export const isClockSetting = (v: unknown): v is ClockSetting => (CLOCK_SETTINGS as readonly unknown[]).includes(v)
export const isWeekStart = (v: unknown): v is WeekStart => (WEEK_STARTS as readonly unknown[]).includes(v)

export interface DateTimePrefs {
  order: DateOrder
  clock: ClockSetting
  weekStart?: WeekStart
}

export type Preset =
  | 'row' | 'tile' | 'dateTime' | 'date' | 'dayMonth' | 'weekdayDate' | 'time'
  | 'weekday' | 'monthShort' | 'weekdayShort' | 'monthYear' | 'numeric'

const PRESETS: Record<Preset, Intl.DateTimeFormatOptions> = {
  row: { weekday: 'short', day: 'numeric', month: 'short', hour: 'numeric', minute: '2-digit' },
  tile: { day: 'numeric', month: 'short' },
  dateTime: { day: 'numeric', month: 'short', year: 'numeric', hour: 'numeric', minute: '2-digit' },
  date: { day: 'numeric', month: 'short', year: 'numeric' },
  dayMonth: { day: 'numeric', month: 'short' },
  weekdayDate: { weekday: 'short', day: 'numeric', month: 'short' },
  time: { hour: 'numeric', minute: '2-digit' },
  weekday: { weekday: 'long' },
  monthShort: { month: 'short' },
  weekdayShort: { weekday: 'short' },
  monthYear: { month: 'long', year: 'numeric' },
  numeric: { day: 'numeric', month: 'numeric', year: 'numeric' },
}
const YEAR_WHEN_OTHER_YEAR: ReadonlySet<Preset> = new Set(['row', 'tile', 'weekdayDate'])
const NOT_ISO: ReadonlySet<Preset> = new Set(['time', 'weekday', 'monthShort', 'weekdayShort'])

/** Languages whose date order can be reached by another region of the same language. */
const REGION_VARIANTS: Record<string, Partial<Record<'dmy' | 'mdy', string[]>>> = {
  en: { dmy: ['en-GB'], mdy: ['en-US'] },
  es: { dmy: ['es-ES'], mdy: ['es-US', 'es-PR', 'es-PA'] },
}

let prefs: Required<DateTimePrefs> = { order: 'auto', clock: 'auto', weekStart: 'auto' }
let version = 0
const listeners = new Set<() => void>()
const formatters = new Map<string, Intl.DateTimeFormat>()
const plans = new Map<string, FormatPlan>()
const localeCache = new Map<string, string>()

function dtf(tag: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${tag}|${JSON.stringify(options)}`
  let f = formatters.get(key)
  if (!f) {
    f = new Intl.DateTimeFormat(tag, options)
    formatters.set(key, f)
  }
  return f
}

/** Applies the settings' date order, clock and week start; invalid values read as "auto". */
export function setDateTimePrefs(order: unknown, clock: unknown, weekStart: unknown = prefs.weekStart): void {
  const next = {
    order: isDateOrder(order) ? order : 'auto',
    clock: isClockSetting(clock) ? clock : 'auto',
    weekStart: isWeekStart(weekStart) ? weekStart : 'auto',
  } as const
  if (next.order === prefs.order && next.clock === prefs.clock && next.weekStart === prefs.weekStart) return
  prefs = next
  version++
  for (const l of listeners) l()
}

export function dateTimePrefs(): Required<DateTimePrefs> {
  return prefs
}

export function weekStartSetting(): WeekStart {
  return prefs.weekStart
}

function subscribe(l: () => void): () => void {
  listeners.add(l)
  return () => listeners.delete(l)
}

/** Changes whenever the language or a format preference changes; use it as a render key. */
export function useFormatKey(): string {
  const v = useSyncExternalStore(subscribe, () => version, () => version)
  return `${currentLanguage()}:${v}`
}

/**
 * The formatting tag for a UI language: a language without a region takes the
 * region of the user's first preferred locale that names one (English shown to
 * a user in Britain formats as en-GB). Arabic keeps Latin digits.
 */
export function formatLocale(language: string = currentLanguage(), preferred?: readonly string[]): string {
  if (!preferred) {
    const hit = localeCache.get(language)
    if (hit) return hit
  }
  let tag = language
  if (!language.includes('-')) {
    for (const candidate of preferred ?? preferredLocales()) {
      try {
        const region = new Intl.Locale(candidate).region
        if (region) {
          tag = `${language}-${region}`
          break
        }
      } catch {
        /* not a valid tag */
      }
    }
  }
  const out = formatLanguageTag(tag)
  if (!preferred) localeCache.set(language, out)
  return out
}

/** How a locale writes 6 October 2026 with numeric parts: its own date order. */
export function localeDateOrder(tag: string): 'dmy' | 'mdy' | 'ymd' {
  const parts = dtf(tag, { day: '2-digit', month: '2-digit', year: 'numeric' }).formatToParts(new Date(2026, 9, 6))
  const order = parts
    .filter((p) => p.type === 'day' || p.type === 'month' || p.type === 'year')
    .map((p) => p.type[0])
    .join('')
  return order === 'mdy' || order === 'ymd' ? order : 'dmy'
}

export function localeHourCycle(tag: string): HourCycle {
  const hc = dtf(tag, { hour: 'numeric' }).resolvedOptions().hourCycle
  return hc === 'h23' || hc === 'h24' ? 'h23' : 'h12'
}

export interface FormatPlan {
  iso: boolean
  tag: string
  hourCycle: HourCycle
  /** Set when the numeric preset must be reordered by hand. */
  manualOrder?: 'dmy' | 'mdy' | 'ymd'
}

/** How dates are written for a tag under a date order and clock. */
export function formatPlan(tag: string, order: DateOrder, clock: ClockSetting): FormatPlan {
  const key = `${tag}|${order}|${clock}`
  const hit = plans.get(key)
  if (hit) return hit
  const own = localeHourCycle(tag)
  const hourCycle = clock === 'auto' ? own : clock
  let plan: FormatPlan
  if (order === 'ymd') plan = { iso: true, tag, hourCycle }
  else if (order === 'auto' || order === localeDateOrder(tag)) plan = { iso: false, tag, hourCycle }
  else {
    const base = new Intl.Locale(tag).language
    const variant = (REGION_VARIANTS[base]?.[order] ?? []).find((v) => localeDateOrder(v) === order)
    plan = variant ? { iso: false, tag: formatLanguageTag(variant), hourCycle } : { iso: false, tag, hourCycle, manualOrder: order }
  }
  plans.set(key, plan)
  return plan
}

function toDate(date: Date | string | number): Date {
  return date instanceof Date ? date : new Date(date)
}

const pad = (n: number, width = 2) => String(n).padStart(width, '0')

/** "YYYY-MM-DD" of a date in local time. */
export function localDay(date: Date | string | number): string {
  const d = toDate(date)
  return `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`
}

function timeText(plan: FormatPlan, d: Date): string {
  const onTheHour = plan.hourCycle === 'h12' && d.getMinutes() === 0
  const options: Intl.DateTimeFormatOptions = onTheHour
    ? { hour: 'numeric', hourCycle: 'h12' }
    : { hour: plan.hourCycle === 'h23' ? '2-digit' : 'numeric', minute: '2-digit', hourCycle: plan.hourCycle }
  return dtf(plan.tag, options).format(d)
}

/** Formats a date by explicit preferences (and formatting tag). Invalid dates give "". */
export function formatWithPrefs(
  p: DateTimePrefs,
  date: Date | string | number,
  preset: Preset,
  tag: string = formatLocale(),
  now: Date = new Date(),
): string {
  const d = toDate(date)
  if (Number.isNaN(d.getTime())) return ''
  const plan = formatPlan(tag, p.order, p.clock)
  if (plan.iso && !NOT_ISO.has(preset)) {
    const day = localDay(d)
    const weekday = () => dtf(plan.tag, { weekday: 'short' }).format(d)
    switch (preset) {
      case 'row': return `${weekday()} ${day} ${timeText(plan, d)}`
      case 'dateTime': return `${day} ${timeText(plan, d)}`
      case 'dayMonth': return day.slice(5)
      case 'weekdayDate': return `${weekday()} ${day}`
      default: return day
    }
  }
  if (preset === 'numeric' && plan.manualOrder) {
    const parts = dtf(plan.tag, PRESETS.numeric).formatToParts(d)
    const value = (type: string) => parts.find((x) => x.type === type)?.value ?? ''
    const sep = parts.find((x) => x.type === 'literal')?.value ?? '/'
    const field = { d: 'day', m: 'month', y: 'year' } as const
    return [...plan.manualOrder].map((c) => value(field[c as 'd' | 'm' | 'y'])).join(sep)
  }
  const options: Intl.DateTimeFormatOptions = { ...PRESETS[preset] }
  if (YEAR_WHEN_OTHER_YEAR.has(preset) && d.getFullYear() !== now.getFullYear()) options.year = 'numeric'
  if (options.hour) {
    options.hourCycle = plan.hourCycle
    if (plan.hourCycle === 'h23') options.hour = '2-digit'
    else if (d.getMinutes() === 0) delete options.minute
  }
  return dtf(plan.tag, options).format(d)
}

/** Formats a date with the current preferences. */
export function formatDate(date: Date | string | number, preset: Preset): string {
  return formatWithPrefs(prefs, date, preset)
}

/** The tag in effect for the current preferences. */
export function formatTag(): string {
  return formatPlan(formatLocale(), prefs.order, prefs.clock).tag
}

const DAY = /^(\d{4})-(\d{2})-(\d{2})$/

/** A "YYYY-MM-DD" day at local noon, formatted; any other text is returned unchanged. */
export function formatDay(day: string, preset: Preset): string {
  const m = DAY.exec(day)
  if (!m) return day
  return formatDate(new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12), preset)
}

/** Tokens of user-written date patterns (journal titles), longest first where they share a prefix. */
export const PATTERN_TOKENS = ['YYYY', 'YY', 'MMMM', 'MMM', 'MM', 'M', 'DD', 'D', 'dddd', 'ddd'] as const
export type PatternToken = (typeof PATTERN_TOKENS)[number]
const TOKENS_BY_LENGTH = [...PATTERN_TOKENS].sort((a, b) => b.length - a.length)

export function patternTokenValue(token: PatternToken, d: Date, tag: string): string {
  switch (token) {
    case 'YYYY': return pad(d.getFullYear(), 4)
    case 'YY': return pad(d.getFullYear() % 100)
    case 'MMMM': return dtf(tag, { month: 'long' }).format(d)
    case 'MMM': return dtf(tag, { month: 'short' }).format(d)
    case 'MM': return pad(d.getMonth() + 1)
    case 'M': return String(d.getMonth() + 1)
    case 'DD': return pad(d.getDate())
    case 'D': return String(d.getDate())
    case 'dddd': return dtf(tag, { weekday: 'long' }).format(d)
    case 'ddd': return dtf(tag, { weekday: 'short' }).format(d)
  }
}

export type PatternResult =
  | { text: string }
  | { error: 'letter'; letter: string }
  | { error: 'bracket' }
  | { error: 'empty' }

/** Writes a date by a user pattern: tokens, literal text in [brackets], other characters as they are. */
export function formatPattern(date: Date, pattern: string, language: string = currentLanguage()): PatternResult {
  const tag = formatLocale(language)
  let out = ''
  let i = 0
  while (i < pattern.length) {
    const ch = pattern[i]
    if (ch === '[') {
      const end = pattern.indexOf(']', i + 1)
      if (end < 0) return { error: 'bracket' }
      out += pattern.slice(i + 1, end)
      i = end + 1
      continue
    }
    const token = TOKENS_BY_LENGTH.find((t) => pattern.startsWith(t, i))
    if (token) {
      out += patternTokenValue(token, date, tag)
      i += token.length
      continue
    }
    if (/[A-Za-z]/.test(ch)) return { error: 'letter', letter: ch }
    out += ch
    i++
  }
  return out.trim() ? { text: out } : { error: 'empty' }
}

function escapeRegExp(s: string): string {
  return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
}

/** Rewrites a typed time for parsing: day periods to "am"/"pm", the locale's separators and digits to ASCII. */
export function normaliseTimeText(text: string, language: string = currentLanguage()): string {
  const tag = formatLocale(language)
  const period = (hour: number) =>
    dtf(tag, { hour: 'numeric', hourCycle: 'h12' })
      .formatToParts(new Date(2026, 0, 1, hour))
      .find((p) => p.type === 'dayPeriod')?.value
  let s = text
  let mark = ''
  const pm = period(13)
  const am = period(1)
  const cut = (word: string) => {
    const re = new RegExp(escapeRegExp(word), 'i')
    if (!re.test(s)) return false
    s = s.replace(re, ' ')
    return true
  }
  if (pm && cut(pm)) mark = 'pm'
  else if (am && cut(am)) mark = 'am'
  const separators = new Set(
    dtf(tag, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' })
      .formatToParts(new Date(2026, 0, 1, 13, 45))
      .filter((p) => p.type === 'literal' && p.value.trim() && p.value.trim() !== ':')
      .map((p) => p.value.trim()),
  )
  for (const sep of separators) s = s.split(sep).join(' ')
  // Digits as the language writes them natively (before any Latin-digit override).
  const native = new Intl.NumberFormat(language, { useGrouping: false })
  for (let n = 0; n <= 9; n++) {
    const glyph = native.format(n)
    if (glyph !== String(n)) s = s.split(glyph).join(String(n))
  }
  return `${s.trim()} ${mark}`.trim()
}

/** "now", or minutes, hours or days ago in the language's short relative style. */
export function relativeTime(iso: string, now: Date = new Date()): string {
  const t = new Date(iso).getTime()
  if (Number.isNaN(t)) return iso
  const tag = formatLocale()
  const minutes = Math.floor((now.getTime() - t) / 60_000)
  if (minutes < 1) return new Intl.RelativeTimeFormat(tag, { numeric: 'auto', style: 'short' }).format(0, 'second')
  const rtf = new Intl.RelativeTimeFormat(tag, { numeric: 'always', style: 'short' })
  if (minutes < 60) return rtf.format(-minutes, 'minute')
  if (minutes < 24 * 60) return rtf.format(-Math.floor(minutes / 60), 'hour')
  return rtf.format(-Math.floor(minutes / (24 * 60)), 'day')
}

/** "yesterday", "today", "tomorrow", "in 3 days" … for a day offset. */
export function relativeDay(n: number): string {
  return new Intl.RelativeTimeFormat(formatLocale(), { numeric: 'auto' }).format(n, 'day')
}

export function capitalize(text: string, locale: string = formatLocale()): string {
  if (!text) return text
  const first = String.fromCodePoint(text.codePointAt(0)!)
  return first.toLocaleUpperCase(locale) + text.slice(first.length)
}

export function weekdayName(date: Date, width: 'short' | 'long' = 'long'): string {
  return dtf(formatLocale(), { weekday: width }).format(date)
}

/** A date whose weekday is n (0 Sunday … 6 Saturday). */
export function weekdayDate(n: number): Date {
  return new Date(2024, 0, 7 + (((n % 7) + 7) % 7), 12) // 7 January 2024 was a Sunday
}

/** Long month name; month is 0 (January) to 11. */
export function monthName(year: number, month: number): string {
  return dtf(formatLocale(), { month: 'long' }).format(new Date(year, month, 1, 12))
}

/** The narrow (one-letter) form of a month, 0 to 11. */
export function monthInitial(month: number): string {
  return dtf(formatLocale(), { month: 'narrow' }).format(new Date(2026, month, 1, 12))
}

/**
 * The first day of the week (0 Sunday … 6 Saturday): the setting unless "auto", else the
 * locale's own (`getWeekInfo()`, or the older `weekInfo` property WebKit has), else Monday.
 */
export function weekStartFor(language: string = currentLanguage(), setting: WeekStart = prefs.weekStart): number {
  if (setting !== 'auto') return WEEK_START_DAY[setting]
  try {
    const locale = new Intl.Locale(formatLocale(language)) as Intl.Locale & {
      getWeekInfo?: () => { firstDay?: number }
      weekInfo?: { firstDay?: number }
    }
    const first = locale.getWeekInfo?.().firstDay ?? locale.weekInfo?.firstDay
    // Intl counts Monday 1 … Sunday 7.
    if (typeof first === 'number' && first >= 1 && first <= 7) return first % 7
  } catch {
    /* an unknown tag: the default */
  }
  return 1
}
