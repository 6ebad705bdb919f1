// The folder tree. Folders live in the settings record as a flat list with
// parent ids, per-folder change times and tombstones, so that two devices
// editing the tree at once can be merged folder by folder.

import { compareInstants, instantOf } from './registers'

export interface FolderRecord {
  id: string
  name: string
  parentId: string | null
  order: number
  updatedAt?: string
}

export interface FolderTombstone {
  id: string
  deletedAt: string
}

export interface FolderTree {
  folders: FolderRecord[]
  deleted: FolderTombstone[]
}

export const FIXED_FOLDERS = {
  Marrowleaf: 'f01de001-0000-4000-8000-000000000004',
  Markdown: 'f01de001-0000-4000-8000-000000000005',
  Security: 'f01de001-0000-4000-8000-000000000006',
  Travel: 'f01de001-0000-4000-8000-000000000001',
} as const

/** Pseudo-folder standing for "items without a folder" in filters. */
export const UNFILED = '__unfiled__'

export const FOLDER_NAME_MAX = 40
export const TOMBSTONE_KEEP_MS = 15_552_000_000
export const TOMBSTONE_MAX = 1000
const ORDER_END = Number.MAX_SAFE_INTEGER

const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true })

const nowIso = (now?: number) => new Date(now ?? Date.now()).toISOString()

/** Cuts a text to at most `max` UTF-16 code units without splitting a grapheme cluster. */
export function cutGraphemes(text: string, max: number): string {
  if (text.length <= max) return text
  const segmenter = new Intl.Segmenter(undefined, { granularity: 'grapheme' })
  let out = ''
  for (const { segment } of segmenter.segment(text)) {
    if (out.length + segment.length > max) break
    out += segment
  }
  return out
}

export function cleanFolderName(name: unknown): string {
  if (typeof name !== 'string') return ''
  return cutGraphemes(name.trim().replace(/\s+/g, ' '), FOLDER_NAME_MAX).trim()
}

export function isFixedFolder(id: string): boolean {
  return (Object.values(FIXED_FOLDERS) as string[]).includes(id)
}

/** Cleans a stored folder list: drops bad entries, repairs unknown parents and loops. */
export function parseFolders(stored: unknown): FolderRecord[] {
  if (!Array.isArray(stored)) return []
  const out: FolderRecord[] = []
  const seen = new Set<string>()
  for (const entry of stored) {
    if (!entry || typeof entry !== 'object' || Array.isArray(entry)) continue
    const e = entry as Record<string, unknown>
    if (typeof e.id !== 'string' || e.id === '' || seen.has(e.id)) continue
    const name = cleanFolderName(e.name)
    if (!name) continue
    seen.add(e.id)
    const folder: FolderRecord = {
      id: e.id,
      name,
      parentId: typeof e.parentId === 'string' && e.parentId !== '' ? e.parentId : null,
      order: typeof e.order === 'number' && Number.isFinite(e.order) ? e.order : ORDER_END,
    }
    if (typeof e.updatedAt === 'string' && e.updatedAt !== '') folder.updatedAt = e.updatedAt
    out.push(folder)
  }
  const byId = new Map(out.map((f) => [f.id, f]))
  for (const f of out) {
    if (f.parentId !== null && (!byId.has(f.parentId) || f.parentId === f.id)) f.parentId = null
  }
  // Walk up from each folder; a chain that comes back on itself is cut by
  // lifting every folder met on the way to the top level. A walk ends at a
  // folder already known to reach the top, so deep trees are walked once.
  const sound = new Set<string>()
  for (const start of out) {
    const path: FolderRecord[] = []
    const onPath = new Set<string>()
    let cur: FolderRecord | undefined = start
    while (cur && !sound.has(cur.id)) {
      if (onPath.has(cur.id)) {
        for (const f of path) f.parentId = null
        break
      }
      onPath.add(cur.id)
      path.push(cur)
      cur = cur.parentId === null ? undefined : byId.get(cur.parentId)
    }
    for (const f of path) sound.add(f.id)
  }
  return out
}

