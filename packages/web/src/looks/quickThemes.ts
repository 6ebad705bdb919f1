// Favourite themes: up to three per mode, offered by the Design menu and the
// quick switcher. Device-local.
import { useSyncExternalStore } from 'react'
import { readPref, writePref } from '@/lib/localPrefs'
import type { ResolvedMode } from './theme'

export const QUICK_THEMES_KEY = 'marrowleaf.ui.quickThemes'
export const MAX_FAVORITES = 3
const DEFAULTS: Record<ResolvedMode, string[]> = {
  light: ['default', 'warm-cream', 'slate'],
  dark: ['default', 'soft-dark', 'navy-depths'],
}
const CHOICE = /^(?:[a-z][a-z-]{0,30}|custom:[a-z0-9]{12})$/

type Favorites = Record<ResolvedMode, string[]>

const cleanList = (v: unknown): string[] | null =>
  Array.isArray(v) ? [...new Set(v.filter((c): c is string => typeof c === 'string' && CHOICE.test(c)))].slice(-MAX_FAVORITES) : null

function read(): Favorites {
  const raw = readPref(QUICK_THEMES_KEY)
  let parsed: unknown = null
  try {
    parsed = raw === null ? null : JSON.parse(raw)
  } catch {
    parsed = null
  }
  const out: Favorites = { light: [...DEFAULTS.light], dark: [...DEFAULTS.dark] }
  if (!parsed || typeof parsed !== 'object') return out
  const p = parsed as Record<string, unknown>
  for (const mode of ['light', 'dark'] as const) {
    const list = cleanList(p[mode])
    if (!list) continue
    // An older value only counts where it chose something.
    if (p.v === 2 || list.length > 0) out[mode] = list
  }
  return out
}

let favorites = read()
let version = 0
const listeners = new Set<() => void>()

function store(next: Favorites): void {
  favorites = next
  writePref(QUICK_THEMES_KEY, JSON.stringify({ v: 2, light: next.light, dark: next.dark }))
  version++
  for (const l of [...listeners]) l()
}

export function favoriteThemes(mode: ResolvedMode): readonly string[] {
  return favorites[mode]
}

export function setFavoriteThemes(mode: ResolvedMode, list: readonly string[]): void {
  store({ ...favorites, [mode]: cleanList([...list]) ?? [] })
}

/**
 * Removes the choice when it is a favourite, else appends it, keeping the last three.
 * Answers the one that fell out (or null) and the list before, for an undo. Favourites that
 * `live` says name no theme (deleted on another device) go first, so they never push out a real one.
 */
export function toggleFavoriteTheme(mode: ResolvedMode, choice: string, live: (choice: string) => boolean = () => true): { dropped: string | null; before: string[] } {
  const before = [...favorites[mode]]
  if (before.includes(choice)) {
    setFavoriteThemes(mode, before.filter((c) => c !== choice))
    return { dropped: null, before }
  }
  const next = [...before.filter(live), choice]
  const dropped = next.length > MAX_FAVORITES ? next[0] : null
  setFavoriteThemes(mode, next.slice(-MAX_FAVORITES))
  return { dropped, before }
}

/** A deleted theme leaves the favourites of both modes. */
export function forgetFavoriteTheme(choice: string): void {
  if (!favorites.light.includes(choice) && !favorites.dark.includes(choice)) return
  store({ light: favorites.light.filter((c) => c !== choice), dark: favorites.dark.filter((c) => c !== choice) })
}

/** Reads storage again (tests). */
export function reloadFavoriteThemes(): void {
  favorites = read()
  version++
}

const subscribe = (l: () => void) => {
  listeners.add(l)
  return () => listeners.delete(l)
}

export function useFavoriteThemes(): Favorites {
  useSyncExternalStore(subscribe, () => version, () => version)
  return favorites
}
