// Waiting uploads of both blob stores, as live queries of their dedup tables.
import { liveQuery } from 'dexie'
import { useEffect, useState } from 'react'
import { type BlobDedupRow, db } from '@/store/db'

async function waitingRows(): Promise<BlobDedupRow[]> {
  const [images, attachments] = await Promise.all([db.imageDedup.toArray(), db.attachmentDedup.toArray()])
  return [...images, ...attachments].filter((r) => r.pendingUpload === 1)
}

function useLive<T>(query: () => Promise<T>, initial: T, deps: unknown[]): T {
  const [value, setValue] = useState(initial)
  useEffect(() => {
    const sub = liveQuery(query).subscribe({ next: setValue, error: () => undefined })
    return () => sub.unsubscribe()
  }, deps)
  return value
}

/** The blob is waiting to upload and the quota refuses it. */
export function usePendingUpload(id: string): boolean {
  return useLive(async () => (await waitingRows()).some((r) => r.uuid === id && !!r.quotaBlocked), false, [id])
}

/** The ids of the waiting, quota-blocked blobs. */
export function usePendingUploadIds(): string[] {
  return useLive(async () => (await waitingRows()).filter((r) => r.quotaBlocked).map((r) => r.uuid), [], [])
}

/** How many blobs wait to upload, and how many of those the quota refuses. */
export function usePendingUploadCount(): { count: number; blocked: number } {
  return useLive(
    async () => {
      const rows = await waitingRows()
      return { count: rows.length, blocked: rows.filter((r) => r.quotaBlocked).length }
    },
    { count: 0, blocked: 0 },
    [],
  )
}
