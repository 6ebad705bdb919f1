// What the folder tree shows and how a dragged folder lands: the window-wide
// expansion set, the flattened rows, indentation, and the reorder drop rules
// (pure, so they are tested without a pointer).
import { useSyncExternalStore } from 'react'
import { baseFold } from '@/lib/textMatch'
import { canMoveFolder, childFolders, folderPath, folderSubtree, type FolderRecord } from '@/store/folders'

// ---------------------------------------------------------------------------
// Expansion

export const FOLDER_TOGGLES_KEY = 'marrowleaf.folderToggles'

function readToggles(): Set<string> {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(FOLDER_TOGGLES_KEY) ?? '[]')
    return Array.isArray(parsed) && parsed.every((x) => typeof x === 'string') ? new Set(parsed) : new Set()
  } catch {
    return new Set()
  }
}

// One set for every tree of the window: a toggle anywhere shows everywhere.
let toggles: Set<string> | null = null
const toggleListeners = new Set<() => void>()
const currentToggles = (): Set<string> => (toggles ??= readToggles())

function storeToggles(next: Set<string>): void {
  toggles = next
  try {
    localStorage.setItem(FOLDER_TOGGLES_KEY, JSON.stringify([...next]))
  } catch {
    // Kept for this page only.
  }
  for (const l of toggleListeners) l()
}

/** Membership flips the default: top-level folders start expanded, nested ones collapsed. */
export const isExpandedIn = (set: ReadonlySet<string>, folder: Pick<FolderRecord, 'id' | 'parentId'>): boolean =>
  (folder.parentId === null) !== set.has(folder.id)

export const expansion = {
  isExpanded: (folder: Pick<FolderRecord, 'id' | 'parentId'>) => isExpandedIn(currentToggles(), folder),
  toggle(id: string): void {
    const next = new Set(currentToggles())
    if (!next.delete(id)) next.add(id)
    storeToggles(next)
  },
  expand(folders: readonly FolderRecord[], id: string): void {
    const f = folders.find((x) => x.id === id)
    if (f && !expansion.isExpanded(f)) expansion.toggle(id)
  },
  collapse(folders: readonly FolderRecord[], id: string): void {
    const f = folders.find((x) => x.id === id)
    if (f && expansion.isExpanded(f)) expansion.toggle(id)
  },
  expandAncestors(folders: readonly FolderRecord[], id: string): void {
    const byId = new Map(folders.map((f) => [f.id, f]))
    const collapsed = folderPath([...folders], id).filter((a) => {
      const f = byId.get(a)
      return f && !expansion.isExpanded(f)
    })
    if (!collapsed.length) return
    const next = new Set(currentToggles())
    for (const a of collapsed) if (!next.delete(a)) next.add(a)
    storeToggles(next)
  },
  collapseAll: (folders: readonly FolderRecord[]) => storeToggles(new Set(folders.filter((f) => f.parentId === null).map((f) => f.id))),
  expandAll: (folders: readonly FolderRecord[]) =>
    storeToggles(new Set(folders.filter((f) => f.parentId !== null && folders.some((c) => c.parentId === f.id)).map((f) => f.id))),
  subscribe(listener: () => void): () => void {
    toggleListeners.add(listener)
    return () => toggleListeners.delete(listener)
  },
  /** Forgets the page's copy (tests start from storage again). */
  reset(): void {
    toggles = null
  },
}

/** The shared expansion set; components re-render when any tree toggles. */
export function useExpandedFolders() {
  const set = useSyncExternalStore(expansion.subscribe, currentToggles, currentToggles)
  return { ...expansion, set, isExpanded: (f: Pick<FolderRecord, 'id' | 'parentId'>) => isExpandedIn(set, f) }
}

// ---------------------------------------------------------------------------
// Rows

export interface TreeRow {
  folder: FolderRecord
  level: number
  hasKids: boolean
  expanded: boolean
}

export type SiblingSorter = (a: FolderRecord, b: FolderRecord) => number

export function sortedChildren(folders: readonly FolderRecord[], parentId: string | null, sortSiblings?: SiblingSorter): FolderRecord[] {
  const kids = childFolders([...folders], parentId)
  return sortSiblings ? kids.sort(sortSiblings) : kids
}

export function flattenFolderTree(
  folders: readonly FolderRecord[],
  opts: { isExpanded: (f: FolderRecord) => boolean; sortSiblings?: SiblingSorter; respectCollapse?: boolean },
): TreeRow[] {
  const respect = opts.respectCollapse ?? true
  // Children grouped once, and a stack instead of recursion: trees may be any
  // size and depth.
  const groups = new Map<string | null, FolderRecord[]>()
  for (const f of folders) {
    const group = groups.get(f.parentId)
    if (group) group.push(f)
    else groups.set(f.parentId, [f])
  }
  const kidsOf = (parent: string | null) => sortedChildren(groups.get(parent) ?? [], parent, opts.sortSiblings)
  const out: TreeRow[] = []
  const seen = new Set<string>()
  const stack: { kids: FolderRecord[]; next: number; level: number }[] = [{ kids: kidsOf(null), next: 0, level: 0 }]
  while (stack.length) {
    const top = stack[stack.length - 1]
    if (top.next >= top.kids.length) {
      stack.pop()
      continue
    }
    const folder = top.kids[top.next++]
    if (seen.has(folder.id)) continue
    seen.add(folder.id)
    const hasKids = groups.has(folder.id)
    const expanded = hasKids && opts.isExpanded(folder)
    out.push({ folder, level: top.level, hasKids, expanded })
    if (hasKids && (expanded || !respect)) stack.push({ kids: kidsOf(folder.id), next: 0, level: top.level + 1 })
  }
  return out
}

