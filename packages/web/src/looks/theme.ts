// Device-local appearance: light or dark mode, the colour theme of each mode,
// text settings and a few editor habits. Everything is read once when the module
// loads, kept in memory, and applied to the document element (classes, data
// attributes, the custom-theme style element, the theme-color meta) before the
// first render and on every change. The design tokens themselves live in
// theme.css; this module only picks which of its rules apply.
import { useSyncExternalStore } from 'react'
import { setAppZoom } from './appZoom'
import { readPref, removePref, writePref } from '@/lib/localPrefs'
import { isDesktop } from '@/native/bridge'
import { tellWindowBackground } from './windowBackground'

// ---------------------------------------------------------------------------
// Names and values

export const THEME_MODES = ['auto', 'light', 'dark'] as const
export type ThemeMode = (typeof THEME_MODES)[number]
export type ResolvedMode = 'light' | 'dark'

export interface BuiltinTheme {
  id: string
  name: string
  /** Background, accent and text of the theme's swatch. */
  swatch: readonly [string, string, string]
}

export const LIGHT_THEMES: readonly BuiltinTheme[] = [
  { id: 'default', name: 'Default', swatch: ['#F5F5F5', '#1E40AF', '#0A0A0A'] },
  { id: 'warm-cream', name: 'Cream', swatch: ['#E1D8C4', '#1840B1', '#2D2416'] },
  { id: 'slate', name: 'Slate', swatch: ['#DDE1E8', '#4338CA', '#121524'] },
  { id: 'sage', name: 'Sage', swatch: ['#E1E7DE', '#2B6A4D', '#17201A'] },
]
export const DARK_THEMES: readonly BuiltinTheme[] = [
  { id: 'default', name: 'Default', swatch: ['#171514', '#4A90D9', '#D9D4CC'] },
  { id: 'soft-dark', name: 'Soft', swatch: ['#1C1F26', '#89B7E6', '#CDD3DE'] },
  { id: 'navy-depths', name: 'Navy', swatch: ['#0D1321', '#83A4F8', '#D4DAE7'] },
  { id: 'oled', name: 'OLED', swatch: ['#000000', '#4A90D9', '#E8E8E8'] },
]
export const NEUTRAL_THEMES: readonly string[] = ['default']
/** Display names of the built-in themes by id. */
export const THEME_NAMES: Readonly<Record<string, string>> = Object.fromEntries(
  [...LIGHT_THEMES, ...DARK_THEMES].map((t) => [t.id, t.name]),
)

export const REQUIRED_COLORS = [
  'surface-0', 'surface-1', 'surface-2', 'track', 'divider', 'text', 'text-soft', 'text-muted', 'accent',
  'accent-hover', 'accent-fill', 'accent-fill-hover', 'danger', 'warning', 'success',
] as const
export const OPTIONAL_COLORS = ['label', 'paper'] as const
type ColorName = (typeof REQUIRED_COLORS)[number] | (typeof OPTIONAL_COLORS)[number]

export interface CustomTheme {
  id: string
  code: string
  mode: ResolvedMode
  colors: Partial<Record<ColorName, string>> & Record<(typeof REQUIRED_COLORS)[number], string>
  logo?: 'original'
}

export interface ThemeSnapshot {
  mode: ResolvedMode
  choice: string
  custom: CustomTheme | null
}

export const TEXT_SIZE_STEPS = ['xs', 'sm', 'md', 'lg', 'xl'] as const
export type TextSize = (typeof TEXT_SIZE_STEPS)[number]
export const NOTE_FONT_CHOICES = ['sans', 'serif', 'mono'] as const
export type NoteFont = (typeof NOTE_FONT_CHOICES)[number]
export const CONTENT_WIDTHS = ['default', 'wide', 'full'] as const
export type ContentWidth = (typeof CONTENT_WIDTHS)[number]
export const LINE_SPACINGS = ['tight', 'compact', 'normal'] as const
export type LineSpacing = (typeof LINE_SPACINGS)[number]
export type CopyFormat = 'plain' | 'markdown'
export type PasteFormat = 'plain' | 'formatted'

