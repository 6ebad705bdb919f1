/**
 * Whether the focus is still on `el`, or on nothing: a focus moved a moment later (a frame, a
 * chunk's load) leaves alone one the user moved meanwhile.
 */
export function focusUnmoved(el: Element | null): boolean {
  const now = document.activeElement
  return !now || now === document.body || now === el
}
