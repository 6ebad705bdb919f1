// Stands in for a top-level screen until its own module is built: a plain page
// with the screen's name.
import { useTranslation } from 'react-i18next'

export type ScreenName =
  | 'lockScreen' | 'workspace' | 'about' | 'burnNote' | 'catalog'

export function ScreenPlaceholder({ screen }: { screen: ScreenName }) {
  const { t } = useTranslation('shell')
  return (
    <main
      data-screen={screen}
      className="flex min-h-[50vh] items-center justify-center bg-[rgb(var(--ml-surface-0))] p-6 text-[rgb(var(--ml-text))]"
    >
      <h1 className="text-xl font-semibold">{t(`screens.${screen}`)}</h1>
    </main>
  )
}
