// Links to the public website.
import { isAppHost, isDemo, SITE_ORIGIN } from '@/lib/demo'
import { currentLanguage } from '@/i18n/i18n'
import { LANGUAGE_PATHS } from '@/i18n/languageTags'
import { isDesktop } from '@/native/bridge'

/** A website path as a link: absolute wherever the page is not the website itself. */
export function siteUrl(path: string): string {
  return isDesktop() || isDemo() || isAppHost() ? SITE_ORIGIN + path : path
}

export function siteHomeUrl(): string {
  return siteUrl(LANGUAGE_PATHS[currentLanguage()] ?? '/en')
}

/** A path that stays on this page's origin ("/x", not "//host" or "/\host"). */
export function isSameOriginPath(path: string): boolean {
  if (!path.startsWith('/') || path.startsWith('//') || path.startsWith('/\\')) return false
  try {
    return new URL(path, location.origin).origin === location.origin
  } catch {
    return false
  }
}
