// Long work cut into slices, so it never holds the page thread for long: the first slice runs at
// once, the rest while the page is idle (its idle callback where there is one, else a zero timer).

/** Time a slice may take when the page gives no deadline of its own. */
export const SLICE_MS = 8

/** Time left in the current slice, in milliseconds. */
export type TimeLeft = () => number

/**
 * Runs `step` until it answers true: now, then in idle slices. `step` does some work, looks at
 * the time left between pieces of it, and returns false to be called again. Answers a cancel.
 */
export function runInSlices(step: (timeLeft: TimeLeft) => boolean): () => void {
  let cancelled = false
  let cancelNext = () => {}
  const slice = (deadline?: IdleDeadline) => {
    if (cancelled) return
    const start = performance.now()
    const own: TimeLeft = () => SLICE_MS - (performance.now() - start)
    const timeLeft = deadline && !deadline.didTimeout ? () => Math.min(deadline.timeRemaining(), own()) : own
    if (step(timeLeft) || cancelled) return
    if (typeof requestIdleCallback === 'function') {
      // A busy page still gets the work done, a slice at a time.
      const id = requestIdleCallback(slice, { timeout: 250 })
      cancelNext = () => cancelIdleCallback(id)
    } else {
      const id = setTimeout(slice, 0)
      cancelNext = () => clearTimeout(id)
    }
  }
  slice()
  return () => {
    cancelled = true
    cancelNext()
  }
}
