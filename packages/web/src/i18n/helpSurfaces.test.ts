import { describe, expect, it } from 'vitest'
import { HELP_SURFACES, helpArticles } from './helpSurfaces'
import i18next, { ensureLanguage } from '@/i18n/i18n'

describe('help surfaces', () => {
  it('link to the help path of the current language', async () => {
    expect(helpArticles('restore').map((a) => a.href)).toEqual(['/help/restore-backup', '/help/backup-strategy'])
    await ensureLanguage('zh-TW')
    await i18next.changeLanguage('zh-TW')
    expect(helpArticles('language')[0].href).toBe('/tw/help/translation-quality')
    await i18next.changeLanguage('en')
  })

  it('every article has an English title', () => {
    for (const slugs of Object.values(HELP_SURFACES))
      for (const slug of slugs) expect(i18next.exists(`helpQuestions:${slug}`, { lng: 'en' }), slug).toBe(true)
  })
})
