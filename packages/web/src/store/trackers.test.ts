import { describe, expect, it, vi } from 'vitest'
import * as db from './db'
import {
  addCustomHabit, BAD_HABITS, BUILTIN_TRACKERS, caffeineFromCups, caffeineInputSteps, caffeineToCups, defaultTrackerSettings, EMOTIONS, hasTrackerValues,
  liveCustomTrackers, liveFactors, liveMedications, mergeTrackers, migratedColor, moodLabel, PALETTE_VALUES, parseCustomHabits,
  parseCustomTrackers, parseFactors, parseMedications, removeCustomHabit, renameCustomHabit, sameTrackers, TRACKER_COLORS,
  waterFromGlasses, waterInputSteps, waterToGlasses, weightFromKg, weightRange, weightToKg,
} from './trackers'

describe('mergeTrackers', () => {
  it('lets the first copy win plain members and combines the lists', () => {
    const first = {
      mood: 7,
      emotions: ['calm', 'happy'],
      habits: { read: true },
      login: { extraUrls: ['https://b.example'], fields: [{ id: 'f1', value: 'mine' }] },
      medications: [
        { medicationId: 'a', status: 'taken' }, // no ts: never replaces one that has it
        { medicationId: 'b', status: 'taken', ts: '2026-05-01T09:00:00.000Z' },
        { medicationId: 'c', status: 'skipped' },
      ],
    }
    const second = {
      mood: 3,
      sleep: { quality: 'good' },
      emotions: ['tired', 'calm'],
      habits: { read: false, outside: true },
      login: { extraUrls: ['https://a.example', 'https://b.example'], fields: [{ id: 'f1', value: 'theirs' }, { id: 'f2' }] },
      medications: [
        { medicationId: 'a', status: 'missed', ts: '2026-05-01T08:00:00.000Z' },
        { medicationId: 'b', status: 'missed', ts: '2026-05-01T10:00:00.000Z' },
        { medicationId: 'c', status: 'missed' },
      ],
    }
    const m = mergeTrackers(first, second)
    expect(m.mood).toBe(7)
    expect(m.sleep).toEqual({ quality: 'good' })
    expect(m.emotions).toEqual(['tired', 'calm', 'happy'])
    expect(m.habits).toEqual({ read: true, outside: true })
    expect(m.login).toMatchObject({
      extraUrls: ['https://a.example', 'https://b.example'],
      fields: [{ id: 'f1', value: 'mine' }, { id: 'f2' }],
    })
    const status = Object.fromEntries((m.medications as { medicationId: string; status: string }[]).map((x) => [x.medicationId, x.status]))
    expect(status).toEqual({ a: 'missed', b: 'missed', c: 'skipped' })
  })

  it('takes a list only one side has', () => {
    expect(mergeTrackers({}, { customTrackers: [{ trackerId: 't', value: 1 }] }).customTrackers).toEqual([{ trackerId: 't', value: 1 }])
  })

  it('compares by canonical JSON, absent as empty', () => {
    expect(sameTrackers(undefined, {})).toBe(true)
    expect(sameTrackers({ a: 1, b: undefined }, { a: 1 })).toBe(true)
    expect(sameTrackers({ a: [1, 2] }, { a: [2, 1] })).toBe(false)
  })
})

describe('settings record readers', () => {
  it('cleans factors and custom habits', () => {
    expect(parseFactors([{ id: 'a', name: ' Late\u0007 coffee ' }, { id: 'a', name: 'again' }, { id: 'b', name: '  ' }, 'x'])).toEqual([
      { id: 'a', name: 'Late coffee' },
    ])
    expect(parseCustomHabits([{ id: 'c-1', name: 'Walk', kind: 'other' }, { id: 'nope', name: 'x' }])).toEqual([
      { id: 'c-1', name: 'Walk', kind: 'build' },
    ])
  })
})

