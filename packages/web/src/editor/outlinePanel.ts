// The rows of the outline panel: the document's top-level headings and callouts,
// with their depth, and which rows a collapsed row hides.
import type { Node as PMNode } from '@tiptap/pm/model'

export interface OutlineRow {
  kind: 'heading' | 'callout'
  /** Heading level, 1 for a callout. */
  level: number
  /** Indent step: the heading level, or for a callout the level of the heading before it plus one, at most 4. */
  depth: number
  text: string
  /** The callout's type, for its icon and name. */
  type?: string
  pos: number
}

export function outlineRows(doc: PMNode): OutlineRow[] {
  const rows: OutlineRow[] = []
  let lastHeading = 0
  doc.forEach((node, pos) => {
    if (node.type.name === 'heading') {
      lastHeading = node.attrs.level
      rows.push({ kind: 'heading', level: node.attrs.level, depth: Math.min(4, node.attrs.level), text: node.textContent.trim(), pos })
    } else if (node.type.name === 'callout') {
      const title = node.firstChild?.type.name === 'calloutTitle' ? node.firstChild.textContent.trim() : ''
      rows.push({ kind: 'callout', level: 1, depth: Math.min(4, lastHeading + 1), text: title, type: node.attrs.type, pos })
    }
  })
  return rows
}

/** Whether the rows after row i are deeper (the row can be collapsed). */
export function hasChildren(rows: readonly OutlineRow[], i: number): boolean {
  return i + 1 < rows.length && rows[i + 1].depth > rows[i].depth
}

/** The indices of rows that are shown with the given rows (by index) collapsed. */
export function visibleRows(rows: readonly OutlineRow[], collapsed: ReadonlySet<number>): number[] {
  const out: number[] = []
  let hideDeeperThan: number | null = null
  rows.forEach((row, i) => {
    if (hideDeeperThan !== null && row.depth > hideDeeperThan) return
    hideDeeperThan = null
    out.push(i)
    if (collapsed.has(i) && hasChildren(rows, i)) hideDeeperThan = row.depth
  })
  return out
}

/** The current row: the last one whose top is above the line; a hidden row counts as the row that hides it. */
export function currentRow(tops: readonly number[], line: number, shown: readonly number[]): number | null {
  let current: number | null = null
  tops.forEach((top, i) => {
    if (top <= line) current = i
  })
  if (current === null) return null
  let owner = shown[0] ?? null
  for (const i of shown) if (i <= current) owner = i
  return owner
}
