// The opener plugin: addresses and files in the system's default applications.
import { invoke } from './core'

/**
 * Opens an address outside the application. The host allows http, https,
 * mailto and tel (sms from the main window) and rejects anything else with
 * "Not allowed to open url <url>".
 */
export function openUrl(url: string): Promise<void> {
  return invoke('plugin:opener|open_url', { url })
}

/** Shows files in the system's file manager. */
export function revealItemInDir(path: string | string[]): Promise<void> {
  return invoke('plugin:opener|reveal_item_in_dir', Array.isArray(path) ? { paths: path } : { path })
}
