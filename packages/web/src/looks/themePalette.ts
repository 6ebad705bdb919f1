// From six seed colours to the interface's colours, and the contrast checks a
// theme must pass before it can be saved. Pure: colours are "#RRGGBB".
import { type OverrideKey, type ThemeDef, dropAuthor } from './themeCode'

export type Rgb = [number, number, number]
export type PaletteMode = 'light' | 'dark'
export type ThemeKey = 'text' | 'muted' | 'accent' | Exclude<OverrideKey, 'list' | 'paper' | 'well'>
/** Every colour a theme can set: the six seeds by name and the overrides. */
export type ColorKey = 'background' | 'sidebar' | 'border' | 'text' | 'muted' | 'accent' | OverrideKey

export const BLACK = '#000000'
export const WHITE = '#FFFFFF'
export const READABLE = 4.6
const NOTE_COLORS = ['#868E96', '#FF6B6B', '#FF922B', '#FACC15', '#40C057', '#12B886', '#339AF0', '#9775FA', '#F06595']
const NOTE_FACTORS: Record<PaletteMode, number[]> = {
  light: [0.12, 0.12, 0.12, 0.12, 0.12, 0.12, 0.12, 0.12, 0.12],
  dark: [0.1, 0.1, 0.1, 0.08, 0.1, 0.1, 0.1, 0.1, 0.1],
}
const LABEL_COLORS: Record<PaletteMode, string[]> = {
  light: ['#5A6168', '#BA1C1C', '#A43F08', '#8D5200', '#206D2F', '#096878', '#1661A7', '#653AE6', '#B52356'],
  dark: ['#8E969D', '#EA7171', '#F46D24', '#F08C00', '#33AA49', '#0FA4BC', '#469AE7', '#A085F0', '#E36F98'],
}
const STATUS_BASES: Record<PaletteMode, Record<'danger' | 'warning' | 'success', string>> = {
  light: { danger: '#C10007', warning: '#973C00', success: '#006045' },
  dark: { danger: '#FF6467', warning: '#FFB900', success: '#00D492' },
}
const SEED_KEYS = ['background', 'sidebar', 'border', 'text', 'muted', 'accent'] as const

