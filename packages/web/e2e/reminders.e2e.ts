// Reminders in the page as the desktop application runs it: the notification plugin's page
// script over the host double, a note given a time and an alert from its menu, ringing at its
// time with a notification and a toast, snoozing, and what a restart rings again or not.
import { readFileSync } from 'node:fs'
import { generatePhrase } from '@marrowleaf/crypto'
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { signedIn, trustedWith } from './accounts'
import { SAVED_TIMEOUT, writeNote } from './appSuite'
import { type AppPage, type Harness, startHarness } from './harness'

const PAGE_SCRIPT = readFileSync(new URL('../../../framework/plugins/notification.js', import.meta.url), 'utf8')
const NATIVE = {
  answers: {
    'plugin:notification|is_permission_granted': true,
    'plugin:notification|request_permission': 'granted',
    'plugin:notification|notify': null,
    'plugin:notification|register_action_types': null,
  },
}

let h: Harness
beforeAll(async () => {
  h = await startHarness({ service: true })
})
afterAll(async () => {
  await h?.close()
})
vi.setConfig({ testTimeout: 240_000 })

/** The page with the host double and the plugin's script, as the host serves it. */
async function desktopPage(storage: Record<string, string> = {}): Promise<AppPage> {
  const app = await h.open('/', { native: NATIVE, storage })
  await app.context.addInitScript({ content: PAGE_SCRIPT })
  return app
}

interface Sent {
  title: string
  body: string
  id: number
  actionTypeId: string
  extra: { key: string; itemId: string; occurrence: string }
}
const sent = async (app: AppPage): Promise<Sent[]> =>
  (await app.nativeCalls()).filter((c) => c.cmd === 'plugin:notification|notify').map((c) => (c.args as { options: Sent }).options)

/** Local wall-clock moment of 1 June 2027 at hh:mm:ss, as the page reads it. */
const at = (app: AppPage, hh: number, mm: number, ss = 0) =>
  app.page.evaluate(([a, b, c]) => new Date(2027, 5, 1, a, b, c).getTime(), [hh, mm, ss] as const)

async function jumpTo(app: AppPage, moment: number): Promise<void> {
  const now = await app.page.evaluate(() => Date.now())
  await app.page.clock.fastForward(Math.max(0, moment - now))
}

/** Gives the open note a time and exactly the given timed alert presets, from its menu. */
async function schedule(app: AppPage, start: string, alerts: number[]): Promise<void> {
  const { page } = app
  await page.getByTestId('options-button').click()
  await page.locator('[data-option="schedule"]').click()
  await page.getByTestId('schedule-view').waitFor()
  await page.locator('[data-testid="month-grid"] [data-day="2027-06-01"]').click()
  await page.getByTestId('schedule-all-day').waitFor()
  await page.getByTestId('schedule-all-day').click()
  await page.getByTestId('schedule-start').waitFor()
  await page.getByTestId('schedule-start').fill(start)
  await page.getByTestId('schedule-start').press('Enter')
  for (const before of [0, 5, 10, 15, 30, 60, 120, 1_440, 2_880, 10_080]) {
    const toggle = page.locator(`[data-testid="schedule-alerts"] [data-alert='{"before":${before}}']`)
    const on = (await toggle.getAttribute('aria-checked')) === 'true'
    if (on !== alerts.includes(before)) {
      await toggle.click()
      await expect.poll(() => toggle.getAttribute('aria-checked')).toBe(String(!on))
    }
  }
  await page.keyboard.press('Escape')
  await page.keyboard.press('Escape')
}

