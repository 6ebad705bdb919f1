import { createInstance } from 'i18next'
import { describe, expect, it } from 'vitest'
import enShell from '@/i18n/locales/en/shell.json'
import deShell from '@/i18n/locales/de/shell.json'
import {
  alertText, alertsText, allDayPresets, applyPreset, customAlert, intlScheduleFormat, presetOf, presetRule, repeatText,
  scheduleSummary, sortAlerts, type Translate,
} from './scheduleText'

async function translator(language: 'en' | 'de'): Promise<Translate> {
  const i18n = createInstance()
  await i18n.init({ lng: language, resources: { en: { shell: enShell }, de: { shell: deShell } }, interpolation: { escapeValue: false } })
  return (key, options) => i18n.t(key, options) as string
}

const en = await translator('en')
const de = await translator('de')
const fmtEn = intlScheduleFormat('en-US')
const fmtDe = intlScheduleFormat('de-DE')

// 2027-06-07 is a Monday.
describe('repeat texts', () => {
  it.each([
    [{ every: 'day', interval: 1 }, 'Every day', 'Jeden Tag'],
    [{ every: 'day', interval: 3 }, 'Every 3 days', 'Alle 3 Tage'],
    [{ every: 'week', interval: 1, weekdays: [1, 2, 3, 4, 5] }, 'Every weekday (Monday to Friday)', 'Jeden Werktag (Montag bis Freitag)'],
    [{ every: 'week', interval: 2, weekdays: [1, 2, 3, 4, 5] }, 'Every 2 weeks on Monday, Tuesday, Wednesday, Thursday, and Friday', 'Alle 2 Wochen am Montag, Dienstag, Mittwoch, Donnerstag und Freitag'],
    [{ every: 'week', interval: 1 }, 'Every week on Monday', 'Jede Woche am Montag'],
    [{ every: 'week', interval: 1, weekdays: [3, 1] }, 'Every week on Monday and Wednesday', 'Jede Woche am Montag und Mittwoch'],
    [{ every: 'month', interval: 1, monthly: 'weekday', nth: 1 }, 'Every month on the first Monday', 'Jeden Monat am ersten Montag'],
    [{ every: 'month', interval: 1, monthly: 'weekday', nth: -1 }, 'Every month on the last Monday', 'Jeden Monat am letzten Montag'],
    [{ every: 'month', interval: 1 }, 'Every month on day 7', 'Jeden Monat am 7.'],
    [{ every: 'year', interval: 1 }, 'Every year on June 7', 'Jedes Jahr am 7. Juni'],
    [{ every: 'day', interval: 1, until: '2027-07-01' }, 'Every day, until Jul 1, 2027', 'Jeden Tag, bis 1. Juli 2027'],
    [{ every: 'day', interval: 1, count: 1 }, 'Every day, 1 time', 'Jeden Tag, 1-mal'],
    [{ every: 'day', interval: 1, count: 5 }, 'Every day, 5 times', 'Jeden Tag, 5-mal'],
  ] as const)('%j', (rule, english, german) => {
    expect(repeatText(rule as never, '2027-06-07', en, fmtEn)).toBe(english)
    expect(repeatText(rule as never, '2027-06-07', de, fmtDe)).toBe(german)
  })
})

describe('alert texts', () => {
  it.each([
    [{ before: 0 }, 'At the time', 'Zum Zeitpunkt'],
    [{ before: 1 }, '1 minute before', '1 Minute vorher'],
    [{ before: 90 }, '90 minutes before', '90 Minuten vorher'],
    [{ before: 120 }, '2 hours before', '2 Stunden vorher'],
    [{ before: 1_440 }, '1 day before', '1 Tag vorher'],
    [{ before: 20_160 }, '2 weeks before', '2 Wochen vorher'],
    [{ days: 0, at: '09:00' }, 'On the day at 9:00 AM', 'Am Tag um 9:00'],
    [{ days: 2, at: '18:30' }, '2 days before at 6:30 PM', '2 Tage vorher um 18:30'],
  ] as const)('%j', (alert, english, german) => {
    expect(alertText(alert, en, fmtEn).replace(/\u202f/g, ' ')).toBe(english)
    expect(alertText(alert, de, fmtDe)).toBe(german)
  })

  it('lists the first alert and counts the others', () => {
    expect(alertsText([], en, fmtEn)).toBe('None')
    expect(alertsText([{ before: 15 }, { before: 0 }, { before: 60 }], en, fmtEn)).toBe('15 minutes before +2')
  })

  it('sums up a schedule', () => {
    const text = scheduleSummary({ day: '2027-06-07', time: '10:00', timeEnd: '11:00', repeat: { every: 'day', interval: 1 }, alerts: [{ before: 5 }] }, en, fmtEn)
    expect(text.replace(/\u202f/g, ' ')).toBe('Mon, Jun 7 · 10:00 AM - 11:00 AM · Every day · 5 minutes before')
    expect(scheduleSummary({ day: '2027-06-07' }, de, fmtDe)).toBe('Mo., 7. Juni · Ganztägig · Keine')
  })
})

