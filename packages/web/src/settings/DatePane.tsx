// The Date & Time section: the date format sheet over the settings record.
import { useTranslation } from 'react-i18next'
import { getSettings, updateSettings, useSettingsRevision } from '@/store/userSettings'
import { DateSheet, type DateSheetSettings } from './DateSheet'

export default function DatePane() {
  useTranslation('settings')
  useSettingsRevision()
  const s = getSettings()
  const settings: DateSheetSettings = {
    dateOrder: s.dateOrder,
    clock: s.clock,
    journalTitleFormat: s.journalTitleFormat,
    journalTitleSuffix: s.journalTitleSuffix,
    journalTitlePattern: s.journalTitlePattern,
  }
  return <DateSheet settings={settings} onChange={(patch) => void updateSettings((cur) => ({ ...cur, ...patch }))} />
}
