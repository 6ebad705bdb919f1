import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { computeReminders, localMoment, type PendingReminder, type ReminderSource, type ReminderTexts } from '@/journal/reminders'
import { BURST_LIMIT, CHECK_MS, MAX_WAIT_MS, startReminderLoop } from './reminderLoop'

const texts: ReminderTexts = {
  reminder: 'Reminder', untitled: 'Untitled', checkIn: 'Check in', medication: 'Medication',
  when: () => 'when', time: () => 'time',
}
const at = (time: string) => localMoment('2027-06-01', time)
const source = (id: string, time: string): ReminderSource => ({
  id, schedule: { day: '2027-06-01', time, alerts: [{ before: 0 }] }, title: id, gated: false,
})

function run(sources: ReminderSource[]) {
  const fired: string[] = []
  const quiet: string[] = []
  const stored = new Map<string, number>()
  const compute = vi.fn((now: number) => computeReminders(sources, now, {}, texts, { titles: true, appLock: false }))
  const loop = startReminderLoop<PendingReminder>({
    compute,
    firedAt: (key) => stored.get(key),
    fire: (r, now, silent) => {
      stored.set(r.key, now)
      ;(silent ? quiet : fired).push(r.itemId)
    },
  })
  return { fired, quiet, compute, loop, stored }
}

describe('reminder loop', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    vi.setSystemTime(at('08:00'))
  })
  afterEach(() => vi.useRealTimers())

  it('rings each due reminder once, at its time', async () => {
    const { fired, loop } = run([source('a', '08:30'), source('b', '09:00')])
    await vi.advanceTimersByTimeAsync(30 * 60_000 - 1)
    expect(fired).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(fired).toEqual(['a'])
    await vi.advanceTimersByTimeAsync(60 * 60_000)
    expect(fired).toEqual(['a', 'b'])
    loop.stop()
  })

  it('waits at most 6 hours in one timer; the capped wait sends nothing', async () => {
    const waits = vi.spyOn(globalThis, 'setTimeout')
    const { fired, loop } = run([source('late', '20:00')])
    expect(waits.mock.calls.map((c) => c[1])).toEqual([MAX_WAIT_MS])
    await vi.advanceTimersByTimeAsync(MAX_WAIT_MS)
    expect(fired).toEqual([])
    // The capped wait ended in a wait for the rest.
    expect(waits.mock.calls.map((c) => c[1])).toEqual([MAX_WAIT_MS, MAX_WAIT_MS])
    await vi.advanceTimersByTimeAsync(at('20:00') - at('14:00'))
    expect(fired).toEqual(['late'])
    waits.mockRestore()
    loop.stop()
  })

  it('a clock that jumps 10 minutes drops what it passed and rings what is still on time', async () => {
    const { fired, loop } = run([source('passed', '08:03'), source('next', '08:12')])
    // The wall clock moves on without the timers (a suspend, a clock change).
    vi.setSystemTime(at('08:10'))
    await vi.advanceTimersByTimeAsync(CHECK_MS)
    expect(fired).toEqual([])
    await vi.advanceTimersByTimeAsync(60_000)
    expect(fired).toEqual(['next'])
    loop.stop()
  })

  it('the minute check rings what a held-back timer missed, at most a minute late', async () => {
    const { fired, loop } = run([source('a', '08:05')])
    // The wait of a hidden page may lag the wall clock: here by five minutes, 30 s before it is due.
    vi.setSystemTime(at('08:05') - 30_000)
    await vi.advanceTimersByTimeAsync(CHECK_MS - 1)
    expect(fired).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(fired).toEqual(['a'])
    loop.stop()
  })

  it('counts a reminder fired elsewhere as fired', async () => {
    const fired: string[] = []
    const key = 'a|2027-06-01|b0'
    const loop = startReminderLoop<PendingReminder>({
      compute: (now) => computeReminders([source('a', '08:00')], now, {}, texts, { titles: true, appLock: false }),
      firedAt: (k) => (k === key ? at('08:00') : undefined),
      fire: (r) => void fired.push(r.key),
    })
    await vi.advanceTimersByTimeAsync(CHECK_MS)
    expect(fired).toEqual([])
    loop.stop()
  })

  it('rings a few of many reminders due at once and records the rest without a sound', async () => {
    const ids = Array.from({ length: 10 }, (_, i) => `t${i}`)
    const { fired, quiet, loop } = run(ids.map((id) => source(id, '09:00')))
    await vi.advanceTimersByTimeAsync(at('09:00') - at('08:00'))
    expect(fired).toEqual(ids.slice(0, BURST_LIMIT))
    expect(quiet).toEqual(ids.slice(BURST_LIMIT))
    // None rings again, and the next minute rings in full.
    await vi.advanceTimersByTimeAsync(5 * CHECK_MS)
    expect(fired.length + quiet.length).toBe(10)
    loop.stop()
    const later = run([source('x', '09:06'), source('y', '09:06')])
    await vi.advanceTimersByTimeAsync(CHECK_MS)
    expect(later.fired).toEqual(['x', 'y'])
    later.loop.stop()
  })

  it('stops its timers', () => {
    const { loop } = run([source('a', '09:00')])
    loop.stop()
    expect(vi.getTimerCount()).toBe(0)
  })
})
