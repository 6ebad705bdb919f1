// The toast of a reminder that rang: its title, its time as meta text and a bell; "Open"
// opens the item at that occurrence, "Snooze 10 min" rings it again later.
import { Bell, X } from '@phosphor-icons/react'
import { useTranslation } from 'react-i18next'
import type { RingingReminder } from './useReminders'

export function ReminderToast({ ringing, onOpen, onSnooze, onDismiss }: {
  ringing: RingingReminder | null
  onOpen: () => void
  onSnooze: () => void
  onDismiss: () => void
}) {
  const { t } = useTranslation(['shell', 'common'])
  if (!ringing) return null
  return (
    <div
      role="alert"
      data-testid="reminder-toast"
      data-key={ringing.key}
      className="fixed bottom-24 end-4 z-50 flex w-80 items-start gap-3 rounded-lg border border-divider bg-surface-2 p-3 text-sm text-fg shadow-pop"
    >
      <Bell aria-hidden="true" size={20} weight="fill" className="mt-0.5 shrink-0 text-accent" />
      <div className="min-w-0 flex-1">
        <p className="truncate font-medium">{ringing.title}</p>
        {ringing.body && <p className="truncate text-xs text-fg-muted">{ringing.body}</p>}
        <div className="mt-2 flex gap-2">
          <button type="button" data-testid="reminder-open" className="rounded-md bg-accent-fill px-2 py-1 text-xs text-on-accent" onClick={onOpen}>
            {t('shell:contacts.open')}
          </button>
          <button type="button" data-testid="reminder-snooze" className="rounded-md px-2 py-1 text-xs hover:bg-fg/8" onClick={onSnooze}>
            {t('shell:alerts.snooze')}
          </button>
        </div>
      </div>
      <button type="button" aria-label={t('common:actions.close')} className="shrink-0 rounded p-0.5 hover:bg-fg/8" onClick={onDismiss}>
        <X aria-hidden="true" size={14} />
      </button>
    </div>
  )
}
