// Segmenting long texts. The platform segmenter (V8's Intl.Segmenter at least)
// spends time in proportion to the whole text on every segment it hands out, so
// a long text costs the square of its length. Texts are segmented in windows
// instead: a window's last segment may run on into the next one, so it is left
// for the next window, which begins where that segment begins.

export interface Segmenting<S extends { segment: string }> {
  segment(text: string): Iterable<S>
}

const WINDOW = 1_000

/** The segments of the text, in order; their `index` members count from their window, not from the text. */
export function* segmentsOf<S extends { segment: string }>(segmenter: Segmenting<S>, text: string): Generator<S> {
  let at = 0
  while (text.length - at > WINDOW) {
    let pending: S | undefined
    let next = at
    for (const s of segmenter.segment(text.slice(at, at + WINDOW))) {
      if (pending) {
        yield pending
        next += pending.segment.length
      }
      pending = s
    }
    // A single segment that fills the window is taken as it is.
    if (next === at && pending) {
      yield pending
      next += pending.segment.length
    }
    at = next
  }
  yield* segmenter.segment(at ? text.slice(at) : text)
}
