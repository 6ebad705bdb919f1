// @vitest-environment jsdom
import { type MockInstance, afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { versionFloor } from '@/sync/syncPause'
import { installNativeDouble, type NativeDouble, uninstallNativeDouble } from '@/test/nativeDouble'
import {
  CHECK_INTERVAL_MS, type UpdateNotice, copyMigrationCommand, openChangelog, openDownloads, restartIntoUpdate,
  runUpdateCheck, scheduleUpdateChecks,
} from './desktopUpdates'
import { reportedUpdateVersion, resetUpdateInfo, snoozeVersion } from './updateInfo'
import { MIGRATION_COMMAND } from './updateLinks'
import { APP_VERSION } from '@/lib/version'

// Versions around the running one, so the cases outlive a release.
const [MAJOR, MINOR] = APP_VERSION.split('.').map(Number)
const SAME = APP_VERSION
const OLDER = `${MAJOR}.${MINOR - 1}.9`
const NEWER = `${MAJOR}.${MINOR + 1}.0`
const NEWER_STILL = `${MAJOR}.${MINOR + 2}.0`

const T0 = Date.UTC(2026, 11, 15, 9, 0, 0)
const MINUTE = 60_000

let native: NativeDouble
let warn: MockInstance<typeof console.warn>

/** The release feed offers this version (null: nothing newer). */
function offer(version: string | null) {
  native.handle('plugin:updater|check', () => (version ? { rid: 3, version, currentVersion: SAME } : null))
}

const cmds = () => native.calls.map((c) => c.cmd)
const policyResponse = (body: unknown, status = 200) => vi.fn(async () => new Response(JSON.stringify(body), { status }))

beforeEach(() => {
  localStorage.clear()
  resetUpdateInfo()
  native = installNativeDouble({ answers: { can_self_update: true, is_scoop_install: false } })
  for (const c of ['download', 'install', 'download_and_install']) native.handle(`plugin:updater|${c}`, () => null)
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  uninstallNativeDouble()
  vi.useRealTimers()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('one check', () => {
  it('installs a newer build and offers a restart', async () => {
    offer('1.2.0')
    const notice = await runUpdateCheck()
    expect(notice).toMatchObject({ version: '1.2.0', mode: 'restart', required: false })
    expect(notice!.update?.rid).toBe(3)
    expect(cmds()).toEqual(['can_self_update', 'plugin:updater|check', 'plugin:updater|download_and_install'])
    expect(native.callsOf('plugin:updater|download_and_install')[0].args).toEqual({ rid: 3 })
    expect(reportedUpdateVersion()).toBe('1.2.0')
    expect(warn).not.toHaveBeenCalled()
  })

  it('counts a refused can_self_update as able to update itself', async () => {
    native.handle('can_self_update', () => {
      throw 'no'
    })
    offer('1.2.0')
    expect((await runUpdateCheck())?.mode).toBe('restart')
  })

  it('on Windows only downloads; the restart installs the kept update instead of relaunching', async () => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (Windows NT 10.0; Win64; x64)')
    offer('1.2.0')
    const notice = await runUpdateCheck()
    expect(notice?.mode).toBe('restart')
    expect(cmds()).toContain('plugin:updater|download')
    expect(cmds()).not.toContain('plugin:updater|download_and_install')
    vi.useFakeTimers()
    const done = restartIntoUpdate(notice!.update)
    await vi.advanceTimersByTimeAsync(1_500)
    await done
    expect(native.callsOf('plugin:updater|install')).toHaveLength(1)
    expect(native.callsOf('plugin:process|restart')).toHaveLength(0)
  })

  it('answers nothing when the feed has nothing newer', async () => {
    offer(null)
    expect(await runUpdateCheck()).toBeNull()
    expect(cmds()).not.toContain('plugin:updater|download_and_install')
    expect(reportedUpdateVersion()).toBeNull()
  })

  it.each([
    ['the check', 'plugin:updater|check', 'the updater plugin is not available in this build'],
    ['the download', 'plugin:updater|download_and_install', 'signature mismatch'],
  ])('logs a failure of %s and answers nothing', async (_what, cmd, error) => {
    offer('1.2.0')
    native.handle(cmd, () => {
      throw error
    })
    expect(await runUpdateCheck()).toBeNull()
    expect(warn).toHaveBeenCalledWith('[updater] update check failed', error)
  })

  describe('without self-update', () => {
    beforeEach(() => {
      native.handle('can_self_update', () => false)
      offer('1.2.0')
    })

    it('a package-manager install gets the migration notice unless that version is snoozed', async () => {
      native.handle('is_scoop_install', () => true)
      vi.stubGlobal('fetch', policyResponse({}))
      expect(await runUpdateCheck()).toEqual({ version: '1.2.0', mode: 'scoop', required: false, update: null })
      snoozeVersion('1.2.0')
      expect(await runUpdateCheck()).toBeNull()
      expect(fetch).not.toHaveBeenCalled()
      expect(cmds()).not.toContain('plugin:updater|download_and_install')
    })

    it('fetches the policy afresh, keeps its floor and requires the update below it', async () => {
      vi.useFakeTimers({ toFake: ['Date'] })
      vi.setSystemTime(T0)
      native.handle('is_scoop_install', () => {
        throw 'no such command'
      })
      const fetchMock = policyResponse({ minVersion: '0.800.0' })
      vi.stubGlobal('fetch', fetchMock)
      snoozeVersion('1.2.0')
      expect(await runUpdateCheck()).toEqual({ version: '1.2.0', mode: 'download', required: true, update: null })
      const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit]
      expect(url).toBe(`https://releases.marrowleaf.app/policy/linux.json?t=${T0}`)
      expect(init).toEqual({ cache: 'no-store', headers: { 'cache-control': 'no-cache' } })
      expect(versionFloor()).toBe('0.800.0')
    })

    it('a stored floor still requires the update when the policy names none', async () => {
      localStorage.setItem('marrowleaf.versionFloor', JSON.stringify({ minVersion: NEWER }))
      vi.stubGlobal('fetch', policyResponse({ minVersion: 12 }))
      expect((await runUpdateCheck())?.required).toBe(true)
      expect(versionFloor()).toBe(NEWER)
    })

    it('an optional download is put off by its snooze', async () => {
      vi.stubGlobal('fetch', policyResponse({ minVersion: '0.700.0' }))
      expect(await runUpdateCheck()).toEqual({ version: '1.2.0', mode: 'download', required: false, update: null })
      snoozeVersion('1.2.0')
      expect(await runUpdateCheck()).toBeNull()
    })

    it('a policy that cannot be fetched fails the check', async () => {
      vi.stubGlobal('fetch', policyResponse({ error: 'down' }, 503))
      expect(await runUpdateCheck()).toBeNull()
      expect(warn).toHaveBeenCalledWith('[updater] update check failed', expect.any(Error))
    })
  })
})

describe('scheduling', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    vi.setSystemTime(T0)
  })

  const focus = () => window.dispatchEvent(new Event('focus'))

  it('checks at once, then on focus only when 12 hours have passed since the last check', () => {
    const runCheck = vi.fn(async () => null)
    const stop = scheduleUpdateChecks(runCheck, () => {})
    expect(runCheck).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(MINUTE)
    focus()
    expect(runCheck).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(CHECK_INTERVAL_MS - MINUTE)
    focus()
    expect(runCheck).toHaveBeenCalledTimes(2)
    vi.advanceTimersByTime(MINUTE)
    focus()
    expect(runCheck).toHaveBeenCalledTimes(2)
    vi.advanceTimersByTime(CHECK_INTERVAL_MS - MINUTE - 1)
    focus()
    expect(runCheck).toHaveBeenCalledTimes(2)
    vi.advanceTimersByTime(1)
    focus()
    expect(runCheck).toHaveBeenCalledTimes(3)
    stop()
    vi.advanceTimersByTime(CHECK_INTERVAL_MS)
    focus()
    expect(runCheck).toHaveBeenCalledTimes(3)
  })

  it('never checks again once a restart has been offered; other notices keep the checks going', async () => {
    const download: UpdateNotice = { version: '1.1.0', mode: 'download', required: false, update: null }
    const restart: UpdateNotice = { version: '1.2.0', mode: 'restart', required: false, update: null }
    const runCheck = vi.fn<() => Promise<UpdateNotice | null>>().mockResolvedValueOnce(download).mockResolvedValueOnce(restart)
    const shown: UpdateNotice[] = []
    scheduleUpdateChecks(runCheck, (n) => shown.push(n))
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS)
    expect(shown).toEqual([download])
    focus()
    await vi.advanceTimersByTimeAsync(0)
    expect(shown).toEqual([download, restart])
    for (let i = 0; i < 3; i++) {
      await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS)
      focus()
    }
    expect(runCheck).toHaveBeenCalledTimes(2)
  })
})

