// Trash auto-delete over the local database.
import { describe, expect, it } from 'vitest'
import { db } from '@/store/db'
import { createNote } from '@/store/notesRepo'
import { TRASH_SEEN_KEY, purgeOldTrash } from './trashPurge'

const DAY = 86_400_000

async function trashed(title: string, daysAgo: number, dirty: 0 | 1 = 0) {
  const row = await createNote(title, '', [], false, 'note', null, { counted: false })
  const at = new Date(Date.now() - daysAgo * DAY).toISOString()
  await db.notes.update(row.id, { trashed: 1, dirty, updatedAt: at })
  return row.id
}

describe('trash auto-delete', () => {
  it('removes clean items trashed longer ago than the setting once this device has seen them that long', async () => {
    await db.notes.clear()
    const old = await trashed('old', 40)
    const recent = await trashed('recent', 5)
    const unsynced = await trashed('unsynced', 40, 1)
    // First sight: nothing goes, every trashed item is remembered.
    expect(await purgeOldTrash(30, false)).toEqual([])
    const seen = (await db.kv.get(TRASH_SEEN_KEY))!.value as Record<string, number>
    expect(Object.keys(seen).sort()).toEqual([old, recent, unsynced].sort())
    // 31 days later on this device.
    const later = Date.now() + 31 * DAY
    expect((await purgeOldTrash(30, false, later)).map((r) => r.id).sort()).toEqual([old, recent].sort())
    expect(await db.notes.get(old)).toMatchObject({ deleted: 1 })
    expect((await db.notes.get(old))!.dirty).not.toBe(0)
    expect(await db.notes.get(unsynced)).toMatchObject({ deleted: 0, trashed: 1 })
    expect(await purgeOldTrash(0, false, later)).toEqual([])
    // In demo mode unsynced items go too.
    expect((await purgeOldTrash(30, true, later)).map((r) => r.id)).toEqual([unsynced])
  })
})
