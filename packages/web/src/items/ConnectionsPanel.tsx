// The connections of the open note: a pill while closed, and a side panel listing the notes that
// link to it and those it links to, with the targets no note answers yet. The panel's open state
// is kept per device.
import { FileDashed, Graph } from '@phosphor-icons/react'
import i18next from 'i18next'
import { type RefObject, useCallback, useDeferredValue, useEffect, useMemo, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { COUNT_PILL_CLASS, PANEL_ROW_CLASS, SidePanel, SlotButton } from '@/editor/EditorSlotPill'
import { registerEditorHandle } from '@/editor/editorHandles'
import { titleCollator } from '@/workspace/listOrder'
import { TYPE_GLYPH } from '@/lists/RowIcon'
import { type ItemType, isMarkdownItem, itemTitle, typeOf } from '@/ui/notesViewUtils'
import { LookGlyph, useLookResolver } from '@/looks/LookGlyph'
import { readPref, writePref } from '@/lib/localPrefs'
import type { NoteRecord } from '@/store/notesRepo'
import { icons } from '@/ui/icons'
import { isTypingTarget } from '@/workspace/keyDispatcher'
import { isShortcut, shortcutLabel } from '@/lib/shortcutMatch'
import { type WorkspaceStore, useWorkspaceState } from '@/workspace/workspaceStore'
import { type ConnectionsIndex, type NoteConnections, connectionsOf, createConnectionsIndexer, hasConnections } from './connections'

export const CONNECTIONS_OPEN_KEY = 'marrowleaf.editor.connectionsOpen'

interface Built {
  items: readonly NoteRecord[]
  locked: string
  index: ConnectionsIndex
  byId: ReadonlyMap<string, NoteRecord>
}

interface Memo {
  build: ReturnType<typeof createConnectionsIndexer>
  /** Display titles by item, kept while its type, title, body and lock stay (an untitled note's comes from its body). */
  titles: Map<string, { type: string | undefined; title: string; body: string; locked: boolean; display: string }>
  language: string
  last: Built | null
}

/** One indexer per workspace, so that its memory of scanned bodies outlives the panes. */
const memos = new WeakMap<WorkspaceStore, Memo>()

const lockedAwayOf = (store: WorkspaceStore, n: NoteRecord) => n.pinProtected === 1 && store.slots.isLockedAway(n)

function displayTitle(memo: Memo, n: NoteRecord, locked: boolean): string {
  const known = memo.titles.get(n.id)
  if (known && known.type === n.type && known.title === n.title && known.body === n.body && known.locked === locked) return known.display
  const display = itemTitle(n, locked)
  memo.titles.set(n.id, { type: n.type, title: n.title, body: n.body, locked, display })
  return display
}

/** The index over the items not in the trash, built from a deferred copy of the item list. */
export function useConnectionsIndex(store: WorkspaceStore): Built {
  const { items } = useWorkspaceState(store)
  const deferred = useDeferredValue(items)
  // Display titles follow the PIN locks: a change of the locked set rebuilds too.
  const locked = deferred.filter((n) => lockedAwayOf(store, n)).map((n) => n.id).join('\n')
  return useMemo(() => {
    let memo = memos.get(store)
    if (!memo) memos.set(store, (memo = { build: createConnectionsIndexer(), titles: new Map(), language: '', last: null }))
    if (memo.last && memo.last.items === deferred && memo.last.locked === locked) return memo.last
    // Untitled items are named in the page's language.
    if (memo.language !== i18next.language) memo.titles.clear()
    memo.language = i18next.language
    const live = deferred.filter((n) => !n.deleted && !n.trashed)
    const m = memo
    const index = m.build(
      live.map((n) => ({
        id: n.id,
        title: displayTitle(m, n, lockedAwayOf(store, n)),
        body: n.body,
        source: isMarkdownItem(n),
        protected: n.pinProtected === 1,
      })),
    )
    const byId = new Map(live.map((n) => [n.id, n]))
    for (const id of m.titles.keys()) if (!byId.has(id)) m.titles.delete(id)
    m.last = { items: deferred, locked, index, byId }
    return m.last
  }, [store, deferred, locked])
}

function ItemRow({ item, title, onOpen }: { item: NoteRecord; title: string; onOpen: () => void }) {
  const look = useLookResolver()(item)
  const fallback = TYPE_GLYPH[typeOf(item) as ItemType] ?? icons.note
  return (
    <button type="button" className={PANEL_ROW_CLASS} onClick={onOpen}>
      <LookGlyph look={{ icon: look.icon, color: null }} fallback={fallback} size={14} />
      <span className="truncate">{title}</span>
    </button>
  )
}

export interface ConnectionsPanelProps {
  connections: NoteConnections
  itemsById: ReadonlyMap<string, NoteRecord>
  titleOf: (item: NoteRecord) => string
  onOpen: (id: string) => void
  onClose: () => void
}

export function ConnectionsPanel({ connections, itemsById, titleOf, onOpen, onClose }: ConnectionsPanelProps) {
  const { t } = useTranslation('notes')
  const { incoming, hidden, outgoing } = connections
  // Ordered as the lists order titles: in the page's language, numbers by value.
  const collator = titleCollator()
  const rows = (ids: readonly string[]) =>
    ids
      .flatMap((id) => {
        const item = itemsById.get(id)
        return item ? [{ item, title: titleOf(item) }] : []
      })
      .sort((a, b) => collator.compare(a.title, b.title))
  const from = rows(incoming)
  const to = rows(outgoing.ids)
  const showFrom = incoming.length > 0 || hidden > 0
  const showTo = outgoing.ids.length > 0 || outgoing.missing.length > 0
  const heading = (label: string, count: number) => (
    <h3 className="flex items-center gap-2 px-2 pt-2 pb-1 text-xs font-semibold text-fg-muted">
      <span>{label}</span>
      <span className={COUNT_PILL_CLASS}>{count}</span>
    </h3>
  )
  return (
    <SidePanel icon={Graph} title={t('connections.title')} closeLabel={t('connections.hide')} closeShortcut={shortcutLabel('connections')} onClose={onClose}>
      {showFrom && (
        <section data-testid="connections-linked-from">
          {heading(t('connections.linkedFrom'), incoming.length + hidden)}
          {from.map(({ item, title }) => (
            <ItemRow key={item.id} item={item} title={title} onOpen={() => onOpen(item.id)} />
          ))}
          {hidden > 0 && <p className="px-2 py-1 text-xs text-fg-muted">{t('connections.protectedHidden', { count: hidden })}</p>}
        </section>
      )}
      {showFrom && showTo && <hr className="mx-2 my-1 border-divider" />}
      {showTo && (
        <section data-testid="connections-links-to">
          {heading(t('connections.linksTo'), outgoing.ids.length + outgoing.missing.length)}
          {to.map(({ item, title }) => (
            <ItemRow key={item.id} item={item} title={title} onOpen={() => onOpen(item.id)} />
          ))}
          {outgoing.missing.map((target) => (
            <div key={target} className={`${PANEL_ROW_CLASS} text-fg-muted`}>
              <FileDashed size={14} aria-hidden="true" className="shrink-0" />
              <span className="truncate">{target}</span>
              <span className="ms-auto shrink-0 text-xs">{t('connections.missing')}</span>
            </div>
          ))}
        </section>
      )}
    </SidePanel>
  )
}

export interface ConnectionsControlProps {
  store: WorkspaceStore
  id: string
  /** A find bar is open: the control steps aside, and an open panel closes. */
  barOpen: boolean
  /** The editor's area: the shortcut works there and outside text fields. */
  area: RefObject<HTMLElement | null>
}

/** The pill or the panel, only for an item with any connection; the shortcut toggles it. */
export function ConnectionsControl({ store, id, barOpen, area }: ConnectionsControlProps) {
  const { t } = useTranslation('notes')
  const { index, byId } = useConnectionsIndex(store)
  const connections = useMemo(() => connectionsOf(index, id), [index, id])
  const shown = hasConnections(connections)
  const [open, setOpenState] = useState(() => readPref(CONNECTIONS_OPEN_KEY) === '1')
  const setOpen = useCallback((next: boolean) => {
    setOpenState(next)
    writePref(CONNECTIONS_OPEN_KEY, next ? '1' : '0')
  }, [])
  const toggle = useCallback(() => setOpen(!open), [open, setOpen])

  useEffect(() => {
    if (barOpen && open) setOpen(false)
  }, [barOpen, open, setOpen])

  const active = shown && !barOpen
  useEffect(() => {
    if (!active) return
    const onKey = (e: KeyboardEvent) => {
      if (!isShortcut(e, 'connections', true)) return
      const target = document.activeElement
      if (isTypingTarget(target) && !area.current?.contains(target)) return
      e.preventDefault()
      toggle()
    }
    window.addEventListener('keydown', onKey)
    const off = registerEditorHandle('connections', toggle)
    return () => {
      window.removeEventListener('keydown', onKey)
      off()
    }
  }, [active, area, toggle])

  if (!active) return null
  if (!open) return <SlotButton icon={Graph} label={t('connections.title')} shortcut={shortcutLabel('connections')} onClick={toggle} />
  return (
    <ConnectionsPanel
      connections={connections}
      itemsById={byId}
      titleOf={(n) => itemTitle(n, lockedAwayOf(store, n))}
      onOpen={(target) => void store.revealItem(target)}
      onClose={() => setOpen(false)}
    />
  )
}
