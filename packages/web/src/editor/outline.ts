// The headings of a stored item, read from its Markdown outside fenced code.
import { plainText } from '@/lib/plainText'

export interface Fence {
  char: '`' | '~'
  length: number
}

const fenceLines = new Map<number, RegExp>()
const FENCE_LINE = (indent: number) => {
  let re = fenceLines.get(indent)
  if (!re) fenceLines.set(indent, (re = new RegExp(`^[ \\t]{0,${indent}}(\`{3,}|~{3,})(.*)$`)))
  return re
}

/**
 * The fence state after a line: a line of up to `maxIndent` spaces or tabs, three or more
 * backticks or tildes and the rest opens a fence (not a backtick fence whose rest holds a
 * backtick) or closes the open one (same character, at least as long, blank rest).
 */
export function fenceState(open: Fence | null, line: string, maxIndent = 3): { fence: Fence | null; inside: boolean; isFence: boolean } {
  const m = FENCE_LINE(maxIndent).exec(line)
  if (!open) {
    if (!m || (m[1][0] === '`' && m[2].includes('`'))) return { fence: null, inside: false, isFence: false }
    return { fence: { char: m[1][0] as Fence['char'], length: m[1].length }, inside: false, isFence: true }
  }
  if (m && m[1][0] === open.char && m[1].length >= open.length && !m[2].trim()) return { fence: null, inside: false, isFence: true }
  return { fence: open, inside: true, isFence: false }
}

// The lines that may open or close a fence, indented as deep as list items put them.
const FENCE_INDENT = 16
const FENCE_CANDIDATE = new RegExp(`^[ \\t]{0,${FENCE_INDENT}}(?:\`{3,}|~{3,}).*$`, 'gm')

/**
 * `text` with `edit` applied to what stands outside fenced code, a stretch between fences at a
 * time (whole lines, so line-anchored edits read each stretch as they read the whole text). Only
 * the lines that may be fences are looked at one by one, and text without a fence not at all.
 */
export function outsideFences(text: string, edit: (text: string) => string): string {
  if (!text.includes('```') && !text.includes('~~~')) return edit(text)
  let fence: Fence | null = null
  let out = ''
  let from = 0
  for (const m of text.matchAll(FENCE_CANDIDATE)) {
    const state = fenceState(fence, m[0], FENCE_INDENT)
    if (!state.isFence) continue
    const end = fence ? m.index + m[0].length : m.index
    out += fence ? text.slice(from, end) : edit(text.slice(from, end))
    from = end
    fence = state.fence
  }
  return out + (fence ? text.slice(from) : edit(text.slice(from)))
}

export interface OutlineHeading {
  level: number
  text: string
}

const MARKDOWN_TYPES = new Set(['note', 'task', 'journal', 'event', 'file'])
const HEADING = /^ {0,3}(?:[-*+][ \t]+)?(#{1,6})[ \t](.*)$/

/** "locked", or the headings of an item edited as Markdown (none for other types). */
export function outlineOf(item: { type?: string | null; body: string }, locked: boolean): OutlineHeading[] | 'locked' {
  if (locked) return 'locked'
  if (!MARKDOWN_TYPES.has(item.type || 'note')) return []
  const out: OutlineHeading[] = []
  let fence: Fence | null = null
  for (const line of item.body.split(/\r?\n/)) {
    const state = fenceState(fence, line)
    fence = state.fence
    if (state.inside || state.isFence) continue
    const m = HEADING.exec(line)
    if (!m) continue
    const text = plainText(m[2].replace(/[ \t]+#+[ \t]*$/, ''))
    if (text) out.push({ level: m[1].length, text })
  }
  return out
}
