// @vitest-environment jsdom
// The quick switcher's module loads when first opened: keys typed while it loads make its query.
import 'fake-indexeddb/auto'
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { loadedQuickSwitcher } from '@/frame/startupWork'
import { WorkspaceFrame } from '@/frame/WorkspaceFrame'
import { createWorkspaceStore } from './workspaceStore'

beforeAll(async () => {
  await bootLanguage
  window.innerWidth = 1600
  window.innerHeight = 900
})
afterEach(cleanup)

describe('quick switcher loading', () => {
  it('keeps the keys typed while its module loads for its query, away from the page', async () => {
    const store = createWorkspaceStore()
    render(<WorkspaceFrame store={store} sidebar={<div />} list={<input aria-label="list search" />} editor={<div />} toast={null} onToastDone={() => {}} />)
    const search = screen.getByLabelText('list search') as HTMLInputElement
    search.focus()
    expect(loadedQuickSwitcher()).toBeNull()
    fireEvent.keyDown(search, { key: 'k', code: 'KeyK', ctrlKey: true })
    for (const key of ['>', 'd', 'e', 'x', 'Backspace', 'l']) fireEvent.keyDown(search, { key })
    expect(search.value).toBe('')
    const input = (await screen.findByTestId('quick-switcher-input')) as HTMLInputElement
    expect(input.value).toBe('>del')
  })
})

describe('quick switcher loading, an Enter pressed before it shows', () => {
  it('acts on the query typed once it shows, instead of the page behind it taking the Enter', async () => {
    vi.resetModules()
    const { WorkspaceFrame: Frame } = await import('@/frame/WorkspaceFrame')
    const { loadedQuickSwitcher: loaded } = await import('@/frame/startupWork')
    const { createWorkspaceStore: makeStore } = await import('./workspaceStore')
    const { SettingsHost } = await import('@/settings/SettingsHost')
    const behind = vi.fn()
    render(<Frame settingsHost={SettingsHost} store={makeStore()} sidebar={<div />} list={<input aria-label="list search" onKeyDown={(e) => e.key === 'Enter' && behind()} />} editor={<div />} toast={null} onToastDone={() => {}} />)
    const search = screen.getByLabelText('list search')
    search.focus()
    expect(loaded()).toBeNull()
    fireEvent.keyDown(search, { key: 'k', code: 'KeyK', ctrlKey: true })
    for (const key of '>keyboard shortc') fireEvent.keyDown(search, { key })
    fireEvent.keyDown(search, { key: 'Enter' })
    expect(behind).not.toHaveBeenCalled()
    // The palette ran the command on its best row (the shortcut sheet, alone in the settings window) and closed.
    const dialog = await screen.findByRole('dialog', { name: 'Settings' })
    expect(await within(dialog).findByTestId('hotkeys-pane', undefined, { timeout: 5_000 })).toBeTruthy()
    expect(dialog.querySelector('[data-solo="1"]')).not.toBeNull()
    expect(screen.queryByTestId('quick-switcher-input')).toBeNull()
  })
})
