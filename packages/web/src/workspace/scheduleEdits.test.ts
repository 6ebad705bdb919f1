// @vitest-environment jsdom
// Schedule changes of the workspace on the real repository.
import 'fake-indexeddb/auto'
import { describe, expect, it } from 'vitest'
import { createNote, getNote, listNotes, updateNote } from '@/store/notesRepo'
import { updateSettings } from '@/store/userSettings'
import { localDay } from '@/i18n/intlFormat'
import { journalTitle, dayAtNoon } from '@/ui/notesViewUtils'
import { addDays } from '@/journal/schedule'
import { createWorkspaceStore } from './workspaceStore'
import { useSealedStore } from '@/test/sealedStore'

useSealedStore()

const TITLES = { format: 'long', suffix: '', pattern: '', locale: 'en' }

async function workspace() {
  const store = createWorkspaceStore({ journalTitleSettings: () => TITLES })
  await store.refresh()
  return store
}

async function item(type: string, trackers: Record<string, unknown> = {}, title = 'Item') {
  const row = await createNote(title, 'body', [], false, type as 'note', null, { counted: false })
  if (Object.keys(trackers).length) await updateNote(row.id, { trackers }, undefined, { edit: false })
  return (await getNote(row.id))!
}

const daily = { journalDate: '2027-06-01', time: '10:00', repeat: { every: 'day', interval: 1 } }

