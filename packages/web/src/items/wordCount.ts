// The figures of the editor footer's word count: words, characters, task lines, the item's
// synchronisation size with its warnings, and the number of table rows.
import { NOTE_SIZE_LIMIT } from '@/sync/sync'
import type { TimeLeft } from '@/lib/idleSlices'
import { utf8Length } from '@/lib/utf8Length'
import { plainWordCount, textRuns, wordCountText } from '@/store/dayLedger'
import { taskProgress } from '@/workspace/taskLines'

export const TABLE_WARNING_ROWS = 200

export interface WordFigures {
  /** False for a body with no plain text: no count is shown. */
  hasText: boolean
  words: number
  characters: number
  tasks: { done: number; total: number }
  size: number
  tableRows: number
}

export type SizeWarning = 'overLimit' | 'syncLimit' | 'veryLong' | 'gettingLong' | null

/** The size of an item body when no synchronisation size is known: its encrypted Base64 length, estimated. */
export function estimatedSize(body: string): number {
  return Math.ceil(((utf8Length(body) + 28) * 4) / 3)
}

/**
 * Table rows of a body: the longest run of lines that start with "|" and hold a second one,
 * or the number of HTML row tags, whichever is larger.
 */
export function tableRows(body: string): number {
  let longest = 0
  let run = 0
  for (const line of body.split('\n')) {
    const text = line.trimStart()
    if (text.startsWith('|') && text.indexOf('|', 1) > 0) longest = Math.max(longest, ++run)
    else run = 0
  }
  const tags = body.match(/<tr[\s>]/gi)?.length ?? 0
  return Math.max(longest, tags)
}

/** Lines are made plain in chunks of about this many characters between looks at the clock. */
export const COUNT_CHUNK_CHARS = 16_384

/**
 * The figures of a body counted a chunk of lines at a time: each call works until `timeLeft`
 * runs out and answers null, or the figures once done. Chunks end at line feeds, so no run of
 * text spans two of them and their counts add up.
 */
export function figuresCounter(body: string, sizeOf: (body: string) => number): (timeLeft: TimeLeft) => WordFigures | null {
  let at = 0
  let runs = 0
  let letters = 0
  let words = 0
  let tasks: WordFigures['tasks'] | undefined
  let rows: number | undefined
  // A body of one chunk is counted in one go: the footer of a short note never waits a slice.
  const short = body.length <= COUNT_CHUNK_CHARS
  return (timeLeft) => {
    while (at <= body.length) {
      const feed = body.indexOf('\n', Math.min(body.length, at + COUNT_CHUNK_CHARS))
      const end = feed < 0 ? body.length : feed
      const plain = wordCountText(body.slice(at, end))
      const chunk = textRuns(plain)
      if (chunk.runs) {
        runs += chunk.runs
        letters += chunk.collapsedLength - chunk.runs + 1
        words += plainWordCount(plain)
      }
      at = end + 1
      if (at <= body.length && timeLeft() <= 0) return null
    }
    if (!tasks) {
      tasks = taskProgress(body)
      if (!short && timeLeft() <= 0) return null
    }
    if (rows === undefined) {
      rows = tableRows(body)
      if (!short && timeLeft() <= 0) return null
    }
    // Characters: the plain text trimmed, with white-space runs collapsed to one space.
    const characters = runs ? letters + runs - 1 : 0
    return { hasText: characters > 0, words, characters, tasks, size: sizeOf(body), tableRows: rows }
  }
}

export function wordFigures(body: string, size: number): WordFigures {
  return figuresCounter(body, () => size)(() => Infinity)!
}

export function sizeWarning(size: number, limit = NOTE_SIZE_LIMIT): SizeWarning {
  if (size > limit) return 'overLimit'
  if (size >= 0.7 * limit) return 'syncLimit'
  if (size >= 0.62 * limit) return 'veryLong'
  if (size >= 0.41 * limit) return 'gettingLong'
  return null
}

/** The share of the limit shown near it, in whole percent, never 100 while within it. */
export const limitShare = (size: number, limit = NOTE_SIZE_LIMIT): number => Math.min(99, Math.floor((size / limit) * 100))
