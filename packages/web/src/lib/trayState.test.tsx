// @vitest-environment jsdom
import { act, render } from '@testing-library/react'
import i18next from 'i18next'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { bootLanguage, ensureLanguage } from '@/i18n/i18n'
import { type NativeDouble, installNativeDouble, uninstallNativeDouble } from '@/test/nativeDouble'

type Tray = typeof import('./trayState')

const ENGLISH = { open: 'Open Marrowleaf', settings: 'Settings', quit: 'Quit' }

// Each test gets the module fresh: the preference is read once per page, the bridge starts once per page.
async function freshTray(): Promise<Tray> {
  vi.resetModules()
  return import('./trayState')
}

let host: NativeDouble
beforeAll(async () => {
  await bootLanguage
  await ensureLanguage('de')
})
beforeEach(async () => {
  localStorage.clear()
  await i18next.changeLanguage('en')
  host = installNativeDouble()
  host.handle('set_tray_mode', () => null)
})
afterEach(() => uninstallNativeDouble())

const trayCalls = () => host.callsOf('set_tray_mode').map((c) => c.args)

describe('the tray-mode preference', () => {
  it.each<[string, string | null, boolean]>([
    ['on', '1', true],
    ['off', '0', false],
    ['absent', null, false],
    ['anything else', 'true', false],
  ])('reads %s', async (_case, stored, on) => {
    if (stored !== null) localStorage.setItem('marrowleaf.trayMode', stored)
    const tray = await freshTray()
    expect(tray.trayModeEnabled()).toBe(on)
  })

  it('is read once and then kept in memory', async () => {
    localStorage.setItem('marrowleaf.trayMode', '1')
    const tray = await freshTray()
    expect(tray.trayModeEnabled()).toBe(true)
    localStorage.setItem('marrowleaf.trayMode', '0')
    expect(tray.trayModeEnabled()).toBe(true)
  })

  it('reads as off when storage refuses to be read', async () => {
    const spy = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('refused', 'SecurityError')
    })
    try {
      const tray = await freshTray()
      expect(tray.trayModeEnabled()).toBe(false)
    } finally {
      spy.mockRestore()
    }
  })
})

describe('switching tray mode', () => {
  it.each([true, false])('to %s stores it and tells the host with the menu texts', async (enabled) => {
    const tray = await freshTray()
    await tray.setTrayMode(enabled)
    expect(tray.trayModeEnabled()).toBe(enabled)
    expect(localStorage.getItem('marrowleaf.trayMode')).toBe(enabled ? '1' : '0')
    expect(trayCalls()).toEqual([{ enabled, ...ENGLISH }])
  })

  it('sends the menu texts of the language current at the call', async () => {
    const tray = await freshTray()
    await tray.setTrayMode(true)
    await i18next.changeLanguage('de')
    await tray.setTrayMode(true)
    expect(trayCalls()).toEqual([
      { enabled: true, ...ENGLISH },
      { enabled: true, open: 'Marrowleaf öffnen', settings: 'Einstellungen', quit: 'Beenden' },
    ])
  })

  it('turns itself off and answers the reason when the host refuses it', async () => {
    host.handle('set_tray_mode', () => {
      throw 'tray icon: no status notifier host'
    })
    const tray = await freshTray()
    await expect(tray.setTrayMode(true)).resolves.toBe('tray icon: no status notifier host')
    expect(trayCalls()).toHaveLength(1)
    expect(tray.trayModeEnabled()).toBe(false)
    expect(localStorage.getItem('marrowleaf.trayMode')).toBe('0')
  })

  it('answers null when the host takes it', async () => {
    const tray = await freshTray()
    await expect(tray.setTrayMode(true)).resolves.toBeNull()
    await expect(tray.setTrayMode(false)).resolves.toBeNull()
  })

  it('a settings switch that the host refuses turns off again and says why', async () => {
    host.handle('set_tray_mode', () => {
      throw 'tray icon: no status notifier host'
    })
    const tray = await freshTray()
    await expect(tray.switchTrayMode(true)).resolves.toBe('tray icon: no status notifier host')
    expect(tray.trayModeEnabled()).toBe(false)
    expect(localStorage.getItem('marrowleaf.trayMode')).toBe('0')
    host.handle('set_tray_mode', () => null)
    await expect(tray.switchTrayMode(true)).resolves.toBeNull()
    expect(tray.trayModeEnabled()).toBe(true)
  })

  it('keeps the choice for the page when storage refuses the write', async () => {
    const tray = await freshTray()
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError')
    })
    try {
      await tray.setTrayMode(true)
    } finally {
      spy.mockRestore()
    }
    expect(tray.trayModeEnabled()).toBe(true)
    expect(localStorage.getItem('marrowleaf.trayMode')).toBeNull()
    expect(trayCalls()).toEqual([{ enabled: true, ...ENGLISH }])
  })

  it('in a browser only keeps and stores the choice', async () => {
    uninstallNativeDouble()
    const tray = await freshTray()
    await tray.setTrayMode(true)
    expect(tray.trayModeEnabled()).toBe(true)
    expect(localStorage.getItem('marrowleaf.trayMode')).toBe('1')
  })

  it('tells every watcher, and a screen shows the new value', async () => {
    const tray = await freshTray()
    const { result, renders, unmount } = renderWatcher(tray)
    expect(result()).toBe(false)
    await act(() => tray.setTrayMode(true))
    expect(result()).toBe(true)
    const before = renders()
    unmount()
    await tray.setTrayMode(false)
    expect(renders()).toBe(before) // an unmounted screen is no longer told
  })
})

