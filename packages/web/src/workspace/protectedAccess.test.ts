// @vitest-environment jsdom
// Which protected items are locked away, and what happens when the PIN stamp runs out under an
// open one: the pending edit is written first, then the item locks.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { PIN_UNLOCKED_AT_KEY } from '@/security/pinVerifier'
import { pinStampValid } from '@/security/protectedItems'
import type { NoteRecord } from '@/store/notesRepo'
import { STAMP_CHECK_MS, createProtectedAccess, lockedAway } from './protectedAccess'

const NOW = Date.parse('2026-03-01T12:00:00.000Z')
const item = (id: string, pinProtected: number) => ({ id, pinProtected }) as NoteRecord
const stamp = (at: number | null) => (at === null ? sessionStorage.removeItem(PIN_UNLOCKED_AT_KEY) : sessionStorage.setItem(PIN_UNLOCKED_AT_KEY, String(at)))

beforeEach(() => sessionStorage.clear())
afterEach(() => vi.useRealTimers())

describe('the PIN stamp', () => {
  it.each([
    // minutes, stamp age in ms (null: none), valid
    [-1, 0, true],
    [-1, 30 * 24 * 3_600_000, true],
    [-1, null, false],
    [0, 0, false],
    [0, null, false],
    [5, 0, true],
    [5, 5 * 60_000 - 1, true],
    [5, 5 * 60_000, false],
    [5, 6 * 60_000, false],
    [5, null, false],
  ])('with a timeout of %i minutes and a stamp %s ms old: valid %s', (minutes, age, valid) => {
    stamp(age === null ? null : NOW - age)
    expect(pinStampValid(minutes, NOW)).toBe(valid)
  })
})

describe('locked away', () => {
  it.each([
    ['a plain item', 0, false, false, false],
    ['a protected item without a valid stamp', 1, false, false, true],
    ['a protected item with a valid stamp', 1, false, true, false],
    ['a protected item in the unlocked set', 1, true, false, false],
  ])('%s', (_name, pinProtected, inSet, stampOpen, away) => {
    expect(lockedAway(item('a', pinProtected), new Set(inSet ? ['a'] : []), stampOpen)).toBe(away)
  })

  it('follows the stamp and the timeout through the access object', async () => {
    let minutes = 5
    stamp(NOW - 60_000)
    const access = createProtectedAccess({ minutes: () => minutes, now: () => NOW, openItem: () => null, flush: async () => {}, changed: () => {} })
    expect(access.isLockedAway(item('a', 1))).toBe(false)
    minutes = 0
    await access.check()
    expect(access.isLockedAway(item('a', 1))).toBe(true)
    // Protected in this page: open whatever the stamp says, until the protection comes off.
    access.keepOpen('a')
    expect(access.isLockedAway(item('a', 1))).toBe(false)
    access.forget('a')
    expect(access.isLockedAway(item('a', 1))).toBe(true)
    expect(access.isLockedAway(item('b', 0))).toBe(false)
  })

  it('opens every protected item once the PIN was entered, and stamps both unlocks', () => {
    const changed = vi.fn()
    const access = createProtectedAccess({ minutes: () => 5, now: () => NOW, openItem: () => null, flush: async () => {}, changed })
    expect(access.isLockedAway(item('a', 1))).toBe(true)
    access.unlocked()
    expect(access.isLockedAway(item('a', 1))).toBe(false)
    expect(changed).toHaveBeenCalledTimes(1)
    expect(sessionStorage.getItem(PIN_UNLOCKED_AT_KEY)).not.toBeNull()
    expect(sessionStorage.getItem('marrowleaf.appUnlockedAt')).not.toBeNull()
  })
})

describe('the stamp running out under an open protected item', () => {
  it('writes the pending edit before the item locks, checked every 5 s', async () => {
    vi.useFakeTimers({ now: NOW, toFake: ['setInterval', 'clearInterval', 'Date'] })
    stamp(NOW)
    const steps: string[] = []
    let release!: () => void
    const access = createProtectedAccess({
      minutes: () => 1,
      openItem: () => item('open', 1),
      flush: () => {
        steps.push(`flush while ${access.isLockedAway(item('open', 1)) ? 'locked' : 'open'}`)
        return new Promise<void>((resolve) => (release = resolve))
      },
      changed: () => steps.push(`changed to ${access.isLockedAway(item('open', 1)) ? 'locked' : 'open'}`),
    })
    const stop = access.start()
    await vi.advanceTimersByTimeAsync(STAMP_CHECK_MS * 11)
    expect(steps).toEqual([])
    await vi.advanceTimersByTimeAsync(STAMP_CHECK_MS)
    expect(steps).toEqual(['flush while open'])
    // Until the edit is written the item stays open (and further checks wait for the same flush).
    await vi.advanceTimersByTimeAsync(STAMP_CHECK_MS)
    expect(access.isLockedAway(item('open', 1))).toBe(false)
    release()
    await vi.waitFor(() => expect(steps).toEqual(['flush while open', 'changed to locked']))
    stop()
  })

  it('checks when the window gets the focus, and an unlock in another tab opens it again', async () => {
    stamp(NOW - 2 * 60_000)
    let now = NOW
    const changed = vi.fn()
    const flush = vi.fn(async () => {})
    const access = createProtectedAccess({ minutes: () => 5, now: () => now, openItem: () => item('open', 1), flush, changed })
    const stop = access.start()
    expect(access.isLockedAway(item('open', 1))).toBe(false)
    now = NOW + 4 * 60_000
    window.dispatchEvent(new Event('focus'))
    await vi.waitFor(() => expect(changed).toHaveBeenCalledTimes(1))
    expect(flush).toHaveBeenCalledTimes(1)
    expect(access.isLockedAway(item('open', 1))).toBe(true)
    stamp(now)
    window.dispatchEvent(new Event('focus'))
    await vi.waitFor(() => expect(changed).toHaveBeenCalledTimes(2))
    expect(access.isLockedAway(item('open', 1))).toBe(false)
    expect(flush).toHaveBeenCalledTimes(1)
    stop()
  })

  it('an open item that is not protected is not flushed when the stamp runs out', async () => {
    stamp(NOW)
    let now = NOW
    const flush = vi.fn(async () => {})
    const changed = vi.fn()
    const access = createProtectedAccess({ minutes: () => 1, now: () => now, openItem: () => item('plain', 0), flush, changed })
    now = NOW + 60_000
    await access.check()
    expect(flush).not.toHaveBeenCalled()
    expect(changed).toHaveBeenCalledTimes(1)
  })
})
