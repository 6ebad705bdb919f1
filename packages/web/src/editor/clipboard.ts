// What the editor puts on the clipboard as text (plain or Markdown), how pasted
// text becomes paragraphs in the two paragraph models, and the link address
// rules. The paragraph model: "normal" spacing keeps paragraphs; "tight" and
// "compact" (line mode) make every typed line a paragraph of its own.
import type { Fragment, Node as PMNode, Schema, Slice } from '@tiptap/pm/model'
import MarkdownIt from 'markdown-it'
import { escapeText, serializeMarkdown } from './markdownWriter'
import { fenceState, type Fence } from './outline'

export type Spacing = 'tight' | 'compact' | 'normal'
export const isLineMode = (spacing: Spacing): boolean => spacing !== 'normal'

// ---------------------------------------------------------------------------
// Link addresses

const DOMAIN = /^([a-z0-9](?:[a-z0-9-]*[a-z0-9])?)(\.[a-z0-9](?:[a-z0-9-]*[a-z0-9])?)*\.[a-z]{2,}(?=$|[/:?#])/i

/** Text that reads as an address: "x://", "mailto:", "tel:", or a domain name. */
export function isUrlLike(text: string): boolean {
  const t = text.trim()
  if (!t) return false
  if (/^[a-z][a-z0-9+.-]*:\/\//i.test(t) || /^(mailto|tel):/i.test(t)) return true
  return DOMAIN.test(t)
}

/** An address as stored: spaces encoded, "https://" before anything without a scheme or a local start. */
export function normalizeAddress(text: string): string {
  const t = text.trim().replace(/\s/g, (c) => encodeURIComponent(c))
  if (/^[a-z][a-z0-9+.-]*:/i.test(t) || /^[/?#]/.test(t)) return t
  return `https://${t}`
}

// ---------------------------------------------------------------------------
// Copy: the plain-text flavour

const blockText = (node: PMNode): string => {
  let out = ''
  node.forEach((child) => {
    if (child.isText) out += child.text!.replace(/\u00a0/g, ' ')
    else if (child.type.name === 'hardBreak') out += '\n'
    else if (child.type.name === 'inlineMath') out += child.attrs.latex ?? ''
    else if (child.type.name === 'wikiLink') out += child.attrs.label || child.attrs.target || ''
    else out += child.textContent
  })
  // A break at the very end shows no line.
  return out.replace(/\n$/, '')
}

function plainBlocks(fragment: Fragment, indent: string, out: { text: string; kind: string }[]): void {
  fragment.forEach((node) => {
    const name = node.type.name
    if (name === 'bulletList' || name === 'orderedList' || name === 'taskList') {
      let n = name === 'orderedList' ? (node.attrs.start ?? 1) : 0
      const items: string[] = []
      node.forEach((item) => {
        const marker = name === 'orderedList' ? `${n++}. ` : ''
        const inner: { text: string; kind: string }[] = []
        plainBlocks(item.content, '', inner)
        const lines = inner.map((b) => b.text).join('\n').split('\n')
        items.push(lines.map((l, i) => (i === 0 ? indent + marker + l : indent + '  ' + l)).join('\n'))
      })
      out.push({ text: items.join('\n'), kind: 'list' })
    } else if (name === 'table') {
      const rows: string[] = []
      node.forEach((row) => {
        const cells: string[] = []
        row.forEach((cell) => cells.push(cell.textBetween(0, cell.content.size, ' ', ' ').replace(/\s+/g, ' ').trim()))
        rows.push(indent + cells.join('\t'))
      })
      out.push({ text: rows.join('\n'), kind: 'table' })
    } else if (name === 'codeBlock') out.push({ text: indent + node.textContent, kind: 'code' })
    else if (name === 'blockMath') out.push({ text: indent + (node.attrs.latex ?? ''), kind: 'code' })
    else if (node.isTextblock) out.push({ text: indent + blockText(node), kind: name === 'paragraph' ? 'p' : name })
    else if (node.isLeaf) out.push({ text: '', kind: name })
    else plainBlocks(node.content, indent, out)
  })
}

/** The plain text of copied content. */
export function plainCopyText(fragment: Fragment, spacing: Spacing): string {
  const blocks: { text: string; kind: string }[] = []
  plainBlocks(fragment, '', blocks)
  let text = ''
  blocks.forEach((b, i) => {
    if (i > 0) text += isLineMode(spacing) && b.kind === 'p' && blocks[i - 1].kind === 'p' ? '\n' : '\n\n'
    text += b.text
  })
  return text
    .split('\n')
    .map((l) => l.replace(/\s+$/, ''))
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
    .trimEnd()
}

// ---------------------------------------------------------------------------
// Copy: the Markdown flavour

const isPlainParagraph = (node: PMNode) => {
  if (node.type.name !== 'paragraph' || node.attrs.textAlign) return false
  let plain = true
  node.forEach((c) => (plain &&= (c.isText && c.marks.length === 0) || c.type.name === 'hardBreak'))
  return plain
}

/** A plain paragraph's text as Markdown: each line escaped as the writer escapes text, so it reads back as it is. */
const plainMarkdown = (node: PMNode): string =>
  blockText(node)
    .split('\n')
    .map((l) => escapeText(l, true))
    .join('\n')

function docOf(schema: Schema, blocks: PMNode[]): PMNode {
  return schema.topNodeType.create(null, blocks)
}

/** The Markdown of copied content. */
export function markdownCopyText(slice: Slice, schema: Schema, spacing: Spacing): string {
  let fragment = slice.content
  let open = slice.openStart
  while (open > 0 && fragment.childCount === 1 && !fragment.firstChild!.isTextblock) {
    fragment = fragment.firstChild!.content
    open--
  }
  const blocks: PMNode[] = []
  fragment.forEach((n) => blocks.push(n))
  const line = isLineMode(spacing)
  let text: string
  if (blocks.length && blocks.every(isPlainParagraph)) text = blocks.map(plainMarkdown).join(line ? '\n' : '\n\n')
  else if (open > 0 && blocks.length === 1 && blocks[0].isTextblock)
    text = serializeMarkdown(docOf(schema, [schema.nodes.paragraph.create(null, blocks[0].content)])).trim()
  else {
    text = ''
    blocks.forEach((b, i) => {
      const md = serializeMarkdown(docOf(schema, [b])).replace(/\n+(&nbsp;)?\s*$/, '')
      if (i > 0) text += line && b.type.name === 'paragraph' && blocks[i - 1].type.name === 'paragraph' ? '  \n' : '\n\n'
      text += md
    })
  }
  return dropNeedlessEscapes(tidyMarkdown(text))
}

/** Outside fenced code: blank runs cut to two, "&nbsp;" lines emptied, leading "&nbsp;" as spaces, odd trailing backslashes as two spaces. */
export function tidyMarkdown(text: string): string {
  const lines = text.split('\n')
  const out: string[] = []
  let fence: Fence | null = null
  let blanks = 0
  lines.forEach((raw, i) => {
    const state = fenceState(fence, raw)
    const inCode = state.inside || state.isFence
    fence = state.fence
    let l = raw
    if (!inCode) {
      if (l.trim() === '&nbsp;') l = ''
      l = l.replace(/^(&nbsp;)+/, (m) => ' '.repeat(m.length / 6))
      const slashes = /\\+$/.exec(l)?.[0].length ?? 0
      if (slashes % 2 === 1 && i < lines.length - 1) l = l.slice(0, -1) + '  '
      if (!l.trim()) {
        blanks++
        if (blanks > 2) return
      } else blanks = 0
    } else blanks = 0
    out.push(l)
  })
  return out.join('\n').replace(/[\s]+$/, '')
}

// As the editor reads Markdown: raw HTML kept, single newlines as breaks.
const md = new MarkdownIt({ html: true, breaks: true })

/**
 * Drops every backslash escape and "&lt;", "&gt;", "&amp;" whose removal leaves
 * markdown-it's HTML unchanged. Only the block (between blank lines) around a
 * candidate is rendered again, so a long note is not rendered once per escape.
 */
export function dropNeedlessEscapes(text: string): string {
  const blocks = text.split(/(\n[ \t]*\n)/)
  let fence: Fence | null = null
  for (let b = 0; b < blocks.length; b += 2) {
    let block = blocks[b]
    // Fenced code is kept as it is.
    let code = false
    for (const l of block.split('\n')) {
      const s = fenceState(fence, l)
      if (s.inside || s.isFence) code = true
      fence = s.fence
    }
    if (code || !/\\[!-/:-@[-`{-~]|&(lt|gt|amp);/.test(block)) continue
    const reference = md.render(block)
    const tildes = (block.match(/\S~/g) ?? []).length > 1
    const candidate = /\\([!-/:-@[-`{-~])|&(lt|gt|amp);/g
    let m: RegExpExecArray | null
    let at = 0
    while ((candidate.lastIndex = at), (m = candidate.exec(block))) {
      at = m.index + 1
      if (m[1] === '~' && tildes) continue
      if (m[1] === '\\' && /^\\*$/.test(block.slice(m.index + 2).split('\n')[0])) continue
      const replacement = m[1] ? m[1] : ({ lt: '<', gt: '>', amp: '&' } as Record<string, string>)[m[2]]
      const next = block.slice(0, m.index) + replacement + block.slice(m.index + m[0].length)
      if (md.render(next) === reference) {
        block = next
        at = m.index + replacement.length
      }
    }
    blocks[b] = block
  }
  return blocks.join('')
}

// ---------------------------------------------------------------------------
// Paste: text

/** Pasted text read as Markdown: blank runs at the top level keep their height as "&nbsp;" paragraphs. */
export function pastedMarkdown(text: string, spacing: Spacing, topLevel: boolean): string {
  const lines = text.replace(/\r\n?/g, '\n').split('\n')
  while (lines.length && !lines[0].trim()) lines.shift()
  while (lines.length && !lines[lines.length - 1].trim()) lines.pop()
  if (!topLevel) return lines.join('\n')
  const out: string[] = []
  let fence: Fence | null = null
  for (let i = 0; i < lines.length; i++) {
    const s = fenceState(fence, lines[i])
    const inCode = s.inside || s.isFence
    fence = s.fence
    if (inCode || lines[i].trim()) {
      out.push(lines[i])
      continue
    }
    let run = 0
    while (i < lines.length && !lines[i].trim()) {
      run++
      i++
    }
    i--
    out.push('')
    if (run >= 2) for (let k = 0; k < (isLineMode(spacing) ? run : 1); k++) out.push('&nbsp;', '')
  }
  return out.join('\n')
}

/** Pasted text as text: the paragraphs it makes, each a list of lines (empty list: an empty paragraph). */
export function pastedParagraphs(text: string, spacing: Spacing): string[][] {
  const lines = text.replace(/\r\n?/g, '\n').split('\n')
  const out: string[][] = []
  if (isLineMode(spacing)) {
    for (const l of lines) out.push(l.trim() ? [l] : [])
    return out
  }
  let current: string[] = []
  for (let i = 0; i < lines.length; i++) {
    if (lines[i].trim()) {
      current.push(lines[i])
      continue
    }
    let run = 0
    while (i < lines.length && !lines[i].trim()) {
      run++
      i++
    }
    i--
    if (current.length) out.push(current)
    current = []
    if (run >= 2) out.push([])
  }
  if (current.length) out.push(current)
  return out
}

/** The paragraphs of pasted text as nodes: lines joined by hard breaks, taking the given marks. */
export function pastedNodes(schema: Schema, paragraphs: string[][], marks: readonly import('@tiptap/pm/model').Mark[] = []): PMNode[] {
  return paragraphs.map((lines) => {
    const content: PMNode[] = []
    lines.forEach((l, i) => {
      if (i) content.push(schema.nodes.hardBreak.create())
      if (l) content.push(schema.text(l, marks))
    })
    return schema.nodes.paragraph.create(null, content)
  })
}
