import { describe, expect, it } from 'vitest'
import { parseMedications, type Medication, type MedicationLog, type ScheduleEntry } from '@/store/trackers'
import {
  applyEntry, dailyUse, dayCounts, daysLeft, dayStatus, doseKey, doseOfKey, entryOn, expectedDoses, isActiveOn,
  firstDoseDay, medicationOfKey, medicationReminderSources, newDoseId, newestEntry, remainingSupply, runOutDay, withNewestEntry,
} from './medicationDoses'
import { computeReminders, type ReminderTexts } from '@/journal/reminders'

// Times in local time, so the tests read the same in every zone.
const local = (day: string, time = '00:00') => new Date(`${day}T${time}:00`)
const med = (extra: Partial<Medication> = {}): Medication => ({
  id: 'm1',
  name: 'Vitamin D',
  dosage: '',
  timing: 'morning',
  startedAt: local('2024-01-01').toISOString(),
  dosageHistory: [],
  ...extra,
})
const taken = (medicationId: string, at?: string): MedicationLog => ({ medicationId, status: 'taken', ...(at ? { at } : {}) })

describe('dose keys', () => {
  it.each([
    ['m1', 'main', 'm1'],
    ['m1', 'a1b2c3d4e5f6', 'm1~a1b2c3d4e5f6'],
  ])('%s + %s = %s, and back', (m, dose, key) => {
    expect(doseKey(m, dose)).toBe(key)
    expect(medicationOfKey(key)).toBe(m)
    expect(doseOfKey(key)).toBe(dose)
  })

  it('makes dose ids of 12 hexadecimal digits', () => {
    expect(newDoseId()).toMatch(/^[0-9a-f]{12}$/)
    expect(newDoseId()).not.toBe(newDoseId())
  })
})

describe('schedule entries', () => {
  const entry = (id: string, changedAt: string, editedAt: string, amount: number): ScheduleEntry => ({
    id,
    changedAt,
    editedAt,
    doses: [{ id: 'main', amount }],
  })
  const history = [
    entry('a', '2024-01-01', '2024-01-01T10:00:00Z', 1),
    entry('b', '2024-02-01', '2024-02-01T10:00:00Z', 2),
    // Edited later and applying from earlier: supersedes "b".
    entry('c', '2024-01-15', '2024-03-01T10:00:00Z', 3),
    { id: 'broken', changedAt: '2024-05-01', editedAt: '2024-05-01T00:00:00Z' } as unknown as ScheduleEntry,
  ]

  it('picks the newest live entry and the one in force on a day', () => {
    const m = med({ scheduleHistory: history })
    expect(newestEntry(m)?.id).toBe('c')
    expect([['2023-12-31', 'a'], ['2024-01-10', 'a'], ['2024-01-15', 'c'], ['2024-06-01', 'c']].map(([d]) => [d, entryOn(m, d).id])).toEqual([
      ['2023-12-31', 'a'], // before every entry: the oldest
      ['2024-01-10', 'a'],
      ['2024-01-15', 'c'],
      ['2024-06-01', 'c'],
    ])
    expect(entryOn(med({ doses: [{ id: 'x', amount: 2 }] }), '2024-01-10')).toMatchObject({ id: 'current', doses: [{ id: 'x', amount: 2 }] })
  })

  it('applies an entry, removing what it lacks and the plain main dose', () => {
    const m = med({ asNeeded: true, maxPerDay: 3, endsOn: '2024-12-31', doses: [{ id: 'x', amount: 2 }] })
    const plain = applyEntry(m, { id: 'e', changedAt: '2024-01-01', editedAt: 'x', doses: [{ id: 'main', amount: 1 }], repeat: { every: 'day', interval: 2 } })
    expect(plain).toEqual({ ...med(), repeat: { every: 'day', interval: 2 } })
    expect(withNewestEntry(med({ scheduleHistory: history })).doses).toEqual([{ id: 'main', amount: 3 }])
  })
})

