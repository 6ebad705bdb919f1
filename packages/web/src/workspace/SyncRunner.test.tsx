// @vitest-environment jsdom
// The runner as the workspace mounts it: the blob slot is filled while mounted, and a run
// that ends on an expired session opens the dialog only when the session check says so;
// "Sign in again" starts the sign-out.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { holdLiveSignIn, signInStamp } from '@/account/liveSignIn'
import { bootLanguage } from '@/i18n/i18n'
import { noticesOf } from '@/workspace/frameNotices'
import { createWorkspaceStore } from '@/workspace/workspaceStore'
import { SyncRunner } from './SyncRunner'
import type { NoteConflict } from '@/sync/sync'
import type { SessionVerdict } from '@/sync/verifySession'
import { createNote, getNote, setPinProtected } from '@/store/notesRepo'
import type { WorkspaceStoresOptions } from '@/sync/workspaceStores'

const hoisted = vi.hoisted(() => ({ verdict: 'dead' as string, signOut: vi.fn(async () => {}), pushFailure: null as string | null, conflict: null as NoteConflict | null }))
vi.mock('@/sync/sync', async (importOriginal) => {
  const real = await importOriginal<typeof import('@/sync/sync')>()
  return {
    ...real,
    runSync: async (args: { onPushFailure?: (id: string, message: string) => void; onConflict?: (c: NoteConflict) => void }) => {
      if (hoisted.conflict) {
        args.onConflict?.(hoisted.conflict)
        return { ran: true, changed: false, pullOk: true, pushed: 0, halted: false }
      }
      if (hoisted.pushFailure === null) throw new real.SessionExpiredError()
      args.onPushFailure?.('00000000-0000-4000-8000-000000000001', hoisted.pushFailure)
      return { ran: true, changed: false, pullOk: false, pushed: 0, halted: false }
    },
  }
})
vi.mock('@/sync/verifySession', () => ({ verifySession: async () => hoisted.verdict }))
const storesOptions = vi.hoisted(() => ({ last: null as WorkspaceStoresOptions | null }))
vi.mock('@/sync/workspaceStores', async (importOriginal) => {
  const real = await importOriginal<typeof import('@/sync/workspaceStores')>()
  return {
    ...real,
    createWorkspaceStores: (account: Parameters<typeof real.createWorkspaceStores>[0], options: WorkspaceStoresOptions = {}) => {
      storesOptions.last = options
      return real.createWorkspaceStores(account, options)
    },
  }
})
vi.mock('@/account/authState', () => ({
  useAuth: () => ({
    auth: { status: 'authenticated', pubkey: 'a'.repeat(64), encryptionKey: new Uint8Array(32).fill(3), deviceId: 'd', method: 'phrase' },
    supabase: {},
    signOut: hoisted.signOut,
    forceSignOut: async () => {},
  }),
}))

beforeAll(async () => {
  await bootLanguage
  holdLiveSignIn('phrase words', signInStamp())
})

afterEach(() => cleanup())

describe('the mounted runner', () => {
  it.each<[SessionVerdict, boolean]>([
    ['dead', true],
    ['claim-mismatch', true],
    ['unverifiable', false],
    ['healthy', false],
  ])('after an expired-session run judged "%s", the dialog shows: %s', async (verdict, shows) => {
    hoisted.verdict = verdict
    hoisted.signOut.mockClear()
    const store = createWorkspaceStore()
    const plain = store.slots.blobs
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const view = render(<SyncRunner store={store} />)
    expect(store.slots.blobs).not.toBe(plain)
    await act(async () => void (await store.slots.sync.runSync!()))
    warn.mockRestore()
    const button = screen.queryByRole('button', { name: 'Sign in again' })
    expect(!!button).toBe(shows)
    if (button) {
      fireEvent.click(button)
      await waitFor(() => expect(hoisted.signOut).toHaveBeenCalledTimes(1))
    }
    view.unmount()
    expect(store.slots.blobs).toBe(plain)
  })

  it('an open conflict hides its note once the note locks', async () => {
    const row = await createNote('Diary', 'my own words', [], false, 'note', null, { counted: false })
    await setPinProtected(row.id, true)
    const localNote = (await getNote(row.id))!
    const at = localNote.updatedAt
    hoisted.conflict = {
      noteId: row.id, localNote, serverTitle: 'Diary', serverBody: 'their other words', serverTags: [], serverStarred: false, serverTrashed: false,
      serverLocked: false, serverPinProtected: true, serverType: 'note', serverFolderId: null, serverArchived: false, serverArchiveAbsent: false,
      serverUpdatedAt: at, serverRow: { ciphertext: '', nonce: '', updated_at: at, deleted_at: null },
    }
    let away = false
    const store = createWorkspaceStore({ isLockedAway: (n) => n.pinProtected === 1 && away })
    const view = render(<SyncRunner store={store} />)
    try {
      await act(async () => void (await store.slots.sync.runSync!()))
      await waitFor(() => expect(document.body.textContent).toContain('their other words'))
      away = true
      act(() => store.relock())
      expect(document.body.textContent).not.toContain('their other words')
    } finally {
      hoisted.conflict = null
      view.unmount()
    }
  })

  it('tells the user of an upload the service refused, and raises the storage banner for a full account', async () => {
    const store = createWorkspaceStore()
    const toasts: string[] = []
    store.slots.toast = (text) => void toasts.push(text)
    const view = render(<SyncRunner store={store} />)
    try {
      const report = storesOptions.last?.onBackgroundError
      expect(report).toBeTypeOf('function')
      report!({ kind: 'attachment', refusal: 'tooLarge', fileName: 'Scan.pdf', message: 'Payload too large' })
      expect(toasts).toEqual(['“Scan.pdf” is too large to upload. It stays on this device only.'])
      expect(noticesOf(store).getState().quotaExceeded).toBe(false)
      report!({ kind: 'image', refusal: 'quota', fileName: null, message: 'Quota exceeded' })
      expect(toasts[1]).toBe('A picture could not be uploaded: your storage is full. It stays on this device until you free up space.')
      expect(noticesOf(store).getState().quotaExceeded).toBe(true)
    } finally {
      view.unmount()
    }
  })

  it('tells the user once that the service refuses the history versions', async () => {
    const store = createWorkspaceStore()
    const toasts: string[] = []
    store.slots.toast = (text) => void toasts.push(text)
    const view = render(<SyncRunner store={store} />)
    try {
      const refused = storesOptions.last?.onVersionsRefused
      expect(refused).toBeTypeOf('function')
      refused!()
      refused!()
      expect(toasts).toEqual(['The sync service refused the history of your items, so earlier versions are not being kept.'])
    } finally {
      view.unmount()
    }
  })

  it('hands a run\'s push failures to the frame\'s banners, and stops when unmounted', async () => {
    hoisted.pushFailure = 'row too large'
    const store = createWorkspaceStore()
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const view = render(<SyncRunner store={store} />)
    try {
      await act(async () => void (await store.slots.sync.runSync!()))
      await waitFor(() => expect(noticesOf(store).getState().pushErrors).toEqual({ count: 1, lastMessage: 'row too large' }))
    } finally {
      warn.mockRestore()
      hoisted.pushFailure = null
      view.unmount()
    }
  })
})