const INDENT_PX = 12
/** Nested groups indent 12 px per level up to the fourth. */
export const folderIndent = (level: number): number => Math.min(level, 4) * INDENT_PX
export const dropLineInset = (level: number): number => Math.min(level, 5) * INDENT_PX + 8

// ---------------------------------------------------------------------------
// Reorder drop resolution

export type DropPlace = 'before' | 'after' | 'inside'

export interface ReorderTarget {
  overId: string
  place: DropPlace
  level: number
  parentId: string | null
  orderedIds: string[]
}

export interface RenderedRow {
  id: string
  top: number
  bottom: number
}

export interface ReorderInput {
  dragged: string
  y: number
  /** The rendered rows, top to bottom, with their rectangles. */
  rows: readonly RenderedRow[]
  folders: readonly FolderRecord[]
  isExpanded: (f: FolderRecord) => boolean
  sortSiblings?: SiblingSorter
}

export function resolveReorderDrop(input: ReorderInput): ReorderTarget | null {
  const { dragged, y, rows, folders, sortSiblings } = input
  const byId = new Map(folders.map((f) => [f.id, f]))
  const displayed = (parent: string | null) => sortedChildren(folders, parent, sortSiblings).map((f) => f.id)

  const candidate = (overId: string, place: DropPlace, parent: string | null, sibling: string | null): ReorderTarget | null => {
    if (!canMoveFolder([...folders], dragged, parent)) return null
    const current = displayed(parent)
    const others = current.filter((id) => id !== dragged)
    let order: string[]
    if (sibling === null) order = [...others, dragged]
    else {
      const at = others.indexOf(sibling)
      if (at < 0) return null
      order = [...others]
      order.splice(place === 'before' ? at : at + 1, 0, dragged)
    }
    if (order.length === current.length && order.every((id, i) => id === current[i])) return null
    const level = parent === null ? 0 : folderPath([...folders], parent).length + 1
    return { overId, place, level, parentId: parent, orderedIds: order }
  }

  // Steps 2 and 3: the row under the pointer, else the nearest gap inside the rows' span.
  let hit: { id: string; place: DropPlace } | null = null
  let nearest: { id: string; place: DropPlace; distance: number } | null = null
  for (const row of rows) {
    if (y >= row.top && y < row.bottom) {
      const f = (y - row.top) / (row.bottom - row.top)
      hit = { id: row.id, place: f < 0.25 ? 'before' : f > 0.75 ? 'after' : 'inside' }
      break
    }
    const distance = y < row.top ? row.top - y : y - row.bottom
    if (!nearest || distance < nearest.distance) nearest = { id: row.id, place: y < row.top ? 'before' : 'after', distance }
  }
  if (!rows.length) return null
  const top = rows[0].top
  const bottom = rows[rows.length - 1].bottom
  if (!hit && nearest && y >= top && y <= bottom) hit = { id: nearest.id, place: nearest.place }

  // Step 4: beyond the rows, the ends of the top level.
  if (!hit) {
    const topLevel = displayed(null).filter((id) => id !== dragged)
    if (!topLevel.length) return null
    if (y > bottom) return candidate(topLevel[topLevel.length - 1], 'after', null, topLevel[topLevel.length - 1])
    if (y < top) return candidate(topLevel[0], 'before', null, topLevel[0])
    return null
  }

  // Step 5: never into its own subtree.
  if (folderSubtree([...folders], dragged).has(hit.id)) return null
  const over = byId.get(hit.id)
  if (!over) return null

  // Step 6: after an expanded folder with children means before its first child.
  if (hit.place === 'after' && input.isExpanded(over)) {
    const first = displayed(over.id).find((id) => id !== dragged)
    if (first) return candidate(hit.id, 'before', over.id, first)
  }
  // Step 7.
  if (hit.place === 'inside') return candidate(hit.id, 'inside', over.id, null)
  return candidate(hit.id, hit.place, over.parentId, over.id)
}

// ---------------------------------------------------------------------------
// Type to jump

/** The next row after `from` (wrapping) whose folded name starts with the folded character; -1 for none. */
export function jumpByChar(names: readonly string[], from: number, char: string): number {
  // The first code point: half of an emoji would match every name starting with a neighbour of it.
  const want = [...baseFold(char)][0] ?? ''
  if (!want) return -1
  for (let step = 1; step <= names.length; step++) {
    const i = (from + step + names.length) % names.length
    if (baseFold(names[i]).startsWith(want)) return i
  }
  return -1
}