describe('doses of a day', () => {
  const twice = med({
    doses: [
      { id: 'eve', amount: 1, time: '20:00' },
      { id: 'free', amount: 1 },
      { id: 'main', amount: 2, time: '08:00' },
    ],
  })
  const noon = local('2024-01-10', '12:00')

  it.each([
    // [case, medication, day, logs, expected dose ids, counts, status]
    ['a past day expects every dose, timed first', twice, '2024-01-09', [], ['main', 'eve', 'free'], [3, 0], null],
    ['today only what is due or logged', twice, '2024-01-10', [], ['main'], [1, 0], null],
    ['today with a log of the untimed dose', twice, '2024-01-10', [taken('m1~free')], ['main', 'free'], [2, 1], 'missed'],
    ['all taken', twice, '2024-01-09', [taken('m1'), taken('m1~eve'), taken('m1~free')], ['main', 'eve', 'free'], [3, 3], 'taken'],
    [
      'taken or skipped',
      twice,
      '2024-01-09',
      [taken('m1'), { medicationId: 'm1~eve', status: 'skipped' }, taken('m1~free')],
      ['main', 'eve', 'free'],
      [3, 2],
      'skipped',
    ],
    ['before the start', twice, '2023-12-31', [], [], [0, 0], null],
    ['as needed: none expected, a taken log says taken', med({ asNeeded: true }), '2024-01-09', [{ medicationId: 'm1', status: 'missed' }, taken('m1~x')], [], [0, 0], 'taken'],
    ['not due under a weekly rule', med({ repeat: { every: 'week', interval: 1, weekdays: [1] } }), '2024-01-09', [{ medicationId: 'm1', status: 'skipped' }], [], [0, 0], 'skipped'],
    ['due under a weekly rule', med({ repeat: { every: 'week', interval: 1, weekdays: [2] } }), '2024-01-09', [], ['main'], [1, 0], null],
    // The start (a Monday) is not one of the weekdays: nothing is due on it.
    ['the start outside the weekdays', med({ repeat: { every: 'week', interval: 1, weekdays: [2] } }), '2024-01-01', [], [], [0, 0], null],
    ['after the end', med({ endsOn: '2024-01-05' }), '2024-01-09', [], [], [0, 0], null],
    ['deleted before the day', med({ deletedAt: local('2024-01-05', '10:00').toISOString() }), '2024-01-09', [], [], [0, 0], null],
  ] as const)('%s', (_, m, day, logs, ids, [expected, takenCount], status) => {
    expect(expectedDoses(m, day, logs, noon).map((d) => d.id)).toEqual(ids)
    expect(dayCounts(m, day, logs, noon)).toEqual({ expected, taken: takenCount })
    expect(dayStatus(m, day, logs, noon)).toBe(status)
  })

  it('says missed when an expected dose has no log', () => {
    expect(dayStatus(twice, '2024-01-09', [taken('m1')], noon)).toBe('missed')
    expect(isActiveOn(twice, '2024-01-01')).toBe(true)
  })
})

describe('supply', () => {
  const refillAt = local('2024-01-10', '09:00').toISOString()
  const m = med({
    doses: [
      { id: 'main', amount: 2 },
      { id: 'half', amount: 0.5 },
    ],
    refills: [
      { id: 'r0', at: local('2023-12-01').toISOString(), count: 100 },
      { id: 'r1', at: refillAt, count: 30 },
    ],
  })
  const days = [
    { day: '2024-01-09', logs: [taken('m1', '08:00')] }, // before the refill: not counted
    { day: '2024-01-10', logs: [taken('m1', '08:30'), taken('m1~half', '09:00')] }, // only the one at or after 09:00
    { day: '2024-01-11', logs: [taken('m1'), taken('m1~half'), taken('m1~gone'), { medicationId: 'm1', status: 'skipped' } as MedicationLog, taken('m2')] },
  ]

  it('counts down from the latest refill', () => {
    // 30 − 0.5 (10th, after 09:00) − 2 − 0.5 − 2 (unknown dose: the first dose's amount)
    expect(remainingSupply(m, days)).toBe(25)
    expect(remainingSupply(med(), days)).toBeNull()
    expect(remainingSupply({ ...m, refills: [{ id: 'r', at: refillAt, count: 1 }] }, days)).toBe(0)
  })

  it.each([
    ['every day', med({ doses: [{ id: 'main', amount: 2 }] }), 2],
    ['every other day', med({ repeat: { every: 'day', interval: 2 } }), 0.5],
    ['weekly on three weekdays, every two weeks', med({ doses: [{ id: 'main', amount: 1 }, { id: 'x', amount: 0.5 }], repeat: { every: 'week', interval: 2, weekdays: [1, 3, 5] } }), (1.5 * 3) / 14],
    ['weekly without weekdays', med({ repeat: { every: 'week', interval: 1 } }), 1 / 7],
    ['monthly', med({ repeat: { every: 'month', interval: 1 } }), 1 / 30],
    ['as needed', med({ asNeeded: true }), 0],
  ])('daily use: %s', (_, medication, use) => {
    expect(dailyUse(medication)).toBeCloseTo(use, 10)
  })

  it('tells the days left and the run-out day', () => {
    expect(daysLeft(25, (1.5 * 3) / 14)).toBe(77)
    expect(runOutDay(25, 2, '2024-01-11')).toBe('2024-01-23')
    expect(runOutDay(25, 0, '2024-01-11')).toBeNull()
    expect(runOutDay(null, 2, '2024-01-11')).toBeNull()
  })

  it('reads medications from the settings record', () => {
    const [read] = parseMedications([
      {
        id: 'm1',
        name: 'X',
        timing: 'noon',
        repeat: { every: 'week', interval: 2.7, weekdays: [1, 9], nth: 7, until: '2024-02-30', count: 0, extra: 1 },
        doses: [{ id: 'main', amount: 2, time: '8:00' }, { id: 'bad' }],
        refills: [{ id: 'r', at: refillAt, count: 30 }, { id: 'r2', at: refillAt }],
        scheduleHistory: [{ id: 'e', changedAt: '2024-01-01', editedAt: 'x', doses: [] }, { id: 'f' }],
        unknown: true,
      },
      { id: '', name: 'no id' },
      'not an object',
    ])
    expect(read).toEqual({
      id: 'm1',
      name: 'X',
      dosage: '',
      timing: 'morning',
      startedAt: '1970-01-01T00:00:00.000Z',
      dosageHistory: [],
      repeat: { every: 'week', interval: 2, weekdays: [1] },
      doses: [{ id: 'main', amount: 2 }],
      refills: [{ id: 'r', at: refillAt, count: 30 }],
      scheduleHistory: [{ id: 'e', changedAt: '2024-01-01', editedAt: 'x', doses: [] }],
    })
  })
})

