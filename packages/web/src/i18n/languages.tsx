// The interface languages as the settings show them, and the user's choice.
import { type ReactNode, useSyncExternalStore } from 'react'
import i18next, { LANGUAGE_EXPLICIT_KEY, LANGUAGE_KEY, ensureLanguage, systemLanguage } from './i18n'
import { LANGUAGE_CODES, type LanguageCode, isLanguageCode, normaliseLanguage } from './languageTags'
import { readPref, removePref, writePref } from '@/lib/localPrefs'

export interface Language {
  code: LanguageCode
  name: string
}

const NATIVE_NAMES: Record<LanguageCode, string> = {
  en: 'English', de: 'Deutsch', fr: 'Français', it: 'Italiano', es: 'Español', nl: 'Nederlands',
  pl: 'Polski', ja: '日本語', ko: '한국어', 'zh-TW': '繁體中文', ca: 'Català', cs: 'Čeština',
  sk: 'Slovenčina', 'pt-PT': 'Português (PT)', tr: 'Türkçe', sv: 'Svenska', ar: 'العربية',
  uk: 'Українська', ru: 'Русский', th: 'ไทย', 'pt-BR': 'Português (BR)',
}

/** The canonical language list, in its fixed order. */
export const LANGUAGES: readonly Language[] = LANGUAGE_CODES.map((code) => ({ code, name: NATIVE_NAMES[code] }))

const nameCollator = new Intl.Collator('en')

/** Codes ordered by native name, compared with English collation. */
export function sortLanguages(codes: readonly LanguageCode[]): LanguageCode[] {
  return [...codes].sort((a, b) => nameCollator.compare(NATIVE_NAMES[a], NATIVE_NAMES[b]))
}

export function languageExplicit(): boolean {
  return readPref(LANGUAGE_EXPLICIT_KEY) === '1'
}

/** The stored code when the user chose one, else "system". */
export function languageChoice(): LanguageCode | 'system' {
  const stored = readPref(LANGUAGE_KEY)
  return languageExplicit() && stored ? normaliseLanguage(stored) : 'system'
}

const listeners = new Set<() => void>()
function subscribe(listener: () => void): () => void {
  listeners.add(listener)
  return () => listeners.delete(listener)
}

/** The choice as a React value that follows `setLanguageChoice`. */
export function useLanguageChoice(): LanguageCode | 'system' {
  return useSyncExternalStore(subscribe, languageChoice, () => 'system' as const)
}

/**
 * Stores the user's choice ("system" follows the browser again) and switches to
 * it. A language whose files cannot be loaded leaves the previous one in place.
 */
export async function setLanguageChoice(choice: string): Promise<void> {
  let target: LanguageCode
  if (choice === 'system') {
    removePref(LANGUAGE_KEY)
    removePref(LANGUAGE_EXPLICIT_KEY)
    target = systemLanguage()
  } else {
    target = normaliseLanguage(choice)
    writePref(LANGUAGE_KEY, target)
    writePref(LANGUAGE_EXPLICIT_KEY, '1')
  }
  for (const l of listeners) l()
  try {
    await ensureLanguage(target)
    await i18next.changeLanguage(target)
  } catch (e) {
    console.warn('[i18n] could not switch to', target, e)
  }
}

/** The platform's formatting locale, then the browser's languages (to find the user's region). */
export function preferredLocales(): string[] {
  const out: string[] = []
  try {
    out.push(new Intl.DateTimeFormat().resolvedOptions().locale)
  } catch {
    /* no default locale */
  }
  if (typeof navigator !== 'undefined') out.push(...(navigator.languages ?? [navigator.language]))
  return out.filter(Boolean)
}

export { isLanguageCode }

// Simplified flags drawn on a 26 x 19 grid; emblems are reduced to what reads at this size.
type Stripe = readonly [string, ...string[]]
const W = 26
const H = 19

function horizontal(colors: Stripe, weights: readonly number[] = colors.map(() => 1)) {
  const total = weights.reduce((a, b) => a + b, 0)
  let y = 0
  return colors.map((fill, i) => {
    const h = (weights[i] / total) * H
    const rect = <rect key={i} x={0} y={y} width={W} height={h + 0.01} fill={fill} />
    y += h
    return rect
  })
}

function vertical(colors: Stripe) {
  const w = W / colors.length
  return colors.map((fill, i) => <rect key={i} x={i * w} y={0} width={w + 0.01} height={H} fill={fill} />)
}

function nordicCross(field: string, cross: string) {
  return [
    <rect key="f" width={W} height={H} fill={field} />,
    <rect key="v" x={7} y={0} width={3.5} height={H} fill={cross} />,
    <rect key="h" x={0} y={7.75} width={W} height={3.5} fill={cross} />,
  ]
}

