// @vitest-environment jsdom
// The user's themes through the settings record: the limit of 50, pasted codes that are
// already known, deleting the chosen one, and names that stay text.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { installNativeDouble, uninstallNativeDouble } from '@/test/nativeDouble'
import { bootLanguage } from '@/i18n/i18n'
import { clearSettings, getSettings, saveSettings } from '@/store/userSettings'
import type { RegisterMap } from '@/store/registers'
import { BUILTIN_THEME_CODES } from './builtinThemeCodes'
import {
  ExtraThemeCards, deleteCustomTheme, galleryEntries, pasteTarget, saveCustomTheme, savePastedTheme, setThemeLists,
  ThemePasteField,
} from './customThemeUI'
import { putCustomTheme } from './customThemes'
import { reloadFavoriteThemes, toggleFavoriteTheme, favoriteThemes } from './quickThemes'
import { applyStoredMode, reloadThemeState, storedThemeChoice, themeSnapshot } from './theme'
import { parseThemeCode, type ThemeDef } from './themeCode'

const id = (n: number) => n.toString(36).padStart(12, 'a')
const OWN = 'ml1:Mine:FFFFFF,F5F5F5,E5E5E5,0A0A0A,6A6A6A,1E40AF:soft=404040,hover=1E3A8A'
const def = (code: string) => parseThemeCode(code) as ThemeDef

beforeAll(async () => {
  await bootLanguage
})
beforeEach(() => {
  localStorage.clear()
  clearSettings()
  reloadThemeState()
  reloadFavoriteThemes()
  applyStoredMode()
  setThemeLists({
    team: [{ id: 'midnightink0', code: 'ml1:Midnight:0B0B0B,000000,262626,E6E6E6,8A8A8A,E0A458' }],
    community: Array.from({ length: 25 }, (_, i) => ({
      id: `community${String(i).padStart(3, '0')}`,
      code: `ml1:Community ${i}:000000,000000,FFFFFF,FFFFFF,D0D0D0,FFFF00:list=0D0D0D,well=0D0D0D,soft=EFEFEF,hover=FFFFFF,fill=0060DF,fillhover=0054C2,danger=FF5C5C,warning=FFB000,success=3DFF8A,by=maker${i}`,
      added: `2025-01-${String(i + 1).padStart(2, '0')}`,
      discussion: i,
    })),
    votes: { '3': 40, '7': 90 },
  })
})
afterEach(cleanup)

function fillThemes(n: number): RegisterMap {
  let map: RegisterMap = {}
  for (let i = 0; i < n; i++) map = putCustomTheme(map, id(i), OWN.replace('Mine', `Mine ${i}`))
  saveSettings({ ...getSettings(), customThemes: map })
  return map
}

describe('saving themes', () => {
  it('refuses the 51st theme with the limit and still saves an edit of one of the 50', () => {
    fillThemes(50)
    expect(saveCustomTheme(id(60), def(OWN))).toBe('limit')
    expect(getSettings().customThemes[id(60)]).toBeUndefined()
    expect(saveCustomTheme(id(4), def(OWN.replace('Mine', 'Edited')))).toBe('saved')
    expect(getSettings().customThemes[id(4)].v).toContain('Edited')
    expect(storedThemeChoice('light')).toBe(`custom:${id(4)}`)
  })

  it('the paste field says the limit when 50 themes are stored', async () => {
    fillThemes(50)
    render(<ThemePasteField onClose={() => {}} />)
    fireEvent.change(screen.getByTestId('theme-paste-input'), { target: { value: OWN.replace('Mine', 'Fifty-one') } })
    fireEvent.click(await screen.findByTestId('theme-paste-save'))
    expect((await screen.findByRole('alert')).textContent).toBe('You have 50 themes. Delete one to save another.')
  })

  it('pasting the Slate code selects the built-in instead of adding a copy', () => {
    expect(pasteTarget(BUILTIN_THEME_CODES.light.slate, {})).toEqual({ kind: 'builtin', mode: 'light', id: 'slate' })
    expect(savePastedTheme(BUILTIN_THEME_CODES.light.slate)).toBe('saved')
    expect(storedThemeChoice('light')).toBe('slate')
    expect(Object.keys(getSettings().customThemes)).toHaveLength(0)
  })

  it('pasting a known theme with another author selects it; a new one is added', () => {
    const midnight = 'ml1:Midnight:0B0B0B,000000,262626,E6E6E6,8A8A8A,E0A458:by=someone'
    expect(savePastedTheme(midnight)).toBe('saved')
    expect(storedThemeChoice('dark')).toBe('custom:midnightink0')
    expect(Object.keys(getSettings().customThemes)).toHaveLength(0)
    expect(savePastedTheme(OWN)).toBe('saved')
    const ids = Object.keys(getSettings().customThemes)
    expect(ids).toHaveLength(1)
    expect(storedThemeChoice('light')).toBe(`custom:${ids[0]}`)
    // The same code again chooses the stored one.
    expect(savePastedTheme(OWN)).toBe('saved')
    expect(Object.keys(getSettings().customThemes)).toHaveLength(1)
  })

  it('deleting the chosen theme selects default and unstars it', () => {
    expect(saveCustomTheme(id(1), def(OWN))).toBe('saved')
    toggleFavoriteTheme('light', `custom:${id(1)}`)
    expect(favoriteThemes('light')).toContain(`custom:${id(1)}`)
    deleteCustomTheme(id(1))
    expect(getSettings().customThemes[id(1)].v).toBeNull()
    expect(themeSnapshot('light').choice).toBe('default')
    expect(storedThemeChoice('light')).toBe('default')
    expect(favoriteThemes('light')).not.toContain(`custom:${id(1)}`)
  })
})

