// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { type MockInstance, afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import '@/i18n/i18n'
import { installNativeDouble, type NativeDouble, uninstallNativeDouble } from '@/test/nativeDouble'
import { CHECK_INTERVAL_MS } from './desktopUpdates'
import { UpdateNotices } from './UpdateNotices'
import { SNOOZE_MS, resetUpdateInfo } from './updateInfo'
import { FIRST_POLL_MS, POLL_INTERVAL_MS } from './versionPoll'
import { APP_VERSION } from '@/lib/version'

// Versions around the running one, so the cases outlive a release.
const [MAJOR, MINOR] = APP_VERSION.split('.').map(Number)
const SAME = APP_VERSION
const OLDER = `${MAJOR}.${MINOR - 1}.9`
const NEWER = `${MAJOR}.${MINOR + 1}.0`
const NEWER_STILL = `${MAJOR}.${MINOR + 2}.0`

const T0 = Date.UTC(2026, 11, 15, 9, 0, 0)
const HOUR = 3_600_000

const toast = () => screen.queryByRole('status')
/** Waits, moving the fake clock on in small steps and letting React render, until the condition holds. */
async function until(condition: () => void): Promise<void> {
  for (let step = 0; step < 200; step++) {
    try {
      condition()
      return
    } catch {
      await act(() => vi.advanceTimersByTimeAsync(5))
    }
  }
  condition()
}
const focusWindow = () => act(async () => void window.dispatchEvent(new Event('focus')))
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms))

let warn: MockInstance<typeof console.warn>

beforeEach(() => {
  localStorage.clear()
  resetUpdateInfo()
  vi.useFakeTimers()
  vi.setSystemTime(T0)
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  cleanup()
  uninstallNativeDouble()
  vi.useRealTimers()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('on the desktop', () => {
  let native: NativeDouble
  let offered: string | null

  beforeEach(() => {
    offered = null
    native = installNativeDouble({ answers: { can_self_update: true, is_scoop_install: false } })
    native.handle('plugin:updater|check', () => (offered ? { rid: 1, version: offered, currentVersion: SAME } : null))
    native.handle('plugin:updater|download_and_install', () => null)
  })

  const checks = () => native.callsOf('plugin:updater|check').length

  it('installs an update, offers the restart and relaunches 1.5 seconds after the page flushed', async () => {
    offered = '1.2.0'
    const flushed = vi.fn()
    window.addEventListener('beforeunload', flushed)
    render(<UpdateNotices />)
    await until(() => expect(toast()).not.toBeNull())
    expect(toast()!.textContent).toContain('Update available')
    expect(toast()!.textContent).toContain('v1.2.0')
    expect(native.callsOf('plugin:updater|download_and_install')).toHaveLength(1)

    fireEvent.click(screen.getByRole('button', { name: 'Changelog' }))
    await until(() => expect(native.opened).toEqual(['https://marrowleaf.app/changelog']))

    fireEvent.click(screen.getByRole('button', { name: 'Restart' }))
    fireEvent.click(screen.getByRole('button', { name: 'Restart' }))
    expect(flushed).toHaveBeenCalledTimes(1)
    await advance(1_499)
    expect(native.callsOf('plugin:process|restart')).toHaveLength(0)
    await advance(1)
    expect(native.callsOf('plugin:process|restart')).toHaveLength(1)
    window.removeEventListener('beforeunload', flushed)
  })

  it('checks no more after the restart was offered, even when dismissed', async () => {
    offered = '1.2.0'
    render(<UpdateNotices />)
    await until(() => expect(toast()).not.toBeNull())
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }))
    expect(toast()).toBeNull()
    expect(localStorage.getItem('marrowleaf.updateSnooze')).toBeNull()
    await advance(CHECK_INTERVAL_MS)
    await focusWindow()
    await advance(CHECK_INTERVAL_MS)
    await focusWindow()
    expect(checks()).toBe(1)
  })

  it('repeats a check on focus only after 12 hours', async () => {
    render(<UpdateNotices />)
    await until(() => expect(checks()).toBe(1))
    await advance(12 * HOUR)
    await focusWindow()
    await advance(60_000)
    await focusWindow()
    expect(checks()).toBe(2)
    await advance(12 * HOUR)
    await focusWindow()
    expect(checks()).toBe(3)
    expect(toast()).toBeNull()
  })

  it('a dismissed download notice stays away for 48 hours while a newer version shows at once', async () => {
    native.handle('can_self_update', () => false)
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{}')))
    offered = '1.2.0'
    render(<UpdateNotices />)
    await until(() => expect(screen.queryByRole('button', { name: 'Download' })).not.toBeNull())
    fireEvent.click(screen.getByRole('button', { name: 'Download' }))
    await until(() => expect(native.opened).toEqual(['https://marrowleaf.app/en#downloads']))
    const dismissedAt = Date.now()
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }))
    expect(toast()).toBeNull()
    expect(JSON.parse(localStorage.getItem('marrowleaf.updateSnooze')!)).toEqual({ version: '1.2.0', until: dismissedAt + SNOOZE_MS })

    await advance(CHECK_INTERVAL_MS)
    await focusWindow()
    await until(() => expect(checks()).toBe(2))
    await advance(0)
    expect(toast()).toBeNull()

    offered = '1.2.1'
    await advance(CHECK_INTERVAL_MS)
    await focusWindow()
    await until(() => expect(toast()?.textContent).toContain('v1.2.1'))
    expect(checks()).toBe(3)
  })

  it('a failed check logs and shows nothing', async () => {
    native.handle('plugin:updater|check', () => {
      throw 'the updater plugin is not available in this build'
    })
    render(<UpdateNotices />)
    await until(() => expect(warn).toHaveBeenCalledWith('[updater] update check failed', 'the updater plugin is not available in this build'))
    await advance(0)
    expect(toast()).toBeNull()
  })

  it('never polls the web version file', async () => {
    const fetchMock = vi.fn(async () => new Response('{"version":"9.0.0"}'))
    vi.stubGlobal('fetch', fetchMock)
    render(<UpdateNotices />)
    await advance(FIRST_POLL_MS + POLL_INTERVAL_MS)
    expect(fetchMock).not.toHaveBeenCalled()
  })
})

