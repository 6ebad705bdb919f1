// Quick add's sentence reader: one typed line such as "Dentist fri 3pm 1h before" becomes a
// title with a day, a time, a length, a repeat rule, alerts, tags, a folder, a space and a type.
// Keywords come from the `quickAdd:words` lists of the user's language (English for a list the
// language lacks), date names from the platform's formatting (quickAddLocale). Pure: the caller
// hands in today, the time, the folders and the word lists, so every keystroke can ask again.
import english from '@/i18n/locales/en/quickAdd.json'
import { foldForMatch } from '@/lib/textMatch'
import { type RepeatRule, addDays, dayNumber, isDay, weekdayOf } from '@/journal/schedule'
import { type DateOrder, type LocaleWords, foldWord, localeWords } from './quickAddLocale'

export const WORD_KEYS = Object.keys(english.words) as WordKey[]
export type WordKey = keyof typeof english.words

export type QuickAddType = 'event' | 'task' | 'journal' | 'note'
export type PartKind = 'type' | 'tag' | 'folder' | 'space' | 'alert' | 'duration' | 'repeat' | 'date' | 'span' | 'time'

export interface QuickAddPart {
  kind: PartKind
  /** The recognised text as typed. */
  text: string
}

export interface QuickAddRepeat {
  every: 'day' | 'week' | 'month' | 'year'
  interval: number
  weekdays?: number[]
  monthly?: 'day' | 'weekday'
  nth?: 1 | 2 | 3 | 4 | -1
  count?: number
  until?: string
}

export interface QuickAddParse {
  title: string
  type: QuickAddType | null
  alerts: { before: number }[]
  tags: string[]
  folderId: string | null
  space: 'work' | 'personal' | null
  parts: QuickAddPart[]
  day?: string
  end?: string
  time?: string
  timeEnd?: string
  repeat?: QuickAddRepeat
  guessedYear?: boolean
}

export interface QuickAddInput {
  /** Today, "YYYY-MM-DD". */
  today: string
  /** The current time, "HH:MM", when known. */
  now?: string
  /** The day a result without one takes (the calendar's day, say). */
  defaultDay?: string
  folders?: readonly { id: string; name: string }[]
  /** The type to read for; "event" when none. */
  type?: QuickAddType
  /** The user's locale tag ("de", "pt-BR"). */
  locale?: string
  /** The language's word lists (`quickAdd:words`); a missing or empty list reads the English one. */
  words?: Partial<Record<string, string>>
  /** A date order that overrides the locale's. */
  order?: DateOrder
}

// ---------------------------------------------------------------------------
// Word sets

type WordSets = Record<WordKey, Set<string>> & { numbers: Set<string>; numberList: string[]; phrases: string[][] }

const APOSTROPHES = /[\u2019\u2018\u02bc\u0060\u00b4]/g

/** One list's entries: trimmed, apostrophes made plain, folded, empty ones dropped. */
export const listEntries = (list: string): string[] =>
  list.split(',').map((e) => foldForMatch(e.replace(APOSTROPHES, "'")).trim()).filter(Boolean)

const wordCache = new Map<string, WordSets>()

function wordSets(words: Partial<Record<string, string>> | undefined): WordSets {
  const key = JSON.stringify(words ?? {})
  const hit = wordCache.get(key)
  if (hit) return hit
  const out = {} as WordSets
  for (const k of WORD_KEYS) {
    const own = words?.[k] ? listEntries(words[k]!) : []
    ;(out as Record<string, Set<string>>)[k] = new Set(own.length ? own : listEntries(english.words[k]))
  }
  out.numberList = [...out.numbers]
  // Keyword entries of more than one word are joined into one token before the pass.
  const phrases: string[][] = []
  for (const k of WORD_KEYS) for (const e of out[k]) if (e.includes(' ')) phrases.push(e.split(' '))
  out.phrases = phrases
  wordCache.set(key, out)
  return out
}

// ---------------------------------------------------------------------------
// Tokens

interface Token {
  text: string
  /** Folded. */
  f: string
  /** Folded without a trailing "." or ",". */
  w: string
  start: number
  end: number
  /** Joined to the one before without a space. */
  glued: boolean
  quoted: boolean
  used: boolean
}

const QUOTES: Record<string, string> = { '"': '"', '“': '”', '”': '”', '„': '“', '«': '»', '‹': '›', '»': '«' }
const TRAILING = /[,;!?،、，]+$/

function tokenize(text: string): Token[] {
  const out: Token[] = []
  const push = (t: string, start: number, glued: boolean, quoted = false) =>
    out.push({ text: t, f: foldForMatch(t), w: foldWord(t), start, end: start + t.length, glued, quoted, used: false })
  let i = 0
  let spaced = true
  while (i < text.length) {
    const ch = text[i]
    if (/\s/.test(ch)) {
      spaced = true
      i++
      continue
    }
    const close = QUOTES[ch]
    if (close) {
      const at = text.indexOf(close, i + 1)
      if (at > i) {
        push(text.slice(i + 1, at), i, !spaced && out.length > 0, true)
        out[out.length - 1].end = at + 1
        i = at + 1
        spaced = false
        continue
      }
    }
    let j = i
    while (j < text.length && !/\s/.test(text[j]) && !(QUOTES[text[j]] && j > i)) j++
    const run = text.slice(i, j)
    // Punctuation glued to the end ("#trip,") is a token of its own.
    const tail = TRAILING.exec(run)
    const body = tail && tail.index > 0 ? run.slice(0, tail.index) : run
    push(body, i, !spaced && out.length > 0)
    if (body !== run) push(run.slice(body.length), i + body.length, true)
    i = j
    spaced = false
  }
  return out
}

// Scripts written without spaces between words.
const UNSPACED = /[\u3040-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\uff66-\uff9f\u0e00-\u0e7f\uac00-\ud7af]/
const HANGUL_SYLLABLE = /^[\uac00-\ud7af]$/

const UNKNOWN_CHAR = 100

