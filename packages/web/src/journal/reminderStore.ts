// What the reminders keep on this device: the fired and snoozed keys (so a reminder rings
// once across restarts and windows), today's unseen alerts, the medication doses that
// remind, the check-in time and the locked form of the list for the lock screen.
import { useSyncExternalStore } from 'react'
import { localDay } from '@/i18n/intlFormat'
import { demoKey } from '@/lib/demo'
import { readPref, removePref, writePref } from '@/lib/localPrefs'

/** The window event that opens the reminder settings (the schedule page's link). */
export const REMINDER_SETTINGS_EVENT = 'ml:reminder-settings'

export const FIRED_KEY = 'marrowleaf.reminderFired'
export const SNOOZES_KEY = 'marrowleaf.reminderSnoozes'
export const UNSEEN_KEY = 'marrowleaf.calendarUnseenAlerts'
export const MEDICATION_REMINDERS_KEY = 'marrowleaf.medicationReminders'
export const ASKED_KEY = 'marrowleaf.reminderAsked'
export const CHECK_IN_REMINDER_KEY = 'marrowleaf.checkInReminder'
export const LOCKED_LIST_KEY = 'marrowleaf.reminderLockedList'

export const FIRED_KEEP_MS = 172_800_000
export const SNOOZE_KEEP_MS = 86_400_000
export const SNOOZE_MS = 600_000

function readObject(key: string): Record<string, unknown> {
  try {
    const v: unknown = JSON.parse(readPref(demoKey(key)) ?? '{}')
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {}
  } catch {
    return {}
  }
}

function numbersOf(o: Record<string, unknown>, keep: (at: number) => boolean): Record<string, number> {
  const out: Record<string, number> = {}
  for (const [k, v] of Object.entries(o)) if (typeof v === 'number' && Number.isFinite(v) && keep(v)) out[k] = v
  return out
}

/** Key → when it fired, the last two days only. */
export function readFired(now: number): Record<string, number> {
  return numbersOf(readObject(FIRED_KEY), (at) => at > now - FIRED_KEEP_MS)
}

export function recordFired(key: string, now: number): void {
  writePref(demoKey(FIRED_KEY), JSON.stringify({ ...readFired(now), [key]: now }))
}

/** Key → the time it is snoozed to; those of more than a day ago are left out. */
export function readSnoozes(now: number): Record<string, number> {
  return numbersOf(readObject(SNOOZES_KEY), (at) => at > now - SNOOZE_KEEP_MS)
}

/** Snoozes a reminder for 10 minutes; answers the new time. */
export function snoozeReminder(key: string, now: number): number {
  const at = now + SNOOZE_MS
  writePref(demoKey(SNOOZES_KEY), JSON.stringify({ ...readSnoozes(now), [key]: at }))
  return at
}

const unseenListeners = new Set<() => void>()

export function readUnseen(now: number): string[] {
  const o = readObject(UNSEEN_KEY)
  if (o.day !== localDay(now) || !Array.isArray(o.ids)) return []
  return o.ids.filter((id): id is string => typeof id === 'string')
}

function writeUnseen(ids: string[], now: number): void {
  writePref(demoKey(UNSEEN_KEY), JSON.stringify({ day: localDay(now), ids }))
  for (const l of unseenListeners) l()
}

export function markAlertUnseen(itemId: string, now = Date.now()): void {
  const ids = readUnseen(now)
  if (!ids.includes(itemId)) writeUnseen([...ids, itemId], now)
}

export function markAlertSeen(itemId: string, now = Date.now()): void {
  const ids = readUnseen(now)
  if (ids.includes(itemId)) writeUnseen(ids.filter((id) => id !== itemId), now)
}

export function onUnseenChange(listener: () => void): () => void {
  unseenListeners.add(listener)
  return () => unseenListeners.delete(listener)
}

let medicationMemory: string[] | null = null

