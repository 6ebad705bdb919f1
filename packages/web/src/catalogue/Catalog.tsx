// The developer catalogue (demo mode, "#ui-catalog"). Until the full catalogue is
// built it shows its name and the settings sheets that exist so far.
import { useState } from 'react'
import { ScreenPlaceholder } from '@/ui/ScreenPlaceholder'
import { DATE_SHEET_DEFAULTS, DateSheet, type DateSheetSettings } from '@/settings/DateSheet'
import { LanguageSheet } from '@/settings/LanguageSheet'

export default function Catalog() {
  const [dates, setDates] = useState<DateSheetSettings>(DATE_SHEET_DEFAULTS)
  return (
    <div className="min-h-screen bg-[rgb(var(--ml-surface-0))] text-[rgb(var(--ml-text))]">
      <ScreenPlaceholder screen="catalog" />
      <div className="ml-app mx-auto flex max-w-2xl flex-col gap-10 p-6">
        <LanguageSheet />
        <DateSheet settings={dates} onChange={(patch) => setDates((d) => ({ ...d, ...patch }))} />
      </div>
    </div>
  )
}