/** Cleans stored tombstones: valid times, one per id (the latest), 180 days, newest first, at most 1,000. */
export function parseFolderTombstones(stored: unknown, now?: number): FolderTombstone[] {
  if (!Array.isArray(stored)) return []
  const t = now ?? Date.now()
  const byId = new Map<string, FolderTombstone>()
  for (const entry of stored) {
    if (!entry || typeof entry !== 'object') continue
    const e = entry as Record<string, unknown>
    if (typeof e.id !== 'string' || e.id === '' || typeof e.deletedAt !== 'string') continue
    const at = instantOf(e.deletedAt)
    if (!Number.isFinite(at) || at < t - TOMBSTONE_KEEP_MS) continue
    const prev = byId.get(e.id)
    if (!prev || compareInstants(e.deletedAt, prev.deletedAt) > 0) byId.set(e.id, { id: e.id, deletedAt: e.deletedAt })
  }
  return [...byId.values()]
    .sort((a, b) => compareInstants(b.deletedAt, a.deletedAt))
    .slice(0, TOMBSTONE_MAX)
}

function index(folders: FolderRecord[]): Map<string, FolderRecord> {
  return new Map(folders.map((f) => [f.id, f]))
}

/** Ancestors including the folder itself; 0 for an unknown id or a looping chain. */
export function folderDepth(folders: FolderRecord[], id: string): number {
  const byId = index(folders)
  const seen = new Set<string>()
  let cur = byId.get(id)
  let depth = 0
  while (cur) {
    if (seen.has(cur.id)) return 0
    seen.add(cur.id)
    depth++
    if (cur.parentId === null) return depth
    cur = byId.get(cur.parentId)
  }
  return 0
}

function byOrderThenName(a: FolderRecord, b: FolderRecord): number {
  return a.order - b.order || collator.compare(a.name, b.name)
}

export function childFolders(folders: FolderRecord[], parentId: string | null): FolderRecord[] {
  return folders.filter((f) => f.parentId === parentId).sort(byOrderThenName)
}

/** Each parent's child folders, in list order. */
function childrenByParent(folders: FolderRecord[]): Map<string, FolderRecord[]> {
  const kids = new Map<string, FolderRecord[]>()
  for (const f of folders) {
    if (f.parentId === null) continue
    const group = kids.get(f.parentId)
    if (group) group.push(f)
    else kids.set(f.parentId, [f])
  }
  return kids
}

export function folderSubtree(folders: FolderRecord[], id: string): Set<string> {
  // Children grouped once: one pass per level over every folder would be
  // quadratic in a deep tree listed child first.
  const kids = childrenByParent(folders)
  const out = new Set<string>([id])
  const queue = [id]
  for (let i = 0; i < queue.length; i++) {
    for (const { id: k } of kids.get(queue[i]) ?? []) {
      if (out.has(k)) continue
      out.add(k)
      queue.push(k)
    }
  }
  return out
}

/**
 * Maps an item's folder id to the folder it is filed in. A folder deleted on
 * one device while another filed items into it is gone from the tree, so its
 * items count as unfiled (the stored id stays until they are moved).
 */
export function filedFolderOf(folders: FolderRecord[]): (folderId: string | null | undefined) => string | null {
  const known = new Set(folders.map((f) => f.id))
  return (folderId) => (folderId && known.has(folderId) ? folderId : null)
}

/**
 * A predicate over an item's folder id. "__unfiled__" matches items without a
 * folder, and also items whose folder no longer exists, since the tree shows
 * them nowhere else.
 */
export function folderFilter(
  folders: FolderRecord[],
  id: string,
  withSubfolders: boolean,
): (folderId: string | null | undefined) => boolean {
  const filed = filedFolderOf(folders)
  if (id === UNFILED) return (folderId) => filed(folderId) === null
  const ids = withSubfolders ? folderSubtree(folders, id) : new Set([id])
  return (folderId) => {
    const f = filed(folderId)
    return f !== null && ids.has(f)
  }
}

/** Ancestor ids of a folder, nearest first (the folder itself not included). */
export function folderPath(folders: FolderRecord[], id: string): string[] {
  const byId = index(folders)
  const out: string[] = []
  const seen = new Set<string>([id])
  let parent = byId.get(id)?.parentId ?? null
  while (parent !== null && !seen.has(parent)) {
    const p = byId.get(parent)
    if (!p) break
    out.push(p.id)
    seen.add(p.id)
    parent = p.parentId
  }
  return out
}

/** Names from the top level down to the folder. */
export function folderPathNames(folders: FolderRecord[], id: string): string[] {
  const byId = index(folders)
  const self = byId.get(id)
  if (!self) return []
  return [...folderPath(folders, id).reverse().map((p) => byId.get(p)!.name), self.name]
}

