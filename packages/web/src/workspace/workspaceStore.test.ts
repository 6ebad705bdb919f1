// @vitest-environment jsdom
// The workspace's item operations on the real repository, without panes.
import 'fake-indexeddb/auto'
import { describe, expect, it, vi } from 'vitest'
import { setActiveSpace, setFolderSpace } from '@/account/spaces'
import { UNFILED } from '@/store/folders'
import { EMPTY_TASK_BODY } from '@/ui/notesViewUtils'
import { randomBytes } from '@marrowleaf/crypto'
import { db } from '@/store/db'
import { localDataKey, setLocalDataKey } from '@/store/localSeal'
import { ledgerBetween } from '@/store/dayLedger'
import { updateSettings } from '@/store/userSettings'
import { listPrefsFor, setListPrefs } from '@/store/userSettingsShape'
import { createNote, getNote, listNotes, setLocked, trashNote, updateNote, type NoteRecord } from '@/store/notesRepo'
import { createEditSync } from '@/sync/editSync'
import { keepDraft, KEPT_ROW, setDraftResolver, STASH_KEY } from '@/store/draftStash'
import { tasksOfItems } from './taskLines'
import { FIRST_SCREEN_ROWS, LAST_OPEN_KEY, createWorkspaceStore, defaultListOf, searchableItems, type WorkspaceSlots, type WorkspaceState } from './workspaceStore'
import { useSealedStore } from '@/test/sealedStore'

useSealedStore()

const note = (title: string, body = '', over: { type?: string; folder?: string | null; tags?: string[] } = {}) =>
  createNote(title, body, over.tags ?? [], false, over.type ?? 'note', over.folder ?? null, { counted: false })

// The folders that filed items name (an item naming a folder the tree lacks is unfiled).
const twoFolders = () =>
  updateSettings((u) => ({ ...u, folders: [{ id: 'f1', name: 'One', parentId: null, order: 0 }, { id: 'f2', name: 'Two', parentId: null, order: 1 }] }))

async function workspace(slots: Partial<WorkspaceSlots> = {}) {
  const store = createWorkspaceStore(slots)
  await store.refresh()
  return store
}

/** Waits until the clock has passed the time stamp, so that what follows is later than it. */
async function after(stamp: string): Promise<void> {
  while (new Date().toISOString() <= stamp) await new Promise((r) => setTimeout(r, 1))
}

const ledgerEdits = async () => (await ledgerBetween('0000-01-01', '9999-12-31')).reduce((n, r) => n + (r.edits ?? 0), 0)

describe('searchableItems', () => {
  it('empties PIN-protected items not unlocked here, and a login\'s trackers too', async () => {
    const plain = await note('Plain', 'open text')
    const locked = { ...(await note('Diary', 'secret')), pinProtected: 1 as const, trackers: { mood: 3 } }
    const login = { ...(await note('Bank', '{"password":"x"}', { type: 'login' })), pinProtected: 1 as const, trackers: { url: 'a' } }
    const unlocked = { ...(await note('Shown', 'visible')), pinProtected: 1 as const }
    const out = searchableItems([plain, locked, login, unlocked], (n) => n.id !== unlocked.id)
    expect(out.map((n) => [n.title, n.body, 'trackers' in n ? n.trackers : 'none'])).toEqual([
      ['Plain', 'open text', plain.trackers ?? 'none'],
      ['Diary', '', { mood: 3 }],
      ['Bank', '', 'none'],
      ['Shown', 'visible', unlocked.trackers ?? 'none'],
    ])
  })
})

