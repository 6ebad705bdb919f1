// @vitest-environment jsdom
import i18next from 'i18next'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { bootLanguage, ensureLanguage } from '@/i18n/i18n'
import { installNativeDouble, uninstallNativeDouble } from '@/test/nativeDouble'
import { MENU_TEXTS_EVENT, MENU_TEXT_KEYS, startNativeMenuTexts } from './nativeMenu'

beforeAll(async () => {
  await bootLanguage
  await ensureLanguage('de')
  await i18next.changeLanguage('en')
})
afterEach(() => uninstallNativeDouble())

describe('the native menu texts', () => {
  it('tells the host the labels at start and in each new language', async () => {
    const host = installNativeDouble()
    const sent = () =>
      host
        .callsOf('plugin:event|emit')
        .map((c) => c.args as { event: string; payload: Record<string, string> })
        .filter((a) => a.event === MENU_TEXTS_EVENT)
        .map((a) => a.payload)
    startNativeMenuTexts()
    await vi.waitFor(() => expect(sent()).toHaveLength(1))
    expect(Object.keys(sent()[0]).sort()).toEqual([...MENU_TEXT_KEYS].sort())
    expect(sent()[0]).toMatchObject({ about: 'About Marrowleaf', edit: 'Edit', closeWindow: 'Close Window' })
    await i18next.changeLanguage('de')
    await vi.waitFor(() => expect(sent()).toHaveLength(2))
    expect(sent()[1]).toMatchObject({ about: 'Über Marrowleaf', edit: 'Bearbeiten', closeWindow: 'Fenster schließen' })
    await i18next.changeLanguage('en')
  })
})
