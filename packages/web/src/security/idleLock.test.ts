// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { IDLE_CHECK_MS, MANUAL_LOCK_KEY, initialLocked, lockNow, startIdleLockTimer, takeLockReason } from './idleLock'
import { LOCAL_WRAP_KEYS } from './pinRecords'
import { setInTray } from '@/lib/trayState'
import { getSettings, saveSettings } from '@/store/userSettings'

const MINUTE = 60_000

function withAppLock(enabled: boolean, minutes = 5) {
  saveSettings({ ...getSettings(), appLockEnabled: enabled, appLockTimeoutMinutes: minutes })
}
function withPinWrap() {
  localStorage.setItem(LOCAL_WRAP_KEYS.salt, 'c2FsdA==')
  localStorage.setItem(LOCAL_WRAP_KEYS.iv, 'aXY=')
  localStorage.setItem(LOCAL_WRAP_KEYS.wrapped, 'Y3Q=')
}
const press = () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }))

describe('the idle lock', () => {
  let stop: (() => void) | undefined
  beforeEach(() => {
    vi.useFakeTimers({ now: new Date('2026-03-01T10:00:00Z') })
    localStorage.clear()
    sessionStorage.clear()
    setInTray(false)
  })
  afterEach(() => {
    stop?.()
    stop = undefined
    vi.useRealTimers()
  })

  it('locks once the timeout passes without input, and input moves the deadline', () => {
    withAppLock(true, 5)
    withPinWrap()
    const onLock = vi.fn()
    stop = startIdleLockTimer(onLock)
    vi.advanceTimersByTime(4 * MINUTE)
    press()
    vi.advanceTimersByTime(4 * MINUTE + 30_000)
    expect(onLock).not.toHaveBeenCalled()
    vi.advanceTimersByTime(30_000 + IDLE_CHECK_MS)
    expect(onLock).toHaveBeenCalledWith('idle')
    expect(takeLockReason()).toBe('idle')
  })

  it.each([
    ['the app lock is off', () => withAppLock(false, 5), true],
    ['no phrase is wrapped', () => withAppLock(true, 5), false],
  ])('never locks when %s', (_case, settings, wrap) => {
    settings()
    if (wrap) withPinWrap()
    const onLock = vi.fn()
    stop = startIdleLockTimer(onLock)
    vi.advanceTimersByTime(60 * MINUTE)
    expect(onLock).not.toHaveBeenCalled()
  })

  it('never locks while the window is in the tray, and counts again from its return', () => {
    withAppLock(true, 5)
    withPinWrap()
    const onLock = vi.fn()
    stop = startIdleLockTimer(onLock)
    vi.advanceTimersByTime(MINUTE)
    setInTray(true)
    vi.advanceTimersByTime(60 * MINUTE)
    expect(onLock).not.toHaveBeenCalled()
    setInTray(false)
    vi.advanceTimersByTime(5 * MINUTE - IDLE_CHECK_MS)
    expect(onLock).not.toHaveBeenCalled()
    vi.advanceTimersByTime(2 * IDLE_CHECK_MS)
    expect(onLock).toHaveBeenCalledWith('idle')
  })

  it('stops listening and checking when stopped', () => {
    withAppLock(true, 5)
    withPinWrap()
    const onLock = vi.fn()
    startIdleLockTimer(onLock)()
    vi.advanceTimersByTime(10 * MINUTE)
    expect(onLock).not.toHaveBeenCalled()
    expect(lockNow()).toBe(false) // the stop cleared the handler
  })

  it('locks by hand only with a credential, setting the manual lock', () => {
    const onLock = vi.fn()
    stop = startIdleLockTimer(onLock)
    expect(lockNow()).toBe(false)
    withPinWrap()
    expect(lockNow()).toBe(true)
    expect(onLock).toHaveBeenCalledWith('manual')
    expect(localStorage.getItem(MANUAL_LOCK_KEY)).toBe('1')
  })
})

describe('the lock state at start', () => {
  beforeEach(() => {
    localStorage.clear()
    sessionStorage.clear()
  })
  it.each([
    ['no credential', false, false, false, null, false],
    ['manual lock with a wrap', true, true, false, null, true],
    ['a wrap but no stored phrase', true, false, false, null, true],
    ['app lock on, no unlock stamp', true, true, true, null, true],
    ['app lock on, fresh stamp', true, true, true, 60_000, false],
    ['app lock on, stale stamp', true, true, true, 6 * 60_000, true],
    ['app lock off with a wrap', true, true, false, null, false],
  ])('%s', (_case, wrap, phraseStored, appLock, stampAge, locked) => {
    if (wrap) withPinWrap()
    if (_case.startsWith('manual')) localStorage.setItem(MANUAL_LOCK_KEY, '1')
    withAppLock(appLock, 5)
    if (stampAge !== null) sessionStorage.setItem('marrowleaf.appUnlockedAt', String(Date.now() - stampAge))
    expect(initialLocked(phraseStored)).toBe(locked)
  })
})
