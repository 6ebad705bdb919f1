// The journal and schedule model's edge cases as one table. The table also runs
// in child processes under three time zones, which must give the same answers:
// day arithmetic never touches local dates.
import { spawn } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, describe, expect, it } from 'vitest'
import { normalizeTrackers } from '@/store/db'
import { hasTrackerValues, moodAnchor, weightFromKg, weightToKg } from '@/store/trackers'
import {
  nextOccurrence, normalizeSchedule, occurrencesBetween, parseTimeInput, repeatEnd, walkedPeriods, withJournalDay,
  type RepeatRule,
} from './schedule'

const weekly = (weekdays: number[], more: Partial<RepeatRule> = {}): RepeatRule => ({ every: 'week', interval: 1, weekdays, ...more })
const daily: RepeatRule = { every: 'day', interval: 1 }
const leapYearly: RepeatRule = { every: 'year', interval: 1 }

function walkedFor(run: () => unknown): { answer: unknown; periods: number } {
  const before = walkedPeriods()
  const answer = run()
  return { answer, periods: walkedPeriods() - before }
}

// [case, answer, expected]; 2024-01-02 is a Tuesday, 2024-03-29 the fifth Friday of March.
const TABLE: [string, () => unknown, unknown][] = [
  [
    'weekly Monday/Wednesday from a Tuesday',
    () => occurrencesBetween('2024-01-02', weekly([1, 3]), '2024-01-01', '2024-01-15'),
    ['2024-01-02', '2024-01-03', '2024-01-08', '2024-01-10', '2024-01-15'],
  ],
  [
    'the same with count 3',
    () => occurrencesBetween('2024-01-02', weekly([1, 3], { count: 3 }), '2024-01-01', '2024-12-31'),
    ['2024-01-02', '2024-01-03', '2024-01-08'],
  ],
  [
    'monthly from 31 January skips shorter months',
    () => occurrencesBetween('2024-01-31', { every: 'month', interval: 1 }, '2024-01-01', '2024-08-31'),
    ['2024-01-31', '2024-03-31', '2024-05-31', '2024-07-31', '2024-08-31'],
  ],
  [
    'monthly by weekday from a fifth Friday: the last Friday',
    () => occurrencesBetween('2024-03-29', { every: 'month', interval: 1, monthly: 'weekday' }, '2024-03-01', '2024-07-31'),
    ['2024-03-29', '2024-04-26', '2024-05-31', '2024-06-28', '2024-07-26'],
  ],
  ['yearly from 2024-02-29: next 2028-02-29', () => nextOccurrence('2024-02-29', leapYearly, '2024-03-01'), '2028-02-29'],
  [
    'yearly from 2024-02-29 lists only leap years',
    () => occurrencesBetween('2024-02-29', leapYearly, '2024-01-01', '2033-12-31'),
    ['2024-02-29', '2028-02-29', '2032-02-29'],
  ],
  ['repeatEnd of yearly 29 February with count 2', () => repeatEnd('2024-02-29', { ...leapYearly, count: 2 }), '2028-02-29'],
  [
    'a skipped day still uses up count',
    () => {
      const rule = { ...daily, count: 3, skip: ['2024-01-02'] }
      return [occurrencesBetween('2024-01-01', rule, '2024-01-01', '2024-01-31'), repeatEnd('2024-01-01', rule)]
    },
    [['2024-01-01', '2024-01-03'], '2024-01-03'],
  ],
  [
    'a 2030 window of a daily rule from 2000, walking only that window',
    () => {
      const { answer, periods } = walkedFor(() => occurrencesBetween('2000-01-01', daily, '2030-06-01', '2030-06-05'))
      return { answer, cheap: periods <= 7 }
    },
    { answer: ['2030-06-01', '2030-06-02', '2030-06-03', '2030-06-04', '2030-06-05'], cheap: true },
  ],
  ['repeatEnd with until before the start', () => repeatEnd('2024-05-10', { ...daily, until: '2024-05-01' }), '2024-05-10'],
  ['repeatEnd without count and until', () => repeatEnd('2024-05-10', weekly([1])), null],
  [
    'normalizeSchedule keeps an end 366 days on, drops one 367 days on',
    () => [
      normalizeSchedule({ journalDate: '2024-01-01', dateEnd: '2025-01-01' }).dateEnd,
      normalizeSchedule({ journalDate: '2024-01-01', dateEnd: '2025-01-02' }).dateEnd,
    ],
    ['2025-01-01', undefined],
  ],
  [
    'normalizeSchedule drops a repeat on a note and an end time equal to the start',
    () => normalizeSchedule({ journalDate: '2024-01-01', repeat: daily, time: '09:00', timeEnd: '09:00' }, 'note'),
    { journalDate: '2024-01-01', time: '09:00' },
  ],
  [
    'shifting a weekly Monday/Friday rule by a day',
    () =>
      withJournalDay(
        { journalDate: '2024-01-01', repeat: weekly([1, 5], { skip: ['2024-01-05', '2024-01-15'], until: '2024-03-01' }) },
        'event',
        '2024-01-01',
        { shiftDays: 1 },
      ),
    { journalDate: '2024-01-02', repeat: weekly([2, 6], { skip: ['2024-01-06', '2024-01-16'], until: '2024-03-02' }) },
  ],
  [
    'the 23:00–01:00 event moved to 22:30 ends at 00:30',
    () => withJournalDay({ journalDate: '2024-01-01', time: '23:00', timeEnd: '01:00' }, 'event', '2024-01-01', { time: '22:30' }),
    { journalDate: '2024-01-01', time: '22:30', timeEnd: '00:30' },
  ],
  [
    'parseTimeInput',
    () => ['9', '9.30pm', '12am', '0930', '13pm', '24:00', ' 7:05 A.M. ', '12 pm', '14h', '9 h 30', '9:3'].map(parseTimeInput),
    ['09:00', '21:30', '00:00', '09:30', null, null, '07:05', '12:00', '14:00', '09:30', null],
  ],
  [
    'normalizeTrackers',
    () => normalizeTrackers({ sleep: { quality: 'good', hours: '7' }, mood: '7', steps: 0 }),
    { sleep: { quality: 'good' }, steps: 0 },
  ],
  [
    'hasTrackerValues',
    () => [
      hasTrackerValues({ journalDate: '2024-01-01', steps: 0 }),
      hasTrackerValues({ journalDate: '2024-01-01', emotions: [] }),
      hasTrackerValues({ journalDate: '2024-01-01', time: '09:00', weekReflection: '  ' }),
    ],
    [true, false, false],
  ],
  ['mood anchors', () => [1, 2, 4, 6, 8.5, 9, 10].map((v) => moodAnchor(v).key), ['awful', 'awful', 'rough', 'okay', 'good', 'amazing', 'amazing']],
  ['lb and kg', () => [weightFromKg(70, 'lb'), weightToKg(154.3, 'lb')], [154.3, 69.989]],
]

