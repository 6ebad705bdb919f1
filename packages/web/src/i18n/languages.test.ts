// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest'
import i18next from './i18n'
import { LANGUAGES, languageChoice, languageExplicit, setLanguageChoice, sortLanguages } from './languages'

describe('languages', () => {
  beforeEach(() => localStorage.clear())

  it('lists the 21 languages in their fixed order', () => {
    expect(LANGUAGES).toHaveLength(21)
    expect(LANGUAGES.slice(0, 3).map((l) => l.code)).toEqual(['en', 'de', 'fr'])
    expect(LANGUAGES.at(-1)).toEqual({ code: 'pt-BR', name: 'Português (BR)' })
  })

  it('sorts by native name with English collation', () => {
    expect(sortLanguages(['ja', 'ru', 'en', 'cs', 'ca', 'ar', 'de'])).toEqual(['ca', 'cs', 'de', 'en', 'ru', 'ar', 'ja'])
  })

  it('stores an explicit choice and switches, and "system" forgets it', async () => {
    await setLanguageChoice('pt-br')
    expect(localStorage.getItem('marrowleaf.language')).toBe('pt-BR')
    expect(languageExplicit()).toBe(true)
    expect(languageChoice()).toBe('pt-BR')
    expect(i18next.language).toBe('pt-BR')
    expect(document.documentElement.lang).toBe('pt-BR')
    await setLanguageChoice('ar')
    expect(document.documentElement.dir).toBe('rtl')
    await setLanguageChoice('system')
    expect(localStorage.length).toBe(0)
    expect(languageChoice()).toBe('system')
    expect(i18next.language).toBe('en') // jsdom's browser language
    expect(document.documentElement.dir).toBe('ltr')
  })

  it('a stored language without the explicit flag counts as following the system', () => {
    localStorage.setItem('marrowleaf.language', 'de')
    expect(languageChoice()).toBe('system')
  })
})
