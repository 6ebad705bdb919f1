// The developer catalogue (demo mode, "#ui-catalog"): the shared interface parts
// with example data. It grows as the parts are built.
import { useState } from 'react'
import { useTranslation } from 'react-i18next'
import { DATE_SHEET_DEFAULTS, DateSheet, type DateSheetSettings } from './settings/DateSheet'
import { LanguageSheet } from './settings/LanguageSheet'

export default function Catalog() {
  const { t } = useTranslation('shell')
  const [dates, setDates] = useState<DateSheetSettings>(DATE_SHEET_DEFAULTS)
  return (
    <main data-screen="catalog" className="mx-auto flex min-h-screen max-w-2xl flex-col gap-10 bg-[rgb(var(--ml-surface-0))] p-6 text-[rgb(var(--ml-text))]">
      <h1 className="text-xl font-semibold">{t('screens.catalog')}</h1>
      <section data-catalog-part="LanguageSheet">
        <LanguageSheet />
      </section>
      <section data-catalog-part="DateSheet">
        <DateSheet settings={dates} onChange={(patch) => setDates((d) => ({ ...d, ...patch }))} />
      </section>
    </main>
  )
}
