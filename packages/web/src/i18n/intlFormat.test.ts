import { describe, expect, it } from 'vitest'
import { formatLocale, formatPattern, formatPlan, formatWithPrefs, localDay, normaliseTimeText, relativeTime, weekStartFor } from './intlFormat'

const oct6 = new Date(2026, 9, 6, 15, 0)
const oct6half = new Date(2026, 9, 6, 15, 30)
const now = new Date(2026, 11, 1, 12)

describe('formatLocale', () => {
  it.each([
    ['en', ['en-GB', 'en-US'], 'en-GB'],
    ['en', ['en-US'], 'en-US'],
    ['en', ['de', 'fr-CH'], 'en-CH'],
    ['en', ['de'], 'en'],
    ['pt-BR', ['pt-PT'], 'pt-BR'],
    ['ar', ['ar-EG'], 'ar-EG-u-nu-latn'],
  ])('%s with preferred %j → %s', (lang, preferred, tag) => {
    expect(formatLocale(lang, preferred)).toBe(tag)
  })
})

describe('date plans', () => {
  it.each([
    ['en-GB auto', 'en-GB', 'auto', 'auto', { iso: false, tag: 'en-GB', hourCycle: 'h23' }],
    ['en-US auto', 'en-US', 'auto', 'auto', { iso: false, tag: 'en-US', hourCycle: 'h12' }],
    ['en-GB month first goes through en-US, keeping its 24-hour clock', 'en-GB', 'mdy', 'auto', { iso: false, tag: 'en-US', hourCycle: 'h23' }],
    ['en-US day first goes through en-GB', 'en-US', 'dmy', 'h12', { iso: false, tag: 'en-GB', hourCycle: 'h12' }],
    ['en-GB day first is its own order', 'en-GB', 'dmy', 'h12', { iso: false, tag: 'en-GB', hourCycle: 'h12' }],
    ['year first is the ISO plan', 'en-US', 'ymd', 'h23', { iso: true, tag: 'en-US', hourCycle: 'h23' }],
    ['German month first is ordered by hand', 'de-DE', 'mdy', 'auto', { iso: false, tag: 'de-DE', hourCycle: 'h23', manualOrder: 'mdy' }],
  ])('%s', (_, tag, order, clock, plan) => {
    expect(formatPlan(tag, order as never, clock as never)).toEqual(plan)
  })
})

describe('formatWithPrefs', () => {
  it.each([
    ['en-GB numeric writes the day first', 'en-GB', 'auto', 'auto', oct6, 'numeric', '06/10/2026'],
    ['en-GB with month first writes the month first', 'en-GB', 'mdy', 'auto', oct6, 'numeric', '10/6/2026'],
    ['en-US numeric writes the month first', 'en-US', 'auto', 'auto', oct6, 'numeric', '10/6/2026'],
    ['German by hand in month-day-year order', 'de-DE', 'mdy', 'auto', oct6, 'numeric', '10.6.2026'],
    ['ymd dayMonth', 'en-GB', 'ymd', 'auto', oct6, 'dayMonth', '10-06'],
    ['ymd date', 'en-US', 'ymd', 'auto', oct6, 'date', '2026-10-06'],
    ['ymd dateTime in 24-hour time', 'en-US', 'ymd', 'h23', oct6half, 'dateTime', '2026-10-06 15:30'],
    ['ymd keeps the time preset', 'en-GB', 'ymd', 'h23', oct6half, 'time', '15:30'],
    ['h12 on the hour gives the hour alone', 'en-GB', 'auto', 'h12', oct6, 'time', '3 pm'],
    ['h12 off the hour gives hour and minutes', 'en-US', 'auto', 'h12', oct6half, 'time', '3:30 PM'],
    ['h23 hours are two-digit', 'en-US', 'auto', 'h23', new Date(2026, 9, 6, 9, 5), 'time', '09:05'],
    ['tile adds the year outside the current year', 'en-GB', 'auto', 'auto', new Date(2025, 0, 2), 'tile', '2 Jan 2025'],
    ['tile leaves out the current year', 'en-GB', 'auto', 'auto', new Date(2026, 0, 2), 'tile', '2 Jan'],
    ['Arabic uses Latin digits', 'ar-u-nu-latn', 'auto', 'auto', oct6, 'numeric', '6/10/2026'],
  ])('%s', (_, tag, order, clock, date, preset, text) => {
    const out = formatWithPrefs({ order: order as never, clock: clock as never }, date, preset as never, tag, now)
    // Some ICU versions put narrow no-break spaces before day periods.
    expect(out.replace(/[\u202f\u00a0]/g, ' ').replace(/\u200f/g, '')).toBe(text)
  })

  it('answers "" for an invalid date', () => {
    expect(formatWithPrefs({ order: 'auto', clock: 'auto' }, 'not a date', 'date', 'en-GB')).toBe('')
  })
})

