// The day ledger: a local per-day record of writing (net words, edits,
// creations and the hours of the edits) behind the writing statistics.
import Dexie from 'dexie'
import { db, type DayLedgerRow } from './db'

export type LedgerChange = { kind: 'create'; body: string } | { kind: 'edit'; prevBody: string; nextBody: string }

function localDay(at: Date): string {
  const y = at.getFullYear()
  const m = String(at.getMonth() + 1).padStart(2, '0')
  const d = String(at.getDate()).padStart(2, '0')
  return `${y}-${m}-${d}`
}

const CJK = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}]/u

/** Plain text of a Markdown body, for counting words. */
function plainText(body: string): string {
  return body
    .replace(/^\s*\|?\s*:?-{3,}:?\s*(\|\s*:?-{3,}:?\s*)*\|?\s*$/gm, ' ') // table delimiter rows
    .replace(/^\s*(```|~~~).*$/gm, ' ') // code fences, keeping the code
    .replace(/!\[[^\]]*\]\([^)]*\)/g, ' ') // pictures
    .replace(/\[\^[^\]]*\]:?/g, ' ') // footnote markers and definitions
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1') // links: their text
    .replace(/<[^>]+>/g, ' ')
    .replace(/&[a-z0-9#]+;/gi, ' ')
    .replace(/^\s*(#{1,6}|>+|[-*+]|\d+[.)])\s+/gm, '') // heading, quote and list marks
    .replace(/\[[ xX]\]\s/g, ' ') // task boxes
    .replace(/^\s*([-*_]\s*){3,}$/gm, ' ') // rules
    .replace(/[|*_~`]/g, ' ')
}

/** Words of a Markdown body's plain text; CJK text is counted by word segments. */
export function wordCount(body: string): number {
  const text = plainText(body ?? '')
  let count = 0
  for (const run of text.split(/\s+/)) {
    if (!run) continue
    if (CJK.test(run) && typeof Intl !== 'undefined' && 'Segmenter' in Intl) {
      const seg = new Intl.Segmenter(undefined, { granularity: 'word' })
      for (const s of seg.segment(run)) if (s.isWordLike) count++
    } else {
      count++
    }
  }
  return count
}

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
      const row: DayLedgerRow = (await db.dayLedger.get(date)) ?? {
        date,
        words: 0,
        edits: 0,
        creates: 0,
        hours: new Array(24).fill(0),
      }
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

/** Records a creation or an edit; queued in call order and never fails the caller. */
export function recordDayLedger(change: LedgerChange, at: Date = new Date()): void {
  queue = queue.then(() => apply(change, at)).catch(() => undefined)
}

/** Rows with from ≤ date ≤ to, once the queued records are written. */
export async function ledgerBetween(from: string, to: string): Promise<DayLedgerRow[]> {
  await queue
  return db.dayLedger.where('date').between(from, to, true, true).toArray()
}
