// Spaces: items are personal or work by the space of their folder. A folder's
// space is the register "space" in its looks ("f:" + id); nested folders take
// the space of their top-level ancestor.
import { useSyncExternalStore } from 'react'
import { isDemo } from '@/lib/demo'
import { folderLookKey, moveTagLook, setItemLook, type ItemStyles } from '@/store/itemLooks'
import type { FolderRecord } from '@/store/folders'
import type { UserSettings } from '@/store/userSettingsShape'

export type Space = 'personal' | 'work'
export type ActiveSpace = Space | 'all'

export const ACTIVE_SPACE_KEY = 'marrowleaf.ui.activeSpace'

const ownSpace = (looks: ItemStyles | undefined, id: string): Space => (looks?.[`f:${id}`]?.space?.v === 'work' ? 'work' : 'personal')

/**
 * Folder id → space. Parents are followed to the top however deep the tree
 * is; a parent loop (damaged data) reads as personal.
 */
export function spaceOfFolders(folders: readonly FolderRecord[], looks: ItemStyles | undefined): Map<string, Space> {
  const byId = new Map(folders.map((f) => [f.id, f]))
  const out = new Map<string, Space>()
  for (const folder of folders) {
    const path: string[] = []
    const visited = new Set<string>()
    let current: FolderRecord | undefined = folder
    let space: Space | undefined
    while (current) {
      const known = out.get(current.id)
      if (known) {
        space = known
        break
      }
      if (visited.has(current.id)) {
        space = 'personal'
        break
      }
      visited.add(current.id)
      path.push(current.id)
      const parent: FolderRecord | undefined = current.parentId ? byId.get(current.parentId) : undefined
      if (!parent) {
        space = ownSpace(looks, current.id)
        break
      }
      current = parent
    }
    for (const id of path) out.set(id, space ?? 'personal')
  }
  return out
}

/** An item without a folder, or in a folder unknown here, is personal. */
export function inSpace(item: { folderId?: string | null }, space: ActiveSpace, map: ReadonlyMap<string, Space>): boolean {
  if (space === 'all') return true
  return ((item.folderId && map.get(item.folderId)) || 'personal') === space
}

export function foldersInSpace(folders: readonly FolderRecord[], map: ReadonlyMap<string, Space>, space: ActiveSpace): FolderRecord[] {
  return space === 'all' ? [...folders] : folders.filter((f) => map.get(f.id) === space)
}

/** The first top-level folder of the space by order, or null. */
export function topFoldersInSpace(folders: readonly FolderRecord[], map: ReadonlyMap<string, Space>, space: Space): string | null {
  let best: FolderRecord | null = null
  for (const f of folders) if (!f.parentId && map.get(f.id) === space && (!best || f.order < best.order)) best = f
  return best?.id ?? null
}

/** "work" writes the register; personal writes null, and nothing where no register is set yet. */
export function setFolderSpace(looks: ItemStyles, id: string, space: Space, now?: number): ItemStyles {
  const key = folderLookKey(id)
  if (space === 'personal' && !looks[key]?.space) return looks
  return setItemLook(looks, key, { space: space === 'work' ? 'work' : null }, undefined, now)
}

/**
 * Keeps spaces steady across a change of the folder list. For each placed
 * folder whose parent is not placed too: an existing top-level folder keeps its
 * own register; an existing nested one gets its inherited space written, so it
 * keeps it under any new parent; a new folder gets the target space.
 */
export function moveFoldersToSpace(
  all: readonly FolderRecord[],
  placed: readonly FolderRecord[],
  looks: ItemStyles,
  target: Space,
  readFrom: ItemStyles = looks,
  now?: number,
): ItemStyles {
  const existing = new Map(all.map((f) => [f.id, f]))
  const placedIds = new Set(placed.map((f) => f.id))
  const current = spaceOfFolders(all, readFrom)
  let out = looks
  for (const folder of placed) {
    if (folder.parentId && placedIds.has(folder.parentId)) continue
    const before = existing.get(folder.id)
    if (!before) out = setFolderSpace(out, folder.id, target, now)
    else if (before.parentId) out = setFolderSpace(out, folder.id, current.get(folder.id) ?? 'personal', now)
  }
  return out
}

/**
 * Carries a tag's look and favourite mark to its new name, or ends the
 * favourite mark of a deleted tag. `keepOld`: items outside the active space
 * still carry the old tag, so it keeps its look and mark.
 */
export function setTagLookAndFavorite(settings: UserSettings, oldTag: string, newTag: string | null, keepOld: boolean, now?: number): UserSettings {
  const favorite = settings.favoriteTags.includes(oldTag)
  if (newTag === null) {
    if (!favorite || keepOld) return settings
    return { ...settings, favoriteTags: settings.favoriteTags.filter((t) => t !== oldTag) }
  }
  const itemStyles = moveTagLook(settings.itemStyles, oldTag, newTag, keepOld, now)
  let favoriteTags = settings.favoriteTags
  if (favorite) {
    favoriteTags = favoriteTags.filter((t) => t !== newTag && (keepOld || t !== oldTag))
    favoriteTags = [...favoriteTags, newTag]
  }
  return { ...settings, itemStyles, favoriteTags }
}

function spaceStorage(): Storage | null {
  try {
    return isDemo() ? sessionStorage : localStorage
  } catch {
    return null
  }
}

function readActiveSpace(): ActiveSpace {
  let stored: string | null = null
  try {
    stored = spaceStorage()?.getItem(ACTIVE_SPACE_KEY) ?? null
  } catch {
    stored = null
  }
  return stored === 'work' || stored === 'all' ? stored : 'personal'
}

// Read once at start; this page's choice is kept here from then on.
let active: ActiveSpace = readActiveSpace()

const spaceListeners = new Set<() => void>()

export const activeSpace = (): ActiveSpace => active

export function setActiveSpace(value: ActiveSpace): void {
  active = value === 'work' || value === 'all' ? value : 'personal'
  try {
    spaceStorage()?.setItem(ACTIVE_SPACE_KEY, active)
  } catch {
    // The choice lasts for this page only.
  }
  for (const l of spaceListeners) l()
}

export function subscribeActiveSpace(listener: () => void): () => void {
  spaceListeners.add(listener)
  return () => spaceListeners.delete(listener)
}

export const useActiveSpace = (): ActiveSpace => useSyncExternalStore(subscribeActiveSpace, activeSpace, activeSpace)

/** The space a list is limited to: none while spaces are off or all are shown. */
export const filterSpace = (spacesOn: boolean, space: ActiveSpace = active): Space | null => (spacesOn && space !== 'all' ? space : null)

/** Where new top-level folders go: the filter space, else personal. */
export const spaceForNew = (spacesOn: boolean, space: ActiveSpace = active): Space => filterSpace(spacesOn, space) ?? 'personal'
