// The schedule of an item (day, end day, times, repeat rule, alerts) kept in its
// `trackers`, and the repeat engine that turns a repeating schedule into days.
//
// Day arithmetic works on UTC day numbers only, never on local Date values, so
// every answer is the same in every time zone and across daylight-saving changes.

export type Trackers = Record<string, unknown>

/** The schedule keys of `trackers`, in their order. */
export const SCHEDULE_KEYS = ['journalDate', 'dateEnd', 'time', 'timeEnd', 'repeat', 'alerts', 'detachedFrom'] as const

// ---------------------------------------------------------------------------
// Days and times

const DAY_FORM = /^\d{4}-\d{2}-\d{2}$/
const TIME_FORM = /^([01]\d|2[0-3]):[0-5]\d$/
export const LAST_DAY = '9999-12-31'

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v)
const isWhole = (v: unknown, lo: number, hi: number): v is number => Number.isInteger(v) && (v as number) >= lo && (v as number) <= hi

// Days since 1970-01-01 of a Gregorian date, and back (proleptic, any year).
function daysFromCivil(y: number, m: number, d: number): number {
  const yy = m <= 2 ? y - 1 : y
  const era = Math.floor(yy / 400)
  const yoe = yy - era * 400
  const doy = Math.floor((153 * (m > 2 ? m - 3 : m + 9) + 2) / 5) + d - 1
  return era * 146_097 + yoe * 365 + Math.floor(yoe / 4) - Math.floor(yoe / 100) + doy - 719_468
}

function civilFromDays(n: number): [number, number, number] {
  const z = n + 719_468
  const era = Math.floor(z / 146_097)
  const doe = z - era * 146_097
  const yoe = Math.floor((doe - Math.floor(doe / 1_460) + Math.floor(doe / 36_524) - Math.floor(doe / 146_096)) / 365)
  const doy = doe - (365 * yoe + Math.floor(yoe / 4) - Math.floor(yoe / 100))
  const mp = Math.floor((5 * doy + 2) / 153)
  const d = doy - Math.floor((153 * mp + 2) / 5) + 1
  const m = mp < 10 ? mp + 3 : mp - 9
  return [yoe + era * 400 + (m <= 2 ? 1 : 0), m, d]
}

