import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  compareInstants,
  mergeRegisters,
  nextStamp,
  pickRegister,
  sameRegisters,
  sanitizeRegisters,
  type Register,
  type RegisterMap,
} from './registers'

const NOW = Date.parse('2026-06-01T12:00:00.000Z')
const DAY = 86_400_000

// Small deterministic generator so that failures can be replayed.
function rng(seed: number) {
  let s = seed >>> 0
  return () => {
    s = (s + 0x6d2b79f5) >>> 0
    let t = s
    t = Math.imul(t ^ (t >>> 15), t | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
}

function randomMap(next: () => number): RegisterMap {
  const keys = ['a', 'b', 'c', 'd']
  const values = [null, 'x', 'y', 'z']
  // Few distinct instants, some written in two text forms of the same instant.
  const times = [
    '2026-05-01T00:00:00.000Z',
    '2026-05-01T00:00:00Z',
    '2026-05-01T02:00:00+02:00',
    '2026-05-02T00:00:00.000Z',
    '2026-05-03T00:00:00.000Z',
  ]
  const out: RegisterMap = {}
  for (const k of keys) {
    if (next() < 0.3) continue
    out[k] = { v: values[Math.floor(next() * values.length)], at: times[Math.floor(next() * times.length)] }
  }
  return out
}

describe('mergeRegisters', () => {
  it('is commutative, idempotent and associative over random maps', () => {
    const next = rng(42)
    for (let i = 0; i < 400; i++) {
      const a = randomMap(next)
      const b = randomMap(next)
      const c = randomMap(next)
      const ab = mergeRegisters(a, b, NOW)
      expect(ab).toEqual(mergeRegisters(b, a, NOW))
      expect(mergeRegisters(a, a, NOW)).toEqual(a)
      expect(mergeRegisters(ab, b, NOW)).toEqual(ab)
      expect(mergeRegisters(ab, c, NOW)).toEqual(mergeRegisters(a, mergeRegisters(b, c, NOW), NOW))
    }
  })

  it.each([
    ['later time wins', { v: 'old', at: '2026-01-01T00:00:00.000Z' }, { v: 'new', at: '2026-01-02T00:00:00.000Z' }, 'new'],
    ['a value beats null at the same time', { v: null, at: '2026-01-01T00:00:00.000Z' }, { v: 'kept', at: '2026-01-01T00:00:00.000Z' }, 'kept'],
    ['of b and a, b wins', { v: 'a', at: '2026-01-01T00:00:00.000Z' }, { v: 'b', at: '2026-01-01T00:00:00.000Z' }, 'b'],
    // As text "2026-01-01T09:00:00+09:00" sorts after "2026-01-01T01:00:00Z"; as an instant it is earlier.
    ['times compare as instants, not text', { v: 'tokyo', at: '2026-01-01T09:00:00+09:00' }, { v: 'utc', at: '2026-01-01T01:00:00Z' }, 'utc'],
    ['a later deletion beats a value', { v: 'gone', at: '2026-01-01T00:00:00.000Z' }, { v: null, at: '2026-01-01T00:00:00.001Z' }, null],
  ])('%s', (_name, x, y, winner) => {
    expect(pickRegister(x as Register, y as Register).v).toBe(winner)
    expect(pickRegister(y as Register, x as Register).v).toBe(winner)
  })

  it('forgets deletions older than 180 days and keeps younger ones', () => {
    const old = new Date(NOW - 181 * DAY).toISOString()
    const young = new Date(NOW - 179 * DAY).toISOString()
    const merged = mergeRegisters({ gone: { v: null, at: old }, kept: { v: null, at: young } }, {}, NOW)
    expect(Object.keys(merged)).toEqual(['kept'])
  })

  it('takes the valid side when the other is damaged', () => {
    const good = { v: 'x', at: '2026-01-01T00:00:00.000Z' }
    const merged = mergeRegisters({ k: { v: 3, at: 'soon' } }, { k: good }, NOW)
    expect(merged).toEqual({ k: good })
  })
})

describe('sanitizeRegisters', () => {
  const rule = /^[a-z0-9]{12}$/
  it('drops bad keys, bad registers and too long values', () => {
    const map = {
      abcdefabcdef: { v: 'ok', at: '2026-01-01T00:00:00.000Z' },
      SHORT: { v: 'bad key', at: '2026-01-01T00:00:00.000Z' },
      aaaaaaaaaaaa: { v: 'x'.repeat(11), at: '2026-01-01T00:00:00.000Z' },
      bbbbbbbbbbbb: { v: '', at: '2026-01-01T00:00:00.000Z' },
      cccccccccccc: { v: 'ok', at: 'not a time' },
      dddddddddddd: { v: null, at: new Date(NOW - 200 * DAY).toISOString() },
      eeeeeeeeeeee: { v: null, at: '2026-05-01T00:00:00.000Z', extra: 1 },
    }
    expect(sanitizeRegisters(map, rule, 10, NOW)).toEqual({
      abcdefabcdef: { v: 'ok', at: '2026-01-01T00:00:00.000Z' },
      eeeeeeeeeeee: { v: null, at: '2026-05-01T00:00:00.000Z' },
    })
    expect(sanitizeRegisters([1, 2], rule, 10, NOW)).toEqual({})
  })

  it('compares maps by value and time', () => {
    const a = { k: { v: 'x', at: '2026-01-01T00:00:00.000Z' } }
    expect(sameRegisters(a, { k: { v: 'x', at: '2026-01-01T00:00:00.000Z' } })).toBe(true)
    expect(sameRegisters(a, { k: { v: 'x', at: '2026-01-01T00:00:00.001Z' } })).toBe(false)
    expect(sameRegisters(a, {})).toBe(false)
  })
})

describe('nextStamp', () => {
  it('is strictly increasing under a frozen clock', () => {
    const frozen = Date.parse('2026-03-01T08:00:00.000Z')
    let stamp: string | undefined
    const seen: number[] = []
    for (let i = 0; i < 50; i++) {
      stamp = nextStamp(stamp, frozen)
      seen.push(Date.parse(stamp))
    }
    for (let i = 1; i < seen.length; i++) expect(seen[i]).toBeGreaterThan(seen[i - 1])
    expect(seen[0]).toBe(frozen)
  })

  afterEach(() => vi.useRealTimers())
  it('is strictly increasing when the system clock stands still', () => {
    vi.useFakeTimers()
    vi.setSystemTime(new Date('2026-03-01T08:00:00.000Z'))
    const a = nextStamp()
    const b = nextStamp(a)
    const c = nextStamp(b)
    expect([a, b, c]).toEqual(['2026-03-01T08:00:00.000Z', '2026-03-01T08:00:00.001Z', '2026-03-01T08:00:00.002Z'])
  })

  it('moves past a previous time that lies in the future', () => {
    const future = '2030-01-01T00:00:00.000Z'
    expect(nextStamp(future, NOW)).toBe('2030-01-01T00:00:00.001Z')
    // An offset time naming a future instant counts as that instant.
    expect(nextStamp('2030-01-01T01:00:00+01:00', NOW)).toBe('2030-01-01T00:00:00.001Z')
    expect(nextStamp('garbage', NOW)).toBe(new Date(NOW).toISOString())
  })

  it('orders unparseable times before real ones', () => {
    expect(compareInstants(undefined, '2026-01-01T00:00:00Z')).toBeLessThan(0)
    expect(compareInstants('2026-01-01T00:00:00Z', '')).toBeGreaterThan(0)
  })
})
