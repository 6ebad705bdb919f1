// The pending reminders: which alerts of which items fall due when, over a window of days
// around today, as moments of the local clock. Pure: the caller passes the time, the
// snoozes and the texts.
import { localDay } from '@/i18n/intlFormat'
import { addDays, dayNumber, isDay, minutesOf, occurrencesBetween, type EventAlert, type Schedule } from '@/journal/schedule'

export const REMINDER_PLATFORM = 'desktop'
export const REMINDER_LIMIT = 64
/** A reminder this late still rings; one later is dropped. */
export const LATE_MS = 60_000
export const WINDOW_BEFORE_DAYS = 28
export const WINDOW_AFTER_DAYS = 400
export const ALL_DAY_START = '09:00'
export const CHECK_IN_ID = 'check-in'

export interface ReminderSource {
  id: string
  schedule: Schedule
  title: string
  folder?: string
  /** Its title never appears in a notification. */
  gated: boolean
  /** A contact's birthday: the month (1–12) and day replace the schedule's days. */
  birthday?: { month: number; day: number }
}

export interface ReminderTexts {
  /** Plain title. */
  reminder: string
  untitled: string
  checkIn: string
  medication: string
  /** The occurrence's start: `timed` with a time of day, `today` on today's occurrence. */
  when: (startsAt: number, opts: { timed: boolean; today: boolean }) => string
  time: (at: number) => string
}

export interface PendingReminder {
  key: string
  nid: number
  itemId: string
  occurrence: string
  at: number
  startsAt: number
  title: string
  body: string
  plain: boolean
  locked: { title: string; body: string }
}

export const isMedicationId = (id: string): boolean => id.startsWith('medication:')

export function alertCode(alert: EventAlert): string {
  return 'before' in alert ? `b${alert.before}` : `d${alert.days}@${alert.at}`
}

export function alertOfCode(code: string): EventAlert | null {
  let m = /^b(\d+)$/.exec(code)
  if (m) return { before: Number(m[1]) }
  m = /^d(\d+)@(\d\d:\d\d)$/.exec(code)
  return m ? { days: Number(m[1]), at: m[2] } : null
}

export const reminderKey = (itemId: string, day: string, alert: EventAlert): string => `${itemId}|${day}|${alertCode(alert)}`

/** Item id, occurrence day and alert code of a key; item ids may hold "|" only before the last two parts. */
export function splitKey(key: string): { itemId: string; occurrence: string; code: string } | null {
  const last = key.lastIndexOf('|')
  const mid = key.lastIndexOf('|', last - 1)
  if (mid <= 0) return null
  const occurrence = key.slice(mid + 1, last)
  return isDay(occurrence) ? { itemId: key.slice(0, mid), occurrence, code: key.slice(last + 1) } : null
}

/** A positive 31-bit number for the key: its 32-bit FNV-1a hash shifted right by one bit, never 0. */
export function reminderNid(key: string): number {
  let h = 2166136261
  for (const byte of new TextEncoder().encode(key)) {
    h ^= byte
    h = Math.imul(h, 16777619) >>> 0
  }
  return h >>> 1 || 1
}

/**
 * The local moment of a wall-clock time on a day. A time the clocks jumped over is the
 * moment they jumped; a time they passed twice is the first of its two moments.
 */
export function localMoment(day: string, time: string): number {
  const y = Number(day.slice(0, 4))
  const mo = Number(day.slice(5, 7)) - 1
  const d = Number(day.slice(8, 10))
  const minutes = minutesOf(time)
  const date = new Date(y, mo, d, Math.floor(minutes / 60), minutes % 60)
  let t = date.getTime()
  const wanted = Math.floor(minutes / 60) * 60 + (minutes % 60)
  if (date.getHours() * 60 + date.getMinutes() === wanted && date.getDate() === d) return t
  // Inside a gap: back minute by minute while the offset stays that of the invalid result.
  const offset = date.getTimezoneOffset()
  while (new Date(t - 60_000).getTimezoneOffset() === offset) t -= 60_000
  return t
}

/** The local start of an occurrence: its time, or 00:00. */
export const startOf = (schedule: Schedule, day: string): number => localMoment(day, schedule.time ?? '00:00')

/** When an alert of an occurrence falls due. */
export function alertMoment(schedule: Schedule, day: string, alert: EventAlert): number {
  if ('days' in alert) return localMoment(addDays(day, -alert.days), alert.at)
  return localMoment(day, schedule.time ?? ALL_DAY_START) - alert.before * 60_000
}

/** The birthday's days inside the window: 29 February is 28 February in other years. */
export function birthdayDays(birthday: { month: number; day: number }, from: string, to: string): string[] {
  const out: string[] = []
  const pad = (n: number) => String(n).padStart(2, '0')
  for (let y = Number(from.slice(0, 4)); y <= Number(to.slice(0, 4)); y++) {
    let d = birthday.day
    const length = new Date(Date.UTC(y, birthday.month, 0)).getUTCDate()
    if (birthday.month === 2 && d === 29 && length === 28) d = 28
    if (d > length) continue
    const day = `${y}-${pad(birthday.month)}-${pad(d)}`
    if (day >= from && day <= to) out.push(day)
  }
  return out
}

export interface ComputeOptions {
  /** `reminderTitles`: titles may reach the notification. */
  titles: boolean
  appLock: boolean
  limit?: number
}

