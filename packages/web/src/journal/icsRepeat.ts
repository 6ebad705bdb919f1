// iCalendar (RFC 5545) text: a tolerant reader into a tree of components with
// hard limits, the small text helpers of the format, and the mapping between an
// RRULE and a repeat rule in both directions. A rule that cannot be represented
// exactly is refused, never approximated.
import englishTexts from '@/i18n/locales/en/importExport.json'
import { utf8Length } from '@/lib/utf8Length'
import { LAST_DAY, REPEAT_NTH, repeatEnd, weekdayOf, weekOfMonth, type RepeatEvery, type RepeatRule } from './schedule'

export const ICS_LIMITS = {
  components: 50_000,
  propsPerComponent: 200,
  paramsPerLine: 64,
  depth: 3,
  valueBytes: 1_000_000,
} as const

const LONGEST_LINE = ICS_LIMITS.valueBytes + 4_096
// Below this many UTF-16 units a value cannot exceed the byte limit (at most 4 bytes per unit).
const VALUE_CHARS_UNCHECKED = ICS_LIMITS.valueBytes / 4

export type IcsLimitKey = keyof (typeof englishTexts)['calendarLimits']

/** A breached limit: the file is refused as a whole. `key` names the text shown to the user. */
export class IcsLimitError extends Error {
  readonly key: `importExport:calendarLimits.${IcsLimitKey}`
  readonly values: Record<string, number>

  constructor(limit: IcsLimitKey, values: Record<string, number> = {}) {
    const text = englishTexts.calendarLimits[limit].replace(/\{\{(\w+)\}\}/g, (_, name: string) => String(values[name]))
    super(text)
    this.name = 'IcsLimitError'
    this.key = `importExport:calendarLimits.${limit}`
    this.values = values
  }
}

export interface IcsLine {
  /** Upper-cased; letters, digits and "-". */
  name: string
  /** Upper-cased parameter name → its values. Read only: lines without parameters share one empty object. */
  readonly params: Readonly<Record<string, readonly string[]>>
  value: string
}

export interface IcsComponent {
  type: string
  props: IcsLine[]
  children: IcsComponent[]
}

// ---------------------------------------------------------------------------
// Reading

const CR = 13
const LF = 10

/** Removes every line break followed by a space or tab (with that one character), then decodes UTF-8. */
export function unfoldIcsBytes(bytes: Uint8Array): string {
  const out = new Uint8Array(bytes.length)
  let n = 0
  for (let i = 0; i < bytes.length; i++) {
    const b = bytes[i]
    const brk = b === CR && bytes[i + 1] === LF ? 2 : b === LF ? 1 : 0
    if (brk) {
      const next = bytes[i + brk]
      if (next === 0x20 || next === 0x09) {
        i += brk
        continue
      }
    }
    out[n++] = b
  }
  return new TextDecoder('utf-8').decode(out.subarray(0, n))
}

function isNameChar(c: number): boolean {
  return (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a) || (c >= 0x30 && c <= 0x39) || c === 0x2d
}

// Most lines have no parameters; one shared object for them halves what a large file holds.
const NO_PARAMS: IcsLine['params'] = Object.freeze({})

/** One content line, or null when it cannot be read. One pass, no backtracking. */
function readLine(line: string): IcsLine | null {
  let i = 0
  while (i < line.length && line[i] !== ';' && line[i] !== ':') {
    if (!isNameChar(line.charCodeAt(i))) return null
    i++
  }
  if (i === 0 || i === line.length) return null
  const name = line.slice(0, i).toUpperCase()
  if (line[i] === ':') return { name, params: NO_PARAMS, value: line.slice(i + 1) }
  const params: Record<string, string[]> = {}
  let count = 0
  while (line[i] === ';') {
    if (++count > ICS_LIMITS.paramsPerLine) return null
    const eq = i + 1
    let j = eq
    while (j < line.length && line[j] !== '=' && line[j] !== ';' && line[j] !== ':') j++
    if (line[j] !== '=') return null
    const key = line.slice(eq, j).toUpperCase()
    const values = params[key] ?? (params[key] = [])
    i = j + 1
    for (;;) {
      if (line[i] === '"') {
        const close = line.indexOf('"', i + 1)
        if (close < 0) return null
        values.push(line.slice(i + 1, close))
        i = close + 1
      } else {
        let k = i
        while (k < line.length && line[k] !== ',' && line[k] !== ';' && line[k] !== ':') k++
        values.push(line.slice(i, k))
        i = k
      }
      if (line[i] !== ',') break
      i++
    }
    if (line[i] !== ';' && line[i] !== ':') return null
  }
  if (line[i] !== ':') return null
  return { name, params, value: line.slice(i + 1) }
}


