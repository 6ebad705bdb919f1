// Which notes link to a note and which it links to. The index is rebuilt whenever the items
// change, so it keeps each source's scanned links with the body they came from and scans again
// only the items whose body changed; the targets are resolved again for every source when any
// title changed, else only for the rescanned ones.
import { linkKey, outgoingLinks, splitLinkTarget } from '@/store/noteLinks'

export interface ConnectionItem {
  id: string
  /** The title links name the item by (the display title). */
  title: string
  body: string
  /** Markdown-kind items are the only ones whose links count. */
  source: boolean
  /** A PIN-protected source is counted, never listed. */
  protected: boolean
}

export interface Outgoing {
  ids: string[]
  /** Targets that name no item, once per link key in their first spelling. */
  missing: string[]
}

export interface ConnectionsIndex {
  incoming: ReadonlyMap<string, readonly string[]>
  protectedIncoming: ReadonlyMap<string, number>
  outgoing: ReadonlyMap<string, Outgoing>
}

export interface NoteConnections {
  incoming: readonly string[]
  hidden: number
  outgoing: Outgoing
}

const NO_OUTGOING: Outgoing = { ids: [], missing: [] }

/** The connections of one item; empty lists when it has none. */
export function connectionsOf(index: ConnectionsIndex, id: string): NoteConnections {
  return { incoming: index.incoming.get(id) ?? [], hidden: index.protectedIncoming.get(id) ?? 0, outgoing: index.outgoing.get(id) ?? NO_OUTGOING }
}

export function hasConnections(c: NoteConnections): boolean {
  return c.incoming.length > 0 || c.hidden > 0 || c.outgoing.ids.length > 0 || c.outgoing.missing.length > 0
}

function push<K, V>(map: Map<K, V[]>, key: K, value: V): void {
  const list = map.get(key)
  if (list) list.push(value)
  else map.set(key, [value])
}

const DROPPED = /[\s\u202A-\u202E\u2066-\u2069[\]|]/

/**
 * Whether more than `limit` characters of the text outlive linkKey (each stays at least one
 * character when lower-cased), counted from the end and only until the limit is passed.
 */
function keptBeyond(text: string, limit: number): boolean {
  let kept = 0
  for (let i = text.length - 1; i >= 0; i--) if (!DROPPED.test(text[i]) && ++kept > limit) return true
  return false
}

interface Scanned {
  body: string
  targets: string[]
  /** What the targets named at the last build; valid while no title changed. */
  resolved: Outgoing | null
}

/**
 * An index builder that remembers the links it scanned, by item and body, and while no title
 * changes also what they resolved to. `scan` reads a body's link targets (outgoingLinks,
 * replaceable so that tests can count the scans).
 */
export function createConnectionsIndexer(scan: (body: string) => string[] = outgoingLinks): (items: readonly ConnectionItem[]) => ConnectionsIndex {
  let scanned = new Map<string, Scanned>()
  let titles = new Map<string, string>()
  let byLower = new Map<string, string[]>()
  let byKey = new Map<string, string[]>()
  let longestKey = 0
  // A target is split at each "#" whose text before it names a note, up to a thousand tries on
  // a target full of them: a text with more kept characters than the longest key names none, and
  // so is turned down without cleaning it.
  const isNote = (text: string) => !keptBeyond(text, longestKey) && byKey.has(linkKey(text))
  const resolve = (note: string) => byLower.get(note.toLowerCase()) ?? byKey.get(linkKey(note)) ?? []

  function resolveTargets(source: string, targets: readonly string[]): Outgoing {
    const ids = new Set<string>()
    const missing = new Map<string, string>()
    for (const target of targets) {
      const { note } = splitLinkTarget(target, isNote)
      if (!note) continue
      const found = resolve(note)
      if (found.length === 0) {
        const key = linkKey(note)
        if (key && !missing.has(key)) missing.set(key, note)
      } else if (found.length === 1 && found[0] !== source) ids.add(found[0])
    }
    return { ids: [...ids], missing: [...missing.values()] }
  }

  return (items) => {
    const sameTitles = items.length === titles.size && items.every((item) => titles.get(item.id) === item.title)
    if (!sameTitles) {
      titles = new Map(items.map((item) => [item.id, item.title]))
      byLower = new Map()
      byKey = new Map()
      longestKey = 0
      for (const item of items) {
        push(byLower, item.title.toLowerCase(), item.id)
        const key = linkKey(item.title)
        if (!key) continue
        push(byKey, key, item.id)
        longestKey = Math.max(longestKey, key.length)
      }
    }

    const kept = new Map<string, Scanned>()
    const incoming = new Map<string, string[]>()
    const protectedIncoming = new Map<string, number>()
    const outgoing = new Map<string, Outgoing>()
    for (const item of items) {
      if (!item.source) continue
      let entry = scanned.get(item.id)
      if (!entry || entry.body !== item.body) entry = { body: item.body, targets: item.body.includes('[[') ? scan(item.body) : [], resolved: null }
      kept.set(item.id, entry)
      if (!entry.targets.length) continue
      if (!sameTitles || !entry.resolved) entry.resolved = resolveTargets(item.id, entry.targets)
      const links = entry.resolved
      if (!links.ids.length && !links.missing.length) continue
      outgoing.set(item.id, links)
      for (const target of links.ids) {
        if (item.protected) protectedIncoming.set(target, (protectedIncoming.get(target) ?? 0) + 1)
        else push(incoming, target, item.id)
      }
    }
    // Items gone from the list drop out of the memory with this build.
    scanned = kept
    return { incoming, protectedIncoming, outgoing }
  }
}
