// Background work of an opened workspace that waits for the first screen: modules loaded ahead
// of their first use, then the at-rest re-seal sweep.
import { runTracked } from '@/lib/chunkLoad'
import { runAtRestSweep } from '@/store/atRestSweep'

export const PRELOAD_AFTER_MS = 2_000
export const RESEAL_AFTER_MS = 4_000

type SwitcherModule = typeof import('./QuickSwitcher')
let switcher: SwitcherModule | null = null

/** The quick switcher's module, loaded only when first opened (or by the preload); a failed load may be tried again. */
export const loadQuickSwitcher = (): Promise<SwitcherModule> => runTracked(() => import('./QuickSwitcher')).then((m) => (switcher = m))

/** The switcher once its module is here, to draw without waiting. */
export const loadedQuickSwitcher = (): SwitcherModule['QuickSwitcher'] | null => switcher?.QuickSwitcher ?? null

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
