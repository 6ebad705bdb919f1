// @vitest-environment jsdom
// The list panes' settings hook: one read of the record per write, the changes storage refused
// kept for the rest of the workspace over every later read, then stored with the next, and
// another tab writing the settings from a copy older than this pane's change, or after it.
import { act, cleanup, renderHook } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import * as userSettings from '@/store/userSettings'
import { getSettings, settingsStorageKey, updateSettings } from '@/store/userSettings'
import { type ListPrefsEntry, listPrefsFor, setListPrefs, type UserSettings } from '@/store/userSettingsShape'
import { createWorkspaceStore, type WorkspaceStore } from '@/workspace/workspaceStore'
import { useListSettings } from './ListFrame'

vi.mock('@/store/userSettings', async (original) => {
  const real = await original<typeof import('@/store/userSettings')>()
  return { ...real, getSettings: vi.fn(real.getSettings) }
})

beforeEach(() => {
  localStorage.clear()
  vi.mocked(userSettings.getSettings).mockClear()
})
afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

// Storage refuses every write of the settings record, as a full quota does.
function refuseSettings() {
  const setItem = Storage.prototype.setItem
  return vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, k: string, v: string) {
    if (k === settingsStorageKey()) throw new DOMException('storage is full', 'QuotaExceededError')
    setItem.call(this, k, v)
  })
}

function mount(store: WorkspaceStore, view = 'trash') {
  return renderHook(({ view }) => useListSettings(store, view), { initialProps: { view } })
}

type Hook = ReturnType<typeof useListSettings>

// The two ways a pane changes the settings, each with what it shows and stores.
const CHANGES: { name: string; make: (h: Hook) => void; holds: (s: UserSettings) => boolean }[] = [
  { name: 'a setting', make: (h) => h.change((s) => ({ ...s, autoDeleteTrashDays: 0 })), holds: (s) => s.autoDeleteTrashDays === 0 },
  { name: 'a list preference', make: (h) => h.setPrefs({ showDate: false }), holds: (s) => listPrefsFor(s.listPrefs, 'trash').showDate === false },
]

