// The local store in Chromium: sealed notes survive a reload, and a second tab
// learns of a change through the cross-tab event.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { type AppPage, type Harness, type Page, localStoreProbe, startHarness } from './harness'

interface Probe {
  unlock(keyHex: string): void
  create(title: string, body: string): Promise<string>
  titles(): Promise<string[]>
  rename(id: string, title: string): Promise<boolean>
  title(id: string): Promise<string | undefined>
  storedRows(): Promise<{ sv: unknown; sealed: boolean; plain: boolean }[]>
  mutations(): number
  dbName(): string
}
type ProbeCall = { [K in keyof Probe]: Probe[K] extends (...a: infer A) => infer R ? [A, Awaited<R>] : never }

let h: Harness
let probe = ''
const KEY = 'a1'.repeat(32)

beforeAll(async () => {
  probe = await localStoreProbe()
  h = await startHarness()
})

afterAll(async () => {
  await h?.close()
})

/** Calls the probe in a page, unlocked with the test's key (page memory does not survive a reload). */
function call<K extends keyof Probe>(page: Page, name: K, ...args: ProbeCall[K][0]): Promise<ProbeCall[K][1]> {
  return page.evaluate(
    ([n, a, key]) => {
      const p = (globalThis as unknown as { MlStoreProbe: Record<string, (...x: unknown[]) => unknown> }).MlStoreProbe
      p.unlock(key)
      return p[n](...a)
    },
    [name, args, KEY] as [string, unknown[], string],
  ) as Promise<ProbeCall[K][1]>
}

/** Every page of the context gets the probe before its own scripts. */
async function withProbe(app: AppPage): Promise<void> {
  await app.context.addInitScript(probe)
  await app.page.evaluate(probe)
}

describe('local store in Chromium', () => {
  it('keeps sealed notes across a reload', async () => {
    const app = await h.open('/')
    await withProbe(app)
    expect(await call(app.page, 'dbName')).toBe('marrowleaf')
    await call(app.page, 'create', 'First', 'one')
    await call(app.page, 'create', 'Second', 'two')

    await app.page.reload()
    expect(await call(app.page, 'titles')).toEqual(['First', 'Second'])
    expect(await call(app.page, 'storedRows')).toEqual([
      { sv: 1, sealed: true, plain: false },
      { sv: 1, sealed: true, plain: false },
    ])
    await app.close()
  })

  it('lets a second tab see a change through the cross-tab event', async () => {
    const app = await h.open('/')
    await withProbe(app)
    const id = await call(app.page, 'create', 'Shared', 'body')

    const second = await app.context.newPage()
    await second.goto('/')
    expect(await call(second, 'title', id)).toBe('Shared')
    const before = await call(second, 'mutations')

    expect(await call(app.page, 'rename', id, 'Renamed in the first tab')).toBe(true)
    await expect.poll(() => call(second, 'mutations'), { timeout: 10_000 }).toBeGreaterThan(before)
    expect(await call(second, 'title', id)).toBe('Renamed in the first tab')
    // The tab that wrote does not count its own writes.
    expect(await call(app.page, 'mutations')).toBe(0)
    await app.close()
  })
})
