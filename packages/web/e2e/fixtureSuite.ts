// A fixture page for the describe block that calls this: served before its tests, and closed
// after them with every browser context the tests opened through `newContext`.
import type { BrowserContext, BrowserContextOptions } from 'playwright-core'
import { afterAll, beforeAll } from 'vitest'
import { type FixturePage, serveFixturePage } from './harness'

export interface FixtureSuite {
  /** Where the page is served, with a trailing "/". */
  url(): string
  newContext(options?: BrowserContextOptions): Promise<BrowserContext>
}

export function useFixturePage(name: string): FixtureSuite {
  let fixture: FixturePage | undefined
  const contexts: BrowserContext[] = []
  beforeAll(async () => {
    fixture = await serveFixturePage(name)
  })
  afterAll(async () => {
    for (const c of contexts) await c.close().catch(() => {})
    await fixture?.close()
  })
  return {
    url: () => fixture!.url,
    async newContext(options) {
      const context = await fixture!.browser.newContext(options)
      contexts.push(context)
      return context
    },
  }
}
