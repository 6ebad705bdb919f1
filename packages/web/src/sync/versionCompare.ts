// The comparison of a history version with the current item: top-level blocks diffed by their
// JSON, paired blocks diffed by words, and the result as marks on either document's blocks.
import { diffArrays } from 'diff'

/** A parsed editor document or one of its nodes, as the editor's JSON gives it. */
export interface DocNode {
  type?: string
  text?: string
  content?: DocNode[]
  attrs?: Record<string, unknown>
  marks?: unknown[]
}

export type MarkKind = 'removed' | 'added' | 'format'

/** A mark on one top-level block: whole, or a range of its text offsets. */
export interface BlockMark {
  block: number
  kind: MarkKind
  /** Text offsets within the block (inline nodes count one); absent: the whole block. */
  from?: number
  to?: number
}

export type Comparison = { tooLong: true } | { tooLong: false; changes: number; old: BlockMark[]; now: BlockMark[] }

export const COMPARE_MAX_SIZE = 400_000
export const COMPARE_MAX_EDITS = 4_000
/** Below this share of unchanged text a changed pair is marked whole. */
const KEPT_SHARE_MIN = 0.3

interface Token {
  text: string
  /** Text offset where it starts, and how many offsets it covers. */
  at: number
  size: number
}

// Without a word segmenter: single Han, Hiragana, Katakana or Thai characters, runs of
// letters, marks, digits and "_", runs of white space, any other single character.
const FALLBACK_WORDS = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Thai}]|[\p{L}\p{M}\p{N}_]+|\s+|[^]/gsu

/** Words of a text; the platform's word segmenter when it has one. */
export function wordTokens(text: string): string[] {
  const Segmenter = (Intl as { Segmenter?: typeof Intl.Segmenter }).Segmenter
  if (typeof Segmenter === 'function') return [...new Segmenter(undefined, { granularity: 'word' }).segment(text)].map((s) => s.segment)
  return text.match(FALLBACK_WORDS) ?? []
}

const isTextBlock = (node: DocNode) => Array.isArray(node.content) && node.content.some((c) => c.type === 'text' || !c.content)
const isLeaf = (node: DocNode) => !Array.isArray(node.content) || node.content.length === 0

/** The tokens of a block: words of its text, one per inline node, a newline between nested blocks. */
function blockTokens(block: DocNode): Token[] {
  const tokens: Token[] = []
  let offset = 0
  let first = true
  const walk = (node: DocNode) => {
    if (node.type === 'text') {
      for (const word of wordTokens(node.text ?? '')) {
        tokens.push({ text: word, at: offset, size: word.length })
        offset += word.length
      }
      return
    }
    if (!node.content) {
      tokens.push({ text: `\uFFFC${JSON.stringify(node)}`, at: offset, size: 1 })
      offset += 1
      return
    }
    if (isTextBlock(node)) {
      if (!first) tokens.push({ text: '\n', at: offset, size: 0 })
      first = false
    }
    for (const child of node.content) walk(child)
  }
  walk(block)
  return tokens
}

const textLength = (tokens: Token[]) => tokens.reduce((n, t) => n + t.size, 0)

interface PairResult {
  changes: number
  old: BlockMark[]
  now: BlockMark[]
}

function comparePair(a: DocNode, ai: number, b: DocNode, bi: number): PairResult {
  const whole = (): PairResult => ({ changes: 1, old: [{ block: ai, kind: 'removed' }], now: [{ block: bi, kind: 'added' }] })
  if (isLeaf(a) || isLeaf(b)) return whole()
  const ta = blockTokens(a)
  const tb = blockTokens(b)
  if (ta.map((t) => t.text).join('') === tb.map((t) => t.text).join('')) {
    return { changes: 1, old: [{ block: ai, kind: 'format' }], now: [{ block: bi, kind: 'format' }] }
  }
  const parts = diffArrays(
    ta.map((t) => t.text),
    tb.map((t) => t.text),
    { maxEditLength: COMPARE_MAX_EDITS },
  )
  if (!parts) return whole()
  let kept = 0
  let ia = 0
  let ib = 0
  const old: BlockMark[] = []
  const now: BlockMark[] = []
  let changes = 0
  let lastWasRemoval = false
  for (const part of parts) {
    const n = part.count ?? part.value.length
    if (part.removed) {
      const run = ta.slice(ia, ia + n)
      old.push({ block: ai, kind: 'removed', from: run[0].at, to: run[n - 1].at + run[n - 1].size })
      ia += n
      changes++
      lastWasRemoval = true
    } else if (part.added) {
      const run = tb.slice(ib, ib + n)
      now.push({ block: bi, kind: 'added', from: run[0].at, to: run[n - 1].at + run[n - 1].size })
      ib += n
      // A removal followed by an addition is one change: a replacement.
      if (!lastWasRemoval) changes++
      lastWasRemoval = false
    } else {
      kept += textLength(ta.slice(ia, ia + n))
      ia += n
      ib += n
      lastWasRemoval = false
    }
  }
  if (kept < KEPT_SHARE_MIN * Math.max(textLength(ta), textLength(tb))) return whole()
  return { changes, old, now }
}

/** Compares two documents block by block; too long when they are too big or too different. */
export function compareDocuments(then: DocNode, now: DocNode): Comparison {
  if (JSON.stringify(then).length + JSON.stringify(now).length > COMPARE_MAX_SIZE) return { tooLong: true }
  const a = then.content ?? []
  const b = now.content ?? []
  const parts = diffArrays(
    a.map((n) => JSON.stringify(n)),
    b.map((n) => JSON.stringify(n)),
    { maxEditLength: COMPARE_MAX_EDITS },
  )
  if (!parts) return { tooLong: true }
  const result = { tooLong: false as const, changes: 0, old: [] as BlockMark[], now: [] as BlockMark[] }
  let ia = 0
  let ib = 0
  let removed: number[] = []
  let added: number[] = []
  const flush = () => {
    const pairs = Math.min(removed.length, added.length)
    for (let i = 0; i < pairs; i++) {
      const pair = comparePair(a[removed[i]], removed[i], b[added[i]], added[i])
      result.changes += pair.changes
      result.old.push(...pair.old)
      result.now.push(...pair.now)
    }
    for (const block of removed.slice(pairs)) {
      result.old.push({ block, kind: 'removed' })
      result.changes++
    }
    for (const block of added.slice(pairs)) {
      result.now.push({ block, kind: 'added' })
      result.changes++
    }
    removed = []
    added = []
  }
  for (const part of parts) {
    const n = part.count ?? part.value.length
    if (part.removed) for (let i = 0; i < n; i++) removed.push(ia++)
    else if (part.added) for (let i = 0; i < n; i++) added.push(ib++)
    else {
      flush()
      ia += n
      ib += n
    }
  }
  flush()
  return result
}
