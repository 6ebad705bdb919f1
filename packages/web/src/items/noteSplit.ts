// Where a note is split at the caret: before a heading near it, else before
// the caret's block, else at the block that reaches half of the document.
import type { Node as PMNode } from '@tiptap/pm/model'

/** The index of the top-level block before which the document is split, or null. */
export function splitPoint(doc: PMNode, position: number): number | null {
  const n = doc.childCount
  if (n < 2) return null
  const pos = Math.max(0, Math.min(position, doc.content.size))
  let index = Math.min(doc.resolve(pos).index(0), n - 1)
  for (let i = index; i >= 1; i--) if (doc.child(i).type.name === 'heading') return i
  if (index > 0) return index
  const half = doc.content.size / 2
  let size = 0
  for (index = 0; index < n; index++) {
    size += doc.child(index).nodeSize
    if (size >= half) break
  }
  return Math.max(1, Math.min(index, n - 1))
}