const isLeap = (y: number) => (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0
const monthLength = (y: number, m: number) => (m === 2 ? (isLeap(y) ? 29 : 28) : [4, 6, 9, 11].includes(m) ? 30 : 31)
const weekdayOfNumber = (n: number) => (((n + 4) % 7) + 7) % 7
const pad = (n: number, width = 2) => String(n).padStart(width, '0')

/** Days since 1970-01-01. */
export function dayNumber(day: string): number {
  return daysFromCivil(Number(day.slice(0, 4)), Number(day.slice(5, 7)), Number(day.slice(8, 10)))
}

export function dayFromNumber(n: number): string {
  const [y, m, d] = civilFromDays(n)
  return `${pad(y, 4)}-${pad(m)}-${pad(d)}`
}

export const addDays = (day: string, n: number): string => dayFromNumber(dayNumber(day) + n)

/** 0 Sunday to 6 Saturday. */
export const weekdayOf = (day: string): number => weekdayOfNumber(dayNumber(day))

/** A "YYYY-MM-DD" text of a day that exists ("2023-02-30" does not). */
export function isDay(value: unknown): value is string {
  return typeof value === 'string' && DAY_FORM.test(value) && dayFromNumber(dayNumber(value)) === value
}

/** "HH:MM" on the 24-hour clock. */
export function isTime(value: unknown): value is string {
  return typeof value === 'string' && TIME_FORM.test(value)
}

export const minutesOf = (time: string): number => Number(time.slice(0, 2)) * 60 + Number(time.slice(3, 5))

/** The time of a minute count, modulo a day (negative counts wrap forwards). */
export function timeOfMinutes(m: number): string {
  const v = ((Math.round(m) % 1_440) + 1_440) % 1_440
  return `${pad(Math.floor(v / 60))}:${pad(v % 60)}`
}

/** 1 for days 1–7 of the month, 2 for 8–14, … 5 for 29–31. */
export const weekOfMonth = (day: string): number => Math.floor((Number(day.slice(8, 10)) - 1) / 7) + 1

export function isLastWeekOfMonth(day: string): boolean {
  return Number(day.slice(8, 10)) + 7 > monthLength(Number(day.slice(0, 4)), Number(day.slice(5, 7)))
}

/** "9", "9.30pm", "12am", "0930", "14h", "9 h 30" → "HH:MM"; anything else → null. */
export function parseTimeInput(text: string): string | null {
  const s = text.trim().toLowerCase()
  let hour: number
  let minute = 0
  if (/^\d{4}$/.test(s)) {
    hour = Number(s.slice(0, 2))
    minute = Number(s.slice(2))
  } else {
    const m = /^(\d{1,2})(?:(?::|\.|h| h )(\d{2})|h)?\s*(a\.m\.|p\.m\.|am|pm|a|p)?$/.exec(s)
    if (!m) return null
    hour = Number(m[1])
    if (m[2] !== undefined) minute = Number(m[2])
    if (m[3]) {
      if (hour < 1 || hour > 12) return null
      if (m[3][0] === 'p' && hour !== 12) hour += 12
      if (m[3][0] === 'a' && hour === 12) hour = 0
    }
  }
  if (hour > 23 || minute > 59) return null
  return `${pad(hour)}:${pad(minute)}`
}

// ---------------------------------------------------------------------------
// Repeat rules and alerts

export const REPEAT_EVERY = ['day', 'week', 'month', 'year'] as const
export type RepeatEvery = (typeof REPEAT_EVERY)[number]
export const REPEAT_NTH = [1, 2, 3, 4, -1] as const

export interface RepeatRule {
  every: RepeatEvery
  /** Every n-th period, 1 to 999. */
  interval: number
  /** 0 Sunday to 6 Saturday; weekly rules. */
  weekdays?: readonly number[]
  monthly?: 'day' | 'weekday'
  /** Week of the month for monthly "weekday" rules; −1 the last. */
  nth?: (typeof REPEAT_NTH)[number]
  /** Last day on which an occurrence may fall. */
  until?: string
  /** Occurrences in all, the start included. */
  count?: number
  /** Occurrences left out; they still count towards `count`. */
  skip?: readonly string[]
}

export type EventAlert = { before: number } | { days: number; at: string }

export function isRepeatRule(value: unknown): value is RepeatRule {
  if (!isObject(value)) return false
  const r = value
  return (
    (REPEAT_EVERY as readonly unknown[]).includes(r.every) &&
    isWhole(r.interval, 1, 999) &&
    (r.weekdays === undefined ||
      (Array.isArray(r.weekdays) && r.weekdays.length > 0 && r.weekdays.every((w) => isWhole(w, 0, 6)))) &&
    (r.monthly === undefined || r.monthly === 'day' || r.monthly === 'weekday') &&
    (r.nth === undefined || (REPEAT_NTH as readonly unknown[]).includes(r.nth)) &&
    (r.until === undefined || isDay(r.until)) &&
    (r.count === undefined || (Number.isInteger(r.count) && (r.count as number) >= 1)) &&
    (r.skip === undefined || (Array.isArray(r.skip) && r.skip.every(isDay)))
  )
}

/** Minutes before the start (at most 28 days), or days before the day at a time. */
export function isEventAlert(value: unknown): value is EventAlert {
  if (!isObject(value)) return false
  if ('before' in value) return isWhole(value.before, 0, 40_320)
  return isWhole(value.days, 0, 28) && isTime(value.at)
}

const validAlerts = (v: unknown): EventAlert[] => (Array.isArray(v) ? v.slice(0, 5).filter(isEventAlert) : [])

const uniqueSorted = <T extends string | number>(values: readonly T[]): T[] =>
  [...new Set(values)].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))

// ---------------------------------------------------------------------------
// Repeat engine

