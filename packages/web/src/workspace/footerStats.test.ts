// @vitest-environment jsdom
import i18next from 'i18next'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import type { NoteRecord } from '@/store/notesRepo'
import { WORD_SLICE_MS, countWordsInBackground, footerFigures, footerStatsText } from './footerStats'
import type { View } from './workspaceStore'

beforeAll(async () => {
  await bootLanguage
})

const item = (over: Partial<NoteRecord>): NoteRecord =>
  ({ id: crypto.randomUUID(), title: '', body: '', tags: [], createdAt: '', updatedAt: '', editedAt: '', dirty: 0, deleted: 0, trashed: 0, starred: 0, locked: 0, pinProtected: 0, type: 'note', folderId: null, ...over }) as NoteRecord

const notes = [item({ body: 'one two three' }), item({ body: 'four' })]
const tasks = [item({ type: 'task', body: '- [ ] a\n- [x] b\n- [ ] c' }), item({ type: 'task', body: '- [ ] hidden', pinProtected: 1 })]
const lockedAway = (n: NoteRecord) => n.pinProtected === 1

describe('footer statistics', () => {
  it.each([
    ['all', notes, '2 notes · 4 Words'],
    ['journal', [notes[0]], '1 journal entry · 3 Words'],
    ['trash', notes, '2 trashed · 4 Words'],
    ['home', [notes[1]], '1 item · 1 Words'],
    ['tasks', tasks, '2 lists · 2 open tasks'],
    ['vault', notes, '2 items'],
    ['contacts', [notes[0]], '1 contact'],
    ['calendar', notes, '0 today'],
    ['files', notes, '2 files'],
    // The dashboard counts every active item, whatever is listed.
    ['dashboard', [], '2 items · 4 Words'],
  ] as [View, NoteRecord[], string][])('%s: %s', (view, listed, text) => {
    const figures = footerFigures(view, listed, { allActive: [...notes, item({ trashed: 1, body: 'gone' })], isLockedAway: lockedAway })
    expect(footerStatsText(figures, i18next.t)).toBe(text)
  })

  it('counts a body again only when its item changed', () => {
    const words = (listed: NoteRecord[]) => footerFigures('all', listed, { allActive: listed, isLockedAway: () => false }).words
    const a = item({ body: 'one two', updatedAt: '2026-01-01T00:00:00.000Z' })
    const b = item({ body: 'three', updatedAt: '2026-01-01T00:00:00.000Z' })
    expect(words([a, b])).toBe(3)
    expect(words([{ ...a, body: 'x y z w', updatedAt: '2026-01-01T00:00:02.000Z' }, b])).toBe(5)
  })

  it('counts again a body a pull replaced under the same time stamp', () => {
    // The pull takes a row of another nonce at an equal `updatedAt` (two devices in one
    // millisecond, a healed row): the body changes while the stamp does not.
    const words = (listed: NoteRecord[]) => footerFigures('all', listed, { allActive: listed, isLockedAway: () => false }).words
    const a = item({ body: 'one two', updatedAt: '2026-02-01T00:00:00.000Z' })
    expect(words([a])).toBe(2)
    expect(words([{ ...a, body: 'one two three four five' }])).toBe(5)
    expect(words([{ ...a, body: '' }])).toBe(0)
  })

  it('leaves the words out until asked, and counts no words of an item locked away', () => {
    expect(footerStatsText(footerFigures('all', notes, { allActive: notes, isLockedAway: lockedAway }, false), i18next.t)).toBe('2 notes')
    const locked = item({ body: 'secret words here', pinProtected: 1 })
    expect(footerStatsText(footerFigures('all', [locked], { allActive: [locked], isLockedAway: lockedAway }), i18next.t)).toBe('1 note · 0 Words')
  })

  it('shows the size of the files view when above 0', () => {
    const f = footerFigures('files', [], { allActive: [], isLockedAway: lockedAway, files: { entries: 3, bytes: 2048 } })
    expect(footerStatsText(f, i18next.t)).toMatch(/^3 files · 2(\.0)? KB$/)
  })
})

describe('the background word count', () => {
  afterEach(() => {
    vi.useRealTimers()
    vi.restoreAllMocks()
  })

  // Each body counted costs 3 ms of the fake clock, so a slice holds about three of them.
  function slowBodies(n: number) {
    const items = Array.from({ length: n }, (_, i) => item({ body: `word ${i}` }))
    const counted: string[] = []
    let now = 0
    vi.spyOn(performance, 'now').mockImplementation(() => now)
    const lockedAway = (x: NoteRecord) => {
      counted.push(x.id)
      now += 3
      return false
    }
    return { items, counted, lockedAway }
  }

  it('waits for the next frame, counts in slices of about 8 ms and reports once when all are counted', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] })
    const { items, counted, lockedAway } = slowBodies(20)
    const done = vi.fn()
    countWordsInBackground(items, lockedAway, done)
    expect(counted).toHaveLength(0)
    vi.advanceTimersToNextFrame()
    vi.advanceTimersToNextTimer()
    // One slice: more than one body, far from all of them.
    expect(counted.length).toBeGreaterThan(1)
    expect(counted.length).toBeLessThanOrEqual(Math.ceil(WORD_SLICE_MS / 3) + 1)
    expect(done).not.toHaveBeenCalled()
    vi.runAllTimers()
    expect(counted).toHaveLength(20)
    expect(done).toHaveBeenCalledTimes(1)
  })

  it('stops what has not run yet when cancelled', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] })
    const { items, counted, lockedAway } = slowBodies(20)
    const done = vi.fn()
    const cancel = countWordsInBackground(items, lockedAway, done)
    vi.advanceTimersToNextFrame()
    vi.advanceTimersToNextTimer()
    const after = counted.length
    cancel()
    vi.runAllTimers()
    expect(counted).toHaveLength(after)
    expect(done).not.toHaveBeenCalled()
  })
})