const KEY = {
  mode: 'marrowleaf.theme',
  legacyTheme: 'marrowleaf.colorTheme',
  textSize: 'marrowleaf.textSize',
  noteFont: 'marrowleaf.noteFont',
  contentWidth: 'marrowleaf.contentWidth',
  codeWrap: 'marrowleaf.codeWrap',
  spellcheck: 'marrowleaf.spellcheck',
  copyFormat: 'marrowleaf.copyFormat',
  pasteFormat: 'marrowleaf.pasteFormat',
  linkModifier: 'marrowleaf.linkModifier',
  favicons: 'marrowleaf.favicons',
  invisibles: 'marrowleaf.invisibles',
} as const
const choiceKey = (mode: ResolvedMode) => `marrowleaf.colorTheme.${mode}`
const customKey = (mode: ResolvedMode) => `marrowleaf.customTheme.${mode}`

export const THEME_COLOR = { light: '#F5F5F5', dark: '#171514' } as const
const CUSTOM_STYLE_ID = 'ml-custom-themes'
const CUSTOM_PREFIX = 'custom:'
const HEX = /^#[0-9A-F]{6}$/
const THEME_ID = /^[a-z0-9]{12}$/

// ---------------------------------------------------------------------------
// Validation

const oneOf = <T extends string>(values: readonly T[], v: unknown): v is T =>
  typeof v === 'string' && (values as readonly string[]).includes(v)

/** The record when it keeps every rule (colours as exact "#RRGGBB", upper case), else null. */
export function validCustomTheme(value: unknown, mode?: ResolvedMode): CustomTheme | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null
  const r = value as Record<string, unknown>
  if (typeof r.id !== 'string' || !THEME_ID.test(r.id)) return null
  if (typeof r.code !== 'string' || r.code.length > 512) return null
  if (r.mode !== 'light' && r.mode !== 'dark') return null
  if (mode && r.mode !== mode) return null
  if (r.logo !== undefined && r.logo !== 'original') return null
  const c = r.colors
  if (!c || typeof c !== 'object' || Array.isArray(c)) return null
  const colors: Record<string, string> = {}
  for (const name of REQUIRED_COLORS) {
    const v = (c as Record<string, unknown>)[name]
    if (typeof v !== 'string' || !HEX.test(v)) return null
    colors[name] = v
  }
  for (const name of OPTIONAL_COLORS) {
    const v = (c as Record<string, unknown>)[name]
    if (v === undefined) continue
    if (typeof v !== 'string' || !HEX.test(v)) return null
    colors[name] = v
  }
  const out: CustomTheme = { id: r.id, code: r.code, mode: r.mode, colors: colors as CustomTheme['colors'] }
  if (r.logo === 'original') out.logo = 'original'
  return out
}

const themesOf = (mode: ResolvedMode) => (mode === 'light' ? LIGHT_THEMES : DARK_THEMES)

export function isBuiltinTheme(id: string, mode?: ResolvedMode): boolean {
  const modes: ResolvedMode[] = mode ? [mode] : ['light', 'dark']
  return modes.some((m) => themesOf(m).some((t) => t.id === id))
}

export function isNeutralTheme(id: string): boolean {
  return NEUTRAL_THEMES.includes(id)
}

export function themeSwatch(id: string, dark: boolean): readonly [string, string, string] {
  const list = themesOf(dark ? 'dark' : 'light')
  return (list.find((t) => t.id === id) ?? list[0]).swatch
}

export const customThemeChoice = (id: string) => CUSTOM_PREFIX + id
export function customThemeIdOf(choice: string): string | null {
  return choice.startsWith(CUSTOM_PREFIX) ? choice.slice(CUSTOM_PREFIX.length) : null
}

/** "#RRGGBB" as the token form "r g b". */
function tokenRgb(hex: string): string {
  const n = Number.parseInt(hex.slice(1), 16)
  return `${(n >> 16) & 255} ${(n >> 8) & 255} ${n & 255}`
}

// ---------------------------------------------------------------------------
// State, read once

function readCustom(mode: ResolvedMode): CustomTheme | null {
  const raw = readPref(customKey(mode))
  if (raw === null) return null
  try {
    return validCustomTheme(JSON.parse(raw), mode)
  } catch {
    return null
  }
}

