// The stores of a workspace as the edit hook and the workspace store reach them, against the
// real sync service: a picture an edit or a deletion for good lets go is queued for deletion
// only when nothing else still shows it.
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { randomBytes } from '@marrowleaf/crypto'
import i18next from 'i18next'
import type { SupabaseClient } from '@supabase/supabase-js'
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { bootLanguage, ensureLanguage } from '@/i18n/i18n'
import { type NoteRecord, db } from '@/store/db'
import { type PhraseAccount, newPhraseAccount, phraseClient, useSyncServer } from '@/test/serviceAccounts'
import { BLOB_BUCKET } from './blobStore'
import { type BlobRefusalNotice, blobRefusalText, createWorkspaceStores, type WorkspaceStores } from './workspaceStores'

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 })

const server = useSyncServer({ pageStorage: true })
let account: PhraseAccount
let client: SupabaseClient
let workspace: WorkspaceStores
const contentKey = randomBytes(32)

beforeAll(async () => {
  account = newPhraseAccount()
  client = await phraseClient(server, account)
  workspace = createWorkspaceStores({ client, pubkey: account.pubkey, contentKey })
})

beforeEach(async () => {
  await Promise.all([db.notes.clear(), db.imageCache.clear(), db.imageDedup.clear(), db.blobGC.clear(), db.versionQueue.clear()])
})

function note(body: string, change: Partial<NoteRecord> = {}): NoteRecord {
  const at = new Date().toISOString()
  const id = crypto.randomUUID()
  return { id, title: id, body, tags: [], createdAt: at, updatedAt: at, dirty: 1, deleted: 0, trashed: 0, starred: 0, locked: 0, pinProtected: 0, folderId: null, ...change }
}

async function queuedOnService(uuid: string): Promise<boolean> {
  const { data, error } = await client.from('pending_blob_gc').select('uuid').eq('user_pubkey', account.pubkey).eq('uuid', uuid)
  expect(error).toBeNull()
  return (data ?? []).length === 1
}

/** A freshly uploaded picture, in the bucket. */
async function picture(): Promise<string> {
  const uuid = await workspace.stores.images.uploadImage(randomBytes(1500))
  await vi.waitFor(async () => {
    const { data } = await client.storage.from(BLOB_BUCKET).list(account.pubkey, { limit: 1000 })
    expect((data ?? []).some((o) => o.name === uuid)).toBe(true)
  })
  return uuid
}

describe('uploads the service refuses', () => {
  const de = JSON.parse(readFileSync(join(import.meta.dirname, '../i18n/locales/de/notes.json'), 'utf8')).uploadRefused as Record<string, string>

  it('reach the workspace as notices, told in the page language with the file name', async () => {
    await bootLanguage
    const notices: BlobRefusalNotice[] = []
    const refusing = createWorkspaceStores({ client, pubkey: account.pubkey, contentKey }, { onBackgroundError: (n) => notices.push(n) })
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    try {
      await server.hook('limits', { max_image_bytes: 1000 })
      const picture = await refusing.stores.images.uploadImage(randomBytes(4000))
      await vi.waitFor(() => expect(notices).toHaveLength(1))
      expect(notices[0]).toMatchObject({ kind: 'image', refusal: 'quota', fileName: null })
      expect((await refusing.stores.images.rowOf(picture))?.quotaBlocked).toBe(true)
      await server.hook('limits', { max_image_bytes: 500_000_000 })

      await server.hook('faults', { path: '/storage/v1/object', method: 'POST', status: 413, times: 1 })
      const file = await refusing.stores.attachments.uploadAttachment({ name: 'Scan <1>.pdf', type: 'application/pdf', bytes: randomBytes(900) })
      await expect(file.uploaded).rejects.toThrow()
      await vi.waitFor(() => expect(notices).toHaveLength(2))
      expect(notices[1]).toMatchObject({ kind: 'attachment', refusal: 'tooLarge', fileName: 'Scan <1>.pdf' })

      await ensureLanguage('de')
      await i18next.changeLanguage('de')
      expect(blobRefusalText(notices[0])).toBe(de.pictureQuota)
      expect(blobRefusalText(notices[1])).toBe(de.fileTooLarge.replace('{{name}}', 'Scan <1>.pdf'))
      expect(blobRefusalText({ ...notices[1], fileName: '', refusal: 'badType' })).toBe(de.fileBadType.replace('{{name}}', de.unnamedFile))
    } finally {
      warn.mockRestore()
      await server.hook('faults', { clear: true })
      await i18next.changeLanguage('en')
    }
  })
})

describe('the stores of a workspace', () => {
  it.each<[string, (body: string) => NoteRecord | null, boolean]>([
    ['nothing else shows it', () => null, true],
    ['another note shows it', (body) => note(body), false],
    ['a trashed note shows it', (body) => note(body, { trashed: 1 }), false],
    ['only a note deleted for good showed it', (body) => note(body, { deleted: 1 }), true],
  ])('an edit that drops a picture queues it for deletion when %s', async (_, other, queued) => {
    const uuid = await picture()
    const body = `Trip\n\n![](ml:img/${uuid})`
    const plain = note('Trip')
    const shown = { ...plain, body }
    const elsewhere = other(body)
    if (elsewhere) await db.notes.put(elsewhere)
    // Pasted, then removed again within the editing session: the one version taken is of the
    // text before the paste, so no version shows the picture.
    await db.notes.put(shown)
    await workspace.afterSave({ before: plain, after: shown })
    expect(await db.blobGC.count()).toBe(0)
    await db.notes.put(plain)
    await workspace.afterSave({ before: shown, after: plain })
    expect(!!(await db.blobGC.get(uuid))).toBe(queued)
    expect(await queuedOnService(uuid)).toBe(queued)
    // The note was never pushed: its version waits in the local queue.
    expect((await db.versionQueue.toArray()).map((r) => r.noteId)).toEqual([plain.id])
  })

  it('a title edit releases nothing, and the blob slot queues the pictures of notes deleted for good that no other note shows', async () => {
    const [kept, gone] = [await picture(), await picture()]
    const deleted = note(`![](ml:img/${kept})\n![](ml:img/${gone})`, { deleted: 1 })
    await db.notes.bulkPut([deleted, note(`still here ![](ml:img/${kept})`)])
    await workspace.afterSave({ before: { ...deleted, deleted: 0 }, after: { ...deleted, deleted: 0, title: 'renamed' } })
    expect(await db.blobGC.count()).toBe(0)
    await workspace.blobSlot.deferDeletion([deleted])
    expect((await db.blobGC.toArray()).map((r) => r.uuid)).toEqual([gone])
    expect([await queuedOnService(gone), await queuedOnService(kept)]).toEqual([true, false])
  })
})
