// The start screen while the sign-in state loads or a screen's module arrives. The page draws the
// same spinner itself (index.html) until the first render puts this one in its place.
import { useTranslation } from 'react-i18next'

export function BootSpinner() {
  const { t } = useTranslation('shell')
  return (
    <div
      role="status"
      aria-label={t('boot.loading')}
      data-boot-spinner
      className="flex min-h-screen items-center justify-center bg-[rgb(var(--ml-surface-0))]"
    >
      <div className="size-6 animate-spin rounded-full border-2 border-[rgb(var(--ml-divider))] border-t-[rgb(var(--ml-accent))]" />
    </div>
  )
}
