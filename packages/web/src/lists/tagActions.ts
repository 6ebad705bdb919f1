// Tags in the sidebar: their counts and order, and the operations on them. Each
// operation ends with a refresh and a sync request.
import { useMemo } from 'react'
import { activeSpace, filterSpace, inSpace, setTagLookAndFavorite, spaceOfFolders } from '@/account/spaces'
import {
  addTagToNotes, cleanTag, createNote, deleteTag as deleteTagInStore, renameTag as renameTagInStore, sameTagKey, type NoteRecord,
} from '@/store/notesRepo'
import type { WorkspaceStore } from '@/workspace/workspaceStore'

export type TagSortField = 'name' | 'modified' | 'entries'
export type SortDirection = 'asc' | 'desc'

export interface TagCount {
  tag: string
  count: number
  /** Latest change time among the items having it. */
  latest: string
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true })

/** Per tag its items and latest change; "desc" reverses the whole comparison, tie-break included. */
export function tagCounts(
  items: readonly Pick<NoteRecord, 'tags' | 'updatedAt'>[],
  field: TagSortField,
  direction: SortDirection,
): { tags: TagCount[]; untagged: number } {
  const byTag = new Map<string, TagCount>()
  let untagged = 0
  for (const item of items) {
    if (!item.tags.length) untagged++
    for (const tag of new Set(item.tags)) {
      const c = byTag.get(tag) ?? { tag, count: 0, latest: '' }
      c.count++
      if (item.updatedAt > c.latest) c.latest = item.updatedAt
      byTag.set(tag, c)
    }
  }
  const sign = direction === 'desc' ? -1 : 1
  const cmp = (a: TagCount, b: TagCount) => {
    let d = 0
    if (field === 'entries') d = a.count - b.count
    else if (field === 'modified') d = a.latest < b.latest ? -1 : a.latest > b.latest ? 1 : 0
    return sign * (d || collator.compare(a.tag, b.tag))
  }
  return { tags: [...byTag.values()].sort(cmp), untagged }
}

export const TAG_SORT_FIELD_KEY = 'marrowleaf.tagSort.field'
export const TAG_SORT_DIR_KEY = 'marrowleaf.tagSort.dir'

export function readTagSort(): { field: TagSortField; direction: SortDirection } {
  let field: string | null = null
  let dir: string | null = null
  try {
    field = localStorage.getItem(TAG_SORT_FIELD_KEY)
    dir = localStorage.getItem(TAG_SORT_DIR_KEY)
  } catch {
    // Defaults below.
  }
  return { field: field === 'name' || field === 'modified' ? field : 'entries', direction: dir === 'asc' ? 'asc' : 'desc' }
}

export function writeTagSort(sort: { field: TagSortField; direction: SortDirection }): void {
  try {
    localStorage.setItem(TAG_SORT_FIELD_KEY, sort.field)
    localStorage.setItem(TAG_SORT_DIR_KEY, sort.direction)
  } catch {
    // Kept for this page only.
  }
}

/** Another field starts ascending for names, descending otherwise; the same field flips. */
export function nextTagSort(current: { field: TagSortField; direction: SortDirection }, field: TagSortField) {
  if (current.field === field) return { field, direction: current.direction === 'asc' ? ('desc' as const) : ('asc' as const) }
  return { field, direction: field === 'name' ? ('asc' as const) : ('desc' as const) }
}

/** What renaming asks first: a merge when another spelling of the new name exists. */
export type RenamePlan = { kind: 'none' } | { kind: 'rename'; to: string } | { kind: 'merge'; to: string; targetTag: string; count: number }

