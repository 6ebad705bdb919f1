// The start screen while the sign-in state loads or a screen's module arrives.
import { useTranslation } from 'react-i18next'

export function BootSpinner() {
  const { t } = useTranslation('shell')
  return (
    <div
      role="status"
      aria-label={t('boot.loading')}
      className="flex min-h-screen items-center justify-center bg-[rgb(var(--ml-surface-0))]"
    >
      <div className="size-6 animate-spin rounded-full border-2 border-[rgb(var(--ml-divider))] border-t-[rgb(var(--ml-accent))]" />
    </div>
  )
}
