import { describe, expect, it } from 'vitest'
import { repeatFromRrule, rruleOf } from './icsRepeat'
import {
  addDays, dayFromNumber, dayNumber, isDay, isLastWeekOfMonth, isRepeatRule, isScheduled, isTime, nextOccurrence,
  occurrencesBefore, occurrencesBetween, occursOn, repeatEnd, scheduleOf, skipOccurrence, spanDays, splitRepeatAt,
  timeOfMinutes, walkedPeriods, weekdayOf, weekOfMonth, withJournalDay, withSchedule, type RepeatRule,
} from './schedule'
import { mulberry32 } from '@/test/seededRandom'

// ---------------------------------------------------------------------------
// A day-by-day reference written from the period rules, on JavaScript's own UTC
// calendar: slow and obvious.

const utc = (day: string) => new Date(`${day}T00:00:00Z`)
const iso = (d: Date) => d.toISOString().slice(0, 10)
const nextDay = (d: Date) => new Date(d.getTime() + 86_400_000)
const monthsApart = (a: Date, b: Date) => (b.getUTCFullYear() - a.getUTCFullYear()) * 12 + b.getUTCMonth() - a.getUTCMonth()
const sundayOf = (d: Date) => new Date(d.getTime() - d.getUTCDay() * 86_400_000)
const daysInMonth = (d: Date) => new Date(Date.UTC(d.getUTCFullYear(), d.getUTCMonth() + 1, 0)).getUTCDate()

function isCandidate(start: Date, rule: RepeatRule, d: Date): boolean {
  const i = rule.interval
  switch (rule.every) {
    case 'day':
      return Math.round((d.getTime() - start.getTime()) / 86_400_000) % i === 0
    case 'week': {
      const weeks = Math.round((sundayOf(d).getTime() - sundayOf(start).getTime()) / (7 * 86_400_000))
      return weeks % i === 0 && (rule.weekdays?.length ? rule.weekdays : [start.getUTCDay()]).includes(d.getUTCDay())
    }
    case 'month': {
      if (monthsApart(start, d) % i !== 0) return false
      if (rule.monthly !== 'weekday') return d.getUTCDate() === start.getUTCDate()
      if (d.getUTCDay() !== start.getUTCDay()) return false
      const week = Math.floor((start.getUTCDate() - 1) / 7) + 1
      const nth = rule.nth ?? (week === 5 ? -1 : week)
      if (nth === -1) return d.getUTCDate() + 7 > daysInMonth(d)
      return Math.floor((d.getUTCDate() - 1) / 7) + 1 === nth
    }
    case 'year':
      return (
        (d.getUTCFullYear() - start.getUTCFullYear()) % i === 0 &&
        d.getUTCMonth() === start.getUTCMonth() &&
        d.getUTCDate() === start.getUTCDate()
      )
  }
}

/** Every occurrence (skipped ones too) up to `horizon`, in order. */
function reference(startDay: string, rule: RepeatRule, horizon: string): { day: string; skipped: boolean }[] {
  const start = utc(startDay)
  const skip = new Set(rule.skip ?? [])
  if (rule.until && rule.until < startDay) return [] // ended before it began
  const out = [{ day: startDay, skipped: skip.has(startDay) }]
  if (rule.count === 1) return out
  for (let d = nextDay(start); iso(d) <= horizon; d = nextDay(d)) {
    const day = iso(d)
    if (rule.until && day > rule.until) break
    if (!isCandidate(start, rule, d)) continue
    out.push({ day, skipped: skip.has(day) })
    if (rule.count && out.length >= rule.count) break
  }
  return out
}

// ---------------------------------------------------------------------------
// Seeded random rules

