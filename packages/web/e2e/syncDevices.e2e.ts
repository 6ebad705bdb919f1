// Two devices of one account in Chromium (two browser contexts, each with its own IndexedDB,
// sealed, and its own storage) against the real sync service: edits offline on both, then
// the conflict dialog on the second to push, answered "Keep both as separate notes"; an edit
// through the edit hook with the picture, attachment and history stores mounted; a deletion
// made on a copy older than the service's; the pause; twelve notes deleted for good on one
// device, held on the other until its user answers.
import { bytesToHex, randomBytes } from '@marrowleaf/crypto'
import { ed25519 } from '@noble/curves/ed25519.js'
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { removeDataDir, startSyncServer, type SyncServer } from '@/test/syncServer'
import type { DeviceSetup, SyncPageApi } from './fixtures/syncDevices/main'
import { type FixturePage, serveFixturePage } from './harness'

declare global {
  interface Window {
    __sync: SyncPageApi
  }
}

let fixture: FixturePage
let server: SyncServer

beforeAll(async () => {
  server = await startSyncServer()
  fixture = await serveFixturePage('syncDevices')
})

afterAll(async () => {
  await fixture?.close()
  await server?.stop()
  if (server) removeDataDir(server.dataDir)
})

function account(): Omit<DeviceSetup, 'origin' | 'anonKey'> {
  const privateKey = randomBytes(32)
  return {
    pubkey: bytesToHex(ed25519.getPublicKey(privateKey)),
    privateKey: bytesToHex(privateKey),
    authPassword: bytesToHex(randomBytes(32)),
    contentKey: bytesToHex(randomBytes(32)),
    localDataKey: bytesToHex(randomBytes(32)),
  }
}

// Warnings of the wiring around the runner: an after-run task, a history version or a blob release that failed.
const WIRING_FAILURE = /^\[sync\] .* failed/

async function openDevice(setup: Omit<DeviceSetup, 'origin' | 'anonKey'>) {
  const context = await fixture.browser.newContext({ locale: 'en-US' })
  const page = await context.newPage()
  const failures: string[] = []
  /** Requests that may change something on the service (anything but reads). */
  const writes: string[] = []
  page.on('pageerror', (e) => {
    console.error('[sync page]', e.message)
    failures.push(e.message)
  })
  page.on('console', (m) => {
    if (WIRING_FAILURE.test(m.text())) failures.push(m.text())
  })
  context.on('request', (r) => {
    if (r.url().startsWith(server.origin) && !['GET', 'HEAD', 'OPTIONS'].includes(r.method())) writes.push(`${r.method()} ${new URL(r.url()).pathname}`)
  })
  await page.goto(fixture.url)
  await page.locator('body[data-ready="1"]').waitFor()
  await page.evaluate((s) => window.__sync.setup(s), { ...setup, origin: server.origin, anonKey: server.anonKey })
  return { context, page, failures, writes }
}

const run = (page: Page) => page.evaluate(() => window.__sync.run())
const notes = (page: Page) => page.evaluate(() => window.__sync.notes())
const shown = async (page: Page) => (await notes(page)).map(({ title, body, dirty }) => ({ title, body, dirty }))
const versions = (page: Page, id: string) => page.evaluate((n) => window.__sync.versions(n), id)

/** Two devices of a fresh account sharing one synced note. */
async function sharedNote(title: string, body: string) {
  const acct = account()
  const a = await openDevice(acct)
  const b = await openDevice(acct)
  const id = await a.page.evaluate(([t, text]) => window.__sync.create(t, text), [title, body])
  expect(await run(a.page)).toMatchObject({ ran: true, pullOk: true, pushed: 1 })
  expect(await run(b.page)).toMatchObject({ ran: true, pullOk: true, pulled: 1 })
  return { a, b, id }
}