describe('the tracker model in the database module', () => {
  it('offers the merge, comparison and read sanitiser', () => {
    expect(mergeTrackers({ emotions: ['calm'] }, { emotions: ['tired'] }).emotions).toEqual(['tired', 'calm'])
    expect(sameTrackers({ a: 1, b: undefined }, { a: 1 })).toBe(true)
    expect(db.normalizeTrackers({ mood: '7', sleep: { quality: 'good', hours: '7' } })).toEqual({ sleep: { quality: 'good' } })
  })
})

describe('units', () => {
  it.each([
    // [conversion, value, unit, shown or stored]
    ['weight shown', (v: number) => weightFromKg(v, 'lb'), 70, 154.3],
    ['weight shown in kg', (v: number) => weightFromKg(v, 'kg'), 69.989, 70],
    ['weight stored', (v: number) => weightToKg(v, 'lb'), 154.3, 69.989],
    ['weight stored from kg', (v: number) => weightToKg(v, 'kg'), 70.12345, 70.123],
    ['water in glasses', (v: number) => waterFromGlasses(v, 'glasses'), 6.25, 6.3],
    ['water in litres', (v: number) => waterFromGlasses(v, 'l'), 6.25, 1.56],
    ['water in ounces', (v: number) => waterFromGlasses(v, 'oz'), 8, 68],
    ['water from litres', (v: number) => waterToGlasses(v, 'l'), 1.5, 6],
    ['water from ounces', (v: number) => waterToGlasses(v, 'oz'), 32, 3.79],
    ['water from glasses', (v: number) => waterToGlasses(v, 'glasses'), 2.345, 2.35],
    ['caffeine in cups', (v: number) => caffeineFromCups(v, 'cups'), 1.25, 1.3],
    ['caffeine in mg', (v: number) => caffeineFromCups(v, 'mg'), 1.5, 143],
    ['caffeine from mg', (v: number) => caffeineToCups(v, 'mg'), 200, 2.11],
    ['caffeine from cups', (v: number) => caffeineToCups(v, 'cups'), 1.005, 1.01],
  ] as const)('%s: %s', (_, convert, value, expected) => {
    expect(convert(value)).toBe(expected)
  })

  it('offers the entry steps of each unit', () => {
    expect([weightRange('kg'), weightRange('lb')]).toEqual([
      { min: 20, max: 300, step: 0.1 },
      { min: 44, max: 662, step: 0.1 },
    ])
    expect(['glasses', 'l', 'oz'].map((u) => waterInputSteps(u as 'l'))).toEqual([
      { step: 1, max: 20, quick: [4, 6, 8, 10] },
      { step: 0.25, max: 5, quick: [1, 1.5, 2, 2.5] },
      { step: 4, max: 170, quick: [32, 48, 64, 80] },
    ])
    expect([caffeineInputSteps('cups'), caffeineInputSteps('mg')]).toEqual([
      { step: 1, max: 10, quick: [1, 2, 3, 4] },
      { step: 25, max: 1000, quick: [100, 200, 300, 400] },
    ])
  })
})

describe('mergeTrackers of logs by ts', () => {
  const log = (status: string, ts?: string) => ({ medicationId: 'a', status, ...(ts ? { ts } : {}) })
  it.each([
    ['the later ts wins', log('taken', '2026-05-01T10:00:00Z'), log('missed', '2026-05-01T09:00:00Z'), 'taken'],
    ['the later ts wins from the second copy', log('taken', '2026-05-01T08:00:00Z'), log('missed', '2026-05-01T09:00:00Z'), 'missed'],
    ['a log without ts loses to one with it', log('taken'), log('missed', '2026-05-01T09:00:00Z'), 'missed'],
    ['a log with ts beats one without', log('taken', '2026-05-01T09:00:00Z'), log('missed'), 'taken'],
    ['without ts the first copy, combined last, wins', log('taken'), log('missed'), 'taken'],
    ['equal ts: the first copy', log('taken', '2026-05-01T09:00:00Z'), log('missed', '2026-05-01T09:00:00Z'), 'taken'],
  ])('%s', (_, first, second, status) => {
    const merged = mergeTrackers({ medications: [first] }, { medications: [second] }).medications as { status: string }[]
    expect(merged.map((m) => m.status)).toEqual([status])
    const custom = mergeTrackers(
      { customTrackers: [{ trackerId: 't', value: status === first.status ? 1 : 0, ...(first.ts ? { ts: first.ts } : {}) }] },
      { customTrackers: [{ trackerId: 't', value: status === first.status ? 0 : 1, ...(second.ts ? { ts: second.ts } : {}) }] },
    ).customTrackers as { value: number }[]
    expect(custom.map((c) => c.value)).toEqual([1])
  })
})

