// @vitest-environment jsdom
// The App root on the public website's host (a development host with "apexhost=1").
import { cleanup, render, screen } from '@testing-library/react'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import type { SignInStatus } from './rootRoutes'
import { authContextValue } from '@/test/authContext'
import { installNativeDouble, uninstallNativeDouble } from '@/test/nativeDouble'

let AppRoot: typeof import('./App').AppRoot
let AuthContext: typeof import('@/account/authState').AuthContext
let APP_ORIGIN: string

beforeAll(async () => {
  // The host probes are answered once per page: the address must be set before the modules load.
  history.replaceState(null, '', '/?apexhost=1')
  ;({ AppRoot } = await import('./App'))
  ;({ AuthContext } = await import('@/account/authState'))
  ;({ APP_ORIGIN } = await import('@/lib/demo'))
  await (await import('@/i18n/i18n')).bootLanguage
}, 60_000) // the root's module graph takes a while to transform on a busy machine
beforeEach(() => {
  localStorage.clear()
  sessionStorage.clear()
})
afterEach(() => {
  cleanup()
  uninstallNativeDouble()
})

// Screens arrive as lazily loaded modules, which the test runner transforms on first use.
const ARRIVAL = { timeout: 20_000 }
const screenShown = () => document.querySelector('[data-screen]')?.getAttribute('data-screen')

const renderRoot = (status: SignInStatus) =>
  render(
    <AuthContext.Provider value={authContextValue(status)}>
      <AppRoot />
    </AuthContext.Provider>,
  )

describe('the App root on the website host', { timeout: 30_000 }, () => {
  it('points a signed-in visitor to the application host instead of the workspace', async () => {
    renderRoot('authenticated')
    expect(await screen.findByRole('heading', { name: 'Your notes are in the web app' }, ARRIVAL)).toBeTruthy()
    const link = screen.getByRole('link', { name: 'Open the web app' })
    expect(link.getAttribute('href')).toBe(`${new URL(APP_ORIGIN).origin}/`)
    expect(screen.getByText(`This is the Marrowleaf website. Open the web app at ${new URL(APP_ORIGIN).host} to reach your notes.`)).toBeTruthy()
    expect(document.querySelector('[data-screen="workspace"]')).toBeNull()
  })

  it('shows the onboarding to a signed-out visitor', async () => {
    renderRoot('onboarding')
    await vi.waitFor(() => expect(screenShown()).toBe('onboarding'), ARRIVAL)
  })

  it('never shows the website page in the desktop application', async () => {
    const host = installNativeDouble()
    host.handle('set_tray_mode', () => null)
    host.handle('plugin:updater|check', () => null)
    renderRoot('authenticated')
    await vi.waitFor(() => expect(screenShown()).toBe('workspace'), ARRIVAL)
    expect(screen.queryByRole('link', { name: 'Open the web app' })).toBeNull()
  })

  it('shows the update notice above the screen', async () => {
    const host = installNativeDouble()
    host.handle('set_tray_mode', () => null)
    host.handle('can_self_update', () => true)
    host.handle('plugin:updater|check', () => ({ rid: 7, version: '99.0.0', currentVersion: '0.726.9' }))
    host.handle('plugin:updater|download_and_install', () => null)
    renderRoot('onboarding')
    await vi.waitFor(() => expect(screenShown()).toBe('onboarding'), ARRIVAL)
    await vi.waitFor(() => expect(document.querySelector('[data-update-toast]')).not.toBeNull(), ARRIVAL)
    expect(screen.getByText('Update available')).toBeTruthy()
    expect(screen.getByRole('button', { name: 'Restart' })).toBeTruthy()
    const notice = document.querySelector('[data-update-toast]')!
    const page = document.querySelector('[data-screen]')!
    expect(notice.compareDocumentPosition(page) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy() // rendered first
  })
})
