// Column widths of tables: the smallest width, snapping, normalising a list of
// widths to whole percents, and the delimiter row whose dash runs carry them.
import { isDelimiterRow, tableCells } from './tableDelimiterRow'

/** At least this many pixels per column: a wider table scrolls sideways within its wrapper. */
export const MIN_COLUMN_PX = 25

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

// ---------------------------------------------------------------------------
// The formula language. Formulas are read by this parser only: no text is ever
// handed to eval, Function or a library that evaluates text.

export const FORMULA_NAMES = [
  'SUM', 'PRODUCT', 'AVG', 'AVERAGE', 'MEDIAN', 'MIN', 'MAX', 'COUNT',
  'ABS', 'SQRT', 'SIGN', 'CEIL', 'FLOOR', 'ROUND', 'LOG', 'RAND',
  'PI', 'E', 'TAU', 'PHI',
] as const
export type FormulaName = (typeof FORMULA_NAMES)[number]

export const FORMULA_CONSTANTS: Record<string, number> = { PI: Math.PI, E: Math.E, TAU: 2 * Math.PI, PHI: (1 + Math.sqrt(5)) / 2 }
export const FORMULA_AGGREGATES = new Set(['SUM', 'PRODUCT', 'AVG', 'AVERAGE', 'MEDIAN', 'MIN', 'MAX', 'COUNT'])

/** A cell's formula result: a value, an error, or null for a cell that is not a formula. */
export type FormulaResult = { value: number } | { error: true } | null

type Token =
  | { t: 'num'; v: number }
  | { t: 'ref'; col: number; row: number }
  | { t: 'name'; v: string }
  | { t: 'op'; v: string }

/** Column letters to a 0-based index (A = 0, Z = 25, AA = 26: bijective base 26). */
export function columnIndex(letters: string): number {
  let n = 0
  for (const ch of letters.toUpperCase()) n = n * 26 + (ch.charCodeAt(0) - 64)
  return n - 1
}

/** A 0-based column index as letters. */
export function columnLetters(index: number): string {
  let n = index + 1
  let out = ''
  while (n > 0) {
    const r = (n - 1) % 26
    out = String.fromCharCode(65 + r) + out
    n = Math.floor((n - 1) / 26)
  }
  return out
}

/** The tokens of a formula's text after "=", or null when a character makes it not a formula. */
function tokenize(source: string): Token[] | null {
  const tokens: Token[] = []
  let i = 0
  while (i < source.length) {
    const ch = source[i]
    if (ch === ' ' || ch === '\t') {
      i++
      continue
    }
    if ('+-*/(),:'.includes(ch)) {
      tokens.push({ t: 'op', v: ch })
      i++
      continue
    }
    const num = /^(\d+(\.\d+)?|\.\d+)/.exec(source.slice(i))
    if (num) {
      tokens.push({ t: 'num', v: Number(num[0]) })
      i += num[0].length
      continue
    }
    const word = /^([A-Za-z]+)(\d*)/.exec(source.slice(i))
    if (word) {
      if (word[2]) tokens.push({ t: 'ref', col: columnIndex(word[1]), row: Number(word[2]) - 1 })
      else tokens.push({ t: 'name', v: word[1].toUpperCase() })
      i += word[0].length
      continue
    }
    return null
  }
  return tokens
}

class FormulaError extends Error {}

/** Raised through every formula on a reference cycle until it reaches the cell that started it. */
class CycleFound extends Error {
  constructor(readonly origin: string) {
    super('cycle')
  }
}

interface EvalContext {
  /** A referenced cell's number; throws FormulaError when it has none. */
  cell(row: number, col: number): number
  /** The numbers of a range, skipping the own cell and cells that are not numbers. */
  range(r1: number, c1: number, r2: number, c2: number): number[]
  rand(position: number): number
  /** Counts one level of nesting (parentheses, signs, calls, references) shared by the whole grid; leave() undoes it. */
  enter(): void
  leave(): void
}

// Nesting beyond this is an error rather than a stack overflow that would take the table down.
// A reference costs more of the stack than a parenthesis, so it counts twice.
const MAX_DEPTH = 1000
const REFERENCE_DEPTH = 2

