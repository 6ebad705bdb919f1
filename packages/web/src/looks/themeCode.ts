// Theme share codes: one line "ml1:<name>:<six seeds>[:<entries>]". Codes are
// pasted from anywhere, so every rule is checked and a code that breaks one is
// refused whole; nothing of it is applied.

export const THEME_CODE_MAX = 512
export const THEME_NAME_MAX = 32
export const SEED_NAMES = ['background', 'sidebar', 'border', 'text', 'muted', 'accent'] as const
/** The overridable colours, in the order a code writes them. */
export const OVERRIDE_KEYS = [
  'list', 'paper', 'well', 'soft', 'hover', 'fill', 'fillhover', 'danger', 'warning', 'success', 'label',
] as const
export type OverrideKey = (typeof OVERRIDE_KEYS)[number]

export interface ThemeDef {
  name: string
  /** background, sidebar, border, text, muted, accent; each "#RRGGBB" upper case. */
  seeds: string[]
  overrides: Partial<Record<OverrideKey, string>>
  logo?: 'original'
  /** The author's GitHub user name. */
  author?: string
  /** Entries this version does not read, kept as they came. */
  extra?: [string, string][]
}

const HEX6 = /^[0-9A-Fa-f]{6}$/
const AUTHOR = /^[A-Za-z0-9]+(?:-[A-Za-z0-9]+)*$/
const EXTRA_KEY = /^[a-z]{1,12}$/
const EXTRA_VALUE = /^[A-Za-z0-9-]{1,40}$/

const FILLERS = new Set([0x115f, 0x1160, 0x3164, 0xffa0, 0x2800, 0x034f, 0x17b4, 0x17b5, 0x180b, 0x180c, 0x180d, 0x180e, 0x180f])
const ZWNJ = 0x200c
const ZWJ = 0x200d
const BLACK_FLAG = 0x1f3f4
const CANCEL_TAG = 0xe007f
const KEYCAP = 0x20e3

const isTag = (cp: number) => cp >= 0xe0020 && cp <= 0xe007f
const isVs = (cp: number) => cp >= 0xfe00 && cp <= 0xfe0f
const isVsSupplement = (cp: number) => cp >= 0xe0100 && cp <= 0xe01ef
const isSkinTone = (cp: number) => cp >= 0x1f3fb && cp <= 0x1f3ff
const test = (re: RegExp, cp: number | undefined) => cp !== undefined && re.test(String.fromCodePoint(cp))
const PICTO = /^\p{Extended_Pictographic}$/u
const LETTER = /^\p{L}$/u
const LATIN = /^\p{Script=Latin}$/u
const IDEO = /^\p{Ideographic}$/u
const CONTROL = /^\p{Cc}$/u
const FORMAT = /^\p{Cf}$/u
const nonLatinLetter = (cp: number | undefined) => test(LETTER, cp) && !test(LATIN, cp)

/** The pictograph an emoji sequence element stands on, skipping its presentation and skin marks. */
function pictoBefore(cps: number[], i: number): boolean {
  let j = i - 1
  while (j >= 0 && (cps[j] === 0xfe0f || isSkinTone(cps[j]))) j--
  return j >= 0 && test(PICTO, cps[j])
}

/** Every code point may stand where it stands (the invisible ones only where they join something). */
function visibleEnough(cps: number[]): boolean {
  for (let i = 0; i < cps.length; i++) {
    const cp = cps[i]
    if (cp === 0x3a || cp === 0x2c || FILLERS.has(cp) || test(CONTROL, cp)) return false
    if (cp === ZWJ || cp === ZWNJ) {
      const letters = nonLatinLetter(cps[i - 1]) && nonLatinLetter(cps[i + 1])
      // Emoji sequences join pictographs (a family, a rainbow flag).
      const emoji = cp === ZWJ && pictoBefore(cps, i) && test(PICTO, cps[i + 1])
      if (!letters && !emoji) return false
      continue
    }
    if (cp === BLACK_FLAG && isTag(cps[i + 1] ?? 0)) {
      // A subdivision flag: the black flag, tag letters, the cancel tag.
      let j = i + 1
      while (j < cps.length && isTag(cps[j]) && cps[j] !== CANCEL_TAG) j++
      if (j === i + 1 || cps[j] !== CANCEL_TAG) return false
      i = j
      continue
    }
    if (isTag(cp)) return false
    if (isVs(cp)) {
      if (!test(PICTO, cps[i - 1]) && cps[i + 1] !== KEYCAP) return false
      continue
    }
    if (isVsSupplement(cp)) {
      if (!test(IDEO, cps[i - 1])) return false
      continue
    }
    if (test(FORMAT, cp)) return false
  }
  return true
}