/** Cuts a token of those scripts into known words by the fewest pieces; null when one piece is all it is. */
function segment(tok: Token, known: ReadonlySet<string>, maxLen: number): Token[] | null {
  const s = tok.f
  if (!UNSPACED.test(s) || s.length !== tok.text.length) return null
  const n = s.length
  // cost[i][u]: pieces for s[0..i), u = the last piece is unknown text (which may grow).
  const cost: number[][] = Array.from({ length: n + 1 }, () => [Infinity, Infinity])
  const from: [number, number, boolean][][] = Array.from({ length: n + 1 }, () => [[-1, 0, false], [-1, 0, false]])
  cost[0][0] = 0
  for (let i = 0; i < n; i++) {
    for (const u of [0, 1]) {
      const c = cost[i][u]
      if (c === Infinity) continue
      const relax = (j: number, nu: number, add: number) => {
        if (c + add < cost[j][nu]) {
          cost[j][nu] = c + add
          from[j][nu] = [i, u, nu === 1 && u === 1 && add === UNKNOWN_CHAR]
        }
      }
      const digits = /^\d+/.exec(s.slice(i))
      if (digits) relax(i + digits[0].length, 0, 1)
      for (let len = Math.min(maxLen, n - i); len >= 1; len--) {
        const piece = s.slice(i, i + len)
        if (known.has(piece) && !HANGUL_SYLLABLE.test(piece)) relax(i + len, 0, 1)
      }
      // Text of no known word costs by its length, so known words cover what they can.
      if (!digits) relax(i + 1, 1, UNKNOWN_CHAR + (u === 1 ? 0 : 1))
    }
  }
  const u = cost[n][0] <= cost[n][1] ? 0 : 1
  const cuts: number[] = []
  let at = n
  let state = u
  while (at > 0) {
    const [prev, pu, grew] = from[at][state]
    if (!grew) cuts.push(prev)
    else cuts.push(-1)
    at = prev
    state = pu
  }
  // Unknown runs that grew one character at a time are one piece.
  const bounds = [...new Set(cuts.filter((c) => c >= 0).concat(n))].sort((a, b) => a - b)
  const pieces: Token[] = []
  for (let k = 0; k + 1 < bounds.length; k++) {
    const a = bounds[k]
    const b = bounds[k + 1]
    const t = tok.text.slice(a, b)
    pieces.push({ text: t, f: foldForMatch(t), w: foldWord(t), start: tok.start + a, end: tok.start + b, glued: k === 0 ? tok.glued : true, quoted: false, used: false })
  }
  return pieces.length >= 2 ? pieces : null
}

// ---------------------------------------------------------------------------
// Days

