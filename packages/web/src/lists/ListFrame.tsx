// The frame every list pane shares: the view header, the filter chips, the list
// preferences popover with its settings, the remembered place of each list.
import { DownloadSimple, SortAscending, X } from '@phosphor-icons/react'
import { type ReactNode, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react'
import { useTranslation } from 'react-i18next'
import { CheckboxField } from '@/ui/Checkbox'
import { Popover } from '@/ui/Popover'
import { getSettings, overlayChange, settingsRevision, subscribeSettings, updateSettings } from '@/store/userSettings'
import { type ListPrefsEntry, listPrefsFor, setListPrefs } from '@/store/userSettingsShape'
import type { UserSettings } from '@/store/userSettingsShape'
import type { WorkspaceStore } from '@/workspace/workspaceStore'
import { type ImportKind, offersImport, readCompactRows, writeCompactRows } from '@/workspace/listOrder'

type SettingsChange = (s: UserSettings) => UserSettings

/** A change storage refused: the settings it was made on, and those it made. */
interface Refused {
  before: UserSettings
  after: UserSettings
}

// The changes of a workspace's list panes that storage refused (or that could not be stored
// since the sign-in ended), with the panes that show them. Kept as long as the workspace is:
// over every later read, so a choice never reverts behind the user, and stored with the next
// change that lands. Another sign-in's workspace starts without them.
interface Unsaved {
  changes: readonly Refused[]
  listeners: Set<() => void>
}
const unsavedOf = new WeakMap<WorkspaceStore, Unsaved>()

function unsaved(store: WorkspaceStore): Unsaved {
  let u = unsavedOf.get(store)
  if (!u) unsavedOf.set(store, (u = { changes: [], listeners: new Set() }))
  return u
}

function keepUnsaved(u: Unsaved, changes: readonly Refused[]): void {
  if (changes.length === 0 && u.changes.length === 0) return
  u.changes = changes
  for (const listener of [...u.listeners]) listener()
}

// Settings → listPrefs → a view's entry → one preference.
const withUnsaved = (stored: UserSettings, changes: readonly Refused[]) =>
  changes.reduce((s, c) => overlayChange(s, c.before, c.after, 3) as UserSettings, stored)

/** Writes a change with every earlier one storage refused; what is refused again is kept. */
function writeListSettings(u: Unsaved, f: SettingsChange): void {
  const earlier = u.changes
  const before = settingsRevision()
  const refused = () => {
    const shown = withUnsaved(getSettings(), earlier)
    keepUnsaved(u, [...earlier, { before: shown, after: f(shown) }])
  }
  try {
    updateSettings((s) => f(withUnsaved(s, earlier)))
  } catch {
    refused()
    return
  }
  // Nothing written and nothing thrown: the sign-in ended meanwhile.
  if (settingsRevision() === before) refused()
  else keepUnsaved(u, [])
}

/** The settings with this workspace's unsaved changes, and the view's list preferences with their setter. */
export function useListSettings(store: WorkspaceStore, view: string) {
  const u = unsaved(store)
  // Read again only when a write here or in another tab moves the revision: the folders and the
  // rest change elsewhere (the sidebar, a sync), and an item filed in a folder made after this
  // pane was drawn is listed there, not as unfiled.
  const revision = useSyncExternalStore(subscribeSettings, settingsRevision)
  const subscribe = useCallback((listener: () => void) => {
    u.listeners.add(listener)
    return () => {
      u.listeners.delete(listener)
    }
  }, [u])
  const changes = useSyncExternalStore(subscribe, () => u.changes)
  // The revision names the record's state: read once for each.
  const settings = useMemo(() => withUnsaved(getSettings(), changes), [revision, changes])
  // One object while nothing changes: lists are sorted and searched again when it does.
  const prefs = useMemo(() => listPrefsFor(settings.listPrefs, view), [settings.listPrefs, view])
  const setPrefs = useCallback(
    (patch: Partial<ListPrefsEntry>) =>
      writeListSettings(u, (s) => ({ ...s, listPrefs: setListPrefs(s.listPrefs, view, { ...listPrefsFor(s.listPrefs, view), ...patch }) })),
    [u, view],
  )
  const change = useCallback((f: SettingsChange) => writeListSettings(u, f), [u])
  return { settings, prefs, setPrefs, change }
}

export function ViewHeader({ title, icon, actions }: { title: string; icon?: ReactNode; actions?: ReactNode }) {
  return (
    // The title keeps its whole width up to the pane's: a narrow pane puts the actions on a line
    // of their own rather than cutting the title to its first letter.
    <div className="flex flex-wrap items-center gap-2 px-3 pt-3 pb-2">
      <div className="flex min-w-[min(100%,max-content)] flex-1 items-center gap-2">
        {icon}
        <h2 className="min-w-0 flex-1 truncate text-base font-semibold">{title}</h2>
      </div>
      {actions && <div className="ms-auto flex min-w-0 flex-wrap items-center justify-end gap-2">{actions}</div>}
    </div>
  )
}

export interface FilterChip {
  key: string
  label: string
  onRemove: () => void
}

export function FilterChipsBar({ chips }: { chips: readonly FilterChip[] }) {
  const { t } = useTranslation('common')
  if (!chips.length) return null
  return (
    <div className="flex flex-wrap gap-1.5 px-3 pb-2">
      {chips.map((c) => (
        <span key={c.key} className="inline-flex items-center gap-1 rounded-full bg-fg/10 px-2 py-0.5 text-xs">
          {c.label}
          <button type="button" aria-label={`${t('actions.remove')} ${c.label}`} onClick={c.onRemove} className="rounded-full p-0.5 hover:bg-fg/10">
            <X size={10} aria-hidden="true" />
          </button>
        </span>
      ))}
    </div>
  )
}

export interface ImportOfferProps {
  store: WorkspaceStore
  kind: ImportKind
  /** The items of the list, without search. */
  count: number
  /** A search, filter or selection is active. */
  busy: boolean
  settings: UserSettings
  change: (f: (s: UserSettings) => UserSettings) => void
}

/** The suggestion to import into a list that holds few items; hiding it hides it on every device. */
export function ImportOffer({ store, kind, count, busy, settings, change }: ImportOfferProps) {
  const { t } = useTranslation('shell')
  const importItems = store.slots.importItems
  if (!importItems || !offersImport(kind, count, { busy, dismissed: settings.importPromptDismissed })) return null
  return (
    <div data-testid="import-offer" className="flex flex-col items-center gap-1 px-4 py-3">
      <button type="button" onClick={() => importItems(kind)} className="inline-flex items-center gap-1.5 rounded-md border border-divider px-3 py-1.5 text-sm hover:bg-fg/10">
        <DownloadSimple size={16} aria-hidden="true" />
        {t(`importPrompt.${kind}`)}
      </button>
      <button type="button" onClick={() => change((s) => ({ ...s, importPromptDismissed: true }))} className="text-xs text-fg-muted hover:underline">
        {t('importPrompt.dismiss')}
      </button>
    </div>
  )
}

const SORT_FIELDS = ['modified', 'created', 'title', 'size'] as const

export interface ListPrefsPopoverProps {
  prefs: ListPrefsEntry
  setPrefs: (patch: Partial<ListPrefsEntry>) => void
  /** The toggles this view offers, beyond the sort. */
  toggles: readonly (keyof ListPrefsEntry)[]
  /** A name for the title field ("Name" in the Files view). */
  titleLabel?: string
  fields?: readonly ListPrefsEntry['sortField'][]
  extra?: ReactNode
}

/** The device's compact rows, followed as this page or another tab changes them. */
export function useCompactRows(): boolean {
  const [compact, setCompact] = useState(readCompactRows)
  useEffect(() => {
    const reread = () => setCompact(readCompactRows())
    window.addEventListener('ml:compact-rows', reread)
    window.addEventListener('storage', reread)
    return () => {
      window.removeEventListener('ml:compact-rows', reread)
      window.removeEventListener('storage', reread)
    }
  }, [])
  return compact
}

export function ListPrefsPopover({ prefs, setPrefs, toggles, titleLabel, fields = SORT_FIELDS, extra }: ListPrefsPopoverProps) {
  const { t } = useTranslation('shell')
  const [open, setOpen] = useState(false)
  const anchor = useRef<HTMLButtonElement>(null)
  const compact = useCompactRows()
  return (
    <>
      <button
        ref={anchor}
        type="button"
        aria-label={t('tasksList.sortOptions')}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="rounded-md p-1.5 text-fg-muted hover:bg-fg/10"
      >
        <SortAscending size={18} aria-hidden="true" />
      </button>
      <Popover open={open} anchor={anchor} onClose={() => setOpen(false)} title={t('tasksList.sortOptions')} align="end">
        <div className="flex flex-col gap-2 px-4 pt-2 pb-4">
          <label className="flex items-center justify-between gap-2 text-sm">
            {t('listPrefs.sortBy')}
            <select
              value={prefs.sortField}
              onChange={(e) => setPrefs({ sortField: e.target.value as ListPrefsEntry['sortField'] })}
              className="rounded-md border border-divider bg-surface-1 px-2 py-1 text-sm"
            >
              {fields.map((f) => (
                <option key={f} value={f}>
                  {f === 'title' && titleLabel ? titleLabel : t(`listPrefs.sort.${f}`)}
                </option>
              ))}
            </select>
          </label>
          <label className="flex items-center justify-between gap-2 text-sm">
            {t('listPrefs.direction')}
            <select
              value={prefs.sortDir}
              onChange={(e) => setPrefs({ sortDir: e.target.value as ListPrefsEntry['sortDir'] })}
              className="rounded-md border border-divider bg-surface-1 px-2 py-1 text-sm"
            >
              <option value="desc">{t('listPrefs.descending')}</option>
              <option value="asc">{t('listPrefs.ascending')}</option>
            </select>
          </label>
          {toggles.map((k) => (
            <CheckboxField key={k} label={t(`listPrefs.${k}`)} checked={prefs[k] === true} onChange={(v) => setPrefs({ [k]: v })} />
          ))}
          <CheckboxField
            label={t('listPrefs.compactRows')}
            checked={compact}
            onChange={(v) => {
              writeCompactRows(v)
              window.dispatchEvent(new Event('ml:compact-rows'))
            }}
          />
          {extra}
        </div>
      </Popover>
    </>
  )
}

// Where each list was: scroll position and revealed rows, for this page.
export interface ListPlace {
  top: number
  revealed: number
}
const places = new Map<string, ListPlace>()

export const placeOf = (key: string): ListPlace | undefined => places.get(key)
export const rememberPlace = (key: string, place: ListPlace) => void places.set(key, place)