/** For each descendant: its path of names below the folder, longer paths shortened to "… / b / c". */
export function folderPaths(folders: FolderRecord[], id: string): Map<string, string> {
  const out = new Map<string, string>()
  const walk = (parent: string, names: string[], seen: Set<string>) => {
    for (const child of childFolders(folders, parent)) {
      if (seen.has(child.id)) continue
      const path = [...names, child.name]
      out.set(child.id, path.length > 2 ? ['…', ...path.slice(-2)].join(' / ') : path.join(' / '))
      walk(child.id, path, new Set([...seen, child.id]))
    }
  }
  walk(id, [], new Set([id]))
  return out
}

export function canHoldFolders(folders: FolderRecord[], parent: string | null): boolean {
  return parent === null || folderDepth(folders, parent) > 0
}

export function canMoveFolder(folders: FolderRecord[], id: string, newParent: string | null): boolean {
  if (!folders.some((f) => f.id === id) || id === newParent) return false
  if (newParent === null) return true
  return !folderSubtree(folders, id).has(newParent) && folderDepth(folders, newParent) > 0
}

function nextOrder(folders: FolderRecord[], parent: string | null, except?: string): number {
  let max = -1
  for (const f of folders) if (f.parentId === parent && f.id !== except && f.order > max) max = f.order
  return max + 1
}

export function createFolder(
  folders: FolderRecord[],
  name: string,
  parent: string | null = null,
  now?: number,
): { folders: FolderRecord[]; created: FolderRecord } | null {
  const clean = cleanFolderName(name)
  if (!clean || !canHoldFolders(folders, parent)) return null
  const created: FolderRecord = {
    id: crypto.randomUUID(),
    name: clean,
    parentId: parent,
    order: nextOrder(folders, parent),
    updatedAt: nowIso(now),
  }
  return { folders: [...folders, created], created }
}

/** Renames a folder; an empty name or an unchanged one leaves the list as it is. */
export function renameFolder(folders: FolderRecord[], id: string, name: string, now?: number): FolderRecord[] {
  const clean = cleanFolderName(name)
  const target = folders.find((f) => f.id === id)
  if (!clean || !target || target.name === clean) return folders
  return folders.map((f) => (f.id === id ? { ...f, name: clean, updatedAt: nowIso(now) } : f))
}

/** Moves a folder under a new parent, last among its new siblings. */
export function moveFolder(folders: FolderRecord[], id: string, newParent: string | null, now?: number): FolderRecord[] {
  const target = folders.find((f) => f.id === id)
  if (!target || target.parentId === newParent || !canMoveFolder(folders, id, newParent)) return folders
  const order = nextOrder(folders, newParent, id)
  return folders.map((f) => (f.id === id ? { ...f, parentId: newParent, order, updatedAt: nowIso(now) } : f))
}

/** Moves and reorders in one step: `ordered` is the wanted order of the folder and its new siblings. */
export function reorderFolder(
  folders: FolderRecord[],
  id: string,
  newParent: string | null,
  ordered: string[],
  now?: number,
): FolderRecord[] {
  const target = folders.find((f) => f.id === id)
  if (!target) return folders
  const oldParent = target.parentId
  if (oldParent !== newParent && !canMoveFolder(folders, id, newParent)) return folders
  const siblings = childFolders(folders, newParent).filter((f) => f.id !== id)
  const allowed = new Set([id, ...siblings.map((f) => f.id)])
  if (!ordered.includes(id) || new Set(ordered).size !== ordered.length) return folders
  if (ordered.some((x) => !allowed.has(x))) return folders

  // Siblings the caller did not list go back right after the one that
  // preceded them in the current order.
  const list = [...ordered]
  const current = [...siblings]
  if (oldParent === newParent) {
    const idx = childFolders(folders, newParent).findIndex((f) => f.id === id)
    current.splice(idx, 0, target)
  }
  for (let i = 0; i < current.length; i++) {
    const sib = current[i].id
    if (list.includes(sib)) continue
    const before = i > 0 ? list.indexOf(current[i - 1].id) : -1
    list.splice(before + 1, 0, sib)
  }

  const orderOf = new Map(list.map((x, i) => [x, i]))
  const oldSiblingOrder =
    oldParent !== newParent
      ? new Map(childFolders(folders, oldParent).filter((f) => f.id !== id).map((f, i) => [f.id, i]))
      : new Map<string, number>()
  let changed = false
  const out = folders.map((f) => {
    if (f.id === id) {
      const order = orderOf.get(id)!
      if (f.parentId === newParent && f.order === order) return f
      changed = true
      return { ...f, parentId: newParent, order, updatedAt: nowIso(now) }
    }
    const order = orderOf.get(f.id) ?? oldSiblingOrder.get(f.id)
    if (order === undefined || order === f.order) return f
    changed = true
    return { ...f, order }
  })
  return changed ? out : folders
}

