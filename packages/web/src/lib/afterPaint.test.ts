import { afterEach, describe, expect, it, vi } from 'vitest'
import { afterPaint } from './afterPaint'

describe('afterPaint', () => {
  afterEach(() => {
    vi.useRealTimers()
    vi.unstubAllGlobals()
  })

  /** Frames run only when told to, like a page that paints when it paints. */
  function frames() {
    const waiting: FrameRequestCallback[] = []
    vi.stubGlobal('requestAnimationFrame', (run: FrameRequestCallback) => waiting.push(run))
    return () => waiting.splice(0).forEach((run) => run(0))
  }

  it('resolves after the next frame, asked for a task after the call, and not before', async () => {
    vi.useFakeTimers()
    const paint = frames()
    let done = false
    void afterPaint().then(() => (done = true))
    // A frame that came before the task is not the one that paints what was just set.
    paint()
    await vi.advanceTimersByTimeAsync(0)
    expect(done).toBe(false)
    paint()
    await vi.advanceTimersByTimeAsync(0)
    expect(done).toBe(true)
  })

  it.each([
    ['draws no frames (hidden)', () => void frames()],
    ['has no frames at all', () => vi.stubGlobal('requestAnimationFrame', undefined)],
  ])('resolves after its bound on a page that %s', async (_name, arrange) => {
    vi.useFakeTimers()
    arrange()
    let done = false
    void afterPaint(250).then(() => (done = true))
    await vi.advanceTimersByTimeAsync(249)
    expect(done).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(done).toBe(true)
  })
})