describe('presets', () => {
  it('marks the preset whose pattern matches, ignoring the end and the skips', () => {
    expect(presetOf(undefined, '2027-06-07')).toBe('never')
    expect(presetOf({ every: 'week', interval: 1, weekdays: [1], until: '2027-12-31', skip: ['2027-06-14'] }, '2027-06-07')).toBe('weekly')
    expect(presetOf({ every: 'week', interval: 2 }, '2027-06-07')).toBe('biweekly')
    expect(presetOf({ every: 'week', interval: 1, weekdays: [1, 2, 3, 4, 5] }, '2027-06-07')).toBe('weekdays')
    expect(presetOf({ every: 'day', interval: 2 }, '2027-06-07')).toBeNull()
  })

  it('a new preset keeps the end and skips; the matching one changes nothing', () => {
    const current = { every: 'day', interval: 1, count: 4, skip: ['2027-06-08'] } as const
    expect(applyPreset(current, 'weekly', '2027-06-07')).toEqual({ every: 'week', interval: 1, count: 4, skip: ['2027-06-08'] })
    expect(applyPreset(current, 'daily', '2027-06-07')).toBe(current)
    expect(applyPreset(current, 'never', '2027-06-07')).toBeNull()
  })

  it('a monthly-by-weekday preset takes the last week from the fourth on, in the last seven days', () => {
    expect(presetRule('monthlyNth', '2027-06-28')).toMatchObject({ nth: -1 }) // 28 June: week 4, last seven days
    expect(presetRule('monthlyNth', '2027-06-22')).toMatchObject({ nth: 4 })
    expect(presetRule('monthlyNth', '2027-06-07')).toMatchObject({ nth: 1 })
  })

  it('all-day presets take the time of the existing day alerts, else 09:00', () => {
    expect(allDayPresets(undefined)).toEqual([0, 1, 2, 7].map((days) => ({ days, at: '09:00' })))
    expect(allDayPresets([{ days: 3, at: '07:15' }])[1]).toEqual({ days: 1, at: '07:15' })
  })

  it('alerts sort by how long before the start they ring', () => {
    expect(sortAlerts([{ before: 0 }, { days: 1, at: '09:00' }, { before: 60 }, { days: 0, at: '08:00' }])).toEqual([
      { before: 0 }, { before: 60 }, { days: 0, at: '08:00' }, { days: 1, at: '09:00' },
    ])
  })
})

describe('custom alerts', () => {
  it.each([
    [10, 'minutes', false, undefined, { before: 10 }, false],
    [3, 'hours', false, undefined, { before: 180 }, false],
    [4, 'weeks', false, undefined, { before: 40_320 }, false],
    [5, 'weeks', false, undefined, { before: 40_320 }, true],
    [999, 'weeks', false, undefined, { before: 40_320 }, true],
    [5, 'weeks', true, '18:00', { days: 28, at: '18:00' }, true],
    [2, 'days', true, 'soon', { days: 2, at: '09:00' }, false],
  ] as const)('%i %s (all day %s)', (n, unit, allDay, time, alert, capped) => {
    expect(customAlert(n, unit, allDay, time)).toEqual({ alert, capped })
  })

  it('refuses what is no alert', () => {
    expect(customAlert(1000, 'minutes', false)).toBeNull()
    expect(customAlert(-1, 'minutes', false)).toBeNull()
    expect(customAlert(2, 'hours', true)).toBeNull()
  })
})