/** The stored choice of a mode: a built-in of it, "default", or a custom choice whose record is stored. */
export function storedThemeChoice(mode: ResolvedMode): string {
  const stored = readPref(choiceKey(mode))
  if (stored !== null) {
    const id = customThemeIdOf(stored)
    if (id !== null) return readCustom(mode)?.id === id ? stored : 'default'
    if (stored === 'default' || isBuiltinTheme(stored, mode)) return stored
  }
  let legacy = readPref(KEY.legacyTheme)
  if (legacy === 'cool-white') legacy = 'slate'
  return legacy !== null && isBuiltinTheme(legacy, mode) ? legacy : 'default'
}

const pick = <T extends string>(values: readonly T[], v: string | null, fallback: T): T =>
  oneOf(values, v) ? v : fallback

interface State {
  mode: ThemeMode
  preview: ResolvedMode | null
  choice: Record<ResolvedMode, string>
  custom: Record<ResolvedMode, CustomTheme | null>
  textSize: TextSize
  noteFont: NoteFont
  contentWidth: ContentWidth
  lineSpacing: LineSpacing
  codeWrap: boolean
  spellcheck: boolean
  copyFormat: CopyFormat
  pasteFormat: PasteFormat
  linkModifier: boolean
  favicons: boolean
  invisibles: boolean
}

function readState(): State {
  return {
    mode: pick(THEME_MODES, readPref(KEY.mode), 'auto'),
    preview: null,
    choice: { light: storedThemeChoice('light'), dark: storedThemeChoice('dark') },
    custom: { light: readCustom('light'), dark: readCustom('dark') },
    textSize: pick(TEXT_SIZE_STEPS, readPref(KEY.textSize), 'md'),
    noteFont: pick(NOTE_FONT_CHOICES, readPref(KEY.noteFont), 'sans'),
    contentWidth: pick(CONTENT_WIDTHS, readPref(KEY.contentWidth), 'default'),
    lineSpacing: 'compact',
    codeWrap: readPref(KEY.codeWrap) !== '0',
    spellcheck: readPref(KEY.spellcheck) !== '0',
    copyFormat: readPref(KEY.copyFormat) === 'plain' ? 'plain' : 'markdown',
    pasteFormat: readPref(KEY.pasteFormat) === 'plain' ? 'plain' : 'formatted',
    linkModifier: readPref(KEY.linkModifier) === '1',
    favicons: readPref(KEY.favicons) !== '0',
    invisibles: readPref(KEY.invisibles) === '1',
  }
}

let state: State = readState()
let copyOverride: CopyFormat | null = null

// ---------------------------------------------------------------------------
// Watchers

let version = 0
const listeners = new Set<() => void>()
function notify(): void {
  version++
  for (const l of [...listeners]) l()
}
function subscribe(listener: () => void): () => void {
  listeners.add(listener)
  return () => listeners.delete(listener)
}
/** Called after every change of the looks (mode, themes, sizes); answers the unsubscribe. */
export const subscribeTheme = subscribe
const codeWrapListeners = new Set<(on: boolean) => void>()

// ---------------------------------------------------------------------------
// Mode

const darkQuery = () =>
  typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: light)') : null

/** The system's appearance; dark when the system cannot be asked. */
export function systemMode(): ResolvedMode {
  return darkQuery()?.matches ? 'light' : 'dark'
}

export function resolvedMode(): ResolvedMode {
  const m = state.preview ?? state.mode
  return m === 'auto' ? systemMode() : m
}

export function themeMode(): ThemeMode {
  return state.mode
}

interface ShellBarHook {
  setBarColors(background: string, dark: boolean): void
}
declare global {
  interface Window {
    /** Present only inside a mobile shell. */
    mlShellBars?: ShellBarHook
  }
}

const root = () => (typeof document === 'undefined' ? null : document.documentElement)

/** Switches colour transitions off for two frames while the look changes. */
function markSwitching(el: HTMLElement): void {
  el.classList.add('ml-theme-switching')
  const raf = typeof requestAnimationFrame === 'function' ? requestAnimationFrame : (f: () => void) => setTimeout(f, 16)
  raf(() => raf(() => el.classList.remove('ml-theme-switching')))
}

