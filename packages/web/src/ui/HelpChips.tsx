// Links to the help articles of a screen, as small chips that open outside the application.
import { Question } from '@phosphor-icons/react'
import { useTranslation } from 'react-i18next'
import { type HelpSurface, helpArticles } from '@/i18n/helpSurfaces'
import { outsideLinkProps } from '@/lib/openExternal'

export function HelpChips({ surface, columns }: { surface: HelpSurface; columns?: 1 | 2 }) {
  const { t } = useTranslation()
  const articles = helpArticles(surface)
  return (
    <ul className={columns ? `grid gap-1.5 ${columns === 2 ? 'sm:grid-cols-2' : ''}` : 'flex flex-wrap gap-1.5'} data-help-surface={surface}>
      {articles.map((a) => (
        <li key={a.slug} className="min-w-0">
          <a
            href={a.href}
            {...outsideLinkProps(a.href)}
            className="inline-flex max-w-full items-center gap-1.5 rounded-full border border-divider bg-surface-1 px-2.5 py-1 text-xs text-fg-soft transition-colors hover:border-accent/40 hover:text-accent"
          >
            <Question aria-hidden="true" size={14} className="shrink-0" />
            <span className="truncate">{t(a.labelKey)}</span>
          </a>
        </li>
      ))}
    </ul>
  )
}
