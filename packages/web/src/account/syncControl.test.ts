// The sign-in's levers on the sync engine: the halt flag, and what a sign-out may ask of an
// engine that has registered (nothing until one has).
import { describe, expect, it, vi } from 'vitest'
import {
  backoffDeadline,
  backoffInForce,
  canFlushBeforeSignOut,
  clearResync,
  isResyncRequested,
  onResyncChange,
  onResyncCleared,
  registerSyncEngine,
  requestResync,
  resyncGeneration,
  runFlushOnlySync,
  setEngineBackoff,
} from './syncControl'

describe('sync control', () => {
  it('halts and releases, telling listeners of each change once', () => {
    const seen: boolean[] = []
    const stop = onResyncChange((h) => seen.push(h))
    requestResync()
    requestResync()
    expect(isResyncRequested()).toBe(true)
    clearResync()
    expect(isResyncRequested()).toBe(false)
    stop()
    requestResync()
    clearResync()
    expect(seen).toEqual([true, false])
  })

  it('has nothing to flush until the runner registers its flush-only run', async () => {
    expect(canFlushBeforeSignOut()).toBe(false)
    expect(await runFlushOnlySync()).toBe(false)
    const engine = { flushOnly: vi.fn(async () => true) }
    registerSyncEngine(engine)
    expect(canFlushBeforeSignOut()).toBe(true)
    expect(await runFlushOnlySync()).toBe(true)
    expect(engine.flushOnly).toHaveBeenCalledTimes(1)
    registerSyncEngine(null)
    expect(canFlushBeforeSignOut()).toBe(false)
  })

  it('holds a back-off for its length, and 0 clears it', () => {
    setEngineBackoff(75_000, 1_000)
    expect(backoffDeadline()).toBe(76_000)
    expect(backoffInForce(75_999)).toBe(true)
    expect(backoffInForce(76_000)).toBe(false)
    setEngineBackoff(0)
    expect(backoffInForce(0)).toBe(false)
  })

  it('moves the generation at every request and tells clear listeners', () => {
    const before = resyncGeneration()
    const cleared = vi.fn()
    const stop = onResyncCleared(cleared)
    requestResync()
    requestResync()
    expect(resyncGeneration()).toBe(before + 2)
    clearResync()
    expect(cleared).toHaveBeenCalledTimes(1)
    stop()
  })
})