describe('journal values', () => {
  it.each([
    [{ journalDate: '2024-01-01', steps: 0 }, true, true],
    [{ journalDate: '2024-01-01', habits: { read: false } }, true, true],
    [{ journalDate: '2024-01-01', emotions: [], weekReflection: ' ' }, false, false],
    [{ journalDate: '2024-01-01', weekReflection: 'A good week' }, true, false],
    [{ journalDate: '2024-01-01', time: '09:00', repeat: {}, ics: { uid: 'x' }, clipSource: { url: 'u' }, backfilled: true, habits: {} }, false, false],
    [{ mood: null, sleep: { quality: 'good' } }, true, true],
  ])('hasTrackerValues(%j) = %s (reflection counted), %s (not)', (t, counted, notCounted) => {
    expect(hasTrackerValues(t)).toBe(counted)
    expect(hasTrackerValues(t, false)).toBe(notCounted)
  })

  it('labels a mood by its nearest anchor, the lower one on a tie', () => {
    const tr = { t: (key: string) => (key === 'trackers:mood.good' ? '' : `${key.split('.').pop()}`), exists: () => true }
    expect([1, 2, 3, 9, 10].map((v) => moodLabel(v, tr))).toEqual(['Awful', 'Awful', 'Rough', 'Amazing', 'Amazing'])
    expect(moodLabel(7, tr)).toBe('7/10') // an anchor without text
    expect(moodLabel(8, { t: (k: string) => k, exists: () => false })).toBe('8/10')
  })

  it('keeps the vocabularies in their stored order', () => {
    expect(EMOTIONS).toHaveLength(24)
    expect(EMOTIONS.filter((e) => e.valence === 'neutral').map((e) => e.key)).toEqual(['tired', 'restless', 'distracted', 'numb', 'overwhelmed'])
    expect(BAD_HABITS).toEqual(['smoke', 'alcohol', 'cannabis', 'drugs', 'porn', 'gambling', 'impulseBuy', 'gaming', 'doomscroll'])
    expect(PALETTE_VALUES).toEqual(['#868e96', '#e03131', '#e8590c', '#f08c00', '#2f9e44', '#0c8599', '#1971c2', '#7048e8', '#c2255c'])
    expect(Object.keys(TRACKER_COLORS).sort()).toEqual([...BUILTIN_TRACKERS].sort())
    expect(TRACKER_COLORS.pain).toBe('#e03131')
    expect(['#716AC5', '#1D9E75', '#D85A30', '#C14C73', '#BA7517', '#378ADD', '#123456'].map(migratedColor)).toEqual([
      '#7048e8', '#0c8599', '#e8590c', '#c2255c', '#f08c00', '#1971c2', '#123456',
    ])
  })
})