function randomCase(rand: () => number) {
  const int = (lo: number, hi: number) => lo + Math.floor(rand() * (hi - lo + 1))
  const pick = <T,>(list: readonly T[]) => list[int(0, list.length - 1)]
  const every = pick(['day', 'week', 'month', 'year'] as const)
  const small = rand() < 0.75
  const interval = every === 'day' ? (small ? int(1, 3) : int(4, 40)) : every === 'week' ? int(1, small ? 2 : 6) : every === 'month' ? int(1, small ? 2 : 14) : int(1, small ? 2 : 5)
  // Starts late in the month and on 29 February come up often: they are the hard cases.
  let start = dayFromNumber(int(dayNumber('1995-01-01'), dayNumber('2030-12-31')))
  if (rand() < 0.35) {
    const y = int(1995, 2030)
    start = rand() < 0.3 && y % 4 === 0 ? `${y}-02-29` : `${y}-${String(int(1, 12)).padStart(2, '0')}-${pick(['28', '29', '30', '31'])}`
    if (!isDay(start)) start = `${y}-01-31`
  }
  const rule: RepeatRule = { every, interval }
  if (every === 'week' && rand() < 0.7) rule.weekdays = Array.from({ length: int(1, 4) }, () => int(0, 6))
  if (every === 'month' && rand() < 0.5) {
    rule.monthly = 'weekday'
    if (rand() < 0.5) rule.nth = pick([1, 2, 3, 4, -1] as const)
  } else if (every === 'month' && rand() < 0.5) rule.monthly = 'day'
  if (rand() < 0.3) rule.count = int(1, every === 'year' ? 8 : 25)
  if (rand() < 0.3) rule.until = addDays(start, int(-20, 2_500))
  const spread = every === 'day' ? 200 : every === 'week' ? 800 : 6_000
  const from = addDays(start, rand() < 0.2 ? int(-60, 0) : int(0, spread))
  const to = addDays(from, int(0, every === 'day' ? 60 : 500))
  if (rand() < 0.4) {
    const days = [start, ...reference(start, rule, to).map((o) => o.day)]
    rule.skip = [...new Set(Array.from({ length: int(1, 3) }, () => pick(days)))].sort()
  }
  return { start, rule, from, to }
}

describe('repeat engine against the day-by-day reference', () => {
  const rand = mulberry32(0x5eed)
  const cases = Array.from({ length: 400 }, () => randomCase(rand))

  it('covers every kind of rule', () => {
    const kinds = new Set(cases.map((c) => `${c.rule.every}${c.rule.monthly === 'weekday' ? '/weekday' : ''}`))
    expect([...kinds].sort()).toEqual(['day', 'month', 'month/weekday', 'week', 'year'])
    for (const key of ['count', 'until', 'skip', 'weekdays', 'nth'] as const) expect(cases.some((c) => c.rule[key] !== undefined), key).toBe(true)
    for (const c of cases) expect(isRepeatRule(c.rule)).toBe(true)
  })

  it.each(cases.map((c, i) => [i, c] as const))('case %i', (_, { start, rule, from, to }) => {
    const bounded = rule.count !== undefined || rule.until !== undefined
    const all = reference(start, rule, bounded ? '2999-12-31' : addDays(to, 7_400))
    const listed = all.filter((o) => !o.skipped && o.day >= from && o.day <= to).map((o) => o.day)
    expect(occurrencesBetween(start, rule, from, to)).toEqual(listed)

    // The index of a day: occurrences before it, skips included, capped by count.
    for (const day of [from, to, ...listed.slice(0, 3)]) {
      expect(occurrencesBefore(start, rule, day), day).toBe(all.filter((o) => o.day < day).length)
    }
    // The last occurrence; a rule that ended before its start ends on its start.
    const last = all.length ? all[all.length - 1].day : start
    expect(repeatEnd(start, rule)).toBe(bounded ? last : null)

    const next = all.find((o) => !o.skipped && o.day >= from)?.day ?? null
    if (next !== null || bounded) expect(nextOccurrence(start, rule, from)).toBe(next)
    for (const day of listed.slice(0, 3)) expect(occursOn({ journalDate: start, repeat: rule }, 'event', day)).toBe(day)
    const notListed = [from, addDays(from, 1), to].find((d) => !listed.includes(d))
    if (notListed) expect(occursOn({ journalDate: start, repeat: rule }, 'event', notListed)).toBeNull()

    // Through an RRULE and back: the same rule (skips travel as EXDATE, not in the RRULE).
    const ymd = (day: string) => day.replaceAll('-', '')
    const back = repeatFromRrule(rruleOf(rule, start, ymd), start)
    expect(back.ok).toBe(true)
    if (!back.ok) return
    const returned: RepeatRule = { ...back.repeat }
    if (back.until) returned.until = `${back.until.slice(0, 4)}-${back.until.slice(4, 6)}-${back.until.slice(6, 8)}`
    const withoutSkip: RepeatRule = { ...rule }
    delete withoutSkip.skip
    if (rule.count !== undefined && rule.until !== undefined) {
      // An RRULE cannot hold both: the last occurrence bounds it instead, with the same days.
      expect(occurrencesBetween(start, returned, start, addDays(to, 400))).toEqual(occurrencesBetween(start, withoutSkip, start, addDays(to, 400)))
    } else {
      expect(returned).toEqual(canonical(withoutSkip, start))
    }
  })
})

