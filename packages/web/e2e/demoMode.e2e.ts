// Demo mode in Chromium against the harness's own sync service: "?demo=1" opens a local account
// filled with the sample notes, the page sends the service nothing (also after an edit and more
// than one sync period later), a reload keeps the edit and a new browser session starts from the
// samples again.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { listText } from './appSuite'
import { type AppPage, type Harness, startHarness } from './harness'

// Paths of the sync service (auth, rows, functions, storage), as opposed to the page's own files.
const SERVICE_PATH = /^\/(auth|rest|functions|storage)\/v1\//
const serviceRequests = (app: AppPage) => app.requests.filter((p) => SERVICE_PATH.test(p))
const screenOf = (app: AppPage) => app.page.locator('[data-screen]').getAttribute('data-screen')

describe('demo mode', () => {
  vi.setConfig({ testTimeout: 180_000 })
  let h: Harness

  beforeAll(async () => {
    h = await startHarness({ service: true })
  })
  afterAll(async () => {
    await h?.close()
  })

  it('shows the samples, sends the service nothing, keeps an edit over a reload and starts afresh in a new session', async () => {
    const app = await h.open('/?demo=1')
    await expect.poll(() => screenOf(app), { timeout: 60_000 }).toBe('workspace')
    await expect.poll(() => listText(app), { timeout: 30_000 }).toContain('Welcome to Marrowleaf')
    expect(await listText(app)).toContain('Tokyo trip')

    // An edit: a note made through quick add.
    await app.page.keyboard.press('Control+k')
    await app.page.locator('[data-testid="quick-switcher-input"]').fill('+note Demo edit')
    await app.page.keyboard.press('Enter')
    await expect.poll(() => listText(app)).toContain('Demo edit')
    expect(serviceRequests(app)).toEqual([])

    // The reloaded page runs on a clock the test moves: past the sync period (30 s) and an
    // edit's pause, still nothing for the service.
    await app.page.clock.install()
    await app.page.reload()
    await expect.poll(() => screenOf(app), { timeout: 60_000 }).toBe('workspace')
    await expect.poll(() => listText(app), { timeout: 30_000 }).toContain('Demo edit')
    await app.page.clock.runFor(35_000)
    await expect.poll(() => listText(app)).toContain('Welcome to Marrowleaf')
    expect(serviceRequests(app)).toEqual([])
    await app.close()

    const fresh = await h.open('/?demo=1')
    await expect.poll(() => screenOf(fresh), { timeout: 60_000 }).toBe('workspace')
    await expect.poll(() => listText(fresh), { timeout: 30_000 }).toContain('Welcome to Marrowleaf')
    expect(await listText(fresh)).not.toContain('Demo edit')
    expect(serviceRequests(fresh)).toEqual([])
    await fresh.close()
  })
})