describe('on the web', () => {
  let deployed: unknown
  let fetchMock: ReturnType<typeof vi.fn>

  beforeEach(() => {
    deployed = { version: SAME }
    fetchMock = vi.fn(async () => (deployed instanceof Response ? deployed : new Response(JSON.stringify(deployed))))
    vi.stubGlobal('fetch', fetchMock)
  })

  const setVisibility = (state: 'visible' | 'hidden') =>
    act(async () => {
      vi.spyOn(document, 'visibilityState', 'get').mockReturnValue(state)
      document.dispatchEvent(new Event('visibilitychange'))
    })

  it('asks for /version.json past every cache 30 seconds after the start, then every 10 minutes', async () => {
    render(<UpdateNotices />)
    await advance(FIRST_POLL_MS - 1)
    expect(fetchMock).not.toHaveBeenCalled()
    await advance(1)
    expect(fetchMock).toHaveBeenCalledTimes(1)
    expect(fetchMock.mock.calls[0]).toEqual([`/version.json?t=${T0 + FIRST_POLL_MS}`, { cache: 'no-store', headers: { 'cache-control': 'no-cache' } }])
    await advance(POLL_INTERVAL_MS - 1)
    expect(fetchMock).toHaveBeenCalledTimes(1)
    await advance(1)
    expect(fetchMock).toHaveBeenCalledTimes(2)
    expect(fetchMock.mock.calls[1][0]).toBe(`/version.json?t=${T0 + FIRST_POLL_MS + POLL_INTERVAL_MS}`)
    await setVisibility('hidden')
    expect(fetchMock).toHaveBeenCalledTimes(2)
    await setVisibility('visible')
    expect(fetchMock).toHaveBeenCalledTimes(3)
    expect(toast()).toBeNull()
  })

  it.each([
    ['the same version', { version: SAME }],
    ['an older version', { version: OLDER }],
    ['a version that is not a string', { version: 727 }],
    ['a body without a version', { build: 'x' }],
    ['a failed request', new Response('{"version":"9.9.9"}', { status: 500 })],
    ['a body that is not JSON', new Response('<!doctype html>')],
  ])('shows nothing for %s', async (_case, body) => {
    deployed = body
    render(<UpdateNotices />)
    await advance(FIRST_POLL_MS)
    await until(() => expect(fetchMock).toHaveBeenCalledTimes(1))
    await advance(0)
    expect(toast()).toBeNull()
  })

  it('offers a refresh for a newer version, the changelog in a new context, and a dismissal for this page', async () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null)
    deployed = { version: NEWER }
    render(<UpdateNotices />)
    await advance(FIRST_POLL_MS)
    await until(() => expect(toast()?.textContent).toContain(`v${NEWER}`))
    expect(screen.getByRole('button', { name: 'Refresh' })).toBeTruthy()
    fireEvent.click(screen.getByRole('button', { name: 'Changelog' }))
    expect(open).toHaveBeenCalledWith('/changelog', '_blank', 'noopener,noreferrer')

    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }))
    expect(toast()).toBeNull()
    await advance(POLL_INTERVAL_MS)
    await until(() => expect(fetchMock).toHaveBeenCalledTimes(2))
    await advance(0)
    expect(toast()).toBeNull()
    expect(localStorage.getItem('marrowleaf.updateSnooze')).toBeNull()

    deployed = { version: NEWER_STILL }
    await advance(POLL_INTERVAL_MS)
    await until(() => expect(toast()?.textContent).toContain(`v${NEWER_STILL}`))
  })
})
