import { describe, expect, it } from 'vitest'
import { BUILTIN_THEME_CODES } from './builtinThemeCodes'
import { parseThemeCode, type ThemeDef } from './themeCode'
import {
  checkSummary, contrast, contrastChecks, derivePalette, fixAll, fixColor, minContrast, mix, setThemeColor,
  setThemeLogo, suggestFromAccent, walk,
} from './themePalette'

// The stylesheet's tokens (theme.css and the kit's defaults), "r g b"; a blank takes its mode's default.
const TOKENS = ['accent', 'accent-hover', 'accent-fill', 'accent-fill-hover', 'danger', 'warning', 'success', 'surface-0', 'surface-1', 'surface-2', 'divider', 'track', 'text', 'text-soft', 'text-muted'] as const
const TABLE: Record<string, (string | null)[]> = {
  'light/default': ['30 64 175', '30 58 138', '30 64 175', '30 58 138', '193 0 7', '151 60 0', '0 96 69', '245 245 245', '250 250 249', '255 255 255', '229 229 229', '245 245 245', '10 10 10', '64 64 64', '106 106 106'],
  'light/warm-cream': ['24 64 177', '30 58 138', null, null, '184 0 7', null, null, '225 216 196', '228 220 202', '240 235 222', '203 193 168', '228 220 202', '45 36 22', '87 75 56', '100 89 68'],
  'light/slate': ['67 56 202', '55 48 163', null, null, null, null, null, '221 225 232', '233 236 241', '240 242 245', '192 198 209', '226 230 237', '18 21 36', '61 67 86', '89 94 113'],
  'light/sage': ['43 106 77', '31 83 59', null, null, null, null, null, '225 231 222', '235 240 232', '246 248 243', '204 214 199', '228 234 224', '23 32 26', '56 70 59', '85 102 90'],
  'dark/default': ['74 144 217', '116 170 226', '61 120 180', '52 103 155', '255 100 103', '255 185 0', '0 212 146', '23 21 20', '29 27 25', '35 33 30', '48 45 41', '26 24 22', '217 212 204', '189 182 172', '149 142 132'],
  'dark/soft-dark': ['137 183 230', '158 196 235', '61 120 180', '52 103 155', null, null, null, '28 31 38', '34 38 46', '40 45 54', '54 60 72', '24 27 33', '205 211 222', '166 174 189', '146 154 170'],
  'dark/navy-depths': ['131 164 248', '153 180 249', '68 111 221', '58 95 190', null, null, null, '13 19 33', '18 26 46', '22 31 53', '30 42 69', '10 15 27', '212 218 231', '174 183 201', '136 146 168'],
  'dark/oled': [null, null, null, null, null, null, null, '0 0 0', '0 0 0', '0 0 0', '38 38 38', '22 22 22', '232 232 232', '189 189 189', '143 143 143'],
}
const hexOfTriple = (t: string) => '#' + t.split(' ').map((n) => Number(n).toString(16).padStart(2, '0')).join('').toUpperCase()
function tokensOf(key: string): Record<string, string> {
  const mode = key.split('/')[0]
  const base = TABLE[`${mode}/default`]
  const out: Record<string, string> = Object.fromEntries(TOKENS.map((t, i) => [t, hexOfTriple(TABLE[key][i] ?? (base[i] as string))]))
  // The light default's buttons are its accent colours, whichever theme sets those.
  if (mode === 'light') {
    out['accent-fill'] = out.accent
    out['accent-fill-hover'] = out['accent-hover']
  }
  return out
}
const def = (code: string) => parseThemeCode(code) as ThemeDef

describe('colour arithmetic', () => {
  it('mixes, measures and walks', () => {
    expect(mix('#000000', '#FFFFFF', 0.5)).toBe('#808080')
    expect(mix('#102030', '#102030', 0.3)).toBe('#102030')
    expect(contrast('#000000', '#FFFFFF')).toBeCloseTo(21, 5)
    expect(contrast('#777777', '#777777')).toBe(1)
    expect(contrast('#767676', '#FFFFFF')).toBeCloseTo(4.54, 2)
    expect(walk('#FFFFFF', '#000000', (c) => contrast(c, '#FFFFFF') >= 4.5)).toBe(mix('#FFFFFF', '#000000', 0.54))
    expect(walk('#FFFFFF', '#FEFEFE', () => false)).toBe('#FEFEFE')
  })
})

describe('built-in themes', () => {
  it.each(Object.keys(TABLE))('%s derives the stylesheet tokens', (key) => {
    const [mode, id] = key.split('/') as ['light' | 'dark', string]
    const p = derivePalette(def(BUILTIN_THEME_CODES[mode][id]))
    expect(p.mode).toBe(mode)
    const got = Object.fromEntries(TOKENS.map((t) => [t, p.colors[t]]))
    expect(got).toEqual(tokensOf(key))
  })
})

