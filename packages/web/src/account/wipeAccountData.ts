// Every record of this device that belongs to the account whose data it holds, removed when
// another account takes the device over. Device-wide choices (language, zoom, tray, the trust
// flag, the device secret) stay.
import { clearDrafts } from '@/store/draftStash'
import { demoKey } from '@/lib/demo'
import { clearLocalNotes, clearTombstoneState } from '@/store/notesRepo'
import { BOOT_NOTES_READ_KEY } from '@/store/bootRead'
import { removePref } from '@/lib/localPrefs'
import { clearSettings } from '@/store/userSettings'
import { BIO_RECORD_KEYS } from '@/security/staleUnlockRecords'
import { clearBiometric } from '@/security/biometric'
import { LOCAL_WRAP_KEYS, PIN_FAIL_COUNT_KEY, PIN_LOCKED_UNTIL_KEY, VERIFIER_KEYS } from '@/security/pinRecords'
import { SYNC_CURSOR_KEY } from './syncControl'
import { clearSyncFaults } from './syncFaults'
import { OPEN_TABS_KEY } from '@/store/openTabs'
import { clearSyncLog } from './authStorage'
import { clearAccountFlags } from './accountFlags'
import { forgetAccountReminders } from '@/journal/reminderStore'
import { forgetReminderClaims } from '@/journal/reminderFire'

/** The settings window's cache of the device list and quota. */
export const PANEL_CACHE_KEY = 'marrowleaf.panelcache'
/** The last verification of this device against the server (a per-account view record). */
export const VERIFY_STAMP_KEY = 'marrowleaf.verifyStamp'
/** The colour themes the account chose, its own themes among them. */
const APPEARANCE_KEYS = ['marrowleaf.colorTheme', 'marrowleaf.colorTheme.light', 'marrowleaf.colorTheme.dark', 'marrowleaf.customTheme.light', 'marrowleaf.customTheme.dark']

/** Records of the PIN and biometric unlock (in both storages). */
export const UNLOCK_RECORD_KEYS = [
  ...Object.values(LOCAL_WRAP_KEYS),
  ...Object.values(VERIFIER_KEYS),
  PIN_FAIL_COUNT_KEY,
  PIN_LOCKED_UNTIL_KEY,
  ...BIO_RECORD_KEYS,
]

export function removeEverywhere(key: string): void {
  for (const store of [() => localStorage, () => sessionStorage]) {
    try {
      store().removeItem(key)
    } catch {
      /* storage refused */
    }
  }
}

export async function wipeAccountData(): Promise<void> {
  await clearLocalNotes()
  clearSettings()
  await clearAccountFlags()
  for (const key of [PANEL_CACHE_KEY, VERIFY_STAMP_KEY, ...APPEARANCE_KEYS]) removePref(demoKey(key))
  // The enrolment's native key goes with it: a key file left behind would outlive the account.
  clearBiometric()
  for (const key of UNLOCK_RECORD_KEYS) removeEverywhere(demoKey(key))
  clearTombstoneState()
  removeEverywhere(demoKey(SYNC_CURSOR_KEY))
  // The tabs name the last account's items; the start-up's choice of read, a time of one.
  removeEverywhere(OPEN_TABS_KEY)
  removePref(BOOT_NOTES_READ_KEY)
  clearSyncFaults()
  clearSyncLog()
  // The reminders' records and the lock screen's list name the last account's schedule.
  forgetAccountReminders()
  await forgetReminderClaims()
  await clearDrafts()
}
