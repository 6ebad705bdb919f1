// The website's help center in the current language, for the Help section and the search's
// last resort.
import { currentLanguage } from '@/i18n/i18n'
import { helpPath } from '@/i18n/languageTags'
import { siteUrl } from '@/i18n/siteLinks'

export function helpCenterUrl(): string {
  return siteUrl(helpPath(currentLanguage()))
}

/** The help center's search for a text. */
export function helpSearchUrl(query: string): string {
  const base = helpCenterUrl()
  return `${base}${base.includes('?') ? '&' : '?'}q=${encodeURIComponent(query)}`
}
