// The picture and attachment stores and the history versions of one signed-in workspace, and
// the hooks through which the sync runner (after-run tasks), the edit hook (after each
// accepted edit) and the workspace store (rows deleted for good) reach them.
import type { SupabaseClient } from '@supabase/supabase-js'
import type { NoteRecord } from '@/store/notesRepo'
import { afterGoodSync, deferDeleteUnreferencedBlobs, releaseDroppedBlobs, retryUploadsOnWifi } from './blobCleanup'
import { AttachmentStore, ImageStore, type BlobStores } from './blobStore'
import { drainVersionQueue, offerEdit, versionBodies, versionPushesSettled } from './noteVersions'

export interface StoresAccount {
  client: SupabaseClient
  pubkey: string
  contentKey: Uint8Array
}

export interface WorkspaceStoresOptions {
  /** A background upload or download failed (the store names the file for attachments). */
  onBackgroundError?: (message: string) => void
  /** The service refused this account's history versions. */
  onVersionsRefused?: () => void
}

const warn = (what: string) => (e: unknown) => console.warn(`[sync] ${what} failed`, e)

export function createWorkspaceStores(account: StoresAccount, options: WorkspaceStoresOptions = {}) {
  const { client, pubkey, contentKey } = account
  const report = options.onBackgroundError ?? ((message: string) => console.warn('[blobs]', message))
  const stores: BlobStores = {
    images: new ImageStore({ client, contentKey, pubkey, onBackgroundError: report }),
    attachments: new AttachmentStore({ client, contentKey, pubkey, onBackgroundError: (name, message) => report(name ? `${name}: ${message}` : message) }),
  }
  const versions = { client, pubkey, contentKey, onRefused: options.onVersionsRefused }

  return {
    stores,
    /** The runner's work after a run with a good pull. */
    afterRun: [() => afterGoodSync(stores, { contentKey }), () => drainVersionQueue(client, pubkey, contentKey)],
    /**
     * The edit hook's `afterSave`: a history version when the cadence says so, and the blobs
     * the body let go. Failures are logged; answers when both are done.
     */
    afterSave({ before, after }: { before: NoteRecord; after: NoteRecord }): Promise<void> {
      const version = offerEdit(versions, before, after).catch(warn('history version'))
      if (before.body === after.body) return version
      const release = releaseDroppedBlobs(stores, {
        oldBody: before.body,
        newBody: after.body,
        noteId: after.id,
        versionBodies: () => versionBodies(client, contentKey, after.id),
        pushesSettled: versionPushesSettled(after.id),
      }).catch(warn('blob release'))
      return Promise.all([version, release]).then(() => undefined)
    },
    /** The workspace store's `blobs` slot. */
    blobSlot: {
      deferDeletion: (notes: readonly { id: string; body: string }[]) => deferDeleteUnreferencedBlobs(stores, [...notes]),
      readPicture: async (uuid: string, from: 'image' | 'attachment') =>
        from === 'image' ? stores.images.getImage(uuid) : ((await stores.attachments.getAttachment(uuid))?.data ?? null),
    },
    /** While mounted: Wi-Fi coming back retries the waiting uploads. Answers the stop. */
    start: () => retryUploadsOnWifi(stores),
  }
}

export type WorkspaceStores = ReturnType<typeof createWorkspaceStores>