/** The page background colour as "#RRGGBB", or null while no style sheet gives it. */
function pageBackground(el: HTMLElement): string | null {
  const rgb = getComputedStyle(el).getPropertyValue('--ml-surface-0').trim().split(/\s+/).map(Number)
  if (rgb.length !== 3 || rgb.some((n) => !Number.isInteger(n) || n < 0 || n > 255)) return null
  return '#' + rgb.map((n) => n.toString(16).padStart(2, '0')).join('').toUpperCase()
}

let windowBackgroundPending = false

/** The page background to a mobile shell's bars, or to the desktop window's own background. */
function applyBarHook(): void {
  const hook = typeof window === 'undefined' ? undefined : window.mlShellBars
  const el = root()
  if (!el) return
  if (!hook) {
    // Read at the next frame, once the style sheet applies (the first look runs before it may).
    if (!isDesktop() || windowBackgroundPending) return
    windowBackgroundPending = true
    const raf = typeof requestAnimationFrame === 'function' ? requestAnimationFrame : (f: () => void) => setTimeout(f, 16)
    raf(() => {
      windowBackgroundPending = false
      const hex = pageBackground(el)
      if (hex) tellWindowBackground(hex, el.classList.contains('dark'))
    })
    return
  }
  const hex = pageBackground(el)
  if (!hex) return
  try {
    hook.setBarColors(hex, el.classList.contains('dark'))
  } catch {
    /* the shell's bars are cosmetic */
  }
}

function applyMode(): ResolvedMode {
  const el = root()
  const mode = resolvedMode()
  if (!el) return mode
  const dark = mode === 'dark'
  if (el.classList.contains('dark') !== dark) markSwitching(el)
  el.classList.toggle('dark', dark)
  el.style.colorScheme = mode
  const head = document.head
  const metas = [...head.querySelectorAll<HTMLMetaElement>('meta[name="theme-color"]')]
  let meta = metas.find((m) => !m.hasAttribute('media'))
  for (const m of metas) if (m !== meta) m.remove()
  if (!meta) {
    meta = document.createElement('meta')
    meta.name = 'theme-color'
    head.appendChild(meta)
  }
  meta.content = THEME_COLOR[mode]
  applyBarHook()
  return mode
}

let following = false
function followSystem(): void {
  if (following) return
  const q = darkQuery()
  if (!q) return
  following = true
  q.addEventListener('change', () => {
    if (state.mode !== 'auto' || state.preview) return
    applyMode()
    notify()
  })
}

export function setThemeMode(mode: ThemeMode): void {
  if (!oneOf(THEME_MODES, mode)) return
  state.mode = mode
  writePref(KEY.mode, mode)
  applyMode()
  notify()
}

/** A mode shown instead of the stored one while set (previews); null ends it. */
export function setPreviewMode(mode: ResolvedMode | null): void {
  state.preview = mode
  applyMode()
  notify()
}

export function toggleThemeMode(): void {
  setThemeMode(resolvedMode() === 'dark' ? 'light' : 'dark')
}

// ---------------------------------------------------------------------------
// Colour themes

function customRule(t: CustomTheme): string {
  const selector = t.mode === 'light' ? ':root:not(.dark).theme-custom-light' : ':root.dark.theme-custom-dark'
  const lines = REQUIRED_COLORS.map((n) => `--ml-${n}: ${tokenRgb(t.colors[n])};`)
  if (t.colors.label) lines.push(`--ml-label: ${tokenRgb(t.colors.label)};`)
  lines.push(`--ml-paper: ${tokenRgb(t.colors.paper ?? t.colors['surface-2'])};`)
  return `${selector} { ${lines.join(' ')} }`
}

