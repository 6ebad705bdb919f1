// The translation service: i18next with its React binding and the browser
// language detector. English ships in the start-up bundle (but for the two large
// namespaces "looks" and "settingsSearch"); every other language is imported on
// demand from its own files, so a language costs nothing until it is used.
import i18next from 'i18next'
import LanguageDetector from 'i18next-browser-languagedetector'
import { initReactI18next } from 'react-i18next'
import {
  FALLBACK_CHAINS, LANGUAGE_CODES, type LanguageCode, formatLanguageTag, initialLanguage, languageFromPath,
  normaliseLanguage,
} from './languageTags'
import { readPref } from '@/lib/localPrefs'
import { LITERAL_POST_PROCESSOR, MARKUP_OPTION, literalValuesPostProcessor, shieldValue, unescapeValues } from './literalValues'

export const NAMESPACES = [
  'auth', 'billing', 'common', 'editor', 'helpQuestions', 'importExport', 'landing', 'looks', 'media',
  'notes', 'notesChrome', 'quickAdd', 'security', 'settings', 'settingsSearch', 'shell', 'stats', 'trackers',
] as const
export type Namespace = (typeof NAMESPACES)[number]

/** Namespaces fetched only when their screens open (the look picker, the settings search). */
export const LAZY_NAMESPACES = ['looks', 'settingsSearch'] as const
export const EAGER_NAMESPACES = NAMESPACES.filter((n) => !(LAZY_NAMESPACES as readonly string[]).includes(n))

export const LANGUAGE_KEY = 'marrowleaf.language'
export const LANGUAGE_EXPLICIT_KEY = 'marrowleaf.langExplicit'

type Texts = Record<string, unknown>
type Loader = () => Promise<Texts>

const englishFiles = import.meta.glob<Texts>(
  ['./locales/en/*.json', '!./locales/en/looks.json', '!./locales/en/settingsSearch.json'],
  { eager: true, import: 'default' },
)
const languageFiles = import.meta.glob<Texts>(
  ['./locales/*/*.json', '!./locales/en/*.json', '!./locales/*/looks.json', '!./locales/*/settingsSearch.json'],
  { import: 'default' },
)
const lazyFiles = import.meta.glob<Texts>(['./locales/*/looks.json', './locales/*/settingsSearch.json'], {
  import: 'default',
})

const fileKey = (code: string, ns: string) => `./locales/${code}/${ns}.json`

const englishResources: Record<string, Texts> = {}
for (const ns of EAGER_NAMESPACES) englishResources[ns] = englishFiles[fileKey('en', ns)] ?? {}

function setDocumentLanguage(code: string): void {
  if (typeof document === 'undefined') return
  document.documentElement.lang = code
  document.documentElement.dir = i18next.dir(code)
}

const pathLanguage = languageFromPath()

i18next.on('languageChanged', setDocumentLanguage)

void i18next
  .use(LanguageDetector)
  .use(initReactI18next)
  .use(literalValuesPostProcessor)
  .init({
    resources: { en: englishResources },
    lng: pathLanguage ?? undefined,
    fallbackLng: FALLBACK_CHAINS,
    load: 'currentOnly',
    ns: EAGER_NAMESPACES,
    defaultNS: 'common',
    // Values are shielded while inserted and given back by the post-processor (literalValues).
    interpolation: { escapeValue: true, escape: shieldValue },
    postProcess: [LITERAL_POST_PROCESSOR],
    returnNull: false,
    showSupportNotice: false,
    initAsync: false,
    detection: {
      order: ['localStorage', 'navigator'],
      lookupLocalStorage: LANGUAGE_KEY,
      // Only an explicit choice writes the stored language (setLanguageChoice):
      // caching every change would pin a "/tw" visit or a detected language and
      // stop "Automatic" from following the system.
      caches: [],
      convertDetectedLanguage: (lng: string) => normaliseLanguage(lng),
    },
    react: {
      useSuspense: false,
      transKeepBasicHtmlNodesFor: ['br', 'strong', 'i', 'p'],
      // Every `Trans` gets its values as entities and decodes them once its markup is read.
      transDefaultProps: { tOptions: { [MARKUP_OPTION]: true }, shouldUnescape: true },
      unescape: unescapeValues,
    },
  })

// Numbers and dates inside texts ("{{n, number}}") follow the same tag rules as the
// rest of the page: Arabic keeps Latin digits.
const formatter = i18next.services.formatter
if (formatter) {
  formatter.addCached('number', (lng, options) => {
    const f = new Intl.NumberFormat(formatLanguageTag(lng ?? 'en'), options)
    return (value) => f.format(value)
  })
  formatter.addCached('datetime', (lng, options) => {
    const f = new Intl.DateTimeFormat(formatLanguageTag(lng ?? 'en'), options)
    return (value) => f.format(value)
  })
}

export default i18next

const loaded = new Set<string>(['en'])
const pending = new Map<string, Promise<void>>()
const lazyLoaded = new Set<string>()

/** The resolved interface language, normalised. */
export function currentLanguage(): LanguageCode {
  return normaliseLanguage(i18next.resolvedLanguage ?? i18next.language)
}

/** The browser's language, normalised. */
export function systemLanguage(): LanguageCode {
  return normaliseLanguage(typeof navigator === 'undefined' ? 'en' : navigator.language)
}

export function isLanguageLoaded(code: string): boolean {
  return loaded.has(normaliseLanguage(code))
}

