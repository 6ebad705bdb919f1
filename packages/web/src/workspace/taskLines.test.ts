// @vitest-environment jsdom
// Task lines: finding, counting, ticking, reordering, removing, appending, and the store variants.
import 'fake-indexeddb/auto'
import { beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { randomBytes } from '@marrowleaf/crypto'
import { bootLanguage } from '@/i18n/i18n'
import { db } from '@/store/db'
import { setLocalDataKey, setSealingEnabled } from '@/store/localSeal'
import { createNote, getNote, setLocked, setPinProtected, updateNote } from '@/store/notesRepo'
import {
  appendItems,
  appendTask,
  canDeleteDone,
  canSortByStatus,
  canUncheckAll,
  deleteDoneInStore,
  deleteDoneTasks,
  doneTaskLinesToDelete,
  escapeMarkdownText,
  findTaskAgain,
  sortByStatusInStore,
  sortTasksByStatus,
  taskProgress,
  tasksOfItems,
  tasksViewItems,
  toggleTask,
  toggleTaskInStore,
  uncheckAllInStore,
  uncheckAllTasks,
} from './taskLines'

beforeAll(async () => {
  await bootLanguage
  setLocalDataKey(randomBytes(32))
  setSealingEnabled(true)
})

const T = '2026-10-20T09:00:00.000Z'
const item = (id: string, body: string, over: Record<string, unknown> = {}) => ({
  id, title: '', body, tags: [], createdAt: T, updatedAt: T, ...over,
})
const lines = (...l: string[]) => l.join('\n')

describe('finding task lines', () => {
  it.each([
    ['star bullet and capital X count as done', '* [X] a', { done: 1, total: 1 }],
    ['no space between bullet and box is no task', '-[ ] a', { done: 0, total: 0 }],
    ['plus bullet, nested', lines('+ [ ] a', '  - [x] b'), { done: 1, total: 2 }],
    ['inside a backtick fence', lines('```', '- [ ] a', '```', '- [ ] b'), { done: 0, total: 1 }],
    ['four tildes closed by five', lines('~~~~', '- [ ] a', '~~~~~', '- [x] b'), { done: 1, total: 1 }],
    ['three tildes do not close four', lines('~~~~', '- [ ] a', '~~~', '- [ ] b'), { done: 0, total: 0 }],
    ['backtick info with a backtick opens no block', lines('```a`b', '- [ ] a'), { done: 0, total: 1 }],
    ['behind a quote prefix', lines('> - [x] a', '> > * [ ] b'), { done: 1, total: 2 }],
    ['fence inside a quote', lines('> ```', '> - [ ] a', '> ```'), { done: 0, total: 0 }],
  ])('%s', (_name, body, want) => {
    expect(taskProgress(body)).toEqual(want)
  })

  it('lists entries in item order then line order, with text and edit time', () => {
    const a = item('a', lines('# List', '- [ ] one&nbsp;two ', 'text', '- [x] three'), { editedAt: '2026-10-21T00:00:00.000Z' })
    const b = item('b', '* [ ] four', { title: 'B' })
    expect(tasksOfItems([a, b])).toEqual([
      { itemId: 'a', title: 'List', line: 1, text: 'one two', done: false, editedAt: '2026-10-21T00:00:00.000Z' },
      { itemId: 'a', title: 'List', line: 3, text: 'three', done: true, editedAt: '2026-10-21T00:00:00.000Z' },
      { itemId: 'b', title: 'B', line: 0, text: 'four', done: false, editedAt: T },
    ])
  })

  it('recomputes an item\'s entries when its body changes', () => {
    const a = item('a', '- [ ] one')
    expect(tasksOfItems([a])).toHaveLength(1)
    a.body = '- [ ] one\n- [ ] two'
    expect(tasksOfItems([a])).toHaveLength(2)
  })

  it('finds an entry again nearest to its old line', () => {
    const [entry] = tasksOfItems([item('a', lines('x', 'x', 'x', '- [ ] same', 'x'))])
    const fresh = item('a', lines('- [ ] same', 'new', 'new', 'new', '- [ ] same', '- [x] same', 'x', '- [ ] same'))
    expect(findTaskAgain(entry, fresh)?.line).toBe(4)
    expect(findTaskAgain({ ...entry, line: 6 }, fresh)?.line).toBe(7)
    expect(findTaskAgain({ ...entry, text: 'other' }, fresh)).toBeUndefined()
  })
})

describe('toggle', () => {
  it.each([
    ['ticks and trims', lines('- [ ] a  ', 'b'), 0, true, 'a', false, lines('- [x] a', 'b')],
    ['keeps the quote prefix', '> > - [ ] a', 0, true, 'a', false, '> > - [x] a'],
    ['keeps several spaces after the bullet, one after the box', '-   [ ]a', 0, true, 'a', false, '-   [x] a'],
    ['clears a done line, CRLF joined by LF', '* [X] a\r\nb', 0, false, 'a', false, '* [ ] a\nb'],
    ['sink: checking the first of three moves it after the third', lines('- [ ] a', '- [ ] b', '- [ ] c'), 0, true, 'a', true, lines('- [ ] b', '- [ ] c', '- [x] a')],
    ['sink moves sub-tasks along, before done members', lines('- [ ] a', '  - [ ] a1', '- [ ] b', '- [x] c'), 0, true, 'a', true, lines('- [ ] b', '- [x] a', '  - [ ] a1', '- [x] c')],
    ['sink: unchecking moves it to the end of the open ones', lines('- [ ] a', '- [x] b', '- [x] c'), 2, false, 'c', true, lines('- [ ] a', '- [ ] c', '- [x] b')],
    ['sink inside a quote', lines('> - [ ] a', '> - [ ] b'), 0, true, 'a', true, lines('> - [ ] b', '> - [x] a')],
  ])('%s', (_name, body, line, done, text, sink, want) => {
    expect(toggleTask(body, line, done, text, sink)).toBe(want)
  })

  it.each([
    ['text edited meanwhile', '- [ ] changed', 0, 'a'],
    ['not a task line', 'a', 0, 'a'],
    ['in code', lines('```', '- [ ] a', '```'), 1, 'a'],
    ['line out of range', '- [ ] a', 3, 'a'],
  ])('refuses: %s', (_name, body, line, text) => {
    expect(toggleTask(body, line, true, text)).toBeNull()
  })
})

describe('group operations', () => {
  const body = lines('- [x] a', '  - [ ] a1', '', '- [ ] b', '- [x] c', '', 'para', '```', '- [x] code', '```')
  it('unchecks every done line outside code', () => {
    expect(uncheckAllTasks(body)).toBe(lines('- [ ] a', '  - [ ] a1', '', '- [ ] b', '- [ ] c', '', 'para', '```', '- [x] code', '```'))
  })

  it('deletes a done member with its sub-tasks and keeps the blank line before the next member', () => {
    expect(deleteDoneTasks(body)).toBe(lines('', '- [ ] b', '', 'para', '```', '- [x] code', '```').replace(/^\n/, ''))
    expect(deleteDoneTasks(lines('- [ ] a', '- [x] b', '  - [x] b1', '', '- [ ] c'))).toBe(lines('- [ ] a', '', '- [ ] c'))
    expect(doneTaskLinesToDelete(lines('- [ ] a', '- [x] b', '  - [ ] b1', '  - [x] b2', '- [ ] c', '  - [x] c1'))).toBe(4)
  })

  it('deletes done members in nested groups and quotes', () => {
    expect(deleteDoneTasks(lines('- [ ] a', '  - [x] a1', '  - [ ] a2', '> - [x] q', '> - [ ] r'))).toBe(lines('- [ ] a', '  - [ ] a2', '> - [ ] r'))
  })

  it('sorts every group open first, keeping the separators in place', () => {
    expect(sortTasksByStatus(lines('- [x] a', '  - [x] a1', '  - [ ] a2', '', '- [ ] b', '- [ ] c'))).toBe(
      lines('- [ ] b', '', '- [ ] c', '- [x] a', '  - [ ] a2', '  - [x] a1'),
    )
  })

  it.each([
    ['one done line only', '- [x] a', { uncheck: false, del: true, sort: false }],
    ['open then done', lines('- [ ] a', '- [x] b'), { uncheck: true, del: true, sort: false }],
    ['done then open', lines('- [x] a', '- [ ] b'), { uncheck: true, del: true, sort: true }],
    ['done then open in different groups', lines('- [x] a', '', 'text', '- [ ] b'), { uncheck: true, del: true, sort: false }],
    ['nothing done', lines('- [ ] a', '- [ ] b'), { uncheck: false, del: false, sort: false }],
  ])('availability: %s', (_name, b, want) => {
    expect({ uncheck: canUncheckAll(b), del: canDeleteDone(b), sort: canSortByStatus(b) }).toEqual(want)
  })
})

describe('appending', () => {
  it.each([
    ['after a paragraph a blank line comes first', 'Some text  ', 'new', 'Some text\n\n- [ ] new\n'],
    ['after a task line directly', '- [x] done\n\n', 'new', '- [x] done\n- [ ] new\n'],
    ['an empty body becomes the line', '', ' new ', '- [ ] new'],
    ['an empty text changes nothing', 'body', '  ', 'body'],
    ['into the list before the editor\'s empty last line', '- [ ] basil\n- [ ] mint leaves\n\n&nbsp;', 'dill', '- [ ] basil\n- [ ] mint leaves\n- [ ] dill\n\n&nbsp;'],
    ['after a paragraph, before the empty last line', 'Some text\n\n&nbsp;\n', 'new', 'Some text\n\n- [ ] new\n\n&nbsp;'],
  ])('appendTask: %s', (_name, body, text, want) => {
    expect(appendTask(body, text)).toBe(want)
  })

  it.each([
    ['the empty task body is replaced, its tail kept', '- [ ] &nbsp;\n\n&nbsp;', ['a', 'b'], true, '- [ ] a\n- [ ] b\n\n&nbsp;'],
    ['tasks after a paragraph', 'Intro', ['a'], true, 'Intro\n\n- [ ] a\n'],
    ['a paragraph after a blank line', 'Intro\n', ['a', ' ', 'b'], false, 'Intro\n\na b\n'],
    ['nothing left to add', 'Intro', [' ', ''], true, 'Intro'],
    ['texts escaped', '', ['*bold* [x]'], true, '- [ ] \\*bold\\* \\[x\\]\n'],
  ])('appendItems: %s', (_name, body, texts, asTasks, want) => {
    expect(appendItems(body, texts, asTasks)).toBe(want)
  })

  it.each([
    ['a\\b`c*d', 'a\\\\b\\`c\\*d'],
    ['<~$|>', '\\<\\~\\$\\|>'],
    ['a==b', 'a=\\=b'],
    ['&amp; & &#39;', '&amp;amp; & &amp;#39;'],
    ['snake_case _lead', 'snake_case \\_lead'],
    ['1. one', '1\\. one'],
    ['12)', '12\\)'],
    ['## head', '\\## head'],
    ['> quote', '\\> quote'],
    ['- item', '\\- item'],
    ['+', '\\+'],
    ['---  ', '\\---  '],
    ['-x', '-x'],
  ])('escapes %j', (text, want) => {
    expect(escapeMarkdownText(text)).toBe(want)
  })
})

describe('the tasks view list', () => {
  const items = [
    item('t1', '- [ ] milk', { type: 'task', title: 'Shopping' }),
    item('t2', '', { type: 'task', title: 'Empty list' }),
    item('n1', '- [ ] call Zoë', { type: 'note', title: 'Note with tasks' }),
    item('n2', 'no tasks', { type: 'note', title: 'Plain' }),
    item('r1', '- [ ] x', { type: 'task', title: 'Read-only', locked: 1 }),
    item('p1', '- [ ] secret zoe', { type: 'task', title: 'Protected', pinProtected: 1 }),
    item('x1', '- [ ] gone', { type: 'task', title: 'Trashed', trashed: 1 }),
  ]
  const tasks = tasksOfItems(items)
  const run = (search: string, prefs: Partial<Parameters<typeof tasksViewItems>[3]> = {}) =>
    tasksViewItems(items, tasks, search, { showNoteTasks: false, showLocked: false, showProtected: false, ...prefs }, {
      isLockedAway: (i) => i.id === 'p1',
      compare: (a, b) => a.title.localeCompare(b.title),
    }).map((i) => i.id)

  it.each([
    ['task lists only', '', {}, ['t2', 't1']],
    ['with note tasks', '', { showNoteTasks: true }, ['t2', 'n1', 't1']],
    ['with read-only and protected', '', { showLocked: true, showProtected: true }, ['t2', 'p1', 'r1', 't1']],
    ['search matches the body, folded', 'zoe', { showNoteTasks: true, showProtected: true }, ['n1']],
    ['search matches the title of a locked-away item', 'protect', { showProtected: true }, ['p1']],
  ])('%s', (_name, search, prefs, want) => {
    expect(run(search, prefs)).toEqual(want)
  })
})

describe('store variants', () => {
  beforeEach(async () => {
    localStorage.clear()
    await Promise.all(db.tables.map((t) => t.clear()))
  })

  it('toggles in the store as an edit', async () => {
    const n = await createNote('', '- [ ] a\n- [ ] b', [], false, 'task', null, { counted: false })
    expect(await toggleTaskInStore(n.id, 0, true, 'a', { sink: true })).toBe('- [ ] b\n- [x] a')
    const row = await getNote(n.id)
    expect(row?.body).toBe('- [ ] b\n- [x] a')
    expect(row!.editedAt).toBe(row!.updatedAt)
    expect(row!.updatedAt > n.updatedAt).toBe(true)
  })

  it.each([
    ['read-only', async (id: string) => void (await setLocked(id, true)), {}],
    ['protected and locked away', async (id: string) => void (await setPinProtected(id, true)), { lockedAway: () => true }],
  ])('refuses a %s item', async (_name, prepare, options) => {
    const n = await createNote('', '- [x] a\n- [ ] b', [], false, 'task', null, { counted: false })
    await prepare(n.id)
    const before = await getNote(n.id)
    expect(await toggleTaskInStore(n.id, 1, true, 'b', options)).toBeNull()
    expect(await uncheckAllInStore(n.id, n.body, options)).toBeNull()
    expect(await getNote(n.id)).toEqual(before)
  })

  it('transforms only the body the caller holds, and writes nothing for a no-op', async () => {
    const n = await createNote('', '- [x] a\n- [ ] b', [], false, 'task', null, { counted: false })
    expect(await deleteDoneInStore(n.id, 'an older body')).toBeNull()
    expect((await getNote(n.id))?.body).toBe(n.body)
    expect(await sortByStatusInStore(n.id, n.body)).toBe('- [ ] b\n- [x] a')
    const sorted = await getNote(n.id)
    expect(await sortByStatusInStore(n.id, sorted!.body)).toBeNull()
    expect(await getNote(n.id)).toEqual(sorted)
    expect(await deleteDoneInStore(n.id, sorted!.body)).toBe('- [ ] b')
    await updateNote(n.id, { body: '- [ ] b' })
    expect(await uncheckAllInStore(n.id, '- [ ] b')).toBeNull()
  })
})
