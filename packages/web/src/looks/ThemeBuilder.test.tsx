// @vitest-environment jsdom
// The builder never offers a Save that cannot store: an edit that makes the code longer than a
// code may be says so and keeps Save off.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { clearSettings, getSettings } from '@/store/userSettings'
import { ThemePasteField } from './customThemeUI'
import { ThemeBuilder } from './ThemeBuilder'
import { applyStoredMode, customPreviewActive, reloadThemeState } from './theme'
import { THEME_CODE_MAX, parseThemeCode } from './themeCode'

const BASE = 'ml1:Mine:FFFFFF,F5F5F5,E5E5E5,0A0A0A,6A6A6A,1E40AF:soft=404040,hover=1E3A8A'

/** A readable code of the given length, made long by entries this version keeps unread. */
function longCode(length: number): string {
  let code = BASE
  for (let i = 0; code.length + 47 <= length; i++) code += `,${'abcdefghijkl'.slice(0, 5)}${String.fromCharCode(97 + (i % 26))}=${'x'.repeat(40)}`
  const rest = length - code.length - 8
  if (rest > 0) code += `,zz=${'y'.repeat(rest)}`.slice(0, length - code.length)
  return code
}

beforeAll(async () => {
  await bootLanguage
})
beforeEach(() => {
  localStorage.clear()
  clearSettings()
  reloadThemeState()
  applyStoredMode()
})
afterEach(cleanup)

describe('ThemeBuilder', () => {
  it.each([
    ['within the limit', 480, true],
    ['pushed past the limit', 505, false],
  ])('an override added to a code %s', async (_, length, storable) => {
    const code = longCode(length)
    expect(parseThemeCode(code)).not.toBeNull()
    expect(code.length).toBeLessThanOrEqual(THEME_CODE_MAX)
    render(<ThemeBuilder request={{ code, editing: false }} onClose={() => {}} />)
    const list = screen.getByTestId('theme-override-list').querySelector<HTMLInputElement>('input:not([type=color])')!
    await act(async () => fireEvent.change(list, { target: { value: '#FAFAF9' } }))
    const save = screen.getByTestId('theme-builder-save') as HTMLButtonElement
    expect(save.disabled).toBe(!storable)
    expect(screen.queryByText(/longer than 512 characters/) !== null).toBe(!storable)
    await act(async () => fireEvent.click(save))
    expect(Object.keys(getSettings().customThemes).length).toBe(storable ? 1 : 0)
  })

  it('the paste field opened beside the builder leaves the builder\'s live view on; each ends only its own', async () => {
    const accent = () => document.getElementById('ml-custom-themes')?.textContent ?? ''
    const builder = render(<ThemeBuilder request={{ code: 'ml1:Plum:FFFFFF,F5F5F5,E5E5E5,0A0A0A,6A6A6A,7A1F5C', editing: false }} onClose={() => {}} />)
    expect(accent()).toContain('--ml-accent: 122 31 92;')
    const paste = render(<ThemePasteField onClose={() => {}} />)
    expect(customPreviewActive()).toBe(true)
    expect(accent()).toContain('--ml-accent: 122 31 92;')
    // Closing the paste field keeps the builder's view; closing the builder ends it.
    paste.unmount()
    expect(accent()).toContain('--ml-accent: 122 31 92;')
    builder.unmount()
    expect(customPreviewActive()).toBe(false)
    expect(accent()).not.toContain('--ml-accent: 122 31 92;')
  })
})
