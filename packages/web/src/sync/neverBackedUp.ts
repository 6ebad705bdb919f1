// What exists only on this device: notes never synced (or whose last push failed) and files
// that never reached the service. The sign-out confirmation and delete dialogs warn with it.
import type { TFunction } from 'i18next'
import { isDemo } from '@/lib/demo'
import { type NoteRecord, db } from '@/store/db'
import { countUnsynced } from '@/store/notesRepo'
import { useLiveQuery } from './useLiveQuery'

/** Changed here and never synced: the only copy. */
export function isNeverBackedUp(note: Pick<NoteRecord, 'dirty' | 'syncedNonce'>): boolean {
  return note.dirty !== 0 && !note.syncedNonce
}

/** Dirty, not deleted notes that never synced or whose last push failed (`failedIds`). */
export async function listNeverBackedUp(failedIds: ReadonlySet<string> = new Set()): Promise<{ id: string; title: string }[]> {
  if (isDemo()) return []
  const rows = await db.notes.where('dirty').anyOf(1, 2).toArray()
  return rows.filter((n) => !n.deleted && (isNeverBackedUp(n) || failedIds.has(n.id))).map((n) => ({ id: n.id, title: n.title }))
}

export interface OnlyHereCounts {
  notes: number
  files: number
}

export async function countOnlyOnThisDevice(): Promise<OnlyHereCounts> {
  const [notes, images, attachments] = await Promise.all([countUnsynced(), db.imageDedup.toArray(), db.attachmentDedup.toArray()])
  const files = [...images, ...attachments].filter((r) => r.pendingUpload === 1 || r.pendingUpload === 2).length
  return { notes, files }
}

/** The counts, kept live while `enabled`. */
export function useOnlyOnThisDevice(enabled: boolean): OnlyHereCounts | null {
  const counts = useLiveQuery(async () => (enabled ? countOnlyOnThisDevice() : null), [enabled], null)
  return enabled ? counts : null
}

/** The warning line for what only this device holds, or null when there is nothing. */
export function describeOnlyHere(counts: OnlyHereCounts, t: TFunction): string | null {
  if (!counts.notes && !counts.files) return null
  return t('settings:danger.localUnsynced', {
    notes: t('settings:danger.localNotes', { count: counts.notes }),
    files: t('settings:danger.localFiles', { count: counts.files }),
  })
}

/** Sign-out needs no confirmation: nothing is only here, and the phrase is kept or the user opted out. */
export function maySkipSignOutConfirm(counts: OnlyHereCounts, options: { custodial: boolean; dontRemind: boolean }): boolean {
  return counts.notes === 0 && counts.files === 0 && (options.custodial || options.dontRemind)
}
