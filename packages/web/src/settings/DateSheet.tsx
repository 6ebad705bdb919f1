// Settings: date order, clock and the titles of new journal entries.
import { ArrowCounterClockwise } from '@phosphor-icons/react'
import { type ReactNode, useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { currentLanguage } from '@/i18n/i18n'
import {
  type ClockSetting, type DateOrder, PATTERN_TOKENS, type PatternToken, formatDate, formatLocale, formatPattern,
  patternTokenValue, setDateTimePrefs, useFormatKey, weekStartSetting,
} from '@/i18n/intlFormat'
import { type JournalTitleFormat, journalDateText, journalTitle, journalTitleFormats } from '@/ui/notesViewUtils'

/** The five settings this sheet edits (keys of the user settings record). */
export interface DateSheetSettings {
  dateOrder: DateOrder
  clock: ClockSetting
  journalTitleFormat: JournalTitleFormat
  journalTitleSuffix: string
  journalTitlePattern: string
}

export const DATE_SHEET_DEFAULTS: DateSheetSettings = {
  dateOrder: 'auto',
  clock: 'auto',
  journalTitleFormat: 'long',
  journalTitleSuffix: '',
  journalTitlePattern: '',
}

const MAX_TEXT = 60

function Segmented<T extends string>({ value, options, onChange, labelledBy }: {
  value: T
  options: { value: T; label: string }[]
  onChange: (v: T) => void
  labelledBy: string
}) {
  return (
    <div role="radiogroup" aria-labelledby={labelledBy} className="inline-flex flex-wrap rounded-lg border border-black/10 p-0.5 dark:border-white/15">
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={value === o.value}
          onClick={() => onChange(o.value)}
          className={`rounded-md px-3 py-1.5 text-sm ${value === o.value ? 'bg-accent-fill text-on-accent' : ''}`}
        >
          {o.label}
        </button>
      ))}
    </div>
  )
}

function Row({ id, title, titleId, children }: { id: string; title: string; titleId: string; children: ReactNode }) {
  return (
    <div data-setting={id} className="flex flex-col gap-2">
      <h3 id={titleId} className="font-medium">
        {title}
      </h3>
      {children}
    </div>
  )
}

