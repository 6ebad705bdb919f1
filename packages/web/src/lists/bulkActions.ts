// Actions on several items at once. Each write is one repository call over all ids, so one
// transaction: a failure changes no row, says so, keeps the selection and reports nothing done.
import i18next from 'i18next'
import type { NoteRecord } from '@/store/db'
import { filedFolderOf } from '@/store/folders'
import {
  addTagToNotes,
  cleanTag,
  deleteNotesForever,
  duplicateNotes,
  moveNotesToFolder,
  restoreNotes,
  setArchivedMany,
  setLockedMany,
  setPinProtectedMany,
  setStarredMany,
  trashNotes,
} from '@/store/notesRepo'
import { hasPin } from '@/security/pinVerifier'
import type { WorkspaceStore } from '@/workspace/workspaceStore'
import { selectionFor } from './selection'

/** What a trash request asks for: nothing to do, only the read-only notice, the question, or trashing at once. */
export type TrashRequest =
  | { kind: 'blocked'; skipped: number }
  | { kind: 'confirm'; ids: string[]; skipped: number }
  | { kind: 'trash'; ids: string[] }

/**
 * Read-only items are split off and counted. Without an explicit ask and with the confirmation
 * turned off, what remains is trashed at once; otherwise the question is shown (only the notice
 * when nothing remains).
 */
export function trashRequest(items: readonly NoteRecord[], explicit: boolean, confirmTrash: boolean): TrashRequest {
  const ids = items.filter((n) => n.locked !== 1).map((n) => n.id)
  const skipped = items.length - ids.length
  if (!explicit && !confirmTrash && ids.length) return { kind: 'trash', ids }
  return ids.length ? { kind: 'confirm', ids, skipped } : { kind: 'blocked', skipped }
}

// The list that shows the trash question for a workspace, so that a key can ask it.
const askers = new WeakMap<WorkspaceStore, (ids: readonly string[], explicit: boolean) => void>()

export function setTrashAsker(store: WorkspaceStore, ask: ((ids: readonly string[], explicit: boolean) => void) | null): void {
  if (ask) askers.set(store, ask)
  else askers.delete(store)
}

/** Asks the trash question (or trashes, as the request decides); false when no list is there to ask. */
export function askTrash(store: WorkspaceStore, ids: readonly string[], explicit: boolean): boolean {
  const ask = askers.get(store)
  if (!ask) return false
  ask(ids, explicit)
  return true
}