describe('custom habits', () => {
  const now = new Date('2026-01-01T00:00:00Z')

  it('refuses an empty name, a name that folds to a live one and a 31st habit', () => {
    const first = addCustomHabit([], '  Café   time ', 'build', '', now)!
    expect(first.list).toEqual([{ id: first.id, name: 'Café time', kind: 'build', createdAt: now.toISOString(), updatedAt: now.toISOString() }])
    expect(first.id).toMatch(/^c-[0-9a-f-]{36}$/)
    expect(addCustomHabit(first.list, 'CAFE TIME', 'watch')).toBeNull()
    expect(addCustomHabit(first.list, '   ', 'watch')).toBeNull()
    // A removed habit's name is free again.
    expect(addCustomHabit(removeCustomHabit(first.list, first.id, now), 'cafe time', 'watch')).not.toBeNull()

    let list = first.list
    for (let i = 1; i < 30; i++) list = addCustomHabit(list, `Habit ${i}`, 'build')!.list
    expect(list).toHaveLength(30)
    expect(addCustomHabit(list, 'One too many', 'build')).toBeNull()
    expect(addCustomHabit(removeCustomHabit(list, list[3].id), 'One too many', 'build')).not.toBeNull()
  })

  it('renames unless the name is empty or another live habit’s', () => {
    const a = addCustomHabit([], 'Walk', 'build', 'W', now)!
    const b = addCustomHabit(a.list, 'Run', 'watch', '', now)!
    expect(renameCustomHabit(b.list, a.id, 'rün', '', undefined, now)).toEqual(b.list)
    expect(renameCustomHabit(b.list, a.id, ' ', '', undefined, now)).toEqual(b.list)
    const renamed = renameCustomHabit(b.list, a.id, 'Long walk', '', 'watch', new Date('2026-02-01T00:00:00Z'))
    expect(renamed[0]).toEqual({ id: a.id, name: 'Long walk', kind: 'watch', createdAt: now.toISOString(), updatedAt: '2026-02-01T00:00:00.000Z' })
    expect(renameCustomHabit(b.list, a.id, 'WALK', 'Walkies', undefined, now)[0]).toMatchObject({ name: 'WALK', short: 'Walkies' })
  })

  it('marks a removed habit deleted', () => {
    const a = addCustomHabit([], 'Walk', 'build', '', now)!
    const later = new Date('2026-03-01T00:00:00Z')
    expect(removeCustomHabit(a.list, a.id, later)[0]).toMatchObject({ deletedAt: later.toISOString(), updatedAt: later.toISOString() })
  })
})

describe('custom trackers and live entries', () => {
  it('reads custom trackers and leaves out deleted entries', () => {
    const read = parseCustomTrackers([
      { id: 't1', name: 'Reading', type: 'scale5', startFromLast: true, odd: 1 },
      { id: 't2', name: 'Gone', type: 'yesno', color: '#123456', createdAt: '2025-01-01T00:00:00.000Z', deletedAt: '2025-02-01T00:00:00.000Z' },
      { id: 't3', name: 'Bad', type: 'stars' },
      { id: '', name: 'No id', type: 'number' },
    ])
    expect(read).toEqual([
      { id: 't1', name: 'Reading', type: 'scale5', color: '#868e96', createdAt: '1970-01-01T00:00:00.000Z', startFromLast: true },
      { id: 't2', name: 'Gone', type: 'yesno', color: '#123456', createdAt: '2025-01-01T00:00:00.000Z', deletedAt: '2025-02-01T00:00:00.000Z' },
    ])
    expect(liveCustomTrackers(read).map((t) => t.id)).toEqual(['t1'])
    expect(liveFactors(parseFactors([{ id: 'f', name: 'A' }, { id: 'g', name: 'B', deletedAt: 'x' }])).map((f) => f.id)).toEqual(['f'])
    expect(liveMedications(parseMedications([{ id: 'm', name: 'A' }, { id: 'n', name: 'B', deletedAt: 'x' }])).map((m) => m.id)).toEqual(['m'])
  })
})

describe('defaultTrackerSettings', () => {
  it.each([
    ['en-US', 'lb', 'oz'],
    ['en-GB', 'kg', 'glasses'],
    ['my', 'lb', 'oz'], // Burmese: Myanmar by its likely region
    ['de', 'kg', 'glasses'],
    ['not a tag', 'kg', 'glasses'],
  ])('takes the units of the browser language %s, also when it changes after an earlier read', (language, weightUnit, waterUnit) => {
    // Another language read first, so a remembered answer for the wrong language would show.
    vi.stubGlobal('navigator', { language: language === 'en-US' ? 'de' : 'en-US' })
    defaultTrackerSettings()
    vi.stubGlobal('navigator', { language })
    expect(defaultTrackerSettings()).toMatchObject({ weightUnit, waterUnit })
    vi.unstubAllGlobals()
  })
})