describe('reminders', () => {
  it('the page script: permission from the host, a read-only permission, notify with the frozen options', async () => {
    const app = await desktopPage()
    await app.page.reload()
    await expect.poll(() => app.page.evaluate(() => Notification.permission)).toBe('granted')
    const thrown = await app.page.evaluate(() => {
      try {
        ;(Notification as unknown as { permission: string }).permission = 'denied'
        return null
      } catch (e) {
        return (e as Error).message
      }
    })
    expect(thrown).toBe('Readonly property')
    expect(await app.page.evaluate(() => Notification.permission)).toBe('granted')
    const frozen = await app.page.evaluate(() => {
      const options = { body: 'Body' } as NotificationOptions & { title?: string }
      new Notification('Title', options)
      return Object.isFrozen(options) && options.title === 'Title'
    })
    expect(frozen).toBe(true)
    await expect.poll(async () => (await sent(app)).map((o) => [o.title, o.body])).toEqual([['Title', 'Body']])
    await app.close()
  })

  it('rings at its time and once, snoozes for 10 minutes, and after a restart rings only what is less than a minute late', async () => {
    const phrase = generatePhrase()
    const app = await desktopPage(trustedWith(phrase))
    const { page } = app
    await page.clock.install({ time: new Date(2027, 5, 1, 7, 40) })
    await page.reload()
    await signedIn(app, 60_000)

    await writeNote(app, 'Dentist', 'Bring the card')
    await schedule(app, '08:00', [5])
    await writeNote(app, 'Late call', 'Call back')
    await schedule(app, '08:30', [0])
    await writeNote(app, 'Missed call', 'Too late')
    await schedule(app, '08:29', [0])
    await expect.poll(() => page.evaluate(() => localStorage.getItem('marrowleaf.reminderLockedList') ?? ''), { timeout: SAVED_TIMEOUT }).toContain('|b0')

    // 07:55: the 5-minute alert of the 08:00 appointment, with its actions and what "Open" needs.
    await jumpTo(app, await at(app, 7, 55, 5))
    await expect.poll(async () => (await sent(app)).map((o) => o.title), { timeout: 15_000 }).toEqual(['Dentist'])
    const [first] = await sent(app)
    expect(first.actionTypeId).toBe('reminder')
    expect(first.extra).toMatchObject({ itemId: expect.any(String), occurrence: '2027-06-01' })
    expect(first.extra.key).toMatch(/\|2027-06-01\|b5$/)
    expect(first.id).toBeGreaterThan(0)
    await page.getByTestId('reminder-toast').waitFor()
    expect(await page.getByTestId('reminder-toast').innerText()).toContain('Dentist')
    // Another note is open: the calendar row marks what rang unseen, until the note is opened.
    await page.locator('[data-view="calendar"] [data-testid="unseen-alerts"]').first().waitFor()

    // Snoozed, it rings again 10 minutes later, and only then.
    await page.getByTestId('reminder-snooze').click()
    await jumpTo(app, await at(app, 8, 5, 0))
    expect((await sent(app)).length).toBe(1)
    await jumpTo(app, await at(app, 8, 5, 10))
    await expect.poll(async () => (await sent(app)).map((o) => o.extra.key), { timeout: 15_000 }).toEqual([first.extra.key, first.extra.key])

    // The restart: what fired stays fired.
    await page.reload()
    await signedIn(app, 60_000)
    await jumpTo(app, await at(app, 8, 7, 0))
    expect(await sent(app)).toEqual([])

    // Closed over 08:29 and 08:30, started again at 08:30:30: the one 30 s late rings, the one 90 s late never.
    await page.clock.pauseAt(await at(app, 8, 28, 0))
    await page.clock.setSystemTime(await at(app, 8, 30, 30))
    await page.reload({ waitUntil: 'commit' })
    await page.clock.resume()
    await signedIn(app, 60_000)
    await expect.poll(async () => (await sent(app)).map((o) => o.title), { timeout: 30_000 }).toEqual(['Late call'])
    await jumpTo(app, await at(app, 8, 33, 0))
    expect((await sent(app)).map((o) => o.title)).toEqual(['Late call'])
    await app.close()
  })

  it('two windows of the device ring a due reminder once', async () => {
    const phrase = generatePhrase()
    const app = await desktopPage(trustedWith(phrase))
    await app.page.clock.install({ time: new Date(2027, 5, 1, 8, 40) })
    await app.page.reload()
    await signedIn(app, 60_000)
    await writeNote(app, 'Standup', 'Notes')
    await schedule(app, '09:10', [0])
    await expect.poll(() => app.page.evaluate(() => localStorage.getItem('marrowleaf.reminderLockedList') ?? ''), { timeout: SAVED_TIMEOUT }).toContain('|b0')
    // A second window of the same profile: the same storage and locks, its own clock set alike.
    const second = await app.context.newPage()
    await second.clock.install({ time: await app.page.evaluate(() => Date.now()) })
    await second.goto(app.page.url())
    await expect.poll(() => second.evaluate(() => document.querySelector('[data-testid="note-title"]') !== null), { timeout: 60_000 }).toBe(true)
    const other = { ...app, page: second, nativeCalls: () => second.evaluate(() => window.__FW_DOUBLE__?.calls ?? []) } as AppPage
    const moment = await at(app, 9, 10, 5)
    await Promise.all([jumpTo(app, moment), jumpTo(other, moment)])
    const atTime = async (page: AppPage) => (await sent(page)).filter((o) => o.extra.key.endsWith('|b0')).length
    await expect.poll(async () => (await atTime(app)) + (await atTime(other)), { timeout: 15_000 }).toBe(1)
    await Promise.all([jumpTo(app, moment + 90_000), jumpTo(other, moment + 90_000)])
    expect((await atTime(app)) + (await atTime(other))).toBe(1)
    await app.close()
  })
})