/** The walk gives up after this many periods; what it found so far stands. */
export const MAX_PERIODS = 20_000
const LAST_DAY_NUMBER = dayNumber(LAST_DAY)
const FIRST_DAY_NUMBER = dayNumber('0000-01-01')

let walked = 0

/** Periods the engine has walked since the page loaded (for measurements and tests). */
export const walkedPeriods = (): number => walked

interface Plan {
  rule: RepeatRule
  start: number
  y: number
  m: number
  d: number
  /** Sorted distinct weekdays of a weekly rule. */
  weekdays: number[]
  /** The week of the month of a monthly "weekday" rule. */
  nth: number
  byWeekday: boolean
  until: number | null
  count: number | null
  skip: Set<number>
}

function planOf(start: string, rule: RepeatRule): Plan {
  const n = dayNumber(start)
  const [y, m, d] = civilFromDays(n)
  const week = Math.floor((d - 1) / 7) + 1
  return {
    rule,
    start: n,
    y,
    m,
    d,
    weekdays: rule.weekdays?.length ? uniqueSorted(rule.weekdays) : [weekdayOfNumber(n)],
    nth: rule.nth ?? (week === 5 ? -1 : week),
    byWeekday: rule.monthly === 'weekday',
    until: rule.until !== undefined ? dayNumber(rule.until) : null,
    count: rule.count ?? null,
    skip: new Set((rule.skip ?? []).map(dayNumber)),
  }
}

const sundayOf = (n: number) => n - weekdayOfNumber(n)

/** The nth (−1: last) given weekday of a month, or null when there is none. */
function nthWeekday(y: number, m: number, weekday: number, nth: number): number | null {
  const first = daysFromCivil(y, m, 1)
  const length = monthLength(y, m)
  if (nth === -1) {
    const last = first + length - 1
    return last - ((weekdayOfNumber(last) - weekday + 7) % 7)
  }
  const day = first + ((weekday - weekdayOfNumber(first) + 7) % 7) + (nth - 1) * 7
  return day < first + length ? day : null
}

/** Candidate days of period k, ascending. */
function periodDays(p: Plan, k: number): number[] {
  const step = k * p.rule.interval
  switch (p.rule.every) {
    case 'day':
      return [p.start + step]
    case 'week': {
      const sunday = sundayOf(p.start) + step * 7
      return p.weekdays.map((w) => sunday + w)
    }
    case 'month': {
      const index = p.y * 12 + (p.m - 1) + step
      const y = Math.floor(index / 12)
      const m = index - y * 12 + 1
      if (p.byWeekday) {
        const day = nthWeekday(y, m, weekdayOfNumber(p.start), p.nth)
        return day === null ? [] : [day]
      }
      return p.d <= monthLength(y, m) ? [daysFromCivil(y, m, p.d)] : []
    }
    case 'year': {
      const y = p.y + step
      return p.d <= monthLength(y, p.m) ? [daysFromCivil(y, p.m, p.d)] : []
    }
  }
}

function periodsBetween(p: Plan, n: number): number {
  switch (p.rule.every) {
    case 'day':
      return n - p.start
    case 'week':
      return Math.floor((sundayOf(n) - sundayOf(p.start)) / 7)
    case 'month': {
      const [y, m] = civilFromDays(n)
      return (y - p.y) * 12 + (m - p.m)
    }
    case 'year':
      return civilFromDays(n)[0] - p.y
  }
}

const gcd = (a: number, b: number): number => (b === 0 ? a : gcd(b, a % b))

/**
 * How many of k = 1…last satisfy `has`, where `has` repeats with a cycle of
 * `cycle` units and k advances `interval` units: whole cycles are counted at once.
 */
function countCyclic(last: number, interval: number, cycle: number, has: (k: number) => boolean): number {
  if (last <= 0) return 0
  const period = cycle / gcd(interval, cycle)
  const rest = last % period
  let perPeriod = 0
  let inRest = 0
  for (let k = 1; k <= period; k++) {
    if (!has(k)) continue
    perPeriod++
    if (k <= rest) inRest++
  }
  return Math.floor(last / period) * perPeriod + inRest
}