function evaluateTokens(tokens: Token[], ctx: EvalContext): number {
  let pos = 0
  const peek = () => tokens[pos]
  const isOp = (v: string) => {
    const tok = tokens[pos]
    return tok !== undefined && tok.t === 'op' && tok.v === v
  }
  const expect = (v: string) => {
    if (!isOp(v)) throw new FormulaError(`expected ${v}`)
    pos++
  }
  const fail = (why: string): never => {
    throw new FormulaError(why)
  }

  const expression = (): number => {
    let value = term()
    while (isOp('+') || isOp('-')) {
      const op = (tokens[pos++] as { v: string }).v
      const right = term()
      value = op === '+' ? value + right : value - right
    }
    return value
  }
  const term = (): number => {
    let value = factor()
    while (isOp('*') || isOp('/')) {
      const op = (tokens[pos++] as { v: string }).v
      const right = factor()
      if (op === '/' && right === 0) fail('division by zero')
      value = op === '*' ? value * right : value / right
    }
    return value
  }
  const nested = (f: () => number): number => {
    ctx.enter()
    try {
      return f()
    } finally {
      ctx.leave()
    }
  }
  const factor = (): number => {
    if (isOp('-')) {
      pos++
      return -nested(factor)
    }
    if (isOp('+')) {
      pos++
      return nested(factor)
    }
    return primary()
  }
  const aggregateArgs = (): number[] => {
    const values: number[] = []
    expect('(')
    if (isOp(')')) {
      pos++
      return values
    }
    for (;;) {
      const a = tokens[pos]
      const colon = tokens[pos + 1]
      const b = tokens[pos + 2]
      if (a?.t === 'ref' && colon?.t === 'op' && colon.v === ':' && b?.t === 'ref') {
        pos += 3
        for (const n of ctx.range(a.row, a.col, b.row, b.col)) values.push(n)
      } else values.push(expression())
      if (isOp(',')) {
        pos++
        continue
      }
      expect(')')
      return values
    }
  }
  const fixedArgs = (): number[] => {
    const values: number[] = []
    expect('(')
    if (isOp(')')) {
      pos++
      return values
    }
    for (;;) {
      values.push(expression())
      if (isOp(',')) {
        pos++
        continue
      }
      expect(')')
      return values
    }
  }
  const call = (name: string, at: number): number => {
    if (name in FORMULA_CONSTANTS) {
      if (isOp('(')) {
        pos++
        expect(')')
      }
      return FORMULA_CONSTANTS[name]
    }
    if (!isOp('(')) fail(`${name} needs its arguments`)
    if (FORMULA_AGGREGATES.has(name)) {
      const v = aggregateArgs()
      switch (name) {
        case 'SUM':
          return v.reduce((a, b) => a + b, 0)
        case 'COUNT':
          return v.length
      }
      if (!v.length) fail(`${name} of nothing`)
      switch (name) {
        case 'PRODUCT':
          return v.reduce((a, b) => a * b, 1)
        case 'AVG':
        case 'AVERAGE':
          return v.reduce((a, b) => a + b, 0) / v.length
        case 'MIN':
          return v.reduce((a, b) => Math.min(a, b))
        case 'MAX':
          return v.reduce((a, b) => Math.max(a, b))
        default: {
          const s = [...v].sort((a, b) => a - b)
          const mid = s.length >> 1
          return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2
        }
      }
    }
    const args = fixedArgs()
    const arity = (min: number, max = min) => {
      if (args.length < min || args.length > max) fail(`${name} takes ${min} to ${max} arguments`)
    }
    const x = args[0]
    switch (name) {
      case 'ABS':
        arity(1)
        return Math.abs(x)
      case 'SQRT':
        arity(1)
        if (x < 0) fail('square root of a negative number')
        return Math.sqrt(x)
      case 'SIGN':
        arity(1)
        return Math.sign(x)
      case 'CEIL':
        arity(1)
        return Math.ceil(x)
      case 'FLOOR':
        arity(1)
        return Math.floor(x)
      case 'ROUND': {
        arity(1, 2)
        const digits = args.length > 1 ? Math.trunc(args[1]) : 0
        if (digits < 0 || digits > 15) fail('ROUND digits outside 0 to 15')
        return roundTo(x, digits)
      }
      case 'LOG': {
        arity(1, 2)
        if (x <= 0) fail('LOG of a number that is not positive')
        if (args.length === 1) return Math.log10(x)
        const base = args[1]
        if (base <= 0 || base === 1) fail('LOG base')
        return Math.log(x) / Math.log(base)
      }
      case 'RAND':
        arity(0)
        return ctx.rand(at)
    }
    return fail(`unknown function ${name}`)
  }
  const primary = (): number => {
    const tok = peek()
    if (!tok) fail('unexpected end')
    pos++
    if (tok.t === 'num') return tok.v
    if (tok.t === 'ref') {
      if (isOp(':')) fail('a range outside a function')
      return ctx.cell(tok.row, tok.col)
    }
    if (tok.t === 'name') return nested(() => call(tok.v, pos - 1))
    if (tok.v === '(') {
      const v = nested(expression)
      expect(')')
      return v
    }
    return fail(`unexpected ${tok.v}`)
  }

  const value = expression()
  if (pos !== tokens.length) fail('text after the formula')
  if (!Number.isFinite(value)) fail('not a finite number')
  return value
}

