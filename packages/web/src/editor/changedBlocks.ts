// The top-level blocks a transaction touched, so document plugins redo only those instead of
// walking the whole document on every keystroke.
import type { Node as PMNode } from '@tiptap/pm/model'
import type { Transaction } from '@tiptap/pm/state'

/** Above this many steps a change is taken as the whole document: mapping each step's range to the end costs more. */
const MAX_MAPPED_STEPS = 64

/** Sorted, merged [from, to) ranges of whole top-level blocks, in the new document, covering every changed range. */
export function changedBlocks(tr: Transaction): [number, number][] {
  if (tr.mapping.maps.length > MAX_MAPPED_STEPS) return [[0, tr.doc.content.size]]
  const ranges: [number, number][] = []
  tr.mapping.maps.forEach((map, i) => {
    // Into the final document's positions.
    const rest = tr.mapping.slice(i + 1)
    let moved = false
    map.forEach((_oldStart, _oldEnd, newStart, newEnd) => {
      moved = true
      ranges.push([rest.map(newStart, -1), rest.map(newEnd, 1)])
    })
    // Mark and attribute steps move nothing, so their maps are empty: take the range they name.
    const step = tr.steps[i] as { from?: number; to?: number; pos?: number }
    if (!moved && typeof step.from === 'number' && typeof step.to === 'number') ranges.push([rest.map(step.from, -1), rest.map(step.to, 1)])
    else if (!moved && typeof step.pos === 'number') ranges.push([rest.map(step.pos, -1), rest.map(step.pos + 1, 1)])
  })
  const doc = tr.doc
  const blocks: [number, number][] = []
  for (const [a, b] of ranges.sort((x, y) => x[0] - y[0])) {
    const from = blockStart(doc, Math.min(a, doc.content.size))
    const to = blockEnd(doc, Math.min(b, doc.content.size))
    const last = blocks[blocks.length - 1]
    if (last && from <= last[1]) last[1] = Math.max(last[1], to)
    else blocks.push([from, to])
  }
  return blocks
}

function blockStart(doc: PMNode, pos: number): number {
  const $pos = doc.resolve(pos)
  return $pos.depth === 0 ? pos - ($pos.nodeBefore?.nodeSize ?? 0) : $pos.before(1)
}

function blockEnd(doc: PMNode, pos: number): number {
  const $pos = doc.resolve(pos)
  return $pos.depth === 0 ? pos + ($pos.nodeAfter?.nodeSize ?? 0) : $pos.after(1)
}