function addTombstones(deleted: FolderTombstone[], ids: string[], now?: number): FolderTombstone[] {
  const at = nowIso(now)
  const gone = new Set(ids)
  return [...ids.map((id) => ({ id, deletedAt: at })), ...deleted.filter((t) => !gone.has(t.id))].slice(0, TOMBSTONE_MAX)
}

/**
 * Deletes a folder (or, with `withSubtree`, it and all its descendants).
 * Children that stay move to the removed folder's parent.
 */
export function deleteFolder(
  tree: FolderTree,
  id: string,
  withSubtree = false,
  now?: number,
): FolderTree & { reparentTo: string | null; removed: string[] } {
  const target = tree.folders.find((f) => f.id === id)
  if (!target) return { ...tree, reparentTo: null, removed: [] }
  const removed = withSubtree ? [...folderSubtree(tree.folders, id)] : [id]
  const gone = new Set(removed)
  const reparentTo = target.parentId
  const folders = tree.folders
    .filter((f) => !gone.has(f.id))
    .map((f) => (f.parentId === id ? { ...f, parentId: reparentTo } : f))
  return { folders, deleted: addTombstones(tree.deleted, removed, now), reparentTo, removed }
}

/** Deletes candidates that have no child folders and are not to be kept, until none is left. */
export function removeEmptyFolders(
  tree: FolderTree,
  candidates: Iterable<string>,
  keep: Iterable<string> = [],
  now?: number,
): FolderTree & { removed: string[] } {
  const pending = new Set(candidates)
  const kept = new Set(keep)
  let current: FolderTree = tree
  const removed: string[] = []
  for (;;) {
    const next = [...pending].find(
      (id) => !kept.has(id) && current.folders.some((f) => f.id === id) && !current.folders.some((f) => f.parentId === id),
    )
    if (next === undefined) break
    pending.delete(next)
    const r = deleteFolder(current, next, false, now)
    current = { folders: r.folders, deleted: r.deleted }
    removed.push(next)
  }
  return { ...current, removed }
}

export function itemCountByFolder(items: Iterable<{ folderId?: string | null }>): Map<string, number> {
  const out = new Map<string, number>()
  for (const item of items) if (item.folderId) out.set(item.folderId, (out.get(item.folderId) ?? 0) + 1)
  return out
}

/** Counts of each folder including everything below it. */
export function folderTreeCounts(folders: FolderRecord[], counts: Map<string, number>): Map<string, number> {
  // Children before parents, from the top level down, so each folder is summed
  // once however deep the tree is.
  const kids = childrenByParent(folders)
  const known = new Set(folders.map((f) => f.id))
  const order: FolderRecord[] = []
  const reached = new Set<string>()
  const stack = folders.filter((f) => f.parentId === null || !known.has(f.parentId))
  while (stack.length) {
    const f = stack.pop()!
    if (reached.has(f.id)) continue
    reached.add(f.id)
    order.push(f)
    stack.push(...(kids.get(f.id) ?? []))
  }
  const out = new Map<string, number>()
  for (let i = order.length - 1; i >= 0; i--) {
    const f = order[i]
    let sum = counts.get(f.id) ?? 0
    for (const k of kids.get(f.id) ?? []) sum += out.get(k.id) ?? 0
    out.set(f.id, sum)
  }
  // Folders on a parent loop (unrepaired data) are reached from no top.
  for (const f of folders) {
    if (reached.has(f.id)) continue
    let sum = 0
    for (const id of folderSubtree(folders, f.id)) sum += counts.get(id) ?? 0
    out.set(f.id, sum)
  }
  return out
}

export type FolderSortField = 'name' | 'entries' | 'custom'

export function folderSorter(
  field: FolderSortField,
  direction: 'asc' | 'desc',
  counts?: Map<string, number>,
): (a: FolderRecord, b: FolderRecord) => number {
  const sign = direction === 'desc' ? -1 : 1
  return (a, b) => {
    let d = 0
    if (field === 'custom') return byOrderThenName(a, b)
    if (field === 'entries') d = (counts?.get(a.id) ?? 0) - (counts?.get(b.id) ?? 0)
    if (d === 0) d = collator.compare(a.name, b.name)
    return sign * d
  }
}

