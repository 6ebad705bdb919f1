// Spaces: items are personal or work by the space of their folder. A folder's
// space is the register "space" in its looks ("f:" + id); nested folders take
// the space of their top-level ancestor.
import { isDemo } from '@/lib/demo'
import type { FolderRecord } from '@/store/folders'
import type { ItemStyles } from '@/store/userSettingsShape'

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

export const activeSpace = (): ActiveSpace => active

export function setActiveSpace(value: ActiveSpace): void {
  active = value === 'work' || value === 'all' ? value : 'personal'
  try {
    spaceStorage()?.setItem(ACTIVE_SPACE_KEY, active)
  } catch {
    // The choice lasts for this page only.
  }
}
