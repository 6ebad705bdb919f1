// File transfers held back on a cellular connection, and the page's online state. WebKitGTK
// exposes no connection type, so on the desktop nothing is ever held for Wi-Fi.
import { useSyncExternalStore } from 'react'
import { readPref, removePref, writePref } from '@/lib/localPrefs'

const WIFI_ONLY_KEY = 'marrowleaf.filesWifiOnly'
export const WIFI_RESTORED_EVENT = 'marrowleaf:wifi-restored'

interface ConnectionLike extends EventTarget {
  type?: string
}

function connection(): ConnectionLike | null {
  const c = typeof navigator !== 'undefined' ? (navigator as Navigator & { connection?: ConnectionLike }).connection : undefined
  return c && typeof c.addEventListener === 'function' ? c : null
}

const watchers = new Set<() => void>()
const notify = () => {
  for (const w of [...watchers]) w()
}

export function isFilesWifiOnly(): boolean {
  return readPref(WIFI_ONLY_KEY) === '1'
}

export function setFilesWifiOnly(enabled: boolean): void {
  const wasHeld = filesHeldForWifi()
  if (enabled) writePref(WIFI_ONLY_KEY, '1')
  else removePref(WIFI_ONLY_KEY)
  if (wasHeld && !filesHeldForWifi()) window.dispatchEvent(new Event(WIFI_RESTORED_EVENT))
  notify()
}

/** The switch is on and the platform says the connection is cellular. */
export function filesHeldForWifi(): boolean {
  return isFilesWifiOnly() && connection()?.type === 'cellular'
}

let lastHeld = false
let watchingConnection = false

function watchConnection(): void {
  const c = connection()
  if (watchingConnection || !c) return
  watchingConnection = true
  lastHeld = filesHeldForWifi()
  c.addEventListener('change', () => {
    const held = filesHeldForWifi()
    if (lastHeld && !held) window.dispatchEvent(new Event(WIFI_RESTORED_EVENT))
    lastHeld = held
    notify()
  })
}

function subscribeWifi(onChange: () => void): () => void {
  watchConnection()
  watchers.add(onChange)
  const onStorage = (e: StorageEvent) => {
    if (e.key === null || e.key === WIFI_ONLY_KEY) onChange()
  }
  window.addEventListener('storage', onStorage)
  return () => {
    watchers.delete(onChange)
    window.removeEventListener('storage', onStorage)
  }
}

let wifiSnapshot = { enabled: false, held: false }
function readWifi() {
  const enabled = isFilesWifiOnly()
  const held = filesHeldForWifi()
  if (enabled !== wifiSnapshot.enabled || held !== wifiSnapshot.held) wifiSnapshot = { enabled, held }
  return wifiSnapshot
}

export function useWifiOnly(): { enabled: boolean; held: boolean } {
  return useSyncExternalStore(subscribeWifi, readWifi, readWifi)
}

/** Whether the platform can tell a cellular connection at all (the Wi-Fi switch shows only then). */
export function hasConnectionType(): boolean {
  return typeof connection()?.type === 'string'
}

function subscribeOnline(onChange: () => void): () => void {
  window.addEventListener('online', onChange)
  window.addEventListener('offline', onChange)
  return () => {
    window.removeEventListener('online', onChange)
    window.removeEventListener('offline', onChange)
  }
}

export function isOnline(): boolean {
  return typeof navigator === 'undefined' || navigator.onLine !== false
}

export function useOnline(): boolean {
  return useSyncExternalStore(subscribeOnline, isOnline, () => true)
}
