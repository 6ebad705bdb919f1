// Keeping the window out of screenshots and screen sharing. Only some platforms
// can exclude a window's contents from capture (macOS, Windows and the mobile
// shells); elsewhere, Linux included, the preference is not offered and the page
// tells the host "off" once.
import { useSyncExternalStore } from 'react'
import { installChannel } from '@/lib/installChannel'
import { readPref, writePref } from '@/lib/localPrefs'
import { isDesktop } from '@/native/bridge'

export const BLOCK_CAPTURE_KEY = 'marrowleaf.blockCapture'

interface ShellPrivacyHook {
  setCover?(on: boolean): void
  setCaptureBlock?(on: boolean): void
}
declare global {
  interface Window {
    /** Present only inside a mobile shell. */
    mlShellPrivacy?: ShellPrivacyHook
  }
}

const mobileShell = () => (typeof window === 'undefined' ? undefined : window.mlShellPrivacy)

/** The platform can exclude the window from capture. */
export function canBlockCapture(): boolean {
  if (mobileShell()) return true
  const channel = installChannel()
  return channel === 'mac' || channel === 'windows'
}

let lastAppLock = false
let lastCover: boolean | null = null
let lastCapture: boolean | null = null
const listeners = new Set<() => void>()

const preference = () => readPref(BLOCK_CAPTURE_KEY) === '1'

/** A privacy cover over the app switcher: mobile shells only, never on the desktop. */
export function coverWanted(appLockEnabled: boolean): boolean {
  return mobileShell() !== undefined && (appLockEnabled || (preference() && canBlockCapture()))
}

/**
 * Hands the current cover and capture block to the platform, each only when it
 * changed since the last call (the first call always counts as a change).
 */
export function applyPrivacy(appLockEnabled: boolean): void {
  lastAppLock = appLockEnabled
  const shell = mobileShell()
  const cover = coverWanted(appLockEnabled)
  if (cover !== lastCover) {
    lastCover = cover
    try {
      shell?.setCover?.(cover)
    } catch {
      /* ignored */
    }
  }
  const capture = preference() && canBlockCapture()
  if (capture === lastCapture) return
  lastCapture = capture
  if (shell?.setCaptureBlock) {
    try {
      shell.setCaptureBlock(capture)
    } catch {
      /* ignored */
    }
    return
  }
  if (!isDesktop()) return
  void import('@/native/core')
    .then(({ invoke }) => invoke('set_capture_block', { enabled: capture }))
    .catch(() => {})
}

export function setBlockCapture(on: boolean): void {
  writePref(BLOCK_CAPTURE_KEY, on ? '1' : '0')
  applyPrivacy(lastAppLock)
  for (const l of [...listeners]) l()
}

export function useBlockCapture(): boolean {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l)
      return () => listeners.delete(l)
    },
    preference,
    preference,
  )
}

/** Forgets what was last handed over (tests). */
export function resetPrivacyState(): void {
  lastAppLock = false
  lastCover = null
  lastCapture = null
}
