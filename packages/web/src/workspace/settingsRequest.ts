// The workspace's requests to open the settings at a section (and a row in it). Screens
// below the settings ask here; whatever shows the settings listens.
import { useSyncExternalStore } from 'react'

export interface SettingsRequest {
  section: string
  /** The row to scroll to and flash. */
  setting?: string
}

let current: SettingsRequest | null = null
const listeners = new Set<() => void>()

export function requestSettings(request: SettingsRequest | null): void {
  current = request
  for (const l of [...listeners]) l()
}

export function useSettingsRequest(): SettingsRequest | null {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l)
      return () => listeners.delete(l)
    },
    () => current,
    () => current,
  )
}
