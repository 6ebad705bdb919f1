// The options menu of the open item, anchored to the pane's options button: the item's flags,
// copies, history, the editor mode and its details. An entry shows only when the pane offers
// its action; Escape in the details goes back to the main view, in the main view it closes.
import {
  Archive, ArrowCounterClockwise, ArrowLeft, CalendarBlank, ClockCounterClockwise, Copy, Info, LockKey, LockSimple, MagnifyingGlass, PushPin, ShareNetwork,
  TextAa, Trash, type Icon,
} from '@phosphor-icons/react'
import { type KeyboardEvent, type ReactNode, type RefObject, useEffect, useLayoutEffect, useRef, useState } from 'react'
import { createPortal } from 'react-dom'
import { useTranslation } from 'react-i18next'
import { formatDate } from '@/i18n/intlFormat'
import { formatBytes } from '@/lib/formatBytes'
import { storedSize } from '@/workspace/listOrder'
import type { NoteRecord } from '@/store/notesRepo'
import { useAnchoredPosition } from '@/ui/positioning'
import { useEscapeToClose } from '@/ui/useEscapeToClose'

export type OptionsView = 'main' | 'details' | 'schedule'

/** What the pane can do from the menu; an absent action leaves its entry out. */
export interface OptionActions {
  restore?: () => void
  deleteForever?: () => void
  togglePin?: () => void
  duplicate?: () => void
  /** Opens the share menu, when it sits in this menu rather than in the header. */
  share?: () => void
  /** The editor mode switch, with the label of the mode it leads to. */
  toggleMode?: { label: string; run: () => void }
  /** Opens the editor's replace bar. */
  findReplace?: () => void
  history?: () => void
  toggleReadOnly?: () => void
  /** Protect (pressed while protected): protects, or asks for the PIN to take the protection off. */
  toggleProtect?: { on: boolean; run: () => void }
  toggleArchive?: () => void
  trash?: () => void
  /** The dates entry: its label, its value and the schedule page it opens. */
  schedule?: { label: string; value: string; view: (back: () => void) => ReactNode }
}

export interface OptionEntry {
  id: string
  label: string
  icon: Icon
  run: () => void
  /** A toggle's state (shown as pressed). */
  pressed?: boolean
  /** A short value at the end of the row (the size of the details entry). */
  value?: string
  /** The entry opens a sub-view and keeps the menu open. */
  keepsOpen?: boolean
  destructive?: boolean
}

/** The main view's groups of entries, in order; empty groups are dropped. */
export function optionGroups(
  item: Partial<Record<'trashed' | 'starred' | 'locked' | 'archived', number>>,
  actions: OptionActions,
  t: (key: string) => string,
  extra: { size: string; openDetails: () => void; openSchedule?: () => void },
): OptionEntry[][] {
  const entry = (id: string, label: string, icon: Icon, run: (() => void) | undefined, more: Partial<OptionEntry> = {}) =>
    run ? [{ id, label, icon, run, ...more }] : []
  if (item.trashed === 1)
    return [
      [
        ...entry('restore', t('shell:contextMenu.restore'), ArrowCounterClockwise, actions.restore),
        ...entry('deleteForever', t('shell:contextMenu.deleteForever'), Trash, actions.deleteForever, { destructive: true }),
      ],
    ].filter((g) => g.length > 0)
  const starred = item.starred === 1
  const archived = item.archived === 1
  return [
    [
      ...entry('pin', t(starred ? 'shell:contextMenu.unpin' : 'shell:contextMenu.pin'), PushPin, actions.togglePin, { pressed: starred }),
      ...entry('duplicate', t('shell:contextMenu.duplicate'), Copy, actions.duplicate),
      ...entry('share', t('shell:noteOptionsMenu.share'), ShareNetwork, actions.share),
    ],
    [
      ...entry('mode', actions.toggleMode?.label ?? '', TextAa, actions.toggleMode?.run),
      ...entry('findReplace', t('common:palette.commands.findReplace'), MagnifyingGlass, actions.findReplace),
    ],
    [
      ...entry('schedule', actions.schedule?.label ?? '', CalendarBlank, actions.schedule && extra.openSchedule, {
        value: actions.schedule?.value, keepsOpen: true,
      }),
      ...entry('history', t('shell:noteOptionsMenu.noteHistory'), ClockCounterClockwise, actions.history),
    ],
    [
      ...entry('readOnly', t('notes:noteRow.readOnly'), LockSimple, actions.toggleReadOnly, { pressed: item.locked === 1 }),
      ...entry('protect', t('shell:noteOptionsMenu.protect'), LockKey, actions.toggleProtect?.run, { pressed: actions.toggleProtect?.on }),
      ...entry('archive', t(archived ? 'shell:contextMenu.unarchive' : 'shell:contextMenu.archive'), Archive, actions.toggleArchive),
    ],
    entry('details', t('shell:noteOptionsMenu.details'), Info, extra.openDetails, { value: extra.size, keepsOpen: true }),
    entry('delete', t('common:actions.delete'), Trash, actions.trash, { destructive: true }),
  ].filter((g) => g.length > 0)
}

export interface NoteOptionsMenuProps {
  item: NoteRecord
  anchor: RefObject<HTMLElement | null>
  actions: OptionActions
  onClose: () => void
}

