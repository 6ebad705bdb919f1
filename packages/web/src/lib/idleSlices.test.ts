// Work in slices: the first at once, the rest in the page's idle callbacks or zero timers, each
// slice bounded by the page's deadline and its own budget, and a cancel that stops the rest.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { SLICE_MS, runInSlices } from './idleSlices'

afterEach(() => {
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

/** A page whose idle callbacks wait in a queue until the test gives a deadline. */
function idlePage() {
  const queue: { id: number; run: (d: IdleDeadline) => void }[] = []
  let next = 1
  vi.stubGlobal('requestIdleCallback', (run: (d: IdleDeadline) => void) => (queue.push({ id: next, run }), next++))
  vi.stubGlobal('cancelIdleCallback', (id: number) => {
    const at = queue.findIndex((q) => q.id === id)
    if (at >= 0) queue.splice(at, 1)
  })
  return { queue, idle: (remaining: number) => queue.shift()?.run({ didTimeout: false, timeRemaining: () => remaining }) }
}

describe('runInSlices', () => {
  it('runs the first slice at once and the rest in idle callbacks, each within the deadline it is given', () => {
    const page = idlePage()
    const seen: number[] = []
    let calls = 0
    runInSlices((timeLeft) => {
      seen.push(timeLeft())
      return ++calls === 3
    })
    expect(calls).toBe(1)
    expect(seen[0]).toBeLessThanOrEqual(SLICE_MS)
    page.idle(3)
    expect(seen[1]).toBeLessThanOrEqual(3)
    // A long idle period still ends a slice at the budget.
    page.idle(50)
    expect(seen[2]).toBeLessThanOrEqual(SLICE_MS)
    expect(calls).toBe(3)
    expect(page.queue).toHaveLength(0)
  })

  it.each([
    ['idle callbacks', true],
    ['zero timers where the page has no idle callback', false],
  ])('a cancel stops the slices still to come: %s', (_name, idle) => {
    vi.useFakeTimers()
    const page = idle ? idlePage() : null
    if (!idle) vi.stubGlobal('requestIdleCallback', undefined)
    const step = vi.fn(() => false)
    const cancel = runInSlices(step)
    expect(step).toHaveBeenCalledTimes(1)
    if (!idle) {
      vi.advanceTimersToNextTimer()
      expect(step).toHaveBeenCalledTimes(2)
    }
    cancel()
    expect(page?.queue ?? []).toHaveLength(0)
    page?.idle(10)
    vi.runOnlyPendingTimers()
    expect(vi.getTimerCount()).toBe(0)
    expect(step).toHaveBeenCalledTimes(idle ? 1 : 2)
  })
})