describe('workspace operations', () => {
  const cases: [string, () => Promise<void>][] = [
    ['New on an untouched note in a folder view moves it there', async () => {
      const s = await workspace()
      const blank = await note('')
      await s.refresh()
      await s.selectItem(blank.id)
      expect(s.getState().selectedId).toBe(blank.id)
      expect(await s.createInView({ folder: 'f1' })).toBeNull()
      expect((await getNote(blank.id))?.folderId).toBe('f1')
      expect((await listNotes()).filter((n) => !n.deleted)).toHaveLength(1)
    }],
    ['two quick New presses make one note, the second finding it open and untouched', async () => {
      const s = await workspace()
      const [first, second] = await Promise.all([s.createInView(), s.createInView()])
      expect(first).not.toBeNull()
      expect(second).toBeNull()
      expect((await listNotes()).filter((n) => !n.deleted && !n.trashed).map((n) => n.id)).toEqual([first!.id])
      expect(s.getState().selectedId).toBe(first!.id)
    }],
    ['trashing goes by the stored row: locked or trashed elsewhere since the last read is refused', async () => {
      const a = await note('A', 'a')
      const b = await note('B', 'b')
      const s = await workspace()
      await setLocked(a.id, true)
      await trashNote(b.id)
      expect(await s.trashItem(a.id)).toBe('readOnly')
      expect((await getNote(a.id))?.trashed).toBe(0)
      expect(s.getState().items.find((n) => n.id === a.id)?.locked).toBe(1)
      const trashedAt = (await getNote(b.id))?.updatedAt
      expect(await s.trashItem(b.id)).toBe('missing')
      expect((await getNote(b.id))?.updatedAt).toBe(trashedAt)
    }],
    ['the automatic title keeps a title given since the last read', async () => {
      const untitled = await note('', '# Hello\n\nbody')
      await new Promise((resolve) => setTimeout(resolve, 5))
      await note('Newer', 'opens first')
      const s = await workspace()
      expect(s.getState().items.find((n) => n.id === untitled.id)?.title).toBe('')
      await updateNote(untitled.id, { title: 'Mine' })
      await s.automaticTitle(untitled.id)
      expect((await getNote(untitled.id))?.title).toBe('Mine')
      expect(s.getState().items.find((n) => n.id === untitled.id)?.title).not.toBe('Hello')
    }],
    ['New in the trash with a tag filter lands in "all" without the tag', async () => {
      const s = await workspace()
      await s.selectTag('work')
      expect(s.getState()).toMatchObject({ tagFilter: 'work' })
      const row = await s.createInView({ view: 'trash' })
      expect(s.getState()).toMatchObject({ view: 'all', tagFilter: null })
      expect(row?.tags).toEqual([])
      expect(s.getState().selectedId).toBe(row?.id)
    }],
    ['leaving a new task list holding only the empty task body trashes it', async () => {
      const s = await workspace()
      await s.selectView('tasks')
      const list = await s.createInView({ formatted: true })
      expect(list?.body).toBe(EMPTY_TASK_BODY)
      expect(list?.title).toMatch(/^Tasks for /)
      await s.closeEditor()
      expect((await getNote(list!.id))?.trashed).toBe(1)
      const kept = await s.createInView({ formatted: true })
      await updateNote(kept!.id, { body: '- [ ] milk\n\n&nbsp;' })
      await s.closeEditor()
      expect((await getNote(kept!.id))?.trashed).toBe(0)
    }],
    ['trashing the last item selects the one before', async () => {
      await note('A')
      await note('B')
      const s = await workspace()
      const [first, last] = s.list().map((n) => n.id)
      await s.selectItem(last)
      expect(await s.trashItem(last)).toBe('trashed')
      expect(s.getState().selectedId).toBe(first)
      expect(await s.trashItem(first)).toBe('trashed')
      expect(s.getState().selectedId).toBeNull()
    }],
    ['revealing a contact from a search in "all" switches to "contacts" and clears the search', async () => {
      const c = await note('Ada', '{}', { type: 'contact' })
      const s = await workspace()
      s.setSearch('ada')
      await s.revealItem(c.id)
      expect(s.getState()).toMatchObject({ view: 'contacts', search: '', selectedId: c.id })
    }],
    ['closing the item and coming back keeps nothing selected', async () => {
      twoFolders()
      const a = await note('A', 'text', { folder: 'f1' })
      const b = await note('B', 'text', { folder: 'f2' })
      const s = await workspace()
      await s.selectFolder('f1')
      expect(s.getState().selectedId).toBe(a.id)
      await s.closeEditor()
      await s.selectFolder('f2')
      expect(s.getState().selectedId).toBe(b.id)
      await s.selectFolder('f1')
      expect(s.getState().selectedId).toBeNull()
    }],
    ['the automatic title moves updatedAt forward, keeps editedAt and adds no ledger edit', async () => {
      const n = await note('', '```js\n# Plan **now**\nmore')
      const s = await workspace()
      const edits = await ledgerEdits()
      await s.selectItem(n.id)
      const row = (await getNote(n.id))!
      expect(row.title).toBe('Plan now')
      expect(s.getState().items.find((i) => i.id === n.id)?.title).toBe('Plan now')
      expect(row.updatedAt > n.updatedAt).toBe(true)
      expect(row.editedAt).toBe(n.editedAt)
      expect(row.dirty).not.toBe(0)
      expect(await ledgerEdits()).toBe(edits)
    }],
    ['a split at "## Next" while "Next" exists makes "Next 2"; Undo restores both, and is refused once the new note changed', async () => {
      await note('Next', 'taken')
      const body = 'Intro line\n\n## Next\nrest'
      const n = await note('Doc', body)
      let caret = { before: 'Intro line\n\n', after: '## Next\nrest' }
      const toasts: string[] = []
      const s = await workspace({
        editor: { flush: async () => {}, textAroundCaret: () => caret, replaceBody: () => false, dropCachedBody: () => {} },
        toast: (text) => void toasts.push(text),
      })
      await s.selectItem(n.id)
      const undo = (await s.splitNote())!
      const second = (await getNote(undo.secondId))!
      expect(second).toMatchObject({ title: 'Next 2', body: '## Next\nrest' })
      expect((await getNote(n.id))?.body).toBe('Intro line\n\nContinued in [[Next 2]]')
      expect(toasts).toContain('Split into “Next 2”')
      expect(await s.undoSplit(undo)).toBe(true)
      expect((await getNote(n.id))?.body).toBe(body)
      expect((await getNote(undo.secondId))).toMatchObject({ deleted: 1, trashed: 1 })

      caret = { before: 'Intro line\n\n', after: '## Next\nrest' }
      await s.refresh()
      const again = (await s.splitNote())!
      await updateNote(again.secondId, { body: 'changed' })
      expect(await s.undoSplit(again)).toBe(false)
      expect((await getNote(n.id))?.body).toBe('Intro line\n\nContinued in [[Next 2]]')
    }],
    ['two quick check-in writes for one day make one journal entry', async () => {
      const s = await workspace()
      const [a, b] = await Promise.all([s.setJournalValues('2026-10-20', { mood: 4 }), s.setJournalValues('2026-10-20', { water: 3 })])
      expect(a && b).toBe(true)
      const entries = (await listNotes()).filter((n) => n.type === 'journal' && !n.deleted)
      expect(entries).toHaveLength(1)
      expect(entries[0].trackers).toMatchObject({ journalDate: '2026-10-20', mood: 4, water: 3 })
    }],
    ['two tabs checking in the same day at once make one journal entry, counted once', async () => {
      const [one, two] = await Promise.all([workspace(), workspace()])
      const [a, b] = await Promise.all([one.setJournalValues('2026-10-21', { mood: 2 }), two.setJournalValues('2026-10-21', { water: 5 })])
      expect(a && b).toBe(true)
      const entries = (await listNotes()).filter((n) => n.type === 'journal' && !n.deleted)
      expect(entries).toHaveLength(1)
      expect(entries[0].trackers).toMatchObject({ journalDate: '2026-10-21', mood: 2, water: 5 })
      expect((await ledgerBetween('0000-01-01', '9999-12-31')).reduce((n, r) => n + (r.creates ?? 0), 0)).toBe(1)
    }],
    ['default titles are emptied once, in one write per row that keeps editedAt', async () => {
      const link = await note('example.org', JSON.stringify({ url: 'https://www.example.org/a' }), { type: 'link' })
      const login = await note('Untitled login', '{}', { type: 'login' })
      const own = await note('Untitled', 'mine')
      const s = await workspace()
      await s.clearDefaultTitles()
      for (const id of [link.id, login.id]) {
        const row = (await getNote(id))!
        expect(row.title).toBe('')
        expect(row.editedAt).not.toBe(row.updatedAt)
      }
      expect((await getNote(own.id))?.title).toBe('Untitled')
      await updateNote(login.id, { title: 'Untitled login' })
      await s.clearDefaultTitles()
      expect((await getNote(login.id))?.title).toBe('Untitled login')
    }],
    ['a toggle from a list flushes the editor, then replaces its body or drops its cache', async () => {
      const a = await note('A', '- [ ] one\n- [ ] two')
      const b = await note('B', '- [ ] three')
      const events: string[] = []
      const s = await workspace({
        editor: {
          flush: async () => void events.push('flush'),
          textAroundCaret: () => null,
          replaceBody: (id, body) => (events.push(`replace ${id === a.id ? 'A' : 'B'} ${body}`), true),
          dropCachedBody: (id) => void events.push(`drop ${id === a.id ? 'A' : 'B'}`),
        },
        sinkCheckedTasks: () => true,
      })
      await s.selectItem(a.id)
      events.length = 0
      const [one] = tasksOfItems(s.getState().items.filter((n) => n.id === a.id))
      expect(await s.toggleTaskFromList(one, true)).toBe(true)
      const [three] = tasksOfItems(s.getState().items.filter((n) => n.id === b.id))
      expect(await s.toggleTaskFromList(three, true)).toBe(true)
      expect(events).toEqual(['flush', 'replace A - [ ] two\n- [x] one', 'flush', 'drop B'])
      expect(s.getState().items.find((n) => n.id === b.id)?.body).toBe('- [x] three')
      expect(await s.toggleTaskFromList({ ...three, text: 'stale' }, false)).toBe(false)
      expect((await getNote(b.id))?.body).toBe('- [x] three')
    }],
    ['start view "dashboard", notes view with a tag filter: clearing it, then go-home to the dashboard, then nothing', async () => {
      const s = createWorkspaceStore({}, { view: 'dashboard' })
      await s.refresh()
      await s.selectView('all')
      await s.selectTag('work')
      expect(s.getState()).toMatchObject({ view: 'all', tagFilter: 'work' })
      // The keyboard's chain clears the filter first; the frame's go-home takes the next step.
      await s.selectTag(null)
      expect(await s.goHome()).toBe(true)
      expect(s.getState()).toMatchObject({ view: 'dashboard', tagFilter: null, folderFilter: null })
      expect(await s.goHome()).toBe(false)
      // Without the dashboard as start view, home is "home", and go-home also drops a folder filter.
      const t = createWorkspaceStore({}, { view: 'tasks' })
      await t.selectFolder('f1')
      expect(await t.goHome()).toBe(true)
      expect(t.getState()).toMatchObject({ view: 'home', folderFilter: null })
    }],
    ['the start-up paints from one read before the first sync, and opens a link the sync brings', async () => {
      const order: string[] = []
      const arriving = crypto.randomUUID()
      const s = createWorkspaceStore({
        sync: {
          requestSync: () => void order.push('request'),
          refresh: async () => {
            order.push('read')
            return listNotes()
          },
          runSync: async () => {
            order.push('sync')
            await db.notes.put({ ...(await note('Arrived')), id: arriving })
          },
        },
      })
      const missing: string[] = []
      await s.startUp({ id: arriving }, () => void missing.push(arriving))
      expect(order).toEqual(['read', 'sync', 'read'])
      expect(s.getState()).toMatchObject({ localReadDone: true, firstSyncDone: true, selectedId: arriving, view: 'all' })
      expect(missing).toEqual([])
    }],
    ['the start-up puts the draft a closed page kept into its note before the first read, sealed on the way', async () => {
      const n = await note('Kept', 'saved text')
      await after(n.updatedAt)
      keepDraft(n.id, 'saved text and more typed before closing')
      expect(localStorage.getItem(STASH_KEY)).not.toContain('more typed')
      const s = createWorkspaceStore()
      await s.startUp()
      expect(s.getState().items.find((i) => i.id === n.id)?.body).toBe('saved text and more typed before closing')
      expect((await getNote(n.id))?.body).toBe('saved text and more typed before closing')
      expect(localStorage.getItem(STASH_KEY)).toBeNull()
    }],
    ['a kept draft of a note that moved on becomes a copy through the edit hook', async () => {
      const n = await note('Moved', 'the body the editor started from')
      setDraftResolver(() => 'the body the editor started from')
      await updateNote(n.id, { body: 'changed elsewhere' })
      await after((await getNote(n.id))!.updatedAt)
      keepDraft(n.id, 'typed over the old body')
      setDraftResolver(null)
      const copies: [string, string][] = []
      const edits = createEditSync({
        scheduleSync: () => {},
        listedBody: () => undefined,
        keepStaleEditorText: async (row, text) => {
          copies.push([row.id, text])
          return note(`${row.title} (copy)`, text)
        },
      })
      const s = createWorkspaceStore({ edits })
      await s.startUp()
      expect(copies).toEqual([[n.id, 'typed over the old body']])
      expect((await getNote(n.id))?.body).toBe('changed elsewhere')
      expect(s.getState().items.map((i) => i.body)).toContain('typed over the old body')
      expect(await db.kv.get(KEPT_ROW)).toBeUndefined()
    }],
    ['the last opened item is selected at start when the list shows it', async () => {
      const made = [await note('B'), await note('A')]
      const s = await workspace()
      // Both may carry the same time stamp: open whichever one start-up did not pick.
      const other = made.find((n) => n.id !== s.getState().selectedId)!
      expect(other).toBeDefined()
      await s.selectItem(other.id)
      expect(localStorage.getItem('marrowleaf.lastOpen')).toBe(other.id)
      const again = await workspace()
      expect(again.getState().selectedId).toBe(other.id)
    }],
    ['small windows and the grid select nothing by themselves and drop a selection the list does not show', async () => {
      twoFolders()
      const a = await note('A', 'x', { folder: 'f1' })
      await note('B', 'y', { folder: 'f2' })
      const s = createWorkspaceStore()
      await s.setManualSelection(true)
      await s.refresh()
      expect(s.getState().selectedId).toBeNull()
      await s.selectItem(a.id)
      await s.selectFolder('f2')
      expect(s.getState().selectedId).toBeNull()
      await s.setManualSelection(false)
      expect(s.getState().selectedId).not.toBeNull()
    }],
    ['deleting the open trashed item for ever selects its neighbour, defers its blobs and refreshes the usage', async () => {
      const a = await note('A', 'ml:img/one')
      const b = await note('B', 'ml:img/two')
      const deferred: string[][] = []
      let usage = 0
      const s = await workspace({ blobs: { deferDeletion: async (rows) => void deferred.push(rows.map((r) => r.body)) }, refreshUsage: () => void usage++ })
      await s.trashItem(a.id)
      await s.trashItem(b.id)
      await s.selectView('trash')
      const [first, second] = s.list().map((n) => n.id)
      await s.selectItem(first)
      expect(await s.deleteForever(first)).toBe(true)
      expect(s.getState().selectedId).toBe(second)
      // Trashed in the same millisecond, either may come first.
      expect([a.id, b.id]).toContain(first)
      expect(deferred).toEqual([[first === b.id ? 'ml:img/two' : 'ml:img/one']])
      expect(await getNote(first)).toMatchObject({ deleted: 1 })
      expect(usage).toBe(1)
      expect(await s.deleteForever(first)).toBe(false)
      expect(await s.emptyTrash()).toBe(1)
      expect(s.getState()).toMatchObject({ selectedId: null, items: [] })
      expect(usage).toBe(2)
      expect(await s.emptyTrash()).toBe(0)
    }],
    ['the store picks the list\'s first row: "all" holds only notes, pinned first, hidden types stay out of "home"', async () => {
      const at = (m: number) => new Date(Date.UTC(2026, 0, 1, 0, m)).toISOString()
      const pinned = await note('Pinned')
      const newer = await note('Newer')
      const task = await note('Task', EMPTY_TASK_BODY, { type: 'task' })
      const login = await note('Bank', '{}', { type: 'login' })
      for (const [n, m] of [[pinned, 1], [newer, 2], [task, 3], [login, 4]] as const) await db.notes.update(n.id, { createdAt: at(m), updatedAt: at(m), editedAt: at(m) })
      await updateNote(pinned.id, { starred: 1 }, undefined, { edit: false })
      const s = await workspace()
      expect(s.list().map((n) => n.title)).toEqual(['Pinned', 'Newer'])
      expect(s.getState().selectedId).toBe(pinned.id)
      updateSettings((u) => ({ ...u, hiddenInAll: ['vault', 'tasks'] }))
      await s.selectView('home')
      expect(s.list().map((n) => n.title)).toEqual(['Pinned', 'Newer'])
      updateSettings((u) => ({ ...u, hiddenInAll: [] }))
      expect(s.list().map((n) => n.title)).toEqual(['Pinned', 'Bank', 'Task', 'Newer'])
      await s.selectView('tasks')
      expect(s.list().map((n) => n.title)).toEqual(['Task'])
    }],
    ['overlapping refreshes: the last one started wins', async () => {
      const old = await note('Old')
      let release: (rows: NoteRecord[]) => void = () => {}
      let calls = 0
      const s = createWorkspaceStore({
        sync: {
          requestSync: () => {},
          refresh: () => (++calls === 1 ? new Promise<NoteRecord[]>((r) => (release = r)) : listNotes()),
        },
      })
      const first = s.refresh()
      await note('New')
      await s.refresh()
      release([old])
      await first
      expect(s.getState().items.map((n) => n.title).sort()).toEqual(['New', 'Old'])
    }],
  ]
  it.each(cases)('%s', async (_name, run) => {
    await run()
  })
})

