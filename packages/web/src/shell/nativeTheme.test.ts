// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest'
import { setThemeMode } from '@/looks/theme'
import { installNativeDouble, uninstallNativeDouble } from '@/test/nativeDouble'
import { THEME_EVENT, startNativeTheme } from './nativeTheme'

afterEach(() => uninstallNativeDouble())

describe('the native widgets\u2019 colour mode', () => {
  it('tells the host the mode at start and on each change, once per mode, "auto" while the system decides', async () => {
    setThemeMode('dark')
    const host = installNativeDouble()
    const sent = () =>
      host
        .callsOf('plugin:event|emit')
        .map((c) => c.args as { event: string; payload: unknown })
        .filter((a) => a.event === THEME_EVENT)
        .map((a) => a.payload)
    startNativeTheme()
    await vi.waitFor(() => expect(sent()).toEqual(['dark']))
    setThemeMode('light')
    await vi.waitFor(() => expect(sent()).toEqual(['dark', 'light']))
    // Changes of the looks that keep the mode tell nothing.
    setThemeMode('light')
    setThemeMode('auto')
    await vi.waitFor(() => expect(sent()).toEqual(['dark', 'light', 'auto']))
    setThemeMode('dark')
    await vi.waitFor(() => expect(sent()).toEqual(['dark', 'light', 'auto', 'dark']))
    setThemeMode('auto')
  })
})