/** Occurrences in periods 0 … n − 1, skips included (n ≥ 1). */
function countThrough(p: Plan, n: number): number {
  let c = 1 + periodDays(p, 0).filter((d) => d > p.start).length
  const i = p.rule.interval
  if (p.rule.every === 'month' && !p.byWeekday && p.d > 28) {
    // The month pattern repeats every 400 years (4,800 months).
    const base = p.y * 12 + (p.m - 1)
    c += countCyclic(n - 1, i, 4_800, (k) => {
      const index = base + k * i
      const y = Math.floor(index / 12)
      return p.d <= monthLength(y, index - y * 12 + 1)
    })
  } else if (p.rule.every === 'year' && p.m === 2 && p.d === 29) {
    c += countCyclic(n - 1, i, 400, (k) => isLeap(p.y + k * i))
  } else {
    c += (n - 1) * (p.rule.every === 'week' ? p.weekdays.length : 1)
  }
  return c
}

/** The period to start from for a window that begins on day n: the one before it. */
const jumpTo = (p: Plan, n: number): number => Math.max(0, Math.floor(periodsBetween(p, n) / p.rule.interval) - 1)

/** Occurrences from … to (day numbers), at most `limit` of them. */
function walk(p: Plan, from: number, to: number, limit = Infinity): number[] {
  const out: number[] = []
  if (to < from) return out
  // Nothing occurs after 9999-12-31: a later day has no text.
  const end = Math.min(p.until ?? LAST_DAY_NUMBER, to, LAST_DAY_NUMBER)
  const s = from > p.start ? jumpTo(p, from) : 0
  let c = 0
  if (s > 0 && p.count !== null) {
    c = countThrough(p, s)
    if (c >= p.count) return out
  }
  if (s === 0) {
    if (p.start > end) return out
    c = 1
    if (from <= p.start && !p.skip.has(p.start)) out.push(p.start)
    if (p.count === 1 || out.length >= limit) return out
  }
  for (let k = s; k < s + MAX_PERIODS; k++) {
    walked++
    for (const day of periodDays(p, k)) {
      if (day <= p.start) continue
      if (day > end) return out
      c++
      if (p.count !== null && c > p.count) return out
      if (day >= from && !p.skip.has(day)) {
        out.push(day)
        if (out.length >= limit) return out
      }
    }
  }
  return out
}

/** Occurrences before day n, skips included, capped by `count`. */
function countBefore(p: Plan, day: number): number {
  // Nothing occurs after `until`: count up to the day after it at most.
  const n = p.until !== null ? Math.min(day, p.until + 1) : day
  if (n <= p.start) return 0
  const s = jumpTo(p, n)
  let c = s > 0 ? countThrough(p, s) : 1
  const cap = (v: number) => (p.count !== null ? Math.min(v, p.count) : v)
  for (let k = s; k < s + MAX_PERIODS; k++) {
    walked++
    for (const d of periodDays(p, k)) {
      if (d <= p.start) continue
      if (d >= n) return cap(c)
      c++
      if (p.count !== null && c >= p.count) return p.count
    }
  }
  return cap(c)
}

function lastOccurrence(p: Plan): number | null {
  let limit = p.count ?? Infinity
  if (p.until !== null && p.until < LAST_DAY_NUMBER) limit = Math.min(limit, p.until < p.start ? 0 : countBefore(p, p.until + 1))
  if (limit === Infinity) return null
  if (limit <= 1) return p.start
  // The first day before which `limit` occurrences lie: double the distance, then bisect.
  let lo = p.start
  let hi = p.start
  for (let distance = 1; ; distance *= 2) {
    const probe = Math.min(p.start + distance, LAST_DAY_NUMBER)
    if (countBefore(p, probe) >= limit) {
      hi = probe
      break
    }
    if (probe === LAST_DAY_NUMBER) return null
    lo = probe
  }
  while (hi - lo > 1) {
    const mid = Math.floor((lo + hi) / 2)
    if (countBefore(p, mid) >= limit) hi = mid
    else lo = mid
  }
  return hi - 1
}

