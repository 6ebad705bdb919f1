// @vitest-environment jsdom
// What the workspace shows of sync: the status indicator, the session-expired dialog and the
// warnings about what exists only on this device.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import i18n from 'i18next'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { bootLanguage } from '@/i18n/i18n'
import { type NoteRecord, db, readAuthLog } from '@/store/db'
import { DeleteNoteModal, EmptyTrashModal } from './DeleteConfirmations'
import { NeverBackedUpNotice } from './NeverBackedUpNotice'
import { SessionExpiredModal } from './SessionExpiredModal'
import { SyncStatusButton } from './SyncStatusButton'
import { VaultVersionPreview } from './VaultVersionPreview'
import type { ListedVersion } from './noteVersions'
import { countOnlyOnThisDevice, describeOnlyHere, isNeverBackedUp, listNeverBackedUp, maySkipSignOutConfirm } from './neverBackedUp'
import { setSyncPaused } from './syncPause'
import type { SyncRunState } from './syncStatus'

beforeAll(async () => {
  await bootLanguage
})
beforeEach(async () => {
  localStorage.clear()
  await Promise.all([db.notes.clear(), db.imageDedup.clear(), db.attachmentDedup.clear()])
})
afterEach(cleanup)

const at = new Date().toISOString()
const note = (id: string, change: Partial<NoteRecord>): NoteRecord => ({
  id, title: id, body: 'text', tags: [], createdAt: at, updatedAt: at, dirty: 0, deleted: 0, trashed: 0, starred: 0, locked: 0, pinProtected: 0, folderId: null, ...change,
})

const okRun: SyncRunState = { health: 'ok', halted: null, failures: 0 }

/** The tooltip's text, as hovering the indicator shows it. */
function tooltipOf(el: HTMLElement): string {
  fireEvent.pointerEnter(el.parentElement!, { pointerType: 'mouse' })
  const text = screen.getByRole('tooltip').textContent ?? ''
  fireEvent.pointerLeave(el.parentElement!)
  return text
}

describe('SyncStatusButton', () => {
  it('shows the state with its tooltip and open hint, and follows pause and waiting uploads', async () => {
    const onOpen = vi.fn()
    render(<SyncStatusButton ready run={okRun} onOpen={onOpen} />)
    const button = screen.getByRole('button', { name: 'Sync status: synced' })
    expect(button.textContent).toBe('Synced')
    expect(tooltipOf(button)).toBe('A sync pass finished. Click to check this device against the server.')
    fireEvent.click(button)
    expect(onOpen).toHaveBeenCalledOnce()

    await act(async () => {
      await db.imageDedup.bulkPut([
        { hash: 'a', uuid: 'a', encryptedSize: 1, pendingUpload: 1, quotaBlocked: true },
        { hash: 'b', uuid: 'b', encryptedSize: 1, pendingUpload: 1, quotaBlocked: true },
      ])
    })
    await vi.waitFor(() => expect(screen.getByRole('button').textContent).toBe('Storage full'))
    expect(tooltipOf(screen.getByRole('button'))).toBe("2 files don't fit in your storage Click to open ID & Sync.")
    act(() => setSyncPaused(true))
    expect(screen.getByRole('button', { name: 'Sync status: paused' }).textContent).toBe('Paused')
    act(() => setSyncPaused(false))
  })

  it('shows the halted tooltip with its count, and nothing before the workspace is ready', () => {
    const { rerender } = render(<SyncStatusButton ready={false} run={okRun} />)
    expect(document.body.textContent).toBe('')
    rerender(<SyncStatusButton ready run={{ health: 'ok', halted: { unreached: 3 }, failures: 0 }} />)
    expect(screen.getByRole('status').textContent).toBe('Not synced')
    expect(tooltipOf(screen.getByRole('status'))).toBe('Sync stopped with 3 notes not backed up. Click to see why.')
  })
})

describe('SessionExpiredModal', () => {
  it('logs its showing once and signs in again only through its button', () => {
    const onSignInAgain = vi.fn()
    const first = render(<SessionExpiredModal onSignInAgain={onSignInAgain} />)
    expect(screen.getByText('Session expired')).toBeTruthy()
    fireEvent.keyDown(document, { key: 'Escape' })
    expect(onSignInAgain).not.toHaveBeenCalled()
    fireEvent.click(screen.getByRole('button', { name: 'Sign in again' }))
    expect(onSignInAgain).toHaveBeenCalledOnce()
    first.unmount()
    render(<SessionExpiredModal onSignInAgain={onSignInAgain} />)
    expect(readAuthLog(50).filter((e) => e.event === 'ui:session-expired-modal')).toHaveLength(1)
  })
})

