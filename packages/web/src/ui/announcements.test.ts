// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest'
import { DISMISSED_KEY, currentAnnouncement, dismissAnnouncement, dismissedAnnouncements } from './announcements'

afterEach(() => localStorage.clear())

describe('announcements', () => {
  it.each([
    ['nothing stored', null, []],
    ['a list of ids', '["a","oss-launch"]', ['a', 'oss-launch']],
    ['not JSON', '{oops', []],
    ['an object', '{"oss-launch":true}', []],
    ['a list with a number', '["a",1]', []],
  ])('reads %s', (_, stored, expected) => {
    if (stored !== null) localStorage.setItem(DISMISSED_KEY, stored)
    expect(dismissedAnnouncements()).toEqual(expected)
  })

  it('appends a dismissed id once', () => {
    dismissAnnouncement('oss-launch')
    dismissAnnouncement('oss-launch')
    expect(localStorage.getItem(DISMISSED_KEY)).toBe('["oss-launch"]')
  })

  it('shows the first record for the surface that is not dismissed', () => {
    expect(currentAnnouncement('app', [])?.id).toBe('oss-launch')
    expect(currentAnnouncement('site', [])?.id).toBe('oss-launch')
    expect(currentAnnouncement('app', ['oss-launch'])).toBeNull()
  })
})
