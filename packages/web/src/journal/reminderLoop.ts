// The wait-and-fire loop over a list of pending reminders: one timer up to the next
// unfired reminder (never longer than 6 hours), and a check each minute that notices a
// changed time zone, a jumped wall clock and timers the page held back.
import { LATE_MS } from '@/journal/reminders'

export const MAX_WAIT_MS = 21_600_000
export const CHECK_MS = 60_000
/**
 * Rings within a minute. All-day items share 09:00, and a wake or a start may find many due
 * at once: past this many, the rest count as fired without a sound or a bubble.
 */
export const BURST_LIMIT = 3

export interface Due {
  key: string
  at: number
}

export interface LoopDeps<T extends Due> {
  /** The pending list as of now (entries more than a minute late already dropped). */
  compute: (now: number) => readonly T[]
  /** When the key fired, as stored or as this loop saw it. */
  firedAt: (key: string) => number | undefined
  /** Rings a due entry (`quiet`: past the burst limit, records it only); it counts as fired once this resolves. */
  fire: (entry: T, now: number, quiet: boolean) => Promise<void> | void
  now?: () => number
}

export interface ReminderLoop {
  /** Recompute now (sources changed, the page became visible, permission granted). */
  recompute: () => void
  stop: () => void
}

export function startReminderLoop<T extends Due>(deps: LoopDeps<T>): ReminderLoop {
  const now = deps.now ?? Date.now
  const session = new Map<string, number>()
  let timer: ReturnType<typeof setTimeout> | null = null
  let waitingFor = ''
  let stopped = false
  let busy = false
  let rang: number[] = []

  const fired = (e: T) => {
    const at = session.get(e.key) ?? deps.firedAt(e.key)
    return at !== undefined && at >= e.at - LATE_MS
  }

  async function tick(): Promise<void> {
    if (stopped) return
    // A tick asked for while one fires is covered: that one recomputes after firing.
    if (busy) return
    busy = true
    try {
      for (;;) {
        const t = now()
        const next = deps.compute(t).find((e) => !fired(e))
        const target = next ? `${next.key}@${next.at}` : ''
        // The wait for the same reminder stands; the minute check covers a wait that lags.
        if (timer && target === waitingFor && next && next.at > t) return
        if (timer) clearTimeout(timer)
        timer = null
        waitingFor = ''
        if (!next) return
        if (next.at > t) {
          waitingFor = target
          timer = setTimeout(() => {
            timer = null
            void tick()
          }, Math.min(next.at - t, MAX_WAIT_MS))
          return
        }
        session.set(next.key, t)
        rang = rang.filter((r) => r > t - CHECK_MS && r <= t)
        const quiet = rang.length >= BURST_LIMIT
        if (!quiet) rang.push(t)
        try {
          await deps.fire(next, t, quiet)
        } catch (e) {
          console.error('[reminders] firing failed:', e)
        }
        if (stopped) return
      }
    } finally {
      busy = false
    }
  }

  // Each minute the list is taken afresh: a new zone or a moved clock gives other moments,
  // and what a held-back timer missed rings at most a minute late.
  const check = setInterval(() => void tick(), CHECK_MS)

  void tick()
  return {
    recompute: () => void tick(),
    stop: () => {
      stopped = true
      if (timer) clearTimeout(timer)
      clearInterval(check)
    },
  }
}
