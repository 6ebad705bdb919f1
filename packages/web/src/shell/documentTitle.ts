// The document's title and the website metadata: in the current language while
// the website's texts are shown (a language path, or nobody signed in), else the
// product name.
import type { TFunction } from 'i18next'
import { SITE_ORIGIN } from '@/lib/demo'
import { LANGUAGE_PATHS, type LanguageCode } from '@/i18n/languageTags'

function meta(attr: 'name' | 'property', key: string, content: string): void {
  let el = document.head.querySelector<HTMLMetaElement>(`meta[${attr}="${key}"]`)
  if (!el) {
    el = document.createElement('meta')
    el.setAttribute(attr, key)
    document.head.appendChild(el)
  }
  el.content = content
}

export function applySiteTitle(t: TFunction, language: LanguageCode): void {
  const title = t('landing:meta.title')
  const description = t('landing:meta.description')
  document.title = title
  meta('name', 'description', description)
  meta('property', 'og:title', title)
  meta('property', 'og:description', description)
  meta('property', 'og:locale', language.replace('-', '_'))
  meta('name', 'twitter:title', title)
  meta('name', 'twitter:description', description)
  for (const link of document.head.querySelectorAll('link[rel="alternate"][hreflang]')) link.remove()
  for (const [code, path] of Object.entries(LANGUAGE_PATHS)) {
    const link = document.createElement('link')
    link.rel = 'alternate'
    link.hreflang = code
    link.href = SITE_ORIGIN + path
    document.head.appendChild(link)
  }
}

export function applyAppTitle(): void {
  document.title = 'Marrowleaf'
}
