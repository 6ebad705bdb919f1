// @vitest-environment jsdom
// The sign-in generation: announcements compared by their leading number, stamps that move
// with sign-ins and sign-outs, and the live sign-in held while its stamp holds.
import { afterEach, describe, expect, it } from 'vitest'
import {
  announceSignOut,
  announcementNumber,
  bumpSignIn,
  hasLiveSignIn,
  holdLiveSignIn,
  isLiveSignIn,
  liveSignIn,
  onSignOutAnnounced,
  signInChanged,
  signInStamp,
  signOutAnnouncedSinceLoad,
} from './liveSignIn'

const PHRASE = 'legal winner thank year wave sausage worth useful legal winner thank yellow'
const stops: (() => void)[] = []
afterEach(() => stops.splice(0).forEach((s) => s()))

function otherTab(value: string) {
  window.dispatchEvent(new StorageEvent('storage', { key: 'marrowleaf.signedOut', newValue: value }))
}

describe('announcements', () => {
  it('reads the leading number of a value', () => {
    const cases: [string | null, number][] = [
      ['1700000000000.abc', 1700000000000],
      ['42', 42],
      ['x.1', 0],
      ['', 0],
      [null, 0],
      ['-5.a', 0],
    ]
    for (const [value, n] of cases) expect(announcementNumber(value), String(value)).toBe(n)
  })

  it('announces ever larger values, even within one millisecond, and writes and posts each', async () => {
    const heard: string[] = []
    const other = new BroadcastChannel('marrowleaf.signedOut')
    other.onmessage = (e) => heard.push(e.data)
    const values = [announceSignOut(), announceSignOut(), announceSignOut()]
    const numbers = values.map(announcementNumber)
    expect(numbers[1]).toBeGreaterThan(numbers[0])
    expect(numbers[2]).toBeGreaterThan(numbers[1])
    expect(values.every((v) => /^\d+\.[0-9a-z]+$/.test(v))).toBe(true)
    expect(localStorage.getItem('marrowleaf.signedOut')).toBe(values[2])
    await expect.poll(() => heard).toEqual(values)
    other.close()
    expect(signOutAnnouncedSinceLoad()).toBe(true)
  })

  it('lets the largest announcement win: an older one heard later moves nothing', () => {
    const latest = announcementNumber(announceSignOut())
    const seen: string[] = []
    stops.push(onSignOutAnnounced((v) => seen.push(v)))
    const stamp = signInStamp()
    const table: [number, boolean][] = [
      [latest - 10, false], // older: the stamp holds
      [latest, false], // the same
      [latest + 5, true], // newer: the stamp moves
    ]
    let current = stamp
    for (const [n, moves] of table) {
      otherTab(`${n}.x`)
      expect(signInChanged(current), String(n)).toBe(moves)
      current = signInStamp()
    }
    expect(seen).toHaveLength(3)
    otherTab('not-an-announcement')
    expect(seen).toHaveLength(3)
  })
})

describe('the live sign-in', () => {
  it('holds the phrase while its stamp holds, in any spacing and case, and ends with a sign-out', () => {
    holdLiveSignIn(PHRASE, signInStamp())
    expect(hasLiveSignIn()).toBe(true)
    expect(isLiveSignIn(`  ${PHRASE.toUpperCase()} `)).toBe(true)
    expect(isLiveSignIn('zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong')).toBe(false)
    const before = liveSignIn()
    expect(before?.phrase).toBe(PHRASE)
    bumpSignIn()
    expect(hasLiveSignIn()).toBe(false)
    expect(liveSignIn()).toBeNull()

    holdLiveSignIn(PHRASE, signInStamp())
    expect(liveSignIn()!.generation).not.toBe(before!.generation)
    otherTab(`${Date.now() + 60_000}.later`)
    expect(isLiveSignIn(PHRASE)).toBe(false)
  })

  it('does not hold a sign-in whose stamp already moved', () => {
    const stale = signInStamp()
    bumpSignIn()
    holdLiveSignIn(PHRASE, stale)
    expect(hasLiveSignIn()).toBe(false)
  })
})