describe('an item of a type this build does not know', () => {
  it('opens in the notes view and stays open there when the list is read again', async () => {
    await createNote('First', 'a note', [], false, 'note', null, { counted: false })
    const newer = await createNote('From a newer version', '{}', [], false, 'whiteboard' as NoteRecord['type'], null, { counted: false })
    const store = createWorkspaceStore({ sync: { refresh: listNotes, requestSync: () => {} } })
    await store.refresh()
    expect(await store.revealItem(newer.id)).toBe(true)
    expect(store.getState().view).toBe('all')
    await store.refresh()
    expect(store.getState().selectedId).toBe(newer.id)
  })
})

describe('the active space', () => {
  it('when it changes, the store opens the first row of the new space instead of keeping an item the list no longer shows', async () => {
    updateSettings((s) => ({ ...s, spaces: true, folders: [{ id: 'w', name: 'Office', parentId: null, order: 0 }], itemStyles: setFolderSpace(s.itemStyles, 'w', 'work') }))
    setActiveSpace('personal')
    try {
      const home = await createNote('Home', 'personal', [], false, 'note', null, { counted: false })
      const office = await createNote('Office', 'work', [], false, 'note', 'w', { counted: false })
      const store = createWorkspaceStore({ sync: { refresh: listNotes, requestSync: () => {} } })
      const stop = store.subscribe(() => {})
      await store.refresh()
      expect(store.getState().selectedId).toBe(home.id)
      setActiveSpace('work')
      await expect.poll(() => store.getState().selectedId).toBe(office.id)
      expect(store.list().map((n) => n.id)).toEqual([office.id])
      stop()
    } finally {
      setActiveSpace('all')
    }
  })
})

