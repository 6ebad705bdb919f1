import { describe, expect, it } from 'vitest'
import { computeReminders, localMoment, type ReminderTexts } from '@/journal/reminders'
import type { NoteRecord } from '@/store/notesRepo'
import type { CalendarPrefs } from '@/store/userSettingsShape'
import { reminderSources } from './useReminders'

const texts: ReminderTexts = {
  reminder: 'Reminder', untitled: 'Untitled', checkIn: 'Check in', medication: 'Medication',
  when: () => '10:00', time: () => '10:00',
}
const row = (id: string, more: Partial<NoteRecord> = {}): NoteRecord =>
  ({
    id, title: `Secret ${id}`, body: `body of ${id}`, type: 'task', folderId: 'f1', deleted: 0, trashed: 0, archived: 0, pinProtected: 0,
    trackers: { journalDate: '2027-06-01', time: '10:00', alerts: [{ before: 0 }] },
    ...more,
  }) as unknown as NoteRecord
const calendar = { alertBirthday: null, reminderTitles: true } as unknown as CalendarPrefs

describe('reminder sources of the items', () => {
  const lockedAway = new Set(['away'])
  const sources = reminderSources(
    [
      row('open'), row('pin', { pinProtected: 1 }), row('away', { pinProtected: 1 }),
      row('deleted', { deleted: 1 }), row('trashed', { trashed: 1 }), row('archived', { archived: 1 }),
    ],
    { folderName: () => 'Private folder', calendar, gated: (r) => r.pinProtected === 1 || lockedAway.has(r.id) },
  )

  it('leaves out deleted, trashed and archived items', () => {
    expect(sources.map((s) => s.id)).toEqual(['open', 'pin', 'away'])
  })

  it('never hands the title, folder or body of a protected item to a notification, even with titles on', () => {
    const list = computeReminders(sources, localMoment('2027-06-01', '09:00'), {}, texts, { titles: true, appLock: false })
    const byId = Object.fromEntries(list.map((r) => [r.itemId, r]))
    expect(byId.open).toMatchObject({ title: 'Secret open', body: '10:00 · Private folder' })
    for (const id of ['pin', 'away']) {
      expect(byId[id]).toMatchObject({ title: 'Reminder', body: '10:00', plain: true, locked: { title: 'Reminder', body: '10:00' } })
      expect(JSON.stringify(byId[id])).not.toMatch(/Secret|body of|Private/)
    }
  })
})
