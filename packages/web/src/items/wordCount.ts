// The figures of the editor footer's word count: words, characters, task lines, the item's
// synchronisation size with its warnings, and the number of table rows.
import { NOTE_SIZE_LIMIT } from '@/sync/sync'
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

export function wordFigures(body: string, size: number): WordFigures {
  const plain = wordCountText(body)
  // Characters: the plain text trimmed, with white-space runs collapsed to one space.
  const { collapsedLength } = textRuns(plain)
  return {
    hasText: collapsedLength > 0,
    words: collapsedLength ? plainWordCount(plain) : 0,
    characters: collapsedLength,
    tasks: taskProgress(body),
    size,
    tableRows: tableRows(body),
  }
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
