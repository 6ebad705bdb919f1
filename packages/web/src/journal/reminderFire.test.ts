// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { NotificationAction } from '@/native/notification'
import { localMoment, reminderNid } from '@/journal/reminders'
import { CHECK_MS } from '@/journal/reminderLoop'
import { writeLockedList, type LockedReminder } from '@/journal/reminderStore'

const host = vi.hoisted(() => ({ granted: true as boolean | null, shown: [] as { title: string; options: Record<string, unknown> }[] }))
vi.mock('@/native/core', () => ({
  invoke: async (cmd: string) => {
    if (cmd === 'plugin:notification|is_permission_granted') return host.granted
    throw new Error(`unexpected ${cmd}`)
  },
}))

import { REMINDER_ACTION_TYPE, notify, ringWhileLocked } from './reminderFire'

const at = (time: string) => localMoment('2027-06-01', time)
const entry = (id: string, time: string): LockedReminder => {
  const key = `${id}|2027-06-01|b0`
  return { key, nid: reminderNid(key), itemId: id, occurrence: '2027-06-01', at: at(time), title: 'Reminder', body: time }
}

beforeEach(() => {
  localStorage.clear()
  host.granted = true
  host.shown = []
  Object.assign(window, { __FW__: {} })
  // The page script's stand-in: the permission it read at load, and each bubble asked for.
  class Notification {
    static permission = 'denied'
    constructor(title: string, options: Record<string, unknown>) {
      host.shown.push({ title, options })
    }
  }
  vi.stubGlobal('Notification', Notification)
})
afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('ringing on the system', () => {
  it.each([
    // The server answers now, whatever the page read at its load.
    [true, 1],
    [false, 0],
    [null, 0],
  ])('asks the host at each ring (answer %s: %i bubbles)', async (granted, bubbles) => {
    host.granted = granted
    await notify({ ...entry('a', '09:00') })
    expect(host.shown.length).toBe(bubbles)
  })
})

describe('the lock screen loop', () => {
  it('moves a reminder snoozed from its bubble and rings it again after 10 minutes', async () => {
    vi.useFakeTimers()
    // The claims database answers on real macrotasks; the stored record is what counts here.
    vi.stubGlobal('indexedDB', undefined)
    vi.setSystemTime(at('08:59'))
    writeLockedList([entry('a', '09:00')])
    let handler: ((a: NotificationAction) => void) | null = null
    const stop = ringWhileLocked(undefined, async (h) => {
      handler = h
      return () => (handler = null)
    })
    await vi.advanceTimersByTimeAsync(60_000)
    expect(host.shown.map((s) => s.title)).toEqual(['Reminder'])
    const { key } = entry('a', '09:00')
    expect(host.shown[0].options.extra).toMatchObject({ key })
    // A foreign action type and another action leave it alone.
    handler!({ id: 1, actionTypeId: 'other', actionId: 'snooze', extra: { key } })
    handler!({ id: 1, actionTypeId: REMINDER_ACTION_TYPE, actionId: 'open', extra: { key } })
    handler!({ id: 1, actionTypeId: REMINDER_ACTION_TYPE, actionId: 'snooze', extra: { key } })
    await vi.advanceTimersByTimeAsync(10 * 60_000 - CHECK_MS)
    expect(host.shown.length).toBe(1)
    await vi.advanceTimersByTimeAsync(CHECK_MS)
    expect(host.shown.length).toBe(2)
    stop()
    expect(handler).toBeNull()
  })
})
