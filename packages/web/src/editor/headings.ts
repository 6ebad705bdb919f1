// Headings of a live document, for note links, heading ids and the outline:
// top-level headings only (not inside callouts, quotes, lists or tables).
import type { Node as PMNode } from '@tiptap/pm/model'
import { linkKey } from '@/store/noteLinks'
import { headingIds } from '@/lib/noteShortcut'

export interface LiveHeading {
  level: number
  text: string
  pos: number
}

export function topLevelHeadings(doc: PMNode): LiveHeading[] {
  const out: LiveHeading[] = []
  doc.forEach((node, pos) => {
    if (node.type.name === 'heading') out.push({ level: node.attrs.level, text: node.textContent, pos })
  })
  return out
}

/** The heading a link target names: by link key, else by the text after the target's last "#". */
export function findHeading(doc: PMNode, target: string): LiveHeading | null {
  const headings = topLevelHeadings(doc)
  const key = linkKey(target)
  const found = headings.find((h) => linkKey(h.text) === key)
  if (found || !target.includes('#')) return found ?? null
  const tail = linkKey(target.slice(target.lastIndexOf('#') + 1))
  return headings.find((h) => linkKey(h.text) === tail) ?? null
}

/** The heading with a heading id ("h-…") in a note of this title. */
export function findHeadingById(doc: PMNode, title: string, id: string): LiveHeading | null {
  const headings = topLevelHeadings(doc)
  const ids = headingIds(title, headings.map((h) => linkKey(h.text)))
  const i = ids.indexOf(id)
  return i < 0 ? null : headings[i]
}
