// The opener plugin: addresses and files in the system's default applications.
import { invoke } from './core'

/** Opens an address (http, https, mailto, tel; sms from the main window) outside the application. */
export function openUrl(url: string): Promise<void> {
  return invoke('plugin:opener|open_url', { url })
}

/** Shows a file in the system's file manager. */
export function revealItemInDir(path: string): Promise<void> {
  return invoke('plugin:opener|reveal_item_in_dir', { path })
}
