// @vitest-environment jsdom
// A protected item's form with unsaved changes when the PIN stamp runs out: the gate takes its
// place with nothing typed left on the page, and the right PIN brings the form back with the
// typed values, still unsaved. Over the real store, repository and PIN check; the stamp's clock
// and its 5 s check run on fake timers.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createNote, getNote, listNotes, setPinProtected } from '@/store/notesRepo'
import { getSettings, resetSettingsHooks, saveSettings, setSettingsHooks } from '@/store/userSettings'
import { PIN_UNLOCKED_AT_KEY, hashNewPin, replacePinVerifier, verifierFields } from '@/security/pinVerifier'
import { useSealedStore } from '@/test/sealedStore'
import { STAMP_CHECK_MS, createProtectedAccess } from '@/workspace/protectedAccess'
import { createWorkspaceStore, type WorkspaceStore } from '@/workspace/workspaceStore'
import { NoteEditorPane } from './NoteEditorPane'

useSealedStore()

const PIN = '4826'
const TIMEOUT_MINUTES = 5

beforeEach(async () => {
  sessionStorage.clear()
  resetSettingsHooks()
  // A trusted device keeps the PIN fields of the settings and the verifier.
  setSettingsHooks({ isTrustedDevice: () => true })
  localStorage.setItem('marrowleaf.trusted', '1')
  const record = await hashNewPin(PIN, 'pin')
  expect(replacePinVerifier(record)).not.toBeNull()
  saveSettings({ ...getSettings(), ...verifierFields(record), pinTimeoutMinutes: TIMEOUT_MINUTES })
})

afterEach(() => {
  cleanup()
  vi.useRealTimers()
  resetSettingsHooks()
})

/** Every value a field of the page holds, and its markup: nothing of a locked item may be in either. */
const pageHolds = (text: string) =>
  document.body.innerHTML.includes(text) ||
  [...document.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>('input, textarea')].some((el) => el.value.includes(text))

async function openProtected(type: 'login' | 'contact' | 'link', body: string) {
  const note = await createNote('', body, [], false, type, null, { counted: false })
  await setPinProtected(note.id, true)
  // Only the stamp's clock and its check are faked: the database and the PIN check keep real time.
  vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] })
  sessionStorage.setItem(PIN_UNLOCKED_AT_KEY, String(Date.now()))
  let store!: WorkspaceStore
  const access = createProtectedAccess({
    minutes: () => getSettings().pinTimeoutMinutes,
    openItem: () => store.getState().items.find((n) => n.id === store.getState().selectedId) ?? null,
    flush: () => store.slots.editor.flush(),
    changed: () => store.relock(),
  })
  store = createWorkspaceStore({
    sync: { refresh: listNotes, requestSync: () => {} },
    isLockedAway: access.isLockedAway,
    protection: { ask: access.ask, unlocked: access.unlocked, keepOpen: access.keepOpen, forget: access.forget },
  })
  const stop = access.start()
  render(<NoteEditorPane store={store} />)
  await act(async () => {
    await store.refresh()
    await store.selectItem(note.id)
  })
  await screen.findByTestId('note-title')
  return { id: note.id, store, stop }
}

/** The stamp runs out with no input, and the next check finds it. */
async function stampRunsOut() {
  vi.setSystemTime(Date.now() + TIMEOUT_MINUTES * 60_000 + 1)
  await act(() => vi.advanceTimersByTimeAsync(STAMP_CHECK_MS))
  await waitFor(() => expect(screen.queryByTestId('protected-gate')).not.toBeNull())
}

const cases = [
  {
    name: 'a login with a changed password',
    type: 'login' as const,
    body: JSON.stringify({ url: '', username: 'me@example.com', password: 'old-secret-1', notes: '' }),
    form: 'vault-form',
    edit: true,
    field: () => screen.getByLabelText('Password') as HTMLInputElement,
    typed: 'Typed-pass-7731',
  },
  {
    name: 'a contact with a changed first name',
    type: 'contact' as const,
    body: JSON.stringify({ first: 'Ada', last: 'Lovelace' }),
    form: 'contact-form',
    edit: true,
    field: () => document.querySelector('[data-field="first"]') as HTMLInputElement,
    typed: 'Augusta-typed',
  },
  {
    name: 'a bookmark with an address typed and its field not yet left',
    type: 'link' as const,
    body: JSON.stringify({ url: 'https://example.com/start' }),
    form: 'bookmark-item',
    edit: false,
    field: () => screen.getByTestId('bookmark-url') as HTMLInputElement,
    typed: 'https://typed.example.org/page',
  },
]

