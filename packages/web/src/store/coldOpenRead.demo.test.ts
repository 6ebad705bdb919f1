// @vitest-environment jsdom
// The demo's cold open keeps to its own database: the account's start-up read is not its to choose.
import 'fake-indexeddb/auto'
import { expect, it, vi } from 'vitest'
import { BOOT_NOTES_READ_KEY, LEADING_LIVE_ROWS, bootNotesReadValue } from './bootRead'
import { db, type NoteRecord } from './db'
import { readFirstNotes } from './notesRepo'

vi.mock('@/lib/demo', async (importOriginal) => ({ ...(await importOriginal<typeof import('@/lib/demo')>()), isDemo: () => true }))

it("leaves the account's choice of the next start's notes read alone", async () => {
  expect(db.name).toBe('marrowleaf-demo')
  const at = (n: number) => new Date(Date.UTC(2026, 0, 1) + n * 60_000).toISOString()
  await db.notes.bulkPut(
    Array.from({ length: LEADING_LIVE_ROWS + 20 }, (_, i) => ({
      id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`, title: `Demo ${i}`, body: '', tags: [],
      createdAt: at(i), updatedAt: at(i), dirty: 0, deleted: 0, trashed: 0, starred: 0, locked: 0, pinProtected: 0, type: 'note', folderId: null,
    }) as NoteRecord),
  )
  // The account's choice, which the first script follows for the account's database.
  const chosen = bootNotesReadValue('2025-06-01T00:00:00.000Z')
  localStorage.setItem(BOOT_NOTES_READ_KEY, chosen)
  const read = await readFirstNotes({
    order: (a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0),
    enough: (opened) => opened.length >= 20,
    changeTime: (r) => r.updatedAt,
  })
  expect(read.first.length).toBeGreaterThanOrEqual(20)
  expect(localStorage.getItem(BOOT_NOTES_READ_KEY)).toBe(chosen)
})
