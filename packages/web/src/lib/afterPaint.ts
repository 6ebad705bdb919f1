// The moment after the browser painted what the last render drew.

/**
 * Resolves after the next paint of what is drawn now. A task passes first, so that a render of
 * state set just now is committed before the frame is asked for. A page that draws no frames
 * (hidden, or no frames at all) resolves after `latestMs`, so what waits here is never held
 * for as long as it stays hidden.
 */
export function afterPaint(latestMs = 250): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, latestMs)
    const painted = () => {
      clearTimeout(timer)
      resolve()
    }
    // Looked up when asked for: a page on its way out may have none by then.
    setTimeout(() => globalThis.requestAnimationFrame?.(() => setTimeout(painted, 0)), 0)
  })
}
