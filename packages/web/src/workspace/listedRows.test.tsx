// @vitest-environment jsdom
// The displayed rows shared by a render's readers: the settings record is not read while
// nothing was written, and a write here or in another tab (also one while no reader was
// drawn) reorders them.
import 'fake-indexeddb/auto'
import { act, cleanup, render, screen } from '@testing-library/react'
import { useState } from 'react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createNote } from '@/store/notesRepo'
import { settingsStorageKey, updateSettings } from '@/store/userSettings'
import { listPrefsFor, setListPrefs } from '@/store/userSettingsShape'
import { useSealedStore } from '@/test/sealedStore'
import { useListedRows } from './listedRows'
import { createWorkspaceStore, type WorkspaceStore } from './workspaceStore'

vi.setConfig({ testTimeout: 30_000 })

useSealedStore()
afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

let redraw: () => void = () => {}
function Rows({ store }: { store: WorkspaceStore }) {
  const [n, setN] = useState(0)
  redraw = () => setN(n + 1)
  return <div data-testid="rows" data-renders={n}>{useListedRows(store).map((r) => r.title).join(',')}</div>
}
const shown = () => screen.getByTestId('rows').textContent

const byTitle = (dir: 'asc' | 'desc') =>
  updateSettings((s) => ({ ...s, listPrefs: setListPrefs(s.listPrefs, 'home', { ...listPrefsFor(s.listPrefs, 'home'), sortField: 'title', sortDir: dir }) }))

async function workspace() {
  for (const title of ['Alpha', 'Beta', 'Gamma']) await createNote(title, '', [], false, 'note', null, { counted: false })
  byTitle('asc')
  const store = createWorkspaceStore()
  await store.refresh()
  await act(() => store.selectView('home'))
  return store
}

describe('the listed rows', () => {
  it('read no settings on a render with nothing written, and follow a write at once', async () => {
    const store = await workspace()
    render(<Rows store={store} />)
    expect(shown()).toBe('Alpha,Beta,Gamma')
    const read = vi.spyOn(store.slots.settings, 'get')
    const getItem = vi.spyOn(Storage.prototype, 'getItem')
    act(() => redraw())
    act(() => redraw())
    expect(screen.getByTestId('rows').dataset.renders).toBe('2')
    expect(read).not.toHaveBeenCalled()
    expect(getItem.mock.calls.filter(([k]) => k === settingsStorageKey())).toEqual([])
    act(() => void byTitle('desc'))
    expect(shown()).toBe('Gamma,Beta,Alpha')
  })

  it('follow a write of another tab, also one made while no reader was drawn', async () => {
    const store = await workspace()
    const asc = localStorage.getItem(settingsStorageKey())!
    byTitle('desc')
    const desc = localStorage.getItem(settingsStorageKey())!
    const first = render(<Rows store={store} />)
    expect(shown()).toBe('Gamma,Beta,Alpha')
    const otherTab = (written: string) =>
      act(() => {
        localStorage.setItem(settingsStorageKey(), written)
        window.dispatchEvent(new StorageEvent('storage', { key: settingsStorageKey() }))
      })
    otherTab(asc)
    expect(shown()).toBe('Alpha,Beta,Gamma')
    first.unmount()
    otherTab(desc)
    render(<Rows store={store} />)
    expect(shown()).toBe('Gamma,Beta,Alpha')
  })
})