export function rgbOf(hex: string): Rgb {
  const n = Number.parseInt(hex.slice(1), 16)
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255]
}
export function hexOf([r, g, b]: Rgb): string {
  return '#' + [r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('').toUpperCase()
}

/** Each channel a × (1 − t) + b × t, rounded and clamped. */
export function mix(a: string, b: string, t: number): string {
  const x = rgbOf(a)
  const y = rgbOf(b)
  return hexOf(x.map((v, i) => Math.min(255, Math.max(0, Math.round(v * (1 - t) + y[i] * t)))) as Rgb)
}

/** WCAG 2.x relative luminance. */
export function luminance(hex: string): number {
  const [r, g, b] = rgbOf(hex).map((v) => {
    const s = v / 255
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4
  })
  return 0.2126 * r + 0.7152 * g + 0.0722 * b
}

export function contrast(a: string, b: string): number {
  const la = luminance(a)
  const lb = luminance(b)
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
}

export const minContrast = (c: string, list: readonly string[]) => Math.min(...list.map((x) => contrast(c, x)))

/** The first of mix(from, to, k / 100), k = 0..100, that passes; else `to`. */
export function walk(from: string, to: string, pass: (c: string) => boolean): string {
  for (let k = 0; k <= 100; k++) {
    const c = mix(from, to, k / 100)
    if (pass(c)) return c
  }
  return to
}

export interface Palette {
  mode: PaletteMode
  /** The fifteen interface colours plus label and paper. */
  colors: Record<string, string>
  /** What the checks test against. */
  surfaces: string[]
  selectedRow: string
  accentTints: string[]
  tints: string[]
}

export function themeModeOf(def: ThemeDef): PaletteMode {
  return luminance(def.seeds[0]) < luminance(def.seeds[3]) ? 'dark' : 'light'
}

export function derivePalette(def: ThemeDef): Palette {
  const [background, sidebar, border, text, muted, accent] = def.seeds
  const o = def.overrides
  const mode = themeModeOf(def)
  const dark = mode === 'dark'
  const ink = dark ? WHITE : BLACK
  const list = mix(sidebar, background, 0.5)
  const wellTest = (c: string) => contrast(c, background) >= 1.15
  const well = walk(background, dark && contrast(BLACK, background) >= 1.15 ? BLACK : text, wellTest)
  const listUsed = o.list ?? list
  const wellUsed = o.well ?? well
  const paper = o.paper ?? background
  const surfaces = [sidebar, listUsed, background, wellUsed]
  if (paper !== background) surfaces.push(paper)
  const factor = dark ? 0.2 : 0.15
  const selectedRow = mix(sidebar, accent, factor)
  const accentTints = [sidebar, listUsed, background, paper].map((s) => mix(s, accent, factor))
  const tints = [background, paper].flatMap((s) => NOTE_COLORS.map((n, i) => mix(s, n, NOTE_FACTORS[mode][i])))
  const readable = (c: string) => minContrast(c, surfaces) >= READABLE
  const soft = walk(mix(text, muted, 0.5), text, (c) =>
    readable(c) && contrast(c, selectedRow) >= READABLE && (dark || minContrast(c, tints) >= READABLE))
  const hover = walk(mix(accent, text, 0.25), text, (c) => readable(c) && minContrast(c, accentTints) >= READABLE)
  const fill = walk(accent, BLACK, (c) => contrast(WHITE, c) >= READABLE)
  const fillhover = mix(o.fill ?? fill, BLACK, 0.14)
  const status = Object.fromEntries(
    (['danger', 'warning', 'success'] as const).map((k) => [k, walk(STATUS_BASES[mode][k], ink, readable)]),
  ) as Record<'danger' | 'warning' | 'success', string>
  const label = walk(accent, text, (c) => minContrast(c, surfaces) >= 3.2)
  const colors: Record<string, string> = {
    'surface-0': sidebar,
    'surface-1': listUsed,
    'surface-2': background,
    track: wellUsed,
    divider: border,
    text,
    'text-soft': o.soft ?? soft,
    'text-muted': muted,
    accent,
    'accent-hover': o.hover ?? hover,
    'accent-fill': o.fill ?? fill,
    'accent-fill-hover': o.fillhover ?? fillhover,
    danger: o.danger ?? status.danger,
    warning: o.warning ?? status.warning,
    success: o.success ?? status.success,
    label: o.label ?? label,
    paper,
  }
  return { mode, colors, surfaces, selectedRow, accentTints, tints }
}

/** The colour a key has now: its seed, its override, or what the palette derives. */
export function colorOf(def: ThemeDef, key: ColorKey, palette = derivePalette(def)): string {
  const seed = (SEED_KEYS as readonly string[]).indexOf(key)
  if (seed >= 0) return def.seeds[seed]
  const o = def.overrides[key as OverrideKey]
  if (o) return o
  const derived: Record<OverrideKey, string> = {
    list: palette.colors['surface-1'], paper: palette.colors.paper, well: palette.colors.track,
    soft: palette.colors['text-soft'], hover: palette.colors['accent-hover'], fill: palette.colors['accent-fill'],
    fillhover: palette.colors['accent-fill-hover'], danger: palette.colors.danger, warning: palette.colors.warning,
    success: palette.colors.success, label: palette.colors.label,
  }
  return derived[key as OverrideKey]
}

export interface ContrastCheck {
  id: string
  /** The smallest ratio found (for "sides": 1 when it holds, 0 when not). */
  ratio: number
  min: number
  pass: boolean
  /** The colour that fixes it; null when only the background can. */
  key: ThemeKey | null
}

export function contrastChecks(def: ThemeDef): ContrastCheck[] {
  const p = derivePalette(def)
  const c = p.colors
  const dark = p.mode === 'dark'
  const lt = luminance(c.text)
  const sides = [c['surface-0'], c['surface-2']].every((s) => luminance(s) < lt) ||
    [c['surface-0'], c['surface-2']].every((s) => luminance(s) > lt)
  const out: ContrastCheck[] = [{ id: 'sides', ratio: sides ? 1 : 0, min: 1, pass: sides, key: null }]
  const add = (id: string, ratio: number, min: number, key: ThemeKey | null) =>
    out.push({ id, ratio, min, pass: ratio >= min, key })
  const on = (color: string) => minContrast(color, p.surfaces)
  add('text', on(c.text), 4.5, 'text')
  add('soft', on(c['text-soft']), 4.5, 'soft')
  add('muted', on(c['text-muted']), 4.5, 'muted')
  add('accent', on(c.accent), 4.5, 'accent')
  add('hover', on(c['accent-hover']), 4.5, 'hover')
  add('accent-tint', minContrast(c['accent-hover'], p.accentTints), 4.5, 'hover')
  add('selected', contrast(c['text-soft'], p.selectedRow), 4.5, 'soft')
  add('fill', contrast(WHITE, c['accent-fill']), 4.5, 'fill')
  add('fill-hover', contrast(WHITE, c['accent-fill-hover']), 4.5, 'fillhover')
  add('danger', on(c.danger), 4.5, 'danger')
  add('warning', on(c.warning), 4.5, 'warning')
  add('success', on(c.success), 4.5, 'success')
  // Muted text needs only 3 on the tints; the ratio shown is the main text's.
  const tintedMain = minContrast(dark ? c.text : c['text-soft'], p.tints)
  const tintedMuted = minContrast(c['text-muted'], p.tints)
  out.push({ id: 'tinted-notes', ratio: tintedMain, min: 4.5, pass: tintedMain >= 4.5 && tintedMuted >= 3, key: dark ? 'text' : 'soft' })
  add('labels', Math.min(...LABEL_COLORS[p.mode].map(on)), 3, null)
  add('label', Math.min(on(c.label), contrast(c.accent, p.selectedRow)), 3, 'label')
  return out
}

export type CheckSummary =
  | { kind: 'pass' }
  | { kind: 'background'; check: string; text: string }
  | { kind: 'one'; key: ThemeKey }
  | { kind: 'many'; count: number }

export function checkSummary(checks: ContrastCheck[], mode: PaletteMode): CheckSummary {
  const failing = checks.filter((c) => !c.pass)
  if (failing.length === 0) return { kind: 'pass' }
  const stuck = failing.find((c) => c.key === null)
  if (stuck) {
    const text = stuck.id === 'sides'
      ? 'settings:appearance.custom.sides'
      : mode === 'dark' ? 'settings:appearance.custom.darker' : 'settings:appearance.custom.lighter'
    return { kind: 'background', check: stuck.id, text }
  }
  const keys = [...new Set(failing.map((c) => c.key as ThemeKey))]
  return keys.length === 1 ? { kind: 'one', key: keys[0] } : { kind: 'many', count: keys.length }
}

export const themePasses = (def: ThemeDef) => contrastChecks(def).every((c) => c.pass)

/** The theme with one colour set; the author goes only when the colour really changes. */
export function setThemeColor(def: ThemeDef, key: ColorKey, color: string | null): ThemeDef {
  const seed = (SEED_KEYS as readonly string[]).indexOf(key)
  if (seed >= 0) {
    if (color === null || def.seeds[seed] === color) return def
    const seeds = [...def.seeds]
    seeds[seed] = color
    return { ...dropAuthor(def), seeds }
  }
  const k = key as OverrideKey
  if ((def.overrides[k] ?? null) === color) return def
  const overrides = { ...def.overrides }
  if (color === null) delete overrides[k]
  else overrides[k] = color
  return { ...dropAuthor(def), overrides }
}

export function setThemeLogo(def: ThemeDef, logo: 'original' | null): ThemeDef {
  if ((def.logo ?? null) === logo) return def
  const next = { ...dropAuthor(def) }
  if (logo) next.logo = logo
  else delete next.logo
  return next
}

const fixedBy = (checks: ContrastCheck[], key: ThemeKey) => checks.filter((c) => c.key === key)

/** Walks one colour in 1 % steps (towards black in light mode and for buttons, else white) until its checks pass. */
export function fixColor(def: ThemeDef, key: ThemeKey): ThemeDef {
  const mode = themeModeOf(def)
  const target = mode === 'light' || key === 'fill' || key === 'fillhover' ? BLACK : WHITE
  const start = colorOf(def, key)
  for (let k = 1; k <= 100; k++) {
    const next = setThemeColor(def, key, mix(start, target, k / 100))
    if (fixedBy(contrastChecks(next), key).every((c) => c.pass)) return next
  }
  return setThemeColor(def, key, target)
}

/** Up to three passes, each fixing every distinct failing key that has one. */
export function fixAll(def: ThemeDef): ThemeDef {
  let out = def
  for (let pass = 0; pass < 3; pass++) {
    const keys = [...new Set(contrastChecks(out).filter((c) => !c.pass && c.key).map((c) => c.key as ThemeKey))]
    if (keys.length === 0) break
    for (const key of keys) if (fixedBy(contrastChecks(out), key).some((c) => !c.pass)) out = fixColor(out, key)
  }
  return out
}

/** A whole theme around an accent, for either mode; overrides cleared, then fixed. */
export function suggestFromAccent(def: ThemeDef, mode: PaletteMode): ThemeDef {
  const a = def.seeds[5]
  let background: string, sidebar: string, border: string, text: string
  if (mode === 'dark') {
    background = mix('#15161B', a, 0.06)
    sidebar = mix(background, BLACK, 0.18)
    border = mix(background, WHITE, 0.09)
    text = mix('#ECEDF1', a, 0.04)
  } else {
    background = mix('#FDFDFE', a, 0.025)
    sidebar = mix(mix(background, a, 0.06), BLACK, 0.03)
    border = mix(background, '#15161C', 0.13)
    text = mix('#15161C', a, 0.06)
  }
  const tests = [sidebar, background, mode === 'dark' ? mix(background, BLACK, 0.15) : mix(background, text, 0.08)]
  const ok = (c: string) => minContrast(c, tests) >= READABLE
  const muted = walk(mix(background, text, 0.5), text, ok)
  const accent = walk(a, text, ok)
  const next: ThemeDef = { ...dropAuthor(def), seeds: [background, sidebar, border, text, muted, accent], overrides: {} }
  return fixAll(next)
}
