// The footer's statistics of the current view: a count with its label, and words, a size or a
// second count, joined by " · ".
import i18next, { type TFunction } from 'i18next'
import { formatBytes } from '@/lib/formatBytes'
import { wordCount } from '@/store/dayLedger'
import type { NoteRecord } from '@/store/notesRepo'
import { taskProgress } from './taskLines'
import type { View } from './workspaceStore'

export interface FooterFigures {
  count: number
  /** Under `notes:footerStats.`, in the plural form of the count. */
  label: string
  words?: number
  size?: number
  openTasks?: number
}

export interface FooterInputs {
  /** Every active item (the dashboard counts them all). */
  allActive: readonly NoteRecord[]
  isLockedAway: (item: NoteRecord) => boolean
  /** The open Markdown folder: its entries and the words of the scanned files. */
  markdown?: { entries: number; words: number }
  /** The files view's entries and their total size (from the typed lists). */
  files?: { entries: number; bytes: number }
  /** Calendar entries of today; 0 until the calendar exists. */
  calendarToday?: number
}

const LABELS: Partial<Record<View, string>> = {
  vault: 'items',
  bookmarks: 'bookmarks',
  contacts: 'contacts',
  drawings: 'drawings',
  journal: 'journals',
  trash: 'trashed',
  all: 'notes',
}

// A count stays good while its body does: a save recounts one body, not all. Not keyed by
// `updatedAt`: a pull may replace a body under an equal stamp (another device's write in the
// same millisecond, a healed row).
const wordCache = new Map<string, { body: string; words: number }>()

function wordsOfItem(item: NoteRecord): number {
  const hit = wordCache.get(item.id)
  if (hit && hit.body === item.body) return hit.words
  const words = wordCount(item.body)
  wordCache.set(item.id, { body: item.body, words })
  return words
}

/** How long one slice of the background word count may hold the page. */
export const WORD_SLICE_MS = 8

/**
 * Counts the words of the items in slices of about `WORD_SLICE_MS`, from after the next paint
 * on, so that the bodies of a large workspace neither delay its first list nor freeze the page;
 * `done` runs once every count is cached. The answer stops what has not run yet.
 */
export function countWordsInBackground(items: readonly NoteRecord[], lockedAway: (item: NoteRecord) => boolean, done: () => void): () => void {
  let at = 0
  let timer: ReturnType<typeof setTimeout> | undefined
  const slice = () => {
    const until = performance.now() + WORD_SLICE_MS
    while (at < items.length && performance.now() < until) {
      const item = items[at++]
      if (!lockedAway(item)) wordsOfItem(item)
    }
    if (at < items.length) timer = setTimeout(slice, 0)
    else done()
  }
  const frame = requestAnimationFrame(() => (timer = setTimeout(slice, 0)))
  return () => {
    cancelAnimationFrame(frame)
    clearTimeout(timer)
  }
}

const wordsOf = (items: readonly NoteRecord[], lockedAway: (item: NoteRecord) => boolean) =>
  items.reduce((n, item) => n + (lockedAway(item) ? 0 : wordsOfItem(item)), 0)

const openTaskLines = (body: string) => {
  const { done, total } = taskProgress(body)
  return total - done
}

/** The figures of a view; `words` false leaves out the word counts (which read every body). */
export function footerFigures(view: View, listed: readonly NoteRecord[], inputs: FooterInputs, words = true): FooterFigures {
  const lockedAway = inputs.isLockedAway
  switch (view) {
    case 'markdown':
      return { count: inputs.markdown?.entries ?? 0, label: 'files', ...(words ? { words: inputs.markdown?.words ?? 0 } : {}) }
    case 'files': {
      const files = inputs.files ?? { entries: listed.length, bytes: 0 }
      return { count: files.entries, label: 'files', ...(files.bytes > 0 ? { size: files.bytes } : {}) }
    }
    case 'tasks': {
      const open = listed.filter((n) => !lockedAway(n)).reduce((sum, n) => sum + openTaskLines(n.body), 0)
      return { count: listed.length, label: 'lists', openTasks: open }
    }
    case 'calendar':
      return { count: inputs.calendarToday ?? 0, label: 'today' }
    case 'vault':
    case 'bookmarks':
    case 'contacts':
    case 'drawings':
      return { count: listed.length, label: LABELS[view]! }
    default: {
      const counted = view === 'dashboard' ? inputs.allActive.filter((n) => !n.deleted && !n.trashed && !n.archived) : listed
      return { count: counted.length, label: LABELS[view] ?? 'items', ...(words ? { words: wordsOf(counted, lockedAway) } : {}) }
    }
  }
}

export function footerStatsText(f: FooterFigures, t: TFunction): string {
  const format = new Intl.NumberFormat(i18next.language)
  const number = (n: number) => format.format(n)
  const parts = [`${number(f.count)} ${t(`notes:footerStats.${f.label}`, { count: f.count })}`]
  if (f.words !== undefined) parts.push(`${number(f.words)} ${t('notes:footer.words')}`)
  if (f.size !== undefined) parts.push(formatBytes(f.size))
  if (f.openTasks !== undefined) parts.push(`${number(f.openTasks)} ${t('notes:footerStats.openTasks', { count: f.openTasks })}`)
  return parts.join(' · ')
}