describe('what is only on this device', () => {
  it('tells never-synced notes and waiting or given-up files apart from synced ones', async () => {
    await db.notes.bulkPut([
      note('new', { dirty: 1 }),
      note('failed', { dirty: 2, syncedNonce: 'n1' }),
      note('synced', { dirty: 0, syncedNonce: 'n2' }),
      note('gone', { dirty: 1, deleted: 1 }),
    ])
    await db.attachmentDedup.bulkPut([
      { hash: 'w', uuid: 'w', encryptedSize: 1, pendingUpload: 1 },
      { hash: 'g', uuid: 'g', encryptedSize: 1, pendingUpload: 2 },
      { hash: 'u', uuid: 'u', encryptedSize: 1, pendingUpload: 0 },
    ])
    expect(isNeverBackedUp({ dirty: 1 })).toBe(true)
    expect(isNeverBackedUp({ dirty: 1, syncedNonce: 'x' })).toBe(false)
    expect((await listNeverBackedUp(new Set(['failed']))).map((n) => n.id).sort()).toEqual(['failed', 'new'])
    const counts = await countOnlyOnThisDevice()
    expect(counts.files).toBe(2)
    expect(describeOnlyHere({ notes: 1, files: 2 }, i18n.t)).toBe('Only on this device: 1 note and 2 files. They are lost if you sign out now.')
    expect(describeOnlyHere({ notes: 0, files: 0 }, i18n.t)).toBeNull()
  })

  it.each([
    [{ notes: 0, files: 0 }, { custodial: true, dontRemind: false }, true],
    [{ notes: 0, files: 0 }, { custodial: false, dontRemind: true }, true],
    [{ notes: 0, files: 0 }, { custodial: false, dontRemind: false }, false],
    [{ notes: 1, files: 0 }, { custodial: true, dontRemind: true }, false],
    [{ notes: 0, files: 1 }, { custodial: true, dontRemind: true }, false],
  ])('skips the sign-out confirmation for %o with %o: %s', (counts, options, skip) => {
    expect(maySkipSignOutConfirm(counts, options)).toBe(skip)
  })

  it('warns in delete confirmations about the only copy and about unsent changes', async () => {
    await db.notes.bulkPut([note('a', { dirty: 1 }), note('b', { dirty: 1 }), note('c', { dirty: 1, syncedNonce: 'n' })])
    const { rerender } = render(<NeverBackedUpNotice ids={['a']} />)
    await vi.waitFor(() => expect(screen.getByRole('note').textContent).toBe('Never backed up. This is the only copy.'))
    rerender(<NeverBackedUpNotice ids={['a', 'b', 'c']} failedIds={new Set(['c'])} />)
    await vi.waitFor(() =>
      expect(screen.getByRole('note').textContent).toBe(
        '2 items were never backed up. These are the only copies.The latest changes of 1 item were never backed up.',
      ),
    )
  })
})

describe('VaultVersionPreview', () => {
  const version = (body: string, login?: unknown): ListedVersion => ({
    id: 'v', noteId: 'n', createdAt: at, title: 'Bank', body, tags: [], bodyBytes: body.length, ...(login !== undefined ? { login } : {}),
  })

  it('hides secret fields until revealed, and says when a login version lacks its extras', () => {
    render(<VaultVersionPreview version={version(JSON.stringify({ username: 'ann', password: 's3cret-pw' }))} type="login" />)
    const preview = screen.getByTestId('vault-version')
    expect(preview.textContent).toContain('ann')
    expect(preview.textContent).not.toContain('s3cret-pw')
    expect(preview.textContent).toContain('This version was saved without the extra addresses and fields.')
    fireEvent.click(screen.getByRole('button', { name: 'Show hidden fields' }))
    expect(preview.textContent).toContain('s3cret-pw')
    fireEvent.click(screen.getByRole('button', { name: 'Hide fields' }))
    expect(preview.textContent).not.toContain('s3cret-pw')
  })

  it('shows no missing-extras line for a version that recorded them', () => {
    render(<VaultVersionPreview version={version(JSON.stringify({ username: 'ann' }), null)} type="login" />)
    expect(screen.getByTestId('vault-version').textContent).not.toContain('saved without')
    expect(screen.queryByRole('button')).toBeNull()
  })
})

describe('delete confirmations', () => {
  it.each([
    ['DeleteNoteModal', DeleteNoteModal, 'Delete 2 items for good?'],
    ['EmptyTrashModal', EmptyTrashModal, 'Empty the trash?'],
  ])('%s warns about the only copies and confirms once', async (_, Dialog, title) => {
    await db.notes.bulkPut([note('x', { dirty: 1 }), note('y', { dirty: 0, syncedNonce: 'n' })])
    const onConfirm = vi.fn()
    const onClose = vi.fn()
    render(<Dialog ids={['x', 'y']} onConfirm={onConfirm} onClose={onClose} />)
    expect(screen.getByText(title)).toBeTruthy()
    await vi.waitFor(() => expect(screen.getByRole('note').textContent).toBe('1 item was never backed up. This is the only copy.'))
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }))
    expect(onConfirm).toHaveBeenCalledOnce()
  })
})
