import { describe, expect, it } from 'vitest'
import { formatLanguageTag, helpPath, initialLanguage, languageFromPath, normaliseLanguage } from './languageTags'

describe('normaliseLanguage', () => {
  it.each([
    ['pt-BR', 'pt-BR'],
    ['pt-br', 'pt-BR'],
    ['pt', 'pt-PT'],
    ['pt-AO', 'pt-PT'],
    ['zh-CN', 'en'],
    ['zh', 'en'],
    ['zh-HK', 'zh-TW'],
    ['zh-Hant-HK', 'zh-TW'],
    ['zh-tw', 'zh-TW'],
    ['zh-MO', 'zh-TW'],
    ['kk-KZ', 'ru'],
    ['kk', 'ru'],
    ['sk-SK', 'sk'],
    ['de-AT', 'de'],
    [' AR ', 'ar'],
    ['', 'en'],
    ['   ', 'en'],
    ['garbage', 'en'],
    ['xx-YY', 'en'],
  ])('%j → %s', (tag, code) => {
    expect(normaliseLanguage(tag)).toBe(code)
  })
})

describe('languageFromPath', () => {
  it.each([
    ['/tw/help', 'zh-TW'],
    ['/TW', 'zh-TW'],
    ['/br', 'pt-BR'],
    ['/pt/', 'pt-PT'],
    ['/de', 'de'],
    ['/', null],
    ['/help', null],
    ['/pt-br', null],
    ['/zh-TW', null],
  ])('%s → %s', (path, code) => {
    expect(languageFromPath(path)).toBe(code)
  })

  it('help pages: English at the root, others under their path', () => {
    expect(helpPath('en')).toBe('/help')
    expect(helpPath('zh-TW')).toBe('/tw/help')
  })
})

describe('initial language', () => {
  it.each([
    ['the path wins over everything', '/tw', 'de', 'fr-FR', 'zh-TW'],
    ['then the stored choice', '/', 'de', 'fr-FR', 'de'],
    ['a stored tag is normalised', '/notes', 'pt', 'fr-FR', 'pt-PT'],
    ['then the browser', '/', null, 'kk-KZ', 'ru'],
    ['a path that names no language is ignored', '/burn', null, 'sk-SK', 'sk'],
    ['nothing at all', '/', null, undefined, 'en'],
  ])('%s', (_, path, stored, browser, expected) => {
    expect(initialLanguage(path, stored, browser)).toBe(expected)
  })
})

describe('formatLanguageTag', () => {
  it.each([
    ['ar', 'ar-u-nu-latn'],
    ['ar-EG', 'ar-EG-u-nu-latn'],
    ['ar-u-nu-latn', 'ar-u-nu-latn'],
    ['de-DE', 'de-DE'],
    ['arn', 'arn'],
  ])('%s → %s', (code, tag) => {
    expect(formatLanguageTag(code)).toBe(tag)
  })
})
