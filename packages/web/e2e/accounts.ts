// Accounts in the browser tests: which screen a page shows, a device that keeps a phrase, and
// notes written into a page's database with the local store's own code (the probe bundle of
// `localStoreProbe()`, sealed with the phrase's local data key).
import { bytesToHex, deriveLocalDataKey, phraseToSeed } from '@marrowleaf/crypto'
import { expect } from 'vitest'
import type { AppPage, Page } from './harness'

export const screenOf = (page: Page) => page.locator('[data-screen]').first().getAttribute('data-screen')

/** A trusted device that keeps `phrase` in plain, as an earlier version left it. */
export const trustedWith = (phrase: string) => ({ 'marrowleaf.trusted': '1', 'marrowleaf.phrase': phrase })

export async function signedIn(app: AppPage, timeout = 30_000): Promise<void> {
  await expect.poll(() => screenOf(app.page), { timeout }).toBe('workspace')
}

interface Probe {
  unlock(k: string): void
  create(t: string, b: string): Promise<string>
  storedRows(): Promise<unknown[]>
}

/** Creates notes in the page's database, sealed with the phrase's local data key. */
export async function createNotes(app: AppPage, probe: string, phrase: string, titles: string[]): Promise<void> {
  await app.page.evaluate(probe)
  const key = bytesToHex(deriveLocalDataKey(phraseToSeed(phrase)))
  await app.page.evaluate(
    async ([k, list]) => {
      const p = (globalThis as unknown as { MlStoreProbe: Probe }).MlStoreProbe
      p.unlock(k)
      for (const title of list) await p.create(title, 'written on this device')
    },
    [key, titles] as [string, string[]],
  )
}

/** How many note rows the page's database holds (the probe must be in the page). */
export function storedRowCount(page: Page): Promise<number> {
  return page.evaluate(async () => (await (globalThis as unknown as { MlStoreProbe: Probe }).MlStoreProbe.storedRows()).length)
}
