// Debian's Chromium, headless, with the flags every browser test and benchmark
// uses. Plain JavaScript, so the node benchmark scripts can import it as well as
// the TypeScript test harness.
import { existsSync } from 'node:fs'
import { chromium } from 'playwright-core'

export const CHROMIUM = '/usr/bin/chromium'

const FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
]

export function chromiumInstalled() {
  return existsSync(CHROMIUM)
}

export function launchChromium() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: FLAGS })
}

/** A browser with a profile folder of its own (IndexedDB and storage kept there). */
export function launchPersistentChromium(profile) {
  return chromium.launchPersistentContext(profile, { executablePath: CHROMIUM, headless: true, args: FLAGS })
}