/** x rounded half away from zero to `digits` decimals, without binary drift (1.005 → 1.01). */
function roundTo(x: number, digits: number): number {
  const sign = x < 0 ? -1 : 1
  const shifted = Number(`${Math.abs(x)}e${digits}`)
  if (!Number.isFinite(shifted)) return x
  return sign * Number(`${Math.round(shifted)}e-${digits}`)
}

/** The number a referenced cell holds: digits with optional thousands groups and one currency sign. */
export function cellNumber(text: string): number | null {
  let t = text.trim()
  t = t.replace(/^[$€£¥] ?/, '')
  if (t === text.trim()) t = t.replace(/ ?[$€£¥]$/, '')
  if (!/^-?(\d{1,3}(,\d{3})+|\d+)(\.\d+)?$/.test(t)) return null
  return Number(t.replace(/,/g, ''))
}

// RAND gives the same number for the same cell, text and position while the page lives.
const RAND_MEMORY = new Map<string, number>()
const RAND_MEMORY_MAX = 500

function rememberedRandom(key: string): number {
  let v = RAND_MEMORY.get(key)
  if (v === undefined) {
    if (RAND_MEMORY.size >= RAND_MEMORY_MAX) RAND_MEMORY.clear()
    v = Math.random()
    RAND_MEMORY.set(key, v)
  }
  return v
}

/** Every cell's formula result: a value, an error, or null when the cell is not a formula. */
export function evaluateGrid(rows: readonly (readonly string[])[]): FormulaResult[][] {
  const results = new Map<string, FormulaResult>()
  const running = new Set<string>()
  const tokensOf = new Map<string, Token[] | null>()
  let depth = 0
  const keyOf = (r: number, c: number) => `${r}:${c}`
  const textAt = (r: number, c: number) => rows[r]?.[c]

  const tokens = (r: number, c: number): Token[] | null => {
    const key = keyOf(r, c)
    if (!tokensOf.has(key)) {
      const text = textAt(r, c) ?? ''
      tokensOf.set(key, isFormula(text) ? tokenize(text.trim().slice(1)) : null)
    }
    return tokensOf.get(key)!
  }

  const resultOf = (r: number, c: number): FormulaResult => {
    const key = keyOf(r, c)
    if (results.has(key)) return results.get(key)!
    const toks = tokens(r, c)
    if (!toks) {
      results.set(key, null)
      return null
    }
    if (running.has(key)) throw new CycleFound(key)
    if (depth + REFERENCE_DEPTH > MAX_DEPTH) throw new FormulaError('nested too deeply')
    running.add(key)
    depth += REFERENCE_DEPTH
    let result: FormulaResult
    try {
      const text = (textAt(r, c) ?? '').trim()
      result = {
        value: evaluateTokens(toks, {
          cell: (rr, cc) => {
            const t = textAt(rr, cc)
            if (t === undefined || rr < 0 || cc < 0) throw new FormulaError('outside the table')
            const inner = resultOf(rr, cc)
            if (inner) {
              if ('error' in inner) throw new FormulaError('refers to an error')
              return inner.value
            }
            if (t.trim() === '') return 0
            const n = cellNumber(t)
            if (n === null) throw new FormulaError('not a number')
            return n
          },
          range: (r1, c1, r2, c2) => {
            const out: number[] = []
            const top = Math.max(0, Math.min(r1, r2))
            const bottom = Math.min(rows.length - 1, Math.max(r1, r2))
            for (let rr = top; rr <= bottom; rr++) {
              const right = Math.min((rows[rr]?.length ?? 0) - 1, Math.max(c1, c2))
              for (let cc = Math.max(0, Math.min(c1, c2)); cc <= right; cc++) {
                if (rr === r && cc === c) continue
                const inner = resultOf(rr, cc)
                if (inner) {
                  if ('value' in inner) out.push(inner.value)
                  continue
                }
                const n = cellNumber(rows[rr][cc])
                if (n !== null) out.push(n)
              }
            }
            return out
          },
          rand: (position) => rememberedRandom(`${key}|${text}|${position}`),
          enter: () => {
            if (depth >= MAX_DEPTH) throw new FormulaError('nested too deeply')
            depth++
          },
          leave: () => {
            depth--
          },
        }),
      }
    } catch (err) {
      running.delete(key)
      if (err instanceof CycleFound) {
        depth -= REFERENCE_DEPTH
        results.set(key, { error: true })
        if (err.origin !== key) throw err
        return { error: true }
      }
      if (!(err instanceof FormulaError)) throw err
      result = { error: true }
    }
    running.delete(key)
    depth -= REFERENCE_DEPTH
    results.set(key, result)
    return result
  }

  return rows.map((cells, r) => cells.map((_, c) => resultOf(r, c)))
}