/** A rule as an RRULE reads back: monthly rules say how, weekly weekdays unique and sorted, no stray members. */
function canonical(rule: RepeatRule, start: string): RepeatRule {
  const out: RepeatRule = { every: rule.every, interval: rule.interval }
  if (rule.every === 'week' && rule.weekdays) out.weekdays = [...new Set(rule.weekdays)].sort((a, b) => a - b)
  if (rule.every === 'month') {
    out.monthly = rule.monthly ?? 'day'
    if (out.monthly === 'weekday') out.nth = rule.nth ?? (weekOfMonth(start) === 5 ? -1 : (weekOfMonth(start) as 1 | 2 | 3 | 4))
  }
  if (rule.count !== undefined) out.count = rule.count
  if (rule.until !== undefined) out.until = rule.until
  return out
}

describe('the repeat engine', () => {
  it.each([
    // A far window costs about as much as a near one: the walk starts at the period before it.
    ['daily', '2000-01-01', { every: 'day', interval: 1 }, '2030-06-01', '2030-06-30', 32],
    ['weekly', '2000-01-03', { every: 'week', interval: 1, weekdays: [1, 3, 5] }, '2090-06-01', '2090-06-30', 7],
    ['monthly on the 31st', '2000-01-31', { every: 'month', interval: 1, count: 5_000 }, '2300-01-01', '2300-12-31', 14],
    ['29 February', '2000-02-29', { every: 'year', interval: 1, count: 5_000 }, '9000-01-01', '9010-12-31', 15],
  ] as const)('%s: a window far from the start walks only its own periods', (_, start, rule, from, to, most) => {
    const before = walkedPeriods()
    const days = occurrencesBetween(start, rule, from, to)
    expect(walkedPeriods() - before).toBeLessThanOrEqual(most)
    expect(days.length).toBeGreaterThan(0)
  })

  it('counts the periods it skipped arithmetically (months with the day, leap years)', () => {
    // 2000-01-31 monthly: 7 of every 12 months have a 31st. From 2000 to the end of 2299: 300 years.
    const monthly: RepeatRule = { every: 'month', interval: 1 }
    expect(occurrencesBefore('2000-01-31', monthly, '2300-01-01')).toBe(300 * 7)
    // 29 February from 2000 up to 2400: 97 leap years per 400 (2000 itself included).
    expect(occurrencesBefore('2000-02-29', { every: 'year', interval: 1 }, '2400-01-01')).toBe(97)
    expect(repeatEnd('2000-02-29', { every: 'year', interval: 1, count: 98 })).toBe('2400-02-29')
    // every 3 months from 31 January: January, April (30), July, October → 3 of 4 have the 31st
    expect(occurrencesBefore('2000-01-31', { every: 'month', interval: 3 }, '2100-01-01')).toBe(300)
  })

  it('finds a next occurrence beyond its search windows', () => {
    // Every 11 years, and 29 February every 3 years (a leap day every 12 years): further than 3,968 days.
    expect(nextOccurrence('2000-06-01', { every: 'year', interval: 11 }, '2000-06-02')).toBe('2011-06-01')
    expect(nextOccurrence('2024-02-29', { every: 'year', interval: 3 }, '2024-03-01')).toBe('2036-02-29')
    expect(nextOccurrence('2024-02-29', { every: 'year', interval: 3, until: '2035-12-31' }, '2024-03-01')).toBeNull()
    expect(nextOccurrence('2024-05-01', null, '2024-04-01')).toBe('2024-05-01')
    expect(nextOccurrence('2024-09-01', null, '2024-04-01')).toBeNull() // without a rule only the first window
  })

  it.each([
    // Nothing occurs after 9999-12-31, even where a search window reaches past it.
    ['yearly', '9999-12-01', { every: 'year', interval: 1 }, '9999-12-02', null],
    ['every 400 months', '9000-09-30', { every: 'month', interval: 400 }, '9999-09-05', null],
    ['daily', '9999-12-01', { every: 'day', interval: 1 }, '9999-12-31', '9999-12-31'],
    ['without a rule', '9999-12-31', null, '9999-12-31', '9999-12-31'],
    ['without a rule, a day before', '9999-12-31', null, '9999-12-30', '9999-12-31'],
  ] as const)('%s near the last day: next from %s', (_, start, rule, from, next) => {
    expect(nextOccurrence(start, rule, from)).toBe(next)
  })

  it('treats an invalid rule as none', () => {
    for (const bad of [{ every: 'hour', interval: 1 }, { every: 'day', interval: 0 }, { every: 'week', interval: 1, weekdays: [] }, { every: 'day', interval: 1, skip: ['2024-02-30'] }]) {
      expect(isRepeatRule(bad)).toBe(false)
      expect(occurrencesBetween('2024-01-01', bad as RepeatRule, '2024-01-01', '2024-01-10')).toEqual(['2024-01-01'])
    }
  })
})