const ruleOrNull = (rule: unknown): RepeatRule | null => (isRepeatRule(rule) ? rule : null)

/** The occurrence days from … to, ascending. Without a (valid) rule: the start alone, when inside. */
export function occurrencesBetween(start: string, rule: RepeatRule | null | undefined, from: string, to: string): string[] {
  if (to < from) return []
  const r = ruleOrNull(rule)
  if (!r) return from <= start && start <= to ? [start] : []
  return walk(planOf(start, r), dayNumber(from), dayNumber(to)).map(dayFromNumber)
}

/** How many occurrences fall before the day (skipped ones included), capped by `count`. */
export function occurrencesBefore(start: string, rule: RepeatRule, day: string): number {
  const r = ruleOrNull(rule)
  if (!r) return day > start ? 1 : 0
  return countBefore(planOf(start, r), dayNumber(day))
}

/** The last occurrence day, or null when the rule never ends. */
export function repeatEnd(start: string, rule: RepeatRule): string | null {
  const r = ruleOrNull(rule)
  if (!r) return start
  const last = lastOccurrence(planOf(start, r))
  return last === null ? null : dayFromNumber(last)
}

const NEXT_WINDOWS = [62, 248, 992, 3_968]

/** The first occurrence on or after `from`, or null. */
export function nextOccurrence(start: string, rule: RepeatRule | null | undefined, from: string): string | null {
  const r = ruleOrNull(rule)
  const f = dayNumber(from)
  if (!r) {
    const s = dayNumber(start)
    return s >= f && s <= f + NEXT_WINDOWS[0] ? start : null
  }
  const p = planOf(start, r)
  let done = f - 1
  for (const w of NEXT_WINDOWS) {
    const [hit] = walk(p, done + 1, f + w, 1)
    if (hit !== undefined) return dayFromNumber(hit)
    done = f + w
  }
  // Rules with long gaps (every 11 years, 29 February every 3 years) reach past
  // the windows: one more search up to the rule's end.
  const [hit] = walk(p, f, lastOccurrence(p) ?? LAST_DAY_NUMBER, 1)
  return hit === undefined ? null : dayFromNumber(hit)
}

// ---------------------------------------------------------------------------
// Schedules

export interface Schedule {
  day: string
  end?: string
  time?: string
  timeEnd?: string
  repeat?: RepeatRule
  alerts?: EventAlert[]
}

const MAX_SPAN = 366

const endWithin = (end: unknown, day: unknown): end is string =>
  isDay(end) && isDay(day) && end > day && dayNumber(end) - dayNumber(day) <= MAX_SPAN

/** The schedule of an item, or null when it has no day. */
export function scheduleOf(trackers: Trackers | null | undefined, type: string | undefined, dayOverride?: string): Schedule | null {
  const t = trackers ?? {}
  const day = dayOverride || (isDay(t.journalDate) ? t.journalDate : null)
  if (!day) return null
  const out: Schedule = { day }
  if (type !== 'journal' && endWithin(t.dateEnd, day)) out.end = t.dateEnd
  if (isTime(t.time)) out.time = t.time
  if (out.time && isTime(t.timeEnd) && t.timeEnd !== out.time) out.timeEnd = t.timeEnd
  if (type === 'event' && isRepeatRule(t.repeat)) out.repeat = t.repeat
  const alerts = validAlerts(t.alerts)
  if (alerts.length) out.alerts = alerts
  return out
}

export interface ScheduledRow {
  type?: string
  deleted?: number
  trashed?: number
  trackers?: Trackers
}

const SCHEDULED_TYPES = ['event', 'note', 'task']

/** A live event, note or task (not deleted, not in the trash) that has a schedule. */
export function isScheduled(row: ScheduledRow): boolean {
  const type = row.type ?? 'note'
  return !row.deleted && !row.trashed && SCHEDULED_TYPES.includes(type) && scheduleOf(row.trackers, type) !== null
}