export function createBulkActions(store: WorkspaceStore) {
  const selection = selectionFor(store)
  const items = (ids: readonly string[]) => {
    const want = new Set(ids)
    return store.getState().items.filter((n) => want.has(n.id))
  }

  /** One write; afterwards a refresh and a sync request. Null when the write failed, which `failed` says. */
  async function write(run: () => Promise<number>, failed = 'notes:bulk.failed'): Promise<number | null> {
    let count: number
    try {
      count = await run()
    } catch (e) {
      console.error('[bulk] write failed:', e)
      store.slots.toast(i18next.t(failed))
      await store.refresh().catch(() => {})
      return null
    }
    await store.refresh()
    store.slots.sync.requestSync()
    return count
  }

  /** Protected items locked away need their PIN first; a cancelled question changes nothing. */
  async function gate(ids: readonly string[]): Promise<boolean> {
    if (!items(ids).some((n) => n.pinProtected === 1 && store.slots.isLockedAway(n))) return true
    return store.slots.protection.ask('delete')
  }

  async function closeIfOpen(ids: readonly string[]): Promise<void> {
    const open = store.getState().selectedId
    if (open && ids.includes(open)) await store.closeEditor()
  }

  /** Trashed rows go for good: tombstones only (the rows go when the service confirms), blobs deferred. */
  async function deleteTrashedForever(ids: readonly string[], failed?: string): Promise<boolean> {
    let done: { id: string; body: string }[] = []
    const count = await write(async () => (done = await deleteNotesForever(ids)).length, failed)
    if (count === null) return false
    await closeIfOpen(done.map((d) => d.id))
    selection.clear()
    await store.slots.blobs.deferDeletion(done)
    store.slots.refreshUsage()
    return true
  }

  return {
    /** All pinned: unpin all; else pin all. The selection stays. */
    async pin(ids: readonly string[]): Promise<boolean> {
      const on = !items(ids).every((n) => n.starred === 1)
      return (await write(() => setStarredMany(ids, on))) !== null
    },
    /** All archived: unarchive all; else archive all; then the selection clears. */
    async archive(ids: readonly string[]): Promise<boolean> {
      const on = !items(ids).every((n) => n.archived === 1)
      if ((await write(() => setArchivedMany(ids, on))) === null) return false
      selection.clear()
      return true
    },
    /** All read-only: writable again; else all read-only. The selection stays. */
    async readOnly(ids: readonly string[]): Promise<boolean> {
      const on = !items(ids).every((n) => n.locked === 1)
      return (await write(() => setLockedMany(ids, on))) !== null
    },
    async addTag(ids: readonly string[], tag: string): Promise<boolean> {
      const clean = cleanTag(tag)
      if (!clean) return false
      const count = await write(() => addTagToNotes(ids, clean))
      if (count === null) return false
      store.slots.toast(i18next.t('notes:toast.addedTag', { tag: clean, count }))
      return true
    },
    async moveToFolder(ids: readonly string[], folder: string | null): Promise<boolean> {
      const filed = filedFolderOf(store.slots.settings.get().folders)
      // A sync may have deleted the folder since it was picked: the items would land in no folder.
      if (folder !== null && filed(folder) === null) {
        store.slots.toast(i18next.t('shell:folders.moveFailed'))
        return false
      }
      return (await write(() => moveNotesToFolder(ids, folder, filed))) !== null
    },
    /** The read-only-safe trash of all ids at once; the open item closes if among them. */
    async trash(ids: readonly string[]): Promise<boolean> {
      if (!(await gate(ids))) return false
      if ((await write(() => trashNotes(ids))) === null) return false
      // Only what went to the trash closes; a read-only item it skipped stays open.
      await closeIfOpen(items(ids).filter((n) => n.trashed === 1).map((n) => n.id))
      selection.clear()
      return true
    },
    /** The question's "Delete forever": trashed, then deleted for good (a failure between leaves them in the trash). */
    async trashForever(ids: readonly string[]): Promise<boolean> {
      if (!(await gate(ids))) return false
      if ((await write(() => trashNotes(ids))) === null) return false
      // The trash step is done by now: a failure says so instead of "nothing was changed".
      return deleteTrashedForever(ids, 'notes:bulk.trashedNotDeleted')
    },
    /**
     * All protected: the PIN is asked, then the protection comes off; else all are protected and
     * stay open in this page. Without a PIN on this device the security settings open instead.
     */
    async protect(ids: readonly string[]): Promise<boolean> {
      const on = !items(ids).every((n) => n.pinProtected === 1)
      if (!on) {
        if (!(await store.slots.protection.ask('remove'))) return false
        if ((await write(() => setPinProtectedMany(ids, false))) === null) return false
        for (const id of ids) store.slots.protection.forget(id)
        return true
      }
      if (!hasPin()) {
        if (store.slots.openSecurity) store.slots.openSecurity('protect')
        else store.slots.toast(i18next.t('security:protectedGate.setPinFirst'))
        return false
      }
      // Only what this protects stays open: an item already protected and locked away keeps its lock.
      for (const n of items(ids)) if (n.pinProtected !== 1) store.slots.protection.keepOpen(n.id)
      return (await write(() => setPinProtectedMany(ids, true))) !== null
    },
    /** Copies of each (the PIN first when any is locked away: a copy shows its content); then the selection clears. */
    async duplicate(ids: readonly string[]): Promise<boolean> {
      if (items(ids).some((n) => n.pinProtected === 1 && store.slots.isLockedAway(n)) && !(await store.slots.protection.ask('unlock'))) return false
      // Protected copies made here stay open in this page, as a single copy does.
      const keep = (copies: readonly NoteRecord[]) => copies.forEach((c) => c.pinProtected === 1 && store.slots.protection.keepOpen(c.id))
      if ((await write(() => duplicateNotes(ids, keep))) === null) return false
      selection.clear()
      return true
    },
    async restore(ids: readonly string[]): Promise<boolean> {
      if ((await write(() => restoreNotes(ids))) === null) return false
      selection.clear()
      return true
    },
    async deleteForever(ids: readonly string[]): Promise<boolean> {
      if (!(await gate(ids))) return false
      return deleteTrashedForever(ids)
    },
  }
}

export type BulkActions = ReturnType<typeof createBulkActions>