export function DateSheet({ settings, onChange }: {
  settings: DateSheetSettings
  onChange: (patch: Partial<DateSheetSettings>) => void
}) {
  const { t } = useTranslation('settings')
  useFormatKey() // re-render on language and format changes
  const language = currentLanguage()
  const patternRef = useRef<HTMLInputElement>(null)
  const [now] = useState(() => new Date())
  const [customOpen, setCustomOpen] = useState(settings.journalTitlePattern.trim() !== '')

  // The formatting module follows the settings shown here.
  useEffect(() => {
    setDateTimePrefs(settings.dateOrder, settings.clock, weekStartSetting())
  }, [settings.dateOrder, settings.clock])

  const pattern = settings.journalTitlePattern
  const patternResult = pattern.trim() ? formatPattern(now, pattern, language) : null
  const title = journalTitle(now, settings.journalTitleFormat, settings.journalTitleSuffix, language, pattern)
  const custom = customOpen || pattern.trim() !== ''
  const tag = formatLocale(language)

  const patternError = (): string | null => {
    if (!patternResult || 'text' in patternResult) return null
    if (patternResult.error === 'letter') return t('journals.customPatternErrorLetter', { letter: patternResult.letter })
    if (patternResult.error === 'bracket') return t('journals.customPatternErrorBracket')
    return t('journals.customPatternErrorEmpty')
  }

  const insertToken = (token: PatternToken) => {
    const field = patternRef.current
    const start = field?.selectionStart ?? pattern.length
    const end = field?.selectionEnd ?? pattern.length
    const next = pattern.slice(0, start) + token + pattern.slice(end)
    if (next.length > MAX_TEXT) return
    onChange({ journalTitlePattern: next })
    requestAnimationFrame(() => {
      field?.focus()
      field?.setSelectionRange(start + token.length, start + token.length)
    })
  }

  const error = patternError()

  return (
    <section className="flex flex-col gap-6" data-ml-sheet="date">
      <Row id="language.dateFormat" title={t('language.dateFormatTitle')} titleId="ml-date-order">
        <Segmented<DateOrder>
          labelledBy="ml-date-order"
          value={settings.dateOrder}
          onChange={(dateOrder) => onChange({ dateOrder })}
          options={[
            { value: 'auto', label: t('language.automatic') },
            { value: 'dmy', label: t('language.dayFirst') },
            { value: 'mdy', label: t('language.monthFirst') },
            { value: 'ymd', label: t('language.yearFirst') },
          ]}
        />
        <p className="text-sm opacity-70" data-ml-example="date">
          {t('language.exampleDate', { date: formatDate(now, 'date') })}
        </p>
      </Row>

      <Row id="language.clock" title={t('language.clockTitle')} titleId="ml-clock">
        <Segmented<ClockSetting>
          labelledBy="ml-clock"
          value={settings.clock}
          onChange={(clock) => onChange({ clock })}
          options={[
            { value: 'auto', label: t('language.automatic') },
            { value: 'h23', label: t('language.hour24') },
            { value: 'h12', label: t('language.hour12') },
          ]}
        />
        <p className="text-sm opacity-70" data-ml-example="time">
          {t('language.exampleTime', { time: formatDate(now, 'time') })}
        </p>
      </Row>

      <Row id="journals.titles" title={t('journals.titlesTitle')} titleId="ml-journal-titles">
        <p className="text-sm">{t('journals.titlesPreview', { title })}</p>
        <p className="text-sm opacity-70">{t('journals.titlesDesc')}</p>
        <div role="radiogroup" aria-labelledby="ml-journal-titles" className="flex flex-col gap-1">
          {journalTitleFormats(now, settings.journalTitleFormat).map((format) => (
            <label key={format} className="flex items-center gap-2 text-sm">
              <input
                type="radio"
                name="ml-journal-format"
                checked={!custom && settings.journalTitleFormat === format}
                onChange={() => {
                  setCustomOpen(false)
                  onChange({ journalTitleFormat: format, journalTitlePattern: '' })
                }}
              />
              {journalDateText(now, format)}
            </label>
          ))}
          <label className="flex items-center gap-2 text-sm">
            <input type="radio" name="ml-journal-format" checked={custom} onChange={() => setCustomOpen(true)} />
            {t('journals.customPattern')}
          </label>
        </div>
        {!custom && (
          <input
            data-setting="journals.suffix"
            type="text"
            maxLength={MAX_TEXT}
            value={settings.journalTitleSuffix}
            placeholder={t('journals.suffixPlaceholder')}
            aria-label={t('journals.suffixPlaceholder')}
            onChange={(e) => onChange({ journalTitleSuffix: e.target.value.slice(0, MAX_TEXT) })}
            className="rounded-md border border-black/10 px-3 py-1.5 text-sm dark:border-white/15"
          />
        )}
        {custom && (
          <div className="flex flex-col gap-2">
            <input
              ref={patternRef}
              type="text"
              dir="ltr"
              maxLength={MAX_TEXT}
              value={pattern}
              placeholder={t('journals.customPatternPlaceholder')}
              aria-label={t('journals.customPattern')}
              aria-invalid={error !== null}
              onChange={(e) => onChange({ journalTitlePattern: e.target.value.slice(0, MAX_TEXT) })}
              className="rounded-md border border-black/10 px-3 py-1.5 font-mono text-sm dark:border-white/15"
            />
            <p className="text-sm opacity-70">{t('journals.customPatternHelp')}</p>
            {error ? (
              <p role="alert" className="text-sm text-red-600">
                {error}
              </p>
            ) : (
              patternResult && <p className="text-sm">{t('journals.customPatternPreview', { title: (patternResult as { text: string }).text })}</p>
            )}
            <p className="text-sm opacity-70">{t('journals.customPatternTokens')}</p>
            <div className="flex flex-wrap gap-1">
              {PATTERN_TOKENS.map((token) => (
                <button
                  key={token}
                  type="button"
                  onClick={() => insertToken(token)}
                  className="rounded-md border border-black/10 px-2 py-1 text-xs dark:border-white/15"
                >
                  <span className="font-mono" dir="ltr">
                    {token}
                  </span>{' '}
                  <span className="opacity-70">{patternTokenValue(token, now, tag)}</span>
                </button>
              ))}
            </div>
          </div>
        )}
      </Row>

      <div>
        <button
          type="button"
          onClick={() => {
            setCustomOpen(false)
            onChange({ ...DATE_SHEET_DEFAULTS })
          }}
          className="inline-flex items-center gap-1 text-sm opacity-80 hover:opacity-100"
        >
          <ArrowCounterClockwise aria-hidden="true" />
          {t('language.resetDates')}
        </button>
      </div>
    </section>
  )
}
