// Keeps a screen from showing a choice that is no longer allowed.
import { useEffect } from 'react'

/** While `allowed` is false, calls `fallback` (moving away from a tab or pane that went away). */
export function useGuarded(allowed: boolean, fallback: () => void): void {
  useEffect(() => {
    if (!allowed) fallback()
  }, [allowed, fallback])
}
