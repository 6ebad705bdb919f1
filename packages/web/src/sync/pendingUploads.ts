// Waiting uploads of both blob stores, as live queries of their dedup tables.
import { type BlobDedupRow, db } from '@/store/db'
import { useLiveQuery } from './useLiveQuery'

async function waitingRows(): Promise<BlobDedupRow[]> {
  const [images, attachments] = await Promise.all([db.imageDedup.toArray(), db.attachmentDedup.toArray()])
  return [...images, ...attachments].filter((r) => r.pendingUpload === 1)
}

/** The blob is waiting to upload and the quota refuses it. */
export function usePendingUpload(id: string): boolean {
  return useLiveQuery(async () => (await waitingRows()).some((r) => r.uuid === id && !!r.quotaBlocked), [id], false)
}

/** The ids of the waiting, quota-blocked blobs. */
export function usePendingUploadIds(): string[] {
  return useLiveQuery(async () => (await waitingRows()).filter((r) => r.quotaBlocked).map((r) => r.uuid), [], [] as string[])
}

/** How many blobs wait to upload, and how many of those the quota refuses. */
export function usePendingUploadCount(): { count: number; blocked: number } {
  return useLiveQuery(
    async () => {
      const rows = await waitingRows()
      return { count: rows.length, blocked: rows.filter((r) => r.quotaBlocked).length }
    },
    [],
    { count: 0, blocked: 0 },
  )
}
