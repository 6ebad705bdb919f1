// Arrow keys in the icon grid: sections start new rows; Up and Down go to the
// nearest icon of the next row, across section boundaries.

/** The new flat index, "search" for Up from the first row, or null for keys it does not handle. */
export function gridMove(sections: readonly number[], columns: number, index: number, key: string, rtl = false): number | 'search' | null {
  const rows: { start: number; length: number }[] = []
  let start = 0
  for (const count of sections) {
    for (let r = 0; r < count; r += columns) rows.push({ start: start + r, length: Math.min(columns, count - r) })
    start += count
  }
  const total = start
  if (!total) return null
  const row = rows.findIndex((r) => index >= r.start && index < r.start + r.length)
  if (row < 0) return null
  const column = index - rows[row].start
  const forward = rtl ? 'ArrowLeft' : 'ArrowRight'
  const back = rtl ? 'ArrowRight' : 'ArrowLeft'
  switch (key) {
    case forward: return Math.min(total - 1, index + 1)
    case back: return Math.max(0, index - 1)
    case 'Home': return 0
    case 'End': return total - 1
    case 'ArrowUp': {
      if (row === 0) return 'search'
      const up = rows[row - 1]
      return up.start + Math.min(column, up.length - 1)
    }
    case 'ArrowDown': {
      if (row === rows.length - 1) return index
      const down = rows[row + 1]
      return down.start + Math.min(column, down.length - 1)
    }
    default: return null
  }
}
