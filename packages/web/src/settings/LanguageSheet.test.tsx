// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import i18next from '@/i18n/i18n'
import { LanguageSheet } from './LanguageSheet'

// Role queries over 22 buttons are slow in jsdom; plain selectors keep this quick.
const languageButtons = (container: HTMLElement) =>
  [...container.querySelectorAll<HTMLButtonElement>('[data-setting="language.language"] [role="radio"]')]
const button = (container: HTMLElement, name: string) => languageButtons(container).find((b) => b.textContent === name)!

describe('LanguageSheet', () => {
  beforeEach(() => localStorage.clear())
  afterEach(async () => {
    cleanup()
    await i18next.changeLanguage('en')
  })

  it('offers "Automatic" first, then the 21 languages by native name', () => {
    const { container } = render(<LanguageSheet />)
    const names = languageButtons(container).map((r) => r.textContent)
    expect(names).toHaveLength(22)
    expect(names.slice(0, 4)).toEqual(['Automatic', 'Català', 'Čeština', 'Deutsch'])
    expect(names.at(-1)).toBe('繁體中文')
    expect(button(container, 'Automatic').getAttribute('aria-checked')).toBe('true')
  })

  it('choosing a language stores it, marks it and shows its texts', async () => {
    const { container } = render(<LanguageSheet />)
    await act(async () => {
      fireEvent.click(button(container, 'Svenska'))
    })
    expect(localStorage.getItem('marrowleaf.language')).toBe('sv')
    expect(localStorage.getItem('marrowleaf.langExplicit')).toBe('1')
    expect(await screen.findByText('Enhetens stavningskontroll', undefined, { timeout: 10_000 })).toBeTruthy()
    expect(button(container, 'Svenska').getAttribute('aria-checked')).toBe('true')
    expect(button(container, 'Automatiskt').getAttribute('aria-checked')).toBe('false')
  })

  it('the spell-check switch keeps the device preference', () => {
    const { container } = render(<LanguageSheet />)
    const toggle = container.querySelector<HTMLButtonElement>('[role="switch"]')!
    expect(toggle.getAttribute('aria-checked')).toBe('true')
    fireEvent.click(toggle)
    expect(localStorage.getItem('marrowleaf.spellcheck')).toBe('0')
    expect(toggle.getAttribute('aria-checked')).toBe('false')
    fireEvent.click(toggle)
    expect(localStorage.getItem('marrowleaf.spellcheck')).toBe('1')
  })
})
