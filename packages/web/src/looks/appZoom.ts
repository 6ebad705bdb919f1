// The page zoom: a device-local level applied to the window's webview.
import { useSyncExternalStore } from 'react'
import { readPref, writePref } from '@/lib/localPrefs'
import { isDesktop } from '@/native/bridge'

export const ZOOM_LEVELS = [0.8, 0.9, 1, 1.25, 1.5, 2] as const
export type ZoomLevel = (typeof ZOOM_LEVELS)[number]
export const ZOOM_KEY = 'marrowleaf.appZoom'

const isLevel = (v: number): v is ZoomLevel => (ZOOM_LEVELS as readonly number[]).includes(v)

function storedLevel(): ZoomLevel {
  const raw = readPref(ZOOM_KEY)
  const n = raw === null ? Number.NaN : Number(raw)
  return isLevel(n) ? n : 1
}

let level: ZoomLevel = storedLevel()
const listeners = new Set<() => void>()

/** The webview's zoom can be set: the desktop application. */
export function canZoom(): boolean {
  return isDesktop()
}

export function appZoom(): ZoomLevel {
  return level
}

async function applyToWebview(factor: number): Promise<void> {
  if (!canZoom()) return
  try {
    const { setWebviewZoom } = await import('@/native/webview')
    await setWebviewZoom(factor)
  } catch {
    /* the page stays at its current zoom */
  }
}

export async function setAppZoom(next: number): Promise<void> {
  if (!isLevel(next)) return
  level = next
  writePref(ZOOM_KEY, String(next))
  await applyToWebview(next)
  for (const l of [...listeners]) l()
}

/** One level up (+1) or down (-1), stopping at the ends. */
export function stepAppZoom(step: 1 | -1): Promise<void> {
  const i = ZOOM_LEVELS.indexOf(level)
  const j = Math.min(ZOOM_LEVELS.length - 1, Math.max(0, i + step))
  return setAppZoom(ZOOM_LEVELS[j])
}

/** Applies the stored level (the second boot step); an invalid stored value gives 1. */
export function restoreAppZoom(): Promise<void> {
  level = storedLevel()
  return applyToWebview(level)
}

export function useAppZoom(): ZoomLevel {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l)
      return () => listeners.delete(l)
    },
    () => level,
    () => level,
  )
}