const pad = (n: number) => String(n).padStart(2, '0')
const isoDay = (y: number, m: number, d: number) => `${String(y).padStart(4, '0')}-${pad(m)}-${pad(d)}`
const isLeap = (y: number) => (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0
const monthLength = (y: number, m: number) => (m === 2 ? (isLeap(y) ? 29 : 28) : [4, 6, 9, 11].includes(m) ? 30 : 31)
const yearOf = (day: string) => Number(day.slice(0, 4))
const timeText = (m: number) => `${pad(Math.floor(m / 60) % 24)}:${pad(m % 60)}`

/** A month and day without a year: the first year from this one, up to 4 ahead, where it exists and is not past. */
function guessYear(today: string, m: number, d: number): string | null {
  const y0 = yearOf(today)
  for (let y = y0; y <= y0 + 4; y++) {
    if (d > monthLength(y, m)) continue
    const day = isoDay(y, m, d)
    if (day >= today) return day
  }
  return null
}

function explicitDay(today: string, y: number, m: number, d: number): string | null {
  if (y < 100) y += 2000
  if (m < 1 || m > 12 || d < 1 || d > monthLength(y, m) || Math.abs(y - yearOf(today)) > 30) return null
  return isoDay(y, m, d)
}

/** The weekday on or after the day. */
const onOrAfter = (day: string, weekday: number) => addDays(day, (weekday - weekdayOf(day) + 7) % 7)

/** The nth (−1 last) weekday of the day's month. */
function nthWeekdayOf(y: number, m: number, weekday: number, nth: number): string | null {
  if (nth === -1) {
    const last = isoDay(y, m, monthLength(y, m))
    return addDays(last, -((weekdayOf(last) - weekday + 7) % 7))
  }
  const first = onOrAfter(isoDay(y, m, 1), weekday)
  const day = addDays(first, (nth - 1) * 7)
  return Number(day.slice(5, 7)) === m ? day : null
}

/** The first nth weekday of a month on or after the day, looking up to 70 days ahead. */
function nextNthWeekday(from: string, weekday: number, nth: number): string | null {
  for (let k = 0; k < 4; k++) {
    const probe = addDays(isoDay(yearOf(from), Number(from.slice(5, 7)), 1), k * 31)
    const day = nthWeekdayOf(yearOf(probe), Number(probe.slice(5, 7)), weekday, nth)
    if (day && day >= from && dayNumber(day) - dayNumber(from) <= 70) return day
  }
  return null
}

/** The next day of a month with that number, up to 14 months ahead. */
function nextMonthDay(from: string, d: number): string | null {
  let y = yearOf(from)
  let m = Number(from.slice(5, 7))
  for (let k = 0; k <= 14; k++) {
    if (d <= monthLength(y, m)) {
      const day = isoDay(y, m, d)
      if (day >= from) return day
    }
    m++
    if (m > 12) {
      m = 1
      y++
    }
  }
  return null
}

function addMonths(day: string, n: number): string {
  let y = yearOf(day)
  let m = Number(day.slice(5, 7)) - 1 + n
  y += Math.floor(m / 12)
  m = ((m % 12) + 12) % 12 + 1
  return isoDay(y, m, Math.min(Number(day.slice(8, 10)), monthLength(y, m)))
}

// ---------------------------------------------------------------------------
// The pass

type Unit = 'minute' | 'hour' | 'day' | 'week' | 'month' | 'year'
const UNITS: readonly Unit[] = ['minute', 'hour', 'day', 'week', 'month', 'year']
const UNIT_MINUTES: Partial<Record<Unit, number>> = { minute: 1, hour: 60, day: 1440, week: 10_080 }
const MAX_ALERT = 40_320
const MAX_ALERTS = 5
const EVERY_UNIT: Partial<Record<Unit, QuickAddRepeat['every']>> = { day: 'day', week: 'week', month: 'month', year: 'year' }

interface Found {
  title: string
  type: QuickAddType | null
  alerts: number[]
  tags: string[]
  folderId: string | null
  space: 'work' | 'personal' | null
  parts: (QuickAddPart & { tokens: number[] })[]
  day: string | null
  dayFromWeekday: boolean
  guessed: boolean
  end: string | null
  time: number | null
  timeEnd: number | null
  /** The time text holds an "a" after its digits (am): a day part does not move it. */
  timeHasA: boolean
  timeFromWords: 'midnight' | null
  lengthMinutes: number | null
  lengthDays: number | null
  repeat: QuickAddRepeat | null
  until: string | null
  untilTokens: number[]
  tonight: boolean
  dayPart: number | null
}

const DAY_PART_KEYS = [['morning', 9 * 60], ['afternoon', 15 * 60], ['evening', 19 * 60]] as const

function pass(text: string, input: QuickAddInput, asText: ReadonlySet<number>): { found: Found; tokens: Token[] } {
  const W = wordSets(input.words)
  const L = localeWords(input.locale ?? 'en', input.order)
  const today = input.today
  const type = input.type ?? 'event'
  let tokens = tokenize(text)
  tokens.forEach((t, i) => {
    if (asText.has(i)) t.quoted = true
  })

  // Scripts without spaces: cut into known words.
  if (tokens.some((t) => UNSPACED.test(t.f))) {
    const known = new Set<string>()
    for (const k of WORD_KEYS) for (const e of W[k]) if (!e.includes(' ')) known.add(e)
    for (const m of [L.weekdays, L.months, L.relative]) for (const name of m.keys()) if (!name.includes(' ')) known.add(name)
    for (const p of [...L.inDays, ...L.inWeeks]) for (const w of p) if (w !== '#') known.add(w)
    for (const s of [L.am, L.pm]) for (const w of s) known.add(w)
    const maxLen = Math.max(...[...known].map((k) => k.length))
    const cut: Token[] = []
    for (const t of tokens) {
      const pieces = t.quoted ? null : segment(t, known, maxLen)
      if (pieces) cut.push(...pieces)
      else cut.push(t)
    }
    tokens = cut
  }

  // Phrases of several words become one token, longest first.
  const phrases = [...W.phrases, ...[...L.relative.keys(), ...L.nextWeek].filter((p) => p.includes(' ')).map((p) => p.split(' '))]
  phrases.sort((a, b) => b.length - a.length)
  for (let i = 0; i < tokens.length; i++) {
    for (const p of phrases) {
      if (i + p.length > tokens.length) continue
      if (!p.every((w, k) => !tokens[i + k].quoted && (tokens[i + k].w === w || tokens[i + k].f === w))) continue
      const last = tokens[i + p.length - 1]
      const joined = text.slice(tokens[i].start, last.end)
      tokens.splice(i, p.length, { ...tokens[i], text: joined, f: p.join(' '), w: p.join(' '), end: last.end })
      break
    }
  }

  const found: Found = {
    title: '', type: null, alerts: [], tags: [], folderId: null, space: null, parts: [], day: null, dayFromWeekday: false,
    guessed: false, end: null, time: null, timeEnd: null, timeHasA: false, timeFromWords: null, lengthMinutes: null,
    lengthDays: null, repeat: null, until: null, untilTokens: [], tonight: false, dayPart: null,
  }
  const n = tokens.length
  const free = (i: number) => i < n && !tokens[i].used && !tokens[i].quoted
  const word = (i: number) => (free(i) ? tokens[i].w : '')
  const comma = (i: number) => free(i) && /^[,،、，]$/.test(tokens[i].f)
  const is = (i: number, key: WordKey) => free(i) && (W[key].has(tokens[i].w) || W[key].has(tokens[i].f))
  const record = (kind: PartKind, from: number, count: number) => {
    const ids = Array.from({ length: count }, (_, k) => from + k)
    for (const k of ids) tokens[k].used = true
    found.parts.push({ kind, text: text.slice(tokens[from].start, tokens[from + count - 1].end), tokens: ids })
  }
  const unitOf = (w: string): Unit | null => UNITS.find((u) => W[u].has(w)) ?? null
  /** A whole number: digits, a number word (one to twelve). */
  const numberAt = (i: number): number | null => {
    if (!free(i)) return null
    const w = tokens[i].w
    if (/^\d{1,4}$/.test(w)) return Number(w)
    const k = W.numberList.indexOf(w)
    return k >= 0 ? k + 1 : null
  }
  /** An ordinal 1st to 31st ("1st", "3.", "the 3rd"). */
  const ordinalAt = (i: number): number | null => {
    if (!free(i)) return null
    const m = /^(\d{1,2})(\D*)$/.exec(tokens[i].f)
    if (m && m[2] && (W.ordinal.has(m[2]) || m[2] === '.')) return Number(m[1])
    if (m && !m[2] && is(i + 1, 'ordinal') && tokens[i + 1].glued) return Number(m[1])
    return null
  }
  const ordinalLen = (i: number) => (/^\d{1,2}$/.test(tokens[i].f) ? 2 : 1)

  /** A duration at i: minutes (or days and weeks as days), how many tokens it takes. */
  const durationAt = (i: number, bare: boolean): { unit: Unit; n: number; len: number } | null => {
    if (!free(i)) return null
    const glued = /^(\d+(?:[.,]\d+)?)(\p{L}+)$/u.exec(tokens[i].w)
    if (glued) {
      const unit = unitOf(glued[2])
      if (unit) return { unit, n: Number(glued[1].replace(',', '.')), len: 1 }
    }
    const num = numberAt(i) ?? (is(i, 'a') ? 1 : null)
    if (num !== null && free(i + 1)) {
      const unit = unitOf(tokens[i + 1].w)
      if (unit) return { unit, n: num, len: 2 }
    }
    if (bare) {
      const unit = unitOf(tokens[i].w)
      if (unit && !/^\d/.test(tokens[i].w)) return { unit, n: 1, len: 1 }
    }
    return null
  }
  const alertMinutes = (d: { unit: Unit; n: number }): number | null => {
    const per = UNIT_MINUTES[d.unit]
    if (per === undefined) return null
    const m = Math.round(d.n * per)
    return m >= 0 && m <= MAX_ALERT ? m : null
  }

  /** Durations joined by "and" or ","; each one an alert. */
  const alertList = (i: number, bare: boolean): { minutes: number[]; len: number } => {
    const minutes: number[] = []
    let at = i
    let first = true
    for (;;) {
      const d = durationAt(at, bare && first)
      if (!d) break
      const m = alertMinutes(d)
      if (m === null || found.alerts.length + minutes.length >= MAX_ALERTS) break
      minutes.push(m)
      at += d.len
      first = false
      if (found.alerts.length + minutes.length < MAX_ALERTS && (is(at, 'and') || comma(at)) && durationAt(at + 1, false)) at++
      else break
    }
    return { minutes, len: at - i }
  }

  const weekdayAt = (i: number): number | null => {
    if (!free(i)) return null
    const d = L.weekdays.get(tokens[i].w) ?? L.weekdays.get(tokens[i].f)
    return d === undefined ? null : d
  }
  const monthAt = (i: number): number | null => {
    if (!free(i)) return null
    const m = L.months.get(tokens[i].w) ?? L.months.get(tokens[i].f)
    return m === undefined ? null : m + 1
  }
  const dayNumAt = (i: number): number | null => {
    const o = ordinalAt(i)
    if (o !== null) return o
    if (!free(i)) return null
    const m = /^(\d{1,2})\.?$/.exec(tokens[i].f)
    return m ? Number(m[1]) : null
  }
  const dayNumLen = (i: number) => (ordinalAt(i) !== null ? ordinalLen(i) : 1)
  const yearAt = (i: number): number | null => (free(i) && /^\d{4}$/.test(tokens[i].w) ? Number(tokens[i].w) : null)

  /** The time a token reads as: minutes and whether it carried a mark. */
  const readTime = (f: string, opts: { bare: boolean; four: boolean }): { m: number; mark: boolean; a: boolean } | null => {
    const t = f.replace(/\s+/g, '')
    let x = /^(\d{1,2})(?:[:.h](\d{2}))?(a\.m\.|p\.m\.|am|pm|a|p)?$/.exec(t)
    let h: number
    let mi = 0
    let mark: string | undefined
    if (x) {
      if (!x[2] && !x[3] && !opts.bare) return null
      h = Number(x[1])
      mi = x[2] ? Number(x[2]) : 0
      mark = x[3]
    } else if ((x = /^(\d{1,2})h$/.exec(t)) && W.oclock.has('h')) {
      h = Number(x[1])
    } else if ((x = /^(\d{2})(\d{2})(a\.m\.|p\.m\.|am|pm|a|p)?$/.exec(t)) && (opts.four || x[3])) {
      h = Number(x[1])
      mi = Number(x[2])
      mark = x[3]
    } else return null
    if (mark) {
      if (h < 1 || h > 12) return null
      if (mark[0] === 'p' && h !== 12) h += 12
      if (mark[0] === 'a' && h === 12) h = 0
    }
    if (h > 23 || mi > 59) return null
    return { m: h * 60 + mi, mark: !!mark, a: !!mark && mark[0] === 'a' }
  }
  const isAm = (i: number) => free(i) && (['am', 'a.m.', 'a', 'a.m'].includes(tokens[i].f) || L.am.has(tokens[i].w))
  const isPm = (i: number) => free(i) && (['pm', 'p.m.', 'p', 'p.m'].includes(tokens[i].f) || L.pm.has(tokens[i].w))

  /** A time at i with how many tokens it takes (rule 18, without the "at" words). */
  const timeAt = (i: number, afterAt: boolean): { m: number; len: number; a: boolean; word?: 'midnight' } | null => {
    if (!free(i)) return null
    if (is(i, 'noon')) return { m: 720, len: 1, a: false }
    if (is(i, 'midnight')) return { m: 0, len: 1, a: false, word: 'midnight' }
    if (is(i, 'halfPast')) {
      const h = numberAt(i + 1)
      if (h !== null && h <= 23) return { m: h * 60 + 30, len: 2, a: false }
    }
    // A day period before the number ("午後 3時", "ص 9").
    if ((isAm(i) || isPm(i)) && !/^\d/.test(tokens[i].f)) {
      const h = numberAt(i + 1)
      if (h !== null && h >= 1 && h <= 12) {
        const len = is(i + 2, 'oclock') ? 3 : 2
        return { m: (isPm(i) ? (h % 12) + 12 : h % 12) * 60, len, a: isAm(i) }
      }
    }
    const num = numberAt(i)
    if (num !== null && num <= 23) {
      if (isAm(i + 1) || isPm(i + 1)) {
        if (num < 1 || num > 12) return null
        return { m: (isPm(i + 1) ? (num % 12) + 12 : num % 12) * 60, len: 2, a: isAm(i + 1) }
      }
      if (is(i + 1, 'oclock')) {
        const len = isAm(i + 2) || isPm(i + 2) ? 3 : 2
        const h = len === 3 ? (isPm(i + 2) ? (num % 12) + 12 : num % 12) : num
        return { m: h * 60, len, a: len === 3 && isAm(i + 2) }
      }
    }
    const t = readTime(tokens[i].f, { bare: afterAt, four: afterAt })
    if (t) {
      if (isAm(i + 1) || isPm(i + 1)) {
        const h = Math.floor(t.m / 60)
        if (!t.mark && h >= 1 && h <= 12) return { m: ((isPm(i + 1) ? (h % 12) + 12 : h % 12) * 60) + (t.m % 60), len: 2, a: isAm(i + 1) }
      }
      return { m: t.m, len: 1, a: t.a }
    }
    return null
  }

  /** A date at i (rule 19 without the on-words): the day and how many tokens. */
  const dateAt = (i: number): { day: string; len: number; weekday?: boolean; guessed?: boolean } | null => {
    if (!free(i)) return null
    const w = tokens[i].w
    const rel = L.relative.get(w) ?? L.relative.get(tokens[i].f)
    if (rel !== undefined) return { day: addDays(today, rel), len: 1 }
    if (is(i, 'dayAfter')) return { day: addDays(today, 2), len: 1 }
    if (L.nextWeek.has(w) || (is(i, 'next') && is(i + 1, 'week') && !/^\d/.test(tokens[i + 1].w))) {
      return { day: addDays(today, 7 - ((weekdayOf(today) + 6) % 7)), len: L.nextWeek.has(w) ? 1 : 2 }
    }
    if (is(i, 'next') && is(i + 1, 'month')) return { day: addMonths(isoDay(yearOf(today), Number(today.slice(5, 7)), 1), 1), len: 2 }
    if (is(i, 'next') && is(i + 1, 'year')) return { day: isoDay(yearOf(today) + 1, 1, 1), len: 2 }
    if (is(i, 'this') && is(i + 1, 'weekend')) return { day: weekdayOf(today) === 0 ? today : onOrAfter(today, 6), len: 2 }
    if (is(i, 'weekend')) return { day: weekdayOf(today) === 0 ? today : onOrAfter(today, 6), len: 1 }
    if (is(i, 'endOfMonth')) return { day: isoDay(yearOf(today), Number(today.slice(5, 7)), monthLength(yearOf(today), Number(today.slice(5, 7)))), len: 1 }
    // "in N days" in the locale's pattern, or with the keyword lists.
    for (const [list, per] of [[L.inDays, 1], [L.inWeeks, 7]] as const) {
      for (const p of list) {
        let num: number | null = null
        const ok = p.every((pw, k) => {
          if (pw === '#') return (num = numberAt(i + k)) !== null
          return free(i + k) && (tokens[i + k].w === pw || tokens[i + k].f === pw)
        })
        if (ok && num !== null) return { day: addDays(today, num * per), len: p.length }
      }
    }
    if (is(i, 'in')) {
      const d = durationAt(i + 1, false)
      if (d && (d.unit === 'day' || d.unit === 'week')) return { day: addDays(today, Math.round(d.n) * (d.unit === 'week' ? 7 : 1)), len: 1 + d.len }
      if (d && (d.unit === 'month' || d.unit === 'year')) return { day: addMonths(today, Math.round(d.n) * (d.unit === 'year' ? 12 : 1)), len: 1 + d.len }
    }
    if (L.postposed) {
      const d = durationAt(i, false)
      if (d && (d.unit === 'day' || d.unit === 'week') && is(i + d.len, 'in')) return { day: addDays(today, Math.round(d.n) * (d.unit === 'week' ? 7 : 1)), len: d.len + 1 }
    }
    if (is(i, 'last')) {
      const wd = weekdayAt(i + 1)
      if (wd !== null) return { day: addDays(today, -(((weekdayOf(today) - wd + 6) % 7) + 1)), len: 2, weekday: true }
    }
    if (is(i, 'next')) {
      const wd = weekdayAt(i + 1)
      if (wd !== null) {
        const monday = addDays(today, 7 - ((weekdayOf(today) + 6) % 7))
        return { day: addDays(monday, (wd + 6) % 7), len: 2, weekday: true }
      }
    }
    const thisLen = is(i, 'this') && weekdayAt(i + 1) !== null ? 1 : 0
    const wd = weekdayAt(i + thisLen)
    if (wd !== null) {
      let day = onOrAfter(today, wd)
      let len = thisLen + 1
      if (is(i + len, 'next') && !unitOf(word(i + len + 1))) {
        day = addDays(day, 7)
        len++
      }
      return { day, len, weekday: true }
    }
    // Numeric dates.
    const f = tokens[i].f
    let m = /^(\d{4})[-/.](\d{1,2})[-/.](\d{1,2})$/.exec(f)
    if (m) {
      const day = explicitDay(today, +m[1], +m[2], +m[3])
      return day ? { day, len: 1 } : null
    }
    m = /^(\d{1,2})\.(\d{1,2})\.(\d{2}|\d{4})?$/.exec(f)
    if (m && L.order !== 'mdy') {
      if (m[3]) {
        const day = explicitDay(today, +m[3], +m[2], +m[1])
        return day ? { day, len: 1 } : null
      }
      const day = guessYear(today, +m[2], +m[1])
      if (day && +m[2] <= 12) return { day, len: 1, guessed: true }
    }
    m = /^(\d{1,2})\/(\d{1,2})(?:\/(\d{2}|\d{4}))?$/.exec(f)
    if (m) {
      const [mo, d] = L.order === 'dmy' ? [+m[2], +m[1]] : [+m[1], +m[2]]
      if (mo >= 1 && mo <= 12) {
        if (m[3]) {
          const day = explicitDay(today, +m[3], mo, d)
          return day ? { day, len: 1 } : null
        }
        const day = guessYear(today, mo, d)
        if (day) return { day, len: 1, guessed: true }
      }
    }
    // DAY [of] MONTH [YEAR]
    const dn = dayNumAt(i)
    if (dn !== null) {
      let at = i + dayNumLen(i)
      if (is(at, 'on') && monthAt(at + 1) !== null) at++
      const mo = monthAt(at)
      if (mo !== null) return withYear(i, mo, dn, at + 1 - i)
    }
    // MONTH DAY [YEAR]
    const mo = monthAt(i)
    if (mo !== null) {
      const d = dayNumAt(i + 1)
      if (d !== null) return withYear(i, mo, d, 1 + dayNumLen(i + 1))
    }
    // YEAR MONTH DAY
    const y = yearAt(i)
    if (y !== null && monthAt(i + 1) !== null && dayNumAt(i + 2) !== null) {
      const day = explicitDay(today, y, monthAt(i + 1)!, dayNumAt(i + 2)!)
      if (day) return { day, len: 2 + dayNumLen(i + 2) }
    }
    return null
  }
  const withYear = (i: number, mo: number, d: number, len: number): { day: string; len: number; guessed?: boolean } | null => {
    const y = yearAt(i + len)
    if (y !== null) {
      const day = explicitDay(today, y, mo, d)
      return day ? { day, len: len + 1 } : null
    }
    const day = guessYear(today, mo, d)
    return day ? { day, len, guessed: true } : null
  }

  /** "the 1st" or "the last friday" after a monthly word: the monthly rule's detail. */
  const monthlyRule = (at: number): { len: number; day?: number; weekday?: number; nth?: QuickAddRepeat['nth'] } | null => {
    let k = at
    while (is(k, 'on')) k++
    const o = ordinalAt(k)
    if (o !== null && o >= 1 && o <= 31) {
      const len = ordinalLen(k)
      const wd = weekdayAt(k + len)
      if (wd !== null && o <= 4) return { len: k - at + len + 1, weekday: wd, nth: o as 1 | 2 | 3 | 4 }
      return { len: k - at + len, day: o }
    }
    if (is(k, 'last') && weekdayAt(k + 1) !== null) return { len: k - at + 2, weekday: weekdayAt(k + 1)!, nth: -1 }
    return null
  }
  const applyMonthly = (rule: QuickAddRepeat, detail: ReturnType<typeof monthlyRule>) => {
    if (!detail) return
    if (detail.day !== undefined) {
      rule.monthly = 'day'
      found.day = nextMonthDay(today, detail.day)
    } else {
      rule.monthly = 'weekday'
      rule.nth = detail.nth
      found.day = nextNthWeekday(today, detail.weekday!, detail.nth!)
    }
  }

  let lastDateEnd = -1
  const isEvent = type === 'event'
  for (let i = 0; i < n; i++) {
    if (!free(i)) continue
    const tok = tokens[i]
    // 1. The type, first or last, with two tokens or more.
    if ((i === 0 || i === n - 1) && n >= 2 && !found.type) {
      const t = (['event', 'task', 'journal', 'note'] as const).find((k) => is(i, k))
      if (t) {
        found.type = t
        record('type', i, 1)
        continue
      }
    }
    // 2. Tags, the folder, the space.
    if (/^#[^#\s]+/.test(tok.text)) {
      const name = tok.text.slice(1)
      if (!found.tags.includes(name)) found.tags.push(name)
      record('tag', i, 1)
      continue
    }
    if (tok.text === '#' && free(i + 1) && tokens[i + 1].glued) {
      const name = tokens[i + 1].text
      if (!found.tags.includes(name)) found.tags.push(name)
      record('tag', i, 2)
      continue
    }
    if (tok.text.startsWith('/') && tok.text.length > 1) {
      const name = foldForMatch(tok.text.slice(1))
      const folder = (input.folders ?? []).find((x) => foldForMatch(x.name).trim() === name)
      if (folder) {
        found.folderId = folder.id
        record('folder', i, 1)
        continue
      }
    }
    if (tok.text.startsWith('@') && tok.text.length > 1) {
      const w = foldWord(tok.text.slice(1))
      const space = W.work.has(w) ? 'work' : W.personal.has(w) ? 'personal' : null
      if (space) {
        found.space = space
        record('space', i, 1)
        continue
      }
    }
    // 3. An alert word, an optional "before", durations.
    if (is(i, 'alert')) {
      const skip = is(i + 1, 'before') ? 2 : 1
      const list = alertList(i + skip, true)
      if (list.minutes.length) {
        found.alerts.push(...list.minutes)
        const tail = is(i + skip + list.len, 'before') ? 1 : 0
        record('alert', i, skip + list.len + tail)
        continue
      }
    }
    // 4. Durations followed by "before".
    {
      const list = alertList(i, false)
      if (list.minutes.length && is(i + list.len, 'before')) {
        found.alerts.push(...list.minutes)
        record('alert', i, list.len + 1)
        continue
      }
    }
    // 5. A length.
    if (is(i, 'for')) {
      const d = durationAt(i + 1, false)
      if (d && !is(i + 1 + d.len, 'times')) {
        if (d.unit === 'day' || d.unit === 'week') found.lengthDays = Math.round(d.n * (d.unit === 'week' ? 7 : 1))
        else if (d.unit === 'minute' || d.unit === 'hour') found.lengthMinutes = Math.round(d.n * (d.unit === 'hour' ? 60 : 1))
        if (d.unit !== 'month' && d.unit !== 'year') {
          record('duration', i, 1 + d.len)
          continue
        }
      }
    }
    if (L.postposed) {
      const d = durationAt(i, false)
      if (d && is(i + d.len, 'for') && ['minute', 'hour', 'day', 'week'].includes(d.unit)) {
        if (d.unit === 'day' || d.unit === 'week') found.lengthDays = Math.round(d.n * (d.unit === 'week' ? 7 : 1))
        else found.lengthMinutes = Math.round(d.n * (d.unit === 'hour' ? 60 : 1))
        record('duration', i, d.len + 1)
        continue
      }
    }
    // 6. Repeat words.
    if (i > 0 && !found.repeat) {
      const simple: [WordKey, QuickAddRepeat][] = [
        ['daily', { every: 'day', interval: 1 }], ['weekly', { every: 'week', interval: 1 }], ['monthly', { every: 'month', interval: 1 }],
        ['yearly', { every: 'year', interval: 1 }], ['biweekly', { every: 'week', interval: 2 }], ['quarterly', { every: 'month', interval: 3 }],
      ]
      const hit = simple.find(([k]) => is(i, k))
      if (hit) {
        const rule = { ...hit[1] }
        let len = 1
        if (hit[0] === 'monthly') {
          const detail = monthlyRule(i + 1)
          if (detail) {
            applyMonthly(rule, detail)
            len += detail.len
          }
        }
        found.repeat = rule
        record('repeat', i, len)
        continue
      }
    }
    // 7. Postposed: WEEKDAY every.
    if (L.postposed && !found.repeat && is(i + 1, 'every')) {
      const wd = weekdayAt(i)
      if (wd !== null || is(i, 'weekday')) {
        found.repeat = { every: 'week', interval: 1, weekdays: wd !== null ? [wd] : [1, 2, 3, 4, 5] }
        record('repeat', i, 2)
        continue
      }
    }
    // 8. "every ...".
    if (is(i, 'every') && !found.repeat) {
      let at = i + 1
      let interval = 1
      if (is(at, 'other')) {
        interval = 2
        at++
      } else {
        const o = ordinalAt(at)
        if (o !== null && o >= 2 && unitOf(word(at + ordinalLen(at))) === null && weekdayAt(at + ordinalLen(at)) === null) {
          // "every 3rd" alone is not a rule
        } else if (o !== null && o >= 2) {
          interval = o
          at += ordinalLen(at)
        }
      }
      let rule: QuickAddRepeat | null = null
      if (is(at, 'last') && weekdayAt(at + 1) !== null) {
        rule = { every: 'month', interval, monthly: 'weekday', nth: -1 }
        found.day = nextNthWeekday(today, weekdayAt(at + 1)!, -1)
        at += 2
      } else if (is(at, 'weekday')) {
        rule = { every: 'week', interval, weekdays: [1, 2, 3, 4, 5] }
        at++
      } else if (weekdayAt(at) !== null) {
        const days = [weekdayAt(at)!]
        at++
        while ((is(at, 'and') || comma(at)) && weekdayAt(at + 1) !== null) {
          days.push(weekdayAt(at + 1)!)
          at += 2
        }
        rule = { every: 'week', interval, weekdays: [...new Set(days)].sort((a, b) => a - b) }
      } else {
        const num = numberAt(at)
        const unit = unitOf(word(at + (num !== null ? 1 : 0)))
        const every = unit ? EVERY_UNIT[unit] : undefined
        if (every) {
          rule = { every, interval: num !== null ? num * interval : interval }
          at += num !== null ? 2 : 1
          if (every === 'month') {
            const detail = monthlyRule(at)
            if (detail) {
              applyMonthly(rule, detail)
              at += detail.len
            }
          }
        }
      }
      if (rule && rule.interval >= 1 && rule.interval <= 999) {
        found.repeat = rule
        record('repeat', i, at - i)
        continue
      }
    }
    // 9. The end of a repeat.
    if (is(i, 'until') && !found.until) {
      const d = dateAt(i + 1)
      if (d) {
        found.until = d.day
        record('date', i, 1 + d.len)
        found.untilTokens = found.parts[found.parts.length - 1].tokens
        continue
      }
    }
    // 10. A count.
    if (found.repeat && found.repeat.count === undefined) {
      const forLen = is(i, 'for') ? 1 : 0
      const num = numberAt(i + forLen)
      if (num !== null && num >= 1 && is(i + forLen + 1, 'times')) {
        found.repeat.count = num
        record('repeat', i, forLen + 2)
        continue
      }
      const m = /^(\d+)[-x]?(\p{L}*)$/u.exec(tok.w)
      if (m && m[2] && W.times.has(m[2])) {
        found.repeat.count = Number(m[1])
        record('repeat', i, 1)
        continue
      }
    }
    // 11. "2nd tuesday every month", "last friday monthly".
    if (!found.repeat) {
      const o = ordinalAt(i)
      const olen = o !== null ? ordinalLen(i) : is(i, 'last') ? 1 : 0
      const nth = o !== null && o >= 1 && o <= 4 ? o : is(i, 'last') ? -1 : null
      const wd = nth !== null ? weekdayAt(i + olen) : null
      if (nth !== null && wd !== null) {
        let at = i + olen + 1
        while (is(at, 'on') || is(at, 'from') || is(at, 'for')) at++
        const len = is(at, 'every') && unitOf(word(at + 1)) === 'month' ? 2 : is(at, 'monthly') ? 1 : 0
        if (len) {
          found.repeat = { every: 'month', interval: 1, monthly: 'weekday', nth: nth as QuickAddRepeat['nth'] }
          found.day = nextNthWeekday(today, wd, nth)
          record('repeat', i, at + len - i)
          continue
        }
      }
    }
    // 12. Tonight.
    if (is(i, 'tonight')) {
      found.tonight = true
      record('time', i, 1)
      continue
    }
    // 13. Spans within one month: "oct 3-5", "3-5 oct", "3.-5.10.".
    {
      const mo = monthAt(i)
      const r = free(i + (mo !== null ? 1 : 0)) ? /^(\d{1,2})\.?-(\d{1,2})\.?$/.exec(tokens[i + (mo !== null ? 1 : 0)].f) : null
      const moAfter = r && mo === null ? monthAt(i + 1) : null
      const month = mo ?? moAfter
      if (r && month !== null && +r[2] > +r[1]) {
        if (spanOf(month, +r[1], +r[2])) {
          record('span', i, 2)
          lastDateEnd = i + 2
          continue
        }
      }
      const dd = /^(\d{1,2})\.-(\d{1,2})\.(\d{1,2})\.$/.exec(tok.f)
      if (dd && L.order === 'dmy' && +dd[2] > +dd[1] && spanOf(+dd[3], +dd[1], +dd[2])) {
        record('span', i, 1)
        continue
      }
    }
    // 14. "from 3 to oct 5": a day number, then a date with a month.
    {
      const lead = is(i, 'from') || is(i, 'on') ? 1 : 0
      const d1 = dayNumAt(i + lead)
      if (d1 !== null && /^\d/.test(tokens[i + lead]?.f ?? '')) {
        const l1 = dayNumLen(i + lead)
        const sep = is(i + lead + l1, 'to') || word(i + lead + l1) === '-' ? 1 : 0
        if (sep) {
          const d2 = dateAt(i + lead + l1 + 1)
          if (d2 && !d2.weekday && Number(d2.day.slice(8, 10)) > d1) {
            found.day = d2.day.slice(0, 8) + pad(d1)
            found.end = d2.day
            found.guessed = !!d2.guessed
            record('span', i, lead + l1 + 1 + d2.len)
            continue
          }
        }
      }
    }
    // 15. "in 30 minutes": day and time from now.
    if (is(i, 'in') && input.now && found.day === null && found.time === null) {
      const d = durationAt(i + 1, false)
      if (d && (d.unit === 'minute' || d.unit === 'hour')) {
        const from = Number(input.now.slice(0, 2)) * 60 + Number(input.now.slice(3, 5)) + Math.round(d.n * (d.unit === 'hour' ? 60 : 1))
        found.day = addDays(today, Math.floor(from / 1440))
        found.time = from % 1440
        record('time', i, 1 + d.len)
        continue
      }
    }
    // 16. A day part after "this" or a weekday date.
    {
      const thisLen = is(i, 'this') ? 1 : 0
      const part = DAY_PART_KEYS.find(([k]) => is(i + thisLen, k))
      if (part && (thisLen || (found.dayFromWeekday && lastDateEnd === i))) {
        found.dayPart = part[1]
        record('time', i, thisLen + 1)
        continue
      }
    }
    // 17. A time range.
    {
      const lead = is(i, 'at') || is(i, 'from') ? 1 : 0
      const rng = free(i + lead) ? /^(\d{1,2}(?:[:.h]\d{2})?)(a\.m\.|p\.m\.|am|pm|h)?-(\d{1,2}(?:[:.h]\d{2})?)(a\.m\.|p\.m\.|am|pm|h)?$/.exec(tokens[i + lead].f) : null
      if (rng && found.time === null) {
        const a = readTime(rng[1] + (rng[2] && rng[2] !== 'h' ? rng[2] : ''), { bare: true, four: false })
        const b = readTime(rng[3] + (rng[4] && rng[4] !== 'h' ? rng[4] : ''), { bare: true, four: false })
        if (a && b) {
          setRange(a.m, !!rng[2] && rng[2] !== 'h', b.m, !!rng[4] && rng[4] !== 'h', rng[4]?.[0] === 'p')
          record('time', i, lead + 1)
          continue
        }
      }
      const t1 = found.time === null ? timeAt(i + lead, lead > 0) : null
      if (t1) {
        const at = i + lead + t1.len
        const sep = is(at, 'to') || word(at) === '-' ? 1 : 0
        const t2 = sep ? timeAt(at + 1, true) : null
        if (t2 && (lead || sep)) {
          const endText = tokens.slice(at + 1, at + 1 + t2.len).map((x) => x.f).join(' ')
          const startText = tokens.slice(i + lead, i + lead + t1.len).map((x) => x.f).join(' ')
          setRange(t1.m, /[ap]/.test(startText), t2.m, /[ap]/.test(endText), /p/.test(endText))
          record('time', i, lead + t1.len + 1 + t2.len)
          continue
        }
      }
    }
    // 18. A time.
    if (found.time === null) {
      let lead = 0
      while (is(i + lead, 'at')) lead++
      const t = timeAt(i + lead, lead > 0)
      if (t) {
        found.time = t.m
        found.timeHasA = t.a
        if (t.word === 'midnight') found.timeFromWords = 'midnight'
        record('time', i, lead + t.len)
        continue
      }
    }
    // 19. A date.
    if (found.day === null || found.end === null) {
      let lead = 0
      while (is(i + lead, 'on')) lead++
      let d = dateAt(i + lead)
      if (!d && lead) {
        const o = ordinalAt(i + lead)
        if (o !== null) {
          const day = nextMonthDay(today, o)
          if (day) d = { day, len: ordinalLen(i + lead) }
        }
      }
      if (d && found.day === null) {
        found.day = d.day
        found.dayFromWeekday = !!d.weekday
        found.guessed = !!d.guessed
        let len = lead + d.len
        // A second date after "to" or "-" makes a span.
        const sep = is(i + len, 'to') || word(i + len) === '-' ? 1 : 0
        if (sep) {
          const d2 = dateAt(i + len + 1)
          if (d2) {
            let end = d2.day
            if (d2.weekday && end <= d.day) end = addDays(end, 7)
            if (end < d.day && d2.guessed) end = isoDay(yearOf(end) + 1, Number(end.slice(5, 7)), Number(end.slice(8, 10)))
            if (end > d.day) {
              found.end = end
              len += 1 + d2.len
              record('span', i, len)
              lastDateEnd = i + len
              continue
            }
          }
        }
        // "fri-sun" in one token.
        record('date', i, len)
        lastDateEnd = i + len
        continue
      }
      const hy = /^([^\d\s-]+)-([^\d\s-]+)$/.exec(tok.w)
      if (!d && found.day === null && hy) {
        const a = L.weekdays.get(hy[1])
        const b = L.weekdays.get(hy[2])
        if (a !== undefined && b !== undefined) {
          found.day = onOrAfter(today, a)
          let end = onOrAfter(found.day, b)
          if (end <= found.day) end = addDays(end, 7)
          found.end = end
          found.dayFromWeekday = true
          record('span', i, 1)
          continue
        }
      }
    }
    // 20. Title text.
  }

  function spanOf(month: number, d1: number, d2: number): boolean {
    const y0 = yearOf(today)
    let start: string | null = null
    let end: string | null = null
    if (d2 <= monthLength(y0, month) && isoDay(y0, month, d2) >= today) {
      start = isoDay(y0, month, d1)
      end = isoDay(y0, month, d2)
    } else {
      start = guessYear(today, month, d1)
      if (start && d2 <= monthLength(yearOf(start), month)) end = isoDay(yearOf(start), month, d2)
    }
    if (!start || !end || found.day !== null) return false
    found.day = start
    found.end = end
    found.guessed = true
    return true
  }

  function setRange(a: number, aMark: boolean, b: number, bMark: boolean, bPm: boolean) {
    let start = a
    let end = b
    if (bPm && !aMark && start < 720 && start + 720 < end) start += 720
    if (!bMark && end < start && start - end < 720) end += 720
    found.time = start
    found.timeEnd = end % 1440
  }

  found.title = titleOf(tokens)
  return { found, tokens }
}

function titleOf(tokens: Token[]): string {
  let out = ''
  for (const t of tokens) {
    if (t.used) continue
    if (out && !t.glued) out += ' '
    out += t.text
  }
  return out.trim()
}

// ---------------------------------------------------------------------------
// After the pass

/** Reads a sentence; up to 3 further passes read conflicting pieces as title text. */
export function quickAddParse(text: string, input: QuickAddInput): QuickAddParse {
  const type = input.type ?? 'event'
  const asText = new Set<number>()
  let result: QuickAddParse | null = null
  for (let round = 0; round < 4; round++) {
    const { found } = pass(text, input, asText)
    const res = finish(found, input)
    const conflict = conflicts(found, res, type)
    if (!conflict.length || round === 3) {
      result = res
      break
    }
    for (const k of conflict) asText.add(k)
  }
  return result!
}

/** Tokens whose reading conflicts with the rest; read as title text in the next pass. */
function conflicts(found: Found, res: QuickAddParse, type: QuickAddType): number[] {
  const out: number[] = []
  const partTokens = (kind: PartKind) => found.parts.filter((p) => p.kind === kind).flatMap((p) => p.tokens)
  const effective = found.type ?? type
  if (found.until && !found.repeat) out.push(...found.untilTokens)
  if (effective === 'event' && found.until && res.day && found.until < res.day) out.push(...found.untilTokens)
  if (effective !== 'event' && found.repeat) out.push(...partTokens('repeat'))
  if (found.lengthMinutes !== null && (found.time === null || found.timeEnd !== null)) out.push(...partTokens('duration'))
  if (found.lengthDays !== null && found.end !== null) out.push(...partTokens('duration'))
  if (res.end && (effective === 'journal' || dayNumber(res.end) - dayNumber(res.day!) > 366)) {
    out.push(...partTokens('span'), ...(found.lengthDays !== null ? partTokens('duration') : []))
  }
  return [...new Set(out)]
}

function finish(found: Found, input: QuickAddInput): QuickAddParse {
  const today = input.today
  const nowMin = input.now ? Number(input.now.slice(0, 2)) * 60 + Number(input.now.slice(3, 5)) : null
  let day = found.day
  let time = found.time
  let timeEnd = found.timeEnd
  const repeat = found.repeat ? { ...found.repeat } : null
  // 1. The repeat's end.
  if (repeat && found.until) repeat.until = found.until
  // 2. Tonight and day parts.
  if (found.tonight) {
    if (time === null) {
      if (nowMin !== null && nowMin >= 19 * 60 && (day === null || day === today)) {
        const next = Math.floor(nowMin / 60) * 60 + 60
        time = next % 1440
        if (next >= 1440) day = addDays(today, 1)
      } else time = 19 * 60
    } else if (time >= 60 && time < 12 * 60 && !found.timeHasA) time += 720
    if (time === 0 && !repeat && (day === null || day === today)) day = addDays(today, 1)
  }
  if (found.dayPart !== null) {
    if (time === null) time = found.dayPart
    else if (found.dayPart >= 15 * 60 && time >= 60 && time < 12 * 60 && !found.timeHasA) time += 720
  }
  // 3. A length in minutes ends the time.
  if (found.lengthMinutes !== null && time !== null && timeEnd === null) timeEnd = (time + found.lengthMinutes) % 1440
  // 4. Where a repeat starts.
  if (repeat?.weekdays?.length && day) {
    const first = repeat.weekdays.map((w) => onOrAfter(day!, w)).sort()[0]
    day = first
  } else if (repeat && !day) {
    if (repeat.weekdays?.length) day = repeat.weekdays.map((w) => onOrAfter(today, w)).sort()[0]
    else day = today
  }
  // 5. Without a day.
  if (!day) {
    if (found.tonight) day = today
    else if (found.timeFromWords === 'midnight' && nowMin !== null && input.defaultDay === today) day = addDays(today, 1)
    else if (time !== null || found.alerts.length || found.lengthDays !== null) day = input.defaultDay ?? today
  }
  // 6. A weekday that is today, with its time gone by: next week.
  if (day && found.dayFromWeekday && day === today && time !== null && nowMin !== null && time <= nowMin && !repeat) day = addDays(day, 7)
  // 7. A length in days.
  let end = found.end
  if (found.lengthDays !== null && found.lengthDays > 1 && !end && day) end = addDays(day, found.lengthDays - 1)
  const out: QuickAddParse = {
    title: found.title,
    type: found.type,
    alerts: found.alerts.slice(0, MAX_ALERTS).map((before) => ({ before })),
    tags: found.tags,
    folderId: found.folderId,
    space: found.space,
    parts: found.parts.map(({ kind, text }) => ({ kind, text })),
  }
  if (day && isDay(day)) out.day = day
  if (end && out.day && end > out.day) out.end = end
  if (time !== null) out.time = timeText(time)
  if (timeEnd !== null && time !== null && timeEnd !== time) out.timeEnd = timeText(timeEnd)
  if (repeat) out.repeat = repeat
  if (found.guessed && out.day) out.guessedYear = true
  return out
}

/** The parse as the schedule model stores it. */
export function scheduleFields(p: QuickAddParse): { day?: string; end?: string; time?: string; timeEnd?: string; repeat?: RepeatRule; alerts?: { before: number }[] } {
  return {
    ...(p.day ? { day: p.day } : {}),
    ...(p.end ? { end: p.end } : {}),
    ...(p.time ? { time: p.time } : {}),
    ...(p.timeEnd ? { timeEnd: p.timeEnd } : {}),
    ...(p.repeat ? { repeat: { ...p.repeat } as RepeatRule } : {}),
    ...(p.alerts.length ? { alerts: p.alerts } : {}),
  }
}
