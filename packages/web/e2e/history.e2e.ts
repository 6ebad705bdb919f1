// The history dialog in Chromium (e2e/fixtures/history) against the real sync service: the
// versions newest first, a preview, the comparison with the current item, and a restore that
// keeps the replaced state as a version.
import { bytesToBase64, bytesToHex, encryptNote, randomBytes } from '@marrowleaf/crypto'
import type { SupabaseClient } from '@supabase/supabase-js'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { NoteRecord } from '@/store/db'
import { type PhraseAccount, newPhraseAccount, phraseClient } from '@/test/serviceAccounts'
import { removeDataDir, startSyncServer, type SyncServer } from '@/test/syncServer'
import { type FixturePage, serveFixturePage } from './harness'

let fixture: FixturePage
let server: SyncServer
let account: PhraseAccount
let client: SupabaseClient
const contentKey = randomBytes(32)

beforeAll(async () => {
  server = await startSyncServer()
  account = newPhraseAccount()
  client = await phraseClient(server, account)
  fixture = await serveFixturePage('history')
})

afterAll(async () => {
  await fixture?.close()
  await server?.stop()
  if (server) removeDataDir(server.dataDir)
})

const at = new Date().toISOString()
const note = (body: string, title: string): NoteRecord => ({
  id: crypto.randomUUID(), title, body, tags: ['plans'], createdAt: at, updatedAt: at, dirty: 0, deleted: 0, trashed: 0, starred: 0, locked: 0, pinProtected: 0, folderId: null,
})

async function insert(table: string, row: Record<string, unknown>) {
  const { error } = await client.from(table).insert(row)
  expect(error).toBeNull()
}

/** An item on the service with three versions, and what the page needs to show its history. */
async function seeded() {
  const current = note('The trip is on Friday.\n\nBring the tent and two maps.', 'Trip')
  const sealed = encryptNote(current, contentKey)
  await insert('notes', { id: current.id, user_pubkey: account.pubkey, ciphertext: bytesToBase64(sealed.ciphertext), nonce: bytesToBase64(sealed.nonce) })
  const versions = [
    ['Trip idea', 'The trip is on Monday.'],
    ['Trip draft', 'The trip is on Monday.\n\nBring the tent.'],
    ['Trip', 'The trip is on Friday.\n\nBring the tent.'],
  ]
  for (const [title, body] of versions) {
    const v = encryptNote({ ...current, title, body }, contentKey)
    await insert('note_versions', { note_id: current.id, user_pubkey: account.pubkey, ciphertext: bytesToBase64(v.ciphertext), nonce: bytesToBase64(v.nonce) })
  }
  const session = (await client.auth.getSession()).data.session!
  return {
    current,
    mount: {
      origin: server.origin,
      anonKey: server.anonKey,
      session: { access_token: session.access_token, refresh_token: session.refresh_token },
      pubkey: account.pubkey,
      contentKeyHex: bytesToHex(contentKey),
      note: { ...current, syncedNonce: bytesToBase64(sealed.nonce) },
    },
  }
}

describe('the history dialog', () => {
  it('lists, previews, compares and restores versions', async () => {
    const { current, mount } = await seeded()
    const context = await fixture.browser.newContext({ viewport: { width: 1280, height: 900 } })
    try {
      const page = await context.newPage()
      await page.goto(fixture.url)
      await page.evaluate((m) => window.__mountHistory!(m), mount)
      const entries = page.locator('[data-version]')
      await expect.poll(() => entries.count()).toBe(3)
      expect(await entries.locator('span:nth-child(2)').allInnerTexts()).toEqual(['Trip', 'Trip draft', 'Trip idea'])
      expect(await entries.first().getAttribute('aria-current')).toBe('true')

      // The newest against the current item: one word added in the second paragraph.
      const status = page.getByTestId('history-status')
      await expect.poll(() => status.innerText()).toBe('1 change')
      expect(await page.getByTestId('history-legend').innerText()).toContain('Removed since then')
      expect(await page.getByTestId('history-legend').innerText()).toContain('Added since then')
      expect(await page.getByTestId('history-now').locator('.ml-history-added').allInnerTexts()).toEqual([' and two maps'])

      // The oldest: another title, a changed word and a paragraph added since.
      await entries.nth(2).click()
      await expect.poll(() => status.innerText()).toBe('2 changes')
      expect(await page.getByText('Title changed').count()).toBe(1)
      expect(await page.getByTestId('history-then').locator('.ml-history-removed').allInnerTexts()).toEqual(['Monday'])

      await page.getByRole('button', { name: 'Restore' }).click()
      await expect.poll(async () => (await page.evaluate((id) => window.__note!(id), current.id))?.body).toBe('The trip is on Monday.')
      const restored = (await page.evaluate((id) => window.__note!(id), current.id))!
      expect(restored).toMatchObject({ title: 'Trip idea', dirty: 1 })
      // The replaced state is now the newest version.
      await expect.poll(() => entries.count()).toBe(4)
      expect(await entries.first().locator('span:nth-child(2)').innerText()).toBe('Trip')
      await entries.first().click()
      await page.getByRole('checkbox', { name: 'Compare with current note' }).uncheck()
      await expect.poll(() => page.getByTestId('history-detail').innerText()).toContain('Bring the tent and two maps.')
    } finally {
      await context.close()
    }
  })

  it('compares one side at a time on a narrow window, compare off at first', async () => {
    const { mount } = await seeded()
    const context = await fixture.browser.newContext({ viewport: { width: 800, height: 900 } })
    try {
      const page = await context.newPage()
      await page.goto(fixture.url)
      await page.evaluate((m) => window.__mountHistory!(m), mount)
      const toggle = page.getByRole('checkbox', { name: 'Compare with current note' })
      await expect.poll(() => toggle.isChecked()).toBe(false)
      await toggle.check()
      await expect.poll(() => page.getByTestId('history-status').innerText()).toBe('1 change')
      expect(await page.getByTestId('history-now').isVisible()).toBe(false)
      await page.getByRole('button', { name: 'Now', exact: true }).click()
      await expect.poll(() => page.getByTestId('history-now').isVisible()).toBe(true)
      expect(await page.getByTestId('history-then').isVisible()).toBe(false)
    } finally {
      await context.close()
    }
  })
})
