// The calling window, and the list of the application's windows.
import { type FwWindow, fw } from './bridge'

export type { FwPosition, FwSize, FwWindow } from './bridge'

export function getCurrentWindow(): FwWindow {
  return fw().window
}

export interface WindowInfo {
  label: string
}

/** Labels of every open window ("main", "about"). */
export async function getAllWindows(): Promise<string[]> {
  return fw().invoke<string[]>('plugin:window|get_all_windows')
}
