// Text put into a text area from code: through the platform's undoable insertion where there is
// one, else by range; either way the area's input event reports the change.

/**
 * Puts text over a range of the text area as the platform's undoable insertion when it has one,
 * else sets the value; the area takes the focus.
 */
export function insertOver(area: HTMLTextAreaElement, from: number, to: number, text: string): void {
  area.focus({ preventScroll: true })
  area.setSelectionRange(from, to)
  const inserted = typeof document.execCommand === 'function' && document.execCommand('insertText', false, text)
  if (inserted && area.value.slice(from, from + text.length) === text) return
  replaceRange(area, from, to, text)
}

/** Puts text over the area's selection by range, the focus left where it is (not undoable). */
export function setAreaText(area: HTMLTextAreaElement, text: string): void {
  replaceRange(area, area.selectionStart, area.selectionEnd, text)
}

function replaceRange(area: HTMLTextAreaElement, from: number, to: number, text: string): void {
  area.setRangeText(text, from, to, 'end')
  area.dispatchEvent(new Event('input', { bubbles: true }))
}
