// @vitest-environment jsdom
// The list settings a pane reads and writes (useListSettings): storage refusing a write, and
// another tab writing the settings from a copy older than this pane's change, or after it.
import { act, renderHook } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { getSettings, SETTINGS_KEY, updateSettings } from '@/store/userSettings'
import { listPrefsFor, setListPrefs } from '@/store/userSettingsShape'
import type { ListPrefsEntry, UserSettings } from '@/store/userSettingsShape'
import { useListSettings } from './ListFrame'

beforeEach(() => localStorage.clear())
afterEach(() => vi.restoreAllMocks())

/** Makes storage refuse every write of the settings record until the returned function runs. */
function refuseSettingsWrites(): () => void {
  const setItem = Storage.prototype.setItem
  const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, k: string, v: string) {
    if (k === SETTINGS_KEY) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError')
    setItem.call(this, k, v)
  })
  return () => spy.mockRestore()
}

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
    if (copy === null) localStorage.removeItem(SETTINGS_KEY)
    else localStorage.setItem(SETTINGS_KEY, copy)
    updateSettings(f)
  })
}

describe('list settings of a pane', () => {
  it('keeps a preference storage refused for the page, also past later choices, and writes it once storage takes them', () => {
    const { result } = renderHook(() => useListSettings('all'))
    const restore = refuseSettingsWrites()
    act(() => result.current.setPrefs({ sortField: 'title' }))
    expect(result.current.prefs.sortField).toBe('title')
    // A choice that equals what is stored, refused too, keeps the page's earlier one.
    act(() => result.current.setPrefs({ showDate: storedPrefs('all').showDate }))
    expect(result.current.prefs.sortField).toBe('title')
    restore()
    act(() => result.current.setPrefs({ sortDir: 'asc' }))
    expect(result.current.prefs).toMatchObject({ sortField: 'title', sortDir: 'asc' })
    expect(storedPrefs('all')).toMatchObject({ sortField: 'title', sortDir: 'asc' })
  })

  it('keeps a change storage refused for the page when another write comes in', () => {
    const { result } = renderHook(() => useListSettings('tasks'))
    const before = getSettings().tasksShowDone
    const restore = refuseSettingsWrites()
    act(() => result.current.change((s) => ({ ...s, tasksShowDone: !s.tasksShowDone })))
    restore()
    expect(result.current.settings.tasksShowDone).toBe(!before)
    otherTabWrites(localStorage.getItem(SETTINGS_KEY), withPrefs('vault', { showDate: true }))
    expect(result.current.settings.tasksShowDone).toBe(!before)
    expect(listPrefsFor(result.current.settings.listPrefs, 'vault').showDate).toBe(true)
  })

  it.each([
    { name: 'a preference', make: (r: ReturnType<typeof useListSettings>) => r.setPrefs({ sortField: 'title' }), holds: () => storedPrefs('all').sortField === 'title' },
    {
      name: 'a toggle',
      make: (r: ReturnType<typeof useListSettings>) => r.change((s) => ({ ...s, tasksShowDone: !s.tasksShowDone })),
      holds: () => getSettings().tasksShowDone === true,
    },
  ])('makes $name again that another tab wrote over from a copy read before it', ({ make, holds }) => {
    act(() => void updateSettings((s) => ({ ...s, tasksShowDone: false })))
    const copy = localStorage.getItem(SETTINGS_KEY)
    const { result } = renderHook(() => useListSettings('all'))
    act(() => make(result.current))
    expect(holds()).toBe(true)
    otherTabWrites(copy, withPrefs('vault', { showSize: true }))
    expect(holds()).toBe(true)
    expect(storedPrefs('vault').showSize).toBe(true)
    expect(result.current.settings).toEqual(getSettings())
  })

  it('takes another tab\u2019s later change of the same preference, made from a copy that held this one', () => {
    const { result } = renderHook(() => useListSettings('all'))
    act(() => result.current.setPrefs({ sortField: 'title' }))
    otherTabWrites(localStorage.getItem(SETTINGS_KEY), withPrefs('all', { sortField: 'created' }))
    expect(result.current.prefs.sortField).toBe('created')
    expect(storedPrefs('all').sortField).toBe('created')
  })
})
