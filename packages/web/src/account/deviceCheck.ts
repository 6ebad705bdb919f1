// The workspace's device check: while the page is visible it sends the device heartbeat every
// 30,000 ms, and at once (forced past the heartbeat's own rate) whenever the page becomes
// visible, as long as the browser says it is online. A heartbeat that answers "revoked" signs
// this device out; its unsynced notes stay on it.
import { useEffect, useRef } from 'react'
import { useAuth } from './authState'
import { deviceHeartbeat } from './devices'

export const DEVICE_CHECK_EVERY_MS = 30_000

export interface DeviceCheckHost {
  /** The heartbeat; false when this device is no longer registered. */
  heartbeat(force: boolean): Promise<boolean>
  revoked(): void
}

/** Starts the check on this page; answers the function that stops it. */
export function startDeviceCheck(host: DeviceCheckHost): () => void {
  let stopped = false
  let running = false
  const beat = async (force: boolean) => {
    if (stopped || running || document.visibilityState !== 'visible' || navigator.onLine === false) return
    running = true
    try {
      if (!(await host.heartbeat(force)) && !stopped) {
        stopped = true
        host.revoked()
      }
    } finally {
      running = false
    }
  }
  const timer = setInterval(() => void beat(false), DEVICE_CHECK_EVERY_MS)
  const onVisibility = () => {
    if (document.visibilityState === 'visible') void beat(true)
  }
  document.addEventListener('visibilitychange', onVisibility)
  return () => {
    stopped = true
    clearInterval(timer)
    document.removeEventListener('visibilitychange', onVisibility)
  }
}

/** Mounted by the workspace for as long as it shows a signed-in account. */
export function useDeviceCheck(): void {
  const { auth, supabase, forceSignOut } = useAuth()
  const deviceId = auth.status === 'authenticated' ? auth.deviceId : null
  const signOut = useRef(forceSignOut)
  signOut.current = forceSignOut
  useEffect(() => {
    if (!deviceId || !supabase) return
    return startDeviceCheck({
      heartbeat: (force) => deviceHeartbeat(supabase, deviceId, force),
      revoked: () => void signOut.current('device revoked'),
    })
  }, [deviceId, supabase])
}
