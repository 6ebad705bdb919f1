// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest'
import { QUICK_THEMES_KEY, favoriteThemes, forgetFavoriteTheme, reloadFavoriteThemes, setFavoriteThemes, toggleFavoriteTheme } from './quickThemes'

const stored = () => JSON.parse(localStorage.getItem(QUICK_THEMES_KEY) ?? 'null')

describe('favourite themes', () => {
  beforeEach(() => {
    localStorage.clear()
    reloadFavoriteThemes()
  })

  it.each([
    ['nothing stored', null, ['default', 'warm-cream', 'slate']],
    ['not JSON', '{', ['default', 'warm-cream', 'slate']],
    ['an older empty list', JSON.stringify({ light: [] }), ['default', 'warm-cream', 'slate']],
    ['an older chosen list', JSON.stringify({ light: ['sage'] }), ['sage']],
    ['an empty list of version 2', JSON.stringify({ v: 2, light: [], dark: [] }), []],
    ['bad entries', JSON.stringify({ v: 2, light: ['sage', 7, '<b>', 'custom:abc', 'sage'] }), ['sage']],
  ])('reads %s', (_, raw, light) => {
    if (raw !== null) localStorage.setItem(QUICK_THEMES_KEY, raw)
    reloadFavoriteThemes()
    expect(favoriteThemes('light')).toEqual(light)
  })

  it('a fourth star drops and reports the oldest, and the list before undoes it', () => {
    const r = toggleFavoriteTheme('light', 'sage')
    expect(r).toEqual({ dropped: 'default', before: ['default', 'warm-cream', 'slate'] })
    expect(favoriteThemes('light')).toEqual(['warm-cream', 'slate', 'sage'])
    expect(stored()).toEqual({ v: 2, light: ['warm-cream', 'slate', 'sage'], dark: ['default', 'soft-dark', 'navy-depths'] })
    setFavoriteThemes('light', r.before)
    expect(favoriteThemes('light')).toEqual(['default', 'warm-cream', 'slate'])
  })

  it('a second star removes it; a deleted theme leaves both modes', () => {
    expect(toggleFavoriteTheme('dark', 'soft-dark')).toEqual({ dropped: null, before: ['default', 'soft-dark', 'navy-depths'] })
    expect(favoriteThemes('dark')).toEqual(['default', 'navy-depths'])
    toggleFavoriteTheme('dark', 'custom:abcdefabcdef')
    expect(toggleFavoriteTheme('dark', 'oled').dropped).toBe('default')
    expect(favoriteThemes('dark')).toEqual(['navy-depths', 'custom:abcdefabcdef', 'oled'])
    forgetFavoriteTheme('custom:abcdefabcdef')
    expect(favoriteThemes('dark')).not.toContain('custom:abcdefabcdef')
  })
})
