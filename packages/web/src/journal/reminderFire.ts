// Ringing a reminder: once across windows (a Web Lock around the stored record), on the
// system through the notification plugin, and the lock screen's loop over the locked list.
import { useEffect, useState, useSyncExternalStore } from 'react'
import type { PendingReminder } from '@/journal/reminders'
import { startReminderLoop } from '@/journal/reminderLoop'
import {
  ASKED_KEY, onThroughChange, readFired, readLockedList, readSnoozes, recordFired, remindersThrough, snoozeReminder, type LockedReminder,
} from '@/journal/reminderStore'
import { isDesktop } from '@/native/bridge'
import { invoke } from '@/native/core'
import { onNotificationAction, requestPermission, sendNotification, type NotificationAction } from '@/native/notification'
import { deleteDatabaseWithin } from '@/lib/deleteDatabase'
import { writePref } from '@/lib/localPrefs'

export const FIRE_LOCK = 'ml-reminder-fire'
export const REMINDER_ACTION_TYPE = 'reminder'

export const CLAIMS_DB = 'marrowleaf-reminder-claims'

/**
 * The claim of a firing in IndexedDB, whose writes every window of the device sees at once
 * (localStorage reaches the other windows' processes later). Null when it cannot be opened.
 */
async function claimInDb(key: string, at: number, now: number): Promise<boolean | null> {
  if (typeof indexedDB === 'undefined') return null
  try {
    const db = await new Promise<IDBDatabase>((resolve, reject) => {
      const r = indexedDB.open(CLAIMS_DB, 1)
      r.onupgradeneeded = () => r.result.createObjectStore('fired')
      r.onsuccess = () => resolve(r.result)
      r.onerror = () => reject(r.error)
    })
    try {
      return await new Promise<boolean>((resolve, reject) => {
        const tx = db.transaction('fired', 'readwrite')
        const store = tx.objectStore('fired')
        let mine = false
        const got = store.get(key)
        got.onsuccess = () => {
          const fired = got.result as number | undefined
          if (fired !== undefined && fired >= at - 60_000) return
          mine = true
          store.put(now, key)
          // Claims older than two days are of no use any more.
          store.openCursor().onsuccess = function () {
            const c = this.result
            if (!c) return
            if (typeof c.value === 'number' && c.value < now - 172_800_000) c.delete()
            c.continue()
          }
        }
        tx.oncomplete = () => resolve(mine)
        tx.onerror = () => reject(tx.error)
      })
    } finally {
      db.close()
    }
  } catch {
    return null
  }
}

/** Sign-out and the device wipe: the claims name the account's items. */
export function forgetReminderClaims(): Promise<void> {
  return deleteDatabaseWithin(CLAIMS_DB)
}

/** Fires under the lock, re-reading the records inside it; false when another window fired it. */
export async function claimFiring(key: string, at: number, now: number): Promise<boolean> {
  const claim = async () => {
    const fired = readFired(now)[key]
    if (fired !== undefined && fired >= at - 60_000) return false
    const db = await claimInDb(key, at, now)
    if (db === false) return false
    recordFired(key, now)
    return true
  }
  const locks = typeof navigator !== 'undefined' ? navigator.locks : undefined
  if (!locks) return claim()
  return locks.request(FIRE_LOCK, claim)
}

/** Rings a reminder on the system: with its actions, never its extra on the wire. */
export async function notify(r: Pick<PendingReminder, 'key' | 'nid' | 'itemId' | 'occurrence' | 'title' | 'body'>): Promise<void> {
  // Asked afresh: the page's stored permission is that of its load, and a server started after
  // the application (an autostart at login) would otherwise never be used.
  if ((await invoke<boolean | null>('plugin:notification|is_permission_granted').catch(() => null)) !== true) return
  sendNotification({
    title: r.title,
    body: r.body,
    id: r.nid,
    actionTypeId: REMINDER_ACTION_TYPE,
    extra: { key: r.key, itemId: r.itemId, occurrence: r.occurrence },
  })
}


/**
 * The loop while the app lock holds: the list the workspace left, its plain texts, the stored
 * fired times only. No toast. Answers the stop function.
 */
export function ringWhileLocked(
  list: () => readonly LockedReminder[] = readLockedList,
  actions: (handler: (a: NotificationAction) => void) => Promise<() => void> = onNotificationAction,
): () => void {
  const loop = startReminderLoop<LockedReminder>({
    compute: (now) => {
      // A snooze made on the lock screen's own bubbles moves its entry.
      const snoozes = readSnoozes(now)
      return list()
        .map((r) => (snoozes[r.key] !== undefined ? { ...r, at: snoozes[r.key] } : r))
        .filter((r) => r.at >= now - 60_000)
        .sort((a, b) => a.at - b.at || (a.key < b.key ? -1 : 1))
    },
    firedAt: (key) => readFired(Date.now())[key],
    fire: async (r, now, quiet) => {
      if ((await claimFiring(r.key, r.at, now)) && !quiet) await notify(r)
    },
  })
  // Only "snooze" acts here: "open" brings the window back, which the host does itself.
  let gone = false
  let unlisten: (() => void) | null = null
  if (isDesktop())
    void actions((a) => {
      if (a.actionTypeId !== REMINDER_ACTION_TYPE || a.actionId !== 'snooze' || typeof a.extra.key !== 'string') return
      snoozeReminder(a.extra.key, Date.now())
      loop.recompute()
    }).then(
      (un) => (gone ? un() : (unlisten = un)),
      () => {},
    )
  return () => {
    gone = true
    unlisten?.()
    loop.stop()
  }
}

export type ReminderPermission = 'granted' | 'denied' | 'prompt'

const permissionOf = (answer: unknown): ReminderPermission => (answer === true ? 'granted' : answer === false ? 'denied' : 'prompt')

/** Asks the host whether notifications reach a server: at first use and whenever the page shows. */
export function useReminderPermission(): ReminderPermission {
  const [state, setState] = useState<ReminderPermission>('prompt')
  useEffect(() => {
    let live = true
    const ask = () =>
      void invoke<boolean | null>('plugin:notification|is_permission_granted').then(
        (answer) => live && setState(permissionOf(answer)),
        () => live && setState('prompt'),
      )
    ask()
    const onVisible = () => document.visibilityState === 'visible' && ask()
    document.addEventListener('visibilitychange', onVisible)
    return () => {
      live = false
      document.removeEventListener('visibilitychange', onVisible)
    }
  }, [])
  return state
}

export async function askReminderPermission(): Promise<ReminderPermission> {
  writePref(ASKED_KEY, '1')
  await requestPermission().catch(() => null)
  return permissionOf(await invoke<boolean | null>('plugin:notification|is_permission_granted').catch(() => null))
}

/** How far the pending reminders are complete, as the workspace computed it. */
export function useRemindersThrough(): string | null {
  return useSyncExternalStore(onThroughChange, remindersThrough, remindersThrough)
}
