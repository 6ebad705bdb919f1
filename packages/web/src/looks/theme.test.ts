// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installNativeDouble, uninstallNativeDouble } from '@/test/nativeDouble'
import {
  applyCustomTheme, applyStoredMode, reloadThemeState, resetMissingThemes, setThemeMode, storeThemeChoice,
  storedThemeChoice, validCustomTheme, withCopyFormat, copyFormatNow,
} from './theme'

// A controllable system appearance.
let systemLight = true
const changeListeners = new Set<() => void>()
Object.defineProperty(window, 'matchMedia', {
  configurable: true,
  value: (query: string) => ({
    get matches() {
      return query.includes('light') ? systemLight : false
    },
    media: query,
    addEventListener: (_: string, l: () => void) => changeListeners.add(l),
    removeEventListener: (_: string, l: () => void) => changeListeners.delete(l),
  }),
})
function switchSystem(light: boolean) {
  systemLight = light
  for (const l of changeListeners) l()
}

const COLORS = {
  'surface-0': '#101010', 'surface-1': '#111111', 'surface-2': '#121212', track: '#131313', divider: '#141414',
  text: '#EEEEEE', 'text-soft': '#DDDDDD', 'text-muted': '#CCCCCC', accent: '#FF8800', 'accent-hover': '#FF9900',
  'accent-fill': '#AA5500', 'accent-fill-hover': '#AA6600', danger: '#FF0000', warning: '#FFFF00', success: '#00FF00',
}
const darkTheme = (over: Record<string, unknown> = {}) => ({
  id: 'abcdefghij12', code: 'ml1:Night', mode: 'dark', colors: { ...COLORS }, ...over,
})
const el = () => document.documentElement
const themeColors = () =>
  [...document.querySelectorAll<HTMLMetaElement>('meta[name="theme-color"]')].map((m) => m.content)

function boot(storage: Record<string, string> = {}) {
  localStorage.clear()
  for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v)
  el().className = ''
  document.head.innerHTML =
    '<meta name="theme-color" media="(prefers-color-scheme: dark)" content="#171514">' +
    '<meta name="theme-color" media="(prefers-color-scheme: light)" content="#F5F5F5">'
  reloadThemeState()
  return applyStoredMode()
}

beforeEach(() => {
  systemLight = true
})

describe('the mode', () => {
  it('"auto" follows the system appearance, with one theme-color meta and the dark custom theme', () => {
    const custom = JSON.stringify(darkTheme())
    expect(boot({ 'marrowleaf.customTheme.dark': custom, 'marrowleaf.colorTheme.dark': 'custom:abcdefghij12' })).toBe('light')
    expect(el().classList.contains('dark')).toBe(false)
    expect(themeColors()).toEqual(['#F5F5F5'])
    switchSystem(false)
    expect(el().classList.contains('dark')).toBe(true)
    expect(el().classList.contains('theme-custom-dark')).toBe(true)
    expect(themeColors()).toEqual(['#171514'])
    expect(document.getElementById('ml-custom-themes')?.textContent).toContain(
      ':root.dark.theme-custom-dark { --ml-surface-0: 16 16 16;',
    )
  })

  it('a fixed mode ignores the system', () => {
    boot({ 'marrowleaf.theme': 'dark' })
    switchSystem(true)
    expect(el().classList.contains('dark')).toBe(true)
    setThemeMode('light')
    expect(el().classList.contains('dark')).toBe(false)
    expect(localStorage.getItem('marrowleaf.theme')).toBe('light')
  })
})

