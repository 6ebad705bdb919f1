// Medication doses and dose schedules: which doses a day expects, how a day went,
// how much supply is left after the latest refill and when it runs out.
import { localDay } from '@/i18n/intlFormat'
import type { Medication, MedicationDose, MedicationLog, MedicationRepeat, Refill, ScheduleEntry } from '@/store/trackers'
import { addDays, isDay, occurrencesBetween, weekdayOf } from '@/journal/schedule'
import type { ReminderSource } from '@/journal/reminders'

export const MAIN_DOSE = 'main'

/** The log key of a dose: the medication id for its main dose, else "<medication>~<dose>". */
export const doseKey = (medicationId: string, doseId: string): string =>
  doseId === MAIN_DOSE ? medicationId : `${medicationId}~${doseId}`

export function medicationOfKey(key: string): string {
  const cut = key.indexOf('~')
  return cut < 0 ? key : key.slice(0, cut)
}

export function doseOfKey(key: string): string {
  const cut = key.indexOf('~')
  return cut < 0 ? MAIN_DOSE : key.slice(cut + 1)
}

/** A fresh dose id: 12 hexadecimal digits. */
export const newDoseId = (): string => crypto.randomUUID().replaceAll('-', '').slice(0, 12)

const MAIN: MedicationDose = { id: MAIN_DOSE, amount: 1 }

/** The doses of a medication or entry: its own list, else one main dose of 1. */
export const dosesOf = (m: { doses?: MedicationDose[] }): MedicationDose[] => (m.doses?.length ? m.doses : [{ ...MAIN }])

/** The day of a stamp that is either a day or a time. */
const dayOf = (stamp: string): string => (isDay(stamp) ? stamp : localDay(stamp))

// ---------------------------------------------------------------------------
// Schedule entries

const isValidEntry = (e: unknown): e is ScheduleEntry => {
  const r = e as ScheduleEntry
  return !!r && typeof r.id === 'string' && typeof r.changedAt === 'string' && typeof r.editedAt === 'string' && Array.isArray(r.doses)
}

/** Valid entries that no later edit made from the same day or earlier replaced. */
function liveEntries(m: Medication): ScheduleEntry[] {
  const valid = (m.scheduleHistory ?? []).filter(isValidEntry)
  return valid.filter((e) => !valid.some((o) => o.editedAt > e.editedAt && o.changedAt <= e.changedAt))
}

function isNewer(a: ScheduleEntry, b: ScheduleEntry): boolean {
  if (a.changedAt !== b.changedAt) return a.changedAt > b.changedAt
  if (a.editedAt !== b.editedAt) return a.editedAt > b.editedAt
  return a.id > b.id
}

/** The schedule a medication carries itself, as an entry. */
export function currentEntry(m: Medication): ScheduleEntry {
  const e: ScheduleEntry = { id: 'current', changedAt: m.startedAt, editedAt: '', doses: dosesOf(m) }
  if (m.asNeeded !== undefined) e.asNeeded = m.asNeeded
  if (m.maxPerDay !== undefined) e.maxPerDay = m.maxPerDay
  if (m.repeat !== undefined) e.repeat = m.repeat
  if (m.endsOn !== undefined) e.endsOn = m.endsOn
  return e
}

export function newestEntry(m: Medication): ScheduleEntry | null {
  let best: ScheduleEntry | null = null
  for (const e of liveEntries(m)) if (!best || isNewer(e, best)) best = e
  return best
}

const isPlainMain = (doses: MedicationDose[]) =>
  doses.length === 1 && doses[0].id === MAIN_DOSE && doses[0].amount === 1 && doses[0].time === undefined

/** The medication with the entry's schedule: members the entry lacks are removed. */
export function applyEntry(m: Medication, e: ScheduleEntry): Medication {
  const out: Medication = { ...m }
  for (const key of ['asNeeded', 'maxPerDay', 'repeat', 'endsOn'] as const) {
    if (e[key] === undefined) delete out[key]
    else (out as unknown as Record<string, unknown>)[key] = e[key]
  }
  if (isPlainMain(e.doses)) delete out.doses
  else out.doses = e.doses
  return out
}

