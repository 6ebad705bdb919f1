// The 21 interface languages as plain data, with the rules that turn any tag or
// website path into one of them. Kept free of the translation service so both
// the service and the language settings can import it.

export const LANGUAGE_CODES = [
  'en', 'de', 'fr', 'it', 'es', 'nl', 'pl', 'ja', 'ko', 'zh-TW', 'ca',
  'cs', 'sk', 'pt-PT', 'tr', 'sv', 'ar', 'uk', 'ru', 'th', 'pt-BR',
] as const

export type LanguageCode = (typeof LANGUAGE_CODES)[number]

export const RTL_LANGUAGES: readonly LanguageCode[] = ['ar']

/** Website path of each language. */
export const LANGUAGE_PATHS: Record<LanguageCode, string> = {
  en: '/en', de: '/de', fr: '/fr', it: '/it', es: '/es', nl: '/nl', pl: '/pl',
  'pt-PT': '/pt', 'pt-BR': '/br', ja: '/ja', ko: '/ko', 'zh-TW': '/tw', ca: '/ca',
  cs: '/cs', sk: '/sk', tr: '/tr', sv: '/sv', ar: '/ar', uk: '/uk', ru: '/ru', th: '/th',
}

/** Where a key missing in a language is looked up next (English last). */
export const FALLBACK_CHAINS: Record<string, string[]> = {
  pt: ['pt-PT', 'en'],
  'zh-Hant': ['zh-TW', 'en'],
  'zh-HK': ['zh-TW', 'en'],
  'zh-MO': ['zh-TW', 'en'],
  kk: ['ru', 'en'],
  sk: ['cs', 'en'],
  // Regional codes must not inherit the chain of their base language ("pt").
  'pt-PT': ['en'],
  'pt-BR': ['en'],
  default: ['en'],
}

const byLowerCode = new Map<string, LanguageCode>(LANGUAGE_CODES.map((c) => [c.toLowerCase(), c]))

export function isLanguageCode(value: unknown): value is LanguageCode {
  return typeof value === 'string' && (LANGUAGE_CODES as readonly string[]).includes(value)
}

/** Any language tag (browser, stored, typed) → one of the 21 codes. */
export function normaliseLanguage(tag: string | null | undefined): LanguageCode {
  const t = (tag ?? '').trim().toLowerCase()
  if (!t) return 'en'
  const exact = byLowerCode.get(t)
  if (exact) return exact
  if (t === 'pt' || t.startsWith('pt-')) return 'pt-PT'
  if (t.startsWith('zh-hant') || t === 'zh-hk' || t.startsWith('zh-hk-') || t === 'zh-mo' || t.startsWith('zh-mo-')) return 'zh-TW'
  if (t.startsWith('zh')) return 'en'
  if (t === 'kk' || t.startsWith('kk-')) return 'ru'
  const two = byLowerCode.get(t.slice(0, 2))
  return two && !two.includes('-') ? two : 'en'
}

const byPath = new Map<string, LanguageCode>(
  (Object.entries(LANGUAGE_PATHS) as [LanguageCode, string][]).map(([code, path]) => [path.slice(1), code]),
)

/** The language named by the first segment of a path ("/tw/help" → zh-TW), or null. */
export function languageFromPath(path: string = typeof location === 'undefined' ? '/' : location.pathname): LanguageCode | null {
  const first = path.split('/').find((s) => s !== '') ?? ''
  return byPath.get(first.toLowerCase()) ?? null
}

export function helpPath(code: LanguageCode): string {
  return code === 'en' ? '/help' : `${LANGUAGE_PATHS[code]}/help`
}

/** The tag used for formatting numbers and dates: Arabic keeps Latin digits. */
export function formatLanguageTag(code: string): string {
  const lower = code.toLowerCase()
  if ((lower === 'ar' || lower.startsWith('ar-')) && !lower.includes('-u-nu-')) return `${code}-u-nu-latn`
  return code
}

/** The language chosen before the first render: path, then stored choice, then browser. */
export function initialLanguage(path: string, stored: string | null, browser: string | null | undefined): LanguageCode {
  return languageFromPath(path) ?? normaliseLanguage(stored || browser)
}
