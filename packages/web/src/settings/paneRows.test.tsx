// @vitest-environment jsdom
// Every listed pane, in each of its tabs, marks one row per registry entry of that tab, so a
// search hit always has a row to scroll to.
import { act, cleanup, render } from '@testing-library/react'
import { type ReactNode, Suspense } from 'react'
import { afterEach, describe, expect, it } from 'vitest'
import '@/i18n/i18n'
import { AboutModal } from '@/shell/AboutModal'
import { SecurityModal, type SecurityTab } from '@/security/SecurityModal'
import { HotkeysPane } from '@/workspace/HotkeysPane'
import { installNativeDouble, uninstallNativeDouble } from '@/test/nativeDouble'
import AppearanceSheet from './AppearanceSheet'
import DatePane from './DatePane'
import { LanguageSheet } from './LanguageSheet'
import { SETTING_ENTRIES, type SectionId, entryShown } from './registry'
import { listedSections, tabListed } from './sections'
import '@/shell/settingsPanes'
import { AuthContext } from '@/account/authState'
import { TwoFactorTab } from '@/account/TwoFactorTab'
import { authContextValue } from '@/test/authContext'

const LINUX = { keyboard: true, paneLayout: true, realAccount: true, desktopApp: true, captureBlock: false, extension: false, extensionAccount: false }
const PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about'

const PANES: [SectionId, string | undefined, () => ReactNode][] = [
  // The desktop build's rows (app size, tray) come with the host.
  ['design', undefined, () => (installNativeDouble(), <AppearanceSheet pane="design" />)],
  ['editor', undefined, () => <AppearanceSheet pane="editor" />],
  ['editor', 'behavior', () => (installNativeDouble(), <AppearanceSheet pane="editor" initialTab="behavior" />)],
  ['formatBar', undefined, () => <AppearanceSheet pane="formatBar" />],
  ['lists', undefined, () => <AppearanceSheet pane="lists" />],
  ['lists', 'sidebar', () => <AppearanceSheet pane="lists" initialTab="sidebar" />],
  ['date', 'format', () => <DatePane />],
  ['language', undefined, () => <LanguageSheet />],
  ['hotkeys', 'typing', () => <HotkeysPane />],
  ...(['pin', 'biometric', 'phrase'] as SecurityTab[]).map((tab): [SectionId, string, () => ReactNode] => [
    'security', tab, () => <SecurityModal embedded phrase={PHRASE} accountKey={'a'.repeat(64)} defaultTab={tab} onClose={() => {}} />,
  ]),
  ['security', 'twoFactor', () => (
    <AuthContext.Provider value={authContextValue('authenticated')}>
      <SecurityModal embedded phrase={PHRASE} accountKey={'a'.repeat(64)} defaultTab="twofa" twoFactorTab={<TwoFactorTab />} onClose={() => {}} />
    </AuthContext.Provider>
  )],
  ['about', 'about', () => <AboutModal embedded initialTab="about" onClose={() => {}} />],
  ['about', 'rating', () => <AboutModal embedded initialTab="rating" onClose={() => {}} />],
]

// Rows a pane draws only in a state other than a fresh device's: a PIN to remove, the app lock
// on, the phrase revealed.
const STATE_ROWS = new Set(['security.removePin', 'security.relockAfter', 'security.copyPhrase', 'security.qrCode'])

describe('listed panes and their rows', () => {
  afterEach(() => {
    cleanup()
    uninstallNativeDouble()
  })

  it('lists the sections with a pane or an address, in the table order', () => {
    expect(listedSections().map((s) => s.id)).toEqual(['design', 'editor', 'formatBar', 'lists', 'date', 'security', 'hotkeys', 'about', 'help', 'language'])
  })

  it.each(PANES)('%s (%s): one data-setting element per entry', async (section, tab, pane) => {
    const { container } = render(<Suspense fallback={null}>{pane()}</Suspense>)
    await act(async () => {})
    const wanted = SETTING_ENTRIES.filter(
      (e) => e.section === section && !e.isSection && entryShown(e, LINUX) && (e.tab ?? undefined) === tab && tabListed(section, e.tab, e.id) && !STATE_ROWS.has(e.id),
    )
    expect(wanted.length).toBeGreaterThan(0)
    const counts = Object.fromEntries(wanted.map((e) => [e.id, container.querySelectorAll(`[data-setting="${e.id}"]`).length]))
    expect(counts).toEqual(Object.fromEntries(wanted.map((e) => [e.id, 1])))
  })

  it('the capture block row is not drawn where capture cannot be blocked', async () => {
    const { container } = render(<SecurityModal embedded phrase={PHRASE} defaultTab="biometric" onClose={() => {}} />)
    await act(async () => {})
    expect(container.querySelector('[data-setting="security.blockCapture"]')).toBeNull()
  })
})
