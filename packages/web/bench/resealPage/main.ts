// The re-seal benchmark's page: plain notes and pictures written straight into the
// application's database (as a tab that does not seal leaves them), then the at-rest sweep
// runs over them while the page's longest tasks are watched. Driven by bench/reseal.mjs
// through window.__bench.
import { benchNote } from '../localStore'
import { db, openRawDb } from '@/store/db'
import { isSealed, setLocalDataKey, setSealingEnabled } from '@/store/localSeal'
import { runAtRestSweep } from '@/store/atRestSweep'

export interface ResealFigures {
  notes: number
  pictures: number
  sweepMs: number
  /** Notes sealed per second of the whole sweep (over notes alone when there are no pictures). */
  notesPerSecond: number
  /** The longest task the browser reported (0 when none reached its 50 ms floor). */
  longestTaskMs: number
  longTasks: number
  /** The longest delay of a 5 ms timer past its time: shorter tasks show too. */
  longestGapMs: number
  sealedNotes: number
  sealedPictures: number
}

function picture(i: number, bytes: number): Uint8Array {
  const data = new Uint8Array(bytes)
  // Random bytes, as a compressed picture is: nothing for a compressor to shorten.
  for (let at = 0; at < bytes; at += 65_536) crypto.getRandomValues(data.subarray(at, Math.min(bytes, at + 65_536)))
  data[0] = i & 0xff
  return data
}

/** A timer every few milliseconds; the longest delay past its time is at least as long as the task that held it up. */
function heartbeat(): () => number {
  const EVERY = 5
  let due = performance.now() + EVERY
  let longest = 0
  let timer = 0
  const tick = () => {
    const now = performance.now()
    longest = Math.max(longest, now - due)
    due = now + EVERY
    timer = window.setTimeout(tick, EVERY)
  }
  timer = window.setTimeout(tick, EVERY)
  return () => {
    clearTimeout(timer)
    return longest
  }
}

async function run(noteCount: number, noteBytes: number, pictureCount: number, pictureBytes: number): Promise<ResealFigures> {
  setSealingEnabled(true)
  const raw = openRawDb()
  await raw.open()
  for (let at = 0; at < noteCount; at += 1_000) {
    const rows = Array.from({ length: Math.min(1_000, noteCount - at) }, (_, i) => benchNote(at + i, noteBytes))
    await raw.table('notes').bulkPut(rows)
  }
  const cachedAt = new Date().toISOString()
  for (let i = 0; i < pictureCount; i++) await raw.table('imageCache').put({ id: `pic-${i}`, data: picture(i, pictureBytes), cachedAt })
  raw.close()
  setLocalDataKey(crypto.getRandomValues(new Uint8Array(32)))

  let longestTaskMs = 0
  let longTasks = 0
  const observer = new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      longTasks++
      longestTaskMs = Math.max(longestTaskMs, entry.duration)
    }
  })
  observer.observe({ type: 'longtask', buffered: false })
  const stop = heartbeat()
  const start = performance.now()
  await runAtRestSweep()
  const sweepMs = performance.now() - start
  const longestGapMs = stop()
  await new Promise((resolve) => setTimeout(resolve, 100))
  for (const entry of observer.takeRecords()) {
    longTasks++
    longestTaskMs = Math.max(longestTaskMs, entry.duration)
  }
  observer.disconnect()

  const check = openRawDb()
  await check.open()
  const notes = await check.table('notes').toArray()
  const pictures = await check.table('imageCache').toArray()
  check.close()
  const sealedNotes = notes.filter(isSealed).length
  const sealedPictures = pictures.filter(isSealed).length
  // Read back through the sealing database: the sealed forms open to what was written.
  const one = await db.notes.get(benchNote(noteCount - 1, noteBytes).id)
  if (one?.body !== benchNote(noteCount - 1, noteBytes).body) throw new Error('a swept note does not read back')
  return {
    notes: noteCount,
    pictures: pictureCount,
    sweepMs,
    notesPerSecond: (noteCount / sweepMs) * 1000,
    longestTaskMs,
    longTasks,
    longestGapMs,
    sealedNotes,
    sealedPictures,
  }
}

declare global {
  interface Window {
    __bench: { run: typeof run }
  }
}
window.__bench = { run }
document.body.dataset.ready = '1'
