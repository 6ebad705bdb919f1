// The edit hook over the local database: edits land through the repository, an editor that
// shows an outdated body never overwrites the stored one and its text becomes a copy.
import { beforeAll, describe, expect, it } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { createNote, getNote, listNotes, updateNote, type NoteRecord } from '@/store/notesRepo'
import { createEditSync, cutTitle } from './editSync'
import { createSyncRunner } from './syncRunner'

beforeAll(async () => {
  await bootLanguage
})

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
  const edit = createEditSync({
    scheduleSync: () => void scheduled++,
    listedBody: (id) => listed.get(id),
    keepStaleEditorText: (note, text) => runner.keepStaleEditorText(note, text),
    afterSave: (change) => void saved.push(change),
  })
  return { edit, toasts, listed, saved, scheduled: () => scheduled }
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
    // An editor that never saw the stored body is refused: nothing is offered.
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
    await updateNote(note.id, { body: 'pulled from the other device' })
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

  it.each([
    ['a short title', 'Plan', 'Plan'],
    ['200 letters and more', 'a'.repeat(250), 'a'.repeat(200)],
    ['a pair across the cut', 'a'.repeat(199) + '😀' + 'b', 'a'.repeat(199)],
    ['a pair just before the cut', 'a'.repeat(198) + '😀' + 'b', 'a'.repeat(198) + '😀'],
  ])('cuts %s at 200 characters without splitting a pair', (_, title, expected) => {
    expect(cutTitle(title)).toBe(expected)
  })
})
