// The source editor's formatting actions on a selection of Markdown text: each takes the text
// and the selection and gives the range to replace, its new text and the selection after it.
import { cleanLinkText } from '@/store/noteLinks'

export interface TextSelectionRange {
  start: number
  end: number
}

export interface SourceEdit {
  /** The range of the original text that is replaced. */
  from: number
  to: number
  insert: string
  /** The selection afterwards, in the new text. */
  selection: TextSelectionRange
}

export type SourceAction =
  | 'bold' | 'italic' | 'strike' | 'inlinecode' | 'heading' | 'tasks' | 'bullets' | 'numbered' | 'quote'
  | 'link' | 'notelink' | 'codeblock' | 'table' | 'hr'

const MARKERS: Partial<Record<SourceAction, string>> = { bold: '**', italic: '*', strike: '~~' }

/** Toggles an inline marker around the selection. */
function toggleMarker(text: string, { start, end }: TextSelectionRange, marker: string): SourceEdit {
  const n = marker.length
  const single = marker === '*'
  // For "*", a neighbouring "*" belongs to a longer marker ("**"), not to this one.
  const lone = (at: number) => !single || (text[at - 1] !== '*' && text[at + n] !== '*')
  if (text.slice(start - n, start) === marker && text.slice(end, end + n) === marker && lone(start - n) && lone(end)) {
    return { from: start - n, to: end + n, insert: text.slice(start, end), selection: { start: start - n, end: end - n } }
  }
  const inner = text.slice(start, end)
  if (inner.length >= 2 * n && inner.startsWith(marker) && inner.endsWith(marker) && (!single || (inner[1] !== '*' && inner[inner.length - 2] !== '*'))) {
    const bare = inner.slice(n, inner.length - n)
    return { from: start, to: end, insert: bare, selection: { start, end: start + bare.length } }
  }
  return { from: start, to: end, insert: marker + inner + marker, selection: { start: start + n, end: end + n } }
}

/**
 * Toggles inline code: the run of backticks around it is one longer than any run inside, with a
 * space inside it where the code itself starts or ends with a backtick.
 */
function toggleCode(text: string, { start, end }: TextSelectionRange): SourceEdit {
  const inner = text.slice(start, end)
  const before = /(`+)( ?)$/.exec(text.slice(0, start))
  const after = /^( ?)(`+)/.exec(text.slice(end))
  if (before && after && before[1].length === after[2].length && before[2] === after[1]) {
    const n = before[0].length
    return { from: start - n, to: end + after[0].length, insert: inner, selection: { start: start - n, end: end - n } }
  }
  if (/^`[^`]+`$/.test(inner)) return { from: start, to: end, insert: inner.slice(1, -1), selection: { start, end: end - 2 } }
  const fence = '`'.repeat(Math.max(0, ...(inner.match(/`+/g) ?? []).map((run) => run.length)) + 1)
  const pad = inner.startsWith('`') || inner.endsWith('`') ? ' ' : ''
  const open = fence.length + pad.length
  return { from: start, to: end, insert: fence + pad + inner + pad + fence, selection: { start: start + open, end: end + open } }
}

/** The whole lines a selection touches. */
function lineSpan(text: string, { start, end }: TextSelectionRange): { from: number; to: number; lines: string[] } {
  const from = text.lastIndexOf('\n', start - 1) + 1
  const stop = text.indexOf('\n', end > start && text[end - 1] === '\n' ? end - 1 : end)
  const to = stop < 0 ? text.length : stop
  return { from, to, lines: text.slice(from, to).split('\n') }
}

function onLines(text: string, sel: TextSelectionRange, change: (lines: string[]) => string[]): SourceEdit {
  const { from, to, lines } = lineSpan(text, sel)
  const insert = change(lines).join('\n')
  return { from, to, insert, selection: { start: from, end: from + insert.length } }
}

const TASK = /^(\s*)[-*+] \[[ xX]\] /
const BULLET = /^(\s*)[-*+] (?!\[[ xX]\] )/
const NUMBERED = /^(\s*)\d+[.)] /
const QUOTE = /^(\s*)> ?/
const ANY_PREFIX = /^(\s*)(?:[-*+] \[[ xX]\] |[-*+] |\d+[.)] |> ?)/

const PREFIXED: Record<'tasks' | 'bullets' | 'numbered' | 'quote', RegExp> = { tasks: TASK, bullets: BULLET, numbered: NUMBERED, quote: QUOTE }

/** Columns of an indentation, tabs to the next multiple of 4. */
function columns(indent: string): number {
  let c = 0
  for (const ch of indent) c = ch === '\t' ? c + 4 - (c % 4) : c + 1
  return c
}

