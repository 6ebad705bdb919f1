// @vitest-environment jsdom
// A build configured with another sync service leaves updating to whoever ships it.
import { act, cleanup, render } from '@testing-library/react'
import { afterEach, expect, it, vi } from 'vitest'
import { isOwnSyncHost } from '@/lib/demo'
import { installNativeDouble, uninstallNativeDouble } from '@/test/nativeDouble'
import { UpdateNotices } from './UpdateNotices'
import { CHECK_INTERVAL_MS } from './desktopUpdates'

// Runs before the imports above are evaluated.
vi.hoisted(() => vi.stubEnv('VITE_SYNC_ORIGIN', 'https://sync.example.org'))

afterEach(() => {
  cleanup()
  uninstallNativeDouble()
  vi.useRealTimers()
})

it('the desktop does not ask the updater', async () => {
  expect(isOwnSyncHost()).toBe(false)
  vi.useFakeTimers()
  const native = installNativeDouble({ answers: { can_self_update: true, 'plugin:updater|check': null } })
  const view = render(<UpdateNotices />)
  await act(async () => {
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS)
    window.dispatchEvent(new Event('focus'))
  })
  expect(native.calls.map((c) => c.cmd)).not.toContain('plugin:updater|check')
  expect(native.calls.map((c) => c.cmd)).not.toContain('can_self_update')
  expect(view.container.innerHTML).toBe('')
})