describe('contrast checks', () => {
  it('a dark theme with a sidebar lighter than its text fails "sides" without a fix', () => {
    const t = def('ml1:Odd:1A1A1A,F0F0F0,333333,DDDDDD,999999,4A90D9')
    const checks = contrastChecks(t)
    const sides = checks.find((c) => c.id === 'sides')!
    expect(sides.pass).toBe(false)
    expect(sides.key).toBeNull()
    expect(checks[0].id).toBe('sides')
    expect(checkSummary(checks, 'dark')).toEqual({ kind: 'background', check: 'sides', text: 'settings:appearance.custom.sides' })
  })

  it('a failing check without a key asks for a darker or lighter background', () => {
    // Labels cannot reach 3 on a mid-grey background in either mode.
    const grey = def('ml1:Grey:8A8A8A,8A8A8A,777777,000000,000000,000000')
    const s = checkSummary(contrastChecks(grey), 'light')
    expect(s).toMatchObject({ kind: 'background', check: 'labels', text: 'settings:appearance.custom.lighter' })
  })

  it('lists the checks in their order and sums up one or many keys', () => {
    const ok = def(BUILTIN_THEME_CODES.light.slate)
    const checks = contrastChecks(ok)
    expect(checks.map((c) => c.id)).toEqual(['sides', 'text', 'soft', 'muted', 'accent', 'hover', 'accent-tint', 'selected', 'fill', 'fill-hover', 'danger', 'warning', 'success', 'tinted-notes', 'labels', 'label'])
    expect(checkSummary(checks, 'light')).toEqual({ kind: 'pass' })
    const paleDanger = setThemeColor(ok, 'danger', '#FFAAAA')
    expect(checkSummary(contrastChecks(paleDanger), 'light')).toEqual({ kind: 'one', key: 'danger' })
    const two = setThemeColor(paleDanger, 'warning', '#FFDD88')
    expect(checkSummary(contrastChecks(two), 'light')).toEqual({ kind: 'many', count: 2 })
  })

  it('Fix all on a pale light accent reaches 4.5 on every surface within three passes', () => {
    const pale = def('ml1:Pale:FFFFFF,F5F5F5,E5E5E5,0A0A0A,6A6A6A,A8C8F0')
    expect(contrastChecks(pale).find((c) => c.id === 'accent')!.pass).toBe(false)
    const fixed = fixAll(pale)
    const p = derivePalette(fixed)
    expect(minContrast(p.colors.accent, p.surfaces)).toBeGreaterThanOrEqual(4.5)
    expect(contrastChecks(fixed).every((c) => c.pass)).toBe(true)
    // The accent got darker, not replaced by black.
    expect(fixed.seeds[5]).not.toBe('#000000')
  })

  it('fixColor walks towards white in dark mode and ends at the end colour', () => {
    const dim = def('ml1:Dim:202020,181818,303030,E0E0E0,404040,4A90D9')
    const fixed = fixColor(dim, 'muted')
    expect(contrastChecks(fixed).filter((c) => c.key === 'muted').every((c) => c.pass)).toBe(true)
    expect(contrast(fixed.seeds[4], '#FFFFFF')).toBeLessThan(contrast('#404040', '#FFFFFF'))
    // A button colour walks to black; a theme that can never pass ends at black.
    const stuck = def('ml1:Stuck:FFFFFF,FFFFFF,EEEEEE,000000,555555,1E40AF:fill=FFFFFF')
    expect(fixColor(stuck, 'fill').overrides.fill).not.toBe('#FFFFFF')
  })

  it.each(['#E0A458', '#4A90D9', '#FF00FF', '#00FF00', '#777777', '#FFFF00', '#0000FF', '#101010'])(
    'suggestFromAccent(%s) keeps "sides" in both modes',
    (accent) => {
      for (const mode of ['light', 'dark'] as const) {
        const s = suggestFromAccent(def(`ml1:X:FFFFFF,F5F5F5,E5E5E5,0A0A0A,6A6A6A,${accent.slice(1)}`), mode)
        const checks = contrastChecks(s)
        expect(checks.find((c) => c.id === 'sides')!.pass).toBe(true)
        expect(derivePalette(s).mode).toBe(mode)
        expect(s.overrides.list).toBeUndefined()
      }
    },
  )
})

describe('edits', () => {
  it('drops the author only on a real change', () => {
    const by = def('ml1:A:FFFFFF,F5F5F5,E5E5E5,0A0A0A,6A6A6A,1E40AF:soft=404040,by=someone')
    expect(setThemeColor(by, 'accent', '#1E40AF').author).toBe('someone')
    expect(setThemeColor(by, 'soft', '#404040').author).toBe('someone')
    expect(setThemeLogo(by, null).author).toBe('someone')
    expect(setThemeColor(by, 'accent', '#1E40AE').author).toBeUndefined()
    expect(setThemeColor(by, 'soft', null).author).toBeUndefined()
    expect(setThemeLogo(by, 'original')).toMatchObject({ logo: 'original' })
    expect(setThemeLogo(by, 'original').author).toBeUndefined()
  })
})
