// @vitest-environment jsdom
// The appearance panes: every row carries its settings-search id; the tray row only on the desktop.
import { cleanup, render } from '@testing-library/react'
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
    ['design', ['appearance.mode', 'appearance.theme', 'appearance.customThemes', 'appearance.tintNotes']],
    ['editor', ['appearance.textSize', 'appearance.lineSpacing', 'appearance.noteFont', 'appearance.contentWidth', 'appearance.editor', 'appearance.invisibles',
      'appearance.copyFormat', 'appearance.pasteFormat', 'appearance.linkModifier', 'appearance.typedSymbols', 'appearance.confirmTrash', 'appearance.taskConfetti', 'appearance.sinkChecked']],
    ['lists', ['appearance.startView', 'appearance.view', 'appearance.spaces', 'appearance.openInTabs', 'appearance.favicons', 'appearance.sidebar']],
  ] as const)('the %s pane holds its rows', (pane, expected) => {
    render(<AppearanceSheet pane={pane} />)
    expect(ids()).toEqual(expect.arrayContaining([...expected]))
    expect(ids()).not.toContain('appearance.tray')
  })

  it('the desktop application adds the tray row, and the app size where it can zoom', async () => {
    installNativeDouble()
    render(<AppearanceSheet pane="editor" />)
    expect(ids()).toContain('appearance.tray')
    cleanup()
    const { canZoom } = await import('@/looks/appZoom')
    render(<AppearanceSheet pane="design" />)
    expect(ids().includes('appearance.appZoom')).toBe(canZoom())
  })
})