async function loadOwnFiles(code: LanguageCode): Promise<void> {
  const bundles = await Promise.all(
    EAGER_NAMESPACES.map(async (ns) => {
      const load: Loader | undefined = languageFiles[fileKey(code, ns)]
      return [ns, load ? await load() : {}] as const
    }),
  )
  for (const [ns, texts] of bundles) i18next.addResourceBundle(code, ns, texts, true, true)
  loaded.add(code)
}

/**
 * Loads the 16 eagerly shipped namespaces of a language once, together with the
 * languages of its fallback chain, so a missing key falls back the way it should.
 * Rejects when a file cannot be loaded; the language is then not marked loaded.
 */
export function ensureLanguage(tag: string): Promise<void> {
  const code = normaliseLanguage(tag)
  const chain = (FALLBACK_CHAINS[code] ?? FALLBACK_CHAINS.default).filter(
    (c): c is LanguageCode => (LANGUAGE_CODES as readonly string[]).includes(c),
  )
  return Promise.all([code, ...chain].map(loadOnce)).then(() => undefined)
}

function loadOnce(code: LanguageCode): Promise<void> {
  if (loaded.has(code)) return Promise.resolve()
  let p = pending.get(code)
  if (!p) {
    p = loadOwnFiles(code).finally(() => pending.delete(code))
    pending.set(code, p)
  }
  return p
}

async function loadLazyNamespace(ns: (typeof LAZY_NAMESPACES)[number]): Promise<void> {
  const codes = [...new Set<string>(['en', currentLanguage()])]
  await Promise.all(
    codes.map(async (code) => {
      const id = `${code}/${ns}`
      if (lazyLoaded.has(id)) return
      const load = lazyFiles[fileKey(code, ns)]
      const texts = load ? await load() : {}
      i18next.addResourceBundle(code, ns, texts, true, true)
      lazyLoaded.add(id)
    }),
  )
}

/** The look picker's texts, for English and the current language. */
export const loadLooksTexts = (): Promise<void> => loadLazyNamespace('looks')
/** The settings search's texts, for English and the current language. */
export const loadSettingsSearchTexts = (): Promise<void> => loadLazyNamespace('settingsSearch')

const initial = initialLanguage(
  typeof location === 'undefined' ? '/' : location.pathname,
  readPref(LANGUAGE_KEY),
  typeof navigator === 'undefined' ? null : navigator.language,
)
setDocumentLanguage(i18next.language ?? 'en')

/** Settles once the initial language is ready; the page renders after it. */
export const bootLanguage: Promise<void> =
  initial === 'en'
    ? i18next.changeLanguage('en').then(() => undefined)
    : ensureLanguage(initial)
        .then(() => i18next.changeLanguage(initial))
        .then(
          () => undefined,
          () => {
            console.warn('[i18n] could not load', initial)
            return i18next.changeLanguage('en').then(() => undefined)
          },
        )

// Terms that stay in English. A key is translated only in the listed languages
// (and always in Arabic); elsewhere the English text is shown.
const ALWAYS_ENGLISH: readonly string[] = []
const EXCEPT = (...codes: string[]) => LANGUAGE_CODES.filter((c) => !codes.includes(c))
const CJK = ['ja', 'ko', 'zh-TW']
const EXEMPT_TERMS: Record<string, readonly string[]> = {
  'notes:vaultNew.sshKey': ALWAYS_ENGLISH,
  'shell:vaultItem.badgeSshKey': ALWAYS_ENGLISH,
  'notes:settings.accountLabel': ALWAYS_ENGLISH,
  'settings:syncStatus.notSynced': ALWAYS_ENGLISH,
  'notes:vaultFilter.keys': ALWAYS_ENGLISH,
  'shell:tagsRail.viewAuto': ALWAYS_ENGLISH,
  'settings:appearance.viewAuto': ALWAYS_ENGLISH,
  'settings:appearance.modeAuto': ALWAYS_ENGLISH,
  'shell:browseToggle.tags': EXCEPT('en', 'fr', 'es', 'ca', 'tr'),
  'shell:browseToggle.folders': EXCEPT('en', 'fr', 'es', 'ca', 'tr'),
  'shell:tagsRail.feedback': EXCEPT('en', 'es', 'ca', 'cs', 'sk', 'tr'),
  'shell:tagsRail.import': EXCEPT('en', 'nl', 'tr'),
  'shell:tagsRail.downloads': EXCEPT('en', 'fr', 'pt-PT', 'sv', 'sk', 'uk'),
  'notes:footer.settings': CJK,
  'notes:settings.importLabel': CJK,
  'settings:syncStatus.synced': CJK,
  'settings:syncStatus.notSaved': CJK,
  'settings:syncStatus.offline': CJK,
  'settings:syncStatus.syncing': CJK,
  'settings:syncStatus.uploading': CJK,
  'settings:syncStatus.storageFull': CJK,
}

/**
 * Options to pass to `t` for a key that may stay in English:
 * `t(key, { ...values, ...exemptTermFor(key) })`.
 */
export function exemptTermFor(key: string, language: string = i18next.language ?? 'en'): { lng?: string } {
  const list = EXEMPT_TERMS[key]
  if (!list) return {}
  const lang = language.toLowerCase()
  if (lang === 'ar' || lang.startsWith('ar-')) return {}
  const translated = list.some((code) => {
    const c = code.toLowerCase()
    return lang === c || lang.startsWith(`${c}-`)
  })
  return translated ? {} : { lng: 'en' }
}
