import { describe, expect, it } from 'vitest'
import { addDays } from '@/journal/schedule'
import {
  alertMoment, birthdayDays, computeReminders, localMoment, reminderCache, reminderKey, reminderNid, remindersThrough,
  splitKey, type ReminderSource, type ReminderTexts,
} from './reminders'

const pad = (n: number) => String(n).padStart(2, '0')
const hm = (t: number) => `${pad(new Date(t).getHours())}:${pad(new Date(t).getMinutes())}`
const dayOf = (t: number) => {
  const d = new Date(t)
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`
}

const texts: ReminderTexts & { language: string } = {
  language: 'en',
  reminder: 'Reminder',
  untitled: 'Untitled',
  checkIn: 'How are you today?',
  medication: 'Medication reminder',
  when: (at, { timed, today }) => (timed ? (today ? hm(at) : `${dayOf(at)} ${hm(at)}`) : today ? 'today' : dayOf(at)),
  time: hm,
}
const on = { titles: true, appLock: false }

const source = (id: string, schedule: ReminderSource['schedule'], more: Partial<ReminderSource> = {}): ReminderSource => ({
  id, schedule, title: `Title ${id}`, folder: 'Work', gated: false, ...more,
})

// Each zone's spring-forward gap and repeated hour, with the moments the clocks jumped and first passed.
const ZONES = [
  { zone: 'America/New_York', gap: ['2027-03-14', '02:30', '2027-03-14T07:00:00Z'], twice: ['2027-11-07', '01:30', '2027-11-07T05:30:00Z'] },
  { zone: 'Europe/London', gap: ['2027-03-28', '01:30', '2027-03-28T01:00:00Z'], twice: ['2027-10-31', '01:30', '2027-10-31T00:30:00Z'] },
  { zone: 'Pacific/Auckland', gap: ['2027-09-26', '02:30', '2027-09-25T14:00:00Z'], twice: ['2027-04-04', '02:30', '2027-04-03T13:30:00Z'] },
] as const

// This file runs once per zone (the test projects set TZ).
const z = ZONES.find((x) => x.zone === process.env.TZ) ?? ZONES[0]
{
  describe(`reminders in ${z.zone}`, () => {
    const at = (day: string, time: string) => localMoment(day, time)
    const now = () => at('2027-06-01', '08:00')

    it('runs in the zone', () => {
      expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe(z.zone)
    })

    it('a time in the gap is the moment the clocks jumped; a repeated one its first moment', () => {
      expect(new Date(localMoment(z.gap[0], z.gap[1])).toISOString()).toBe(z.gap[2].replace('Z', '.000Z'))
      expect(new Date(localMoment(z.twice[0], z.twice[1])).toISOString()).toBe(z.twice[2].replace('Z', '.000Z'))
    })

    it('an event at 10:00 rings 15 minutes before and at the time', () => {
      const list = computeReminders([source('e', { day: '2027-06-01', time: '10:00', alerts: [{ before: 15 }, { before: 0 }] })], now(), {}, texts, on)
      expect(list.map((r) => [r.key, hm(r.at)])).toEqual([
        ['e|2027-06-01|b15', '09:45'],
        ['e|2027-06-01|b0', '10:00'],
      ])
      expect(list[0]).toMatchObject({ title: 'Title e', body: '10:00 · Work', plain: false, itemId: 'e', occurrence: '2027-06-01' })
      expect(list[0].locked).toEqual({ title: 'Reminder', body: '10:00' })
    })

    it('an all-day item rings at 09:00, a day alert at its time the day before', () => {
      const list = computeReminders(
        [source('a', { day: '2027-06-03', alerts: [{ before: 0 }, { days: 1, at: '18:00' }] })], now(), {}, texts, on,
      )
      expect(list.map((r) => [r.key, dayOf(r.at), hm(r.at)])).toEqual([
        ['a|2027-06-03|d1@18:00', '2027-06-02', '18:00'],
        ['a|2027-06-03|b0', '2027-06-03', '09:00'],
      ])
    })

    it('a daily repeat rings on every day but its skipped one', () => {
      const list = computeReminders(
        [source('d', { day: '2027-06-01', time: '12:00', repeat: { every: 'day', interval: 1, count: 4, skip: ['2027-06-02'] }, alerts: [{ before: 0 }] })],
        now(), {}, texts, on,
      )
      expect(list.map((r) => r.occurrence)).toEqual(['2027-06-01', '2027-06-03', '2027-06-04'])
    })

    it('drops what is more than a minute late and keeps what is less', () => {
      const s = [source('x', { day: '2027-06-01', time: '08:00', alerts: [{ before: 0 }] })]
      expect(computeReminders(s, at('2027-06-01', '08:00') + 30_000, {}, texts, on)).toHaveLength(1)
      expect(computeReminders(s, at('2027-06-01', '08:00') + 120_000, {}, texts, on)).toHaveLength(0)
    })

    it('a snoozed reminder rings at its snooze, though its own time passed', () => {
      const s = [source('s', { day: '2027-06-01', time: '09:00', alerts: [{ before: 0 }] })]
      const key = 's|2027-06-01|b0'
      const nine = at('2027-06-01', '09:00')
      const list = computeReminders(s, nine + 120_000, { [key]: nine + 600_000 }, texts, on)
      expect(list.map((r) => [r.key, hm(r.at)])).toEqual([[key, '09:10']])
      // Kept also when the item's alert was edited away, while the item lives.
      const edited = [source('s', { day: '2027-06-01', time: '09:00', alerts: [{ before: 30 }] })]
      expect(computeReminders(edited, nine + 120_000, { [key]: nine + 600_000 }, texts, on).map((r) => r.key)).toEqual([key])
      expect(computeReminders([], nine + 120_000, { [key]: nine + 600_000 }, texts, on)).toEqual([])
    })

    it('a birthday on 29 February rings on 28 February in other years', () => {
      expect(birthdayDays({ month: 2, day: 29 }, '2027-01-01', '2028-12-31')).toEqual(['2027-02-28', '2028-02-29'])
      const list = computeReminders(
        [source('c', { day: '2027-06-01', alerts: [{ days: 1, at: '09:00' }] }, { birthday: { month: 2, day: 29 } })],
        at('2027-02-20', '08:00'), {}, texts, on,
      )
      expect(list[0].occurrence).toBe('2027-02-28')
      expect(dayOf(list[0].at)).toBe('2027-02-27')
    })

    it('plain texts with the app lock, for gated items and with titles off', () => {
      const s = (gated: boolean) => [source('p', { day: '2027-06-01', time: '10:00', alerts: [{ before: 0 }] }, { gated, title: 'Secret' })]
      for (const [opts, gated] of [[{ titles: true, appLock: true }, false], [{ titles: false, appLock: false }, false], [on, true]] as const) {
        const [r] = computeReminders(s(gated), now(), {}, texts, opts)
        expect(r).toMatchObject({ title: 'Reminder', body: '10:00', plain: true })
        expect(JSON.stringify(r)).not.toContain('Secret')
      }
      const [untitled] = computeReminders([source('u', { day: '2027-06-02', time: '10:00', alerts: [{ before: 0 }] }, { title: ' ', folder: undefined })], now(), {}, texts, on)
      expect(untitled).toMatchObject({ title: 'Untitled', body: '2027-06-02 10:00' })
    })

    it('keeps the earliest 64 and is complete through the day of the 64th', () => {
      const many = Array.from({ length: 70 }, (_, i) =>
        source(`m${pad(i)}`, { day: addDays('2027-06-01', i), time: '10:00', alerts: [{ before: 0 }] }),
      )
      const list = computeReminders(many.reverse(), now(), {}, texts, on)
      expect(list).toHaveLength(64)
      expect(list[0].itemId).toBe('m00')
      expect(list[63].itemId).toBe('m63')
      expect(remindersThrough(list)).toBe(addDays('2027-06-01', 63))
      expect(remindersThrough(list.slice(0, 63))).toBeNull()
    })

    it('a long daily series adds at most 64 of its own', () => {
      const list = computeReminders([source('r', { day: '2027-01-01', time: '23:00', repeat: { every: 'day', interval: 1 }, alerts: [{ before: 0 }, { before: 5 }] })], now(), {}, texts, on)
      expect(list).toHaveLength(64)
      expect(list[0].occurrence).toBe('2027-06-01')
    })

    it('a body edit recomputes nothing; a schedule edit does', () => {
      const cache = reminderCache()
      const rows = [source('b', { day: '2027-06-01', time: '10:00', alerts: [{ before: 0 }] })]
      cache.get(rows, now(), {}, texts, on)
      cache.get(rows.map((r) => ({ ...r })), now() + 1_000, {}, texts, on)
      expect(cache.computed).toBe(1)
      const moved = cache.get([source('b', { day: '2027-06-01', time: '11:00', alerts: [{ before: 0 }] })], now(), {}, texts, on)
      expect(cache.computed).toBe(2)
      expect(hm(moved[0].at)).toBe('11:00')
      // What became too late leaves the kept list without a recompute.
      expect(cache.get([source('b', { day: '2027-06-01', time: '11:00', alerts: [{ before: 0 }] })], at('2027-06-01', '11:05'), {}, texts, on)).toEqual([])
      expect(cache.computed).toBe(2)
    })

    it('a full kept list that time empties is made again, so the 65th reminder of a day rings', () => {
      const cache = reminderCache()
      // 70 reminders a minute apart from 09:00, all on one day.
      const rows = Array.from({ length: 70 }, (_, i) =>
        source(`m${pad(i)}`, { day: '2027-06-01', time: `${pad(9 + Math.floor(i / 60))}:${pad(i % 60)}`, alerts: [{ before: 0 }] }),
      )
      expect(cache.get(rows, now(), {}, texts, on)).toHaveLength(64)
      // At 10:03 the kept 64 (09:00 to 10:03) have rung but for the last two, still on time.
      const later = cache.get(rows, at('2027-06-01', '10:03'), {}, texts, on)
      expect(later.map((r) => r.itemId)).toEqual(['m62', 'm63', 'm64', 'm65', 'm66', 'm67', 'm68', 'm69'])
      expect(cache.computed).toBe(2)
      // A list that is not full is only filtered.
      cache.get(rows, at('2027-06-01', '10:05'), {}, texts, on)
      expect(cache.computed).toBe(2)
    })

    it('alert moments across a gap keep to the wall clock', () => {
      const [day, time] = z.gap
      expect(alertMoment({ day, time }, day, { before: 0 })).toBe(localMoment(day, time))
      expect(alertMoment({ day: addDays(day, 1) }, addDays(day, 1), { days: 1, at: time })).toBe(localMoment(day, time))
    })
  })
}

describe('reminder keys', () => {
  it('hashes with 32-bit FNV-1a, shifted right by one bit', () => {
    // FNV-1a of "" is the offset basis 2166136261, of "a" 0xe40c292c.
    expect(reminderNid('')).toBe(2166136261 >>> 1)
    expect(reminderNid('a')).toBe(0xe40c292c >>> 1)
    const nid = reminderNid('n1|2027-06-01|b15')
    expect(nid).toBeGreaterThan(0)
    expect(nid).toBeLessThan(2 ** 31)
  })

  it('splits back into item, day and alert', () => {
    expect(splitKey(reminderKey('medication:m1:d1', '2027-06-01', { days: 2, at: '08:30' }))).toEqual({
      itemId: 'medication:m1:d1', occurrence: '2027-06-01', code: 'd2@08:30',
    })
    expect(splitKey('junk')).toBeNull()
  })
})
