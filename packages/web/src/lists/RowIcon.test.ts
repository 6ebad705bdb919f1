// Which icon a row shows, including what an item locked away keeps to itself.
import { describe, expect, it } from 'vitest'
import type { NoteRecord } from '@/store/notesRepo'
import { rowIconKind, siteAddressOf } from './RowIcon'

const item = (over: Partial<NoteRecord>): NoteRecord =>
  ({ id: 'x', title: '', body: '', tags: [], createdAt: '', updatedAt: '', dirty: 0, deleted: 0, trashed: 0, starred: 0, locked: 0, pinProtected: 0, folderId: null, ...over }) as NoteRecord

const login = item({ type: 'login', body: JSON.stringify({ url: 'https://bank.example', username: 'me' }) })
const mood = item({ type: 'journal', trackers: { mood: 3 } })

describe('rowIconKind', () => {
  it.each<[string, NoteRecord, boolean, boolean, ReturnType<typeof rowIconKind>]>([
    ['a mood', mood, false, false, 'mood'],
    ['a login\'s site', login, false, false, 'site'],
    ['locked away: no mood, only the type where types mix', mood, true, true, 'type'],
    ['locked away: no site', login, true, false, null],
    ['a plain note in a one-type view', item({}), false, false, null],
    ['a bookmark without a web address', item({ type: 'link', body: JSON.stringify({ url: 'ftp://x' }) }), false, true, 'type'],
  ])('%s', (_name, it_, lockedAway, mixedTypes, kind) => {
    expect(rowIconKind(it_, { lockedAway, mixedTypes })).toBe(kind)
  })

  it('reads the address of bookmarks and logins only', () => {
    expect(siteAddressOf(login)).toBe('https://bank.example')
    expect(siteAddressOf(item({ type: 'note', body: JSON.stringify({ url: 'https://x.example' }) }))).toBeNull()
  })
})