const itemsOf = (panel: HTMLElement | null) =>
  panel ? [...panel.querySelectorAll<HTMLButtonElement>('[role^="menuitem"]:not(:disabled)')] : []

export function NoteOptionsMenu({ item, anchor, actions, onClose }: NoteOptionsMenuProps) {
  const { t } = useTranslation(['shell', 'notes', 'common'])
  const [view, setView] = useState<OptionsView>('main')
  const panel = useRef<HTMLDivElement>(null)
  const place = useAnchoredPosition(true, anchor, panel, { align: 'end', shrink: true })
  useEscapeToClose(() => (view === 'main' ? onClose() : setView('main')))

  useEffect(() => {
    const onDown = (e: PointerEvent) => {
      const target = e.target as Node
      if (panel.current?.contains(target) || anchor.current?.contains(target)) return
      onClose()
    }
    document.addEventListener('pointerdown', onDown, true)
    return () => document.removeEventListener('pointerdown', onDown, true)
  }, [anchor, onClose])

  // The first entry of each view takes the focus once the menu is placed, so arrows work at once.
  const placed = place !== null
  useLayoutEffect(() => {
    if (placed) itemsOf(panel.current)[0]?.focus({ preventScroll: true })
  }, [placed, view])

  const onKeyDown = (e: KeyboardEvent) => {
    const list = itemsOf(panel.current)
    const at = list.indexOf(document.activeElement as HTMLButtonElement)
    let next: number | null = null
    if (e.key === 'ArrowDown') next = (at + 1) % list.length
    else if (e.key === 'ArrowUp') next = at <= 0 ? list.length - 1 : at - 1
    else if (e.key === 'Home') next = 0
    else if (e.key === 'End') next = list.length - 1
    if (next === null || list.length === 0) return
    e.preventDefault()
    list[next].focus()
  }

  const size = formatBytes(storedSize(item))
  const groups = optionGroups(item, actions, t, { size, openDetails: () => setView('details'), openSchedule: () => setView('schedule') })

  return createPortal(
    <div
      ref={panel}
      role="menu"
      aria-label={t('shell:noteOptionsMenu.noteOptions')}
      data-testid="note-options-menu"
      data-view={view}
      onKeyDown={onKeyDown}
      className={`ml-fade-enter fixed z-[60] flex ${view === 'schedule' ? 'w-72' : 'w-64'} flex-col overflow-y-auto rounded-lg border border-divider bg-surface-2 p-1 text-sm text-fg shadow-pop`}
      style={{ left: place?.left ?? 0, top: place?.top ?? 0, maxHeight: place?.maxHeight, visibility: place ? 'visible' : 'hidden' }}
    >
      {view === 'details' ? (
        <Details item={item} size={size} onBack={() => setView('main')} />
      ) : view === 'schedule' && actions.schedule ? (
        actions.schedule.view(() => setView('main'))
      ) : (
        groups.map((group, i) => (
          <div key={group[0].id} role="group" className={i > 0 ? 'mt-1 border-t border-divider pt-1' : ''}>
            {group.map((entry) => (
              <button
                key={entry.id}
                type="button"
                role={entry.pressed === undefined ? 'menuitem' : 'menuitemcheckbox'}
                aria-checked={entry.pressed}
                data-option={entry.id}
                onClick={() => {
                  if (!entry.keepsOpen) onClose()
                  entry.run()
                }}
                className={`flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-start outline-none hover:bg-fg/8 focus-visible:bg-fg/8 ${entry.destructive ? 'text-danger' : ''}`}
              >
                <entry.icon aria-hidden="true" size={16} weight={entry.pressed ? 'fill' : 'regular'} />
                <span className="min-w-0 flex-1 truncate">{entry.label}</span>
                {entry.value && <span className="shrink-0 text-xs text-fg-muted">{entry.value}</span>}
              </button>
            ))}
          </div>
        ))
      )}
    </div>,
    document.body,
  )
}

function Details({ item, size, onBack }: { item: NoteRecord; size: string; onBack: () => void }) {
  const { t } = useTranslation(['shell', 'common'])
  const edited = item.editedAt ?? item.updatedAt
  const tags = item.tags.length
  return (
    <div data-testid="note-details" className="flex flex-col gap-1 px-2 py-1.5">
      <button
        type="button"
        role="menuitem"
        onClick={onBack}
        className="-mx-2 mb-1 flex items-center gap-2 rounded-md px-2 py-1.5 text-start outline-none hover:bg-fg/8 focus-visible:bg-fg/8"
      >
        <ArrowLeft aria-hidden="true" size={16} />
        {t('common:actions.back')}
      </button>
      <p>{t('shell:noteOptionsMenu.lastModified', { date: formatDate(edited, 'dateTime') })}</p>
      <p>{t('shell:noteOptionsMenu.created', { date: formatDate(item.createdAt, 'dateTime') })}</p>
      <p>
        {t('shell:noteOptionsMenu.size', { size })}
        {tags > 0 && ` · ${t('shell:noteOptionsMenu.tagCount', { count: tags })}`}
      </p>
      <p className="text-xs text-fg-muted">{t('shell:noteOptionsMenu.sizeHint')}</p>
    </div>
  )
}
