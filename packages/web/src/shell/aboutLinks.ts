// The About window's and pane's outside addresses and fixed texts (configuration).
import { SITE_ORIGIN } from '@/lib/demo'
import { helpPath } from '@/i18n/languageTags'
import { currentLanguage } from '@/i18n/i18n'
import { siteHomeUrl, siteUrl } from '@/i18n/siteLinks'
import { MAKER_SYNC_ORIGIN, serviceConfig } from '@/lib/serviceConfig'

const env = (import.meta as { env?: Record<string, string | undefined> }).env ?? {}

/** The newest release note, as the build carries it. */
export const LATEST_RELEASE = { version: '0.726', date: '2026-11-05', titleKey: 'landing:about.latestTitle' } as const

/** The legal line under the version: a fixed text of the maker, not translated. */
export const LEGAL_NOTICE: string = env.VITE_LEGAL_NOTICE || '© 2026 Marrowleaf. All rights reserved.'

export const aboutLinks = {
  home: () => siteHomeUrl(),
  help: () => siteUrl(helpPath(currentLanguage())),
  changelog: () => siteUrl('/changelog'),
  roadmap: () => siteUrl('/roadmap'),
  privacy: () => siteUrl('/privacy'),
  terms: () => siteUrl('/terms'),
}

/** The website's name, as its button shows it. */
export function siteName(): string {
  try {
    return new URL(SITE_ORIGIN).host
  } catch {
    return SITE_ORIGIN
  }
}

/** The sync service's host when it is not the maker's (its own data-storage sentence), else null. */
export function ownServiceHost(): string | null {
  try {
    const host = new URL(serviceConfig().origin).host
    return host === new URL(MAKER_SYNC_ORIGIN).host ? null : host
  } catch {
    return null
  }
}