/**
 * The top-level components of an unfolded calendar text. Odd lines are skipped;
 * a breached limit throws IcsLimitError and nothing of the file comes back.
 */
export function parseIcs(text: string): IcsComponent[] {
  const top: IcsComponent[] = []
  const open: IcsComponent[] = []
  let components = 0
  // A byte order mark left on the text would make the first line, BEGIN:VCALENDAR, unreadable.
  for (let start = text.charCodeAt(0) === 0xfeff ? 1 : 0; start < text.length; ) {
    let end = text.indexOf('\n', start)
    if (end < 0) end = text.length
    const cut = end > start && text.charCodeAt(end - 1) === CR ? end - 1 : end
    const length = cut - start
    const lineStart = start
    start = end + 1
    if (length === 0) continue
    if (length > LONGEST_LINE) throw new IcsLimitError('line')
    const line = readLine(text.slice(lineStart, cut))
    if (!line) continue
    if (line.name === 'BEGIN') {
      if (open.length >= ICS_LIMITS.depth) throw new IcsLimitError('depth')
      if (++components > ICS_LIMITS.components) throw new IcsLimitError('components', { components: ICS_LIMITS.components })
      const component: IcsComponent = { type: line.value.trim().toUpperCase(), props: [], children: [] }
      ;(open.length ? open[open.length - 1].children : top).push(component)
      open.push(component)
    } else if (line.name === 'END') {
      const type = line.value.trim().toUpperCase()
      for (let k = open.length - 1; k >= 0; k--) {
        if (open[k].type !== type) continue
        open.length = k
        break
      }
    } else if (open.length) {
      const component = open[open.length - 1]
      if (component.props.length >= ICS_LIMITS.propsPerComponent) {
        throw new IcsLimitError('props', { propsPerComponent: ICS_LIMITS.propsPerComponent })
      }
      if (line.value.length > VALUE_CHARS_UNCHECKED && utf8Length(line.value) > ICS_LIMITS.valueBytes) {
        throw new IcsLimitError('value')
      }
      component.props.push(line)
    }
  }
  return top
}

export const icsProps = (component: IcsComponent, name: string): IcsLine[] =>
  component.props.filter((p) => p.name === name.toUpperCase())

export const icsProp = (component: IcsComponent, name: string): IcsLine | undefined =>
  component.props.find((p) => p.name === name.toUpperCase())

export const icsParam = (line: IcsLine, name: string): string | undefined => line.params[name.toUpperCase()]?.[0]

// ---------------------------------------------------------------------------
// Text values

/** "\\\\", "\\;", "\\," give the character, "\\n" and "\\N" a line break; other text is kept. */
export function unescapeIcsText(value: string): string {
  let out = ''
  for (let i = 0; i < value.length; i++) {
    const c = value[i]
    const next = value[i + 1]
    if (c === '\\' && (next === '\\' || next === ';' || next === ',')) {
      out += next
      i++
    } else if (c === '\\' && (next === 'n' || next === 'N')) {
      out += '\n'
      i++
    } else out += c
  }
  return out
}

/** The parts of a list value, split at commas that are not escaped, each unescaped. */
export function splitIcsList(value: string): string[] {
  const parts: string[] = []
  let from = 0
  for (let i = 0; i < value.length; i++) {
    if (value[i] === '\\') i++
    else if (value[i] === ',') {
      parts.push(value.slice(from, i))
      from = i + 1
    }
  }
  parts.push(value.slice(from))
  return parts.map(unescapeIcsText)
}

