import type { Browser, BrowserContext } from 'playwright-core'

export const CHROMIUM: string
export function chromiumInstalled(): boolean
export function launchChromium(): Promise<Browser>
export function launchPersistentChromium(profile: string): Promise<BrowserContext>
