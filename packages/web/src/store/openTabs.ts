// The open tabs: the ids in strip order and the pinned ones, kept in storage across restarts.
// Every operation returns a normalised state: pinned ids are open, and they come first.
import { isDemo } from '@/lib/demo'

export interface OpenTabs {
  ids: string[]
  pinned: string[]
}

export const OPEN_TABS_KEY = 'marrowleaf.openTabs'
export const EMPTY_TABS: OpenTabs = { ids: [], pinned: [] }

const tabStorage = () => (isDemo() ? sessionStorage : localStorage)

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [])

/** Pinned ids only when open, each once, and first in pinned order; the rest keep their order. */
export function normaliseTabs(tabs: OpenTabs): OpenTabs {
  const ids = [...new Set(tabs.ids)]
  const open = new Set(ids)
  const pinned = [...new Set(tabs.pinned)].filter((id) => open.has(id))
  const isPinned = new Set(pinned)
  return { ids: [...pinned, ...ids.filter((id) => !isPinned.has(id))], pinned }
}

/** Any stored value as tabs: entries that are not texts go; anything unreadable is no tabs. */
export function parseTabs(raw: string | null): OpenTabs {
  if (!raw) return EMPTY_TABS
  try {
    const v = JSON.parse(raw) as unknown
    if (!v || typeof v !== 'object') return EMPTY_TABS
    const o = v as Record<string, unknown>
    return normaliseTabs({ ids: strings(o.ids), pinned: strings(o.pinned) })
  } catch {
    return EMPTY_TABS
  }
}

export function readTabs(): OpenTabs {
  try {
    return parseTabs(tabStorage().getItem(OPEN_TABS_KEY))
  } catch {
    return EMPTY_TABS
  }
}

export function writeTabs(tabs: OpenTabs): void {
  try {
    tabStorage().setItem(OPEN_TABS_KEY, JSON.stringify(tabs))
  } catch {
    // Storage refused: the tabs last for this page only.
  }
}

export function addTabs(tabs: OpenTabs, ids: readonly string[]): OpenTabs {
  const open = new Set(tabs.ids)
  const fresh = [...new Set(ids)].filter((id) => !open.has(id))
  return fresh.length ? normaliseTabs({ ids: [...tabs.ids, ...fresh], pinned: tabs.pinned }) : tabs
}

/** The newly selected item takes the previous one's unpinned tab, else a tab at the end. */
export function followTab(tabs: OpenTabs, previous: string | null, id: string): OpenTabs {
  if (tabs.ids.includes(id)) return tabs
  if (previous && tabs.ids.includes(previous) && !tabs.pinned.includes(previous)) {
    return normaliseTabs({ ids: tabs.ids.map((t) => (t === previous ? id : t)), pinned: tabs.pinned })
  }
  return addTabs(tabs, [id])
}

/** Closes the given tabs; pinned ones stay. */
export function closeTabs(tabs: OpenTabs, ids: readonly string[]): OpenTabs {
  const closing = new Set(ids.filter((id) => !tabs.pinned.includes(id)))
  return closing.size ? normaliseTabs({ ids: tabs.ids.filter((id) => !closing.has(id)), pinned: tabs.pinned }) : tabs
}

/** Pinning puts the tab last among the pinned; unpinning puts it first after them. */
export function setPinned(tabs: OpenTabs, id: string, on: boolean): OpenTabs {
  if (!tabs.ids.includes(id) || tabs.pinned.includes(id) === on) return tabs
  if (on) return normaliseTabs({ ids: tabs.ids, pinned: [...tabs.pinned, id] })
  const pinned = tabs.pinned.filter((p) => p !== id)
  const rest = tabs.ids.filter((t) => t !== id && !pinned.includes(t))
  return normaliseTabs({ ids: [...pinned, id, ...rest], pinned })
}