describe('list settings', () => {
  it.each(CHANGES)('reads the record once for $name written', ({ make, holds }) => {
    const { result } = mount(createWorkspaceStore())
    vi.mocked(userSettings.getSettings).mockClear()
    act(() => make(result.current))
    expect(holds(result.current.settings)).toBe(true)
    expect(holds(getSettings())).toBe(true)
    expect(userSettings.getSettings).toHaveBeenCalledTimes(2) // the pane's one read, and the check just above
  })

  it('reads nothing again on a render with no write between', () => {
    const { result, rerender } = mount(createWorkspaceStore())
    const first = result.current.settings
    vi.mocked(userSettings.getSettings).mockClear()
    rerender({ view: 'trash' })
    rerender({ view: 'all' })
    expect(userSettings.getSettings).not.toHaveBeenCalled()
    expect(result.current.settings).toBe(first)
  })

  it('follows a write in another tab', () => {
    const { result } = mount(createWorkspaceStore())
    act(() => result.current.change((s) => ({ ...s, autoDeleteTrashDays: 7 })))
    const written = localStorage.getItem(settingsStorageKey())!
    act(() => result.current.change((s) => ({ ...s, autoDeleteTrashDays: 0 })))
    expect(result.current.settings.autoDeleteTrashDays).toBe(0)
    act(() => {
      localStorage.setItem(settingsStorageKey(), written)
      window.dispatchEvent(new StorageEvent('storage', { key: settingsStorageKey() }))
    })
    expect(result.current.settings.autoDeleteTrashDays).toBe(7)
  })

  describe('when storage refuses', () => {
    it.each(CHANGES)('keeps $name over a later write elsewhere, and stores it with the next change that lands', ({ make, holds }) => {
      const store = createWorkspaceStore()
      const { result } = mount(store)
      const refused = refuseSettings()
      act(() => make(result.current))
      refused.mockRestore()
      expect(holds(result.current.settings)).toBe(true)
      expect(holds(getSettings())).toBe(false)
      // The sidebar, a sync or another tab writes: the pane reads the record again.
      act(() => void updateSettings((s) => ({ ...s, journalTitlePattern: 'elsewhere' })))
      expect(result.current.settings.journalTitlePattern).toBe('elsewhere')
      expect(holds(result.current.settings)).toBe(true)
      // A pane drawn anew over the same workspace (another view and back) shows it too.
      const again = mount(store, 'trash')
      expect(holds(again.result.current.settings)).toBe(true)
      // The next change that storage takes carries it.
      act(() => result.current.setPrefs({ showPreview: false }))
      const stored = getSettings()
      expect(holds(stored)).toBe(true)
      expect(listPrefsFor(stored.listPrefs, 'trash').showPreview).toBe(false)
      expect(stored.journalTitlePattern).toBe('elsewhere')
      expect(holds(result.current.settings)).toBe(true)
    })

    // A write elsewhere after the refusal is the later choice: of the same setting it wins, of
    // another setting (also another preference of the same view) both hold.
    it('gives way to a later write of the same setting elsewhere, and only of that one', () => {
      const { result } = mount(createWorkspaceStore())
      const refused = refuseSettings()
      act(() => result.current.change((s) => ({ ...s, autoDeleteTrashDays: 0 })))
      act(() => result.current.setPrefs({ showDate: false }))
      act(() => result.current.setPrefs({ sortField: 'title' }))
      refused.mockRestore()
      act(() =>
        void updateSettings((s) => ({
          ...s,
          autoDeleteTrashDays: 7,
          listPrefs: setListPrefs(s.listPrefs, 'trash', { ...listPrefsFor(s.listPrefs, 'trash'), sortField: 'created', showPreview: false }),
        })),
      )
      const shown = (h: Hook) => {
        const p = listPrefsFor(h.settings.listPrefs, 'trash')
        return [h.settings.autoDeleteTrashDays, p.showDate, p.sortField, p.showPreview]
      }
      expect(shown(result.current)).toEqual([7, false, 'created', false])
      act(() => result.current.change((s) => ({ ...s, importPromptDismissed: true })))
      const stored = getSettings()
      const p = listPrefsFor(stored.listPrefs, 'trash')
      expect([stored.autoDeleteTrashDays, p.showDate, p.sortField, p.showPreview, stored.importPromptDismissed]).toEqual([7, false, 'created', false, true])
    })

    it('keeps what is still refused, each change once, and nothing for another workspace', () => {
      const store = createWorkspaceStore()
      const { result } = mount(store)
      const refused = refuseSettings()
      act(() => result.current.setPrefs({ showDate: false }))
      act(() => result.current.change((s) => ({ ...s, autoDeleteTrashDays: 0 })))
      act(() => result.current.setPrefs({ sortField: 'title' } as Partial<ListPrefsEntry>))
      const prefs = listPrefsFor(result.current.settings.listPrefs, 'trash')
      expect([prefs.showDate, prefs.sortField, result.current.settings.autoDeleteTrashDays]).toEqual([false, 'title', 0])
      refused.mockRestore()
      // Another sign-in's workspace starts from the record alone.
      const other = mount(createWorkspaceStore())
      expect(other.result.current.settings.autoDeleteTrashDays).toBe(30)
      expect(listPrefsFor(other.result.current.settings.listPrefs, 'trash').showDate).toBe(true)
      act(() => result.current.change((s) => ({ ...s, importPromptDismissed: true })))
      const stored = getSettings()
      expect([listPrefsFor(stored.listPrefs, 'trash').showDate, listPrefsFor(stored.listPrefs, 'trash').sortField, stored.autoDeleteTrashDays, stored.importPromptDismissed]).toEqual([false, 'title', 0, true])
      // Stored once: a later write elsewhere is not undone by the changes replayed again.
      act(() => void updateSettings((s) => ({ ...s, autoDeleteTrashDays: 7 })))
      expect(result.current.settings.autoDeleteTrashDays).toBe(7)
      expect(other.result.current.settings.autoDeleteTrashDays).toBe(7)
    })
  })
})