export function createTagActions(store: WorkspaceStore) {
  const settings = store.slots.settings
  const done = async () => {
    await store.refresh()
    store.slots.sync.requestSync()
  }
  const scope = () => {
    const s = settings.get()
    const space = filterSpace(s.spaces, activeSpace())
    const map = spaceOfFolders(s.folders, s.itemStyles)
    const live = store.getState().items.filter((n) => !n.deleted)
    const mine = (n: NoteRecord) => !space || inSpace(n, space, map)
    return { mine, live, inSpaceItems: live.filter(mine), outside: live.filter((n) => !mine(n)) }
  }

  function planRename(tag: string, text: string): RenamePlan {
    const to = cleanTag(text)
    if (!to || to === tag) return { kind: 'none' }
    const key = sameTagKey(to)
    if (key === sameTagKey(tag)) return { kind: 'rename', to }
    const { inSpaceItems } = scope()
    const existing = inSpaceItems.flatMap((n) => n.tags).find((t) => t !== tag && sameTagKey(t) === key)
    if (!existing) return { kind: 'rename', to }
    return { kind: 'merge', to: existing, targetTag: existing, count: inSpaceItems.filter((n) => n.tags.includes(tag)).length }
  }

  /** Carries out a plan; a merge goes into the existing spelling. */
  async function rename(tag: string, plan: RenamePlan): Promise<void> {
    if (plan.kind === 'none') return
    const { mine, outside } = scope()
    await renameTagInStore(tag, plan.to, mine)
    const keepOld = outside.some((n) => n.tags.includes(tag))
    settings.mutate((s) => setTagLookAndFavorite(s, tag, plan.to, keepOld))
    // A filter on the old name moves in the same step as the list learns the
    // new one: the filter upkeep clears a filter on a tag no listed item has.
    let stop: (() => void) | null = null
    if (store.getState().tagFilter === tag)
      stop = store.subscribe(() => {
        const s = store.getState()
        if (s.tagFilter !== tag || !s.items.some((n) => !n.deleted && n.tags.includes(plan.to))) return
        stop?.()
        void store.selectTag(plan.to)
      })
    try {
      await done()
    } finally {
      stop?.()
    }
  }

  async function remove(tag: string): Promise<void> {
    const { mine, outside } = scope()
    await deleteTagInStore(tag, mine)
    const keepOld = outside.some((n) => n.tags.includes(tag))
    settings.mutate((s) => setTagLookAndFavorite(s, tag, null, keepOld))
    if (store.getState().tagFilter === tag) {
      await store.selectTag(null)
      await store.selectView('all')
    }
    await done()
  }

  function toggleFavorite(tag: string): void {
    settings.mutate((s) => ({
      ...s,
      favoriteTags: s.favoriteTags.includes(tag) ? s.favoriteTags.filter((t) => t !== tag) : [...s.favoriteTags, tag],
    }))
    store.slots.sync.requestSync()
  }

  /** A new empty note carrying only the tag, opened in "home" filtered by it. */
  async function create(text: string): Promise<NoteRecord | null> {
    const tag = cleanTag(text)
    if (!tag) return null
    const state = store.getState()
    const folder = state.folderFilter && state.folderFilter !== '__unfiled__' ? state.folderFilter : null
    const previous = state.selectedId
    const row = await createNote('', '', [tag], false, 'note', folder)
    if (previous) await store.discardIfBlank(previous)
    // The list must know the note before the filter names its tag, or the
    // filter upkeep clears a filter on a tag no listed item has.
    await store.refresh()
    await store.selectView('home')
    await store.selectTag(tag)
    await store.selectFolder(null)
    await done()
    await store.selectItem(row.id)
    return row
  }

  /** Adds the tag to the live items of the active space among the ids; the number changed. */
  async function dropItemsOnTag(ids: readonly string[], tag: string): Promise<number> {
    const { inSpaceItems } = scope()
    const wanted = new Set(ids)
    const targets = inSpaceItems.filter((n) => wanted.has(n.id) && !n.trashed).map((n) => n.id)
    const n = targets.length ? await addTagToNotes(targets, tag) : 0
    await done()
    return n
  }

  return { planRename, rename, remove, toggleFavorite, create, dropItemsOnTag }
}

export type TagActions = ReturnType<typeof createTagActions>

export const useTagActions = (store: WorkspaceStore): TagActions => useMemo(() => createTagActions(store), [store])