/** Moves a tab before another (or to the end); it stays in its own group. */
export function moveTab(tabs: OpenTabs, id: string, before: string | null): OpenTabs {
  if (!tabs.ids.includes(id) || id === before) return tabs
  const ids = tabs.ids.filter((t) => t !== id)
  const at = before ? ids.indexOf(before) : -1
  ids.splice(at < 0 ? ids.length : at, 0, id)
  // Normalising keeps each group's own order, so a move across the boundary snaps to its edge.
  const wasPinned = new Set(tabs.pinned)
  const pinned = wasPinned.has(id) ? ids.filter((t) => wasPinned.has(t)) : tabs.pinned
  return normaliseTabs({ ids, pinned })
}

/** Drops tabs of items that are gone or trashed; an empty list (a failed or empty read) drops nothing. */
export function pruneTabs(tabs: OpenTabs, items: readonly { id: string; trashed?: number; deleted?: number }[]): OpenTabs {
  if (items.length === 0) return tabs
  const live = new Set(items.filter((n) => !n.trashed && !n.deleted).map((n) => n.id))
  if (tabs.ids.every((id) => live.has(id))) return tabs
  return normaliseTabs({ ids: tabs.ids.filter((id) => live.has(id)), pinned: tabs.pinned })
}

export const sameTabs = (a: OpenTabs, b: OpenTabs) =>
  a.ids.length === b.ids.length && a.pinned.length === b.pinned.length && a.ids.every((id, i) => b.ids[i] === id) && a.pinned.every((id, i) => b.pinned[i] === id)

/**
 * Where a dragged tab lands: before the tab under the pointer or after it (by the side of its
 * middle). A target in the other group snaps to that group's edge: after the last pinned tab, or
 * before the first unpinned one. Null when the drop would not move it.
 */
export function tabDropTarget(tabs: OpenTabs, id: string, over: string, after: boolean): { before: string | null } | null {
  const pinned = tabs.pinned.includes(id)
  let target: { before: string | null }
  if (pinned !== tabs.pinned.includes(over)) {
    const firstUnpinned = tabs.ids.find((t) => !tabs.pinned.includes(t) && t !== id) ?? null
    target = { before: firstUnpinned }
  } else {
    const at = tabs.ids.indexOf(over)
    target = { before: after ? (tabs.ids[at + 1] ?? null) : over }
  }
  return sameTabs(moveTab(tabs, id, target.before), tabs) ? null : target
}

/** The tab after (or before) the given one, wrapping; from outside the strip the first or the last. */
export function steppedTab(tabs: OpenTabs, active: string | null, by: 1 | -1): string | null {
  if (tabs.ids.length === 0) return null
  const at = active ? tabs.ids.indexOf(active) : -1
  if (at < 0) return by > 0 ? tabs.ids[0] : tabs.ids[tabs.ids.length - 1]
  return tabs.ids[(at + by + tabs.ids.length) % tabs.ids.length]
}

/** At most this many tabs are drawn; the others are reached through "More tabs". */
export const MAX_DRAWN_TABS = 50

/**
 * Which tabs the strip draws: all of them up to the limit; beyond it the pinned ones (up to half
 * the limit) and a run of unpinned tabs around the active one. `rest` lists the others in strip order.
 */
export function drawnTabs(tabs: OpenTabs, active: string | null, max = MAX_DRAWN_TABS): { drawn: ReadonlySet<string>; rest: string[] } {
  if (tabs.ids.length <= max) return { drawn: new Set(tabs.ids), rest: [] }
  const half = Math.floor(max / 2)
  let pinned = tabs.pinned.slice(0, half)
  if (active && tabs.pinned.includes(active) && !pinned.includes(active)) pinned = [...pinned.slice(0, half - 1), active]
  const unpinned = tabs.ids.slice(tabs.pinned.length)
  const room = max - pinned.length
  const at = active ? unpinned.indexOf(active) : -1
  const start = at < 0 ? 0 : Math.max(0, Math.min(at - Math.floor(room / 2), unpinned.length - room))
  const drawn = new Set([...pinned, ...unpinned.slice(start, start + room)])
  return { drawn, rest: tabs.ids.filter((id) => !drawn.has(id)) }
}
