// The edit hook over the local database: edits land through the repository, an editor that
// shows an outdated body never overwrites the stored one: its text is merged, or becomes a copy.
import { beforeAll, describe, expect, it } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { db } from '@/store/db'
import { createNote, getNote, listNotes, nextUpdatedAt, patchNote, updateNote, type NoteRecord } from '@/store/notesRepo'
import { appendItems, toggleTaskInStore } from '@/workspace/taskLines'
import { vaultFilesOf } from '@/store/bodies/vaultBody'
import { createEditSync, cutTitle, fileNamedAfterTitle } from './editSync'
import { restartVersionSession, versionHash } from './noteVersions'
import { createSyncRunner } from './syncRunner'

beforeAll(async () => {
  await bootLanguage
})

/** A row written as a pull writes it: clean, with the other device's body. */
async function pulled(id: string, body: string): Promise<void> {
  await db.notes.update(id, { body, dirty: 0, updatedAt: nextUpdatedAt((await db.notes.get(id))!.updatedAt) })
}

function setup() {
  const toasts: string[] = []
  const saved: { before: NoteRecord; after: NoteRecord }[] = []
  let scheduled = 0
  const runner = createSyncRunner({
    account: () => null,
    forceSignOut: () => {},
    refresh: async () => {},
    flushEditor: async () => {},
    toast: (text) => toasts.push(text),
  })
  const listed = new Map<string, string>()
  // The notes list the workspace shows, as the hook's setter leaves it.
  const items = new Map<string, NoteRecord>()
  const edit = createEditSync({
    scheduleSync: () => void scheduled++,
    listedBody: (id) => listed.get(id),
    keepStaleEditorText: (note, text) => runner.keepStaleEditorText(note, text),
    afterSave: (change) => void saved.push(change),
    patchListed: (id, change) => {
      const item = items.get(id)
      if (item) items.set(id, change(item))
    },
    history: { contentHash: versionHash, restartVersionSession },
  })
  const list = async (note: NoteRecord) => (items.set(note.id, { ...note }), note)
  return { edit, toasts, listed, saved, items, list, scheduled: () => scheduled }
}

