// The mark of reminders that rang today on items not looked at yet.
import { useTranslation } from 'react-i18next'

export function UnseenDot({ rail = false }: { rail?: boolean }) {
  const { t } = useTranslation('shell')
  return (
    <span
      role="img"
      data-testid="unseen-alerts"
      aria-label={t('calendar.unseenAlerts')}
      className={`size-2 shrink-0 rounded-full bg-accent-fill ${rail ? 'absolute end-1 top-1' : ''}`}
    />
  )
}
