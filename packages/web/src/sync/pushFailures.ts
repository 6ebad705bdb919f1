// The notes whose last push failed, for the list and the editor: after a complete run the map
// holds exactly that run's failures; a halted run keeps the earlier ones, adds its own and
// keeps the halt for display.
import { useSyncExternalStore } from 'react'
import { TOO_LARGE_MESSAGE } from './sync'

export interface PushFailure {
  id: string
  reason: 'too_large' | 'other'
  message: string
  at: number
}

export interface PushHalt {
  reason: string
  unreached: number
}

let failures = new Map<string, PushFailure>()
let halt: PushHalt | null = null
const listeners = new Set<() => void>()

function changed(): void {
  for (const l of [...listeners]) l()
}

export function failureOf(id: string, message: string, at = Date.now()): PushFailure {
  return { id, reason: message === TOO_LARGE_MESSAGE ? 'too_large' : 'other', message, at }
}

/** Records one run's failures (the last message per note wins). */
export function recordPushFailures(list: readonly PushFailure[], halted?: PushHalt): void {
  const next = halted ? new Map(failures) : new Map<string, PushFailure>()
  for (const f of list) next.set(f.id, f)
  failures = next
  halt = halted ?? null
  changed()
}

export function pushFailures(): ReadonlyMap<string, PushFailure> {
  return failures
}

export function pushHalt(): PushHalt | null {
  return halt
}

export function clearPushFailures(): void {
  failures = new Map()
  halt = null
  changed()
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener)
  return () => listeners.delete(listener)
}

export function usePushFailures(): ReadonlyMap<string, PushFailure> {
  return useSyncExternalStore(subscribe, pushFailures, pushFailures)
}

export function usePushFailure(id: string | null): PushFailure | undefined {
  return useSyncExternalStore(subscribe, () => (id ? failures.get(id) : undefined), () => undefined)
}

export function usePushFailureCount(): number {
  return useSyncExternalStore(subscribe, () => failures.size, () => 0)
}
