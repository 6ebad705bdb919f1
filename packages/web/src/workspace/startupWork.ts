// Background work of an opened workspace that waits for the first screen: modules loaded ahead
// of their first use, then the at-rest re-seal sweep.
import { runAtRestSweep } from '@/store/atRestSweep'

export const PRELOAD_AFTER_MS = 2_000
export const RESEAL_AFTER_MS = 4_000

/** The quick switcher, loaded with the frame only when first opened (or by the preload). */
export const loadQuickSwitcher = () => import('./QuickSwitcher').then((m) => ({ default: m.QuickSwitcher }))

/** Modules whose first use should not wait for a download; the calendar pane and agenda join when they exist. */
export const BACKGROUND_LOADS: readonly (() => Promise<unknown>)[] = [loadQuickSwitcher]

export interface StartupWork {
  loads: readonly (() => Promise<unknown>)[]
  reseal(): Promise<void>
}

/** Starts the timers; the returned function cancels what has not started yet. */
export function scheduleStartupWork(work: StartupWork = { loads: BACKGROUND_LOADS, reseal: runAtRestSweep }): () => void {
  const preload = setTimeout(() => {
    // A failed load only means the first use loads it again.
    for (const load of work.loads) void load().catch(() => {})
  }, PRELOAD_AFTER_MS)
  const reseal = setTimeout(() => void work.reseal().catch((e) => console.warn('[seal] sweep failed:', e)), RESEAL_AFTER_MS)
  return () => {
    clearTimeout(preload)
    clearTimeout(reseal)
  }
}
