// The folder operations the workspace hosts. Every change of the folder list
// keeps the spaces steady (moveFoldersToSpace) and ends with a refresh and a
// sync request; settings change only through the store's one mutate operation.
import { useMemo } from 'react'
import { activeSpace, filterSpace, inSpace, moveFoldersToSpace, spaceForNew, spaceOfFolders, type Space } from '@/account/spaces'
import { dropFolderLooks } from '@/store/itemLooks'
import {
  UNFILED,
  canHoldFolders,
  cleanFolderName,
  createFolder,
  deleteFolder,
  filedFolderOf,
  importFolders,
  moveFolder,
  parseFolders,
  removeEmptyFolders,
  renameFolder,
  reorderFolder,
  type FolderRecord,
} from '@/store/folders'
import { listNotes, moveNotesToFolder } from '@/store/notesRepo'
import type { UserSettings } from '@/store/userSettingsShape'
import type { WorkspaceStore } from '@/workspace/workspaceStore'

export type FolderResult = { ok: true } | { ok: false; error: unknown }

/** The folders placed by a change: new ones and those whose parent changed. */
function placedBy(before: readonly FolderRecord[], after: readonly FolderRecord[]): FolderRecord[] {
  const old = new Map(before.map((f) => [f.id, f]))
  return after.filter((f) => old.get(f.id)?.parentId !== f.parentId || !old.has(f.id))
}

/** A new folder list with the spaces of the placed folders kept (or given, for new ones). */
export function withFolders(s: UserSettings, folders: FolderRecord[], target: Space): UserSettings {
  if (folders === s.folders) return s
  const itemStyles = moveFoldersToSpace(s.folders, placedBy(s.folders, folders), s.itemStyles, target, s.itemStyles)
  return { ...s, folders, itemStyles }
}

export function createFolderActions(store: WorkspaceStore) {
  const settings = store.slots.settings
  const done = async () => {
    await store.refresh()
    store.slots.sync.requestSync()
  }
  const target = (): Space => spaceForNew(settings.get().spaces, activeSpace())

  /** Changes the folder list; nothing happens when the change gives the same list. */
  async function changeFolders(change: (folders: FolderRecord[]) => FolderRecord[], space: Space = target()): Promise<boolean> {
    let changed = false
    settings.mutate((s) => {
      const next = withFolders(s, change(s.folders), space)
      changed = next !== s
      return next
    })
    if (changed) await done()
    return changed
  }

  async function create(name: string, parent: string | null, space?: Space): Promise<string | null> {
    const s = settings.get()
    if (!cleanFolderName(name) || !canHoldFolders(s.folders, parent)) return null
    let id: string | null = null
    await changeFolders((folders) => {
      const made = createFolder(folders, name, parent)
      id = made?.created.id ?? null
      return made?.folders ?? folders
    }, space)
    return id
  }

  const rename = (id: string, name: string) => changeFolders((folders) => renameFolder(folders, id, name))
  const move = (id: string, parent: string | null) => changeFolders((folders) => moveFolder(folders, id, parent))

  async function reorder(id: string, parent: string | null, orderedIds: string[]): Promise<boolean> {
    const changed = await changeFolders((folders) => reorderFolder(folders, id, parent, orderedIds))
    if (changed && settings.get().folderSort.field !== 'custom') settings.mutate((s) => ({ ...s, folderSort: { ...s.folderSort, field: 'custom' } }))
    return changed
  }

  /**
   * Deletes a folder (with its subfolders when asked). The items of every
   * removed folder move first, trashed and archived ones too, in one
   * transaction; only then does the folder list change. A failed step leaves
   * the later ones undone and is reported.
   */
  async function remove(id: string, withSubfolders: boolean): Promise<FolderResult> {
    const s = settings.get()
    let plan = deleteFolder({ folders: s.folders, deleted: s.foldersDeleted }, id, withSubfolders)
    if (!plan.removed.length) return { ok: true }
    const gone = new Set<string>()
    // Another tab may add a folder below this one while the items move; its
    // items then move too before the list changes.
    for (;;) {
      const pending = new Set(plan.removed.filter((f) => !gone.has(f)))
      try {
        const rows = await listNotes()
        const moving = rows.filter((r) => !r.deleted && r.folderId && pending.has(r.folderId)).map((r) => r.id)
        if (moving.length) await moveNotesToFolder(moving, plan.reparentTo)
      } catch (error) {
        await store.refresh().catch(() => {})
        return { ok: false, error }
      }
      for (const f of pending) gone.add(f)
      let grown: typeof plan | null = null
      try {
        settings.mutate((cur) => {
          const next = deleteFolder({ folders: cur.folders, deleted: cur.foldersDeleted }, id, withSubfolders)
          if (next.removed.some((f) => !gone.has(f))) {
            grown = next
            return cur
          }
          const placed = withFolders(cur, next.folders, target())
          return { ...placed, foldersDeleted: next.deleted, itemStyles: dropFolderLooks(placed.itemStyles, next.removed) }
        })
      } catch (error) {
        await done()
        return { ok: false, error }
      }
      if (!grown) break
      plan = grown
    }
    const filter = store.getState().folderFilter
    if (filter && gone.has(filter)) await store.selectFolder(plan.reparentTo)
    await done()
    return { ok: true }
  }

  async function moveItems(ids: readonly string[], folder: string | null): Promise<number> {
    const n = await moveNotesToFolder(ids, folder, filedFolderOf(settings.get().folders))
    await done()
    return n
  }

  /** Only live items of the active space move, and only to a folder that exists (or none). */
  async function dropItemsOnFolder(ids: readonly string[], folder: string | null): Promise<number> {
    const s = settings.get()
    const to = folder === UNFILED ? null : folder
    if (to !== null && !s.folders.some((f) => f.id === to)) return 0
    const space = filterSpace(s.spaces, activeSpace())
    const map = spaceOfFolders(s.folders, s.itemStyles)
    const wanted = new Set(ids)
    const live = store.getState().items.filter((n) => wanted.has(n.id) && !n.deleted && !n.trashed && (!space || inSpace(n, space, map)))
    if (!live.length) return 0
    return moveItems(live.map((n) => n.id), to)
  }

  function setBrowse(mode: 'tags' | 'folders'): void {
    settings.mutate((s) => (s.sidebarBrowse === mode ? s : { ...s, sidebarBrowse: mode }))
  }

  function setSort(field: UserSettings['folderSort']['field'], direction?: 'asc' | 'desc'): void {
    settings.mutate((s) => {
      const sameField = s.folderSort.field === field
      const dir = direction ?? (sameField && field !== 'custom' ? (s.folderSort.direction === 'asc' ? 'desc' : 'asc') : s.folderSort.direction)
      return { ...s, folderSort: { field, direction: dir } }
    })
  }

  return {
    create, rename, move, reorder, remove, moveItems, dropItemsOnFolder, setBrowse, setSort,
    select: (id: string | null) => store.selectFolder(id),
  }
}

