// Three-way merge of two bodies that both moved from one base, line by line: the changes of
// each side are applied where they fall. Used when an editor's unsaved text meets a body
// stored meanwhile (a tick in the list, a quick add, a pulled row), so neither is lost.
import { diffLines } from '@/lib/lineDiff'

/** One side's change: base lines [start, end) become `lines`. */
interface Hunk {
  start: number
  end: number
  lines: string[]
}

export interface BodyMerge {
  /** The merged body; where both sides changed the same lines, ours and then theirs. */
  text: string
  /** False when both sides changed the same lines differently. */
  clean: boolean
}

const lines = (text: string): string[] => text.split('\n')

function hunksOf(base: string[], other: string[]): Hunk[] {
  const out: Hunk[] = []
  let at = 0
  for (const part of diffLines(base, other)) {
    const count = part.count
    if (!part.added && !part.removed) {
      at += count
      continue
    }
    const last = out.at(-1)
    const hunk = last && last.end === at ? last : { start: at, end: at, lines: [] as string[] }
    if (hunk !== last) out.push(hunk)
    if (part.removed) {
      hunk.end += count
      at += count
    } else hunk.lines.push(...part.value)
  }
  return out
}

function overlaps(a: Hunk, b: Hunk): boolean {
  if (a.start < b.end && b.start < a.end) return true
  // Two insertions at one point, or one at the start of the other's range: their order is open.
  return a.start === b.start && (a.start === a.end || b.start === b.end)
}

/** `base[start, end)` with the hunks (inside that range, in order) applied. */
function applied(base: string[], start: number, end: number, hunks: Hunk[]): string[] {
  const out: string[] = []
  let at = start
  for (const h of hunks) {
    out.push(...base.slice(at, h.start), ...h.lines)
    at = h.end
  }
  out.push(...base.slice(at, end))
  return out
}

const TASK_MARK = /^(\s*(?:[-*+]|\d+[.)])\s+\[)([ xX])(\])/

/** The line without its task mark, and the mark ("" for a line that is no task). */
function splitMark(line: string): { rest: string; mark: string } {
  const m = TASK_MARK.exec(line)
  return m ? { rest: m[1] + '\u0000' + line.slice(m[0].length - 1), mark: m[2] } : { rest: line, mark: '' }
}

/** One line changed on both sides: a tick on one side and a text change on the other both hold. */
function mergeLine(base: string, ours: string, theirs: string): string | null {
  if (ours === theirs || theirs === base) return ours
  if (ours === base) return theirs
  const b = splitMark(base)
  const o = splitMark(ours)
  const t = splitMark(theirs)
  if (!b.mark || !o.mark || !t.mark) return null
  if (t.rest === b.rest && o.mark === b.mark) return ours.replace(TASK_MARK, `$1${t.mark}$3`)
  if (o.rest === b.rest && t.mark === b.mark) return theirs.replace(TASK_MARK, `$1${o.mark}$3`)
  return null
}

/** Both sides of one contested range: merged line by line when they keep its lines, else null. */
function mergeRange(base: string[], ours: string[], theirs: string[]): string[] | null {
  if (ours.length !== base.length || theirs.length !== base.length) {
    // Lines added on both sides at one point, nothing removed: ours first, then theirs.
    if (base.length === 0) return [...ours, ...theirs]
    return null
  }
  const out: string[] = []
  for (let i = 0; i < base.length; i++) {
    const line = mergeLine(base[i], ours[i], theirs[i])
    if (line === null) return null
    out.push(line)
  }
  return out
}

/** Merges `ours` and `theirs`, both changed from `base`. */
export function mergeBodies(base: string, ours: string, theirs: string): BodyMerge {
  if (ours === theirs || theirs === base) return { text: ours, clean: true }
  if (ours === base) return { text: theirs, clean: true }
  const b = lines(base)
  const mine = hunksOf(b, lines(ours)).map((h) => ({ ...h, side: 0 }))
  const other = hunksOf(b, lines(theirs)).map((h) => ({ ...h, side: 1 }))
  const all = [...mine, ...other].sort((x, y) => x.start - y.start || x.end - y.end || x.side - y.side)
  const out: string[] = []
  let clean = true
  let at = 0
  let i = 0
  while (i < all.length) {
    // A cluster: hunks that overlap one another, transitively.
    const cluster = [all[i]]
    let start = all[i].start
    let end = all[i].end
    i++
    while (i < all.length && cluster.some((h) => overlaps(h, all[i]))) {
      start = Math.min(start, all[i].start)
      end = Math.max(end, all[i].end)
      cluster.push(all[i++])
    }
    out.push(...b.slice(at, start))
    at = end
    const ourPart = applied(b, start, end, cluster.filter((h) => h.side === 0))
    const theirPart = applied(b, start, end, cluster.filter((h) => h.side === 1))
    if (!cluster.some((h) => h.side === 1)) out.push(...ourPart)
    else if (!cluster.some((h) => h.side === 0)) out.push(...theirPart)
    else if (ourPart.join('\n') === theirPart.join('\n')) out.push(...ourPart)
    else {
      const merged = mergeRange(b.slice(start, end), ourPart, theirPart)
      if (merged) out.push(...merged)
      else {
        clean = false
        const mineSet = new Set(ourPart)
        out.push(...ourPart, ...theirPart.filter((line) => !mineSet.has(line)))
      }
    }
  }
  out.push(...b.slice(at))
  return { text: out.join('\n'), clean }
}
