// Splitting a note: `splitNote` cuts a body too large to synchronise into parts that each fit,
// at headings first and at finer boundaries only where a piece is still too large; `splitPoint`
// is where a note is split at the caret: before a heading near it, else before the caret's
// block, else at the block that reaches half of the document.
import type { Node as PMNode } from '@tiptap/pm/model'
import { utf8Length } from '@/lib/utf8Length'
import { typeOf } from '@/ui/notesViewUtils'
import type { NoteRecord } from '@/store/db'
import { NOTE_SIZE_LIMIT, pushSize } from '@/sync/sync'

/** Room kept in each part for the link to the next one. */
const SPLIT_OVERHEAD = 2_048

/**
 * The size a text adds to the stored note: the UTF-8 length of its JSON string form without the
 * quotes. Escapes never reach across characters, so the size of a join is the sum of the sizes.
 */
export function textSize(text: string): number {
  return utf8Length(JSON.stringify(text)) - 2
}

/** Whether a new note (not stored yet) is too large to synchronise. */
export function isOverSizeLimit(item: NoteRecord): boolean {
  return typeOf(item) === 'note' && !item.id && pushSize(item) > NOTE_SIZE_LIMIT
}

/** The most body one part may hold: the limit's plain-text share less the part's other fields and the link room. */
export function splitBudget(item: NoteRecord, titleOf: (index: number, count: number) => string | undefined): number {
  const empty = pushSize({ ...item, body: '', title: titleOf(99, 99) ?? item.title })
  return Math.floor((NOTE_SIZE_LIMIT * 3) / 4) - Math.ceil((empty * 3) / 4) - SPLIT_OVERHEAD
}

