// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import i18next, { ensureLanguage } from '@/i18n/i18n'
import { helpPath } from '@/i18n/languageTags'
import { createWorkspaceStore } from '@/workspace/workspaceStore'
import { SettingsHost } from './SettingsHost'

const opened = vi.hoisted(() => [] as string[])
vi.mock('@/lib/openExternal', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/lib/openExternal')>()),
  openExternal: (address: string) => {
    opened.push(address)
    return Promise.resolve()
  },
}))

describe('SettingsHost', () => {
  afterEach(async () => {
    cleanup()
    opened.length = 0
    await i18next.changeLanguage('en')
  })

  it('Help opens the help center of the language chosen while the window is open', async () => {
    Object.defineProperty(window, 'innerWidth', { configurable: true, value: 1_280 })
    const store = createWorkspaceStore()
    render(<SettingsHost store={store} />)
    act(() => store.openSettings({ section: 'language' }))
    const help = await screen.findByRole('button', { name: 'Help' }, { timeout: 10_000 })
    fireEvent.click(help)
    expect(opened.at(-1)).toMatch(new RegExp(`${helpPath('en')}$`))
    await act(async () => {
      await ensureLanguage('de')
      await i18next.changeLanguage('de')
    })
    fireEvent.click(document.querySelector('[data-section="help"]')!)
    expect(opened.at(-1)).toMatch(new RegExp(`${helpPath('de')}$`))
    expect(screen.getByTestId('settings-window')).toBeTruthy()
  })
})
