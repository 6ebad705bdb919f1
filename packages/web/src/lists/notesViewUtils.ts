// Journal titles made from a day, in the formatting locale and the date settings.
import { formatDate, formatPattern, formatTag, localDay } from '@/i18n/intlFormat'

export const JOURNAL_TITLE_FORMATS = ['long', 'iso', 'iso-weekday', 'short', 'numeric'] as const
export type JournalTitleFormat = (typeof JOURNAL_TITLE_FORMATS)[number]

export const isJournalTitleFormat = (v: unknown): v is JournalTitleFormat =>
  (JOURNAL_TITLE_FORMATS as readonly unknown[]).includes(v)

export function journalDateText(date: Date, format: string): string {
  const tag = formatTag()
  switch (format) {
    case 'iso':
      return localDay(date)
    case 'iso-weekday':
      return `${localDay(date)} ${new Intl.DateTimeFormat(tag, { weekday: 'short' }).format(date)}`
    case 'short':
      return new Intl.DateTimeFormat(tag, { weekday: 'short', year: 'numeric', month: 'short', day: 'numeric' }).format(date)
    case 'numeric':
      return formatDate(date, 'numeric')
    default:
      return new Intl.DateTimeFormat(tag, { weekday: 'long', year: 'numeric', month: 'long', day: 'numeric' }).format(date)
  }
}

/** A journal entry's title: the custom pattern when it yields text, else the date text and the suffix. */
export function journalTitle(date: Date, format: string, suffix: string, locale: string, pattern = ''): string {
  if (pattern.trim()) {
    const r = formatPattern(date, pattern, locale)
    if ('text' in r) return r.text
  }
  const text = journalDateText(date, format)
  return suffix.trim() ? `${text} ${suffix.trim()}` : text
}

/** The formats that give distinct titles for this date, the current one always among them. */
export function journalTitleFormats(date: Date, current: string): JournalTitleFormat[] {
  const out: { format: JournalTitleFormat; text: string }[] = []
  for (const format of JOURNAL_TITLE_FORMATS) {
    const text = journalDateText(date, format)
    const earlier = out.findIndex((o) => o.text === text)
    if (earlier < 0) out.push({ format, text })
    else if (format === current) out[earlier] = { format, text }
  }
  return out.map((o) => o.format)
}
