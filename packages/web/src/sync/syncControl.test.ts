// The sign-in's levers on the sync engine: the halt flag, and what a sign-out may ask of an
// engine that has registered (nothing until one has).
import { describe, expect, it, vi } from 'vitest'
import {
  canFlushBeforeSignOut,
  clearResync,
  isResyncRequested,
  onResyncChange,
  registerSyncEngine,
  requestResync,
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

  it('has nothing to flush and no back-off to set until the engine registers', async () => {
    expect(canFlushBeforeSignOut()).toBe(false)
    expect(await runFlushOnlySync()).toBe(false)
    setEngineBackoff(75_000) // no engine: nothing happens
    const engine = { flushOnly: vi.fn(async () => true), setBackoff: vi.fn() }
    registerSyncEngine(engine)
    expect(canFlushBeforeSignOut()).toBe(true)
    expect(await runFlushOnlySync()).toBe(true)
    setEngineBackoff(75_000)
    expect(engine.setBackoff).toHaveBeenCalledWith(75_000)
    registerSyncEngine(null)
    expect(canFlushBeforeSignOut()).toBe(false)
  })
})