export function escapeIcsText(text: string): string {
  return text.replace(/[\\;,]/g, (c) => `\\${c}`).replace(/\r\n|\r|\n/g, '\\n')
}

const FIRST_PART = 75
const NEXT_PART = 74

/** The line with CR LF, folded at 75 octets of UTF-8; a character is never split. */
export function foldIcsLine(line: string): string {
  let out = ''
  let room = FIRST_PART
  let used = 0
  for (const ch of line) {
    const cp = ch.codePointAt(0)!
    const size = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4
    if (used + size > room) {
      out += '\r\n '
      room = NEXT_PART
      used = 0
    }
    out += ch
    used += size
  }
  return out + '\r\n'
}

// ---------------------------------------------------------------------------
// Repeat rules

const WEEKDAY_CODES = ['SU', 'MO', 'TU', 'WE', 'TH', 'FR', 'SA'] as const
const FREQ_EVERY: Record<string, RepeatEvery> = { DAILY: 'day', WEEKLY: 'week', MONTHLY: 'month', YEARLY: 'year' }
const EVERY_FREQ: Record<RepeatEvery, string> = { day: 'DAILY', week: 'WEEKLY', month: 'MONTHLY', year: 'YEARLY' }
const RRULE_NAMES = new Set(['FREQ', 'INTERVAL', 'BYDAY', 'BYMONTHDAY', 'BYMONTH', 'UNTIL', 'COUNT', 'WKST'])

export type RruleReading = { ok: false } | { ok: true; repeat: RepeatRule; until?: string }

const REFUSED: RruleReading = { ok: false }
const turn = (weekday: number, shift: number) => (((weekday + shift) % 7) + 7) % 7
const codeIndex = (code: string) => (WEEKDAY_CODES as readonly string[]).indexOf(code)
const digits = (value: string, min: number, max: number) => {
  if (value.length < min || value.length > max) return false
  for (const c of value) if (c < '0' || c > '9') return false
  return true
}

function untilForm(value: string): boolean {
  if (!digits(value.slice(0, 8), 8, 8)) return false
  const rest = value.slice(8)
  if (!rest) return true
  if (rest[0] !== 'T' || !digits(rest.slice(1, 7), 6, 6)) return false
  return rest.length === 7 || (rest.length === 8 && rest[7] === 'Z')
}

/**
 * The repeat rule of an RRULE value for an event starting on `startDay`, or
 * {ok: false} when the rule cannot be represented exactly. `weekdayShift` turns
 * weekdays when the start moved to another day on conversion to local time.
 * UNTIL comes back as its text; the caller turns it into a day.
 */
