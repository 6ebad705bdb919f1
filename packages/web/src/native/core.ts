// Commands: one answer per call, a JSON value, an ArrayBuffer for a raw answer,
// or a rejection with the host's error text.
import { fw } from './bridge'

export { isDesktop } from './bridge'

/**
 * Calls a command: application commands by name, plugin commands as
 * "plugin:<plugin>|<command>". A Uint8Array or ArrayBuffer travels as the raw body.
 */
export function invoke<T = unknown>(cmd: string, args?: object | Uint8Array | ArrayBuffer): Promise<T> {
  return fw().invoke<T>(cmd, args)
}

/** The address under which the page can load a local file through the asset protocol. */
export function convertFileSrc(path: string, protocol = 'asset'): string {
  return fw().convertFileSrc(path, protocol)
}

/** The error text of a rejected command, whatever form it took. */
export function commandError(e: unknown): string {
  if (typeof e === 'string') return e
  if (e instanceof Error) return e.message
  return String(e)
}
