// @vitest-environment jsdom
// What another account taking the device over leaves behind.
import 'fake-indexeddb/auto'
import { beforeEach, describe, expect, it } from 'vitest'
import { keepDraft, KEPT_ROW, LEGACY_KEPT_KEY, STASH_KEY } from '@/store/draftStash'
import { LANGUAGE_KEY } from '@/i18n/i18n'
import { BOOT_NOTES_READ_KEY, bootNotesReadValue } from '@/store/bootRead'
import { kvGet, kvSet } from '@/store/db'
import { EMPTY_TABS, OPEN_TABS_KEY, readTabs, writeTabs } from '@/store/openTabs'
import { CLAIMS_DB, claimFiring } from '@/journal/reminderFire'
import {
  CHECK_IN_REMINDER_KEY, FIRED_KEY, LOCKED_LIST_KEY, MEDICATION_REMINDERS_KEY, SNOOZES_KEY, UNSEEN_KEY, markAlertUnseen, readMedicationReminders,
  setCheckInReminder, setMedicationReminder, snoozeReminder, writeLockedList,
} from '@/journal/reminderStore'
import { wipeAccountData } from './wipeAccountData'

const databaseNames = async () => (await indexedDB.databases()).map((d) => d.name)

beforeEach(() => {
  localStorage.clear()
  sessionStorage.clear()
})

describe('wiping the account data', () => {
  it('removes the drafts the previous account kept, so another account never recovers them', async () => {
    keepDraft('0b5e7c2a-4d4e-4f55-9a43-1c2b3d4e5f60', 'typed by the previous account')
    const kept = JSON.stringify({ noteId: 'n', body: 'kept by the previous account', at: new Date().toISOString() })
    localStorage.setItem(LEGACY_KEPT_KEY, kept)
    await kvSet(KEPT_ROW, kept)
    expect(localStorage.getItem(STASH_KEY)).toContain('typed by the previous account')
    await wipeAccountData()
    expect([localStorage.getItem(STASH_KEY), localStorage.getItem(LEGACY_KEPT_KEY), await kvGet(KEPT_ROW)]).toEqual([null, null, undefined])
  })

  it('closes the last account\'s tabs and forgets its start-up read, so the next one sees nothing of them', async () => {
    writeTabs({ ids: ['a', 'b'], pinned: ['a'] })
    sessionStorage.setItem(OPEN_TABS_KEY, JSON.stringify({ ids: ['c'], pinned: [] }))
    localStorage.setItem(LANGUAGE_KEY, 'de')
    await wipeAccountData()
    expect(readTabs()).toEqual(EMPTY_TABS)
    expect([localStorage.getItem(OPEN_TABS_KEY), sessionStorage.getItem(OPEN_TABS_KEY)]).toEqual([null, null])
    // So does the start-up's read, which names when one of its notes changed.
    localStorage.setItem(BOOT_NOTES_READ_KEY, bootNotesReadValue('2026-12-01T10:00:00.000Z'))
    await wipeAccountData()
    expect(localStorage.getItem(BOOT_NOTES_READ_KEY)).toBeNull()
    // Device-wide choices stay.
    expect(localStorage.getItem(LANGUAGE_KEY)).toBe('de')
  })

  it('drops the reminder claims and the lock screen\'s list, which name the last account\'s items', async () => {
    const now = Date.now()
    expect(await claimFiring('item-1|2026-12-18|b0', now, now)).toBe(true)
    writeLockedList([{ key: 'item-1|2026-12-18|b0', nid: 7, itemId: 'item-1', occurrence: '2026-12-18', at: now, title: 'Reminder', body: '10:00' }])
    snoozeReminder('item-1|2026-12-18|b0', now)
    markAlertUnseen('item-1', now)
    setMedicationReminder('med-1', true)
    setCheckInReminder('20:00')
    expect(await databaseNames()).toContain(CLAIMS_DB)
    await wipeAccountData()
    expect(await databaseNames()).not.toContain(CLAIMS_DB)
    for (const key of [LOCKED_LIST_KEY, FIRED_KEY, SNOOZES_KEY, UNSEEN_KEY, MEDICATION_REMINDERS_KEY]) expect(localStorage.getItem(key), key).toBeNull()
    expect(readMedicationReminders()).toEqual([])
    // The device's check-in time is no account's.
    expect(localStorage.getItem(CHECK_IN_REMINDER_KEY)).toBe('20:00')
    // A new account's firing of the same key is not taken for one already made.
    localStorage.clear()
    expect(await claimFiring('item-1|2026-12-18|b0', now, now)).toBe(true)
  })
})
