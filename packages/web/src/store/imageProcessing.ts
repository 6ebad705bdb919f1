// Media references inside note bodies.

const UUID_CHARS = '[0-9a-f-]{36}'

export function hasMediaRefs(text: string): boolean {
  return new RegExp(`ml:(?:img|file)/${UUID_CHARS}`).test(text ?? '')
}

function tidy(markdown: string): string {
  return markdown
    .split('\n')
    .filter((line) => line.trim() !== '\\')
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
}

/** The end of a link from its "]": target, optional title and optional attributes. */
const LINK_TAIL = new RegExp(`\\]\\(ml:(?:img|file)/(${UUID_CHARS})(?:\\s+"[^"\\n]*")?\\)(\\{[^}\\n]*\\})?`, 'y')

/**
 * Removes the picture and attachment links whose ids are in `missing`: "[" (or "![") and a text
 * without "]" or a line break, then the tail. Scanned by hand in one pass: as a single pattern,
 * each "[" of a run without "]" searched on to the run's end, quadratic in a line of thousands.
 */
export function stripMissingMediaRefs(markdown: string, missing: ReadonlySet<string>): string {
  let out = ''
  let kept = 0
  let changed = false
  let at = 0
  for (;;) {
    const open = markdown.indexOf('[', at)
    if (open < 0) break
    // The one "]" any "[" of this run can close at: the first "]" or line break after it.
    let close = open + 1
    while (close < markdown.length && markdown[close] !== ']' && markdown[close] !== '\n') close++
    if (markdown[close] !== ']') {
      at = close
      continue
    }
    LINK_TAIL.lastIndex = close
    const tail = LINK_TAIL.exec(markdown)
    if (!tail) {
      at = close + 1
      continue
    }
    const start = open > at && markdown[open - 1] === '!' ? open - 1 : open
    const end = LINK_TAIL.lastIndex
    if (missing.has(tail[1])) {
      out += markdown.slice(kept, start)
      kept = end
      changed = true
    }
    at = end
  }
  return changed ? tidy(out + markdown.slice(kept)) : markdown
}
