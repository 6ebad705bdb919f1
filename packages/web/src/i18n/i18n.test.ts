import { describe, expect, it } from 'vitest'
import i18next, { currentLanguage, ensureLanguage, exemptTermFor, isLanguageLoaded, loadLooksTexts } from './i18n'

describe('exemptTermFor', () => {
  it.each([
    ['settings:syncStatus.synced', 'ja', {}],
    ['settings:syncStatus.synced', 'de', { lng: 'en' }],
    ['settings:syncStatus.synced', 'ar', {}],
    ['settings:appearance.modeAuto', 'fr', { lng: 'en' }],
    ['settings:appearance.modeAuto', 'ar-EG', {}],
    ['shell:browseToggle.tags', 'fr', { lng: 'en' }],
    ['shell:browseToggle.tags', 'de', {}],
    ['shell:tagsRail.downloads', 'pt-PT', { lng: 'en' }],
    ['shell:tagsRail.downloads', 'pt-BR', {}],
    ['shell:tagsRail.import', 'nl', { lng: 'en' }],
    ['notes:footer.settings', 'zh-TW', {}],
    ['common:anything', 'de', {}],
  ])('%s in %s', (key, lang, options) => {
    expect(exemptTermFor(key, lang)).toEqual(options)
  })
})

describe('loading languages', () => {
  it('starts with the English files only', () => {
    expect(isLanguageLoaded('en')).toBe(true)
    expect(isLanguageLoaded('de')).toBe(false)
    expect(i18next.hasResourceBundle('en', 'settings')).toBe(true)
    expect(i18next.hasResourceBundle('en', 'looks')).toBe(false)
  })

  it('loads a language once with its own fallback languages, and sk falls back to Czech, then English', async () => {
    await ensureLanguage('sk-SK')
    expect(isLanguageLoaded('sk')).toBe(true)
    expect(isLanguageLoaded('cs')).toBe(true)
    expect(isLanguageLoaded('de')).toBe(false)
    // A text present only in Czech and one present only in English.
    i18next.addResource('cs', 'common', 'onlyCzech', 'jen česky')
    i18next.addResource('en', 'common', 'onlyEnglish', 'English only')
    const t = i18next.getFixedT('sk')
    expect(t('settings:language.automatic')).toBe('Automaticky')
    expect(t('onlyCzech')).toBe('jen česky')
    expect(t('onlyEnglish')).toBe('English only')
  })

  it('interpolates without escaping', async () => {
    await ensureLanguage('de')
    expect(i18next.getFixedT('de')('settings:journals.titlesPreview', { title: '<b>&' })).toBe('Neuer Eintrag: <b>&')
  })

  it('loads the looks texts only when asked', async () => {
    await i18next.changeLanguage('de')
    expect(currentLanguage()).toBe('de')
    expect(i18next.hasResourceBundle('de', 'looks')).toBe(false)
    await loadLooksTexts()
    expect(i18next.hasResourceBundle('de', 'looks')).toBe(true)
    expect(i18next.hasResourceBundle('en', 'looks')).toBe(true)
  })
})

describe('formatting inside texts', () => {
  it('keeps Latin digits in Arabic', async () => {
    // ar-EG writes Arabic-Indic digits by default.
    i18next.addResource('ar-EG', 'common', 'countProbe', 'العدد {{n, number}}')
    expect(i18next.getFixedT('ar-EG')('countProbe', { n: 1234.5 })).toMatch(/^العدد 1[,٬]?234[.٫]5$/)
  })
})
