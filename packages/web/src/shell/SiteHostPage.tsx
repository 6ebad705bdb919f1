// The public website's host does not hold the workspace: a signed-in visitor
// there is pointed to the web application's host, where the notes live.
import { ArrowSquareOut } from '@phosphor-icons/react'
import { useTranslation } from 'react-i18next'
import { APP_ORIGIN } from '@/lib/demo'
import { buttonClasses } from '@/ui/Button'

function appHost(): string {
  try {
    return new URL(APP_ORIGIN).host
  } catch {
    return APP_ORIGIN
  }
}

export function SiteHostPage() {
  const { t } = useTranslation('shell')
  return (
    <main
      data-screen="siteHost"
      className="flex min-h-screen items-center justify-center bg-surface-0 p-6 text-fg"
    >
      <div className="flex max-w-md flex-col items-center gap-4 text-center">
        <h1 className="text-xl font-semibold">{t('siteHost.title')}</h1>
        <p className="text-fg-soft">{t('siteHost.body', { host: appHost() })}</p>
        <a href={`${APP_ORIGIN.replace(/\/+$/, '')}/`} className={buttonClasses('primary')}>
          <ArrowSquareOut size={16} aria-hidden />
          {t('siteHost.open')}
        </a>
      </div>
    </main>
  )
}