/** After a merge or an edit: the medication with its newest entry applied. */
export function withNewestEntry(m: Medication): Medication {
  const e = newestEntry(m)
  return e ? applyEntry(m, e) : m
}

/** The entry in force on a day: the newest that applies by then, else the oldest, else the current one. */
export function entryOn(m: Medication, day: string): ScheduleEntry {
  const entries = liveEntries(m)
  if (!entries.length) return currentEntry(m)
  let inForce: ScheduleEntry | null = null
  let oldest = entries[0]
  for (const e of entries) {
    if (dayOf(e.changedAt) <= day && (!inForce || isNewer(e, inForce))) inForce = e
    if (isNewer(oldest, e)) oldest = e
  }
  return inForce ?? oldest
}

// ---------------------------------------------------------------------------
// Days

export function isActiveOn(m: Medication, day: string): boolean {
  if (day < dayOf(m.startedAt)) return false
  if (m.endsOn && day > m.endsOn) return false
  return !(m.deletedAt && day > dayOf(m.deletedAt))
}

const EVERY_DAY: MedicationRepeat = { every: 'day', interval: 1 }

/** Whether the entry's rule (every day by default) has a dose on the day. */
export function ruleMatches(m: Medication, e: ScheduleEntry, day: string): boolean {
  const rule = e.repeat ?? EVERY_DAY
  // The start is always an occurrence; a weekly rule's weekdays still have to agree.
  if (rule.every === 'week' && rule.weekdays?.length && !rule.weekdays.includes(weekdayOf(day))) return false
  return occurrencesBetween(dayOf(m.startedAt), rule, day, day).length > 0
}

const timeOf = (d: Date) => `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`

const logOf = (logs: readonly MedicationLog[], key: string) => logs.find((l) => l.medicationId === key)

/**
 * The doses a day expects, doses with a time first (by time), then the others in
 * stored order. Today only doses already logged or already due count.
 */
export function expectedDoses(m: Medication, day: string, logs: readonly MedicationLog[], now: Date = new Date()): MedicationDose[] {
  if (!isActiveOn(m, day)) return []
  const e = entryOn(m, day)
  if (e.asNeeded || (e.endsOn && day > e.endsOn) || !ruleMatches(m, e, day)) return []
  const doses = dosesOf(e)
  const ordered = [
    ...doses.filter((d) => d.time).sort((a, b) => (a.time! < b.time! ? -1 : a.time! > b.time! ? 1 : 0)),
    ...doses.filter((d) => !d.time),
  ]
  if (day !== localDay(now)) return ordered
  const time = timeOf(now)
  return ordered.filter((d) => logOf(logs, doseKey(m.id, d.id)) || (d.time !== undefined && d.time < time))
}

export function dayCounts(m: Medication, day: string, logs: readonly MedicationLog[], now?: Date): { expected: number; taken: number } {
  const expected = expectedDoses(m, day, logs, now)
  const taken = expected.filter((d) => logOf(logs, doseKey(m.id, d.id))?.status === 'taken').length
  return { expected: expected.length, taken }
}

export type DayStatus = MedicationLog['status']

/** How a day went for a medication; null without logs. */
export function dayStatus(m: Medication, day: string, logs: readonly MedicationLog[], now?: Date): DayStatus | null {
  const own = logs.filter((l) => medicationOfKey(l.medicationId) === m.id)
  if (!own.length) return null
  const expected = expectedDoses(m, day, logs, now)
  if (!expected.length) {
    if (own.some((l) => l.status === 'taken')) return 'taken'
    if (own.some((l) => l.status === 'skipped')) return 'skipped'
    return own[0].status
  }
  const statuses = expected.map((d) => logOf(logs, doseKey(m.id, d.id))?.status)
  if (statuses.every((s) => s === 'taken')) return 'taken'
  if (statuses.every((s) => s === 'taken' || s === 'skipped')) return 'skipped'
  return 'missed'
}

// ---------------------------------------------------------------------------
// Supply

export interface JournalDayLogs {
  day: string
  logs: readonly MedicationLog[]
}