describe('colour themes', () => {
  it.each([
    ['nothing stored', {}, 'light', 'default'],
    ['a built-in of the mode', { 'marrowleaf.colorTheme.light': 'sage' }, 'light', 'sage'],
    ['a built-in of the other mode', { 'marrowleaf.colorTheme.dark': 'sage' }, 'dark', 'default'],
    ['the older single choice "cool-white"', { 'marrowleaf.colorTheme': 'cool-white' }, 'light', 'slate'],
    ['the older choice under a per-mode key', { 'marrowleaf.colorTheme': 'oled', 'marrowleaf.colorTheme.dark': 'x' }, 'dark', 'oled'],
    ['a custom choice without its record', { 'marrowleaf.colorTheme.dark': 'custom:abcdefghij12' }, 'dark', 'default'],
    ['a custom record with an 11-character id', {
      'marrowleaf.colorTheme.dark': 'custom:abcdefghij1',
      'marrowleaf.customTheme.dark': JSON.stringify(darkTheme({ id: 'abcdefghij1' })),
    }, 'dark', 'default'],
    ['a custom record with a lower-case colour', {
      'marrowleaf.colorTheme.dark': 'custom:abcdefghij12',
      'marrowleaf.customTheme.dark': JSON.stringify(darkTheme({ colors: { ...COLORS, accent: '#ff8800' } })),
    }, 'dark', 'default'],
    ['a valid custom record', {
      'marrowleaf.colorTheme.dark': 'custom:abcdefghij12',
      'marrowleaf.customTheme.dark': JSON.stringify(darkTheme()),
    }, 'dark', 'custom:abcdefghij12'],
  ])('%s', (_case, storage, mode, choice) => {
    boot(storage as Record<string, string>)
    expect(storedThemeChoice(mode as 'light' | 'dark')).toBe(choice)
  })

  it.each([
    ['CSS pasted into a colour', { ...COLORS, accent: '#FFF; } body { display:none' }],
    ['three-digit colour', { ...COLORS, accent: '#FFF' }],
    ['named colour', { ...COLORS, accent: 'red' }],
    ['missing required colour', { ...COLORS, danger: undefined }],
    ['bad optional colour', { ...COLORS, paper: 'url(x)' }],
  ])('refuses a custom theme with a %s', (_case, colors) => {
    boot()
    expect(validCustomTheme(darkTheme({ colors }))).toBeNull()
    expect(applyCustomTheme(darkTheme({ colors }))).toBe(false)
    expect(document.getElementById('ml-custom-themes')).toBeNull()
  })

  it('writes paper as surface-2 when absent and label only when given', () => {
    boot()
    expect(applyCustomTheme(darkTheme({ mode: 'light', colors: { ...COLORS, label: '#ABCDEF' } }))).toBe(true)
    const css = document.getElementById('ml-custom-themes')!.textContent!
    expect(css).toContain(':root:not(.dark).theme-custom-light {')
    expect(css).toContain('--ml-label: 171 205 239;')
    expect(css).toContain('--ml-paper: 18 18 18;')
  })

  it('a built-in choice adds its class, forgets the custom theme of the mode, and resets together', () => {
    boot({ 'marrowleaf.customTheme.dark': JSON.stringify(darkTheme()), 'marrowleaf.colorTheme.dark': 'custom:abcdefghij12' })
    storeThemeChoice('dark', 'oled')
    expect(el().classList.contains('theme-oled')).toBe(true)
    expect(localStorage.getItem('marrowleaf.customTheme.dark')).toBeNull()
    expect(document.getElementById('ml-custom-themes')).toBeNull()
    resetMissingThemes()
    expect([...el().classList].filter((c) => c.startsWith('theme-'))).toEqual([])
    expect(localStorage.getItem('marrowleaf.colorTheme.light')).toBe('default')
  })
})

describe('text settings and habits', () => {
  it('writes valid stored values to the document and replaces invalid ones by defaults', () => {
    boot({ 'marrowleaf.textSize': 'lg', 'marrowleaf.noteFont': 'comic', 'marrowleaf.codeWrap': '0' })
    expect(el().dataset.textSize).toBe('lg')
    expect(el().dataset.noteFont).toBe('sans')
    expect(localStorage.getItem('marrowleaf.noteFont')).toBe('sans')
    expect(el().dataset.contentWidth).toBe('default')
    expect(el().classList.contains('ml-wrap-code')).toBe(false)
  })

  it('overrides the copy format while an action runs, also when it fails', async () => {
    boot()
    const seen: string[] = []
    await expect(withCopyFormat('plain', () => {
      seen.push(copyFormatNow())
      throw new Error('x')
    })).rejects.toThrow('x')
    expect(seen).toEqual(['plain'])
    expect(copyFormatNow()).toBe('markdown')
  })
})

describe('the desktop window background', () => {
  afterEach(() => uninstallNativeDouble())

  it('tells the host the page background on each change of the look, once per colour', async () => {
    const host = installNativeDouble()
    const told = () => host.emitted.filter((e) => e.event === 'ml-page-background').map((e) => e.payload)
    const light = { ...darkTheme({ id: 'lmnopqrstu34', mode: 'light' }), colors: { ...COLORS, 'surface-0': '#FAFAFA' } }
    boot({
      'marrowleaf.theme': 'dark',
      'marrowleaf.customTheme.dark': JSON.stringify(darkTheme()),
      'marrowleaf.colorTheme.dark': 'custom:abcdefghij12',
      'marrowleaf.customTheme.light': JSON.stringify(light),
      'marrowleaf.colorTheme.light': 'custom:lmnopqrstu34',
    })
    await vi.waitFor(() => expect(told()).toEqual([{ background: '#101010', dark: true }]))
    // The same look again tells nothing.
    setThemeMode('dark')
    storeThemeChoice('dark', 'custom:abcdefghij12')
    setThemeMode('light')
    await vi.waitFor(() => expect(told()).toEqual([{ background: '#101010', dark: true }, { background: '#FAFAFA', dark: false }]))
  })
})