/** The shown value: rounded to 10 decimals, at most 4 fraction digits in the language's format. */
export function formatValue(value: number, language: string): string {
  const rounded = Math.round(value * 1e10) / 1e10
  return new Intl.NumberFormat(language, { maximumFractionDigits: 4 }).format(Object.is(rounded, -0) ? 0 : rounded)
}

// ---------------------------------------------------------------------------
// Sorting a column

const CURRENCY_CODES = 'USD|EUR|GBP|CHF|JPY|CNY|SEK|NOK|DKK|PLN|CZK|HUF|INR|BRL|CAD|AUD|MXN|KRW|TRY|UAH'
const CODE_AT_EDGE = new RegExp(`^(${CURRENCY_CODES})|(${CURRENCY_CODES})$`, 'g')
const decimalMarks = new Map<string, string>()

function decimalMarkOf(language: string): string {
  let mark = decimalMarks.get(language)
  if (mark === undefined) {
    mark = new Intl.NumberFormat(language).formatToParts(1.5).find((p) => p.type === 'decimal')?.value ?? '.'
    decimalMarks.set(language, mark)
  }
  return mark
}

/** The number a cell shows for sorting, read with the language's decimal mark; null for text. */
export function parseNumber(text: string, language: string): number | null {
  let t = text.trim().replace(CODE_AT_EDGE, '')
  t = t.replace(/[\p{Sc}%‰\s\u00a0\u202f'’]/gu, '')
  let negative = false
  if (/^[-\u2212\u2013]/.test(t)) {
    negative = true
    t = t.slice(1)
  } else if (t.startsWith('+')) t = t.slice(1)
  if (!/^[\d.,]+$/.test(t) || !/\d/.test(t)) return null
  const dots = t.split('.').length - 1
  const commas = t.split(',').length - 1
  let decimal: string | null = null
  let group: string | null = null
  if (dots && commas) {
    decimal = t.lastIndexOf('.') > t.lastIndexOf(',') ? '.' : ','
    group = decimal === '.' ? ',' : '.'
  } else if (dots || commas) {
    const mark = dots ? '.' : ','
    const count = dots || commas
    const grouped = new RegExp(`^\\d{1,3}(\\${mark}\\d{3})+$`).test(t)
    if (count > 1 || (grouped && mark !== decimalMarkOf(language))) group = mark
    else decimal = mark
  }
  const [whole, fraction, extra] = decimal ? t.split(decimal) : [t]
  if (extra !== undefined || (decimal && (!fraction || /[.,]/.test(fraction)))) return null
  if (group && !new RegExp(`^\\d{1,3}(\\${group}\\d{3})*$`).test(whole)) return null
  const digits = group ? whole.split(group).join('') : whole
  if (!/^\d*$/.test(digits) || (!digits && !fraction)) return null
  const n = Number(`${digits || '0'}${fraction ? `.${fraction}` : ''}`)
  return negative ? -n : n
}

/** The order of a column's values for sorting: empty last, numbers before text, stable. */
export function sortOrder(values: readonly string[], language: string, descending = false): number[] {
  const collator = new Intl.Collator(language, { sensitivity: 'base', numeric: true })
  const keys = values.map((v, i) => {
    const text = v.trim()
    return { i, text, n: text ? parseNumber(text, language) : null }
  })
  const sign = descending ? -1 : 1
  return keys
    .sort((a, b) => {
      if (!a.text || !b.text) return (a.text ? 0 : 1) - (b.text ? 0 : 1) || a.i - b.i
      let d: number
      if (a.n !== null && b.n !== null) d = a.n - b.n
      else if (a.n !== null || b.n !== null) d = a.n !== null ? -1 : 1
      else d = collator.compare(a.text, b.text)
      return sign * d || a.i - b.i
    })
    .map((k) => k.i)
}
