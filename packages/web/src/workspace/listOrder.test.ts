// @vitest-environment jsdom
// List order, groups and stored sizes on fixed items and a fixed today.
import { beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import type { NoteRecord } from '@/store/notesRepo'
import {
  compareItems, dateGroupKey, filterItems, groupLabel, itemsOfView, letterGroupKey, listGroups, parseSizeText, readFoldedGroups, sortItems,
  storedSize, takeOldImportPromptFlags, writeFoldedGroups, importKindOfView, offersImport, type ImportKind,
} from './listOrder'

beforeAll(async () => {
  await bootLanguage
})
beforeEach(() => {
  localStorage.clear()
  sessionStorage.clear()
})

let seq = 0
function item(over: Partial<NoteRecord> = {}): NoteRecord {
  seq++
  return {
    id: `id-${seq}`, title: `t${seq}`, body: '', tags: [], createdAt: '2026-01-01T10:00:00.000Z', updatedAt: '2026-01-01T10:00:00.000Z',
    dirty: 0, deleted: 0, trashed: 0, starred: 0, locked: 0, pinProtected: 0, folderId: null, ...over,
  }
}
const titles = (items: NoteRecord[]) => items.map((n) => n.title)

describe('compareItems', () => {
  const pinnedAndDates = () => [
    item({ title: 'old', updatedAt: '2026-01-01T00:00:00.000Z' }),
    item({ title: 'pinned old', starred: 1, updatedAt: '2025-01-01T00:00:00.000Z' }),
    item({ title: 'new', updatedAt: '2026-03-01T00:00:00.000Z' }),
    item({ title: 'edited', updatedAt: '2026-01-02T00:00:00.000Z', editedAt: '2026-02-01T00:00:00.000Z' }),
  ]
  const cases: [string, () => NoteRecord[], Parameters<typeof sortItems>[1], Parameters<typeof sortItems>[2], string[]][] = [
    ['pinned first, newest edit first', pinnedAndDates, { sortField: 'modified', sortDir: 'desc' }, {}, ['pinned old', 'new', 'edited', 'old']],
    ['pinned first also ascending', pinnedAndDates, { sortField: 'modified', sortDir: 'asc' }, {}, ['pinned old', 'old', 'edited', 'new']],
    ['numbers in titles by value', () => [item({ title: 'Note 10' }), item({ title: 'note 2' }), item({ title: 'Note 1' })],
      { sortField: 'title', sortDir: 'asc' }, {}, ['Note 1', 'note 2', 'Note 10']],
    ['accents equal at base sensitivity keep their order', () => [item({ title: 'Été' }), item({ title: 'ete' }), item({ title: 'Abc' })],
      { sortField: 'title', sortDir: 'asc' }, {}, ['Abc', 'Été', 'ete']],
    ['the journal by day, then creation time', () => [
      item({ title: 'b', type: 'journal', trackers: { journalDate: '2026-05-02' }, createdAt: '2026-05-01T08:00:00.000Z' }),
      item({ title: 'a2', type: 'journal', trackers: { journalDate: '2026-05-01' }, createdAt: '2026-05-03T09:00:00.000Z' }),
      item({ title: 'a1', type: 'journal', trackers: { journalDate: '2026-05-01' }, createdAt: '2026-05-03T08:00:00.000Z' }),
    ], { sortField: 'created', sortDir: 'desc' }, { journal: true }, ['b', 'a2', 'a1']],
    ['ties keep their order in both directions', () => [item({ title: 'x' }), item({ title: 'y' }), item({ title: 'z' })],
      { sortField: 'created', sortDir: 'desc' }, {}, ['x', 'y', 'z']],
    ['ties keep their order ascending', () => [item({ title: 'x' }), item({ title: 'y' }), item({ title: 'z' })],
      { sortField: 'created', sortDir: 'asc' }, {}, ['x', 'y', 'z']],
    ['by stored size', () => [item({ title: 'big', body: 'x'.repeat(900) }), item({ title: 'small' }), item({ title: 'mid', body: 'x'.repeat(90) })],
      { sortField: 'size', sortDir: 'desc' }, {}, ['big', 'mid', 'small']],
  ]
  it.each(cases)('%s', (_name, make, prefs, options, expected) => {
    expect(titles(sortItems(make(), prefs, options))).toEqual(expected)
  })

  it('is 0 for equal items so a sort keeps them', () => {
    const a = item({ title: 'same' })
    expect(compareItems(a, { ...a, id: 'other' }, { sortField: 'title', sortDir: 'desc' })).toBe(-0)
  })
})

describe('groups', () => {
  // Wednesday 17 June 2026, mid-morning, local time.
  const today = new Date(2026, 5, 17, 10, 0)
  const daysAgo = (n: number, hour = 12) => new Date(2026, 5, 17 - n, hour)
  const dateCases: [string, Date, string][] = [
    ['today', daysAgo(0, 0), 'today'],
    ['yesterday late evening', daysAgo(1, 23), 'yesterday'],
    ['yesterday just after midnight (less than 24 hours is still a day)', new Date(2026, 5, 16, 0, 5), 'yesterday'],
    ['2 days', daysAgo(2), 'prev7'],
    ['6 days', daysAgo(6), 'prev7'],
    ['7 days', daysAgo(7), 'prev30'],
    ['29 days', daysAgo(29), 'prev30'],
    ['30 days, same year', daysAgo(30), 'm:2026-05'],
    ['same year, months back', new Date(2026, 0, 3), 'm:2026-01'],
    ['earlier year', new Date(2025, 11, 31), 'y:2025'],
  ]
  it.each(dateCases)('date key: %s', (_name, date, key) => {
    expect(dateGroupKey(date, today)).toBe(key)
  })

  it('counts calendar days across a daylight-saving change', () => {
    // 23-hour and 25-hour days still count one each.
    expect(dateGroupKey(new Date(2026, 2, 28, 23, 30), new Date(2026, 2, 30, 0, 30))).toBe('prev7')
    expect(dateGroupKey(new Date(2026, 9, 24, 23, 30), new Date(2026, 9, 25, 23, 0))).toBe('yesterday')
  })

  const letterCases: [string, string, string][] = [
    ['plain letter upper-cased', 'apple', 'A'],
    ['accented A joins A', 'Ápfel', 'A'],
    ['Han character', '漢字メモ', 'other'],
    ['Katakana as its Hiragana row', 'カメラ', 'か'],
    ['Hiragana of the same row', 'きのこ', 'か'],
    ['small ya row', 'ゆき', 'や'],
    ['Hangul initial', '한국어', 'ㅎ'],
    ['Hangul double initial', '까치', 'ㄲ'],
    ['a digit', '2026 plans', '#'],
    ['punctuation', '…later', '#'],
    ['Thai preposed vowel skipped', 'เมือง', 'ม'],
    ['German sharp s', 'ßtraße', 'SS'],
  ]
  it.each(letterCases)('letter key: %s', (_name, title, key) => {
    expect(letterGroupKey(title, 'en')).toBe(key)
  })

  it('joins neighbours with equal keys, accent-equal letters in one group, pinned apart', () => {
    const items = sortItems(
      [item({ title: 'Ápfel' }), item({ title: 'apple' }), item({ title: 'Banana' }), item({ title: '漢' }), item({ title: 'Zed', starred: 1 })],
      { sortField: 'title', sortDir: 'asc' },
    )
    expect(titles(items)).toEqual(['Zed', 'Ápfel', 'apple', 'Banana', '漢'])
    expect(listGroups(items, { prefs: { sortField: 'title' }, today })).toEqual([
      { key: 'pinned', start: 0, count: 1 },
      { key: 'A', start: 1, count: 2 },
      { key: 'B', start: 3, count: 1 },
      { key: 'other', start: 4, count: 1 },
    ])
  })

  it('a title starting with a direction mark or another invisible character is grouped by its first visible letter', () => {
    expect(['\u200FAvocado', '\u200BBanana', '\uFEFF\u2066apple', ' \u200F apple'].map((t) => letterGroupKey(t, 'en'))).toEqual(['A', 'B', 'A', 'A'])
    const items = sortItems([item({ title: 'Apple' }), item({ title: '\u200FAvocado' }), item({ title: 'Azure' }), item({ title: 'Banana' })], { sortField: 'title', sortDir: 'asc' })
    expect(listGroups(items, { prefs: { sortField: 'title' }, today }).map((g) => [g.key, g.count])).toEqual([['A', 3], ['B', 1]])
  })

  it('puts a hidden title in the group before it, and makes no groups by size', () => {
    const items = [item({ title: 'Alpha' }), item({ title: '' , pinProtected: 1 }), item({ title: 'Beta' })]
    const hidden = (n: NoteRecord) => n.pinProtected === 1
    expect(listGroups(items, { prefs: { sortField: 'title' }, today, titleHidden: hidden }).map((g) => [g.key, g.count])).toEqual([['A', 2], ['B', 1]])
    expect(listGroups(items, { prefs: { sortField: 'size' }, today })).toEqual([])
  })

  it('dates journal entries by their day when sorted by creation', () => {
    const entry = item({ type: 'journal', trackers: { journalDate: '2026-06-16' }, createdAt: '2026-01-01T10:00:00.000Z' })
    expect(listGroups([entry], { prefs: { sortField: 'created' }, today, journal: true })[0].key).toBe('yesterday')
  })

  it('removes a fold scope once it holds no group', () => {
    writeFoldedGroups('notes|all', ['today', 'prev7'])
    writeFoldedGroups('notes|tag:x', ['A'])
    expect(readFoldedGroups()).toEqual({ 'notes|all': ['today', 'prev7'], 'notes|tag:x': ['A'] })
    writeFoldedGroups('notes|all', [])
    expect(JSON.parse(localStorage.getItem('marrowleaf.listGroupsFolded')!)).toEqual({ 'notes|tag:x': ['A'] })
    writeFoldedGroups('notes|tag:x', [])
    expect(localStorage.getItem('marrowleaf.listGroupsFolded')).toBeNull()
  })
})

describe('stored size', () => {
  it('estimates the encrypted form and adds references scaled by powers of 1000', () => {
    const plain = item({ title: 'a', body: 'hello' })
    const json = JSON.stringify({ title: 'a', body: 'hello', tags: [], trashed: false, starred: false, locked: false, pinProtected: false, type: 'note' })
    const base = 4 * Math.ceil((new TextEncoder().encode(json).length + 16) / 3)
    expect(storedSize(plain)).toBe(base)
    const ref = '[r.pdf|1.5 MB|application/pdf](ml:file/0123456789abcdef0123456789abcdef0123)'
    const withRef = item({ title: 'a', body: ref })
    const refJson = JSON.stringify({ ...JSON.parse(json), body: ref })
    expect(storedSize(withRef)).toBe(4 * Math.ceil((new TextEncoder().encode(refJson).length + 16) / 3) + 1_500_000 + 40)
  })

  it('reads a line of a million "[" in one pass', () => {
    const body = '['.repeat(1_000_000)
    const json = JSON.stringify({ title: 'a', body, tags: [], trashed: false, starred: false, locked: false, pinProtected: false, type: 'note' })
    expect(storedSize(item({ title: 'a', body }))).toBe(4 * Math.ceil((new TextEncoder().encode(json).length + 16) / 3))
  })

  it('is cached per item object', () => {
    const n = item({ body: 'x' })
    const first = storedSize(n)
    n.body = 'x'.repeat(10_000)
    expect(storedSize(n)).toBe(first)
    expect(storedSize({ ...n })).toBeGreaterThan(first)
  })

  it.each([['2048', 2048], ['1.5 MB', 1_500_000], ['3kb', 3_000], ['2 GB', 2_000_000_000], ['big', 0], ['', 0]])('size text %s', (text, n) => {
    expect(parseSizeText(text as string)).toBe(n)
  })
})

describe('items of a view and filters', () => {
  it('drops read-only items when locked ones are hidden, but not in the trash', () => {
    const items = [item({ title: 'ro', locked: 1 }), item({ title: 'rw' }), item({ title: 'ro trashed', locked: 1, trashed: 1 })]
    const prefs = { showLocked: false, showProtected: true }
    const f = (view: string) => ({ view, tagFilter: null, folderFilter: null, folders: [], searching: false })
    expect(titles(filterItems(itemsOfView(items, f('all')), f('all'), prefs))).toEqual(['rw'])
    expect(titles(filterItems(itemsOfView(items, f('trash')), f('trash'), prefs))).toEqual(['ro trashed'])
  })

  // One item of every type, plus archived and trashed notes.
  const mixed = () => [
    item({ title: 'note' }), item({ title: 'typeless', type: undefined }), item({ title: 'task', type: 'task' }),
    item({ title: 'journal', type: 'journal' }), item({ title: 'login', type: 'login' }), item({ title: 'card', type: 'card' }),
    item({ title: 'key', type: 'ssh-key' }), item({ title: 'link', type: 'link' }), item({ title: 'contact', type: 'contact' }),
    item({ title: 'drawing', type: 'drawing' }), item({ title: 'event', type: 'event' }), item({ title: 'file', type: 'file' }),
    item({ title: 'archived', archived: 1 }), item({ title: 'trashed', trashed: 1 }), item({ title: 'gone', deleted: 1 }),
  ]
  const every = ['note', 'typeless', 'task', 'journal', 'login', 'card', 'key', 'link', 'contact', 'drawing', 'event', 'file']
  it.each<[string, Partial<Parameters<typeof itemsOfView>[1]>, string[]]>([
    ['all holds only notes', { view: 'all' }, ['note', 'typeless']],
    ['home holds every active type', { view: 'home' }, every],
    ['home with archived items in All', { view: 'home', archivedInAll: true }, [...every, 'archived']],
    ['home leaves out the types of hidden views', { view: 'home', hiddenInAll: ['vault', 'bookmarks', 'all'] }, every.filter((t) => !['note', 'typeless', 'login', 'card', 'key', 'link'].includes(t))],
    ['vault holds the three secret types', { view: 'vault' }, ['login', 'card', 'key']],
    ['vault under its type filter', { view: 'vault', vaultType: 'card' }, ['card']],
    ['bookmarks hold links', { view: 'bookmarks' }, ['link']],
    ['calendar holds events', { view: 'calendar' }, ['event']],
    ['tasks are their own pane', { view: 'tasks' }, []],
    ['archive', { view: 'archive' }, ['archived']],
    ['trash', { view: 'trash' }, ['trashed']],
  ])('items of a view: %s', (_name, f, expected) => {
    expect(titles(itemsOfView(mixed(), { tagFilter: null, folderFilter: null, folders: [], searching: false, view: 'all', ...f }))).toEqual(expected)
  })

  describe('the folder filter', () => {
    const tree = [
      { id: 'work', name: 'Work', parentId: null, order: 0 },
      { id: 'sub', name: 'Sub', parentId: 'work', order: 0 },
    ]
    const filed = () => [
      item({ title: 'in work', folderId: 'work' }), item({ title: 'in sub', folderId: 'sub' }),
      item({ title: 'loose', folderId: null }), item({ title: 'in a deleted folder', folderId: 'gone' }),
    ]
    it.each<[string, string, boolean, string[]]>([
      ['"Unfiled" keeps items without folder and those whose folder is gone', '__unfiled__', false, ['loose', 'in a deleted folder']],
      ['a folder keeps its own items', 'work', false, ['in work']],
      ['a folder with subfolders keeps the items below it', 'work', true, ['in work', 'in sub']],
      ['a subfolder', 'sub', true, ['in sub']],
      ['the deleted folder itself shows nothing', 'gone', true, []],
    ])('%s', (_name, folderFilter, includeSubfolders, expected) => {
      const f = { view: 'all', tagFilter: null, folderFilter, folders: tree, includeSubfolders, searching: false }
      expect(titles(filterItems(filed(), f, { showLocked: true, showProtected: true }))).toEqual(expected)
    })
  })

  it('lists an item of a type this build does not know with the notes, where it opens, and hides it with them', () => {
    const items = [item({ title: 'note' }), item({ title: 'newer', type: 'whiteboard' }), item({ title: 'task', type: 'task' })]
    const f = { tagFilter: null, folderFilter: null, folders: [], searching: false }
    expect(titles(itemsOfView(items, { ...f, view: 'all' }))).toEqual(['note', 'newer'])
    expect(titles(itemsOfView(items, { ...f, view: 'home', hiddenInAll: ['all'] }))).toEqual(['task'])
  })

  it('reads the old import suggestion flags once and removes them', () => {
    localStorage.setItem('marrowleaf.importPrompt.hidden.notes', '0')
    localStorage.setItem('marrowleaf.importPrompt.hidden.vault', '1')
    localStorage.setItem('marrowleaf.other', 'kept')
    expect(takeOldImportPromptFlags()).toBe(true)
    expect(Object.keys(localStorage)).toEqual(['marrowleaf.other'])
    expect(takeOldImportPromptFlags()).toBe(false)
  })

  it.each([
    ['notes', 24, false, false, true],
    ['notes', 25, false, false, false],
    ['journal', 24, false, false, true],
    ['tasks', 25, false, false, false],
    ['vault', 49, false, false, true],
    ['vault', 50, false, false, false],
    ['bookmarks', 49, false, false, true],
    ['contacts', 50, false, false, false],
    ['contacts', 0, true, false, false],
    ['notes', 0, false, true, false],
  ] as [ImportKind, number, boolean, boolean, boolean][])('offers the %s import at %i items (busy %s, hidden %s): %s', (kind, count, busy, dismissed, offered) => {
    expect(offersImport(kind, count, { busy, dismissed })).toBe(offered)
  })

  it('names the import of the general views', () => {
    expect(['all', 'home', 'journal', 'vault', 'trash', 'archive', 'starred'].map(importKindOfView)).toEqual(['notes', 'notes', 'journal', 'vault', null, null, null])
  })

  it.each([['prev7', 'Previous 7 days'], ['today', 'Today'], ['yesterday', 'Yesterday'], ['m:2026-03', 'March 2026'], ['y:2024', '2024'], ['other', 'Other']])(
    'labels the group %s', (key, label) => {
      expect(groupLabel(key, 'en')).toBe(label)
    },
  )
})

describe('filterItems and journal entries without text', () => {
  it('hides a textless entry, but never the open one (an entry just made)', () => {
    const fresh = item({ type: 'journal', title: 'Thursday, December 17, 2026', trackers: { journalDate: '2026-12-17' } })
    const older = item({ type: 'journal', title: 'Wednesday', trackers: { journalDate: '2026-12-16' } })
    const written = item({ type: 'journal', title: 'Tuesday', body: 'Rain.' })
    const filter = { view: 'journal', tagFilter: null, folderFilter: null, folders: [], searching: false }
    const prefs = { showLocked: true, showProtected: true }
    expect(titles(filterItems([fresh, older, written], filter, prefs))).toEqual(['Tuesday'])
    expect(titles(filterItems([fresh, older, written], { ...filter, openId: fresh.id }, prefs))).toEqual(['Thursday, December 17, 2026', 'Tuesday'])
  })
})
