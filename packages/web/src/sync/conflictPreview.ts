// What the conflict dialog shows of the two bodies: for each side the lines that differ from
// the other side, with a little unchanged context around them, cut to a screenful with a count
// of the differing lines left out.
import { diffLines } from '@/lib/lineDiff'

export interface PreviewLine {
  /** "changed": only this side has the line; "same": context both sides share. */
  kind: 'changed' | 'same' | 'gap'
  text: string
}

export interface SidePreview {
  lines: PreviewLine[]
  /** Differing lines of this side that were cut. */
  hidden: number
}

export interface ConflictPreview {
  local: SidePreview
  server: SidePreview
}

export const CONTEXT_LINES = 2
export const MAX_PREVIEW_LINES = 24
export const MAX_LINE_CHARS = 240

const cutLine = (text: string) => (text.length > MAX_LINE_CHARS ? `${text.slice(0, MAX_LINE_CHARS - 1)}…` : text)

interface Row {
  side: 'both' | 'local' | 'server'
  text: string
}

function sidePreview(rows: readonly Row[], side: 'local' | 'server'): SidePreview {
  const mine = rows.filter((r) => r.side === 'both' || r.side === side)
  const changed = mine.map((r) => r.side === side)
  // Context: unchanged lines within CONTEXT_LINES of a changed one.
  const keep = changed.map((c, i) => c || changed.slice(Math.max(0, i - CONTEXT_LINES), i + CONTEXT_LINES + 1).some(Boolean))
  const lines: PreviewLine[] = []
  let hidden = 0
  let skipped = false
  mine.forEach((row, i) => {
    if (!keep[i]) {
      skipped = true
      return
    }
    if (lines.length >= MAX_PREVIEW_LINES) {
      if (changed[i]) hidden++
      return
    }
    if (skipped && lines.length > 0) lines.push({ kind: 'gap', text: '' })
    skipped = false
    lines.push({ kind: changed[i] ? 'changed' : 'same', text: cutLine(row.text) })
  })
  // Lines that only differ in what the other side removed leave this side nothing of its own.
  while (lines.at(-1)?.kind === 'gap') lines.pop()
  return { lines, hidden }
}

/** The differing lines of both bodies, each side with its context. */
export function conflictPreview(localBody: string, serverBody: string): ConflictPreview {
  const rows: Row[] = []
  for (const part of diffLines(localBody.split('\n'), serverBody.split('\n'))) {
    const side = part.added ? 'server' : part.removed ? 'local' : 'both'
    for (const text of part.value) rows.push({ side, text })
  }
  return { local: sidePreview(rows, 'local'), server: sidePreview(rows, 'server') }
}