const answers = () => Object.fromEntries(TABLE.map(([name, run]) => [name, run()]))

describe('journal and schedule edge cases', () => {
  it.each(TABLE)('%s', (_, run, expected) => {
    expect(run()).toEqual(expected)
  })
})

// A child run writes its answers and its zone's offsets where the parent asks.
const answersFile = process.env.ML_EDGE_ANSWERS
if (answersFile) {
  afterAll(() => {
    const offsets = [new Date(2024, 0, 15).getTimezoneOffset(), new Date(2024, 6, 15).getTimezoneOffset()]
    writeFileSync(answersFile, JSON.stringify({ offsets, answers: answers() }))
  })
}

const ZONES: [string, number[]][] = [
  ['UTC', [0, 0]],
  ['America/New_York', [300, 240]],
  ['Pacific/Auckland', [-780, -720]],
]

describe.skipIf(!!answersFile)('in other time zones', () => {
  const vitest = join(createRequire(import.meta.url).resolve('vitest/package.json'), '..', 'vitest.mjs')
  const dir = mkdtempSync(join(tmpdir(), 'ml-edge-'))
  afterAll(() => rmSync(dir, { recursive: true, force: true }))

  function runIn(zone: string): Promise<{ code: number | null; output: string; file: string }> {
    const file = join(dir, `${zone.replace('/', '-')}.json`)
    const child = spawn(process.execPath, [vitest, 'run', 'src/journal/edgeCases.test.ts'], {
      cwd: join(import.meta.dirname, '../..'),
      env: { ...process.env, TZ: zone, ML_EDGE_ANSWERS: file, VITEST: undefined, VITEST_WORKER_ID: undefined, VITEST_POOL_ID: undefined },
      stdio: ['ignore', 'pipe', 'pipe'],
    })
    let output = ''
    child.stdout.on('data', (d) => (output += d))
    child.stderr.on('data', (d) => (output += d))
    return new Promise((resolve) => child.on('close', (code) => resolve({ code, output, file })))
  }

  it('gives the same answers under UTC, New York and Auckland time', { timeout: 120_000 }, async () => {
    const runs = await Promise.all(ZONES.map(([zone]) => runIn(zone)))
    const own = JSON.parse(JSON.stringify(answers()))
    runs.forEach((run, i) => {
      expect(run.code, run.output).toBe(0)
      const { offsets, answers: theirs } = JSON.parse(readFileSync(run.file, 'utf8'))
      expect(offsets, ZONES[i][0]).toEqual(ZONES[i][1]) // the zone really applied
      expect(theirs, ZONES[i][0]).toEqual(own)
    })
  })
})
