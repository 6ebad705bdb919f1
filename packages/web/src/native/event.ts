// Events between the host and pages. Host events use "ml-" names
// ("markdown-open-pending", "ml-tray", "ml-tray-settings").
import { type FwEvent, type Unlisten, fw } from './bridge'

export type { FwEvent, Unlisten } from './bridge'

export function listen<T = unknown>(event: string, handler: (e: FwEvent<T>) => void, options?: { target?: string }): Promise<Unlisten> {
  return fw().listen<T>(event, handler, options)
}

export function once<T = unknown>(event: string, handler: (e: FwEvent<T>) => void): Promise<Unlisten> {
  return fw().once<T>(event, handler)
}

/** To every page and the host's own listeners. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return fw().emit(event, payload)
}

/** To the pages of one window. */
export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return fw().emitTo(target, event, payload)
}