describe('days and times', () => {
  it.each([
    ['1970-01-01', 0, 4],
    ['2024-02-29', 19_782, 4],
    ['0001-01-01', -719_162, 1],
    ['9999-12-31', 2_932_896, 5],
  ])('%s is day %i, weekday %i', (day, n, weekday) => {
    expect(dayNumber(day)).toBe(n)
    expect(dayFromNumber(n)).toBe(day)
    expect(weekdayOf(day)).toBe(weekday)
  })

  it('checks days and times', () => {
    expect(['2024-02-29', '2023-02-29', '2023-02-30', '2024-13-01', '2024-1-01', 20240101].map(isDay)).toEqual([true, false, false, false, false, false])
    expect(['00:00', '23:59', '24:00', '9:00', '12:60'].map(isTime)).toEqual([true, true, false, false, false])
    expect([-30, 0, 1_439, 1_440, 1_500].map(timeOfMinutes)).toEqual(['23:30', '00:00', '23:59', '00:00', '01:00'])
    expect([weekOfMonth('2024-03-29'), weekOfMonth('2024-03-07'), weekOfMonth('2024-03-08')]).toEqual([5, 1, 2])
    expect([isLastWeekOfMonth('2024-02-23'), isLastWeekOfMonth('2024-02-22'), isLastWeekOfMonth('2023-02-22')]).toEqual([true, false, true])
    expect(addDays('2024-02-28', 2)).toBe('2024-03-01')
  })
})

