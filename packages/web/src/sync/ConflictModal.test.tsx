// @vitest-environment jsdom
// The conflict question over a note: what of either side it shows, and nothing of an item
// locked away.
import { cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeAll, describe, expect, it } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import type { NoteRecord } from '@/store/db'
import { ConflictModal } from './ConflictModal'
import type { NoteConflict } from './sync'

beforeAll(async () => {
  await bootLanguage
})
afterEach(() => cleanup())

const at = '2026-03-01T10:00:00.000Z'
const conflict = (): NoteConflict => ({
  noteId: 'n1',
  localNote: { id: 'n1', title: 'Local secret title', body: 'local words\nshared', tags: [], createdAt: at, updatedAt: at, deleted: 0, trashed: 0, starred: 0, locked: 0, pinProtected: 1, dirty: 1, type: 'note', folderId: null } as unknown as NoteRecord,
  serverTitle: 'Server secret title',
  serverBody: 'server words\nshared',
  serverTags: [],
  serverStarred: false,
  serverTrashed: false,
  serverLocked: false,
  serverPinProtected: true,
  serverType: 'note',
  serverFolderId: null,
  serverArchived: false,
  serverArchiveAbsent: false,
  serverUpdatedAt: at,
  serverRow: { ciphertext: '', nonce: '', updated_at: at, deleted_at: null },
})

describe('the conflict question', () => {
  it.each([
    ['unlocked: both titles and the differing lines', false, ['Server secret title', 'Local secret title', 'server words', 'local words']],
    ['locked away: the display title only', true, []],
  ])('%s', (_name, lockedAway, shown) => {
    render(<ConflictModal conflict={conflict()} displayTitle="Protected by PIN" lockedAway={lockedAway} onResolve={async () => {}} />)
    fireEvent.click(screen.getByRole('button', { expanded: false }))
    const page = document.body.textContent ?? ''
    for (const text of ['Server secret title', 'Local secret title', 'server words', 'local words']) expect(page.includes(text)).toBe(shown.includes(text))
    expect(page.includes('Protected by PIN')).toBe(lockedAway)
  })
})
