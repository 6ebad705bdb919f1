// @vitest-environment jsdom
import { Info, Translate } from '@phosphor-icons/react'
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import i18next, { ensureLanguage } from '@/i18n/i18n'
import type { Section } from './sections'
import { SettingsWindow } from './SettingsWindow'

const env = { keyboard: true, paneLayout: true, realAccount: true, desktopApp: true, captureBlock: false, extension: false, extensionAccount: false }

const sections: Section[] = [
  { id: 'about', label: 'notes:settings.aboutLabel', group: 'notes:settings.groupBrand', icon: Info, render: () => <div data-testid="pane-about"><h3 data-setting="about.version">v</h3></div> },
  { id: 'language', label: 'notes:settings.languageLabel', group: 'notes:settings.groupBrand', icon: Translate, render: () => <div data-testid="pane-language"><div data-setting="language.language">l</div></div> },
]

function setWidth(width: number) {
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: width })
}

describe('SettingsWindow', () => {
  beforeEach(() => {
    setWidth(1_280)
    Element.prototype.scrollIntoView = vi.fn()
  })
  afterEach(async () => {
    cleanup()
    await i18next.changeLanguage('en')
  })

  it('opens at the section of the setting it is asked to show', async () => {
    render(<SettingsWindow categories={sections} env={env} initialSetting={{ id: 'language.language', flash: true }} onClose={() => {}} />)
    const pane = await screen.findByTestId('pane-language')
    await waitFor(() => expect(pane.querySelector('[data-setting="language.language"] [data-setting-flash]')).not.toBeNull())
    expect(document.querySelector('[data-section="language"]')?.getAttribute('aria-current')).toBe('page')
  })

  it('Escape in a compact section goes back to the list, then closes', async () => {
    setWidth(900)
    const onClose = vi.fn()
    render(<SettingsWindow categories={sections} env={env} initialCategory="about" onClose={onClose} />)
    expect(await screen.findByTestId('pane-about')).toBeTruthy()
    fireEvent.keyDown(window, { key: 'Escape' })
    await waitFor(() => expect(screen.queryByTestId('pane-about')).toBeNull())
    expect(onClose).not.toHaveBeenCalled()
    fireEvent.keyDown(window, { key: 'Escape' })
    expect(onClose).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['the back button', () => fireEvent.click(screen.getByTestId('settings-back'))],
    ['the switcher key', () => fireEvent.keyDown(window, { key: 'k', ctrlKey: true })],
  ])('on a compact layout, %s from a picked hit goes back to the results', async (_, back) => {
    setWidth(900)
    render(<SettingsWindow categories={sections} env={env} onClose={() => {}} />)
    const field = screen.getByTestId('settings-search')
    fireEvent.focus(field)
    fireEvent.change(field, { target: { value: 'language' } })
    await waitFor(() => expect(document.querySelector('[data-hit="section.language"]')).not.toBeNull(), { timeout: 10_000 })
    fireEvent.keyDown(field, { key: 'Enter' })
    expect(await screen.findByTestId('pane-language')).toBeTruthy()
    back()
    await waitFor(() => expect(screen.queryByTestId('pane-language')).toBeNull())
    expect((screen.getByTestId('settings-search') as HTMLInputElement).value).toBe('language')
    expect(screen.getByTestId('settings-results').querySelector('[data-hit="section.language"]')).not.toBeNull()
  })

  it('a language chosen while the window is open is searched in its own words', async () => {
    render(<SettingsWindow categories={sections} env={env} initialCategory="language" onClose={() => {}} />)
    const field = screen.getByTestId('settings-search')
    fireEvent.focus(field)
    await waitFor(() => expect(i18next.exists('settingsSearch:keywords.section_language', { lng: 'en' })).toBe(true))
    await act(async () => {
      await ensureLanguage('de')
      await i18next.changeLanguage('de')
    })
    await waitFor(() => expect(field.getAttribute('placeholder')).toBe('Einstellungen durchsuchen'), { timeout: 10_000 })
    fireEvent.change(field, { target: { value: 'Gebietsschema' } })
    const hit = await waitFor(() => {
      const el = document.querySelector('[data-hit="section.language"]')
      expect(el).not.toBeNull()
      return el!
    })
    expect(hit.querySelector('[data-why]')?.textContent).toBe('Gefunden in: Gebietsschema')
  })

  it('focus goes back to the opener on close', async () => {
    const opener = document.createElement('button')
    document.body.append(opener)
    opener.focus()
    const { unmount } = render(<SettingsWindow categories={sections} env={env} onClose={() => {}} />)
    await screen.findByTestId('pane-about')
    expect(document.activeElement).not.toBe(opener)
    act(() => unmount())
    expect(document.activeElement).toBe(opener)
    opener.remove()
  })
})
