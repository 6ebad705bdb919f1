// @vitest-environment jsdom
// The quick switcher's module loads when first opened: keys typed while it loads make its query.
import 'fake-indexeddb/auto'
import { cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeAll, describe, expect, it } from 'vitest'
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
