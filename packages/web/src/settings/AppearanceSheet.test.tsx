// @vitest-environment jsdom
// The appearance panes: every row carries its settings-search id; the tray row only on the desktop.
import { cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeAll, describe, expect, it } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { installNativeDouble, uninstallNativeDouble } from '@/test/nativeDouble'
import AppearanceSheet from './AppearanceSheet'

beforeAll(async () => {
  await bootLanguage
})
afterEach(() => {
  cleanup()
  uninstallNativeDouble()
})

const ids = () => [...document.querySelectorAll('[data-setting]')].map((e) => e.getAttribute('data-setting'))

describe('AppearanceSheet', () => {
  it.each([
    ['design', undefined, ['appearance.mode', 'appearance.theme', 'appearance.customThemes', 'appearance.tintNotes']],
    ['editor', undefined, ['appearance.textSize', 'appearance.lineSpacing', 'appearance.noteFont', 'appearance.contentWidth', 'appearance.editor', 'appearance.invisibles']],
    ['editor', 'behavior', ['appearance.copyFormat', 'appearance.pasteFormat', 'appearance.linkModifier', 'appearance.typedSymbols', 'appearance.confirmTrash', 'appearance.taskConfetti', 'appearance.sinkChecked']],
    ['lists', undefined, ['appearance.startView', 'appearance.view', 'appearance.openInTabs', 'appearance.favicons']],
    ['lists', 'sidebar', ['appearance.spaces', 'appearance.sidebar']],
    ['formatBar', undefined, ['appearance.formatBar']],
  ] as const)('the %s pane (tab %s) holds exactly its rows', (pane, tab, expected) => {
    render(<AppearanceSheet pane={pane} initialTab={tab} />)
    expect(ids().filter((id) => id !== 'appearance.appZoom').sort()).toEqual([...expected].sort())
  })

  it('a tab button shows the other tab\'s rows', () => {
    render(<AppearanceSheet pane="editor" />)
    expect(ids()).not.toContain('appearance.copyFormat')
    fireEvent.click(screen.getByRole('tab', { name: 'Behavior' }))
    expect(ids()).toContain('appearance.copyFormat')
    expect(ids()).not.toContain('appearance.textSize')
  })

  it('the desktop application adds the tray row, and the app size where it can zoom', async () => {
    installNativeDouble()
    render(<AppearanceSheet pane="editor" initialTab="behavior" />)
    expect(ids()).toContain('appearance.tray')
    cleanup()
    const { canZoom } = await import('@/looks/appZoom')
    render(<AppearanceSheet pane="design" />)
    expect(ids().includes('appearance.appZoom')).toBe(canZoom())
  })
})