/** Days from the schedule's day to its end (0 without an end). */
export const spanDays = (s: Schedule): number => (s.end ? dayNumber(s.end) - dayNumber(s.day) : 0)

/**
 * A copy of the trackers with every invalid schedule member removed. An invalid
 * `journalDate` stays where it is: schedules are read through `scheduleOf`.
 */
export function normalizeSchedule(trackers: Trackers, type = 'note'): Trackers {
  const out: Trackers = { ...trackers }
  if ('dateEnd' in out && !endWithin(out.dateEnd, out.journalDate)) delete out.dateEnd
  if ('time' in out && !isTime(out.time)) delete out.time
  if ('timeEnd' in out && !(isTime(out.timeEnd) && isTime(out.time) && out.timeEnd !== out.time)) delete out.timeEnd
  if ('alerts' in out) {
    const alerts = validAlerts(out.alerts)
    if (alerts.length) out.alerts = alerts
    else delete out.alerts
  }
  if ('repeat' in out && !(type === 'event' && isRepeatRule(out.repeat))) delete out.repeat
  if ('detachedFrom' in out && typeof out.detachedFrom !== 'string') delete out.detachedFrom
  return out
}

export interface SchedulePatch {
  day?: string
  end?: string
  time?: string
  timeEnd?: string
  repeat?: RepeatRule
  alerts?: EventAlert[]
}

const PATCH_KEYS = { end: 'dateEnd', time: 'time', timeEnd: 'timeEnd', repeat: 'repeat', alerts: 'alerts' } as const

/** The trackers with a schedule patch applied; a member present as undefined removes its key. */
export function withSchedule(trackers: Trackers | null | undefined, type: string, patch: SchedulePatch): Trackers {
  const out: Trackers = { ...(trackers ?? {}) }
  if ('day' in patch) {
    if (patch.day === undefined) delete out.journalDate
    else if (patch.day) out.journalDate = patch.day
  }
  for (const [member, key] of Object.entries(PATCH_KEYS) as [keyof typeof PATCH_KEYS, string][]) {
    if (!(member in patch)) continue
    const value = patch[member]
    if (value === undefined || (member === 'alerts' && Array.isArray(value) && value.length === 0)) delete out[key]
    else out[key] = value
  }
  return normalizeSchedule(out, type)
}

/**
 * The rule moved by some days: skips and `until` with it, weekdays turned. Days
 * pushed past the calendar's ends stay valid: an `until` stops at its edge and
 * a skip that can no longer occur is dropped, so the rule itself survives.
 */
function shiftedRule(rule: RepeatRule, days: number): RepeatRule {
  const out: RepeatRule = { ...rule }
  if (rule.skip) out.skip = rule.skip.map((d) => addDays(d, days)).filter(isDay)
  if (rule.until) out.until = dayFromNumber(Math.min(Math.max(dayNumber(rule.until) + days, FIRST_DAY_NUMBER), LAST_DAY_NUMBER))
  if (rule.weekdays) out.weekdays = uniqueSorted(rule.weekdays.map((w) => (((w + days) % 7) + 7) % 7))
  return out
}

export interface OccurrenceChange {
  shiftDays?: number
  end?: string | null
  time?: string | null
  timeEnd?: string | null
  alerts?: EventAlert[] | null
  repeat?: RepeatRule | null
}

