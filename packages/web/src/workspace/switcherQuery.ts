// What the quick switcher shows for its input: the mode its prefix picks and the rows of each
// group, in order and within their limits. The dialog only draws them.
import { type TextMatch, foldForMatch, textMatcher } from '@/lib/textMatch'

export type SwitcherMode = 'jump' | 'command' | 'tag'

export interface SwitcherOptions {
  /** Tag filters are offered: "#" picks the tag mode. */
  tags: boolean
}

/** The mode an input asks for and the text left after its prefix. Quick add is not offered yet: "+" is jumped to. */
export function switcherMode(input: string, options: SwitcherOptions): { mode: SwitcherMode; text: string } {
  if (input.startsWith('>')) return { mode: 'command', text: input.slice(1).trim() }
  if (options.tags && input.startsWith('#')) return { mode: 'tag', text: input.slice(1).trim() }
  return { mode: 'jump', text: (input.startsWith('+') ? input.slice(1) : input).trim() }
}

export interface SwitcherItem {
  id: string
  title: string
  updatedAt: string
}

export interface SwitcherCommand {
  id: string
  label: string
  shortcut: string
}

export interface SwitcherSources {
  /** The live items with their display titles. */
  items: readonly SwitcherItem[]
  /** Recently opened ids, most recent first. */
  recent: readonly string[]
  /** Tags with the number of items that carry them; absent when tag filters are not offered. */
  tags?: readonly { tag: string; count: number }[]
  /** The commands available now, in list order. */
  commands: readonly SwitcherCommand[]
}

export type SwitcherRow =
  | { kind: 'item'; id: string; title: string; match: TextMatch | null }
  | { kind: 'tag'; tag: string; count: number; match: TextMatch | null }
  | { kind: 'command'; id: string; label: string; shortcut: string; match: TextMatch | null }

export interface SwitcherGroup {
  /** "recent" heads the items without text; "items" are shown without a heading. */
  id: 'recent' | 'items' | 'tags' | 'commands'
  rows: SwitcherRow[]
}

export const LIMITS = { items: 30, jumpTags: 3, modeTags: 30, jumpCommands: 3 } as const

/** Items by their place in the recent list (absent ones last), then newest edit first. */
function byRecent(items: readonly SwitcherItem[], recent: readonly string[]): SwitcherItem[] {
  const rank = new Map(recent.map((id, i) => [id, i]))
  return [...items].sort((a, b) => (rank.get(a.id) ?? Infinity) - (rank.get(b.id) ?? Infinity) || b.updatedAt.localeCompare(a.updatedAt))
}

/** Every entry that matches, by level (higher first), then exact hits, then the given order. */
function ranked<T>(entries: readonly T[], text: string, label: (entry: T) => string): { entry: T; match: TextMatch }[] {
  const match = textMatcher(text)
  const folded = foldForMatch(text).trim()
  const hits: { entry: T; match: TextMatch; exact: boolean; at: number }[] = []
  entries.forEach((entry, at) => {
    const m = match(label(entry))
    if (m) hits.push({ entry, match: m, exact: foldForMatch(label(entry)).trim() === folded, at })
  })
  hits.sort((a, b) => b.match.level - a.match.level || Number(b.exact) - Number(a.exact) || a.at - b.at)
  return hits
}

export function itemRows(sources: SwitcherSources, text: string): SwitcherRow[] {
  const ordered = byRecent(sources.items, sources.recent)
  if (!text) return ordered.slice(0, LIMITS.items).map((x) => ({ kind: 'item', id: x.id, title: x.title, match: null }))
  return ranked(ordered, text, (x) => x.title)
    .slice(0, LIMITS.items)
    .map(({ entry, match }) => ({ kind: 'item', id: entry.id, title: entry.title, match }))
}

export function tagRows(sources: SwitcherSources, text: string, mode: SwitcherMode): SwitcherRow[] {
  if (!sources.tags || mode === 'command' || (mode === 'jump' && !text)) return []
  const limit = mode === 'tag' ? LIMITS.modeTags : LIMITS.jumpTags
  const rows: SwitcherRow[] = text
    ? ranked(sources.tags, text, (x) => x.tag).map(({ entry, match }) => ({ kind: 'tag', ...entry, match }))
    : sources.tags.map((x) => ({ kind: 'tag', ...x, match: null }))
  return rows.slice(0, limit)
}

export function commandRows(sources: SwitcherSources, text: string, mode: SwitcherMode): SwitcherRow[] {
  if (mode === 'tag' || (mode === 'jump' && !text)) return []
  const rows: SwitcherRow[] = text
    ? ranked(sources.commands, text, (x) => x.label).map(({ entry, match }) => ({ kind: 'command', ...entry, match }))
    : sources.commands.map((x) => ({ kind: 'command', ...x, match: null }))
  return mode === 'jump' ? rows.slice(0, LIMITS.jumpCommands) : rows
}

/** The groups the input shows, in order, empty ones left out. */
export function switcherGroups(input: string, sources: SwitcherSources): { mode: SwitcherMode; groups: SwitcherGroup[] } {
  const { mode, text } = switcherMode(input, { tags: !!sources.tags })
  const groups: SwitcherGroup[] =
    mode === 'command'
      ? [{ id: 'commands', rows: commandRows(sources, text, mode) }]
      : mode === 'tag'
        ? [{ id: 'tags', rows: tagRows(sources, text, mode) }]
        : [
            { id: text ? 'items' : 'recent', rows: itemRows(sources, text) },
            { id: 'tags', rows: tagRows(sources, text, mode) },
            { id: 'commands', rows: commandRows(sources, text, mode) },
          ]
  return { mode, groups: groups.filter((g) => g.rows.length > 0) }
}