function applyColorThemes(): void {
  const el = root()
  if (!el) return
  markSwitching(el)
  for (const c of [...el.classList]) if (c.startsWith('theme-') || c.startsWith('logo-')) el.classList.remove(c)
  const rules: string[] = []
  for (const mode of ['light', 'dark'] as const) {
    const choice = state.choice[mode]
    const customId = customThemeIdOf(choice)
    const custom = state.custom[mode]
    if (customId !== null) {
      if (custom && custom.id === customId) {
        el.classList.add(`theme-custom-${mode}`)
        if (custom.logo) el.classList.add(`logo-${mode}-${custom.logo}`)
        rules.push(customRule(custom))
      }
    } else if (choice !== 'default' && isBuiltinTheme(choice, mode)) {
      el.classList.add(`theme-${choice}`)
    }
  }
  let style = document.getElementById(CUSTOM_STYLE_ID)
  if (rules.length === 0) style?.remove()
  else {
    if (!style) {
      style = document.createElement('style')
      style.id = CUSTOM_STYLE_ID
      document.head.appendChild(style)
    }
    style.textContent = rules.join('\n')
  }
  applyBarHook()
}

function validChoice(mode: ResolvedMode, choice: string): boolean {
  const id = customThemeIdOf(choice)
  if (id !== null) return THEME_ID.test(id)
  return choice === 'default' || isBuiltinTheme(choice, mode)
}

/** Changes the choice in memory only (previews). */
export function setThemeChoice(mode: ResolvedMode, choice: string): void {
  if (!validChoice(mode, choice)) return
  state.choice[mode] = choice
  applyColorThemes()
  notify()
}

/** Stores the choice; a built-in choice forgets the mode's custom theme. */
export function storeThemeChoice(mode: ResolvedMode, choice: string): void {
  if (!validChoice(mode, choice)) return
  writePref(choiceKey(mode), choice)
  if (customThemeIdOf(choice) === null) {
    removePref(customKey(mode))
    state.custom[mode] = null
  }
  state.choice[mode] = choice
  applyColorThemes()
  notify()
}

/** Stores a custom theme and chooses it for its mode; answers false for an invalid record. */
export function applyCustomTheme(record: unknown): boolean {
  const t = validCustomTheme(record)
  if (!t) return false
  writePref(customKey(t.mode), JSON.stringify(t))
  writePref(choiceKey(t.mode), customThemeChoice(t.id))
  state.custom[t.mode] = t
  state.choice[t.mode] = customThemeChoice(t.id)
  applyColorThemes()
  notify()
  return true
}

/**
 * Shows a custom theme without storing it (the builder's and the paste field's live view),
 * switching to its mode when another one shows; `endThemePreview` gives back what is stored.
 * Each view previews as its owner: the latest shows, and ending one shows the one before, so
 * the paste field opened beside the builder does not end the builder's view.
 */
const previews: { owner: object; theme: CustomTheme }[] = []
const ANY_OWNER = {}
/** Whether a custom theme shows without being stored. */
export const customPreviewActive = (): boolean => previews.length > 0

function showPreviews(): void {
  for (const mode of ['light', 'dark'] as const) {
    state.choice[mode] = storedThemeChoice(mode)
    state.custom[mode] = readCustom(mode)
  }
  state.preview = null
  const top = previews.at(-1)?.theme
  if (top) {
    state.custom[top.mode] = top
    state.choice[top.mode] = customThemeChoice(top.id)
    if (resolvedMode() !== top.mode) state.preview = top.mode
  }
  applyMode()
  applyColorThemes()
  notify()
}

export function previewCustomTheme(record: unknown, owner: object = ANY_OWNER): boolean {
  const t = validCustomTheme(record)
  if (!t) return false
  const i = previews.findIndex((p) => p.owner === owner)
  if (i >= 0) previews.splice(i, 1)
  previews.push({ owner, theme: t })
  showPreviews()
  return true
}

/** Ends the owner's preview (without an owner, every preview). */
export function endThemePreview(owner?: object): void {
  if (owner === undefined) previews.length = 0
  else {
    const i = previews.findIndex((p) => p.owner === owner)
    if (i < 0) return
    previews.splice(i, 1)
  }
  showPreviews()
}

export function themeSnapshot(mode: ResolvedMode): ThemeSnapshot {
  const choice = state.choice[mode]
  const custom = state.custom[mode]
  return { mode, choice, custom: custom && customThemeIdOf(choice) === custom.id ? custom : null }
}