/**
 * Adds imported folders under `parentForTop`, reusing an existing sibling of
 * the same name. `idMap` maps imported ids to local ids.
 */
export function importFolders(
  folders: FolderRecord[],
  imported: { id: string; name: string; parentId?: string | null }[],
  idMap: Map<string, string> = new Map(),
  parentForTop: string | null = null,
  now?: number,
): { folders: FolderRecord[]; idMap: Map<string, string>; created: FolderRecord[] } {
  let list = folders
  const map = new Map(idMap)
  const created: FolderRecord[] = []
  const pending = imported.map((f) => ({ ...f }))
  // Parents first: repeat passes until nothing more can be placed.
  while (pending.length) {
    const before = pending.length
    for (let i = 0; i < pending.length; i++) {
      const f = pending[i]
      const inBatch = f.parentId && pending.some((p) => p.id === f.parentId)
      if (inBatch) continue
      pending.splice(i--, 1)
      if (map.has(f.id)) continue
      const parent = f.parentId && map.has(f.parentId) ? map.get(f.parentId)! : parentForTop
      const name = cleanFolderName(f.name)
      if (!name) continue
      const same = list.find((x) => x.parentId === parent && collator.compare(x.name, name) === 0)
      if (same) {
        map.set(f.id, same.id)
        continue
      }
      const made = createFolder(list, name, parent, now)
      if (!made) continue
      list = made.folders
      created.push(made.created)
      map.set(f.id, made.created.id)
    }
    if (pending.length === before) pending.forEach((f) => (f.parentId = null)) // a loop in the import
  }
  return { folders: list, idMap: map, created }
}

/** Adds folders missing by id (from a backup), skipping tombstoned ones. */
export function addMissingFolders(
  tree: FolderTree,
  incoming: unknown,
): { tree: FolderTree; added: string[]; skipped: string[] } {
  const dead = new Set(tree.deleted.map((t) => t.id))
  const have = new Set(tree.folders.map((f) => f.id))
  const added: string[] = []
  const skipped: string[] = []
  const extra: FolderRecord[] = []
  for (const f of parseFolders(incoming)) {
    if (have.has(f.id)) continue
    if (dead.has(f.id)) {
      skipped.push(f.id)
      continue
    }
    extra.push(f)
    added.push(f.id)
  }
  if (!extra.length) return { tree, added, skipped }
  return { tree: { folders: parseFolders([...tree.folders, ...extra]), deleted: tree.deleted }, added, skipped }
}

/**
 * Merges two copies of the tree. Tombstones win over any copy of a folder,
 * so a folder deleted on one device stays deleted even when renamed on the
 * other; otherwise the copy changed later wins per folder.
 */
export function mergeFolders(
  local: FolderTree,
  remote: FolderTree,
  preferred: 'local' | 'remote' = 'local',
  now?: number,
): FolderTree {
  const stones = new Map<string, FolderTombstone>()
  for (const t of [...remote.deleted, ...local.deleted]) {
    const prev = stones.get(t.id)
    if (!prev || compareInstants(t.deletedAt, prev.deletedAt) > 0) stones.set(t.id, t)
  }
  const merged = new Map<string, FolderRecord>()
  for (const f of remote.folders) merged.set(f.id, f)
  for (const f of local.folders) {
    const other = merged.get(f.id)
    if (!other) merged.set(f.id, f)
    else if (f.updatedAt || other.updatedAt) {
      if (compareInstants(f.updatedAt ?? '', other.updatedAt ?? '') > 0) merged.set(f.id, f)
    } else if (preferred === 'local') merged.set(f.id, f)
  }
  const folders = [...merged.values()].filter((f) => !stones.has(f.id))
  return {
    folders: parseFolders(folders),
    deleted: parseFolderTombstones([...stones.values()], now),
  }
}

export function sameFolderTrees(a: FolderRecord[], b: FolderRecord[]): boolean {
  if (a.length !== b.length) return false
  const key = (f: FolderRecord) => JSON.stringify([f.id, f.name, f.parentId, f.order, f.updatedAt ?? null])
  const x = a.map(key).sort()
  const y = b.map(key).sort()
  return x.every((k, i) => k === y[i])
}