describe('the notice’s actions', () => {
  it('restart lets the page flush, waits 1.5 seconds, then relaunches', async () => {
    vi.useFakeTimers()
    const flushedAt: number[] = []
    window.addEventListener('beforeunload', () => flushedAt.push(Date.now()), { once: true })
    const started = Date.now()
    const done = restartIntoUpdate(null)
    expect(flushedAt).toEqual([started])
    await vi.advanceTimersByTimeAsync(1_499)
    expect(native.callsOf('plugin:process|restart')).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    await done
    expect(native.callsOf('plugin:process|restart')).toHaveLength(1)
    expect(warn).not.toHaveBeenCalled()
  })

  it('logs a failed relaunch', async () => {
    vi.useFakeTimers()
    native.handle('plugin:process|restart', () => {
      throw 'cannot restart'
    })
    const done = restartIntoUpdate(null)
    await vi.advanceTimersByTimeAsync(1_500)
    await done
    expect(warn).toHaveBeenCalledWith('[updater] relaunch failed', 'cannot restart')
  })

  it('opens the downloads section and the changelog on the website through the opener', async () => {
    await openDownloads()
    await openChangelog()
    expect(native.opened).toEqual(['https://marrowleaf.app/en#downloads', 'https://marrowleaf.app/changelog'])
    native.handle('plugin:opener|open_url', () => {
      throw 'Not allowed'
    })
    await openDownloads()
    await openChangelog()
    expect(warn.mock.calls.map((c) => c[0])).toEqual(['[updater] open downloads failed', '[updater] open changelog failed'])
  })

  it('copies the migration command, and logs when the clipboard refuses', async () => {
    const writeText = vi.fn(async (_text: string) => {})
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } })
    await copyMigrationCommand()
    expect(writeText).toHaveBeenCalledWith(MIGRATION_COMMAND)
    writeText.mockRejectedValueOnce(new Error('denied'))
    await copyMigrationCommand()
    expect(warn).toHaveBeenCalledWith('[updater] clipboard write failed', expect.any(Error))
  })
})