/** Both modes back to "default" when either holds another choice. */
export function resetMissingThemes(): void {
  if (state.choice.light === 'default' && state.choice.dark === 'default') return
  storeThemeChoice('light', 'default')
  storeThemeChoice('dark', 'default')
}

/**
 * Asks `resolve` for the current record of each stored custom theme: a changed
 * record replaces the stored one, a missing one falls back to "default" (stored
 * only when `persist`).
 */
export function refreshCustomThemes(
  resolve: (id: string, mode: ResolvedMode) => CustomTheme | null | undefined,
  persist: boolean,
): void {
  let changed = false
  for (const mode of ['light', 'dark'] as const) {
    const id = customThemeIdOf(state.choice[mode])
    if (id === null) continue
    const next = validCustomTheme(resolve(id, mode) ?? null, mode)
    if (next && next.id === id) {
      if (JSON.stringify(next) !== JSON.stringify(state.custom[mode])) {
        writePref(customKey(mode), JSON.stringify(next))
        state.custom[mode] = next
        changed = true
      }
    } else {
      state.choice[mode] = 'default'
      if (persist) {
        writePref(choiceKey(mode), 'default')
        removePref(customKey(mode))
        state.custom[mode] = null
      }
      changed = true
    }
  }
  if (changed) {
    applyColorThemes()
    notify()
  }
}

// ---------------------------------------------------------------------------
// Text settings

function setData(name: string, value: string): void {
  const el = root()
  if (el) el.dataset[name] = value
}

export function setTextSize(size: TextSize): void {
  if (!oneOf(TEXT_SIZE_STEPS, size)) return
  state.textSize = size
  writePref(KEY.textSize, size)
  setData('textSize', size)
  notify()
}

export function setNoteFont(font: NoteFont): void {
  if (!oneOf(NOTE_FONT_CHOICES, font)) return
  state.noteFont = font
  writePref(KEY.noteFont, font)
  setData('noteFont', font)
  notify()
}

export function setContentWidth(width: ContentWidth): void {
  if (!oneOf(CONTENT_WIDTHS, width)) return
  state.contentWidth = width
  writePref(KEY.contentWidth, width)
  setData('contentWidth', width)
  notify()
}

export function cycleContentWidth(): void {
  const i = CONTENT_WIDTHS.indexOf(state.contentWidth)
  setContentWidth(CONTENT_WIDTHS[(i + 1) % CONTENT_WIDTHS.length])
}

export function isLineSpacing(v: unknown): v is LineSpacing {
  return oneOf(LINE_SPACINGS, v)
}

/** From the synchronised settings: only written to the document, never stored here. */
export function setLineSpacing(spacing: unknown): void {
  state.lineSpacing = isLineSpacing(spacing) ? spacing : 'compact'
  setData('lineSpacing', state.lineSpacing)
  notify()
}

export const lineSpacing = (): LineSpacing => state.lineSpacing
export const paragraphGap = (spacing: LineSpacing): string => (spacing === 'normal' ? '0.75em' : '0')
export const lineHeight = (spacing: LineSpacing): string => (spacing === 'tight' ? '1.4' : '1.7')

// ---------------------------------------------------------------------------
// Editor habits

export const codeWrap = (): boolean => state.codeWrap
export function setCodeWrap(on: boolean): void {
  state.codeWrap = on
  writePref(KEY.codeWrap, on ? '1' : '0')
  root()?.classList.toggle('ml-wrap-code', on)
  for (const l of [...codeWrapListeners]) l(on)
  notify()
}
export function onCodeWrapChange(listener: (on: boolean) => void): () => void {
  codeWrapListeners.add(listener)
  return () => codeWrapListeners.delete(listener)
}

export const copyFormatNow = (): CopyFormat => copyOverride ?? state.copyFormat
/** Runs `action` with `copyFormatNow` answering `format`, then the stored format again. */
export async function withCopyFormat<T>(format: CopyFormat, action: () => T | Promise<T>): Promise<T> {
  const before = copyOverride
  copyOverride = format
  try {
    return await action()
  } finally {
    copyOverride = before
  }
}
export const pasteFormat = (): PasteFormat => state.pasteFormat
export const linkModifier = (): boolean => state.linkModifier
export const faviconsOn = (): boolean => state.favicons
export const spellcheckOn = (): boolean => state.spellcheck
export const invisiblesOn = (): boolean => state.invisibles