describe('a protected item whose form has unsaved changes when the PIN stamp runs out', () => {
  it.each(cases)('$name: the gate shows without them, the right PIN brings them back unsaved', async ({ type, body, form, edit, field, typed }) => {
    const { id, stop } = await openProtected(type, body)
    if (edit) fireEvent.click(screen.getByRole('button', { name: 'Edit' }))
    fireEvent.change(field(), { target: { value: typed } })

    await stampRunsOut()
    expect(screen.queryByTestId(form)).toBeNull()
    expect(pageHolds(typed)).toBe(false)
    // Nothing is saved behind the user's back.
    expect((await getNote(id))?.body).toBe(body)

    fireEvent.change(screen.getByTestId('protected-gate-input'), { target: { value: PIN } })
    await waitFor(() => expect(screen.queryByTestId(form)).not.toBeNull(), { timeout: 20_000 })
    expect(field().value).toBe(typed)
    expect(screen.getByTestId(form).hasAttribute('data-changed')).toBe(true)
    expect((await getNote(id))?.body).toBe(body)
    stop()
  }, 30_000)

  it.each(cases)('$name: left under the gate for another item, they come back when the item is opened and unlocked', async ({ type, body, form, edit, field, typed }) => {
    const other = await createNote('Groceries', 'Milk', [], false, 'note', null, { counted: false })
    const { id, store, stop } = await openProtected(type, body)
    if (edit) fireEvent.click(screen.getByRole('button', { name: 'Edit' }))
    fireEvent.change(field(), { target: { value: typed } })
    await stampRunsOut()

    await act(() => store.selectItem(other.id))
    await waitFor(() => expect(screen.queryByTestId('protected-gate')).toBeNull())
    expect(pageHolds(typed)).toBe(false)
    await act(() => store.selectItem(id))
    await waitFor(() => expect(screen.queryByTestId('protected-gate')).not.toBeNull())
    expect(pageHolds(typed)).toBe(false)

    fireEvent.change(screen.getByTestId('protected-gate-input'), { target: { value: PIN } })
    await waitFor(() => expect(screen.queryByTestId(form)).not.toBeNull(), { timeout: 20_000 })
    expect(field().value).toBe(typed)
    expect(screen.getByTestId(form).hasAttribute('data-changed')).toBe(true)
    stop()
  }, 30_000)

  it('a form closed with Cancel, or a pane left while open, keeps nothing for the next opening', async () => {
    const other = await createNote('Groceries', 'Milk', [], false, 'note', null, { counted: false })
    const body = JSON.stringify({ url: '', username: 'me', password: 'old-secret-1', notes: '' })
    const { id, store, stop } = await openProtected('login', body)
    const password = () => screen.getByLabelText('Password') as HTMLInputElement
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }))
    expect(screen.getByTestId('vault-form').hasAttribute('data-changed')).toBe(false)
    fireEvent.change(password(), { target: { value: 'Dropped-1' } })
    expect(screen.getByTestId('vault-form').hasAttribute('data-changed')).toBe(true)
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))
    await screen.findByTestId('vault-view')

    fireEvent.click(screen.getByRole('button', { name: 'Edit' }))
    expect(password().value).toBe('old-secret-1')
    expect(screen.getByTestId('vault-form').hasAttribute('data-changed')).toBe(false)
    fireEvent.change(password(), { target: { value: 'Dropped-2' } })
    await act(() => store.selectItem(other.id))
    await act(() => store.selectItem(id))
    await screen.findByTestId('vault-view')
    expect(screen.queryByTestId('vault-form')).toBeNull()
    expect(pageHolds('Dropped-2')).toBe(false)
    stop()
  }, 30_000)
})
