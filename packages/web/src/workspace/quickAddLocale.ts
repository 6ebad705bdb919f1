// The date words quick add reads in a language: weekday, month and relative-day names, the
// "in N days" patterns, day periods and the numeric date order, all taken from the platform's
// date formatting (in UTC, so the zone never shifts a name) for the locale and for English.
// Built once per locale and date order: the parser runs on every keystroke.
import { foldForMatch } from '@/lib/textMatch'

export type DateOrder = 'ymd' | 'dmy' | 'mdy'

export interface LocaleWords {
  /** Folded name → weekday (0 Sunday). */
  weekdays: Map<string, number>
  /** Folded name → month (0 January). */
  months: Map<string, number>
  /** Folded phrase → days from today (−1 to 2). */
  relative: Map<string, number>
  /** Folded phrases for next week. */
  nextWeek: Set<string>
  /** "in N days" and "in N weeks" as word lists with "#" for the number. */
  inDays: string[][]
  inWeeks: string[][]
  /** The day pattern starts with the number ("3 days later"). */
  postposed: boolean
  /** Folded day-period marks. */
  am: Set<string>
  pm: Set<string>
  order: DateOrder
}

const DAY = 86_400_000
// 4 January 1970 was a Sunday.
const SUNDAY = Date.UTC(1970, 0, 4)

/** Folded, without a trailing full stop or comma. */
export const foldWord = (text: string): string => foldForMatch(text).trim().replace(/[.,]+$/, '')

const WEEKDAY_PREFIXES = ['ال', 'วัน']
const SWEDISH_ENDINGS = ['en', 'ar', 'arna']
const TURKISH_ENDINGS = ['si', 'su', 'ya', 'ye', 'da', 'de', 'ta', 'te', 'dan', 'den', 'lari', 'leri']
const STEM_ENDINGS: Record<string, string[]> = {
  cs: ['u', 'y', 'i', 'e', 'ku', 'ka'],
  sk: ['u', 'y', 'i', 'e', 'ku', 'ka'],
  pl: ['e', 'y', 'i', 'ku', 'ki', 'ach', 'ami'],
  ru: ['у', 'ю', 'ы', 'е', 'а', 'я', 'ам', 'ям', 'ах', 'ях'],
  uk: ['у', 'ю', 'і', 'и', 'а', 'ка', 'га', 'ам', 'ям'],
}
const VOWEL_END = /[aeiouyáéíóúýěаеёиоуыэюяіїє]$/u

/** Case forms of a long weekday name: the Swedish and Turkish endings, the Slavic stems. */
function weekdayForms(name: string, language: string): string[] {
  const out: string[] = []
  if (language === 'sv') for (const e of SWEDISH_ENDINGS) out.push(name + e)
  if (language === 'tr') for (const e of TURKISH_ENDINGS) out.push(name + e)
  const endings = STEM_ENDINGS[language]
  if (endings) {
    const stems = new Set<string>()
    if (VOWEL_END.test(name)) stems.add(name.slice(0, -1))
    for (const suffix of ['ek', 'ok', 'ек', 'ок']) if (name.endsWith(suffix)) stems.add(name.slice(0, -suffix.length))
    stems.add(name)
    for (const stem of stems) if ([...stem].length >= 3) for (const e of endings) out.push(stem + e)
  }
  return out
}

const hasDigit = (s: string) => /\d/.test(s)

