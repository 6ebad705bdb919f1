// @vitest-environment jsdom
// The conflict and held-deletion dialogs: what they say, and that an answer is given once.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { db } from '@/store/db'
import { clearTombstoneHold, createNote, guardMassDelete, heldTombstoneIds } from '@/store/notesRepo'
import { ConflictModal } from './ConflictModal'
import { MassDeleteModal } from './MassDeleteModal'
import type { NoteConflict } from './sync'

beforeAll(async () => {
  await bootLanguage
})
afterEach(() => {
  cleanup()
  clearTombstoneHold()
})

function conflict(): NoteConflict {
  const at = '2026-03-04T10:00:00.000Z'
  return {
    noteId: 'n1',
    localNote: { id: 'n1', title: 'Mine', body: 'local', tags: [], createdAt: at, updatedAt: at, dirty: 1, deleted: 0, trashed: 0, starred: 0, locked: 0, pinProtected: 0, folderId: null },
    serverTitle: 'Theirs', serverBody: 'server', serverTags: [], serverStarred: false, serverTrashed: false, serverLocked: false,
    serverPinProtected: false, serverType: 'note', serverFolderId: null, serverArchived: false, serverArchiveAbsent: false,
    serverUpdatedAt: '2026-03-05T11:00:00.000Z', serverRow: { ciphertext: '', nonce: 'x', updated_at: '2026-03-05T11:00:00.000Z', deleted_at: null },
  }
}

describe('ConflictModal', () => {
  it('names the version kept, shows this device\'s on request, and takes one answer at a time', async () => {
    const answers: string[] = []
    let release = () => {}
    render(<ConflictModal conflict={conflict()} onResolve={(c) => { answers.push(c); return new Promise<void>((r) => (release = r)) }} />)
    expect(screen.getByText('Sync conflict')).toBeTruthy()
    expect(screen.getByTestId('conflict-explanation').querySelector('em')?.textContent).toBe('version from the other device')
    expect(screen.getByText('Theirs')).toBeTruthy()
    expect(screen.queryByText('Mine')).toBeNull()
    fireEvent.click(screen.getByRole('button', { name: /Show version from this device/ }))
    expect(screen.getByText('Mine')).toBeTruthy()
    fireEvent.click(screen.getByRole('button', { name: 'Keep both as separate notes' }))
    fireEvent.click(screen.getByRole('button', { name: 'Use mine instead' }))
    expect(answers).toEqual(['both'])
    expect((screen.getByRole('button', { name: 'Use the other version' }) as HTMLButtonElement).disabled).toBe(true)
    await act(async () => release())
    fireEvent.click(screen.getByRole('button', { name: 'Use the other version' }))
    expect(answers).toEqual(['both', 'server'])
  })
})

describe('ConflictModal\'s preview', () => {
  it('shows the lines that differ in both versions, and counts what a long body leaves out', () => {
    const long = (word: string) => Array.from({ length: 60 }, (_, i) => `${word} ${i}`).join('\n')
    render(<ConflictModal conflict={{ ...conflict(), localNote: { ...conflict().localNote, body: `Beds\nCarrots mine\n${long('x')}` }, serverBody: `Beds\nCarrots theirs\n${long('x')}` }} onResolve={() => {}} />)
    const server = screen.getByTestId('conflict-server-lines')
    expect([...server.querySelectorAll('[data-changed]')].map((e) => e.textContent)).toEqual(['Carrots theirs'])
    expect(server.textContent).toContain('Beds')
    expect(screen.queryByTestId('conflict-local-lines')).toBeNull()
    fireEvent.click(screen.getByRole('button', { name: /Show version from this device/ }))
    expect([...screen.getByTestId('conflict-local-lines').querySelectorAll('[data-changed]')].map((e) => e.textContent)).toEqual(['Carrots mine'])
    cleanup()
    render(<ConflictModal conflict={{ ...conflict(), localNote: { ...conflict().localNote, body: long('mine') }, serverBody: long('theirs') }} onResolve={() => {}} />)
    expect(screen.getByTestId('conflict-server-lines').textContent).toContain('36 more changed lines not shown')
  })
})

describe('ConflictModal\'s preview of protected items', () => {
  const login = (password: string) => JSON.stringify({ username: 'ada', password, url: 'https://example.org' })
  it.each<[string, Partial<NoteConflict>, boolean]>([
    ['a vault login', { localNote: { ...conflict().localNote, type: 'login', body: login('hunter2-mine') }, serverType: 'login', serverBody: login('hunter2-theirs') }, false],
    ['a PIN-protected note locked away', { localNote: { ...conflict().localNote, pinProtected: 1, body: 'hunter2-mine' }, serverPinProtected: true, serverBody: 'hunter2-theirs' }, true],
  ])('shows no text of %s, on either side', (_name, change, lockedAway) => {
    render(<ConflictModal conflict={{ ...conflict(), ...change }} lockedAway={lockedAway} onResolve={() => {}} />)
    fireEvent.click(screen.getByRole('button', { name: /Show version from this device/ }))
    expect(document.body.textContent).not.toContain('hunter2')
    expect(screen.queryByTestId('conflict-server-lines')).toBeNull()
    expect(screen.queryByTestId('conflict-local-lines')).toBeNull()
  })

  it('shows a PIN-protected note\'s lines while the PIN is entered', () => {
    render(<ConflictModal conflict={{ ...conflict(), localNote: { ...conflict().localNote, pinProtected: 1, body: 'plain mine' }, serverPinProtected: true, serverBody: 'plain theirs' }} lockedAway={false} onResolve={() => {}} />)
    expect(screen.getByTestId('conflict-server-lines').textContent).toContain('plain theirs')
  })
})

describe('MassDeleteModal', () => {
  const pubkey = 'b'.repeat(64)

  it('shows the held count for this account, and "Keep my notes" puts them back as copies', async () => {
    await db.notes.clear()
    const ids: string[] = []
    for (let i = 0; i < 11; i++) {
      const row = await createNote(`n${i}`, '', [], false, 'note', null, { counted: false })
      await db.notes.update(row.id, { dirty: 0 })
      ids.push(row.id)
    }
    expect(guardMassDelete(pubkey, ids)).toHaveLength(11)
    let answered = 0
    const { rerender } = render(<MassDeleteModal pubkey={'c'.repeat(64)} onAnswered={() => answered++} />)
    expect(screen.queryByText('Notes deleted on another device')).toBeNull()
    rerender(<MassDeleteModal pubkey={pubkey} onAnswered={() => answered++} />)
    expect(screen.getByText(/deleted 11 notes that this device still has/)).toBeTruthy()
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Keep my notes' })))
    await vi.waitFor(() => expect(answered).toBe(1))
    expect(heldTombstoneIds(pubkey)).toEqual([])
    const rows = await db.notes.toArray()
    expect(rows.filter((r) => ids.includes(r.id))).toEqual([])
    expect(rows.filter((r) => r.syncedNonce === 'kept')).toHaveLength(11)
  })

  it('says "1 note" in the singular', async () => {
    // Ten go through in a day; the next one is held alone.
    expect(guardMassDelete(pubkey, Array.from({ length: 10 }, () => crypto.randomUUID()))).toEqual([])
    expect(guardMassDelete(pubkey, [crypto.randomUUID()])).toHaveLength(1)
    render(<MassDeleteModal pubkey={pubkey} onAnswered={() => {}} />)
    expect(screen.getByText(/deleted 1 note that this device still has\. If that was you, delete it here too/)).toBeTruthy()
  })
})