export function readMedicationReminders(): string[] {
  try {
    const v: unknown = JSON.parse(readPref(demoKey(MEDICATION_REMINDERS_KEY)) ?? 'null')
    if (Array.isArray(v)) return v.filter((id): id is string => typeof id === 'string')
  } catch {
    /* read as empty */
  }
  return medicationMemory ?? []
}

export function setMedicationReminder(id: string, on: boolean): string[] {
  const ids = readMedicationReminders().filter((x) => x !== id)
  if (on) ids.push(id)
  medicationMemory = ids
  writePref(demoKey(MEDICATION_REMINDERS_KEY), JSON.stringify(ids))
  return ids
}

let checkInMemory: string | null | undefined

export function readCheckInReminder(): string | null {
  const v = readPref(demoKey(CHECK_IN_REMINDER_KEY))
  if (v !== null && /^([01]\d|2[0-3]):[0-5]\d$/.test(v)) return v
  return checkInMemory ?? null
}

export function setCheckInReminder(time: string | null): void {
  checkInMemory = time
  if (time === null) removePref(demoKey(CHECK_IN_REMINDER_KEY))
  else writePref(demoKey(CHECK_IN_REMINDER_KEY), time)
}

/** What the lock screen may ring: keys, times and the plain texts, never titles. */
export interface LockedReminder {
  key: string
  nid: number
  itemId: string
  occurrence: string
  at: number
  title: string
  body: string
}

export function writeLockedList(list: readonly LockedReminder[]): void {
  writePref(demoKey(LOCKED_LIST_KEY), JSON.stringify(list))
}

export function readLockedList(): LockedReminder[] {
  try {
    const v: unknown = JSON.parse(readPref(demoKey(LOCKED_LIST_KEY)) ?? '[]')
    if (!Array.isArray(v)) return []
    return v.filter(
      (r): r is LockedReminder =>
        !!r && typeof r.key === 'string' && typeof r.at === 'number' && typeof r.nid === 'number' &&
        typeof r.title === 'string' && typeof r.body === 'string' && typeof r.itemId === 'string' && typeof r.occurrence === 'string',
    )
  } catch {
    return []
  }
}

/** Sign-out and the device wipe: nothing of the account's schedule stays behind. */
export function forgetLockedList(): void {
  removePref(LOCKED_LIST_KEY)
  removePref(LOCKED_LIST_KEY + '.demo')
}

/**
 * Sign-out and the device wipe: the fired and snoozed keys, the unseen alerts and the doses
 * that remind all name the account's items; the next account starts without them. The
 * check-in time is the device's own choice and stays.
 */
export function forgetAccountReminders(): void {
  forgetLockedList()
  for (const key of [FIRED_KEY, SNOOZES_KEY, UNSEEN_KEY, MEDICATION_REMINDERS_KEY]) {
    removePref(key)
    removePref(key + '.demo')
  }
  medicationMemory = null
  for (const l of unseenListeners) l()
}

// How far the pending list reaches, as the workspace last computed it (null: not full).
let through: string | null = null
const throughListeners = new Set<() => void>()

export function publishThrough(day: string | null): void {
  if (day === through) return
  through = day
  for (const l of throughListeners) l()
}

export const remindersThrough = (): string | null => through

export function onThroughChange(listener: () => void): () => void {
  throughListeners.add(listener)
  return () => throughListeners.delete(listener)
}

const unseenNow = () => readUnseen(Date.now()).length > 0

function watchUnseen(listener: () => void): () => void {
  const stop = onUnseenChange(listener)
  // Another window of the device rang or looked.
  const onStorage = (e: StorageEvent) => (e.key === null || e.key.startsWith(UNSEEN_KEY)) && listener()
  window.addEventListener('storage', onStorage)
  return () => {
    stop()
    window.removeEventListener('storage', onStorage)
  }
}

/** True while today's reminders that rang hold an item not looked at yet. */
export function useHasUnseenAlerts(): boolean {
  return useSyncExternalStore(watchUnseen, unseenNow, unseenNow)
}
