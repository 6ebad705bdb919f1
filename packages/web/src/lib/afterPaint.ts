// The moment after the browser painted what the last render drew.

/**
 * Resolves after the next paint. A page that draws no frames (hidden, or no frames at all)
 * resolves after `latestMs`, so what waits here is never held for as long as it stays hidden.
 */
export function afterPaint(latestMs = 250): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, latestMs)
    if (typeof requestAnimationFrame !== 'function') return
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(timer)
        resolve()
      }, 0),
    )
  })
}
