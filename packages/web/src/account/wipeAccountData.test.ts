// @vitest-environment jsdom
// What another account taking the device over leaves behind.
import 'fake-indexeddb/auto'
import { beforeEach, describe, expect, it } from 'vitest'
import { LANGUAGE_KEY } from '@/i18n/i18n'
import { EMPTY_TABS, OPEN_TABS_KEY, readTabs, writeTabs } from '@/workspace/openTabs'
import { wipeAccountData } from './wipeAccountData'

beforeEach(() => {
  localStorage.clear()
  sessionStorage.clear()
})

describe('wiping the account data', () => {
  it('closes the last account\'s tabs, so the next one sees no strip of items it does not have', async () => {
    writeTabs({ ids: ['a', 'b'], pinned: ['a'] })
    sessionStorage.setItem(OPEN_TABS_KEY, JSON.stringify({ ids: ['c'], pinned: [] }))
    localStorage.setItem(LANGUAGE_KEY, 'de')
    await wipeAccountData()
    expect(readTabs()).toEqual(EMPTY_TABS)
    expect([localStorage.getItem(OPEN_TABS_KEY), sessionStorage.getItem(OPEN_TABS_KEY)]).toEqual([null, null])
    // Device-wide choices stay.
    expect(localStorage.getItem(LANGUAGE_KEY)).toBe('de')
  })
})
