// @vitest-environment jsdom
// Use keeps the PIN stamp of an open protected item fresh, at most every 10 s, and never brings
// back one that ran out.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { APP_UNLOCKED_AT_KEY, PIN_UNLOCKED_AT_KEY } from './pinVerifier'
import { ACTIVITY_STAMP_MS, watchActivity } from './protectedItems'

const T0 = Date.parse('2026-03-01T12:00:00.000Z')
let now = T0
let stop = () => {}
const stamps = () => [sessionStorage.getItem(PIN_UNLOCKED_AT_KEY), sessionStorage.getItem(APP_UNLOCKED_AT_KEY)].map(Number)
const press = (at: number) => {
  now = at
  document.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }))
}

beforeEach(() => {
  sessionStorage.clear()
  now = T0
})
afterEach(() => stop())

describe('watchActivity', () => {
  it('refreshes both stamps on input, at most every 10 s', () => {
    sessionStorage.setItem(PIN_UNLOCKED_AT_KEY, String(T0))
    const originalNow = Date.now
    Date.now = () => now
    try {
      stop = watchActivity(() => 5, () => now)
      press(T0 + 1_000)
      expect(stamps()).toEqual([T0 + 1_000, T0 + 1_000])
      press(T0 + 1_000 + ACTIVITY_STAMP_MS - 1)
      expect(stamps()).toEqual([T0 + 1_000, T0 + 1_000])
      press(T0 + 1_000 + ACTIVITY_STAMP_MS)
      expect(stamps()).toEqual([T0 + 1_000 + ACTIVITY_STAMP_MS, T0 + 1_000 + ACTIVITY_STAMP_MS])
    } finally {
      Date.now = originalNow
    }
  })

  it('leaves a stamp that ran out as it is, and stops listening when stopped', () => {
    sessionStorage.setItem(PIN_UNLOCKED_AT_KEY, String(T0))
    const originalNow = Date.now
    Date.now = () => now
    try {
      stop = watchActivity(() => 5, () => now)
      press(T0 + 5 * 60_000)
      expect(sessionStorage.getItem(PIN_UNLOCKED_AT_KEY)).toBe(String(T0))
      expect(sessionStorage.getItem(APP_UNLOCKED_AT_KEY)).toBeNull()
      sessionStorage.setItem(PIN_UNLOCKED_AT_KEY, String(now))
      stop()
      press(now + 60_000)
      expect(sessionStorage.getItem(PIN_UNLOCKED_AT_KEY)).toBe(String(T0 + 5 * 60_000))
    } finally {
      Date.now = originalNow
    }
  })
})
