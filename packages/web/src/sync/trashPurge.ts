// Trash auto-delete: once per workspace session, after a good run whose settings came from the
// service, trashed items older than the synced `autoDeleteTrashDays` go for good. An item must
// also have sat in this device's trash that long ("trashSeenAt"), so a restored or newly
// pulled old item is not removed at once; only clean rows go (any row in demo mode).
import { db, type NoteRecord } from '@/store/db'
import { nextUpdatedAt } from '@/store/notesRepo'

export const TRASH_SEEN_KEY = 'trashSeenAt'
const DAY_MS = 86_400_000

/** Marks the expired trashed rows deleted (the next run pushes it); answers them. */
export async function purgeOldTrash(days: number, demo: boolean, now = Date.now()): Promise<NoteRecord[]> {
  if (!(days > 0)) return []
  const limit = days * DAY_MS
  const gone = await db.transaction('rw', [db.notes, db.kv], async () => {
    const trashed = await db.notes.filter((r) => r.trashed === 1 && r.deleted === 0).toArray()
    const stored = (await db.kv.get(TRASH_SEEN_KEY))?.value
    const seenBefore = stored && typeof stored === 'object' ? (stored as Record<string, unknown>) : {}
    const seen: Record<string, number> = {}
    for (const r of trashed) seen[r.id] = typeof seenBefore[r.id] === 'number' ? (seenBefore[r.id] as number) : now
    const expired = trashed.filter(
      (r) => (demo || r.dirty === 0) && now - Date.parse(r.updatedAt) > limit && now - seen[r.id] >= limit,
    )
    for (const r of expired) {
      await db.notes.put({ ...r, deleted: 1, dirty: 1, updatedAt: nextUpdatedAt(r.updatedAt), editedAt: r.editedAt ?? r.updatedAt })
      delete seen[r.id]
    }
    await db.kv.put({ key: TRASH_SEEN_KEY, value: seen })
    return expired
  })
  if (gone.length) await db.editorDocCache.bulkDelete(gone.map((r) => r.id)).catch(() => {})
  return gone
}
