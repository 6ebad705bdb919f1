import { useState } from 'react'
import { DATE_SHEET_DEFAULTS, DateSheet, type DateSheetSettings } from './settings/DateSheet'
import { LanguageSheet } from './settings/LanguageSheet'

// Until the workspace and its settings window exist, the application shows the
// language and date settings on their own.
export function App() {
  const [dates, setDates] = useState<DateSheetSettings>(DATE_SHEET_DEFAULTS)
  return (
    <main className="ml-app mx-auto flex min-h-screen max-w-2xl flex-col gap-10 p-6">
      <LanguageSheet />
      <DateSheet settings={dates} onChange={(patch) => setDates((d) => ({ ...d, ...patch }))} />
    </main>
  )
}