describe('the edit hook', () => {
  it('offers each accepted edit with the row before and after it, and no refused one', async () => {
    const { edit, listed, saved } = setup()
    const note = await createNote('Plan', 'first', ['a'], false, 'note', null, { counted: false })
    listed.set(note.id, 'first')
    edit.registerEditorBody(`${note.id}#1`, 'first')
    await edit.handleBodyChange(note.id, 'second', `${note.id}#1`)
    await edit.handleTitleChange(note.id, 'Plans')
    await edit.handleTagsChange(note.id, ['a', 'b'])
    // An editor that never saw the stored body, which came from another device, is refused:
    // nothing is offered.
    await pulled(note.id, 'pulled')
    edit.registerEditorBody(`${note.id}#2`, 'an old body')
    await edit.handleBodyChange(note.id, 'from the stale editor', `${note.id}#2`)
    await edit.handleTitleChange('no-such-note', 'x')
    expect(saved.map(({ before, after }) => [before.body, after.body, before.title, after.title, after.tags])).toEqual([
      ['first', 'second', 'Plan', 'Plan', ['a']],
      ['second', 'second', 'Plan', 'Plans', ['a']],
      ['second', 'second', 'Plans', 'Plans', ['a', 'b']],
    ])
    expect(saved.every(({ before, after }) => before.id === note.id && after.id === note.id)).toBe(true)
  })

  it('saves keystrokes of one editor whose saves overlap without a "(conflict)" copy', async () => {
    const { edit, listed, toasts } = setup()
    const note = await createNote('Overlap', 'f', [], false, 'note', null, { counted: false })
    listed.set(note.id, 'f')
    const token = `${note.id}#1`
    edit.registerEditorBody(token, 'f')
    // The editor reports each change at once, without waiting for the previous save.
    const saves = ['fi', 'fir', 'firs', 'first'].map((body) => edit.handleBodyChange(note.id, body, token))
    await Promise.all(saves)
    expect((await getNote(note.id))!.body).toBe('first')
    expect((await listNotes()).filter((n) => n.title === 'Overlap (conflict)')).toEqual([])
    expect(toasts).toEqual([])
    expect(edit.isEditorStale(note.id)).toBe(false)
  })

  it('saves the text of a current editor and schedules a run', async () => {
    const { edit, listed, scheduled } = setup()
    const note = await createNote('Plan', 'first', [], false, 'note', null, { counted: false })
    listed.set(note.id, 'first')
    edit.registerEditorBody(`${note.id}#1`, 'first')
    expect(await edit.handleBodyChange(note.id, 'first, more', `${note.id}#1`)).toBe(true)
    expect((await getNote(note.id))!.body).toBe('first, more')
    expect((await getNote(note.id))!.dirty).not.toBe(0)
    expect(scheduled()).toBe(1)
    expect(await edit.handleBodyChange(note.id, 'first, more, again', `${note.id}#1`)).toBe(true)
    expect((await getNote(note.id))!.body).toBe('first, more, again')
  })

  it('keeps the text of an editor that shows an outdated body as a "(conflict)" copy, with the toast', async () => {
    const { edit, listed, toasts } = setup()
    const note = await createNote('Shared', 'seen by the editor', [], false, 'note', null, { counted: false })
    await updateNote(note.id, { pinProtected: 1 })
    listed.set(note.id, 'seen by the editor')
    edit.registerEditorBody(`${note.id}#7`, 'seen by the editor')
    // A pull wrote a newer body under the editor.
    await pulled(note.id, 'pulled from the other device')
    expect(await edit.handleBodyChange(note.id, 'typed into the old text', `${note.id}#7`)).toBe(false)
    expect((await getNote(note.id))!.body).toBe('pulled from the other device')
    const copy = (await listNotes()).find((n) => n.title === 'Shared (conflict)')!
    expect(copy).toMatchObject({ body: 'typed into the old text', pinProtected: 1, locked: 0 })
    expect(toasts).toEqual(['This note changed on another device. Your edits are in a copy, "Shared (conflict)".'])
    expect(edit.isEditorStale(note.id)).toBe(true)
    // More text from the same editor goes to that copy.
    await edit.handleBodyChange(note.id, 'typed into the old text, and more', `${note.id}#7`)
    expect((await getNote(copy.id))!.body).toBe('typed into the old text, and more')
    expect((await getNote(note.id))!.body).toBe('pulled from the other device')
    expect((await listNotes()).filter((n) => n.title === 'Shared (conflict)')).toHaveLength(1)
  })

  it('carries links to a renamed title along on blur, unless another note still bears the old title', async () => {
    const { edit } = setup()
    const target = await createNote('Garden', 'beds', [], false, 'note', null, { counted: false })
    const linking = await createNote('Plans', 'see [[Garden#Beds|the beds]] and [[Garden]]', [], false, 'note', null, { counted: false })
    await edit.handleTitleFocus(target.id)
    await edit.handleTitleChange(target.id, 'Allotment')
    expect(await edit.handleTitleBlur(target.id)).toBe(1)
    expect((await getNote(linking.id))!.body).toBe('see [[Allotment#Beds|the beds]] and [[Allotment]]')
    // Another note named like the old title keeps the links where they are.
    await createNote('Allotment', 'the other one', [], false, 'note', null, { counted: false })
    await edit.handleTitleFocus(target.id)
    await edit.handleTitleChange(target.id, 'Orchard')
    expect(await edit.handleTitleBlur(target.id)).toBe(0)
    expect((await getNote(linking.id))!.body).toBe('see [[Allotment#Beds|the beds]] and [[Allotment]]')
  })

  it.each<[string, Partial<NoteRecord>, { edit?: boolean }, boolean]>([
    ['a title', { title: 'New' }, {}, true],
    ['a body', { body: 'new body' }, {}, true],
    ['tracker values', { trackers: { mood: 4 } }, {}, true],
    ['a star', { starred: 1 }, {}, false],
    ['a title marked as no edit', { title: 'New' }, { edit: false }, false],
    ['the same title', { title: 'Old' }, {}, false],
  ])('patchLocal with %s moves the edit time: %s', async (_, patch, options, moves) => {
    const { edit, items, list } = setup()
    const note = await list(await createNote('Old', 'body', [], false, 'note', null, { counted: false }))
    const before = items.get(note.id)!
    await new Promise((r) => setTimeout(r, 2))
    const time = new Date().toISOString()
    edit.patchLocal(note.id, patch, time, options)
    const after = items.get(note.id)!
    expect(after).toMatchObject({ ...patch, updatedAt: time, dirty: 1, editedAt: moves ? time : (before.editedAt ?? before.updatedAt) })
  })

  it('lists a saved title, a vault save and a form body at once, and a note body once flushed', async () => {
    const { edit, items, list, listed } = setup()
    const note = await list(await createNote('Plan', 'first', [], false, 'note', null, { counted: false }))
    const login = await list(await createNote('Bank', '{"username":"a"}', [], false, 'login', null, { counted: false }))
    await edit.handleTitleChange(note.id, 'Plans')
    expect(items.get(note.id)).toMatchObject({ title: 'Plans', dirty: 1, updatedAt: (await getNote(note.id))!.updatedAt })
    listed.set(note.id, 'first')
    edit.registerEditorBody(`${note.id}#1`, 'first')
    await edit.handleBodyChange(note.id, 'typed', `${note.id}#1`)
    expect(items.get(note.id)!.body).toBe('first')
    edit.flushEditingBody()
    expect(items.get(note.id)!.body).toBe('typed')
    expect(await edit.handleVaultSave(login.id, '{"username":"b"}', { login: { url: 'https://bank.example' } })).toBe(true)
    const stored = (await getNote(login.id))!
    expect([stored.body, stored.trackers]).toEqual(['{"username":"b"}', { login: { url: 'https://bank.example' } }])
    expect(items.get(login.id)).toMatchObject({ body: '{"username":"b"}', trackers: { login: { url: 'https://bank.example' } }, editedAt: stored.editedAt })
    await edit.handleBodyChange(login.id, '{"username":"c"}')
    expect(items.get(login.id)!.body).toBe('{"username":"c"}')
    // A locked item refuses the save and its listed copy stays.
    await updateNote(login.id, { locked: 1 })
    expect(await edit.handleVaultSave(login.id, '{"username":"d"}')).toBe(false)
    expect([(await getNote(login.id))!.body, items.get(login.id)!.body]).toEqual(['{"username":"c"}', '{"username":"c"}'])
  })

  it('answers the content hash of the history module and restarts its session', async () => {
    const { edit } = setup()
    const note = await createNote('Plan', 'first', ['a'], false, 'note', null, { counted: false })
    expect(await edit.contentHash(note)).toBe(await versionHash(note))
    expect(await edit.contentHash({ ...note, body: 'other' })).not.toBe(await edit.contentHash(note))
    expect(() => edit.restartVersionSession(note.id)).not.toThrow()
  })

  const ref = (name: string, id = '0c6c7b1e-3a2f-4f4b-9d55-0d1c2b3a4f5e') => `[${name}|2048|application/pdf](ml:file/${id})`
  it.each([
    ['its one attachment, keeping the extension', ref('scan-0001.pdf'), 'Tax return', ref('Tax return.pdf')],
    ['a title that already ends in the extension', ref('scan.pdf'), 'Return.PDF', ref('Return.PDF')],
    ['nothing when a picture sits beside it', `${ref('scan.pdf')}\n![](ml:img/1c6c7b1e-3a2f-4f4b-9d55-0d1c2b3a4f5e)`, 'Tax return', null],
    ['nothing when it holds two attachments', `${ref('a.pdf')}\n${ref('b.pdf', '2c6c7b1e-3a2f-4f4b-9d55-0d1c2b3a4f5e')}`, 'Tax return', null],
    ['nothing for an empty title', ref('scan.pdf'), '  ', null],
    ['a stored name not in today\'s clean form', ref('scan [1  old'), 'Tax return', ref('Tax return')],
    ['a title with "$" patterns as written', ref('scan.pdf'), "Cost $$5 $& $' $`", ref("Cost $$5 $& $' $`.pdf")],
  ])('renames after the title of a file item: %s', (_, body, title, expected) => {
    expect(fileNamedAfterTitle(body, title)).toBe(expected)
  })

  it.each([
    ['brackets', 'Report [final]', 'Report (final).pdf'],
    ['300 letters, cut with its extension kept', 'x'.repeat(300), 'x'.repeat(196) + '.pdf'],
    ['a pair across the cut', 'x'.repeat(195) + '😀' + 'y'.repeat(10), 'x'.repeat(195) + '.pdf'],
    ['only control and direction characters (the name stays)', '\u202E\u0001\u200F', 'scan.pdf'],
    ['path separators and dots', '../..\\etc/passwd', '..-..-etc-passwd.pdf'],
  ])('keeps a file item\'s one attachment under a title with %s', (_, title, name) => {
    const files = vaultFilesOf({ type: 'file', body: fileNamedAfterTitle(ref('scan.pdf'), title) ?? ref('scan.pdf') })
    expect(files.map((f) => [f.uuid, f.name])).toEqual([['0c6c7b1e-3a2f-4f4b-9d55-0d1c2b3a4f5e', name]])
  })

  it('renames a file item\'s attachment when its title changes, on blur', async () => {
    const { edit } = setup()
    const file = await createNote('scan', ref('scan.pdf'), [], false, 'file', null, { counted: false })
    const note = await createNote('scan', ref('scan.pdf'), [], false, 'note', null, { counted: false })
    for (const item of [file, note]) {
      await edit.handleTitleFocus(item.id)
      await edit.handleTitleChange(item.id, 'Tax return')
      await edit.handleTitleBlur(item.id)
    }
    expect((await getNote(file.id))!.body).toBe(ref('Tax return.pdf'))
    expect((await getNote(note.id))!.body).toBe(ref('scan.pdf'))
  })

  it.each([
    ['a short title', 'Plan', 'Plan'],
    ['200 letters and more', 'a'.repeat(250), 'a'.repeat(200)],
    ['a pair across the cut', 'a'.repeat(199) + '😀' + 'b', 'a'.repeat(199)],
    ['a pair just before the cut', 'a'.repeat(198) + '😀' + 'b', 'a'.repeat(198) + '😀'],
  ])('cuts %s at 200 characters without splitting a pair', (_, title, expected) => {
    expect(cutTitle(title)).toBe(expected)
  })
})