function setFlag(field: 'spellcheck' | 'linkModifier' | 'favicons' | 'invisibles', on: boolean): void {
  state[field] = on
  writePref(KEY[field], on ? '1' : '0')
  notify()
}
export const setSpellcheck = (on: boolean) => setFlag('spellcheck', on)
export const setLinkModifier = (on: boolean) => setFlag('linkModifier', on)
export const setFavicons = (on: boolean) => setFlag('favicons', on)
export const setInvisibles = (on: boolean) => setFlag('invisibles', on)
export function setCopyFormat(format: CopyFormat): void {
  state.copyFormat = format === 'plain' ? 'plain' : 'markdown'
  writePref(KEY.copyFormat, state.copyFormat)
  notify()
}
export function setPasteFormat(format: PasteFormat): void {
  state.pasteFormat = format === 'plain' ? 'plain' : 'formatted'
  writePref(KEY.pasteFormat, state.pasteFormat)
  notify()
}

// ---------------------------------------------------------------------------
// Resets

export function resetThemes(): void {
  setThemeMode('auto')
  storeThemeChoice('light', 'default')
  storeThemeChoice('dark', 'default')
}

export function resetTextSettings(): void {
  setTextSize('md')
  setNoteFont('sans')
  setContentWidth('default')
  setInvisibles(false)
}

/** Every appearance preference back to its default, the zoom included. */
export function resetAppearance(): void {
  void setAppZoom(1)
  resetThemes()
  resetTextSettings()
  setFavicons(true)
  setSpellcheck(true)
  setCopyFormat('markdown')
  setPasteFormat('formatted')
  setLinkModifier(false)
  setCodeWrap(true)
}

// ---------------------------------------------------------------------------
// Boot

/** Applies everything stored and answers the resolved mode (the first boot step). */
export function applyStoredMode(): ResolvedMode {
  const mode = applyMode()
  followSystem()
  applyColorThemes()
  setData('textSize', state.textSize)
  writePref(KEY.textSize, state.textSize)
  setData('noteFont', state.noteFont)
  writePref(KEY.noteFont, state.noteFont)
  setData('contentWidth', state.contentWidth)
  writePref(KEY.contentWidth, state.contentWidth)
  setData('lineSpacing', state.lineSpacing)
  root()?.classList.toggle('ml-wrap-code', state.codeWrap)
  return mode
}

/** Reads storage again (tests, and after storage was replaced). */
export function reloadThemeState(): void {
  state = readState()
  copyOverride = null
}

// ---------------------------------------------------------------------------
// React

export function useThemeVersion(): number {
  return useSyncExternalStore(subscribe, () => version, () => version)
}

export function useTheme() {
  useThemeVersion()
  return {
    mode: state.mode,
    resolvedMode: resolvedMode(),
    setMode: setThemeMode,
    toggleMode: toggleThemeMode,
    lightTheme: state.choice.light,
    darkTheme: state.choice.dark,
    setThemeChoice,
    storeThemeChoice,
    textSize: state.textSize,
    setTextSize,
    noteFont: state.noteFont,
    setNoteFont,
    contentWidth: state.contentWidth,
    setContentWidth,
    cycleContentWidth,
    lineSpacing: state.lineSpacing,
    favicons: state.favicons,
    setFavicons,
    invisibles: state.invisibles,
    setInvisibles,
  }
}

export function useEditorPrefs() {
  useThemeVersion()
  return {
    codeWrap: state.codeWrap,
    setCodeWrap,
    spellcheck: state.spellcheck,
    setSpellcheck,
    copyFormat: state.copyFormat,
    setCopyFormat,
    pasteFormat: state.pasteFormat,
    setPasteFormat,
    linkModifier: state.linkModifier,
    setLinkModifier,
    invisibles: state.invisibles,
    lineSpacing: state.lineSpacing,
  }
}