describe('schedules', () => {
  const rule: RepeatRule = { every: 'week', interval: 1, weekdays: [1, 3] }

  it('reads a schedule from the trackers', () => {
    const t = {
      journalDate: '2024-01-01',
      dateEnd: '2024-01-03',
      time: '09:00',
      timeEnd: '10:00',
      repeat: rule,
      alerts: [{ before: 10 }, { before: 50_000 }, { days: 1, at: '08:00' }, { days: 1, at: '8:00' }, { before: 5 }, { before: 1 }],
    }
    expect(scheduleOf(t, 'event')).toEqual({
      day: '2024-01-01',
      end: '2024-01-03',
      time: '09:00',
      timeEnd: '10:00',
      repeat: rule,
      alerts: [{ before: 10 }, { days: 1, at: '08:00' }, { before: 5 }],
    })
    expect(scheduleOf(t, 'journal')).toEqual({ day: '2024-01-01', time: '09:00', timeEnd: '10:00', alerts: [{ before: 10 }, { days: 1, at: '08:00' }, { before: 5 }] })
    expect(scheduleOf(t, 'note')?.repeat).toBeUndefined()
    expect(scheduleOf({ journalDate: '2024-02-30' }, 'note')).toBeNull()
    expect(scheduleOf({}, 'note', '2024-05-05')).toEqual({ day: '2024-05-05' })
    expect(spanDays(scheduleOf(t, 'event')!)).toBe(2)
  })

  it('knows which rows are scheduled', () => {
    const trackers = { journalDate: '2024-01-01' }
    expect(isScheduled({ trackers })).toBe(true)
    expect(isScheduled({ type: 'task', trackers })).toBe(true)
    expect(isScheduled({ type: 'journal', trackers })).toBe(false)
    expect(isScheduled({ type: 'event', trashed: 1, trackers })).toBe(false)
    expect(isScheduled({ type: 'event', deleted: 1, trackers })).toBe(false)
    expect(isScheduled({ type: 'event', trackers: {} })).toBe(false)
  })

  it('applies a patch, removing members given as undefined', () => {
    const t = { journalDate: '2024-01-01', time: '09:00', timeEnd: '10:00', alerts: [{ before: 5 }], mood: 5 }
    expect(withSchedule(t, 'event', { day: '2024-02-01', time: undefined, alerts: [], repeat: rule })).toEqual({
      journalDate: '2024-02-01',
      repeat: rule,
      mood: 5,
    })
    expect(withSchedule(t, 'note', { day: '', end: '2024-01-05', repeat: rule })).toEqual({ ...t, dateEnd: '2024-01-05' })
  })

  it('detaches one occurrence of a series', () => {
    const t = { journalDate: '2024-01-01', dateEnd: '2024-01-02', repeat: { ...rule, skip: ['2024-01-10'] }, ics: { uid: 'x' }, mood: 1 }
    expect(skipOccurrence(t, 'series-1', '2024-01-08')).toEqual({
      seriesRepeat: { ...rule, skip: ['2024-01-08', '2024-01-10'] },
      copyTrackers: { journalDate: '2024-01-08', dateEnd: '2024-01-09', detachedFrom: 'series-1', mood: 1 },
    })
    expect(skipOccurrence({ journalDate: '2024-01-01' }, 's', '2024-01-08')).toBeNull()
  })

  it.each([
    // A shift that is no whole number of days, or leaves the calendar, moves nothing.
    [1.5, '2024-01-31'],
    [Number.NaN, '2024-01-31'],
    [1e9, '2024-01-31'],
    [-800_000, '2024-01-31'],
    [2, '2024-02-02'],
  ])('withJournalDay shifting by %s days keeps a day and its rule', (shiftDays, day) => {
    const t = { journalDate: '2024-01-31', dateEnd: '2024-02-01', repeat: { every: 'week', interval: 1, weekdays: [3], until: '2024-06-30' } }
    const out = withJournalDay(t, 'event', '2024-01-31', { shiftDays })
    expect(out.journalDate).toBe(day)
    expect(out.dateEnd).toBe(addDays(day, 1))
    expect(isRepeatRule(out.repeat)).toBe(true)
  })

  it('withJournalDay keeps a rule whose end or skips a shift pushes past the last day', () => {
    const t = { journalDate: '2024-01-01', repeat: { every: 'day', interval: 1, until: '9999-12-31', skip: ['2024-01-02', '9999-12-31'] } }
    expect(withJournalDay(t, 'event', '2024-01-01', { shiftDays: 1 }).repeat).toEqual({ every: 'day', interval: 1, until: '9999-12-31', skip: ['2024-01-03'] })
  })

  it('splits a series at a day', () => {
    const counted = { ...rule, count: 6, skip: ['2024-01-03', '2024-01-15'] }
    const t = { journalDate: '2024-01-01', repeat: counted, ics: { uid: 'x' }, detachedFrom: 'old' }
    // Before 2024-01-10: 01-01, 01-03 (skipped, still counted), 01-08 → 3 of 6.
    expect(splitRepeatAt(t, '2024-01-10')).toEqual({
      seriesRepeat: { every: 'week', interval: 1, weekdays: [1, 3], until: '2024-01-09', skip: ['2024-01-03'] },
      restTrackers: { journalDate: '2024-01-10', repeat: { ...rule, count: 3, skip: ['2024-01-15'] } },
    })
    expect(splitRepeatAt(t, '2024-01-01')).toBeNull()
  })
})
