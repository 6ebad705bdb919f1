// The edit hook: every change the user makes to an item is saved through the note repository
// (one transaction that re-reads the row) and followed by a timed sync run. Each mounted
// editor has a token and the body it last knew; text from an editor whose body moved on under
// it is merged with the stored body, and only when another device's change cannot be merged
// does it become a "(conflict)" copy, never overwriting the stored body.
import { renameLinkTargets } from '@/store/noteLinks'
import { itemTitle } from '@/ui/notesViewUtils'
import { cleanFileName, renameAttachmentRef, vaultFilesOf } from '@/store/bodies/vaultBody'
import { mergeBodies } from '@/store/bodyMerge'
import { isOwnBody } from '@/store/db'
import { getNote, listNotes, mergeUserTrackers, patchChanges, patchNote, rewriteBodies, type NoteRecord } from '@/store/notesRepo'
import { blobRefsOf } from '@/store/blobRefs'

export const TITLE_MAX = 200
const TOKEN_MAX = 32
// Items edited through a form: their body reaches the lists at once, not when the editor flushes.
const FORM_TYPES = new Set(['link', 'contact', 'login', 'card', 'ssh-key', 'drawing'])

/** The title cut to 200 UTF-16 units, never between the halves of a surrogate pair. */
export function cutTitle(title: string): string {
  if (title.length <= TITLE_MAX) return title
  const end = /[\uD800-\uDBFF]/.test(title[TITLE_MAX - 1]) ? TITLE_MAX - 1 : TITLE_MAX
  return title.slice(0, end)
}

/** A map that keeps its newest `max` entries. */
function capped<K, V>(map: Map<K, V>, key: K, value: V, max = TOKEN_MAX): void {
  map.delete(key)
  map.set(key, value)
  while (map.size > max) map.delete(map.keys().next().value as K)
}

export interface EditSyncDeps {
  /** Starts the save timer (the runner's schedule). */
  scheduleSync(): void
  /** The body the lists hold for a note. */
  listedBody(id: string): string | undefined
  /** Keeps the text of a stale editor as a separate note; answers the copy. */
  keepStaleEditorText(note: NoteRecord, text: string): Promise<NoteRecord | null>
  /** Tells the workspace that an editor shows an outdated body. */
  onEditorStale?(noteId: string): void
  /** After an accepted edit, with the row before and after it: history versions and blob clean-up plug in here. */
  afterSave?(change: { before: NoteRecord; after: NoteRecord }): void
  /** The notes list's setter: replaces one listed item. */
  patchListed?(id: string, change: (item: NoteRecord) => NoteRecord): void
  /** The history module's content hash and session reset. */
  history?: {
    contentHash(note: NoteRecord): Promise<string>
    restartVersionSession(noteId: string): void
  }
}

export interface PatchLocalOptions {
  /** False for changes that are no edit of the user's text (the edit time stays). */
  edit?: boolean
}

/** A file item's only attachment renamed after the item's title (its extension kept). */
export function fileNamedAfterTitle(body: string, title: string): string | null {
  const files = vaultFilesOf({ type: 'file', body })
  // A title of nothing printable (spaces, controls, direction marks) leaves the name alone.
  const base = cleanFileName(title, '')
  if (files.length !== 1 || blobRefsOf(body).images.size > 0 || !base) return null
  const file = files[0]
  const ext = /\.[A-Za-z0-9]{1,8}$/.exec(file.name)?.[0] ?? ''
  const name = cleanFileName(ext && !base.toLowerCase().endsWith(ext.toLowerCase()) ? `${base}${ext}` : base)
  if (name === file.name) return null
  return renameAttachmentRef(body, file.uuid, name)
}

