// The stores of a workspace as the edit hook and the workspace store reach them, against the
// real sync service: a picture an edit or a deletion for good lets go is queued for deletion
// only when nothing else still shows it.
import { randomBytes } from '@marrowleaf/crypto'
import type { SupabaseClient } from '@supabase/supabase-js'
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { type NoteRecord, db } from '@/store/db'
import { type PhraseAccount, newPhraseAccount, phraseClient, useSyncServer } from '@/test/serviceAccounts'
import { BLOB_BUCKET } from './blobStore'
import { createWorkspaceStores, type WorkspaceStores } from './workspaceStores'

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