function textsOf(source: ReminderSource, day: string, startsAt: number, today: string, texts: ReminderTexts, opts: ComputeOptions) {
  if (source.id === CHECK_IN_ID) return { title: texts.checkIn, body: '', plain: true }
  if (isMedicationId(source.id)) return { title: texts.medication, body: texts.time(startsAt), plain: true }
  const when = texts.when(startsAt, { timed: source.schedule.time !== undefined, today: day === today })
  if (!opts.titles || opts.appLock || source.gated) return { title: texts.reminder, body: when, plain: true }
  return {
    title: source.title.trim() || texts.untitled,
    body: source.folder ? `${when} · ${source.folder}` : when,
    plain: false,
  }
}

function lockedOf(source: ReminderSource, startsAt: number, day: string, today: string, texts: ReminderTexts) {
  if (source.id === CHECK_IN_ID) return { title: texts.checkIn, body: '' }
  if (isMedicationId(source.id)) return { title: texts.medication, body: texts.time(startsAt) }
  return { title: texts.reminder, body: texts.when(startsAt, { timed: source.schedule.time !== undefined, today: day === today }) }
}

function entryOf(source: ReminderSource, day: string, alert: EventAlert, at: number, today: string, texts: ReminderTexts, opts: ComputeOptions): PendingReminder {
  const key = reminderKey(source.id, day, alert)
  const startsAt = startOf(source.schedule, day)
  return {
    key,
    nid: reminderNid(key),
    itemId: source.id,
    occurrence: day,
    at,
    startsAt,
    ...textsOf(source, day, startsAt, today, texts, opts),
    locked: lockedOf(source, startsAt, day, today, texts),
  }
}

/** The pending reminders, earliest first, at most `limit` (64). */
export function computeReminders(
  sources: readonly ReminderSource[],
  now: number,
  snoozes: Readonly<Record<string, number>>,
  texts: ReminderTexts,
  opts: ComputeOptions,
): PendingReminder[] {
  const limit = opts.limit ?? REMINDER_LIMIT
  const today = localDay(now)
  const from = addDays(today, -WINDOW_BEFORE_DAYS)
  const to = addDays(today, WINDOW_AFTER_DAYS)
  const out: PendingReminder[] = []
  const made = new Set<string>()
  const byId = new Map<string, ReminderSource>()
  for (const source of sources) {
    byId.set(source.id, source)
    const alerts = source.schedule.alerts ?? []
    if (!alerts.length) continue
    const days = source.birthday ? birthdayDays(source.birthday, from, to) : occurrencesBetween(source.schedule.day, source.schedule.repeat, from, to)
    let added = 0
    outer: for (const day of days)
      for (const alert of alerts) {
        const key = reminderKey(source.id, day, alert)
        const at = snoozes[key] ?? alertMoment(source.schedule, day, alert)
        made.add(key)
        if (at < now - LATE_MS) continue
        out.push(entryOf(source, day, alert, at, today, texts, opts))
        if (++added >= limit) break outer
      }
  }
  // A snooze outlives its alert's window (the alert was edited away, the day passed).
  for (const [key, at] of Object.entries(snoozes)) {
    if (made.has(key) || at < now - LATE_MS) continue
    const parts = splitKey(key)
    const source = parts && byId.get(parts.itemId)
    const alert = parts && alertOfCode(parts.code)
    if (!parts || !source || !alert) continue
    if (source.schedule.repeat?.skip?.includes(parts.occurrence)) continue
    out.push(entryOf(source, parts.occurrence, alert, at, today, texts, opts))
  }
  out.sort((a, b) => a.at - b.at || (a.key < b.key ? -1 : a.key > b.key ? 1 : 0))
  return out.slice(0, limit)
}

/** The last day up to which the list is complete: with a full list, the local day of its last entry. */
export function remindersThrough(list: readonly PendingReminder[], limit = REMINDER_LIMIT): string | null {
  return list.length >= limit ? localDay(list[list.length - 1].at) : null
}

/** What a source's reminders depend on: a change elsewhere (a body edit) recomputes nothing. */
export function sourceSignature(sources: readonly ReminderSource[]): string {
  return JSON.stringify(sources.map((s) => [s.id, s.schedule, s.title, s.folder ?? null, s.gated, s.birthday ?? null]))
}

/** Days between two days (b − a). */
export const daysBetween = (a: string, b: string): number => dayNumber(b) - dayNumber(a)

/**
 * `computeReminders` kept between calls: the list is made again only when what it reads
 * changed (the sources' signature, the snoozes, the options, the texts' language, the zone
 * or the day); otherwise the kept list loses only what has become too late.
 */
export function reminderCache() {
  let stamp = ''
  let list: PendingReminder[] = []
  const cache = {
    computed: 0,
    get(
      sources: readonly ReminderSource[],
      now: number,
      snoozes: Readonly<Record<string, number>>,
      texts: ReminderTexts & { language: string },
      opts: ComputeOptions,
    ): PendingReminder[] {
      const zone = `${Intl.DateTimeFormat().resolvedOptions().timeZone}|${new Date(now).getTimezoneOffset()}`
      const next = JSON.stringify([sourceSignature(sources), snoozes, opts, texts.language, zone, localDay(now)])
      const limit = opts.limit ?? REMINDER_LIMIT
      // A full list that lost entries to time has more behind its last one: a day of more
      // than 64 reminders would otherwise fall silent once the first 64 rang.
      const drained = list.length >= limit && list[0].at < now - LATE_MS
      if (next !== stamp || drained) {
        stamp = next
        list = computeReminders(sources, now, snoozes, texts, opts)
        cache.computed++
      }
      return list.filter((r) => r.at >= now - LATE_MS)
    },
  }
  return cache
}
