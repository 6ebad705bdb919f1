// The two comments that follow a table in Markdown: its width
// "<!-- table-width: N% -->" and its cell fills "<!-- table-fill: r1=red r2c0=blue -->".

const WIDTH_COMMENT = /^<!--\s*table-width:\s*(\d{1,3})%\s*-->$/
const FILL_COMMENT = /^<!--\s*table-fill:(.*)-->$/
const FILL_ENTRY = /^r(\d{1,4})(?:c(\d{1,3}))?=([a-z]{1,16})$/
const DELIMITER_CELL = /^:?-+:?$/

/** Splits a table line into its cells at unescaped "|", outer pipes optional. */
export function tableCells(line: string): string[] {
  const cells: string[] = []
  let cell = ''
  for (let i = 0; i < line.length; i++) {
    const ch = line[i]
    if (ch === '\\' && line[i + 1] === '|') {
      cell += '\\|'
      i++
    } else if (ch === '|') {
      cells.push(cell)
      cell = ''
    } else cell += ch
  }
  cells.push(cell)
  const trimmed = cells.map((c) => c.trim())
  if (trimmed.length > 1 && trimmed[0] === '' && line.trim().startsWith('|')) trimmed.shift()
  if (trimmed.length > 1 && trimmed[trimmed.length - 1] === '' && line.trim().endsWith('|')) trimmed.pop()
  return trimmed
}

/** A delimiter row: cells of dashes with optional colons at either end. */
export function isDelimiterRow(line: string): boolean {
  if (!line.includes('-') || !line.includes('|')) return false
  const cells = tableCells(line)
  return cells.length > 0 && cells.every((c) => DELIMITER_CELL.test(c))
}

export function tableWidthComment(width: number): string {
  return `<!-- table-width: ${width}% -->`
}

/** The table width a comment sets (20 to 99), or null. */
export function readTableWidthComment(line: string): number | null {
  const m = WIDTH_COMMENT.exec(line.trim())
  if (!m) return null
  const n = Number(m[1])
  return n >= 20 && n < 100 ? n : null
}

export interface FillEntry {
  row: number
  col: number | null
  color: string
}

/** The fill comment for a grid of fills (null: none); whole rows of one fill as "rR=". */
export function tableFillComment(fills: (string | null)[][]): string | null {
  const items: string[] = []
  fills.forEach((row, r) => {
    if (row.length && row[0] && row.every((f) => f === row[0])) items.push(`r${r}=${row[0]}`)
    else row.forEach((f, c) => f && items.push(`r${r}c${c}=${f}`))
  })
  return items.length ? `<!-- table-fill: ${items.join(' ')} -->` : null
}

export function readTableFillComment(line: string): FillEntry[] | null {
  const m = FILL_COMMENT.exec(line.trim())
  if (!m) return null
  const entries: FillEntry[] = []
  for (const item of m[1].trim().split(/\s+/)) {
    const e = FILL_ENTRY.exec(item)
    if (e) entries.push({ row: Number(e[1]), col: e[2] === undefined ? null : Number(e[2]), color: e[3] })
  }
  return entries
}

/** A cell's fill: its own entry, else its row's. */
export function fillOf(entries: FillEntry[], row: number, col: number): string | null {
  let rowFill: string | null = null
  for (const e of entries) {
    if (e.row !== row) continue
    if (e.col === col) return e.color
    if (e.col === null) rowFill = e.color
  }
  return rowFill
}

export function isTableMetaLine(line: string): boolean {
  return WIDTH_COMMENT.test(line.trim()) || FILL_COMMENT.test(line.trim())
}