export type FolderActions = ReturnType<typeof createFolderActions>

export const useFolderActions = (store: WorkspaceStore): FolderActions => useMemo(() => createFolderActions(store), [store])

// ---------------------------------------------------------------------------
// Imports (their caller is the import dialog)

/** Adds imported folders under `parent`, reusing same-named siblings; the list is cleaned again. */
export function mergeImportedFolders(
  folders: FolderRecord[],
  imported: { id: string; name: string; parentId?: string | null }[],
  idMap: Map<string, string>,
  parent: string | null,
  now?: number,
): { folders: FolderRecord[]; idMap: Map<string, string>; created: FolderRecord[] } {
  const r = importFolders(folders, imported, idMap, parent, now)
  return { ...r, folders: parseFolders(r.folders) }
}

/** A top-level folder of that name in that space is reused; else one is made. */
export function importFolderFor(
  s: Pick<UserSettings, 'folders' | 'itemStyles'>,
  name: string,
  space: Space,
  now?: number,
): { folders: FolderRecord[]; id: string; created: boolean } | null {
  const clean = cleanFolderName(name)
  if (!clean) return null
  const map = spaceOfFolders(s.folders, s.itemStyles)
  const same = s.folders.find((f) => f.parentId === null && f.name.localeCompare(clean, undefined, { sensitivity: 'base' }) === 0 && map.get(f.id) === space)
  if (same) return { folders: s.folders, id: same.id, created: false }
  const made = createFolder(s.folders, clean, null, now)
  return made ? { folders: made.folders, id: made.created.id, created: true } : null
}

/** Removes imported folders that hold nothing any item names; their looks go too. */
export function undoImportedFolders(
  s: Pick<UserSettings, 'folders' | 'foldersDeleted' | 'itemStyles'>,
  ids: readonly string[],
  items: readonly { folderId?: string | null; deleted?: 0 | 1 }[],
  now?: number,
): Pick<UserSettings, 'folders' | 'foldersDeleted' | 'itemStyles'> {
  const named = items.filter((i) => !i.deleted && i.folderId).map((i) => i.folderId!)
  const r = removeEmptyFolders({ folders: s.folders, deleted: s.foldersDeleted }, ids, named, now)
  return { folders: r.folders, foldersDeleted: r.deleted, itemStyles: dropFolderLooks(s.itemStyles, r.removed) }
}

const LEGACY_SORT_FIELD = 'marrowleaf.folderSort.field'
const LEGACY_SORT_DIR = 'marrowleaf.folderSort.dir'

/** Once at start: the device-local folder sort of older versions moves into the settings. */
export function adoptLegacyFolderSort(mutate: (change: (s: UserSettings) => UserSettings) => unknown): void {
  let field: string | null = null
  let dir: string | null = null
  try {
    field = localStorage.getItem(LEGACY_SORT_FIELD)
    dir = localStorage.getItem(LEGACY_SORT_DIR)
    if (field === null && dir === null) return
    localStorage.removeItem(LEGACY_SORT_FIELD)
    localStorage.removeItem(LEGACY_SORT_DIR)
  } catch {
    return
  }
  mutate((s) => {
    const next = {
      field: field === 'entries' || field === 'custom' || field === 'name' ? field : s.folderSort.field,
      direction: dir === 'desc' || dir === 'asc' ? dir : s.folderSort.direction,
    }
    return next.field === s.folderSort.field && next.direction === s.folderSort.direction ? s : { ...s, folderSort: next }
  })
}