function renderWatcher(tray: Tray) {
  let last: boolean | null = null
  let count = 0
  function Probe() {
    const on = tray.useTrayMode()
    last = on
    count++
    return <span>{on ? 'on' : 'off'}</span>
  }
  const view = render(<Probe />)
  return { result: () => last, renders: () => count, unmount: view.unmount }
}

describe('the tray bridge', () => {
  it('switches the host tray on again when the preference is on', async () => {
    localStorage.setItem('marrowleaf.trayMode', '1')
    const tray = await freshTray()
    await tray.startTrayBridge()
    expect(trayCalls()).toEqual([{ enabled: true, ...ENGLISH }])
  })

  it('leaves the host tray off when the preference is off, and starts only once', async () => {
    const tray = await freshTray()
    await tray.startTrayBridge()
    localStorage.setItem('marrowleaf.trayMode', '1')
    await tray.startTrayBridge()
    expect(trayCalls()).toEqual([])
  })

  it('follows the window to the tray and back, and records the time of return', async () => {
    const tray = await freshTray()
    await tray.startTrayBridge()
    expect(tray.inTray()).toBe(false)
    host.emitFromHost('ml-tray', true)
    expect(tray.inTray()).toBe(true)
    expect(tray.trayReturnedAt()).toBe(0)
    const back = Date.now()
    host.emitFromHost('ml-tray', false)
    expect(tray.inTray()).toBe(false)
    expect(tray.trayReturnedAt()).toBeGreaterThanOrEqual(back)
    const returned = tray.trayReturnedAt()
    host.emitFromHost('ml-tray', false) // no return without having gone
    expect(tray.trayReturnedAt()).toBe(returned)
  })

  it('passes the tray menu settings item on as a window event', async () => {
    const tray = await freshTray()
    await tray.startTrayBridge()
    const opened = vi.fn()
    window.addEventListener(tray.TRAY_SETTINGS_EVENT, opened)
    host.emitFromHost('ml-tray-settings')
    window.removeEventListener(tray.TRAY_SETTINGS_EVENT, opened)
    expect(tray.TRAY_SETTINGS_EVENT).toBe('ml:tray-settings')
    expect(opened).toHaveBeenCalledTimes(1)
  })

  it('still restores tray mode when the host events cannot be subscribed', async () => {
    localStorage.setItem('marrowleaf.trayMode', '1')
    const api = window.__FW__!
    window.__FW__ = { ...api, listen: () => Promise.reject(new Error('no event channel')) }
    const tray = await freshTray()
    await expect(tray.startTrayBridge()).resolves.toBeUndefined()
    expect(trayCalls()).toEqual([{ enabled: true, ...ENGLISH }])
  })

  it('pauses the idle lock while the window is in the tray', async () => {
    vi.useFakeTimers({ now: new Date('2026-03-01T10:00:00Z') })
    try {
      const tray = await freshTray()
      const { startIdleLockTimer, IDLE_CHECK_MS } = await import('@/security/idleLock')
      const { LOCAL_WRAP_KEYS } = await import('@/security/pinRecords')
      const { getSettings, saveSettings } = await import('@/store/userSettings')
      saveSettings({ ...getSettings(), appLockEnabled: true, appLockTimeoutMinutes: 1 })
      localStorage.setItem(LOCAL_WRAP_KEYS.salt, 'c2FsdA==')
      localStorage.setItem(LOCAL_WRAP_KEYS.iv, 'aXY=')
      localStorage.setItem(LOCAL_WRAP_KEYS.wrapped, 'Y3Q=')
      await tray.startTrayBridge()
      const onLock = vi.fn()
      const stop = startIdleLockTimer(onLock)
      host.emitFromHost('ml-tray', true)
      vi.advanceTimersByTime(30 * 60_000)
      expect(onLock).not.toHaveBeenCalled()
      host.emitFromHost('ml-tray', false)
      vi.advanceTimersByTime(60_000 - IDLE_CHECK_MS)
      expect(onLock).not.toHaveBeenCalled()
      vi.advanceTimersByTime(2 * IDLE_CHECK_MS)
      expect(onLock).toHaveBeenCalledWith('idle')
      stop()
    } finally {
      vi.useRealTimers()
    }
  })
})
