// Column widths of tables: the smallest width, snapping, normalising a list of
// widths to whole percents, and the delimiter row whose dash runs carry them.
import { isDelimiterRow, tableCells } from './tableDelimiterRow'

/** The smallest column width in percent for n columns. */
export function minColumnWidth(n: number): number {
  return Math.ceil(Math.min(10, 50 / n))
}

/** The snapping step: 5 % while every column fits at a multiple of 5, else 1 % (and 1 % with Alt). */
export function snapStep(n: number, fine = false): number {
  if (fine) return 1
  return n * Math.ceil(minColumnWidth(n) / 5) * 5 <= 100 ? 5 : 1
}

/**
 * Widths in whole percents summing to 100, every column at least the minimum;
 * null for fewer than two columns, no positive width, too many columns, or
 * widths that are all but equal.
 */
export function normalizeWidths(input: readonly (number | null | undefined)[]): number[] | null {
  const n = input.length
  if (n < 2) return null
  const positive = input.filter((w): w is number => typeof w === 'number' && w > 0)
  const min = minColumnWidth(n)
  if (!positive.length || n * min > 100) return null
  const mean = positive.reduce((a, b) => a + b, 0) / positive.length
  let widths = input.map((w) => (typeof w === 'number' && w > 0 ? w : mean))
  const sum = widths.reduce((a, b) => a + b, 0)
  widths = widths.map((w) => (w / sum) * 100)
  for (let round = 0; round < n; round++) {
    const short = widths.reduce((acc, w) => acc + (w < min ? min - w : 0), 0)
    if (short <= 0) break
    const excess = widths.reduce((acc, w) => acc + (w > min ? w - min : 0), 0)
    widths = widths.map((w) => (w < min ? min : excess > 0 ? w - ((w - min) / excess) * short : w))
  }
  // Whole percents by the largest remainder; ties go to the lower index.
  const floors = widths.map(Math.floor)
  let left = 100 - floors.reduce((a, b) => a + b, 0)
  const order = widths.map((w, i) => ({ i, r: w - Math.floor(w) })).sort((a, b) => b.r - a.r || a.i - b.i)
  for (const { i } of order) {
    if (left <= 0) break
    floors[i]++
    left--
  }
  for (;;) {
    const low = floors.findIndex((w) => w < min)
    if (low < 0) break
    const widest = floors.indexOf(Math.max(...floors))
    floors[widest]--
    floors[low]++
  }
  if (Math.max(...floors) - Math.min(...floors) <= 1) return null
  return floors
}

/** Column widths read from a delimiter row under a header, or null (equal columns). */
export function widthsFromDelimiterRow(header: string, delimiter: string): number[] | null {
  if (!isDelimiterRow(delimiter)) return null
  const d = tableCells(delimiter)
  const counts = d.map((c) => c.replace(/:/g, '').length)
  if (counts.every((c) => c === counts[0])) return null
  const h = tableCells(header)
  if (h.length === d.length && d.every((cell, i) => Math.abs(cell.length - h[i].length) <= 2)) return null
  return normalizeWidths(counts)
}

export type ColumnAlign = 'left' | 'center' | 'right' | null

const gcd = (a: number, b: number): number => (b ? gcd(b, a % b) : a)

/** The delimiter row under a header row: "---" runs, or runs in proportion to the widths. */
export function delimiterRow(header: string, widths: readonly number[] | null, aligns: readonly ColumnAlign[] = []): string {
  const n = widths?.length ?? tableCells(header).length
  const row = (runs: number[]) =>
    '| ' +
    runs
      .map((len, i) => {
        const dashes = '-'.repeat(len)
        return aligns[i] === 'center' ? `:${dashes}:` : aligns[i] === 'right' ? `${dashes}:` : dashes
      })
      .join(' | ') +
    ' |'
  if (!widths) return row(Array.from({ length: n }, () => 3))
  const g = widths.reduce((a, b) => gcd(a, b))
  const quotients = widths.map((w) => w / g)
  let k = Math.ceil(3 / Math.min(...quotients))
  for (let tries = 0; tries < 16; tries++, k *= 2) {
    const candidate = row(quotients.map((q) => q * k))
    if (widthsFromDelimiterRow(header, candidate)) return candidate
  }
  return row(quotients.map((q) => q * k))
}

/** A formula cell: its trimmed text is longer than one character and starts with "=". */
export function isFormula(text: string): boolean {
  const t = text.trim()
  return t.length > 1 && t.startsWith('=')
}