const FLAGS: Record<LanguageCode, () => ReactNode> = {
  en: () => [
    <rect key="b" width={W} height={H} fill="#012169" />,
    <path key="w" d={`M0,0L${W},${H}M${W},0L0,${H}`} stroke="#fff" strokeWidth={3.8} />,
    <path key="r" d={`M0,0L${W},${H}M${W},0L0,${H}`} stroke="#C8102E" strokeWidth={1.3} />,
    <path key="cw" d={`M${W / 2},0V${H}M0,${H / 2}H${W}`} stroke="#fff" strokeWidth={5.5} />,
    <path key="cr" d={`M${W / 2},0V${H}M0,${H / 2}H${W}`} stroke="#C8102E" strokeWidth={3.2} />,
  ],
  de: () => horizontal(['#000', '#DD0000', '#FFCE00']),
  fr: () => vertical(['#0055A4', '#fff', '#EF4135']),
  it: () => vertical(['#009246', '#fff', '#CE2B37']),
  es: () => horizontal(['#AA151B', '#F1BF00', '#AA151B'], [1, 2, 1]),
  nl: () => horizontal(['#AE1C28', '#fff', '#21468B']),
  pl: () => horizontal(['#fff', '#DC143C']),
  ja: () => [<rect key="f" width={W} height={H} fill="#fff" />, <circle key="c" cx={W / 2} cy={H / 2} r={5.5} fill="#BC002D" />],
  ko: () => [
    <rect key="f" width={W} height={H} fill="#fff" />,
    <path key="t" d={`M${W / 2 - 4.5},${H / 2}a4.5,4.5 0 0 1 9,0z`} fill="#CD2E3A" />,
    <path key="b" d={`M${W / 2 - 4.5},${H / 2}a4.5,4.5 0 0 0 9,0z`} fill="#0047A0" />,
    <path key="k" d="M3,3.5l3,-2M4,5l3,-2M19,2l3,2M20,16l3,-2M3,15.5l3,2M4,14l3,2" stroke="#000" strokeWidth={0.9} />,
  ],
  'zh-TW': () => [
    <rect key="f" width={W} height={H} fill="#FE0000" />,
    <rect key="c" width={13} height={9.5} fill="#000095" />,
    <circle key="s" cx={6.5} cy={4.75} r={2.4} fill="#fff" />,
  ],
  ca: () => horizontal(['#FCDD09', '#DA121A', '#FCDD09', '#DA121A', '#FCDD09', '#DA121A', '#FCDD09', '#DA121A', '#FCDD09']),
  cs: () => [...horizontal(['#fff', '#D7141A']), <path key="t" d={`M0,0L13,${H / 2}L0,${H}z`} fill="#11457E" />],
  sk: () => [
    ...horizontal(['#fff', '#0B4EA2', '#EE1C25']),
    <path key="s" d="M6,4.5h7v6.5a3.5,3.5 0 0 1 -7,0z" fill="#EE1C25" stroke="#fff" strokeWidth={0.8} />,
    <path key="x" d="M9.5,6v7M8,8h3" stroke="#fff" strokeWidth={1} />,
  ],
  'pt-PT': () => [
    <rect key="g" width={10.4} height={H} fill="#006600" />,
    <rect key="r" x={10.4} width={W - 10.4} height={H} fill="#FF0000" />,
    <circle key="c" cx={10.4} cy={H / 2} r={3.6} fill="#FFCC00" />,
  ],
  tr: () => [
    <rect key="f" width={W} height={H} fill="#E30A17" />,
    <circle key="o" cx={9.5} cy={H / 2} r={4.8} fill="#fff" />,
    <circle key="i" cx={10.7} cy={H / 2} r={3.85} fill="#E30A17" />,
    <path key="s" d="M15.2,9.5l3.6,-1.2l-2.2,3.1v-3.8l2.2,3.1z" fill="#fff" />,
  ],
  sv: () => nordicCross('#006AA7', '#FECC00'),
  ar: () => [
    <rect key="f" width={W} height={H} fill="#006C35" />,
    <path key="w" d="M6,8.5h14M6,11.5h14" stroke="#fff" strokeWidth={1.2} />,
  ],
  uk: () => horizontal(['#0057B7', '#FFD700']),
  ru: () => horizontal(['#fff', '#0039A6', '#D52B1E']),
  th: () => horizontal(['#A51931', '#F4F5F8', '#2D2A4A', '#F4F5F8', '#A51931'], [1, 1, 2, 1, 1]),
  'pt-BR': () => [
    <rect key="f" width={W} height={H} fill="#009C3B" />,
    <path key="d" d={`M${W / 2},2L${W - 2.5},${H / 2}L${W / 2},${H - 2}L2.5,${H / 2}z`} fill="#FFDF00" />,
    <circle key="c" cx={W / 2} cy={H / 2} r={4.2} fill="#002776" />,
  ],
}

/** A language's flag, 26 x 19 px with rounded corners; decorative (the name is shown beside it). */
export function LanguageFlag({ code, className }: { code: LanguageCode; className?: string }) {
  return (
    <svg
      width={W}
      height={H}
      viewBox={`0 0 ${W} ${H}`}
      aria-hidden="true"
      className={className}
      style={{ borderRadius: 3, flex: 'none', overflow: 'hidden' }}
    >
      <clipPath id={`ml-flag-${code}`}>
        <rect width={W} height={H} rx={3} />
      </clipPath>
      <g clipPath={`url(#ml-flag-${code})`}>{FLAGS[code]()}</g>
    </svg>
  )
}
