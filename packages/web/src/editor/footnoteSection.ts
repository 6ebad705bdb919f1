// The footnotes section at the end of a document and the definitions in it.
import type { Node as PMNode } from '@tiptap/pm/model'
import type { Transaction } from '@tiptap/pm/state'

/** The section and where it starts, when the document has one. */
export function footnotesSection(doc: PMNode): { node: PMNode; pos: number } | null {
  const last = doc.lastChild
  return last?.type.name === 'footnotes' ? { node: last, pos: doc.content.size - last.nodeSize } : null
}

/**
 * The numbers of the labels, by first use in the text, then through the
 * definitions reached; with every reference and definition and where they are.
 */
export function footnoteOrder(doc: PMNode): {
  numbers: Map<string, number>
  refs: { label: string; pos: number }[]
  defs: Map<string, { node: PMNode; pos: number }>
} {
  const numbers = new Map<string, number>()
  const defs = new Map<string, { node: PMNode; pos: number }>()
  const notes = footnotesSection(doc)
  notes?.node.forEach((def, offset) => defs.set(def.attrs.label, { node: def, pos: notes.pos + 1 + offset }))
  const refs: { label: string; pos: number }[] = []
  const order: string[] = []
  const add = (label: string) => {
    if (numbers.has(label)) return
    numbers.set(label, numbers.size + 1)
    order.push(label)
  }
  doc.descendants((n, p) => {
    if (n.type.name === 'footnoteReference') {
      refs.push({ label: n.attrs.label, pos: p })
      add(n.attrs.label)
    }
    return n.type.name !== 'footnotes'
  })
  for (let i = 0; i < order.length; i++) {
    defs.get(order[i])?.node.descendants((n) => {
      if (n.type.name === 'footnoteReference') add(n.attrs.label)
      return true
    })
  }
  return { numbers, refs, defs }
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

/**
 * The position inside a label's definition, made when missing: empty, before the
 * first definition whose number is higher than its own, else at the section's end.
 */
export function ensureDefinition(tr: Transaction, label: string): number {
  const { schema } = tr.doc.type
  const existing = definitionPos(tr.doc, label)
  if (existing != null) return existing + 2
  const notes = footnotesSection(tr.doc)
  const def = schema.nodes.footnote.create({ label }, schema.nodes.paragraph.create())
  if (notes) {
    const { numbers, defs } = footnoteOrder(tr.doc)
    const own = numbers.get(label) ?? Infinity
    let at = tr.doc.content.size - 1
    for (const [other, { pos }] of defs) {
      if ((numbers.get(other) ?? -Infinity) > own) {
        at = pos
        break
      }
    }
    tr.insert(at, def)
    return at + 2
  }
  const end = tr.doc.content.size
  tr.insert(end, schema.nodes.footnotes.create(null, def))
  return end + 3
}
