// The texts of schedules: repeats, alerts and the one-line summary; the repeat and alert
// presets a schedule page offers, and the custom alert with its cap.
import { minutesOf, weekdayOf, weekOfMonth, isLastWeekOfMonth, type EventAlert, type RepeatRule, type Schedule } from '@/journal/schedule'

export type Translate = (key: string, options?: Record<string, unknown>) => string

/** Weekday names, dates and lists in the user's locale. */
export interface ScheduleFormat {
  locale: string
  weekday: (n: number) => string
  /** A day as day and month ("14 March"). */
  dayMonth: (day: string) => string
  /** A day as weekday and date. */
  weekdayDate: (day: string) => string
  date: (day: string) => string
  time: (time: string) => string
}

export function intlScheduleFormat(locale: string): ScheduleFormat {
  const at = (day: string) => new Date(Number(day.slice(0, 4)), Number(day.slice(5, 7)) - 1, Number(day.slice(8, 10)), 12)
  const f = (o: Intl.DateTimeFormatOptions) => new Intl.DateTimeFormat(locale, o)
  return {
    locale,
    weekday: (n) => f({ weekday: 'long' }).format(new Date(2024, 0, 7 + n, 12)),
    dayMonth: (day) => f({ day: 'numeric', month: 'long' }).format(at(day)),
    weekdayDate: (day) => f({ weekday: 'short', day: 'numeric', month: 'short' }).format(at(day)),
    date: (day) => f({ day: 'numeric', month: 'short', year: 'numeric' }).format(at(day)),
    time: (time) => f({ hour: 'numeric', minute: '2-digit' }).format(new Date(2024, 0, 1, Math.floor(minutesOf(time) / 60), minutesOf(time) % 60)),
  }
}

const WORKWEEK = [1, 2, 3, 4, 5]

export function repeatText(rule: RepeatRule, start: string, t: Translate, fmt: ScheduleFormat): string {
  let text: string
  if (rule.every === 'day') text = t('shell:repeat.daily', { count: rule.interval })
  else if (rule.every === 'week') {
    const days = rule.weekdays?.length ? [...new Set(rule.weekdays)].sort((a, b) => a - b) : [weekdayOf(start)]
    if (rule.interval === 1 && days.join() === WORKWEEK.join()) text = t('shell:repeat.weekdays')
    else {
      const list = new Intl.ListFormat(fmt.locale, { type: 'conjunction' }).format(days.map(fmt.weekday))
      text = t('shell:repeat.weekly', { count: rule.interval, days: list })
    }
  } else if (rule.every === 'month') {
    if (rule.monthly === 'weekday') {
      const nth = rule.nth ?? (weekOfMonth(start) === 5 ? -1 : weekOfMonth(start))
      text = t('shell:repeat.monthlyNth', { nth: t(`shell:repeat.nth.${nth === -1 ? 'last' : nth}`), weekday: fmt.weekday(weekdayOf(start)) })
    } else text = t('shell:repeat.monthlyDay', { day: Number(start.slice(8, 10)) })
  } else text = t('shell:repeat.yearly', { date: fmt.dayMonth(start) })
  if (rule.until) return t('shell:repeat.withUntil', { rule: text, date: fmt.date(rule.until) })
  if (rule.count) return t('shell:repeat.withCount', { rule: text, count: rule.count })
  return text
}

export function alertText(alert: EventAlert, t: Translate, fmt: ScheduleFormat): string {
  if ('days' in alert) {
    if (alert.days === 0) return t('shell:alerts.onDayAt', { time: fmt.time(alert.at) })
    return t('shell:alerts.daysBeforeAt', { count: alert.days, time: fmt.time(alert.at) })
  }
  const m = alert.before
  if (m === 0) return t('shell:alerts.atTime')
  if (m % 10_080 === 0) return t('shell:alerts.weeksBefore', { count: m / 10_080 })
  if (m % 1_440 === 0) return t('shell:alerts.daysBefore', { count: m / 1_440 })
  if (m % 60 === 0) return t('shell:alerts.hoursBefore', { count: m / 60 })
  return t('shell:alerts.minutesBefore', { count: m })
}

export function alertsText(alerts: readonly EventAlert[] | undefined, t: Translate, fmt: ScheduleFormat): string {
  if (!alerts?.length) return t('shell:alerts.none')
  const first = alertText(alerts[0], t, fmt)
  return alerts.length > 1 ? `${first} +${alerts.length - 1}` : first
}

/** Day (or span), time, repeat and alerts, joined by " · ". */
export function scheduleSummary(s: Schedule, t: Translate, fmt: ScheduleFormat): string {
  const day = s.end ? `${fmt.weekdayDate(s.day)} - ${fmt.weekdayDate(s.end)}` : fmt.weekdayDate(s.day)
  const time = s.time ? (s.timeEnd ? `${fmt.time(s.time)} - ${fmt.time(s.timeEnd)}` : fmt.time(s.time)) : t('shell:calendar.allDay')
  return [day, time, ...(s.repeat ? [repeatText(s.repeat, s.day, t, fmt)] : []), alertsText(s.alerts, t, fmt)].join(' · ')
}

