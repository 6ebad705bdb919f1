// What activating a note link does: which item it names among the items not in the trash, and
// the heading to scroll to.
import { linkKey, notesByLinkTitle, splitLinkTarget } from '@/store/noteLinks'

export type LinkOutcome =
  | { kind: 'open'; id: string; heading: string | null }
  | { kind: 'current'; heading: string | null }
  | { kind: 'ambiguous'; title: string }
  | { kind: 'missing'; title: string }
  | { kind: 'none' }

/** `items`: the items not in the trash with their display titles. */
export function resolveNoteLink(target: string, items: readonly { id: string; title: string }[], currentId: string | null): LinkOutcome {
  const keys = new Set(items.map((n) => linkKey(n.title)).filter(Boolean))
  const { note, heading } = splitLinkTarget(target, (text) => keys.has(linkKey(text)))
  if (!note) return currentId ? { kind: 'current', heading } : { kind: 'none' }
  const found = notesByLinkTitle(items, note)
  if (found.length > 1) return { kind: 'ambiguous', title: note }
  if (found.length === 0) return { kind: 'missing', title: note }
  return found[0].id === currentId ? { kind: 'current', heading } : { kind: 'open', id: found[0].id, heading }
}

/** Headings to scroll to once an item opened by a link shows, one per workspace. */
const pendingHeadings = new WeakMap<object, { id: string; heading: string }>()

export function setPendingHeading(workspace: object, id: string, heading: string): void {
  pendingHeadings.set(workspace, { id, heading })
}

/** The heading waiting for this item, taken once. */
export function takePendingHeading(workspace: object, id: string): string | null {
  const pending = pendingHeadings.get(workspace)
  if (!pending || pending.id !== id) return null
  pendingHeadings.delete(workspace)
  return pending.heading
}
