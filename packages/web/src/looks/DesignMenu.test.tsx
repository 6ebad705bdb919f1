// @vitest-environment jsdom
// The Design menu's favourites: a favourite that names no theme of the mode (deleted on another
// device, or a choice of the other mode) takes no place; the keyboard reaches every control.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { useRef, useState } from 'react'
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { clearSettings, getSettings, saveSettings } from '@/store/userSettings'
import { putCustomTheme } from './customThemes'
import { DesignMenu } from './DesignMenu'
import { QUICK_THEMES_KEY, favoriteThemes, reloadFavoriteThemes } from './quickThemes'
import { applyStoredMode, reloadThemeState, setThemeMode } from './theme'

const MINE = 'ml1:Mine:23211E,171514,302D29,D9D4CC,958E84,4A90D9:well=1A1816,soft=BDB6AC,hover=74AAE2'

beforeAll(async () => {
  await bootLanguage
})
beforeEach(() => {
  localStorage.clear()
  clearSettings()
  reloadThemeState()
  applyStoredMode()
  setThemeMode('dark')
})
afterEach(cleanup)

function Menu() {
  const anchor = useRef<HTMLButtonElement>(null)
  return (
    <>
      <button ref={anchor} type="button">anchor</button>
      <DesignMenu open anchor={anchor} onClose={() => {}} onOpenPane={() => {}} />
    </>
  )
}

const places = () => screen.queryAllByTestId('design-add-favorite').length
const cards = () => screen.getByTestId('design-menu').querySelectorAll('[data-testid=theme-card]').length

describe('DesignMenu favourites', () => {
  it.each([
    ['a deleted custom theme', ['default', 'custom:gonegonegone'], 1, 2],
    ['a light theme among the dark ones', ['warm-cream', 'soft-dark', 'navy-depths'], 2, 1],
    ['three live ones', ['default', 'soft-dark', 'custom:mineminemine'], 3, 0],
  ])('%s', (_, dark, shown, empty) => {
    saveSettings({ ...getSettings(), customThemes: putCustomTheme({}, 'mineminemine', MINE) })
    localStorage.setItem(QUICK_THEMES_KEY, JSON.stringify({ v: 2, light: [], dark }))
    reloadFavoriteThemes()
    render(<Menu />)
    expect(cards()).toBe(shown)
    expect(places()).toBe(empty)
  })

  it('starring with a stale favourite among three drops the stale one, not a live one', async () => {
    localStorage.setItem(QUICK_THEMES_KEY, JSON.stringify({ v: 2, light: [], dark: ['soft-dark', 'custom:gonegonegone', 'navy-depths'] }))
    reloadFavoriteThemes()
    render(<Menu />)
    // The current theme (Default Dark) is no favourite: "Add" stars it.
    await act(async () => fireEvent.click(screen.getByTestId('design-add-current').querySelector('button')!))
    expect(favoriteThemes('dark')).toEqual(['soft-dark', 'navy-depths', 'default'])
  })
})

describe('DesignMenu with the keyboard', () => {
  function Footer() {
    const anchor = useRef<HTMLButtonElement>(null)
    const [open, setOpen] = useState(false)
    return (
      <>
        <button ref={anchor} type="button" onClick={() => setOpen(!open)}>Appearance</button>
        <DesignMenu open={open} anchor={anchor} onClose={() => setOpen(false)} onOpenPane={() => {}} />
      </>
    )
  }

  it('opening moves the focus into the menu; Escape gives it back to the footer button', async () => {
    render(<Footer />)
    const opener = screen.getByRole('button', { name: 'Appearance' })
    opener.focus()
    await act(async () => fireEvent.click(opener))
    const menu = screen.getByRole('dialog', { name: 'Appearance' })
    expect(menu.contains(document.activeElement)).toBe(true)
    await act(async () => fireEvent.keyDown(document.activeElement!, { key: 'Escape' }))
    expect(screen.queryByRole('dialog', { name: 'Appearance' })).toBeNull()
    expect(document.activeElement).toBe(opener)
  })

  it('a pane button closes the menu and the focus does not fall to the page', async () => {
    render(<Footer />)
    const opener = screen.getByRole('button', { name: 'Appearance' })
    opener.focus()
    await act(async () => fireEvent.click(opener))
    const editor = screen.getByTestId('design-open-editor')
    editor.focus()
    await act(async () => fireEvent.click(editor))
    expect(document.activeElement).toBe(opener)
  })
})
