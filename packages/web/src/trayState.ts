// Whether the main window sits in the tray, as the host reports it with "ml-tray".
// The app-lock idle timer pauses while it does and counts again from the return.
import { isDesktop } from './native/bridge'

export const TRAY_SETTINGS_EVENT = 'ml:tray-settings'

let hidden = false
let returnedAt = 0

export function inTray(): boolean {
  return hidden
}

/** When the window last came back from the tray (epoch ms, 0 before that). */
export function trayReturnedAt(): number {
  return returnedAt
}

/** Applies a report of the host ("ml-tray" true: went to the tray, false: came back). */
export function setInTray(value: boolean, now = Date.now()): void {
  if (hidden && !value) returnedAt = now
  hidden = value
}

let started = false

/** Subscribes to the host's tray events once per page (desktop only). */
export function startTrayBridge(): void {
  if (started || !isDesktop()) return
  started = true
  void import('./native/event')
    .then(async ({ listen }) => {
      await listen<boolean>('ml-tray', (e) => setInTray(e.payload === true))
      await listen('ml-tray-settings', () => window.dispatchEvent(new Event(TRAY_SETTINGS_EVENT)))
    })
    .catch(() => {})
}
