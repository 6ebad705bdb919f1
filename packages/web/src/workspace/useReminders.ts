// The reminder controller of the workspace: the items' schedules become reminder sources, the
// loop rings them at their time with a toast and a system notification, and the lock screen
// gets the list's locked form. Firing holds a Web Lock, so two windows ring a reminder once.
import { useEffect, useMemo, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { formatDate, formatDay, localDay } from '@/i18n/intlFormat'
import { CHECK_IN_ID, isMedicationId, reminderCache, type PendingReminder, type ReminderSource, type ReminderTexts } from '@/journal/reminders'
import { startReminderLoop } from '@/journal/reminderLoop'
import { markAlertUnseen, publishThrough, readFired, readSnoozes, snoozeReminder, writeLockedList } from '@/journal/reminderStore'
import { scheduleOf } from '@/journal/schedule'
import { onNotificationAction, registerActionTypes } from '@/native/notification'
import { REMINDER_ACTION_TYPE, claimFiring, notify } from '@/journal/reminderFire'
import { isDesktop } from '@/native/bridge'
import { birthdayOf, parseContactBody } from '@/store/bodies/contactBody'
import type { NoteRecord } from '@/store/notesRepo'
import type { CalendarPrefs } from '@/store/userSettingsShape'
import { entryDay, itemTitle, typeOf } from '@/ui/notesViewUtils'


export interface ReminderInputs {
  items: readonly NoteRecord[]
  loaded: boolean
  folderName: (folderId: string | null | undefined) => string | undefined
  calendar: CalendarPrefs
  appLock: boolean
  /** Protected items whose titles never show. */
  gated: (item: NoteRecord) => boolean
  extraSources?: readonly ReminderSource[]
  onOpen: (itemId: string, occurrence: string) => void
  /** Under the app lock only the window comes back. */
  locked: () => boolean
}

const birthdays = new Map<string, { body: string; birthday: { month: number; day: number } | null }>()

function birthdayOfRow(row: NoteRecord): { month: number; day: number } | null {
  const kept = birthdays.get(row.id)
  if (kept && kept.body === row.body) return kept.birthday
  const birthday = birthdayOf(parseContactBody(row.body))
  birthdays.set(row.id, { body: row.body, birthday })
  return birthday
}

/** One source per live item with alerts (a contact's birthday with the birthday alert). */
export function reminderSources(rows: readonly NoteRecord[], inputs: Pick<ReminderInputs, 'folderName' | 'calendar' | 'gated'>): ReminderSource[] {
  const out: ReminderSource[] = []
  const today = localDay(Date.now())
  for (const row of rows) {
    if (row.deleted || row.trashed || row.archived) continue
    const type = typeOf(row)
    const gated = inputs.gated(row)
    if (type === 'contact') {
      const alert = inputs.calendar.alertBirthday
      if (!alert || gated) continue
      const birthday = birthdayOfRow(row)
      if (birthday) out.push({ id: row.id, schedule: { day: today, alerts: [alert] }, title: itemTitle(row, false), folder: inputs.folderName(row.folderId), gated, birthday })
      continue
    }
    const schedule = scheduleOf(row.trackers, type, type === 'journal' ? entryDay(row) : undefined)
    if (!schedule?.alerts?.length) continue
    out.push({
      id: row.id,
      schedule,
      title: gated ? '' : itemTitle(row, false),
      ...(gated ? {} : { folder: inputs.folderName(row.folderId) }),
      gated,
    })
  }
  return out
}

export function useReminderTexts(): ReminderTexts & { language: string } {
  const { t, i18n } = useTranslation(['shell', 'common'])
  return useMemo(
    () => ({
      language: i18n.language,
      reminder: t('shell:alerts.reminder'),
      untitled: t('common:state.untitled'),
      checkIn: t('shell:checkIn.prompt'),
      medication: t('shell:alerts.medication'),
      when: (at, { timed, today }) =>
        timed ? formatDate(at, today ? 'time' : 'row') : today ? formatDate(at, 'weekday') : formatDay(localDay(at), 'date'),
      time: (at) => formatDate(at, 'time'),
    }),
    [t, i18n.language],
  )
}

export interface RingingReminder {
  key: string
  itemId: string
  occurrence: string
  title: string
  body: string
}

/** The controller; answers the reminder the toast shows and its controls. */
export function useReminders(inputs: ReminderInputs): {
  ringing: RingingReminder | null
  open: () => void
  snooze: () => void
  dismiss: () => void
  through: number | null
} {
  const { t } = useTranslation('shell')
  const texts = useReminderTexts()
  const [ringing, setRinging] = useState<RingingReminder | null>(null)
  const [last, setLast] = useState<number | null>(null)
  const latest = useRef(inputs)
  latest.current = inputs
  const cache = useMemo(() => reminderCache(), [])
  const sources = useMemo(
    () => [...reminderSources(inputs.items, inputs), ...(inputs.extraSources ?? [])],
    // The sources' signature decides in the cache whether anything is computed again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [inputs.items, inputs.calendar, inputs.extraSources],
  )
  const loop = useRef<{ recompute: () => void } | null>(null)
  const sourcesRef = useRef(sources)
  sourcesRef.current = sources
  const textsRef = useRef(texts)
  textsRef.current = texts

  // The notification's buttons, in the current language.
  useEffect(() => {
    if (!isDesktop()) return
    void registerActionTypes([
      { id: REMINDER_ACTION_TYPE, actions: [{ id: 'open', title: t('contacts.open') }, { id: 'snooze', title: t('alerts.snooze') }] },
    ]).catch(() => {})
  }, [t])

  useEffect(() => {
    if (!isDesktop()) return
    let stop: (() => void) | null = null
    let gone = false
    void onNotificationAction((a) => {
      if (a.actionTypeId !== REMINDER_ACTION_TYPE) return
      const key = typeof a.extra.key === 'string' ? a.extra.key : null
      const itemId = typeof a.extra.itemId === 'string' ? a.extra.itemId : null
      const occurrence = typeof a.extra.occurrence === 'string' ? a.extra.occurrence : null
      if (a.actionId === 'snooze' && key) {
        snoozeReminder(key, Date.now())
        loop.current?.recompute()
      } else if ((a.actionId === 'open' || a.actionId === 'default') && itemId && occurrence && !latest.current.locked()) {
        latest.current.onOpen(itemId, occurrence)
      }
    }).then((un) => (gone ? un() : (stop = un)))
    return () => {
      gone = true
      stop?.()
    }
  }, [])

  useEffect(() => {
    if (!inputs.loaded) return
    const compute = (now: number) => {
      const { calendar, appLock } = latest.current
      const list = cache.get(sourcesRef.current, now, readSnoozes(now), textsRef.current, { titles: calendar.reminderTitles, appLock })
      writeLockedList(list.map((r) => ({ key: r.key, nid: r.nid, itemId: r.itemId, occurrence: r.occurrence, at: r.at, ...r.locked })))
      const last = list.length >= 64 ? list[list.length - 1].at : null
      setLast(last)
      publishThrough(last === null ? null : localDay(last))
      return list
    }
    const l = startReminderLoop<PendingReminder>({
      compute,
      firedAt: (key) => readFired(Date.now())[key],
      fire: async (r, now, quiet) => {
        if (!(await claimFiring(r.key, r.at, now))) return
        if (r.itemId !== CHECK_IN_ID && !isMedicationId(r.itemId)) markAlertUnseen(r.itemId, now)
        // Past the burst limit the calendar's unseen mark is all that tells of it.
        if (quiet) return
        setRinging({ key: r.key, itemId: r.itemId, occurrence: r.occurrence, title: r.title, body: r.body })
        await notify(r)
      },
    })
    loop.current = l
    const onVisible = () => document.visibilityState === 'visible' && l.recompute()
    document.addEventListener('visibilitychange', onVisible)
    return () => {
      document.removeEventListener('visibilitychange', onVisible)
      l.stop()
      loop.current = null
    }
  }, [inputs.loaded, cache])

  useEffect(() => loop.current?.recompute(), [sources, inputs.calendar.reminderTitles, inputs.appLock, texts])

  return {
    ringing,
    through: last,
    open: () => {
      if (!ringing) return
      latest.current.onOpen(ringing.itemId, ringing.occurrence)
      setRinging(null)
    },
    snooze: () => {
      if (!ringing) return
      snoozeReminder(ringing.key, Date.now())
      setRinging(null)
      loop.current?.recompute()
    },
    dismiss: () => setRinging(null),
  }
}
