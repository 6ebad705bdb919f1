// The deep-link plugin: "marrowleaf:" addresses handed to the application.
import { invoke } from './core'
import { type Unlisten, listen } from './event'

export const NEW_URL_EVENT = 'deep-link://new-url'

/** The addresses the application was started with, or null. */
export function getCurrent(): Promise<string[] | null> {
  return invoke<string[] | null>('plugin:deep-link|get_current')
}

/** Calls the handler with the addresses handed over while the application runs. */
export function onOpenUrl(handler: (urls: string[]) => void): Promise<Unlisten> {
  return listen<string[]>(NEW_URL_EVENT, (e) => handler(e.payload))
}