describe('two devices in Chromium', () => {
  it('twelve notes deleted for good on one device stay on the other, which asks before deleting them', async () => {
    const acct = account()
    const a = await openDevice(acct)
    const b = await openDevice(acct)
    const ids: string[] = []
    for (let i = 0; i < 12; i++) ids.push(await a.page.evaluate((n) => window.__sync.create(`Note ${n}`, 'text'), i))
    expect(await run(a.page)).toMatchObject({ ran: true, pullOk: true, pushed: 12 })
    expect(await run(b.page)).toMatchObject({ ran: true, pullOk: true, pulled: 12 })
    expect(await a.page.evaluate((all) => window.__sync.eraseManyForever(all), ids)).toBe(12)
    expect(await run(a.page)).toMatchObject({ ran: true, pullOk: true })
    expect(await notes(a.page)).toEqual([])
    await run(b.page)
    const question = b.page.getByRole('dialog', { name: 'Notes deleted on another device' })
    await question.waitFor()
    // Nothing is deleted before the answer, not even by another run.
    expect(await notes(b.page)).toHaveLength(12)
    await run(b.page)
    expect(await notes(b.page)).toHaveLength(12)
    await question.getByRole('button', { name: 'Delete them here too' }).click()
    await question.waitFor({ state: 'detached' })
    await expect.poll(() => notes(b.page)).toEqual([])
    expect([...a.failures, ...b.failures]).toEqual([])
    await a.context.close()
    await b.context.close()
  })

  it('edit one body offline, reconnect, and "Keep both as separate notes" leaves the "(conflict)" note on both', async () => {
    const acct = account()
    const a = await openDevice(acct)
    const b = await openDevice(acct)
    const id = await a.page.evaluate(() => window.__sync.create('Trip', 'pack the bags'))
    expect(await run(a.page)).toMatchObject({ ran: true, pullOk: true, pushed: 1 })
    expect(await run(b.page)).toMatchObject({ ran: true, pullOk: true, pulled: 1 })

    await a.context.setOffline(true)
    await b.context.setOffline(true)
    await a.page.evaluate((n) => window.__sync.edit(n, { body: 'pack the bags and the tent' }), id)
    await b.page.evaluate((n) => window.__sync.edit(n, { body: 'pack the bags and the map' }), id)
    // Offline, the runner does not start a run.
    expect(await run(a.page)).toBeNull()
    await a.context.setOffline(false)
    await b.context.setOffline(false)

    expect(await run(a.page)).toMatchObject({ pushed: 1 })
    await run(b.page)
    const dialog = b.page.getByRole('dialog')
    await expect.poll(() => dialog.getByText('Sync conflict').count()).toBe(1)
    await dialog.getByRole('button', { name: 'Keep both as separate notes' }).click()
    await expect.poll(() => b.page.getByRole('dialog').count()).toBe(0)

    await run(b.page)
    await run(a.page)
    const expected = [
      { title: 'Trip', body: 'pack the bags and the tent', dirty: 0 },
      { title: 'Trip (conflict)', body: 'pack the bags and the map', dirty: 0 },
    ]
    for (const device of [a, b]) {
      await expect.poll(async () => (await notes(device.page)).map(({ title, body, dirty }) => ({ title, body, dirty }))).toEqual(expected)
    }
    await a.context.close()
    await b.context.close()
  })

  it('a picture-less note edited through the edit hook syncs with the stores mounted, and keeps its earlier text as a version', async () => {
    const { a, b, id } = await sharedNote('Trip', 'pack the bags')
    expect(await a.page.evaluate((n) => window.__sync.type(n, 'pack the bags and the tent'), id)).toBe(true)
    expect(await run(a.page)).toMatchObject({ ran: true, pullOk: true, pushed: 1 })
    expect(await run(b.page)).toMatchObject({ ran: true, pullOk: true, pulled: 1 })
    for (const device of [a, b]) expect(await shown(device.page)).toEqual([{ title: 'Trip', body: 'pack the bags and the tent', dirty: 0 }])
    await expect.poll(() => versions(b.page, id)).toEqual(['pack the bags'])
    expect([...a.failures, ...b.failures]).toEqual([])
    await a.context.close()
    await b.context.close()
  })

  it('a note deleted for good on one device after the other edited it comes back with that edit', async () => {
    const { a, b, id } = await sharedNote('Trip', 'pack the bags')
    expect(await b.page.evaluate((n) => window.__sync.eraseForever(n), id)).toBe(true)
    await a.page.evaluate((n) => window.__sync.edit(n, { body: 'pack the bags and the tent' }), id)
    expect(await run(a.page)).toMatchObject({ ran: true, pullOk: true, pushed: 1 })
    expect(await run(b.page)).toMatchObject({ ran: true, pullOk: true })
    for (const device of [b, a]) {
      await run(device.page)
      expect(await shown(device.page)).toEqual([{ title: 'Trip', body: 'pack the bags and the tent', dirty: 0 }])
    }
    // The device whose deletion did not land says so once, naming the note.
    expect(await b.page.evaluate(() => window.__sync.toasts())).toEqual(['“Trip” changed on another device, so it was not deleted. It is back in your notes.'])
    expect(await a.page.evaluate(() => window.__sync.toasts())).toEqual([])
    expect([...a.failures, ...b.failures]).toEqual([])
    await a.context.close()
    await b.context.close()
  })

  it('an edit while paused is saved locally, the service sees no write, resuming syncs it', async () => {
    const { a, b, id } = await sharedNote('Trip', 'pack the bags')
    await a.page.evaluate(() => window.__sync.startTriggers())
    await a.page.evaluate(() => window.__sync.setPaused(true))
    a.writes.length = 0
    expect(await a.page.evaluate((n) => window.__sync.type(n, 'pack the bags while paused'), id)).toBe(true)
    expect(await run(a.page)).toBeNull()
    const [local] = await notes(a.page)
    expect(local).toMatchObject({ body: 'pack the bags while paused' })
    expect(local.dirty).not.toBe(0)
    expect(a.writes).toEqual([])
    // The other device finds nothing new on the service.
    expect(await run(b.page)).toMatchObject({ ran: true, pullOk: true, pulled: 0 })
    expect(await shown(b.page)).toEqual([{ title: 'Trip', body: 'pack the bags', dirty: 0 }])
    expect(await versions(b.page, id)).toEqual([])

    // Resuming starts a run by itself; the version kept while paused goes out after it.
    await a.page.evaluate(() => window.__sync.setPaused(false))
    await expect.poll(async () => (await notes(a.page))[0].dirty).toBe(0)
    expect(a.writes.length).toBeGreaterThan(0)
    expect(await run(b.page)).toMatchObject({ ran: true, pullOk: true, pulled: 1 })
    expect(await shown(b.page)).toEqual([{ title: 'Trip', body: 'pack the bags while paused', dirty: 0 }])
    await expect.poll(() => versions(b.page, id)).toEqual(['pack the bags'])
    expect([...a.failures, ...b.failures]).toEqual([])
    await a.context.close()
    await b.context.close()
  })
})