function build(locale: string, language: string, into: LocaleWords): void {
  const fmt = (options: Intl.DateTimeFormatOptions) => new Intl.DateTimeFormat(locale, { timeZone: 'UTC', ...options })
  const long = fmt({ weekday: 'long' })
  const short = fmt({ weekday: 'short' })
  for (let d = 0; d < 7; d++) {
    const date = new Date(SUNDAY + d * DAY)
    const name = foldWord(long.format(date))
    const names = [name, foldWord(short.format(date))]
    for (const prefix of WEEKDAY_PREFIXES) if (name.startsWith(prefix) && [...name.slice(prefix.length)].length >= 2) names.push(name.slice(prefix.length).trim())
    const hyphen = name.indexOf('-')
    if (hyphen >= 3) names.push(name.slice(0, hyphen))
    names.push(...weekdayForms(name, language))
    for (const n of names) if (n && !into.weekdays.has(n)) into.weekdays.set(n, d)
  }
  const monthLong = fmt({ month: 'long' })
  const monthShort = fmt({ month: 'short' })
  const dayMonth = fmt({ day: 'numeric', month: 'long' })
  for (let m = 0; m < 12; m++) {
    const date = new Date(Date.UTC(2026, m, 15))
    const names = [monthLong.format(date), monthShort.format(date)]
    const genitive = dayMonth.formatToParts(date).find((p) => p.type === 'month')?.value
    if (genitive && !hasDigit(genitive)) names.push(genitive)
    for (const n of names.map(foldWord)) if (n && !hasDigit(n) && !into.months.has(n)) into.months.set(n, m)
  }
  const rtf = new Intl.RelativeTimeFormat(locale, { numeric: 'auto' })
  for (const n of [-1, 0, 1, 2]) {
    const word = foldWord(rtf.format(n, 'day'))
    if (!hasDigit(word) && !into.relative.has(word)) into.relative.set(word, n)
  }
  const nextWeek = foldWord(rtf.format(1, 'week'))
  if (!hasDigit(nextWeek)) into.nextWeek.add(nextWeek)
  const always = new Intl.RelativeTimeFormat(locale, { numeric: 'always' })
  const pattern = (n: number, unit: 'day' | 'week') => foldWord(always.format(n, unit).replace(new RegExp(`\\d+`), ' # ')).split(' ').filter(Boolean)
  const seen = new Set([...into.inDays, ...into.inWeeks].map((p) => p.join(' ')))
  for (const n of [5, 1, 2, 3, 21]) {
    for (const [unit, list] of [['day', into.inDays], ['week', into.inWeeks]] as const) {
      const p = pattern(n, unit)
      if (!p.includes('#') || seen.has(p.join(' '))) continue
      seen.add(p.join(' '))
      list.push(p)
    }
  }
  const hour = fmt({ hour: 'numeric', hour12: true })
  const period = (h: number) => hour.formatToParts(new Date(Date.UTC(2026, 0, 1, h))).find((p) => p.type === 'dayPeriod')?.value
  const am = period(3)
  const pm = period(15)
  if (am) into.am.add(foldWord(am))
  if (pm) into.pm.add(foldWord(pm))
}

function dateOrderOf(locale: string): DateOrder {
  const parts = new Intl.DateTimeFormat(locale, { timeZone: 'UTC', year: 'numeric', month: 'numeric', day: 'numeric' }).formatToParts(new Date(Date.UTC(2026, 9, 6)))
  const order = parts.filter((p) => p.type === 'year' || p.type === 'month' || p.type === 'day').map((p) => p.type[0]).join('')
  return order === 'dmy' || order === 'mdy' || order === 'ymd' ? order : 'mdy'
}

const cache = new Map<string, LocaleWords>()

/** The locale's date words with the English ones after them; `order` overrides the locale's date order. */
export function localeWords(locale: string, order?: DateOrder): LocaleWords {
  const key = `${locale}|${order ?? ''}`
  const hit = cache.get(key)
  if (hit) return hit
  const language = locale.toLowerCase().split('-')[0]
  const words: LocaleWords = {
    weekdays: new Map(), months: new Map(), relative: new Map(), nextWeek: new Set(), inDays: [], inWeeks: [],
    postposed: false, am: new Set(), pm: new Set(), order: order ?? dateOrderOf(locale),
  }
  build(locale, language, words)
  words.postposed = words.inDays[0]?.[0] === '#'
  if (language !== 'en') build('en', 'en', words)
  cache.set(key, words)
  return words
}
