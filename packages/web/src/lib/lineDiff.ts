// A line diff with bounded work. The lines both sides share at the start and end are taken
// first; the middle is diffed only up to a number of edits, past which it counts as replaced
// whole: two long bodies that differ throughout cost a diff's quadratic time otherwise (some
// 8,000 lines took 20 s), and the diff runs while a dialog opens or a save waits.
import { diffArrays } from 'diff'

export interface LinePart {
  value: string[]
  count: number
  added?: boolean
  removed?: boolean
}

/** Past this many added and removed lines the middle is taken as replaced whole. */
export const LINE_DIFF_MAX_EDITS = 1_000

export function diffLines(a: readonly string[], b: readonly string[], maxEdits = LINE_DIFF_MAX_EDITS): LinePart[] {
  let head = 0
  while (head < a.length && head < b.length && a[head] === b[head]) head++
  let tail = 0
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++
  const midA = a.slice(head, a.length - tail)
  const midB = b.slice(head, b.length - tail)
  const out: LinePart[] = []
  const push = (value: string[], kind?: 'added' | 'removed') => {
    if (value.length) out.push({ value, count: value.length, ...(kind ? { [kind]: true } : {}) })
  }
  push(a.slice(0, head))
  const middle = midA.length && midB.length ? diffArrays(midA, midB, { maxEditLength: maxEdits }) : undefined
  if (middle) for (const part of middle) push(part.value, part.added ? 'added' : part.removed ? 'removed' : undefined)
  else {
    push(midA, 'removed')
    push(midB, 'added')
  }
  push(a.slice(a.length - tail))
  return out
}
