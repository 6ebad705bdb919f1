// The reminders benchmark page: builds the reminder sources of a large account and times
// the pending list's recompute.
import { computeReminders, type ReminderSource, type ReminderTexts } from '@/journal/reminders'
import { addDays } from '@/journal/schedule'
import { medicationReminderSources } from '@/store/medicationDoses'
import type { Medication } from '@/store/trackers'

const texts: ReminderTexts = {
  reminder: 'Reminder', untitled: 'Untitled', checkIn: 'How are you today?', medication: 'Medication reminder',
  when: (at, { timed }) => new Date(at).toLocaleString('en-US', timed ? { hour: 'numeric', minute: '2-digit' } : { weekday: 'long' }),
  time: (at) => new Date(at).toLocaleTimeString('en-US', { hour: 'numeric', minute: '2-digit' }),
}

function sources(today: string): ReminderSource[] {
  const out: ReminderSource[] = []
  const pad = (n: number) => String(n).padStart(2, '0')
  for (let i = 0; i < 10_000; i++) {
    const day = addDays(today, (i % 500) - 100)
    out.push({ id: `n${i}`, schedule: { day, time: `${pad(8 + (i % 12))}:${pad((i * 7) % 60)}`, alerts: [{ before: 10 }] }, title: `Item ${i}`, folder: 'Work', gated: false })
  }
  const rules = [
    { every: 'day', interval: 1 },
    { every: 'week', interval: 1, weekdays: [1, 3, 5] },
    { every: 'week', interval: 2 },
    { every: 'month', interval: 1, monthly: 'weekday', nth: 2 },
    { every: 'year', interval: 1 },
  ] as const
  for (let i = 0; i < 500; i++)
    out.push({
      id: `r${i}`,
      schedule: { day: addDays(today, -(i % 300)), time: `${pad(7 + (i % 14))}:30`, repeat: { ...rules[i % rules.length], skip: [addDays(today, 3)] }, alerts: [{ before: 15 }, { before: 0 }] },
      title: `Series ${i}`,
      gated: i % 10 === 0,
    })
  for (let i = 0; i < 200; i++)
    out.push({ id: `c${i}`, schedule: { day: today, alerts: [{ days: 1, at: '09:00' }] }, title: `Contact ${i}`, gated: false, birthday: { month: (i % 12) + 1, day: (i % 28) + 1 } })
  const meds: Medication[] = Array.from({ length: 20 }, (_, i) => ({
    id: `m${i}`, name: `Med ${i}`, dosage: '', timing: '', startedAt: addDays(today, -30), dosageHistory: [],
    doses: [{ id: 'main', amount: 1, time: `${pad(7 + (i % 12))}:00` }],
    ...(i % 4 === 0 ? { repeat: { every: 'week', interval: 2, weekdays: [1] } } : {}),
  }))
  out.push(...medicationReminderSources(meds, meds.map((m) => m.id), today, new Map()))
  return out
}

const bench = {
  run(rounds: number) {
    const now = Date.now()
    const today = new Date(now).toISOString().slice(0, 10)
    const list = sources(today)
    const times: number[] = []
    let pending = 0
    for (let i = 0; i < rounds; i++) {
      const t0 = performance.now()
      pending = computeReminders(list, now + i * 1_000, {}, texts, { titles: true, appLock: false }).length
      times.push(performance.now() - t0)
    }
    times.sort((a, b) => a - b)
    const q = (p: number) => times[Math.min(times.length - 1, Math.floor(p * times.length))]
    return { sources: list.length, pending, p50: q(0.5), p95: q(0.95), max: times[times.length - 1] }
  },
}
Object.assign(window, { __remindersBench: bench })
document.body.dataset.ready = '1'