describe('formatPattern', () => {
  const d = new Date(2026, 9, 6, 12)
  it.each([
    ['YYYY-MM-DD [Journal]', { text: '2026-10-06 Journal' }],
    ['dddd, D MMMM YY', { text: 'Tuesday, 6 October 26' }],
    ['ddd M/D', { text: 'Tue 10/6' }],
    ['Q', { error: 'letter', letter: 'Q' }],
    ['YYYY x', { error: 'letter', letter: 'x' }],
    ['YYYY [note', { error: 'bracket' }],
    ['[ ]', { error: 'empty' }],
    ['', { error: 'empty' }],
  ])('%j', (pattern, result) => {
    expect(formatPattern(d, pattern, 'en-GB')).toEqual(result)
  })
})

describe('small helpers', () => {
  it('localDay is the local calendar day', () => {
    expect(localDay(new Date(2026, 0, 5, 23, 59))).toBe('2026-01-05')
  })

  it('relativeTime in the short style', () => {
    const at = new Date('2026-03-01T12:00:00Z')
    expect(relativeTime('2026-03-01T11:59:30Z', at)).toBe('now')
    expect(relativeTime('2026-03-01T11:55:00Z', at)).toBe('5 min. ago')
    expect(relativeTime('2026-03-01T09:10:00Z', at)).toBe('2 hr. ago')
    expect(relativeTime('2026-02-26T12:00:00Z', at)).toBe('3 days ago')
    expect(relativeTime('someday', at)).toBe('someday')
  })

  it('normaliseTimeText marks the day period and drops it', () => {
    expect(normaliseTimeText('3:30 PM', 'en-US')).toBe('3:30 pm')
    expect(normaliseTimeText(' 7 am', 'en-US')).toBe('7 am')
    expect(normaliseTimeText('١٥:٣٠', 'ar-EG')).toBe('15:30')
  })
})

describe('current preferences', () => {
  it('apply to formatDay, and invalid values read as "auto"', async () => {
    const { dateTimePrefs, formatDay, setDateTimePrefs } = await import('./intlFormat')
    setDateTimePrefs('ymd', 'h23', 'sun')
    expect(formatDay('2026-10-06', 'date')).toBe('2026-10-06')
    expect(formatDay('2026-10-06', 'weekdayDate')).toMatch(/^\S+ 2026-10-06$/)
    expect(formatDay('06.10.2026', 'date')).toBe('06.10.2026')
    setDateTimePrefs('sideways', 42, 'fri')
    expect(dateTimePrefs()).toEqual({ order: 'auto', clock: 'auto', weekStart: 'auto' })
  })
})

describe('weekStartFor', () => {
  it.each([
    ['en-US', 'auto', 0],
    ['de-DE', 'auto', 1],
    ['ar-EG', 'auto', 6],
    ['en-US', 'mon', 1],
    ['de', 'sun', 0],
    ['de', 'sat', 6],
  ] as const)('%s with %s starts on %i', (language, setting, day) => {
    expect(weekStartFor(language, setting)).toBe(day)
  })

  it('reads the older weekInfo property, else takes Monday', () => {
    const proto = Intl.Locale.prototype as unknown as Record<string, unknown>
    const own = Object.getOwnPropertyDescriptor(proto, 'getWeekInfo')
    const older = Object.getOwnPropertyDescriptor(proto, 'weekInfo')
    try {
      Object.defineProperty(proto, 'getWeekInfo', { value: undefined, configurable: true })
      Object.defineProperty(proto, 'weekInfo', { get: () => ({ firstDay: 7 }), configurable: true })
      expect(weekStartFor('en-US', 'auto')).toBe(0)
      Object.defineProperty(proto, 'weekInfo', { value: undefined, configurable: true })
      expect(weekStartFor('en-US', 'auto')).toBe(1)
    } finally {
      if (own) Object.defineProperty(proto, 'getWeekInfo', own)
      else delete proto.getWeekInfo
      if (older) Object.defineProperty(proto, 'weekInfo', older)
      else delete proto.weekInfo
    }
  })
})
