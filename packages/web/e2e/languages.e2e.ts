// Language choice in Chromium: right-to-left Arabic, languages fetched on
// demand, language paths, and "Automatic". The language settings are reached
// through the developer catalogue, which shows them in demo mode.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { type AppPage, type Harness, startHarness } from './harness'

let h: Harness
beforeAll(async () => {
  h = await startHarness()
})
afterAll(async () => {
  await h?.close()
})

const CATALOG = '?demo=1#ui-catalog'
const LANGUAGE_KEYS = ['marrowleaf.language', 'marrowleaf.langExplicit']
/** The two stored language keys (other boot steps may store their own). */
const languageStorage = async (app: AppPage) =>
  Object.fromEntries(Object.entries(await app.storage()).filter(([k]) => LANGUAGE_KEYS.includes(k)))

const htmlLang = (app: AppPage) => app.page.evaluate(() => [document.documentElement.lang, document.documentElement.dir])
const languageButton = (app: AppPage, name: string) =>
  app.page.locator('[data-setting="language.language"]').getByRole('radio', { name, exact: true })
const choose = (app: AppPage, name: string) => languageButton(app, name).click()
/** Namespaces of the translation files of a language that the page fetched. */
const localeFiles = (app: AppPage, lang: string) =>
  app.requests.flatMap((p) => new RegExp(`^/assets/locale-${lang}-([A-Za-z]+)-[^/]+\\.js$`).exec(p)?.[1] ?? [])

describe('languages', () => {
  it('Arabic lays the page out right to left and keeps Latin digits', async () => {
    // An Egyptian system locale writes Arabic-Indic digits unless told otherwise.
    const app = await h.open(`/${CATALOG}`, { locale: 'ar-EG', storage: { 'marrowleaf.language': 'en', 'marrowleaf.langExplicit': '1' } })
    await expect.poll(() => htmlLang(app)).toEqual(['en', 'ltr'])
    await choose(app, 'العربية')
    await expect.poll(() => htmlLang(app)).toEqual(['ar', 'rtl'])
    await expect.poll(() => languageButton(app, 'تلقائي').isVisible()).toBe(true)
    const example = (await app.page.locator('[data-ml-example="date"]').textContent()) ?? ''
    expect(example).toMatch(/^اليوم: .*\d{4}/)
    expect(example).not.toMatch(/[\u0660-\u0669\u06f0-\u06f9]/)
    expect(await languageStorage(app)).toMatchObject({ 'marrowleaf.language': 'ar', 'marrowleaf.langExplicit': '1' })
    await app.close()
  })

  it('German is fetched only when chosen: its 16 files, not the looks texts', async () => {
    const app = await h.open(`/${CATALOG}`)
    expect(localeFiles(app, 'de')).toEqual([])
    await choose(app, 'Deutsch')
    await expect.poll(() => htmlLang(app)).toEqual(['de', 'ltr'])
    await expect.poll(() => app.page.getByText('Rechtschreibprüfung des Geräts').isVisible()).toBe(true)
    expect(new Set(localeFiles(app, 'de'))).toEqual(
      new Set(['auth', 'billing', 'common', 'editor', 'helpQuestions', 'importExport', 'landing', 'media', 'notes',
        'notesChrome', 'quickAdd', 'security', 'settings', 'shell', 'stats', 'trackers']),
    )
    expect(app.requests.filter((p) => /looks|settingsSearch/.test(p))).toEqual([])
    // No other language was fetched on the way.
    expect(app.requests.filter((p) => p.startsWith('/assets/locale-') && !p.startsWith('/assets/locale-de-'))).toEqual([])
    await app.close()
  })

  it.each([
    ['"/tw" over a stored French choice', '/tw', { 'marrowleaf.language': 'fr', 'marrowleaf.langExplicit': '1' }, 'de-DE', 'zh-TW', '自動'],
    ['"/tw/help" with nothing stored', '/tw/help', {}, 'de-DE', 'zh-TW', '自動'],
    ['the stored choice', '/', { 'marrowleaf.language': 'fr', 'marrowleaf.langExplicit': '1' }, 'de-DE', 'fr', 'Automatique'],
    ['the browser language, normalised', '/', {}, 'pt-BR', 'pt-BR', 'Automático'],
    ['a Kazakh browser gets Russian', '/', {}, 'kk-KZ', 'ru', 'Автоматически'],
  ])('starts in %s without touching storage', async (_, path, storage, locale, lang, automatic) => {
    const app = await h.open(`${path}${CATALOG}`, { storage, locale })
    await expect.poll(() => htmlLang(app)).toEqual([lang, 'ltr'])
    await expect.poll(() => languageButton(app, automatic).isVisible()).toBe(true)
    expect(await languageStorage(app)).toEqual(storage)
    await app.close()
  })

  it('"Automatic" removes both stored keys and follows the browser', async () => {
    const app = await h.open(`/${CATALOG}`, { locale: 'fr-FR', storage: { 'marrowleaf.language': 'de', 'marrowleaf.langExplicit': '1' } })
    await expect.poll(() => htmlLang(app)).toEqual(['de', 'ltr'])
    await expect.poll(() => languageButton(app, 'Deutsch').getAttribute('aria-checked')).toBe('true')
    await choose(app, 'Automatisch')
    await expect.poll(() => htmlLang(app)).toEqual(['fr', 'ltr'])
    await expect.poll(() => languageButton(app, 'Automatique').getAttribute('aria-checked')).toBe('true')
    expect(await languageStorage(app)).toEqual({})
    await app.close()
  })

  it('a language whose files cannot be fetched leaves the previous one in place', async () => {
    const app = await h.open(`/${CATALOG}`)
    await app.page.route('**/assets/locale-it-*', (route) => route.abort())
    await choose(app, 'Italiano')
    await expect.poll(() => app.requests.filter((p) => p.startsWith('/assets/locale-it-')).length).toBeGreaterThan(0)
    await choose(app, 'Deutsch') // a later choice still works
    await expect.poll(() => htmlLang(app)).toEqual(['de', 'ltr'])
    await app.page.route('**/assets/locale-ja-*', (route) => route.abort())
    await choose(app, '日本語')
    await expect.poll(() => app.requests.filter((p) => p.startsWith('/assets/locale-ja-')).length).toBeGreaterThan(0)
    await expect.poll(() => app.page.getByText('Rechtschreibprüfung des Geräts').isVisible()).toBe(true)
    expect(await htmlLang(app)).toEqual(['de', 'ltr'])
    await app.close()
  })

  it('in the desktop application the translation report opens through the opener', async () => {
    const app = await h.open(`/${CATALOG}`, { native: true })
    await app.page.getByRole('link', { name: 'Report a translation mistake' }).click()
    await expect
      .poll(async () => (await app.nativeCalls()).filter((c) => c.cmd === 'plugin:opener|open_url'))
      .toEqual([{ cmd: 'plugin:opener|open_url', args: { url: expect.stringMatching(/^https:\/\/.*\/issues\/new\?template=translation\.yml$/) } }])
    await app.close()
  })
})
