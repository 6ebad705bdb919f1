// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import i18next from '../i18n'
import { LanguageSheet } from './LanguageSheet'

describe('LanguageSheet', () => {
  beforeEach(() => localStorage.clear())
  afterEach(async () => {
    cleanup()
    await i18next.changeLanguage('en')
  })

  it('offers "Automatic" first, then the 21 languages by native name', () => {
    render(<LanguageSheet />)
    const group = screen.getByRole('radiogroup', { name: 'Language' })
    const names = within(group).getAllByRole('radio').map((r) => r.textContent)
    expect(names).toHaveLength(22)
    expect(names.slice(0, 4)).toEqual(['Automatic', 'Català', 'Čeština', 'Deutsch'])
    expect(names.at(-1)).toBe('繁體中文')
    expect(within(group).getByRole('radio', { name: 'Automatic' }).getAttribute('aria-checked')).toBe('true')
  })

  it('choosing a language stores it, marks it and shows its texts', async () => {
    render(<LanguageSheet />)
    await act(async () => {
      fireEvent.click(screen.getByRole('radio', { name: 'Svenska' }))
    })
    expect(localStorage.getItem('marrowleaf.language')).toBe('sv')
    expect(localStorage.getItem('marrowleaf.langExplicit')).toBe('1')
    expect(await screen.findByText('Enhetens stavningskontroll')).toBeTruthy()
    expect(screen.getByRole('radio', { name: 'Svenska' }).getAttribute('aria-checked')).toBe('true')
    expect(screen.getByRole('radio', { name: 'Automatiskt' }).getAttribute('aria-checked')).toBe('false')
  })

  it('the spell-check switch keeps the device preference', () => {
    render(<LanguageSheet />)
    const toggle = screen.getByRole('switch', { name: 'Device spell check' })
    expect(toggle.getAttribute('aria-checked')).toBe('true')
    fireEvent.click(toggle)
    expect(localStorage.getItem('marrowleaf.spellcheck')).toBe('0')
    expect(toggle.getAttribute('aria-checked')).toBe('false')
    fireEvent.click(toggle)
    expect(localStorage.getItem('marrowleaf.spellcheck')).toBe('1')
  })
})