describe('the tasks view', () => {
  it('lists what its pane lists, notes with task lines among the task lists, so trashing the open one opens the next row', async () => {
    updateSettings((s) => ({ ...s, listPrefs: setListPrefs(s.listPrefs, 'tasks', { ...listPrefsFor(s.listPrefs, 'tasks'), sortField: 'title', sortDir: 'asc' }) }))
    const alpha = await createNote('Alpha', '- [ ] call the plumber', [], false, 'note', null, { counted: false })
    const beta = await createNote('Beta', '- [ ] buy bread', [], false, 'task', null, { counted: false })
    await createNote('Plain', 'no tasks here', [], false, 'note', null, { counted: false })
    const store = createWorkspaceStore({ sync: { refresh: listNotes, requestSync: () => {} } })
    await store.refresh()
    await store.selectView('tasks')
    expect(store.list().map((n) => n.title)).toEqual(['Alpha', 'Beta'])
    await store.selectItem(alpha.id)
    expect(await store.trashItem(alpha.id)).toBe('trashed')
    expect(store.getState().selectedId).toBe(beta.id)
  })
})

describe('cold open', () => {
  const TOTAL = FIRST_SCREEN_ROWS * 3
  const stamp = (n: number) => new Date(Date.UTC(2026, 0, 1) + n * 60_000).toISOString()
  const id = (i: number) => `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`

  /** Sealed notes (a contact with its stored default title among the oldest), then the open cache emptied as in a new page. */
  async function seedCold(): Promise<void> {
    await db.notes.bulkPut(
      Array.from({ length: TOTAL }, (_, i) => ({
        id: id(i), title: i === 1 ? 'Unnamed contact' : `Note ${i}`, body: `Body ${i}`, tags: i % 9 === 0 ? ['nine'] : [],
        createdAt: stamp(i), updatedAt: stamp(i), editedAt: stamp(i), dirty: 0 as const, deleted: 0 as const, trashed: 0 as const,
        starred: 0 as const, locked: 0 as const, pinProtected: 0 as const, type: i === 1 ? 'contact' : 'note', folderId: null,
      })),
    )
    const key = localDataKey()!
    setLocalDataKey(randomBytes(32))
    setLocalDataKey(key)
    key.fill(0)
  }

  /** Runs the start-up, keeping every state it went through. */
  async function startRecorded(store: ReturnType<typeof createWorkspaceStore>, during?: (s: WorkspaceState) => void): Promise<WorkspaceState[]> {
    const seen: WorkspaceState[] = []
    const stop = store.subscribe(() => {
      seen.push(store.getState())
      during?.(store.getState())
    })
    await store.startUp()
    stop()
    return seen
  }

  it('opens the item to reopen a frame after the first rows, so they paint without its editor', async () => {
    await seedCold()
    localStorage.setItem(LAST_OPEN_KEY, id(0))
    let frames = 0
    const frame = window.requestAnimationFrame.bind(window)
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((run) => frame((t) => void (frames++, run(t))))
    const at: { rows?: number; selected?: number } = {}
    await startRecorded(createWorkspaceStore(), (s) => {
      if (s.items.length && at.rows === undefined) at.rows = frames
      if (s.selectedId && at.selected === undefined) at.selected = frames
    })
    vi.restoreAllMocks()
    expect(at.rows).toBeDefined()
    expect(at.selected).toBeGreaterThan(at.rows!)
  })

  it('paints the start view from its first rows, the item to reopen among them, then holds every item', async () => {
    await seedCold()
    localStorage.setItem(LAST_OPEN_KEY, id(0))
    const store = createWorkspaceStore()
    const seen = await startRecorded(store)
    const partial = seen.filter((s) => s.partialItems)
    const first = partial[0]
    expect(first.localReadDone).toBe(true)
    expect(first.items.length).toBeGreaterThanOrEqual(FIRST_SCREEN_ROWS)
    expect(first.items.length).toBeLessThan(TOTAL)
    // What the list drew then is the head of the full list, and the oldest note, last open, is open.
    const settings = store.slots.settings.get()
    const head = (s: WorkspaceState) => defaultListOf(s, settings, () => false).slice(0, FIRST_SCREEN_ROWS).map((n) => n.id)
    expect(partial[partial.length - 1].selectedId).toBe(id(0))
    const done = store.getState()
    expect(head(first)).toEqual(head(done))
    expect(done.partialItems).toBe(false)
    expect(done.items).toHaveLength(TOTAL)
    expect(store.searchable()).toHaveLength(TOTAL)
    expect(done.selectedId).toBe(id(0))
    // No state after the first rows fell back to fewer of them.
    const after = seen.slice(seen.indexOf(first))
    expect(after.every((s, i) => i === 0 || s.items.length >= after[i - 1].items.length)).toBe(true)
  })

  it('clears the default titles only once every item is read', async () => {
    await seedCold()
    const store = createWorkspaceStore()
    const tried: Promise<void>[] = []
    await startRecorded(store, (s) => {
      if (s.partialItems && tried.length === 0) tried.push(store.clearDefaultTitles())
    })
    await Promise.all(tried)
    expect(tried).toHaveLength(1)
    expect((await getNote(id(1)))?.title).toBe('Unnamed contact')
    await store.clearDefaultTitles()
    expect((await getNote(id(1)))?.title).toBe('')
  })

  it('a refresh started while the rest is opened wins, with what it read', async () => {
    await seedCold()
    const store = createWorkspaceStore()
    let added: NoteRecord | null = null
    const refreshes: Promise<void>[] = []
    await startRecorded(store, (s) => {
      if (!s.partialItems || refreshes.length) return
      refreshes.push(note('Written meanwhile').then((n) => ((added = n), store.refresh())))
    })
    await Promise.all(refreshes)
    expect(added).not.toBeNull()
    expect(store.getState().partialItems).toBe(false)
    expect(store.getState().items).toHaveLength(TOTAL + 1)
    expect(store.getState().items.some((n) => n.id === added!.id)).toBe(true)
  })

  it('a refresh that fails meanwhile leaves the full read to the start-up', async () => {
    await seedCold()
    const store = createWorkspaceStore()
    const failed: Promise<unknown>[] = []
    await startRecorded(store, (s) => {
      if (!s.partialItems || failed.length) return
      const where = vi.spyOn(db.notes, 'where').mockImplementation(() => {
        throw new Error('read refused')
      })
      failed.push(store.refresh().then(() => 'read', (e: Error) => (where.mockRestore(), e.message)))
    })
    expect(await Promise.all(failed)).toEqual(['read refused'])
    expect(store.getState().partialItems).toBe(false)
    expect(store.getState().items).toHaveLength(TOTAL)
  })

  const switches: [string, (store: ReturnType<typeof createWorkspaceStore>) => Promise<void>, (s: WorkspaceState) => boolean, number][] = [
    ['a view', (store) => store.selectView('contacts'), (s) => s.view === 'contacts', 1],
    ['a tag filter', (store) => store.selectTag('nine'), (s) => s.tagFilter === 'nine', Math.ceil(TOTAL / 9)],
    ['a folder filter', (store) => store.selectFolder(UNFILED), (s) => s.folderFilter === UNFILED, TOTAL - 1],
  ]
  it.each(switches)('%s switched to while only the first rows are open lists every item of it', async (_name, go, switched, listed) => {
    await seedCold()
    const store = createWorkspaceStore()
    const went: Promise<void>[] = []
    const seen = await startRecorded(store, (s) => {
      if (s.partialItems && !went.length) went.push(go(store))
    })
    await Promise.all(went)
    const settings = store.slots.settings.get()
    const after = [...seen, store.getState()].filter(switched)
    expect(after.length).toBeGreaterThan(0)
    // No list of the new place was ever drawn from the first rows alone.
    for (const s of after) {
      expect(s.partialItems).toBe(false)
      expect(defaultListOf(s, settings, () => false)).toHaveLength(listed)
    }
  })

  const readsInFull: [string, () => Promise<Partial<WorkspaceSlots>>, 'all' | 'tasks'][] = [
    ['a sync runner with a read of its own', async () => ({ sync: { refresh: () => listNotes(), requestSync: () => {} } }), 'all'],
    ['an order by title, which needs opened rows', async () => {
      updateSettings((u) => ({ ...u, listPrefs: setListPrefs(u.listPrefs, 'all', { ...listPrefsFor(u.listPrefs, 'all'), sortField: 'title', sortDir: 'asc' }) }))
      return {}
    }, 'all'],
    ['the tasks view', async () => ({}), 'tasks'],
  ]
  it.each(readsInFull)('reads every row at once for %s', async (_name, slots, view) => {
    await seedCold()
    const store = createWorkspaceStore(await slots(), { view })
    const seen = await startRecorded(store)
    expect(seen.some((s) => s.partialItems)).toBe(false)
    expect(seen.find((s) => s.items.length > 0)?.items).toHaveLength(TOTAL)
  })
})