/** The trackers after a date or time edit made on one shown occurrence. */
export function withJournalDay(trackers: Trackers | null | undefined, type: string, occurrenceDay: string, change: OccurrenceChange): Trackers {
  const out: Trackers = { ...(trackers ?? {}) }
  const base = isDay(out.journalDate) ? out.journalDate : occurrenceDay
  const span = isDay(out.dateEnd) ? dayNumber(out.dateEnd) - dayNumber(base) : 0
  // Only a whole number of days that keeps the day a day moves it; anything else would leave no day behind.
  const shift = Number.isInteger(change.shiftDays) && isDay(addDays(base, change.shiftDays!)) ? change.shiftDays! : 0
  let start = base
  if (shift) {
    start = addDays(base, shift)
    out.journalDate = start
    if (isDay(out.dateEnd)) out.dateEnd = addDays(start, span)
    if (isRepeatRule(out.repeat)) out.repeat = shiftedRule(out.repeat, shift)
  }
  if ('end' in change) {
    const distance = change.end ? dayNumber(change.end) - dayNumber(addDays(occurrenceDay, shift)) : 0
    if (distance > 0) out.dateEnd = addDays(start, distance)
    else delete out.dateEnd
  }
  if ('time' in change) {
    if (change.time === null || change.time === undefined) {
      delete out.time
      delete out.timeEnd
    } else {
      if (!('timeEnd' in change) && isTime(out.time) && isTime(out.timeEnd)) {
        const length = (minutesOf(out.timeEnd) - minutesOf(out.time) + 1_440) % 1_440
        out.timeEnd = timeOfMinutes(minutesOf(change.time) + length)
      }
      out.time = change.time
    }
  }
  if ('timeEnd' in change) {
    if (change.timeEnd) out.timeEnd = change.timeEnd
    else delete out.timeEnd
  }
  if ('alerts' in change) {
    if (change.alerts?.length) out.alerts = change.alerts
    else delete out.alerts
  }
  if ('repeat' in change) {
    if (!change.repeat) delete out.repeat
    else {
      const skips = uniqueSorted([...(change.repeat.skip ?? []), ...(isRepeatRule(out.repeat) ? (out.repeat.skip ?? []) : [])])
      out.repeat = skips.length ? { ...change.repeat, skip: skips } : change.repeat
    }
  }
  return normalizeSchedule(out, type)
}

/** The item's day when its repeating schedule has an occurrence on it, else null. */
export function occursOn(trackers: Trackers | null | undefined, type: string | undefined, day: string): string | null {
  const s = scheduleOf(trackers, type)
  if (!s?.repeat) return null
  return occurrencesBetween(s.day, s.repeat, day, day).length ? day : null
}

/** Detaches one occurrence of a repeating event as an event of its own. */
export function skipOccurrence(
  trackers: Trackers,
  seriesId: string,
  day: string,
): { seriesRepeat: RepeatRule; copyTrackers: Trackers } | null {
  const s = scheduleOf(trackers, 'event')
  if (!s?.repeat) return null
  const seriesRepeat: RepeatRule = { ...s.repeat, skip: uniqueSorted([...(s.repeat.skip ?? []), day]) }
  const copy: Trackers = { ...trackers, journalDate: day, detachedFrom: seriesId }
  delete copy.ics
  delete copy.repeat
  const span = spanDays(s)
  if (span > 0) copy.dateEnd = addDays(day, span)
  return { seriesRepeat, copyTrackers: normalizeSchedule(copy, 'event') }
}

/** Ends a repeating event before the day and starts a new series on it. */
export function splitRepeatAt(trackers: Trackers, day: string): { seriesRepeat: RepeatRule; restTrackers: Trackers } | null {
  const s = scheduleOf(trackers, 'event')
  if (!s?.repeat || !(day > s.day)) return null
  const rule = s.repeat
  const seriesRepeat: RepeatRule = { ...rule, until: addDays(day, -1) }
  delete seriesRepeat.count
  const before = (rule.skip ?? []).filter((d) => d < day)
  if (before.length) seriesRepeat.skip = before
  else delete seriesRepeat.skip
  const restRule: RepeatRule = { ...rule }
  if (rule.count !== undefined) restRule.count = Math.max(1, rule.count - occurrencesBefore(s.day, rule, day))
  const after = (rule.skip ?? []).filter((d) => d >= day)
  if (after.length) restRule.skip = after
  else delete restRule.skip
  const rest: Trackers = { ...trackers, journalDate: day, repeat: restRule }
  delete rest.ics
  delete rest.detachedFrom
  const span = spanDays(s)
  if (span > 0) rest.dateEnd = addDays(day, span)
  else delete rest.dateEnd
  return { seriesRepeat, restTrackers: normalizeSchedule(rest, 'event') }
}