const round2 = (v: number) => Math.round(v * 100) / 100

/**
 * Supply left from the latest refill: its count less the doses logged taken since
 * (on the refill's own day only those marked at or after its time); null without a refill.
 */
export function remainingSupply(m: Medication, days: Iterable<JournalDayLogs>): number | null {
  const refill = (m.refills ?? []).reduce<Refill | null>((a, r) => (!a || r.at > a.at ? r : a), null)
  if (!refill) return null
  const refillDay = localDay(refill.at)
  const refillTime = timeOf(new Date(refill.at))
  let used = 0
  for (const { day, logs } of days) {
    if (day < refillDay) continue
    for (const log of logs) {
      if (log.status !== 'taken' || medicationOfKey(log.medicationId) !== m.id) continue
      if (day === refillDay && !(log.at && log.at >= refillTime)) continue
      const doses = dosesOf(entryOn(m, day))
      used += (doses.find((d) => d.id === doseOfKey(log.medicationId)) ?? doses[0]).amount
    }
  }
  return Math.max(0, round2(refill.count - used))
}

/** Doses used per day on average; 0 for as-needed medications. */
export function dailyUse(m: Medication): number {
  if (m.asNeeded) return 0
  const sum = dosesOf(m).reduce((s, d) => s + d.amount, 0)
  const rule = m.repeat
  if (!rule) return sum
  if (rule.every === 'day') return sum / rule.interval
  if (rule.every === 'week') return (sum * (rule.weekdays?.length || 1)) / (7 * rule.interval)
  return sum / 30
}

/** Whole days the supply lasts at the daily use, or null when that cannot be told. */
export const daysLeft = (supply: number | null, use: number): number | null =>
  supply === null || use <= 0 ? null : Math.floor(supply / use)

/** The day the supply runs out, or null when that cannot be told. */
export function runOutDay(supply: number | null, use: number, today: string): string | null {
  const left = daysLeft(supply, use)
  return left === null ? null : addDays(today, left)
}

// ---------------------------------------------------------------------------
// Reminders

const PERIOD_DAYS = { day: 1, week: 7, month: 31, year: 366 } as const

/** The first day from the start on which the rule has a dose, searched through its second period. */
export function firstDoseDay(m: Medication, e: ScheduleEntry = currentEntry(m)): string | null {
  const rule = e.repeat ?? EVERY_DAY
  const start = dayOf(m.startedAt)
  const reach = 2 * rule.interval * PERIOD_DAYS[rule.every]
  for (let i = 0; i < reach; i++) {
    const day = addDays(start, i)
    if (ruleMatches(m, e, day)) return day
  }
  return null
}

/**
 * One source per timed dose of each live, scheduled medication that reminds. The doses
 * already logged on a day of the window are skipped there; their titles never show.
 */
export function medicationReminderSources(
  medications: readonly Medication[],
  ids: readonly string[],
  today: string,
  logsByDay: ReadonlyMap<string, readonly MedicationLog[]>,
): ReminderSource[] {
  const out: ReminderSource[] = []
  const from = addDays(today, -28)
  const to = addDays(today, 400)
  for (const m of medications) {
    if (!ids.includes(m.id) || m.deletedAt || m.asNeeded || (m.endsOn && m.endsOn < today)) continue
    const first = firstDoseDay(m)
    if (!first) continue
    const rule = m.repeat ?? EVERY_DAY
    for (const dose of dosesOf(m)) {
      if (!dose.time) continue
      const key = doseKey(m.id, dose.id)
      const skip: string[] = []
      for (const [day, logs] of logsByDay)
        if (day >= from && day <= to && isActiveOn(m, day) && logOf(logs, key)) skip.push(day)
      skip.sort()
      const repeat = { ...rule, ...(m.endsOn ? { until: m.endsOn } : {}), ...(skip.length ? { skip } : {}) }
      out.push({
        id: `medication:${m.id}:${dose.id}`,
        schedule: { day: first, time: dose.time, repeat, alerts: [{ before: 0 }] },
        title: '',
        gated: true,
      })
    }
  }
  return out
}