describe('following the settings', () => {
  it('a theme on preview outlives a settings change; a stored theme gone from the registers falls back', async () => {
    const { renderHook } = await import('@testing-library/react')
    const { useLooksFromSettings, snapshotOf } = await import('./customThemeUI')
    const { previewCustomTheme, endThemePreview } = await import('./theme')
    expect(saveCustomTheme(id(2), def(OWN))).toBe('saved')
    renderHook(() => useLooksFromSettings())
    act(() => void previewCustomTheme(snapshotOf('previewtheme', def(OWN.replace('1E40AF', '7A1F5C')))))
    act(() => void saveSettings({ ...getSettings(), lineSpacing: 'normal' }))
    expect(themeSnapshot('light').choice).toBe('custom:previewtheme')
    act(() => endThemePreview())
    expect(themeSnapshot('light').choice).toBe(`custom:${id(2)}`)
    // Deleted on another device: the next settings change takes it away.
    act(() => void saveSettings({ ...getSettings(), customThemes: { [id(2)]: { v: null, at: getSettings().customThemes[id(2)].at } } }))
    expect(themeSnapshot('light').choice).toBe('default')
  })
})

describe('galleries', () => {
  it('cuts the community to 8 in "all" and 20 alone, sorted by votes or date, keeping the chosen one', () => {
    const all = galleryEntries('dark', {}, 'all', 'votes', 'default').filter((e) => e.source === 'community')
    expect(all).toHaveLength(8)
    expect(all.slice(0, 2).map((e) => e.id)).toEqual(['community007', 'community003'])
    const community = galleryEntries('dark', {}, 'community', 'added', 'default')
    expect(community).toHaveLength(20)
    expect(community[0].id).toBe('community024')
    const kept = galleryEntries('dark', {}, 'all', 'added', 'custom:community000').filter((e) => e.source === 'community')
    expect(kept).toHaveLength(9)
    expect(kept.at(-1)?.id).toBe('community000')
    expect(galleryEntries('dark', {}, 'team', 'added', 'default').map((e) => e.id)).toEqual(['midnightink0'])
  })

  it('shows a hostile name as text', () => {
    const hostile = 'ml1:<img src=x onerror=alert(1)>:FFFFFF,F5F5F5,E5E5E5,0A0A0A,6A6A6A,1E40AF:soft=404040,hover=1E3A8A'
    expect(parseThemeCode(hostile)?.name).toBe('<img src=x onerror=alert(1)>')
    saveSettings({ ...getSettings(), customThemes: putCustomTheme({}, id(9), hostile) })
    render(<ExtraThemeCards mode="light" madeBy="yours" />)
    const name = screen.getByTestId('theme-card-name')
    expect(name.textContent).toBe('<img src=x onerror=alert(1)>')
    expect(document.querySelector('img')).toBeNull()
    act(() => fireEvent.click(screen.getByRole('button', { pressed: false, name: /img/ })))
    // The chosen theme's colours reach the style element, its name does not.
    const style = document.getElementById('ml-custom-themes')?.textContent ?? ''
    expect(style).toContain('--ml-accent: 30 64 175;')
    expect(style).not.toContain('<img')
  })

  it('the vote link opens the discussion in the browser, also from the desktop window', async () => {
    const double = installNativeDouble()
    try {
      setThemeLists({
        team: [{ id: 'midnightink0', code: 'ml1:Midnight:0B0B0B,000000,262626,E6E6E6,8A8A8A,E0A458', discussion: 12 }],
        community: [], votes: {}, communitySite: 'https://example.org/discussions',
      })
      render(<ExtraThemeCards mode="dark" madeBy="team" />)
      await act(async () => fireEvent.click(screen.getByTestId('theme-card-menu')))
      await act(async () => fireEvent.click(await screen.findByText('Vote on GitHub')))
      await vi.waitFor(() => expect(double.opened).toEqual(['https://example.org/discussions/12']))
    } finally {
      uninstallNativeDouble()
    }
  })
})