export function repeatFromRrule(rrule: string, startDay: string, weekdayShift = 0): RruleReading {
  const parts = new Map<string, string>()
  for (const part of rrule.split(';')) {
    if (!part) continue
    const eq = part.indexOf('=')
    if (eq < 1) return REFUSED
    const name = part.slice(0, eq).toUpperCase()
    if (parts.has(name) || !RRULE_NAMES.has(name)) return REFUSED
    parts.set(name, part.slice(eq + 1).toUpperCase())
  }
  const every = FREQ_EVERY[parts.get('FREQ') ?? '']
  if (!every) return REFUSED
  const rule: RepeatRule = { every, interval: 1 }
  const interval = parts.get('INTERVAL')
  if (interval !== undefined) {
    if (!digits(interval, 1, 3) || Number(interval) < 1) return REFUSED
    rule.interval = Number(interval)
  }
  const count = parts.get('COUNT')
  const until = parts.get('UNTIL')
  if (count !== undefined && until !== undefined) return REFUSED
  if (count !== undefined) {
    if (!digits(count, 1, 6) || Number(count) < 1) return REFUSED
    rule.count = Number(count)
  }
  if (until !== undefined && !untilForm(until)) return REFUSED
  const byDay = parts.get('BYDAY')
  const byMonthDay = parts.get('BYMONTHDAY')
  const byMonth = parts.get('BYMONTH')
  const startWeekday = weekdayOf(startDay)
  const startDate = Number(startDay.slice(8, 10))
  const startMonth = Number(startDay.slice(5, 7))
  const isNumber = (value: string | undefined, expected: number) => value !== undefined && digits(value, 1, 2) && Number(value) === expected

  switch (every) {
    case 'day':
      if (byDay !== undefined || byMonthDay !== undefined || byMonth !== undefined) return REFUSED
      break
    case 'week': {
      if (byMonthDay !== undefined || byMonth !== undefined) return REFUSED
      if (byDay !== undefined) {
        const days = byDay.split(',').map(codeIndex)
        if (days.some((d) => d < 0)) return REFUSED
        rule.weekdays = [...new Set(days.map((d) => turn(d, weekdayShift)))].sort((a, b) => a - b)
      }
      if (rule.interval > 1) {
        const wkst = codeIndex(parts.get('WKST') ?? 'MO')
        if (wkst < 0) return REFUSED
        const weekStart = turn(wkst, weekdayShift)
        // Our weeks begin on Sunday: another week start must not split the rule's days.
        const days = [...(rule.weekdays ?? []), startWeekday]
        if (weekStart !== 0 && !days.every((d) => d >= weekStart) && !days.every((d) => d < weekStart)) return REFUSED
      }
      break
    }
    case 'month': {
      if (weekdayShift !== 0 || byMonth !== undefined || (byMonthDay !== undefined && byDay !== undefined)) return REFUSED
      if (byMonthDay !== undefined && !isNumber(byMonthDay, startDate)) return REFUSED
      if (byDay !== undefined) {
        const code = byDay.slice(-2)
        const position = byDay.slice(0, -2).replace(/^\+/, '')
        const nth = position === '-1' ? -1 : digits(position, 1, 1) ? Number(position) : 0
        if (!(REPEAT_NTH as readonly number[]).includes(nth) || codeIndex(code) !== startWeekday) return REFUSED
        rule.monthly = 'weekday'
        rule.nth = nth as RepeatRule['nth']
      } else rule.monthly = 'day'
      break
    }
    case 'year':
      if (weekdayShift !== 0 || byDay !== undefined || (byMonthDay !== undefined && byMonth === undefined)) return REFUSED
      if (byMonth !== undefined && !isNumber(byMonth, startMonth)) return REFUSED
      if (byMonthDay !== undefined && !isNumber(byMonthDay, startDate)) return REFUSED
      break
  }
  return until !== undefined ? { ok: true, repeat: rule, until } : { ok: true, repeat: rule }
}

const MAX_COUNT = 999_999

/**
 * The RRULE value of a repeat rule, in forms `repeatFromRrule` reads back to the
 * same rule. A rule with both an end day and a count (which an RRULE cannot
 * hold together), or a count beyond six digits, is bounded by its last
 * occurrence instead.
 */
export function rruleOf(rule: RepeatRule, startDay: string, formatUntil: (day: string) => string, untilOverride?: string): string {
  const parts = [`FREQ=${EVERY_FREQ[rule.every]}`]
  if (rule.interval > 1) parts.push(`INTERVAL=${rule.interval}`)
  if (rule.every === 'week') {
    if (rule.weekdays?.length) {
      const days = [...new Set(rule.weekdays)].sort((a, b) => a - b)
      parts.push(`BYDAY=${days.map((d) => WEEKDAY_CODES[d]).join(',')}`)
    }
    parts.push('WKST=SU')
  }
  if (rule.every === 'month' && rule.monthly === 'weekday') {
    const week = weekOfMonth(startDay)
    const nth = rule.nth ?? (week === 5 ? -1 : week)
    parts.push(`BYDAY=${nth}${WEEKDAY_CODES[weekdayOf(startDay)]}`)
  }
  let until = untilOverride ?? rule.until
  if (untilOverride === undefined && rule.count !== undefined && (rule.until !== undefined || rule.count > MAX_COUNT)) {
    const last = repeatEnd(startDay, rule) ?? LAST_DAY
    if (until === undefined || last < until) until = last
  }
  if (until !== undefined) parts.push(`UNTIL=${formatUntil(until)}`)
  else if (rule.count !== undefined && rule.count <= MAX_COUNT) parts.push(`COUNT=${rule.count}`)
  return parts.join(';')
}