describe('medication reminders', () => {
  const texts: ReminderTexts = {
    reminder: 'Reminder', untitled: 'Untitled', checkIn: 'Check in', medication: 'Medication reminder',
    when: () => 'when', time: (at) => new Date(at).toTimeString().slice(0, 5),
  }
  const opts = { titles: true, appLock: false }
  // 2026-01-03 is a Saturday; weeks run from Sunday, so the week after its own is left out and
  // the first dose falls on Monday 2026-01-12, nine days on: past a search of the first 7 days.
  const biweekly = med({
    startedAt: '2026-01-03', repeat: { every: 'week', interval: 2, weekdays: [1] }, doses: [{ id: 'main', amount: 1, time: '08:00' }],
  })

  it('a dose every two weeks on Monday, started on a Saturday, reminds from its first Monday on', () => {
    expect(firstDoseDay(biweekly)).toBe('2026-01-12')
    const sources = medicationReminderSources([biweekly], ['m1'], '2026-01-03', new Map())
    expect(sources).toHaveLength(1)
    expect(sources[0]).toMatchObject({ id: 'medication:m1:main', title: '', gated: true })
    const list = computeReminders(sources, local('2026-01-03', '12:00').getTime(), {}, texts, opts)
    expect(list.slice(0, 3).map((r) => r.occurrence)).toEqual(['2026-01-12', '2026-01-26', '2026-02-09'])
    expect(list[0]).toMatchObject({ title: 'Medication reminder', body: '08:00', plain: true })
  })

  it('a dose logged today does not remind today; one logged outside the window is no skip', () => {
    const daily = med({ startedAt: '2026-01-01', doses: [{ id: 'main', amount: 1, time: '20:00' }] })
    const logs = new Map([['2026-02-10', [taken('m1')]], ['2025-06-01', [taken('m1')]]])
    const [source] = medicationReminderSources([daily], ['m1'], '2026-02-10', logs)
    expect(source.schedule.repeat?.skip).toEqual(['2026-02-10'])
    const list = computeReminders([source], local('2026-02-10', '12:00').getTime(), {}, texts, opts)
    expect(list[0].occurrence).toBe('2026-02-11')
  })

  it('only reminding, live, scheduled and timed doses', () => {
    const timed = { doses: [{ id: 'main', amount: 1, time: '08:00' }, { id: 'noon', amount: 1 }] }
    expect(medicationReminderSources([med(timed)], [], '2026-01-01', new Map())).toEqual([])
    expect(medicationReminderSources([med({ ...timed, asNeeded: true })], ['m1'], '2026-01-01', new Map())).toEqual([])
    expect(medicationReminderSources([med({ ...timed, endsOn: '2025-12-31' })], ['m1'], '2026-01-01', new Map())).toEqual([])
    expect(medicationReminderSources([med(timed)], ['m1'], '2026-01-01', new Map()).map((s) => s.id)).toEqual(['medication:m1:main'])
  })
})
