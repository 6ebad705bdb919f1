// What the sign-in tells the sync engine, and what it asks of it: the halt flag (no run
// may start while the local data is changing hands), the engine's back-off after a
// rate-limited sign-in, the stored cursor that a sign-out forgets, and the flush-only run
// that a sign-out uses to get unsynced notes out first. The engine registers its parts
// here; until it does, there is nothing to flush and no back-off to set.

/** The pull cursor of this device (the engine's; removed with the account's other records). */
export const SYNC_CURSOR_KEY = 'marrowleaf.syncCursor'

let halted = false
const haltListeners = new Set<(halted: boolean) => void>()

function setHalted(next: boolean): void {
  if (halted === next) return
  halted = next
  for (const l of [...haltListeners]) l(next)
}

/** Stops sync from starting runs until `clearResync` (the local data is changing hands). */
export function requestResync(): void {
  setHalted(true)
}

export function clearResync(): void {
  setHalted(false)
}

export function isResyncRequested(): boolean {
  return halted
}

export function onResyncChange(listener: (halted: boolean) => void): () => void {
  haltListeners.add(listener)
  return () => haltListeners.delete(listener)
}

export interface EnginePorts {
  /** Runs one flush-only sync (push only); answers whether it ran. */
  flushOnly(): Promise<boolean>
  /** Holds runs back for this long (0 clears the back-off). */
  setBackoff(ms: number): void
}

let engine: EnginePorts | null = null

/** The sync engine plugs in here once it exists. */
export function registerSyncEngine(ports: EnginePorts | null): void {
  engine = ports
}

/** A flush-only run can get unsynced notes out before a sign-out. */
export function canFlushBeforeSignOut(): boolean {
  return engine !== null
}

export function runFlushOnlySync(): Promise<boolean> {
  return engine ? engine.flushOnly() : Promise.resolve(false)
}

export function setEngineBackoff(ms: number): void {
  engine?.setBackoff(ms)
}
