// The start's background work runs on its timers, a failed preload is ignored, and an early
// close cancels both.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { PRELOAD_AFTER_MS, RESEAL_AFTER_MS, scheduleStartupWork } from './startupWork'

beforeEach(() => {
  vi.useFakeTimers()
})
afterEach(() => {
  vi.useRealTimers()
})

describe('start-up background work', () => {
  it('preloads after 2 s and sweeps after 4 s; a failed load changes nothing', async () => {
    const good = vi.fn(async () => ({}))
    const bad = vi.fn(() => Promise.reject(new Error('offline')))
    const reseal = vi.fn(async () => {})
    scheduleStartupWork({ loads: [bad, good], reseal })
    await vi.advanceTimersByTimeAsync(PRELOAD_AFTER_MS - 1)
    expect(good).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect([bad.mock.calls.length, good.mock.calls.length, reseal.mock.calls.length]).toEqual([1, 1, 0])
    await vi.advanceTimersByTimeAsync(RESEAL_AFTER_MS - PRELOAD_AFTER_MS)
    expect(reseal).toHaveBeenCalledTimes(1)
  })

  it('a workspace closed before the timers fire starts neither', async () => {
    const load = vi.fn(async () => ({}))
    const reseal = vi.fn(async () => {})
    scheduleStartupWork({ loads: [load], reseal })()
    await vi.advanceTimersByTimeAsync(RESEAL_AFTER_MS * 2)
    expect([load.mock.calls.length, reseal.mock.calls.length]).toEqual([0, 0])
  })
})