// Every way this device changes a note besides its editor, met by an editor that still holds
// the body it knew, with or without text it has not saved yet.
describe('the edit hook under an open editor when the note changes elsewhere', () => {
  const list = '# Herbs\n- [ ] basil\n- [ ] mint\n- [ ] sage'

  let opened = 0
  async function openNote(name: string, body: string) {
    const parts = setup()
    // Every test has titles of its own: the database lives on across the tests of the file.
    const title = `${name} ${++opened}`
    const note = await createNote(title, body, [], false, 'task', null, { counted: false })
    parts.listed.set(note.id, body)
    const token = `${note.id}#1`
    parts.edit.registerEditorBody(token, body)
    return { ...parts, note, token }
  }

  const copiesOf = async (title: string) =>
    (await listNotes())
      .filter((n) => n.title === title || n.title === `${title} (conflict)`)
      .map((n) => [n.title.replace(/ \d+/, ''), n.body])
      .sort((a, b) => a[0].localeCompare(b[0]))

  it.each<[string, (id: string) => Promise<unknown>, string, string]>([
    [
      'a tick in the Tasks list, typing on another line',
      (id) => toggleTaskInStore(id, 1, true, 'basil'),
      list.replace('sage', 'sage, two pots'),
      list.replace('[ ] basil', '[x] basil').replace('sage', 'sage, two pots'),
    ],
    [
      'a tick in the Tasks list, typing on the ticked line',
      (id) => toggleTaskInStore(id, 2, true, 'mint'),
      list.replace('mint', 'mint and thyme'),
      list.replace('[ ] mint', '[x] mint and thyme'),
    ],
    [
      'a quick add, typing at the end',
      (id) => patchNote(id, (row) => ({ body: appendItems(row.body, ['dill'], true) })),
      `${list}\n- [ ] parsley`,
      `${list}\n- [ ] parsley\n- [ ] dill\n`,
    ],
    [
      'a bulk rewrite, typing on the same line',
      (id) => patchNote(id, (row) => ({ body: row.body.replace('# Herbs', '# Herbs (moved)') })),
      list.replace('# Herbs', '# Herbs to buy'),
      list.replace('# Herbs', '# Herbs to buy\n# Herbs (moved)'),
    ],
    [
      'another tab of this device, typing on the same line',
      async (id) => {
        const other = setup()
        other.edit.registerEditorBody(`${id}#9`, list)
        await other.edit.handleBodyChange(id, list.replace('basil', 'basil, the big one'), `${id}#9`)
      },
      list.replace('basil', 'basil, two'),
      list.replace('- [ ] basil', '- [ ] basil, two\n- [ ] basil, the big one'),
    ],
    [
      'a pull from another device that merges',
      (id) => pulled(id, list.replace('[ ] sage', '[x] sage')),
      list.replace('basil', 'sweet basil'),
      list.replace('basil', 'sweet basil').replace('[ ] sage', '[x] sage'),
    ],
  ])('%s: one note, merged, no copy and no toast', async (_name, change, typed, merged) => {
    const { edit, note, token, toasts } = await openNote('Quick Tasks', list)
    await change(note.id)
    expect(await edit.handleBodyChange(note.id, typed, token)).toBe(true)
    expect((await getNote(note.id))!.body).toBe(merged)
    expect(await copiesOf(note.title)).toEqual([['Quick Tasks', merged]])
    expect(toasts).toEqual([])
    expect(edit.isEditorStale(note.id)).toBe(false)
    // Once the editor shows the merged body, its next keystrokes are plain edits.
    edit.registerEditorBody(token, merged)
    expect(await edit.handleBodyChange(note.id, `${merged}\nmore`, token)).toBe(true)
    expect(await copiesOf(note.title)).toEqual([['Quick Tasks', `${merged}\nmore`]])
  })

  it('a tick in the list shown in place, then typing: one note, every keystroke saved', async () => {
    const { edit, note, token, toasts } = await openNote('Herb list', list)
    const ticked = (await toggleTaskInStore(note.id, 1, true, 'basil'))!
    // The editor took the ticked body in place: its token follows it.
    edit.registerEditorBody(token, ticked)
    for (const n of [1, 2, 3]) expect(await edit.handleBodyChange(note.id, `${ticked}\n${'x'.repeat(n)}`, token)).toBe(true)
    expect(await copiesOf(note.title)).toEqual([['Herb list', `${ticked}\nxxx`]])
    expect(toasts).toEqual([])
  })

  it.each<[string, (id: string) => Promise<string>, (shown: string) => string]>([
    ['a tick in the list, then the editor unticks it', async (id) => (await toggleTaskInStore(id, 1, true, 'basil'))!, (shown) => shown.replace('[x] basil', '[ ] basil')],
    [
      'a quick add, then the editor removes the added line',
      async (id) => (await patchNote(id, (row) => ({ body: appendItems(row.body, ['dill'], true) })))!.body as string,
      (shown) => shown.replace('\n- [ ] dill\n', ''),
    ],
  ])('text saved, %s: the editor\'s undoing is saved too', async (_name, change, undo) => {
    const { edit, note, token, toasts } = await openNote('Undone', list)
    const typed = list.replace('sage', 'sage, two pots')
    expect(await edit.handleBodyChange(note.id, typed, token)).toBe(true)
    const shown = await change(note.id)
    // The editor took the changed body in place.
    edit.registerEditorBody(token, shown)
    // Back to the text the editor saved before: a change of what it shows, which is stored.
    expect(undo(shown)).toBe(typed)
    expect(await edit.handleBodyChange(note.id, typed, token)).toBe(true)
    expect((await getNote(note.id))!.body).toBe(typed)
    expect(await copiesOf(note.title)).toEqual([['Undone', typed]])
    expect(toasts).toEqual([])
  })

  it('a pull from another device that cannot be merged makes one copy, and later text goes to it', async () => {
    const { edit, note, token, toasts } = await openNote('Beds', list)
    await pulled(note.id, list.replace('mint', 'peppermint'))
    expect(await edit.handleBodyChange(note.id, list.replace('mint', 'spearmint'), token)).toBe(false)
    expect(await edit.handleBodyChange(note.id, list.replace('mint', 'spearmint!'), token)).toBe(false)
    expect(await copiesOf(note.title)).toEqual([
      ['Beds', list.replace('mint', 'peppermint')],
      ['Beds (conflict)', list.replace('mint', 'spearmint!')],
    ])
    expect(toasts).toHaveLength(1)
  })

  it('"Keep both": the editor\'s text goes to the copy, also a save that waited meanwhile, and no second copy', async () => {
    const { edit, note, token, toasts } = await openNote('Shared', list)
    const copy = await createNote(`${note.title} (conflict)`, list, [], false, 'task', null, { counted: false })
    // A save is on its way when the body is replaced by the other device's.
    const late = edit.handleBodyChange(note.id, `${list}\nlate`, token)
    edit.keepInCopy(note.id, copy)
    await pulled(note.id, 'the other device')
    expect(await late).toBe(false)
    expect(await edit.handleBodyChange(note.id, `${list}\nlate, later`, token)).toBe(false)
    expect(await copiesOf(note.title)).toEqual([
      ['Shared', 'the other device'],
      ['Shared (conflict)', `${list}\nlate, later`],
    ])
    expect(toasts).toEqual([])
    // The editor mounted again on the stored body edits the note.
    edit.resetEditorBody(note.id, 'the other device')
    edit.registerEditorBody(`${note.id}#2`, 'the other device')
    expect(await edit.handleBodyChange(note.id, 'the other device, and mine', `${note.id}#2`)).toBe(true)
    expect((await getNote(note.id))!.body).toBe('the other device, and mine')
  })
})
