// The footnotes section at the end of a document and the definitions in it.
import type { Node as PMNode } from '@tiptap/pm/model'
import type { Transaction } from '@tiptap/pm/state'

/** The section and where it starts, when the document has one. */
export function footnotesSection(doc: PMNode): { node: PMNode; pos: number } | null {
  const last = doc.lastChild
  return last?.type.name === 'footnotes' ? { node: last, pos: doc.content.size - last.nodeSize } : null
}

/** Where a label's definition starts, or null. */
export function definitionPos(doc: PMNode, label: string): number | null {
  const notes = footnotesSection(doc)
  let found: number | null = null
  notes?.node.forEach((def, offset) => {
    if (found == null && def.attrs.label === label) found = notes.pos + 1 + offset
  })
  return found
}

/** The position inside a label's definition, made (empty, at the section's end) when missing. */
export function ensureDefinition(tr: Transaction, label: string): number {
  const { schema } = tr.doc.type
  const existing = definitionPos(tr.doc, label)
  if (existing != null) return existing + 2
  const notes = footnotesSection(tr.doc)
  const def = schema.nodes.footnote.create({ label }, schema.nodes.paragraph.create())
  if (notes) {
    const at = tr.doc.content.size - 1
    tr.insert(at, def)
    return at + 2
  }
  const end = tr.doc.content.size
  tr.insert(end, schema.nodes.footnotes.create(null, def))
  return end + 3
}
