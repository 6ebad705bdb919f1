// Where the reader was in an item: the first words of the line at the reading edge, its distance
// from the edge and the scroll ratio, kept in memory for the last 50 items and restored when the
// item opens again or the editor mode changes.
import { plainText } from '@/lib/plainText'

export interface ReadingPosition {
  /** The first words (at most 6) of the anchor line, lower case, single spaces. */
  words: string
  /** Pixels between the anchor's top and the reading edge. */
  offset: number
  /** Scroll position ÷ scrollable height. */
  ratio: number
  /**
   * Which of the lines that begin with these same words the anchor is (0 for the first), when
   * more than one does: repeated lines (list items, a refrain) are told apart by their order,
   * which the rich body and the source share, not by the ratio, which differs between them.
   */
  occurrence?: number
}

export const POSITIONS_KEPT = 50
const ANCHOR_WORDS = 6
const MIN_SCROLL = 2
export const MAX_OFFSET = 48

/** The memory of one workspace: newest last; storing null forgets an item. */
export function createPositionMemory(limit = POSITIONS_KEPT) {
  const map = new Map<string, ReadingPosition>()
  return {
    get: (id: string) => map.get(id) ?? null,
    set(id: string, position: ReadingPosition | null) {
      map.delete(id)
      if (!position) return
      map.set(id, position)
      while (map.size > limit) map.delete(map.keys().next().value!)
    },
    size: () => map.size,
  }
}

export type PositionMemory = ReturnType<typeof createPositionMemory>

const words = (text: string) => text.toLowerCase().split(/\s+/).filter(Boolean)

/** The anchor words of a line's text. */
export const anchorWords = (text: string): string => words(text).slice(0, ANCHOR_WORDS).join(' ')

const NO_TEXT = [/^\s*>?\s*\[![\w-]+[^\]]*\][+-]?\s*$/, /^\s*(`{3,}|~{3,})/, /^\s*\|?\s*:?-{3,}:?\s*(\|\s*:?-{3,}:?\s*)*\|?\s*$/, /^\s*([-*_]\s*){3,}$/]

/** The text a source line is anchored by: its plain text with "|" as spaces; none for marker lines. */
export function lineText(line: string): string {
  if (NO_TEXT.some((r) => r.test(line))) return ''
  return plainText(line.replaceAll('|', ' ')).replace(/\s+/g, ' ').trim()
}

/**
 * The line (of their texts) the stored words name: all the words down to two, first as a prefix
 * of the line's words, then contained; among hits the one nearest ratio × count. −1 for none.
 */
export function findAnchor(lines: readonly string[], stored: string, ratio: number, occurrence?: number): number {
  if (occurrence !== undefined) {
    const same: number[] = []
    lines.forEach((l, i) => {
      if (anchorWords(l) === stored) same.push(i)
    })
    if (occurrence < same.length) return same[occurrence]
  }
  const want = words(stored)
  // Padded with spaces so that words match whole, never as the start of a longer one.
  const folded = lines.map((l) => {
    const w = words(l)
    return w.length ? ` ${w.join(' ')} ` : ''
  })
  const near = ratio * lines.length
  for (let n = want.length; n >= Math.min(2, want.length) && n > 0; n--) {
    const needle = ` ${want.slice(0, n).join(' ')} `
    for (const test of [(l: string) => l.startsWith(needle), (l: string) => l.includes(needle)]) {
      let best = -1
      folded.forEach((l, i) => {
        if (l && test(l) && (best < 0 || Math.abs(i - near) < Math.abs(best - near))) best = i
      })
      if (best >= 0) return best
    }
  }
  return -1
}

/** A line or block of the body with its place in the scroller's content. */
export interface Anchorable {
  text: string
  top: number
  bottom: number
}

/** The position at a scroll: nothing when scrolled less than 2 px; else the first anchor below the edge. */
export function capturePosition(items: readonly Anchorable[], scrollTop: number, scrollable: number, edge: number): ReadingPosition | null {
  if (scrollTop < MIN_SCROLL) return null
  const ratio = scrollable > 0 ? scrollTop / scrollable : 0
  const index = items.findIndex((a) => a.text && a.bottom > edge + MIN_SCROLL)
  if (index < 0) return { words: '', offset: 0, ratio }
  const at = items[index]
  const anchor = anchorWords(at.text)
  const position: ReadingPosition = { words: anchor, offset: Math.round(at.top - edge), ratio }
  let before = 0
  let same = 0
  items.forEach((a, i) => {
    if (a.text && anchorWords(a.text) === anchor) {
      same++
      if (i < index) before++
    }
  })
  if (same > 1) position.occurrence = before
  return position
}

/** The scroll position that puts the stored anchor back at its offset below the edge (or the ratio without one). */
export function restoreScroll(items: readonly Anchorable[], position: ReadingPosition, scrollTop: number, scrollable: number, edge: number): number {
  const at = position.words ? findAnchor(items.map((a) => a.text), position.words, position.ratio, position.occurrence) : -1
  if (at < 0) return Math.round(position.ratio * scrollable)
  const offset = Math.max(-MAX_OFFSET, Math.min(MAX_OFFSET, position.offset))
  return Math.max(0, Math.round(scrollTop + items[at].top - edge - offset))
}