describe('schedule changes', () => {
  it('asks for a scope on an occurrence of a repeating item and ignores a day that is none', async () => {
    const series = await item('event', daily)
    const store = await workspace()
    expect(await store.applyScheduleChange(series.id, '2027-06-03', { time: '11:00' })).toBe('ask')
    expect(await store.applyScheduleChange(series.id, '2027-05-01', { time: '11:00' }, 'all')).toBe('ignored')
    expect((await getNote(series.id))!.trackers).toMatchObject({ time: '10:00' })
  })

  it('"this occurrence" on the third day leaves one skip and one detached event', async () => {
    const series = await item('event', daily)
    const store = await workspace()
    let told = 0
    store.onScheduleChange(() => told++)
    expect(await store.applyScheduleChange(series.id, '2027-06-03', { time: '11:00' }, 'this')).toBe('done')
    const after = (await getNote(series.id))!
    expect(after.trackers).toMatchObject({ journalDate: '2027-06-01', time: '10:00', repeat: { skip: ['2027-06-03'] } })
    expect(after.editedAt).toBe(series.editedAt)
    const copies = (await listNotes()).filter((n) => n.trackers?.detachedFrom === series.id)
    expect(copies).toHaveLength(1)
    expect(copies[0]).toMatchObject({ type: 'event', title: 'Item', body: 'body' })
    expect(copies[0].trackers).toMatchObject({ journalDate: '2027-06-03', time: '11:00' })
    expect(copies[0].trackers?.repeat).toBeUndefined()
    expect(told).toBe(1)
  })

  it('"this and following" splits the series, on its first day it changes the whole', async () => {
    const split = await item('event', daily)
    const whole = await item('event', daily)
    const store = await workspace()
    await store.applyScheduleChange(split.id, '2027-06-05', { time: '08:00' }, 'following')
    expect((await getNote(split.id))!.trackers).toMatchObject({ time: '10:00', repeat: { until: '2027-06-04' } })
    const rest = (await listNotes()).filter((n) => n.id !== split.id && n.id !== whole.id)
    expect(rest).toHaveLength(1)
    expect(rest[0].trackers).toMatchObject({ journalDate: '2027-06-05', time: '08:00', repeat: { every: 'day', interval: 1 } })

    await store.applyScheduleChange(whole.id, '2027-06-01', { time: '08:00' }, 'following')
    expect((await getNote(whole.id))!.trackers).toMatchObject({ journalDate: '2027-06-01', time: '08:00' })
    expect((await listNotes())).toHaveLength(3)
  })

  it.each(['this', 'following'] as const)('the part a "%s" edit splits off a protected series stays protected', async (scope) => {
    const series = await item('event', daily, 'Therapy')
    await updateNote(series.id, { pinProtected: 1, locked: 1 }, undefined, { edit: false })
    const open = await item('event', daily, 'Open')
    const store = await workspace()
    expect(await store.applyScheduleChange(series.id, '2027-06-03', { time: '11:00' }, scope)).toBe('done')
    expect(await store.applyScheduleChange(open.id, '2027-06-03', { time: '11:00' }, scope)).toBe('done')
    const parts = (await listNotes()).filter((n) => n.id !== series.id && n.id !== open.id)
    expect(parts.map((n) => [n.title, n.pinProtected, n.locked]).sort()).toEqual([['Open', 0, 0], ['Therapy', 1, 1]])
  })

  it('"all occurrences" moves the series by the days between the occurrence and the new day', async () => {
    const series = await item('event', daily)
    const store = await workspace()
    expect(await store.applyScheduleChange(series.id, '2027-06-03', { day: '2027-06-05' }, 'all')).toBe('done')
    expect((await getNote(series.id))!.trackers).toMatchObject({ journalDate: '2027-06-03' })
  })

  it('an item given its first day takes the default alerts, timed or all-day, unless it has some', async () => {
    await updateSettings((s) => ({ ...s, calendar: { ...s.calendar, alertTimed: 15, alertAllDay: { days: 1, at: '18:00' } } }))
    const timed = await item('note')
    const allDay = await item('task')
    const own = await item('note', { alerts: [{ before: 60 }] })
    const store = await workspace()
    await store.applyScheduleChange(timed.id, '2027-06-01', { day: '2027-06-01', time: '09:30' })
    await store.applyScheduleChange(allDay.id, '2027-06-01', { day: '2027-06-01' })
    await store.applyScheduleChange(own.id, '2027-06-01', { day: '2027-06-01' })
    expect((await getNote(timed.id))!.trackers).toMatchObject({ journalDate: '2027-06-01', time: '09:30', alerts: [{ before: 15 }] })
    expect((await getNote(allDay.id))!.trackers).toMatchObject({ journalDate: '2027-06-01', alerts: [{ days: 1, at: '18:00' }] })
    expect((await getNote(own.id))!.trackers).toMatchObject({ alerts: [{ before: 60 }] })
  })

  it('a journal entry moved before its creation is renamed and marked backfilled, and back again', async () => {
    const today = localDay(new Date())
    const title = journalTitle(dayAtNoon(today), TITLES.format, TITLES.suffix, TITLES.locale, TITLES.pattern)
    const entry = await item('journal', { journalDate: today }, title)
    const store = await workspace()
    const earlier = addDays(today, -3)
    await store.applyScheduleChange(entry.id, today, { shiftDays: -3 })
    let row = (await getNote(entry.id))!
    expect(row.trackers).toMatchObject({ journalDate: earlier, backfilled: true })
    expect(row.title).toBe(journalTitle(dayAtNoon(earlier), TITLES.format, TITLES.suffix, TITLES.locale, TITLES.pattern))
    await store.applyScheduleChange(entry.id, earlier, { day: today })
    row = (await getNote(entry.id))!
    expect(row.trackers?.backfilled).toBeUndefined()
    expect(row.title).toBe(title)
    // A title written by hand stays.
    await updateNote(entry.id, { title: 'My day' })
    await store.refresh()
    await store.applyScheduleChange(entry.id, today, { shiftDays: 1 })
    expect((await getNote(entry.id))!.title).toBe('My day')
  })

  it('dropping on a day: repeating items stay, scheduled ones shift, unscheduled ones get the day and time', async () => {
    const series = await item('event', daily)
    const scheduled = await item('task', { journalDate: '2027-06-01', dateEnd: '2027-06-02' })
    const plain = await item('note')
    const store = await workspace()
    expect(await store.dropOnDay([series.id, scheduled.id, plain.id], '2027-06-10', '14:00')).toBe(2)
    expect((await getNote(series.id))!.trackers).toEqual(series.trackers)
    expect((await getNote(scheduled.id))!.trackers).toMatchObject({ journalDate: '2027-06-10', dateEnd: '2027-06-11', time: '14:00' })
    expect((await getNote(plain.id))!.trackers).toMatchObject({ journalDate: '2027-06-10', time: '14:00' })
  })
})
