// The picture and attachment stores and the history versions of one signed-in workspace, and
// the hooks through which the sync runner (after-run tasks), the edit hook (after each
// accepted edit) and the workspace store (rows deleted for good) reach them.
import type { SupabaseClient } from '@supabase/supabase-js'
import i18next from 'i18next'
import type { NoteRecord } from '@/store/notesRepo'
import { afterGoodSync, deferDeleteUnreferencedBlobs, releaseDroppedBlobs, restoreAgedBlobs, retryUploadsOnWifi } from './blobCleanup'
import { AttachmentStore, type BlobKind, ImageStore, type BlobStores, type UploadRefusal } from './blobStore'
import { drainVersionQueue, offerEdit, versionBodies, versionPushesSettled } from './noteVersions'

export interface StoresAccount {
  client: SupabaseClient
  pubkey: string
  contentKey: Uint8Array
}

/** A picture or file the service refused to store; it stays on this device. */
export interface BlobRefusalNotice {
  kind: BlobKind
  refusal: UploadRefusal
  /** The attachment's file name ('' when unknown); null for pictures. */
  fileName: string | null
  /** The service's own words, for the log. */
  message: string
}

const REFUSAL_KEYS: Record<BlobKind, Record<UploadRefusal, string>> = {
  image: { quota: 'notes:uploadRefused.pictureQuota', tooLarge: 'notes:uploadRefused.pictureTooLarge', badType: 'notes:uploadRefused.pictureBadType' },
  attachment: { quota: 'notes:uploadRefused.fileQuota', tooLarge: 'notes:uploadRefused.fileTooLarge', badType: 'notes:uploadRefused.fileBadType' },
}

/** What the user is told about a refused upload, in the page's language. */
export function blobRefusalText(notice: BlobRefusalNotice): string {
  const name = notice.fileName || i18next.t('notes:uploadRefused.unnamedFile')
  return i18next.t(REFUSAL_KEYS[notice.kind][notice.refusal], { name })
}

export interface WorkspaceStoresOptions {
  /** The service refused a background upload for good or for lack of room (the file stays here). */
  onBackgroundError?: (notice: BlobRefusalNotice) => void
  /** The service refused this account's history versions. */
  onVersionsRefused?: () => void
}

const warn = (what: string) => (e: unknown) => console.warn(`[sync] ${what} failed`, e)

export function createWorkspaceStores(account: StoresAccount, options: WorkspaceStoresOptions = {}) {
  const { client, pubkey, contentKey } = account
  const report = (notice: BlobRefusalNotice) => {
    console.warn('[blobs] upload refused:', notice.message)
    options.onBackgroundError?.(notice)
  }
  const stores: BlobStores = {
    images: new ImageStore({ client, contentKey, pubkey, onBackgroundError: (message, refusal) => report({ kind: 'image', refusal, fileName: null, message }) }),
    attachments: new AttachmentStore({
      client,
      contentKey,
      pubkey,
      onBackgroundError: (fileName, message, refusal) => report({ kind: 'attachment', refusal, fileName, message }),
    }),
  }
  const versions = { client, pubkey, contentKey, onRefused: options.onVersionsRefused }

  return {
    stores,
    /** The runner's work before it pushes. */
    beforeRun: [() => restoreAgedBlobs(stores)],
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
