// The reminders group of the calendar settings: the notification permission, titles in
// notifications, how far reminders are scheduled and, on the desktop, the tray switch that
// keeps them ringing with the window closed. Its rows stand alone, so the settings window
// can take the group as it is; until then a dialog of its own shows it.
import { Bell, Check } from '@phosphor-icons/react'
import { useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { formatDay } from '@/i18n/intlFormat'
import { askReminderPermission, useReminderPermission, useRemindersThrough } from '@/journal/reminderFire'
import { REMINDER_SETTINGS_EVENT } from '@/journal/reminderStore'
import { isDesktop } from '@/native/bridge'
import { switchTrayMode, useTrayMode } from '@/lib/trayState'
import { getSettings, updateSettings, useSettingsRevision } from '@/store/userSettings'
import { Button } from '@/ui/Button'
import { Modal, ModalBody } from '@/ui/Modal'
import { SectionHeading } from '@/ui/settingsUI'
import { Switch } from '@/ui/Switch'


export function ReminderPermissionControl() {
  const { t } = useTranslation('settings')
  const state = useReminderPermission()
  const [asked, setAsked] = useState<string | null>(null)
  if ((asked ?? state) === 'granted')
    return (
      <span data-testid="reminder-permission" data-state="granted" className="inline-flex items-center gap-1 text-sm text-success">
        <Check aria-hidden="true" size={14} weight="bold" />
        {t('calendar.permissionGranted')}
      </span>
    )
  if ((asked ?? state) === 'denied')
    return (
      <p data-testid="reminder-permission" data-state="denied" className="text-sm text-fg-muted">
        {t('calendar.permissionDenied')}
      </p>
    )
  return (
    <Button size="sm" data-testid="reminder-permission" data-state="prompt" onClick={() => void askReminderPermission().then(setAsked)}>
      {t('calendar.permissionAsk')}
    </Button>
  )
}

export function ReminderSettings() {
  const { t } = useTranslation('settings')
  useSettingsRevision()
  const settings = getSettings()
  const through = useRemindersThrough()
  const tray = useTrayMode()
  const [trayRefused, setTrayRefused] = useState(false)
  return (
    <section data-testid="reminder-settings" className="flex flex-col gap-2">
      <SectionHeading setting="calendar.reminders">{t('calendar.remindersGroup')}</SectionHeading>
      <ReminderPermissionControl />
      <Switch
        setting="calendar.reminderTitles"
        label={t('calendar.reminderTitles')}
        description={t('calendar.reminderTitlesDesc')}
        checked={settings.calendar.reminderTitles}
        onChange={(on) => updateSettings((s) => ({ ...s, calendar: { ...s.calendar, reminderTitles: on } }))}
      />
      {through && <p data-testid="reminders-through" className="text-xs text-fg-muted">{t('calendar.scheduledThrough', { date: formatDay(through, 'date') })}</p>}
      {isDesktop() && (
        <Switch
          setting="appearance.tray"
          label={t('appearance.trayTitle')}
          description={t('appearance.trayDesc')}
          checked={tray}
          hint={trayRefused ? t('calendar.trayRefused') : undefined}
          onChange={(on) =>
            void switchTrayMode(on).then((reason) => {
              if (reason) console.warn('[tray] not switched on:', reason)
              setTrayRefused(reason !== null)
            })
          }
        />
      )}
    </section>
  )
}

/** Opens the reminder settings as a dialog when asked by the window event. */
export function ReminderSettingsHost() {
  const { t } = useTranslation('shell')
  const [open, setOpen] = useState(false)
  useEffect(() => {
    const show = () => setOpen(true)
    window.addEventListener(REMINDER_SETTINGS_EVENT, show)
    return () => window.removeEventListener(REMINDER_SETTINGS_EVENT, show)
  }, [])
  if (!open) return null
  return (
    <Modal title={t('calendar.reminderSettings')} icon={Bell} onClose={() => setOpen(false)}>
      <ModalBody>
        <ReminderSettings />
      </ModalBody>
    </Modal>
  )
}
