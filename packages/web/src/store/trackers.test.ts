import { describe, expect, it } from 'vitest'
import * as db from './db'
import { mergeTrackers, parseCustomHabits, parseFactors, sameTrackers } from './trackers'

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
