// What the sign-in tells the sync engine, and what it asks of it: the halt flag (no run
// may start while the local data is changing hands) with its generation, the engine's
// back-off after a rate-limited sign-in, the stored cursor that a sign-out forgets, and the
// flush-only run that a sign-out uses to get unsynced notes out first. The sync runner
// registers the flush-only run while a workspace is mounted; the settings sync plugs in its
// run when it loads.

import type { SupabaseClient } from '@supabase/supabase-js'

/** The pull cursor of this device (the engine's; removed with the account's other records). */
export const SYNC_CURSOR_KEY = 'marrowleaf.lastSync'

let halted = false
// Moves at every requestResync: a run that began under an older generation writes nothing more.
let generation = 0
let backoffUntil = 0
const haltListeners = new Set<(halted: boolean) => void>()

function setHalted(next: boolean): void {
  if (halted === next) return
  halted = next
  for (const l of [...haltListeners]) l(next)
}

/** Stops the run in progress from writing further and refuses new runs until `clearResync`. */
export function requestResync(): void {
  generation += 1
  setHalted(true)
}

export function clearResync(): void {
  setHalted(false)
  for (const l of [...clearListeners]) l()
}

const clearListeners = new Set<() => void>()

/** Called at every clearResync (the engine restarts its claim-gate grace and checks). */
export function onResyncCleared(listener: () => void): () => void {
  clearListeners.add(listener)
  return () => clearListeners.delete(listener)
}

export function resyncGeneration(): number {
  return generation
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
}

let engine: EnginePorts | null = null

/** The sync runner plugs its flush-only run in here while it is mounted. */
export function registerSyncEngine(ports: EnginePorts | null): void {
  engine = ports
}

/** Sends this device's changed settings to the service (the settings sync's run). */
export type SettingsFlush = (client: SupabaseClient, pubkey: string, contentKey: Uint8Array) => Promise<unknown>

let settingsFlush: SettingsFlush | null = null

/** The settings sync plugs its run in here, so a sign-out can send changed settings first. */
export function registerSettingsFlush(flush: SettingsFlush | null): void {
  settingsFlush = flush
}

export function flushSettingsBeforeSignOut(client: SupabaseClient, pubkey: string, contentKey: Uint8Array): Promise<unknown> {
  return settingsFlush ? settingsFlush(client, pubkey, contentKey) : Promise.resolve()
}

/** A flush-only run can get unsynced notes out before a sign-out. */
export function canFlushBeforeSignOut(): boolean {
  return engine !== null
}

export function runFlushOnlySync(): Promise<boolean> {
  return engine ? engine.flushOnly() : Promise.resolve(false)
}

/** For `ms` a broken session claim does not end the session (0 clears it). */
export function setEngineBackoff(ms: number, now = Date.now()): void {
  backoffUntil = ms > 0 ? now + ms : 0
}

export function backoffInForce(now = Date.now()): boolean {
  return backoffUntil > now
}

/** When the back-off ends (epoch ms; 0 without one). */
export function backoffDeadline(): number {
  return backoffUntil
}