export function createEditSync(deps: EditSyncDeps) {
  const pending = new Map<string, { body: string; editedAt: string }>()
  const known = new Map<string, string>()
  const newestToken = new Map<string, string>()
  const stale = new Map<string, { copy: Promise<NoteRecord | null>; knew: string }>()

  function noteOf(token: string): string {
    return token.slice(0, token.lastIndexOf('#'))
  }

  /**
   * The lists' copy of an edit: the patch, the new time, the edit time moved only when title,
   * body or tracker values change, and dirty.
   */
  function patchLocal(noteId: string, patch: Partial<NoteRecord>, time: string, options: PatchLocalOptions = {}): void {
    deps.patchListed?.(noteId, (item) => ({
      ...item,
      ...patch,
      updatedAt: time,
      editedAt: options.edit !== false && patchChanges(item, patch) ? time : (item.editedAt ?? item.updatedAt),
      dirty: 1,
    }))
  }

  /**
   * A user's edit through the repository; an accepted one is offered to `afterSave` and, unless
   * it is a body the editor still holds, reaches the lists.
   */
  async function edit(
    noteId: string,
    make: (row: NoteRecord) => Partial<NoteRecord> | null,
    listed = true,
  ): Promise<Partial<NoteRecord> | null> {
    let before: NoteRecord | null = null
    let patch: Partial<NoteRecord> | null = null
    const written = await patchNote(noteId, (row) => {
      patch = make(row)
      if (patch) before = row
      return patch
    })
    if (written && before) {
      const row: NoteRecord = before
      const after: NoteRecord = { ...row, ...written }
      if (listed || FORM_TYPES.has(row.type ?? 'note')) patchLocal(noteId, patch!, after.updatedAt, { edit: after.editedAt !== row.editedAt })
      deps.afterSave?.({ before: row, after })
    }
    return written
  }

  async function writeStaleCopy(token: string, text: string): Promise<void> {
    const entry = stale.get(token)!
    const copy = await entry.copy
    if (copy && (await patchNote(copy.id, () => ({ body: text })))) return
    const note = await getNote(noteOf(token))
    if (note) capped(stale, token, { copy: deps.keepStaleEditorText(note, text), knew: entry.knew })
  }

  // Body saves of one note run one after another: a save that started before the previous one
  // landed would compare with the body its editor knew before it and be taken for a stale editor.
  const bodySaves = new Map<string, Promise<unknown>>()

  function handleBodyChange(noteId: string, body: string, token?: string): Promise<boolean> {
    const save = (bodySaves.get(noteId) ?? Promise.resolve()).then(() => saveBody(noteId, body, token))
    const tail = save.catch(() => {})
    bodySaves.set(noteId, tail)
    void tail.then(() => {
      if (bodySaves.get(noteId) === tail) bodySaves.delete(noteId)
    })
    return save
  }

  async function saveBody(noteId: string, body: string, token?: string): Promise<boolean> {
    if (token && stale.has(token)) {
      await writeStaleCopy(token, body)
      return false
    }
    const current = pending.get(noteId)?.body ?? deps.listedBody(noteId)
    const knew = token ? known.get(token) : undefined
    // Nothing new, unless the editor was shown another body since (a tick in a list, a quick
    // add): then going back to the text it saved before is a change, e.g. unticking the tick.
    if (body === current && (knew === undefined || knew === current)) return false
    const outOfStep = token !== undefined && (knew === undefined || (current !== undefined && current !== knew))
    if (outOfStep) deps.onEditorStale?.(noteId)
    let refusedAsStale: NoteRecord | null = null
    let stored = false
    let staleMeanwhile = false
    const written = await edit(
      noteId,
      (row) => {
        // "Keep both" may have replaced the body while this save waited for the store.
        if (token && stale.has(token)) {
          staleMeanwhile = true
          return null
        }
        // The text is stored already (an editor showing a body put in under it): nothing to write.
        if (row.body === body) {
          stored = true
          return null
        }
        if (token === undefined || row.body === knew) return { body }
        // The body moved on under the editor. This device's own writes (a tick in a list, a
        // quick add, another tab) always merge; another device's only where the lines allow.
        if (knew !== undefined) {
          const merged = mergeBodies(knew, body, row.body)
          if (merged.clean || isOwnBody(noteId, row.body)) return { body: merged.text }
        }
        refusedAsStale = row
        return null
      },
      false,
    )
    if (staleMeanwhile) {
      await writeStaleCopy(token!, body)
      return false
    }
    if (written || stored) {
      const text = typeof written?.body === 'string' ? written.body : body
      const editedAt = typeof written?.editedAt === 'string' ? written.editedAt : new Date().toISOString()
      if (written) pending.set(noteId, { body: text, editedAt })
      if (token) {
        // The token knows what its editor shows; a merged body reaches the editor through the
        // pane, which then makes the token know it.
        capped(known, token, body)
        capped(newestToken, noteId, token)
      }
    } else if (refusedAsStale) {
      pending.delete(noteId)
      const row: NoteRecord = refusedAsStale
      if (body !== knew && body !== row.body) capped(stale, token!, { copy: deps.keepStaleEditorText(row, body), knew: knew ?? '' })
    } else if (token && knew !== undefined) {
      capped(known, token, knew)
    }
    deps.scheduleSync()
    return written !== null || stored
  }

  async function handleTitleChange(noteId: string, title: string): Promise<boolean> {
    const ok = (await edit(noteId, () => ({ title: cutTitle(title) }))) !== null
    deps.scheduleSync()
    return ok
  }

  async function handleTagsChange(noteId: string, tags: string[]): Promise<boolean> {
    const ok = (await edit(noteId, () => ({ tags }))) !== null
    deps.scheduleSync()
    return ok
  }

  async function handleTrackersChange(noteId: string, trackers: Record<string, unknown>): Promise<boolean> {
    const ok = (await edit(noteId, (row) => ({ trackers: mergeUserTrackers(row.trackers, trackers) }))) !== null
    deps.scheduleSync()
    return ok
  }

  /** Keys set to undefined are removed; refused for locked, deleted or trashed items. */
  async function handleTrackersPatch(noteId: string, change: Record<string, unknown>): Promise<boolean> {
    const ok =
      (await edit(noteId, (row) => {
        if (row.locked === 1 || row.deleted === 1 || row.trashed === 1) return null
        const next: Record<string, unknown> = { ...(row.trackers ?? {}) }
        for (const [k, v] of Object.entries(change)) {
          if (v === undefined) delete next[k]
          else next[k] = v
        }
        return { trackers: next }
      })) !== null
    deps.scheduleSync()
    return ok
  }

  /** A vault form's save: its body and, when given, its tracker values in one write. */
  async function handleVaultSave(noteId: string, body: string, trackers?: Record<string, unknown>): Promise<boolean> {
    // The form's whole body replaces any typed one still waiting for the lists.
    pending.delete(noteId)
    const ok =
      (await edit(noteId, (row) => (trackers === undefined ? { body } : { body, trackers: mergeUserTrackers(row.trackers, trackers) }))) !== null
    deps.scheduleSync()
    return ok
  }

  const titleAtFocus = new Map<string, string>()

  async function handleTitleFocus(noteId: string): Promise<void> {
    const note = await getNote(noteId)
    if (note) capped(titleAtFocus, noteId, itemTitle(note))
  }

  async function renameFileAfterTitle(noteId: string): Promise<void> {
    const renamed = await edit(noteId, (row) => {
      const body = row.locked === 1 ? null : fileNamedAfterTitle(row.body, row.title)
      return body === null ? null : { body }
    })
    if (renamed) deps.scheduleSync()
  }

  /** A changed display title carries the links to the old one along, unless another note still bears it. */
  async function handleTitleBlur(noteId: string): Promise<number> {
    const before = titleAtFocus.get(noteId)
    titleAtFocus.delete(noteId)
    const note = await getNote(noteId)
    if (before === undefined || !note) return 0
    const after = itemTitle(note)
    if (after === before) return 0
    if (note.type === 'file') await renameFileAfterTitle(noteId)
    const others = (await listNotes()).filter((n) => n.id !== noteId && n.trashed === 0)
    if (others.some((n) => itemTitle(n) === before)) return 0
    const titles = new Set(others.map((n) => itemTitle(n)))
    const changed = await rewriteBodies(
      others.map((n) => n.id),
      (row) => renameLinkTargets(row.body, before, after, (text) => titles.has(text))?.body,
    )
    if (changed.length) deps.scheduleSync()
    return changed.length
  }

  return {
    handleBodyChange,
    handleTitleFocus,
    handleTitleBlur,
    handleTitleChange,
    handleTagsChange,
    handleTrackersChange,
    handleTrackersPatch,
    handleVaultSave,
    patchLocal,
    /** The item's content hash as the history module computes it. */
    contentHash: (note: NoteRecord): Promise<string> => deps.history?.contentHash(note) ?? Promise.reject(new Error('no history module')),
    restartVersionSession: (noteId: string): void => deps.history?.restartVersionSession(noteId),
    /** The body the editor of `token` last knew (what it should show), if the token is known. */
    knownBody: (token: string): string | undefined => known.get(token),
    /** Whether the editor of `token` made a "(conflict)" copy and writes into it. */
    isTokenStale: (token: string): boolean => stale.has(token),
    registerEditorBody(token: string, body: string): void {
      capped(known, token, body)
      capped(newestToken, noteOf(token), token)
    },
    /** The editor was given a new body (after a remount): its tokens know it now. */
    resetEditorBody(noteId: string, body: string): void {
      // Over copies: `capped` moves an entry to the end, which a live iteration would meet again.
      for (const [token] of [...known]) if (noteOf(token) === noteId) capped(known, token, body)
      for (const [token] of [...stale]) if (noteOf(token) === noteId) stale.delete(token)
      pending.delete(noteId)
    },
    /** The note's body was replaced under its editors by "Keep both": their text goes to `copy`. */
    keepInCopy(noteId: string, copy: NoteRecord): void {
      for (const [token, knew] of [...known]) if (noteOf(token) === noteId) capped(stale, token, { copy: Promise.resolve(copy), knew })
      pending.delete(noteId)
    },
    isEditorStale(noteId: string): boolean {
      const token = newestToken.get(noteId)
      return token !== undefined && stale.has(token)
    },
    pendingBody: (noteId: string) => pending.get(noteId),
    /** Folds the pending bodies into the lists and forgets them. */
    flushEditingBody(): Map<string, { body: string; editedAt: string }> {
      const out = new Map(pending)
      pending.clear()
      for (const [id, { body, editedAt }] of out) deps.patchListed?.(id, (item) => ({ ...item, body, editedAt, updatedAt: editedAt, dirty: 1 }))
      return out
    },
    scheduleSync: deps.scheduleSync,
    keepStaleEditorText: deps.keepStaleEditorText,
  }
}

export type EditSync = ReturnType<typeof createEditSync>
