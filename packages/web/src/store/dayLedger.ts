// The day ledger: a local per-day record of writing (net words, edits,
// creations and the hours of the edits) behind the writing statistics.
import Dexie from 'dexie'
import { cjkSegment, hasCjk } from '@/lib/cjkSegment'
import { db, type DayLedgerRow } from './db'

export type LedgerChange = { kind: 'create'; body: string } | { kind: 'edit'; prevBody: string; nextBody: string }

function localDay(at: Date): string {
  const y = at.getFullYear()
  const m = String(at.getMonth() + 1).padStart(2, '0')
  const d = String(at.getDate()).padStart(2, '0')
  return `${y}-${m}-${d}`
}

// Every pattern below is linear: none can rescan a long stretch from each of
// its starts (a body of blank lines or of "[" must not take minutes).
const DELIMITER_ROW = /^\|?:?-{3,}:?(?:\|:?-{3,}:?)*\|?$/ // matched with white space taken out
const RULE = /^(?:[-*_][ \t]*){3,}$/
const BLOCK_MARK = /^(?:#{1,6}|>+|[-*+]|\d+[.)])[ \t]+/ // heading, quote and list marks
const INLINE: [RegExp, string][] = [
  [/!\[[^[\]]*\]\([^()]*\)/g, ' '], // pictures
  [/\[\^[^[\]]*\]:?/g, ' '], // footnote markers and definitions
  [/\[([^[\]]*)\]\([^()]*\)/g, '$1'], // links: their text
  [/<[^<>]+>/g, ' '],
  [/&[a-z0-9#]+;/gi, ' '],
  [/\[[ xX]\]\s/g, ' '], // task boxes
  [/[|*_~`]/g, ' '],
]

// A line needs the patterns only when it holds a character they start from: most prose skips them.
const MAYBE_RULE = /[-*_]/
const MAYBE_INLINE = /[[<&|*_~`]/

/** Plain text of one line of a Markdown body. */
function plainLine(line: string): string {
  const text = line.trim()
  if (MAYBE_RULE.test(text) && (DELIMITER_ROW.test(text.replace(/[ \t]/g, '')) || RULE.test(text))) return ''
  // A code fence goes; the code between fences stays.
  if (text.startsWith('```') || text.startsWith('~~~')) return ''
  let out = text.replace(BLOCK_MARK, '')
  if (!MAYBE_INLINE.test(out)) return out
  for (const [pattern, by] of INLINE) out = out.replace(pattern, by)
  return out
}

/** Plain text of a Markdown body, for counting words (and, in the editor's footer, characters). */
export function wordCountText(body: string): string {
  return body.split('\n').map(plainLine).join('\n')
}

/** Words of a Markdown body's plain text; CJK and Thai text is counted by word segments. */
export function wordCount(body: string): number {
  return plainWordCount(wordCountText(body ?? ''))
}

/** Whether a UTF-16 unit is white space as `\s` and `trim` take it. */
function isSpace(c: number): boolean {
  if (c < 128) return c === 32 || (c >= 9 && c <= 13)
  return c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff
}

/**
 * The runs of a text between white space, and its length once trimmed with every white-space
 * run made one space; one pass, nothing split or built.
 */
export function textRuns(text: string): { runs: number; collapsedLength: number } {
  let runs = 0
  let letters = 0
  let inRun = false
  for (let i = 0; i < text.length; i++) {
    if (isSpace(text.charCodeAt(i))) inRun = false
    else {
      letters++
      if (!inRun) runs++
      inRun = true
    }
  }
  return { runs, collapsedLength: runs ? letters + runs - 1 : 0 }
}

/** Words of a text that `wordCountText` already made plain. */
export function plainWordCount(plain: string): number {
  // Without such scripts each run between white space is one word.
  if (!hasCjk(plain)) return textRuns(plain).runs
  let count = 0
  for (const run of plain.split(/\s+/)) {
    if (run) count += hasCjk(run) ? cjkSegment(run).length : 1
  }
  return count
}

const emptyRow = (date: string): DayLedgerRow => ({ date, words: 0, edits: 0, creates: 0, hours: new Array(24).fill(0) })

let queue: Promise<void> = Promise.resolve()

async function apply(change: LedgerChange, at: Date): Promise<void> {
  const words =
    change.kind === 'create'
      ? wordCount(change.body)
      : change.prevBody === change.nextBody
        ? 0
        : wordCount(change.nextBody) - wordCount(change.prevBody)
  const date = localDay(at)
  // Its own transaction: the ledger never joins (or holds up) the caller's.
  await Dexie.ignoreTransaction(() =>
    db.transaction('rw', db.dayLedger, async () => {
      const row: DayLedgerRow = (await db.dayLedger.get(date)) ?? emptyRow(date)
      delete row.estimated
      row.words += words
      row.edits += 1
      if (change.kind === 'create') row.creates += 1
      const hours = Array.isArray(row.hours) && row.hours.length === 24 ? [...row.hours] : new Array(24).fill(0)
      hours[at.getHours()] += 1
      row.hours = hours
      await db.dayLedger.put(row)
    }),
  )
}

// A write that storage refuses is dropped, not retried (the next would meet the
// same refusal), but it is told: the statistics are short by it.
const refused = (what: string) => (err: unknown) => {
  console.warn(`[ledger] ${what} could not be written`, err)
}

/** Records a creation or an edit; queued in call order and never fails the caller. */
export function recordDayLedger(change: LedgerChange, at: Date = new Date()): void {
  // A record without a time would make a row for no day.
  if (!(at instanceof Date) || !Number.isFinite(at.getTime())) {
    refused('a record without a valid time')(at)
    return
  }
  queue = queue.then(() => apply(change, at)).catch(refused('a record'))
}

/** Runs a read once the queued records are written; a failure reads as `fallback`. */
async function afterQueue<T>(read: () => Promise<T>, fallback: T): Promise<T> {
  await queue
  try {
    return await read()
  } catch {
    return fallback
  }
}

/** Rows with from ≤ date ≤ to. */
export function ledgerBetween(from: string, to: string): Promise<DayLedgerRow[]> {
  return afterQueue(() => db.dayLedger.where('date').between(from, to, true, true).toArray(), [])
}

/** The earliest day of the ledger, or null when it is empty. */
export function firstLedgerDay(): Promise<string | null> {
  return afterQueue(async () => (await db.dayLedger.orderBy('date').first())?.date ?? null, null)
}

/** The earliest day that was recorded as it happened (not estimated by the backfill), or null. */
export function firstMeasuredDay(): Promise<string | null> {
  return afterQueue(async () => (await db.dayLedger.orderBy('date').filter((r) => !r.estimated).first())?.date ?? null, null)
}

export interface BackfillRow {
  body?: string
  createdAt?: string
  updatedAt?: string
  deleted?: number
}

const readTime = (v: unknown): Date | null => {
  const t = typeof v === 'string' ? Date.parse(v) : NaN
  return Number.isFinite(t) ? new Date(t) : null
}

/**
 * Estimates the ledger of the days before it existed from the notes' creation
 * and edit times, once: only while the ledger is empty. Every row written is
 * marked estimated; all of them go in one transaction. Whether rows were written.
 */
export function backfillLedger(rows: Iterable<BackfillRow>): Promise<boolean> {
  const run = queue.then(() =>
    Dexie.ignoreTransaction(() =>
      db.transaction('rw', db.dayLedger, async () => {
        if ((await db.dayLedger.count()) > 0) return false
        const days = new Map<string, DayLedgerRow>()
        const rowOf = (date: string) => days.get(date) ?? days.set(date, { ...emptyRow(date), estimated: true }).get(date)!
        for (const note of rows) {
          const created = readTime(note.createdAt)
          if (note.deleted || !created) continue
          const day = rowOf(localDay(created))
          day.words += wordCount(note.body ?? '')
          day.creates += 1
          day.edits += 1
          day.hours[created.getHours()] += 1
          const updated = readTime(note.updatedAt)
          if (updated && localDay(updated) !== day.date) {
            const later = rowOf(localDay(updated))
            later.edits += 1
            later.hours[updated.getHours()] += 1
          }
        }
        if (!days.size) return false
        await db.dayLedger.bulkPut([...days.values()])
        return true
      }),
    ),
  )
  const done = run.catch((err: unknown) => {
    refused('the backfill')(err)
    return false
  })
  queue = done.then(() => undefined)
  return done
}
