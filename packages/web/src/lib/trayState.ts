// Tray mode on the page's side: the device's choice to keep the application in
// the tray when its window is closed or minimised, told to the host with
// `set_tray_mode`, and whether the main window sits in the tray right now, as
// the host reports it with "ml-tray". The app-lock idle timer pauses while the
// window is in the tray and counts again from its return.
import i18next from 'i18next'
import { useSyncExternalStore } from 'react'
import { readPref, writePref } from '@/lib/localPrefs'
import { isDesktop } from '@/native/bridge'

export const TRAY_SETTINGS_EVENT = 'ml:tray-settings'
export const TRAY_MODE_KEY = 'marrowleaf.trayMode'

// ---------------------------------------------------------------------------
// The preference

// Read from storage once, then kept here (also when storage refuses the write).
let trayMode: boolean | null = null
const watchers = new Set<() => void>()

export function trayModeEnabled(): boolean {
  if (trayMode === null) trayMode = readPref(TRAY_MODE_KEY) === '1'
  return trayMode
}

/** The tray menu's texts in the current language, sent with every call. */
export function trayLabels(): { open: string; settings: string; quit: string } {
  return {
    open: i18next.t('settings:appearance.trayOpen'),
    settings: i18next.t('shell:contextMenu.settings'),
    quit: i18next.t('settings:appearance.trayQuit'),
  }
}

// The host's flag is off after every start. Answers the host's reason when it refuses (no tray
// on this desktop, say), else null.
async function tellHost(enabled: boolean): Promise<string | null> {
  if (!isDesktop()) return null
  try {
    const { invoke } = await import('@/native/core')
    await invoke('set_tray_mode', { enabled, ...trayLabels() })
    return null
  } catch (e) {
    return typeof e === 'string' ? e : e instanceof Error ? e.message : String(e)
  }
}

function keep(enabled: boolean): void {
  trayMode = enabled
  writePref(TRAY_MODE_KEY, enabled ? '1' : '0')
  for (const watcher of [...watchers]) watcher()
}

/**
 * Keeps, stores and sends the choice, then tells every watcher; settles when the host has
 * answered. A refused "on" turns it off again (and stores that), so no switch shows a tray
 * that is not there: the answer is then the host's reason, else null.
 */
export async function setTrayMode(enabled: boolean): Promise<string | null> {
  keep(enabled)
  const refused = await tellHost(enabled)
  if (refused !== null && enabled && trayMode) keep(false)
  return refused
}

/**
 * The switch of a settings screen: like `setTrayMode`, but a host that refuses (no tray on
 * this desktop) turns the choice off again. Answers the host's reason, or null.
 */
export async function switchTrayMode(enabled: boolean): Promise<string | null> {
  trayMode = enabled
  writePref(TRAY_MODE_KEY, enabled ? '1' : '0')
  for (const watcher of [...watchers]) watcher()
  if (!isDesktop()) return null
  try {
    const { invoke } = await import('@/native/core')
    await invoke('set_tray_mode', { enabled, ...trayLabels() })
    return null
  } catch (e) {
    if (!enabled) return null
    trayMode = false
    writePref(TRAY_MODE_KEY, '0')
    for (const watcher of [...watchers]) watcher()
    return typeof e === 'string' ? e : e instanceof Error ? e.message : 'refused'
  }
}

function watch(watcher: () => void): () => void {
  watchers.add(watcher)
  return () => void watchers.delete(watcher)
}

/** The tray-mode choice, for screens that show it. */
export function useTrayMode(): boolean {
  return useSyncExternalStore(watch, trayModeEnabled, trayModeEnabled)
}

// ---------------------------------------------------------------------------
// Where the main window is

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
  const moved = hidden !== value
  hidden = value
  if (moved) for (const l of [...trayListeners]) l(value)
}

const trayListeners = new Set<(inTray: boolean) => void>()

/** Hears the window go to the tray (true) and come back (false). */
export function onTrayChange(listener: (inTray: boolean) => void): () => void {
  trayListeners.add(listener)
  return () => void trayListeners.delete(listener)
}

let started = false

/**
 * Once per page, desktop only: follows the host's tray events and, when the
 * preference is on, switches the host's tray mode on again. Settles when done.
 */
export function startTrayBridge(): Promise<void> {
  if (started || !isDesktop()) return Promise.resolve()
  started = true
  const subscribed = import('@/native/event')
    .then(async ({ listen }) => {
      await listen<boolean>('ml-tray', (e) => setInTray(e.payload === true))
      await listen('ml-tray-settings', () => window.dispatchEvent(new Event(TRAY_SETTINGS_EVENT)))
    })
    .catch(() => {})
  return subscribed.then(async () => {
    if (trayModeEnabled()) await tellHost(true)
  })
}