function listLines(lines: string[], kind: 'tasks' | 'bullets' | 'numbered' | 'quote'): string[] {
  const filled = lines.filter((l) => l.trim())
  if (filled.length && filled.every((l) => PREFIXED[kind].test(l))) return lines.map((l) => (l.trim() ? l.replace(PREFIXED[kind], '$1') : l))
  if (kind !== 'numbered') {
    const prefix = kind === 'tasks' ? '- [ ] ' : kind === 'bullets' ? '- ' : '> '
    return lines.map((l) => (l.trim() ? l.replace(ANY_PREFIX, '$1').replace(/^(\s*)/, `$1${prefix}`) : l))
  }
  // Numbered per indentation level; a deeper line opens a level indented up to its parent's text.
  const levels: { cols: number; indent: string; next: number; textCols: number }[] = []
  return lines.map((l) => {
    if (!l.trim()) return l
    const bare = l.replace(ANY_PREFIX, '$1')
    const indent = /^\s*/.exec(bare)![0]
    const cols = columns(indent)
    while (levels.length && cols < levels[levels.length - 1].cols) levels.pop()
    let level = levels[levels.length - 1]
    if (!level || cols > level.cols) {
      const parent = level
      const lead = parent ? ' '.repeat(parent.textCols) : indent
      level = { cols, indent: lead, next: 1, textCols: 0 }
      levels.push(level)
    }
    const marker = `${level.next++}. `
    level.textCols = columns(level.indent) + marker.length
    return level.indent + marker + bare.slice(indent.length)
  })
}

function headingLines(lines: string[]): string[] {
  return lines.map((l) => {
    const m = /^(#+)\s*/.exec(l)
    if (!m) return `# ${l}`
    if (m[1].length >= 3) return l.slice(m[0].length)
    return `${m[1]}# ${l.slice(m[0].length)}`
  })
}

/** A block insert: separated by blank lines from the text around, adding only the missing line feeds. */
function block(text: string, start: number, end: number, body: string, select: (at: number) => TextSelectionRange): SourceEdit {
  const before = text.slice(0, start)
  const after = text.slice(end)
  const lead = before === '' ? '' : before.endsWith('\n\n') ? '' : before.endsWith('\n') ? '\n' : '\n\n'
  const trail = after === '' ? '' : after.startsWith('\n\n') ? '' : after.startsWith('\n') ? '\n' : '\n\n'
  return { from: start, to: end, insert: lead + body + trail, selection: select(start + lead.length) }
}

export function applySourceAction(action: SourceAction, text: string, sel: TextSelectionRange): SourceEdit {
  const { start, end } = sel
  const selected = text.slice(start, end)
  const marker = MARKERS[action]
  if (marker) return toggleMarker(text, sel, marker)
  switch (action) {
    case 'inlinecode':
      return toggleCode(text, sel)
    case 'heading':
      return onLines(text, sel, headingLines)
    case 'tasks':
    case 'bullets':
    case 'numbered':
    case 'quote':
      return onLines(text, sel, (lines) => listLines(lines, action))
    case 'link': {
      // Brackets not yet escaped would end the link text early.
      const label = selected.replace(/\\?[[\]]/g, (m) => (m.length === 2 ? m : `\\${m}`))
      const insert = `[${label}](https://)`
      const selection = label ? { start: start + label.length + 3, end: start + label.length + 11 } : { start: start + 1, end: start + 1 }
      return { from: start, to: end, insert, selection }
    }
    case 'notelink': {
      const title = cleanLinkText(selected)
      return { from: start, to: end, insert: `[[${title}]]`, selection: { start: start + 2, end: start + 2 + title.length } }
    }
    case 'codeblock': {
      // Longer than any backtick run inside, so no line of the selection closes the block.
      const longest = Math.max(2, ...(selected.match(/`+/g) ?? []).map((run) => run.length))
      const fence = '`'.repeat(longest + 1)
      const open = fence.length + 1
      return block(text, start, end, `${fence}\n${selected}\n${fence}`, (at) => ({ start: at + open, end: at + open + selected.length }))
    }
    case 'table': {
      const x = selected && !selected.includes('\n') ? selected : 'Column'
      return block(text, start, end, `| ${x} | Column |\n| --- | --- |\n|  |  |`, (at) => ({ start: at + 2, end: at + 2 + x.length }))
    }
    case 'hr': {
      const edit = block(text, end, end, '---', (at) => ({ start: at + 3, end: at + 3 }))
      return edit
    }
    default:
      return { from: start, to: end, insert: selected, selection: sel }
  }
}
