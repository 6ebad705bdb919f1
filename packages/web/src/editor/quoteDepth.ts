// Quotes nested deeper than the reader can hold: markdown-it stops at its nesting limit and drops
// what lies deeper, so a body of thousands of nested quotes read as empty, and its next save would
// have lost the text. Deeper quotes are flattened into the deepest one the reader keeps, their text
// kept, in one linear pass. (Kept as text, thousands of markers a line made megabytes of text to
// lay out.)

/** Quote levels read as quotes; deeper ones join the last. Far beyond what anyone writes. */
export const MAX_QUOTE_DEPTH = 40

const FENCE = /^ {0,3}(`{3,}|~{3,})/

/** The markers of the line's quotes (up to three spaces, ">", an optional space), counted. */
function quoteMarkers(line: string): { depth: number; end: number; at: number } {
  let depth = 0
  let i = 0
  let at = -1
  for (;;) {
    let j = i
    while (j - i < 3 && line[j] === ' ') j++
    if (line[j] !== '>') return { depth, end: i, at }
    if (depth === MAX_QUOTE_DEPTH) at = j
    depth++
    i = j + 1
    if (line[i] === ' ') i++
  }
}

export function boundQuoteDepth(markdown: string): string {
  if (!markdown.includes('>')) return markdown
  const lines = markdown.split('\n')
  let fence: string | null = null
  let changed = false
  for (let k = 0; k < lines.length; k++) {
    const line = lines[k]
    const { depth, end, at } = quoteMarkers(line)
    const rest = line.slice(end)
    // A fence's lines are code: left as they are.
    const mark = FENCE.exec(rest)?.[1]
    if (fence) {
      if (mark && mark[0] === fence[0] && mark.length >= fence.length) fence = null
      continue
    }
    if (mark && depth <= MAX_QUOTE_DEPTH) {
      fence = mark
      continue
    }
    if (depth <= MAX_QUOTE_DEPTH) continue
    lines[k] = line.slice(0, at) + line.slice(end)
    changed = true
  }
  return changed ? lines.join('\n') : markdown
}
