// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { AuthContext, type AuthContextValue } from './authState'
import { authContextValue, authStateOf } from '@/test/authContext'
import { DEVICE_CHECK_EVERY_MS, startDeviceCheck, useDeviceCheck } from './deviceCheck'

let visibility: DocumentVisibilityState = 'visible'
let online = true

function setVisible(next: DocumentVisibilityState): void {
  visibility = next
  document.dispatchEvent(new Event('visibilitychange'))
}

beforeEach(() => {
  vi.useFakeTimers()
  visibility = 'visible'
  online = true
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility)
  vi.spyOn(navigator, 'onLine', 'get').mockImplementation(() => online)
})

afterEach(() => {
  cleanup()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

/** Lets the awaited heartbeat and what follows it run. */
const settle = () => act(async () => {
  await vi.advanceTimersByTimeAsync(0)
})

describe('the device check', () => {
  it('beats every 30 s while visible and online, forced when the page becomes visible', async () => {
    const heartbeat = vi.fn(async (_force: boolean) => true)
    const stop = startDeviceCheck({ heartbeat, revoked: vi.fn() })
    expect(heartbeat).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(DEVICE_CHECK_EVERY_MS)
    expect(heartbeat.mock.calls).toEqual([[false]])

    setVisible('hidden')
    await vi.advanceTimersByTimeAsync(3 * DEVICE_CHECK_EVERY_MS)
    expect(heartbeat).toHaveBeenCalledTimes(1)

    setVisible('visible')
    await vi.advanceTimersByTimeAsync(0)
    expect(heartbeat.mock.calls).toEqual([[false], [true]])

    online = false
    setVisible('hidden')
    setVisible('visible')
    await vi.advanceTimersByTimeAsync(DEVICE_CHECK_EVERY_MS)
    expect(heartbeat).toHaveBeenCalledTimes(2)

    online = true
    await vi.advanceTimersByTimeAsync(DEVICE_CHECK_EVERY_MS)
    expect(heartbeat).toHaveBeenCalledTimes(3)

    stop()
    setVisible('hidden')
    setVisible('visible')
    await vi.advanceTimersByTimeAsync(5 * DEVICE_CHECK_EVERY_MS)
    expect(heartbeat).toHaveBeenCalledTimes(3)
  })

  it('sends one heartbeat at a time', async () => {
    let answer: (v: boolean) => void = () => {}
    const heartbeat = vi.fn(() => new Promise<boolean>((resolve) => (answer = resolve)))
    const stop = startDeviceCheck({ heartbeat, revoked: vi.fn() })
    await vi.advanceTimersByTimeAsync(DEVICE_CHECK_EVERY_MS)
    setVisible('visible')
    await vi.advanceTimersByTimeAsync(DEVICE_CHECK_EVERY_MS)
    expect(heartbeat).toHaveBeenCalledTimes(1)
    answer(true)
    await vi.advanceTimersByTimeAsync(DEVICE_CHECK_EVERY_MS)
    expect(heartbeat).toHaveBeenCalledTimes(2)
    stop()
  })

  it('reports a revocation once and stops', async () => {
    const heartbeat = vi.fn(async () => false)
    const revoked = vi.fn()
    const stop = startDeviceCheck({ heartbeat, revoked })
    setVisible('visible')
    await vi.advanceTimersByTimeAsync(0)
    await vi.advanceTimersByTimeAsync(3 * DEVICE_CHECK_EVERY_MS)
    expect(revoked).toHaveBeenCalledTimes(1)
    expect(heartbeat).toHaveBeenCalledTimes(1)
    stop()
  })
})

function Workspace() {
  useDeviceCheck()
  return null
}

describe('useDeviceCheck', () => {
  function mount(overrides: Partial<AuthContextValue>, status: 'authenticated' | 'onboarding' = 'authenticated') {
    const rpc = vi.fn(async () => ({ data: false, error: null, status: 200 }))
    const value = authContextValue(authStateOf(status), { supabase: { rpc } as never, ...overrides })
    render(
      <AuthContext.Provider value={value}>
        <Workspace />
      </AuthContext.Provider>,
    )
    return rpc
  }

  it('signs a revoked device out with the reason "device revoked"', async () => {
    const forceSignOut = vi.fn(async () => {})
    const rpc = mount({ forceSignOut })
    setVisible('visible')
    await settle()
    expect(rpc).toHaveBeenCalledWith('device_heartbeat', { p_device_id: '0'.repeat(32), p_app_version: '0.727.0' })
    expect(forceSignOut).toHaveBeenCalledWith('device revoked')
  })

  it('does nothing while nobody is signed in', async () => {
    const forceSignOut = vi.fn(async () => {})
    const rpc = mount({ forceSignOut }, 'onboarding')
    setVisible('visible')
    await vi.advanceTimersByTimeAsync(DEVICE_CHECK_EVERY_MS)
    await settle()
    expect(rpc).not.toHaveBeenCalled()
    expect(forceSignOut).not.toHaveBeenCalled()
  })
})
