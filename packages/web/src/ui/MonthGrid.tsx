// A month as a grid of six weeks (or one week) from the week start: marked days, the selected
// day and today, week numbers on request; picking a day hands it to the caller.
import { CaretLeft, CaretRight } from '@phosphor-icons/react'
import { useTranslation } from 'react-i18next'
import { formatLocale } from '@/i18n/intlFormat'

const pad = (n: number) => String(n).padStart(2, '0')
const dayNo = (day: string) => Date.UTC(+day.slice(0, 4), +day.slice(5, 7) - 1, +day.slice(8, 10)) / 86_400_000
const dayOf = (n: number) => new Date(n * 86_400_000).toISOString().slice(0, 10)

/** The days the grid shows: 42 from the week start on or before the 1st, or the 7 of the focused day's week. */
export function gridDays(focus: string, weekStart: number, weeks: 6 | 1 = 6): string[] {
  const anchor = weeks === 6 ? dayNo(`${focus.slice(0, 7)}-01`) : dayNo(focus)
  const weekday = (((anchor + 4) % 7) + 7) % 7 // day 0 (1970-01-01) was a Thursday
  const first = anchor - ((weekday - weekStart + 7) % 7)
  return Array.from({ length: weeks * 7 }, (_, i) => dayOf(first + i))
}

/** The same day of the month a month on, cut to that month's length. */
export function shiftMonth(day: string, months: number): string {
  const y = +day.slice(0, 4)
  const m = +day.slice(5, 7) - 1 + months
  const year = y + Math.floor(m / 12)
  const month = ((m % 12) + 12) % 12
  const length = new Date(Date.UTC(year, month + 1, 0)).getUTCDate()
  return `${year}-${pad(month + 1)}-${pad(Math.min(+day.slice(8, 10), length))}`
}

/** ISO 8601 week number of the week that holds the day's Thursday. */
export function isoWeek(day: string): number {
  const n = dayNo(day)
  const weekday = ((((n + 4) % 7) + 7) % 7) || 7 // Monday 1 … Sunday 7
  const thursday = n + 4 - weekday
  const yearStart = dayNo(`${dayOf(thursday).slice(0, 4)}-01-01`)
  return Math.floor((thursday - yearStart) / 7) + 1
}

export interface MonthGridProps {
  /** A day of the month shown. */
  focus: string
  weekStart: number
  selected?: string | null
  today: string
  marked?: ReadonlySet<string>
  weeks?: 6 | 1
  weekNumbers?: boolean
  onPick: (day: string) => void
  onFocus: (day: string) => void
}

export function MonthGrid({ focus, weekStart, selected, today, marked, weeks = 6, weekNumbers, onPick, onFocus }: MonthGridProps) {
  const { t } = useTranslation('shell')
  const locale = formatLocale()
  const days = gridDays(focus, weekStart, weeks)
  const title = new Intl.DateTimeFormat(locale, { month: 'long', year: 'numeric', timeZone: 'UTC' }).format(new Date(`${focus.slice(0, 7)}-01T12:00:00Z`))
  const weekday = new Intl.DateTimeFormat(locale, { weekday: 'narrow', timeZone: 'UTC' })
  const month = focus.slice(0, 7)
  return (
    <div data-testid="month-grid" data-month={month} className="select-none text-xs">
      <div className="mb-1 flex items-center justify-between">
        <button type="button" aria-label={t('calendar.previousMonth')} className="rounded p-1 hover:bg-fg/8" onClick={() => onFocus(shiftMonth(focus, -1))}>
          <CaretLeft aria-hidden="true" size={14} />
        </button>
        <span className="font-medium capitalize">{title}</span>
        <button type="button" aria-label={t('calendar.nextMonth')} className="rounded p-1 hover:bg-fg/8" onClick={() => onFocus(shiftMonth(focus, 1))}>
          <CaretRight aria-hidden="true" size={14} />
        </button>
      </div>
      <div role="grid" className={`grid gap-0.5 text-center ${weekNumbers ? 'grid-cols-8' : 'grid-cols-7'}`}>
        {weekNumbers && <span />}
        {days.slice(0, 7).map((d) => (
          <span key={`h${d}`} className="py-0.5 text-fg-muted">{weekday.format(new Date(`${d}T12:00:00Z`))}</span>
        ))}
        {days.map((d, i) => (
          <span key={d} className="contents">
            {weekNumbers && i % 7 === 0 && <span className="py-1 text-fg-muted">{isoWeek(days[i + 3])}</span>}
            <button
              type="button"
              role="gridcell"
              data-day={d}
              aria-selected={d === selected}
              aria-current={d === today ? 'date' : undefined}
              onClick={() => onPick(d)}
              className={`relative rounded py-1 hover:bg-fg/8 ${d.slice(0, 7) !== month ? 'text-fg-muted' : ''} ${d === selected ? 'bg-accent-fill text-on-accent' : ''} ${d === today && d !== selected ? 'font-semibold text-accent' : ''}`}
            >
              {+d.slice(8, 10)}
              {marked?.has(d) && <span aria-hidden="true" className="absolute bottom-0.5 start-1/2 size-1 -translate-x-1/2 rounded-full bg-current" />}
            </button>
          </span>
        ))}
      </div>
    </div>
  )
}