const storedPrefs = (view: string) => listPrefsFor(getSettings().listPrefs, view)
const withPrefs = (view: string, patch: Partial<ListPrefsEntry>) => (s: UserSettings) => ({
  ...s,
  listPrefs: setListPrefs(s.listPrefs, view, { ...listPrefsFor(s.listPrefs, view), ...patch }),
})

/**
 * Another tab's write: it made `f` on the settings record as it held it (`copy`, the stored
 * text), and this page hears of it. Its own notice reaches this page's panes as the storage
 * event would.
 */
function otherTabWrites(copy: string | null, f: (s: UserSettings) => UserSettings) {
  act(() => {
    if (copy === null) localStorage.removeItem(settingsStorageKey())
    else localStorage.setItem(settingsStorageKey(), copy)
    updateSettings(f)
  })
}

describe('list settings of a pane beside another tab', () => {
  it('keeps a preference storage refused for the page, also past later choices, and writes it once storage takes them', () => {
    const { result } = mount(createWorkspaceStore(), 'all')
    const refused = refuseSettings()
    act(() => result.current.setPrefs({ sortField: 'title' }))
    expect(result.current.prefs.sortField).toBe('title')
    // A choice that equals what is stored, refused too, keeps the page's earlier one.
    act(() => result.current.setPrefs({ showDate: storedPrefs('all').showDate }))
    expect(result.current.prefs.sortField).toBe('title')
    refused.mockRestore()
    act(() => result.current.setPrefs({ sortDir: 'asc' }))
    expect(result.current.prefs).toMatchObject({ sortField: 'title', sortDir: 'asc' })
    expect(storedPrefs('all')).toMatchObject({ sortField: 'title', sortDir: 'asc' })
  })

  it('keeps a change storage refused for the page when another write comes in', () => {
    const { result } = mount(createWorkspaceStore(), 'tasks')
    const before = getSettings().tasksShowDone
    const refused = refuseSettings()
    act(() => result.current.change((s) => ({ ...s, tasksShowDone: !s.tasksShowDone })))
    refused.mockRestore()
    expect(result.current.settings.tasksShowDone).toBe(!before)
    otherTabWrites(localStorage.getItem(settingsStorageKey()), withPrefs('vault', { showDate: true }))
    expect(result.current.settings.tasksShowDone).toBe(!before)
    expect(listPrefsFor(result.current.settings.listPrefs, 'vault').showDate).toBe(true)
  })

  it.each([
    { name: 'a preference', make: (h: Hook) => h.setPrefs({ sortField: 'title' }), holds: () => storedPrefs('all').sortField === 'title' },
    {
      name: 'a toggle',
      make: (h: Hook) => h.change((s) => ({ ...s, tasksShowDone: !s.tasksShowDone })),
      holds: () => getSettings().tasksShowDone === true,
    },
  ])('makes $name again that another tab wrote over from a copy read before it', ({ make, holds }) => {
    act(() => void updateSettings((s) => ({ ...s, tasksShowDone: false })))
    const copy = localStorage.getItem(settingsStorageKey())
    const { result } = mount(createWorkspaceStore(), 'all')
    act(() => make(result.current))
    expect(holds()).toBe(true)
    otherTabWrites(copy, withPrefs('vault', { showSize: true }))
    expect(holds()).toBe(true)
    expect(storedPrefs('vault').showSize).toBe(true)
    expect(result.current.settings).toEqual(getSettings())
  })

  it('takes another tab\u2019s later change of the same preference, made from a copy that held this one', () => {
    const { result } = mount(createWorkspaceStore(), 'all')
    act(() => result.current.setPrefs({ sortField: 'title' }))
    otherTabWrites(localStorage.getItem(settingsStorageKey()), withPrefs('all', { sortField: 'created' }))
    expect(result.current.prefs.sortField).toBe('created')
    expect(storedPrefs('all').sortField).toBe('created')
  })
})
