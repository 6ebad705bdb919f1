// Which help articles each screen points to. An article is linked as the
// website's help path of the current language + "/" + its slug, and labelled
// with the key of that slug in the "helpQuestions" namespace.
import { currentLanguage } from '@/i18n/i18n'
import { helpPath } from '@/i18n/languageTags'
import { siteUrl } from './siteLinks'

export const HELP_SURFACES = {
  export: ['backup-strategy'],
  exportEnd: ['leaving'],
  restore: ['restore-backup', 'backup-strategy'],
  vault: ['vault', 'vault-totp'],
  devices: ['device-limit'],
  storage: ['storage-usage'],
  images: ['image-quality'],
  me: ['what-syncs'],
  pin: ['forgot-pin', 'locked-vs-protected'],
  biometric: ['biometric-unlock', 'enable-2fa'],
  phrase: ['phrase-vs-password', 'guess-phrase'],
  wellness: ['journal'],
  language: ['translation-quality'],
  burn: ['burn-notes'],
  deleteAccount: ['delete-account'],
  downloads: ['obtainium'],
  about: ['data-location'],
  twoFactor: ['lost-2fa'],
  spaces: ['spaces'],
  dms: ['dead-mans-switch'],
} as const satisfies Record<string, readonly string[]>

export type HelpSurface = keyof typeof HELP_SURFACES

export interface HelpArticle {
  slug: string
  /** Translation key of its title. */
  labelKey: string
  href: string
}

export function helpArticles(surface: HelpSurface): HelpArticle[] {
  const base = helpPath(currentLanguage())
  return HELP_SURFACES[surface].map((slug) => ({
    slug,
    labelKey: `helpQuestions:${slug}`,
    href: siteUrl(`${base}/${slug}`),
  }))
}