// ---------------------------------------------------------------------------
// Presets

export type RepeatPreset = 'never' | 'daily' | 'weekdays' | 'weekly' | 'biweekly' | 'monthlyDay' | 'monthlyNth' | 'yearly'
export const REPEAT_PRESETS: readonly RepeatPreset[] = ['never', 'daily', 'weekdays', 'weekly', 'biweekly', 'monthlyDay', 'monthlyNth', 'yearly']

export function presetRule(preset: RepeatPreset, start: string): RepeatRule | null {
  switch (preset) {
    case 'never':
      return null
    case 'daily':
      return { every: 'day', interval: 1 }
    case 'weekdays':
      return { every: 'week', interval: 1, weekdays: WORKWEEK }
    case 'weekly':
      return { every: 'week', interval: 1 }
    case 'biweekly':
      return { every: 'week', interval: 2 }
    case 'monthlyDay':
      return { every: 'month', interval: 1, monthly: 'day' }
    case 'monthlyNth':
      return { every: 'month', interval: 1, monthly: 'weekday', nth: isLastWeekOfMonth(start) && weekOfMonth(start) >= 4 ? -1 : (weekOfMonth(start) as 1 | 2 | 3 | 4) }
    case 'yearly':
      return { every: 'year', interval: 1 }
  }
}

/** Same pattern: `until`, `count` and `skip` do not count; a weekly rule without weekdays has the start's. */
export function samePattern(a: RepeatRule, b: RepeatRule, start: string): boolean {
  const days = (r: RepeatRule) => (r.every === 'week' ? [...(r.weekdays?.length ? r.weekdays : [weekdayOf(start)])].sort().join() : '')
  const nth = (r: RepeatRule) => (r.every === 'month' && r.monthly === 'weekday' ? (r.nth ?? null) : null)
  return a.every === b.every && a.interval === b.interval && days(a) === days(b) && (a.monthly ?? 'day') === (b.monthly ?? 'day') && nth(a) === nth(b)
}

/** The preset marked for a rule, or null for a custom one. */
export function presetOf(rule: RepeatRule | undefined, start: string): RepeatPreset | null {
  if (!rule) return 'never'
  return REPEAT_PRESETS.find((p) => p !== 'never' && samePattern(presetRule(p, start)!, rule, start)) ?? null
}

/** The rule after choosing a preset: the current rule's end and skips stay; the matching preset changes nothing. */
export function applyPreset(current: RepeatRule | undefined, preset: RepeatPreset, start: string): RepeatRule | null {
  const next = presetRule(preset, start)
  if (!next) return null
  if (current && samePattern(current, next, start)) return current
  const out: RepeatRule = { ...next }
  if (current?.until) out.until = current.until
  if (current?.count) out.count = current.count
  if (current?.skip?.length) out.skip = current.skip
  return out
}

export const TIMED_ALERT_PRESETS = [0, 5, 10, 15, 30, 60, 120, 1_440, 2_880, 10_080] as const
export const ALL_DAY_ALERT_DAYS = [0, 1, 2, 7] as const
export const MAX_ALERTS = 5
/** The longest alert an item keeps: 4 weeks before. */
export const MAX_BEFORE_MINUTES = 40_320

export function allDayPresets(existing: readonly EventAlert[] | undefined): EventAlert[] {
  const at = existing?.find((a): a is { days: number; at: string } => 'days' in a)?.at ?? '09:00'
  return ALL_DAY_ALERT_DAYS.map((days) => ({ days, at }))
}

const orderOf = (a: EventAlert) => ('before' in a ? a.before : a.days * 1_440 + (1_440 - minutesOf(a.at)))

export function sortAlerts(alerts: readonly EventAlert[]): EventAlert[] {
  return [...alerts].sort((a, b) => orderOf(a) - orderOf(b))
}

export const sameAlert = (a: EventAlert, b: EventAlert): boolean =>
  'before' in a ? 'before' in b && a.before === b.before : 'days' in b && a.days === b.days && a.at === b.at

export type AlertUnit = 'minutes' | 'hours' | 'days' | 'weeks'
const UNIT_MINUTES: Record<AlertUnit, number> = { minutes: 1, hours: 60, days: 1_440, weeks: 10_080 }

/**
 * The custom alert: n (0–999) of a unit. Timed alerts stop at 4 weeks (`capped` says so);
 * all-day ones at 28 days, at the chosen time or 09:00.
 */
export function customAlert(n: number, unit: AlertUnit, allDay: boolean, time?: string): { alert: EventAlert; capped: boolean } | null {
  if (!Number.isInteger(n) || n < 0 || n > 999) return null
  if (allDay) {
    const days = unit === 'weeks' ? n * 7 : unit === 'days' ? n : null
    if (days === null) return null
    const at = time && /^([01]\d|2[0-3]):[0-5]\d$/.test(time) ? time : '09:00'
    return { alert: { days: Math.min(28, days), at }, capped: days > 28 }
  }
  const before = n * UNIT_MINUTES[unit]
  return { alert: { before: Math.min(MAX_BEFORE_MINUTES, before) }, capped: before > MAX_BEFORE_MINUTES }
}