const HEADING = /^ {0,3}#{1,6}(?:\s|$)/
const FENCE = /^ {0,3}(`{3,}|~{3,})/
const BLANK = /^\s*$/

interface Piece {
  text: string
  size: number
}

/** The lines of a text, each with its line feed. */
function lines(text: string): string[] {
  const out: string[] = []
  let at = 0
  for (let nl = text.indexOf('\n'); nl >= 0; nl = text.indexOf('\n', at)) {
    out.push(text.slice(at, nl + 1))
    at = nl + 1
  }
  if (at < text.length) out.push(text.slice(at))
  return out
}

/** Cuts before every line for which `cutBefore` holds (never before the first), told whether the line is inside a fence. */
function cutLines(text: string, cutBefore: (line: string, previous: string, inFence: boolean) => boolean): string[] {
  const pieces: string[] = []
  let current: string[] = []
  let fence: string | null = null
  let previous = ''
  for (const line of lines(text)) {
    if (current.length && cutBefore(line, previous, fence !== null)) {
      pieces.push(current.join(''))
      current = []
    }
    current.push(line)
    const marker = FENCE.exec(line)?.[1][0]
    if (marker && (fence === null || marker === fence)) fence = fence === null ? marker : null
    previous = line
  }
  if (current.length) pieces.push(current.join(''))
  return pieces
}

/** Cuts between code points so that each piece fits the budget (greedy, as appending single code points would). */
function cutCodePoints(text: string, budget: number): Piece[] {
  const pieces: Piece[] = []
  let start = 0
  let size = 0
  for (let i = 0; i < text.length; ) {
    const pair = text.codePointAt(i)! > 0xffff
    const end = i + (pair ? 2 : 1)
    const s = textSize(text.slice(i, end))
    if (size + s > budget && i > start) {
      pieces.push({ text: text.slice(start, i), size })
      start = i
      size = 0
    }
    size += s
    i = end
  }
  if (start < text.length) pieces.push({ text: text.slice(start), size })
  return pieces
}

const withSizes = (texts: string[]): Piece[] => texts.map((text) => ({ text, size: textSize(text) }))

/** The pieces of a text at a level: 1 headings, 2 paragraphs and fences, 3 lines (fences are never cut at 1 and 2). */
function cutAt(text: string, level: number, budget: number): Piece[] {
  if (level === 1) return withSizes(cutLines(text, (line, _previous, inFence) => !inFence && HEADING.test(line)))
  if (level === 2) {
    return withSizes(
      cutLines(text, (line, previous, inFence) => !inFence && !BLANK.test(line) && (BLANK.test(previous) || FENCE.test(line) || FENCE.test(previous))),
    )
  }
  if (level === 3) return withSizes(lines(text))
  return cutCodePoints(text, budget)
}

/** Parts of the text, each within the budget; a piece over it is cut at the next level into parts of its own. */
function pack(pieces: Piece[], level: number, budget: number, parts: string[]): void {
  let current: string[] = []
  let size = 0
  const close = () => {
    if (current.length) parts.push(current.join(''))
    current = []
    size = 0
  }
  for (const piece of pieces) {
    if (piece.size > budget) {
      close()
      pack(cutAt(piece.text, level + 1, budget), level + 1, budget, parts)
      continue
    }
    if (size + piece.size > budget) close()
    current.push(piece.text)
    size += piece.size
  }
  close()
}

/** The body's parts within `budget` bytes each (one part when it fits). */
export function splitBody(body: string, budget: number): string[] {
  if (textSize(body) <= budget) return [body]
  const parts: string[] = []
  pack(cutAt(body, 1, budget), 1, budget, parts)
  return parts
}

/** Of the link's room, what a part may spend to close a code block cut in two and open it again in the next. */
const FENCE_ROOM = 512

/**
 * For each cut between parts, the opening line of the code block it falls inside, or null: a link
 * written inside a code block would be code, and the next part would start as prose.
 */
function fencesAtCuts(parts: string[]): (string | null)[] {
  const out: (string | null)[] = []
  let opener: string | null = null
  let fence: string | null = null
  let line = ''
  // As cutLines tells a fence's end.
  const see = (l: string) => {
    const marker = FENCE.exec(l)?.[1][0]
    if (!marker || (fence !== null && marker !== fence)) return
    fence = fence === null ? marker : null
    opener = fence === null ? null : l
  }
  for (const part of parts.slice(0, -1)) {
    // Whole lines only: a line running on into the next part counts where it ends.
    const pieces = lines(line + part)
    line = pieces.at(-1)!.endsWith('\n') ? '' : pieces.pop()!
    for (const l of pieces) see(l)
    out.push(opener)
  }
  return out
}

/**
 * A note too large to synchronise as notes that each fit: part i of n (from 1) is titled
 * `titleOf(i, n)` (the first falls back to the note's title) and every part but the last ends
 * with a blank line and `linkTo` the next part's title. A code block cut between parts is closed
 * before the link and opened again in the next part (unless its opening line is too long to
 * repeat). The first part keeps the note's id; the others are new (no id). A note that fits
 * comes back alone and unchanged.
 */
export function splitNote(
  item: NoteRecord,
  titleOf: (index: number, count: number) => string | undefined,
  linkTo: (title: string) => string,
): NoteRecord[] {
  const parts = splitBody(item.body, splitBudget(item, titleOf))
  if (parts.length < 2) return [item]
  const n = parts.length
  const titles = parts.map((_, i) => titleOf(i + 1, n) ?? (i === 0 ? item.title : ''))
  const fences = fencesAtCuts(parts).map((opener) => {
    if (opener === null) return null
    const closer = `${FENCE.exec(opener)![1]}\n`
    const reopen = opener.endsWith('\n') ? opener : `${opener}\n`
    return textSize(closer) + textSize(reopen) <= FENCE_ROOM ? { closer, reopen } : null
  })
  return parts.map((text, i) => {
    const opened = i > 0 && fences[i - 1] ? fences[i - 1]!.reopen + text : text
    const fence = fences[i]
    return {
      ...item,
      id: i === 0 ? item.id : '',
      title: titles[i],
      body: i < n - 1 ? `${opened.trimEnd()}\n${fence ? fence.closer : ''}\n${linkTo(titles[i + 1])}\n` : opened,
    }
  })
}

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