/** The name as a code holds it (NFC, white space collapsed and trimmed), or null when it may not be one. */
export function cleanThemeName(raw: string): string | null {
  const name = raw.normalize('NFC').replace(/\p{White_Space}+/gu, ' ').trim()
  const cps = Array.from(name, (c) => c.codePointAt(0) as number)
  if (cps.length < 1 || cps.length > THEME_NAME_MAX) return null
  return visibleEnough(cps) ? name : null
}

export function validAuthor(v: string): boolean {
  return v.length >= 1 && v.length <= 39 && AUTHOR.test(v)
}

const seedOf = (hex: string) => '#' + hex.toUpperCase()

/** The theme a code describes, or null when it breaks any rule. */
export function parseThemeCode(code: string): ThemeDef | null {
  if (typeof code !== 'string' || code.length > THEME_CODE_MAX || /[\r\n]/.test(code)) return null
  const parts = code.split(':')
  if ((parts.length !== 3 && parts.length !== 4) || parts[0] !== 'ml1') return null
  const name = cleanThemeName(parts[1])
  if (name === null) return null
  const seeds = parts[2].split(',')
  if (seeds.length !== 6 || !seeds.every((s) => HEX6.test(s))) return null
  const def: ThemeDef = { name, seeds: seeds.map(seedOf), overrides: {} }
  if (parts.length === 4) {
    if (parts[3] === '') return null
    const seen = new Set<string>()
    const extra: [string, string][] = []
    for (const entry of parts[3].split(',')) {
      const eq = entry.indexOf('=')
      if (eq < 1) return null
      const key = entry.slice(0, eq)
      const value = entry.slice(eq + 1)
      if (seen.has(key)) return null
      seen.add(key)
      if ((OVERRIDE_KEYS as readonly string[]).includes(key)) {
        if (!HEX6.test(value)) return null
        def.overrides[key as OverrideKey] = seedOf(value)
      } else if (key === 'logo') {
        if (value !== 'original') return null
        def.logo = 'original'
      } else if (key === 'by') {
        if (!validAuthor(value)) return null
        def.author = value
      } else if (EXTRA_KEY.test(key) && EXTRA_VALUE.test(value)) {
        extra.push([key, value])
      } else return null
    }
    if (extra.length) def.extra = extra
  }
  return def
}

const bare = (hex: string) => hex.replace(/^#/, '').toUpperCase()

/** The canonical code of a theme: seeds upper case, entries in their fixed order, `by` last. */
export function writeThemeCode(def: ThemeDef): string {
  const entries: string[] = []
  for (const key of OVERRIDE_KEYS) {
    const v = def.overrides[key]
    if (v) entries.push(`${key}=${bare(v)}`)
  }
  if (def.logo === 'original') entries.push('logo=original')
  for (const [k, v] of def.extra ?? []) entries.push(`${k}=${v}`)
  if (def.author) entries.push(`by=${def.author}`)
  const head = `ml1:${def.name}:${def.seeds.map(bare).join(',')}`
  return entries.length ? `${head}:${entries.join(',')}` : head
}

/** The theme without its author (an edited theme is no longer the author's). */
export function dropAuthor(def: ThemeDef): ThemeDef {
  if (def.author === undefined) return def
  const { author: _author, ...rest } = def
  return rest
}

/** The code with its author left out, for telling copies of one theme apart from others. */
export function codeWithoutAuthor(code: string): string | null {
  const def = parseThemeCode(code)
  return def ? writeThemeCode(dropAuthor(def)) : null
}
