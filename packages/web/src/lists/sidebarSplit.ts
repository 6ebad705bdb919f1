// The split between the views and the tag or folder list: a pure reducer over
// the handle's pointer, double-click and keys, and the hook that stores it.
import { useEffect, useReducer, useRef } from 'react'

export const SPLIT_KEY = 'marrowleaf.ui.sidebarSplit'
export const FOLDED_KEY = 'marrowleaf.ui.sidebarTagsFolded'
export const MIN_VIEWS_PX = 48
export const MIN_LIST_PX = 56
export const SPLIT_THRESHOLD_PX = 4
export const SPLIT_KEY_STEP_PX = 16

export interface SplitDrag {
  startY: number
  startHeight: number
  total: number
  moved: boolean
  height: number
  /** Releasing now would fold the list. */
  folds: boolean
}

export interface SplitState {
  /** Stored views height; null = the natural split. */
  height: number | null
  folded: boolean
  drag: SplitDrag | null
}

export type SplitAction =
  | { type: 'press'; y: number; viewsHeight: number; total: number }
  | { type: 'move'; y: number }
  | { type: 'release' }
  | { type: 'cancel' }
  | { type: 'lostCapture' }
  | { type: 'doubleClick' }
  | { type: 'key'; key: string; viewsHeight: number; total: number }
  | { type: 'unfold' }

/**
 * A views height as stored and read: whole pixels, never below the views' minimum, even in a
 * window too low for both minimums (there the list folds instead); null for no usable value.
 */
export function clampSplitHeight(height: number | null): number | null {
  if (height === null || !Number.isFinite(height) || height <= 0) return null
  return Math.max(MIN_VIEWS_PX, Math.round(height))
}

export function splitReducer(s: SplitState, a: SplitAction): SplitState {
  switch (a.type) {
    case 'press':
      return { ...s, drag: { startY: a.y, startHeight: a.viewsHeight, total: a.total, moved: false, height: a.viewsHeight, folds: false } }
    case 'move': {
      const d = s.drag
      if (!d) return s
      const raw = d.startHeight + (a.y - d.startY)
      if (!d.moved && Math.abs(raw - d.startHeight) <= SPLIT_THRESHOLD_PX) return s
      const max = d.total - MIN_LIST_PX
      // The views' minimum wins over the list's when the sidebar cannot hold both.
      const height = Math.max(MIN_VIEWS_PX, Math.round(Math.min(raw, max)))
      return { ...s, drag: { ...d, moved: true, height, folds: raw > max } }
    }
    case 'release':
    case 'lostCapture': {
      const d = s.drag
      if (!d) return s
      if (d.moved) return d.folds ? { ...s, folded: true, drag: null } : { height: d.height, folded: false, drag: null }
      return a.type === 'release' ? { ...s, folded: !s.folded, drag: null } : { ...s, drag: null }
    }
    case 'cancel':
      return { ...s, drag: null }
    case 'doubleClick':
      return { height: null, folded: false, drag: null }
    case 'unfold':
      return s.folded ? { ...s, folded: false } : s
    case 'key': {
      if (a.key === 'Enter' || a.key === ' ') return { ...s, folded: !s.folded }
      if (a.key !== 'ArrowDown' && a.key !== 'ArrowUp') return s
      const h = (s.height ?? a.viewsHeight) + (a.key === 'ArrowDown' ? SPLIT_KEY_STEP_PX : -SPLIT_KEY_STEP_PX)
      if (h > a.total - MIN_LIST_PX) return { ...s, folded: true }
      return { ...s, folded: false, height: Math.max(MIN_VIEWS_PX, Math.round(h)) }
    }
  }
}

function readSplit(): SplitState {
  let height: number | null = null
  let folded = false
  try {
    height = clampSplitHeight(Number(localStorage.getItem(SPLIT_KEY)))
    folded = localStorage.getItem(FOLDED_KEY) === '1'
  } catch {
    // Defaults.
  }
  return { height, folded, drag: null }
}

export function useSidebarSplit() {
  const [state, dispatch] = useReducer(splitReducer, undefined, readSplit)
  // Written on every change, not on mount.
  const stored = useRef({ height: state.height, folded: state.folded })
  useEffect(() => {
    if (state.drag || (stored.current.height === state.height && stored.current.folded === state.folded)) return
    stored.current = { height: state.height, folded: state.folded }
    const height = clampSplitHeight(state.height)
    try {
      if (height === null) localStorage.removeItem(SPLIT_KEY)
      else localStorage.setItem(SPLIT_KEY, String(height))
      localStorage.setItem(FOLDED_KEY, state.folded ? '1' : '0')
    } catch {
      // Kept for this page only.
    }
  }, [state.height, state.folded, state.drag])
  return { state, dispatch }
}
