// Acting on ticked rows: the toolbar that replaces the list header while selecting, the item menu
// of a row (on the whole selection when the row is part of a larger one), and their questions:
// the trash question, the tag picker and the folder picker.
import { Archive, ArrowCounterClockwise, CheckSquare, DotsThree, FolderSimple, PushPin, Square, Tag, Trash, X } from '@phosphor-icons/react'
import { type ReactNode, useEffect, useMemo, useRef, useState } from 'react'
import { Trans, useTranslation } from 'react-i18next'
import { type Space, activeSpace } from '@/account/spaces'
import type { NoteRecord } from '@/store/db'
import { filedFolderOf } from '@/store/folders'
import { cleanTag } from '@/store/notesRepo'
import type { UserSettings } from '@/store/userSettingsShape'
import { CheckboxField } from '@/ui/Checkbox'
import { ConfirmModal } from '@/ui/ConfirmModal'
import { type ContextMenuItem, ContextMenu, useContextMenu } from '@/ui/ContextMenu'
import { Modal, ModalBody } from '@/ui/Modal'
import { shortcutLabel } from '@/lib/shortcutMatch'
import type { WorkspaceStore } from '@/workspace/workspaceStore'
import { type BulkActions, createBulkActions, setTrashAsker, trashRequest } from './bulkActions'
import { FolderPicker } from './FolderPicker'
import { useFolderActions } from './folderActions'
import { type SelectionController, tickedSet, useSelection } from './selection'

const highlight = { highlight: <strong className="font-semibold" /> }

type Question =
  | { kind: 'confirm'; ids: string[]; skipped: number }
  | { kind: 'blocked'; skipped: number }
  | { kind: 'deleteForever'; ids: string[] }
  | { kind: 'tag'; ids: string[] }
  | { kind: 'folder'; ids: string[]; current: string | null | undefined }

/** The actions on a set of items, with the questions they ask; `dialogs` is drawn by the list. */
export function useItemActions(store: WorkspaceStore, settings: UserSettings) {
  const bulk = useMemo(() => createBulkActions(store), [store])
  const [question, setQuestion] = useState<Question | null>(null)
  const itemsOf = (ids: readonly string[]) => {
    const want = new Set(ids)
    return store.getState().items.filter((n) => want.has(n.id))
  }
  const actions = {
    bulk,
    requestTrash(ids: readonly string[], explicit = false) {
      const r = trashRequest(itemsOf(ids), explicit, store.slots.settings.get().confirmTrash)
      if (r.kind === 'trash') void bulk.trash(r.ids)
      else setQuestion(r)
    },
    requestDeleteForever: (ids: readonly string[]) => setQuestion({ kind: 'deleteForever', ids: [...ids] }),
    pickTag: (ids: readonly string[]) => setQuestion({ kind: 'tag', ids: [...ids] }),
    pickFolder(ids: readonly string[]) {
      const filed = filedFolderOf(store.slots.settings.get().folders)
      const folders = new Set(itemsOf(ids).map((n) => filed(n.folderId)))
      setQuestion({ kind: 'folder', ids: [...ids], current: folders.size === 1 ? [...folders][0] : undefined })
    },
  }
  const ask = useRef(actions.requestTrash)
  ask.current = actions.requestTrash
  useEffect(() => {
    setTrashAsker(store, (ids, explicit) => ask.current(ids, explicit))
    return () => setTrashAsker(store, null)
  }, [store])
  const dialogs = question && <Questions question={question} store={store} bulk={bulk} settings={settings} onClose={() => setQuestion(null)} />
  return { ...actions, dialogs }
}

export type ItemActions = ReturnType<typeof useItemActions>

function Questions({ question, store, bulk, settings, onClose }: { question: Question; store: WorkspaceStore; bulk: BulkActions; settings: UserSettings; onClose(): void }) {
  const { t } = useTranslation(['notes', 'shell', 'common'])
  const [dontAsk, setDontAsk] = useState(false)
  const folderActions = useFolderActions(store)
  switch (question.kind) {
    case 'blocked':
      return (
        <ConfirmModal
          title={t('notes:noteRow.readOnly')}
          body={<Trans t={t} i18nKey="notes:bulkTrash.readOnlyBlocked" count={question.skipped} components={highlight} />}
          variant="info"
          confirmLabel={t('notes:bulkTrash.readOnlyAcknowledge')}
          cancelLabel={null}
          onConfirm={onClose}
          onClose={onClose}
        />
      )
    case 'confirm':
      return (
        <ConfirmModal
          title={t('common:actions.delete')}
          body={
            <div className="flex flex-col gap-3">
              <p><Trans t={t} i18nKey="notes:bulkTrash.body" count={question.ids.length} components={highlight} /></p>
              {question.skipped > 0 && <p className="text-sm text-fg-muted">{t('notes:bulkTrash.readOnlySkipped', { count: question.skipped })}</p>}
              <CheckboxField label={t('notes:bulkTrash.dontAskAgain')} checked={dontAsk} onChange={setDontAsk} />
            </div>
          }
          footnote={t('notes:bulkTrash.keys', { trash: shortcutLabel('moveToTrash'), ask: shortcutLabel('deleteAsk') })}
          confirmLabel={t('notes:bulkTrash.confirm')}
          enterConfirms
          onConfirm={() => {
            if (dontAsk) store.slots.settings.mutate((s) => ({ ...s, confirmTrash: false }))
            void bulk.trash(question.ids)
          }}
          extraAction={{ label: t('shell:contextMenu.deleteForever'), onSelect: () => void bulk.trashForever(question.ids) }}
          onClose={onClose}
        />
      )
    case 'deleteForever':
      return (
        <ConfirmModal
          title={t('shell:contextMenu.deleteForever')}
          body={<Trans t={t} i18nKey="common:deleteForever.body" count={question.ids.length} components={highlight} />}
          confirmLabel={t('shell:contextMenu.deleteForever')}
          onConfirm={() => void bulk.deleteForever(question.ids)}
          onClose={onClose}
        />
      )
    case 'tag':
      return <TagPicker store={store} onClose={onClose} onPick={(tag) => void bulk.addTag(question.ids, tag).then((ok) => ok && onClose())} />
    case 'folder':
      return (
        <FolderPicker
          mode={{ kind: 'note', current: question.current }}
          folders={settings.folders}
          itemStyles={settings.itemStyles}
          spaces={{ on: settings.spaces, filter: settings.spaces ? spaceFilter(activeSpace()) : null }}
          onClose={onClose}
          onCreate={(name, parent, space) => folderActions.create(name, parent, space)}
          onPick={(folder) => {
            onClose()
            void bulk.moveToFolder(question.ids, folder)
          }}
        />
      )
  }
}

const spaceFilter = (space: ReturnType<typeof activeSpace>): Space | null => (space === 'all' ? null : space)

/** Existing tags by name, filtered by the typed text, and a row to create the typed one. */
export function tagChoices(items: readonly NoteRecord[], typed: string): { tags: string[]; create: string | null } {
  const all = [...new Set(items.filter((n) => !n.deleted && !n.trashed).flatMap((n) => n.tags))].sort((a, b) => a.localeCompare(b))
  // The text as the tag would be stored, so the create row offers what adding writes.
  const text = cleanTag(typed)
  const lower = text.toLowerCase()
  const tags = text ? all.filter((tag) => tag.toLowerCase().includes(lower)) : all
  return { tags, create: text && !all.some((tag) => tag.toLowerCase() === lower) ? text : null }
}

function TagPicker({ store, onPick, onClose }: { store: WorkspaceStore; onPick(tag: string): void; onClose(): void }) {
  const { t } = useTranslation('shell')
  const [typed, setTyped] = useState('')
  const { tags, create } = tagChoices(store.getState().items, typed)
  const row = 'flex w-full items-center gap-2 rounded px-2 py-1.5 text-start text-sm hover:bg-fg/10'
  return (
    <Modal onClose={onClose} width="sm" title={t('selectionToolbar.tag')}>
      <ModalBody>
        <div data-testid="tag-picker" className="flex flex-col gap-2">
          <input
            type="text"
            autoFocus
            aria-label={t('selectionToolbar.tagSearch')}
            placeholder={t('selectionToolbar.tagSearch')}
            className="w-full rounded-md border border-divider bg-transparent px-2 py-1.5 text-sm outline-none focus:border-accent"
            value={typed}
            onChange={(e) => setTyped(e.target.value)}
            onKeyDown={(e) => {
              if (e.key !== 'Enter' || e.nativeEvent.isComposing) return
              e.preventDefault()
              const pick = create ?? tags[0]
              if (pick) onPick(pick)
            }}
          />
          <div className="flex max-h-64 flex-col overflow-y-auto">
            {create && <button type="button" className={row} onClick={() => onPick(create)}>{t('selectionToolbar.createTag', { tag: create })}</button>}
            {tags.map((tag) => (
              <button key={tag} type="button" className={row} onClick={() => onPick(tag)}>#{tag}</button>
            ))}
          </div>
        </div>
      </ModalBody>
    </Modal>
  )
}

const BUTTON_WIDTH = 32
const BUTTON_GAP = 4

/** Replaces the list header while selecting: exit, the count with select and deselect all, and the actions that fit. */
export function SelectionToolbar({ store, selection, actions, width }: { store: WorkspaceStore; selection: SelectionController; actions: ItemActions; width: number }) {
  const { t } = useTranslation(['shell', 'notes'])
  const sel = useSelection(selection)
  const more = useContextMenu()
  const moreButton = useRef<HTMLButtonElement>(null)
  const trash = store.getState().view === 'trash'
  const ticked = tickedSet(sel)
  const chosen = store.getState().items.filter((n) => ticked.has(n.id))
  const ids = sel.ids
  const none = ids.length === 0
  const allPinned = chosen.length > 0 && chosen.every((n) => n.starred === 1)
  const allArchived = chosen.length > 0 && chosen.every((n) => n.archived === 1)
  const buttons: { key: string; label: string; icon: ReactNode; run(): void; destructive?: boolean }[] = trash
    ? [
        { key: 'restore', label: t('shell:contextMenu.restore'), icon: <ArrowCounterClockwise size={18} />, run: () => void actions.bulk.restore(ids) },
        { key: 'deleteForever', label: t('shell:contextMenu.deleteForever'), icon: <Trash size={18} />, run: () => actions.requestDeleteForever(ids), destructive: true },
      ]
    : [
        { key: 'pin', label: allPinned ? t('shell:contextMenu.unpin') : t('shell:contextMenu.pin'), icon: <PushPin size={18} weight={allPinned ? 'fill' : 'regular'} />, run: () => void actions.bulk.pin(ids) },
        { key: 'archive', label: allArchived ? t('shell:contextMenu.unarchive') : t('shell:contextMenu.archive'), icon: <Archive size={18} />, run: () => void actions.bulk.archive(ids) },
        { key: 'tag', label: t('shell:selectionToolbar.tag'), icon: <Tag size={18} />, run: () => actions.pickTag(ids) },
        { key: 'move', label: t('shell:contextMenu.moveToFolder'), icon: <FolderSimple size={18} />, run: () => actions.pickFolder(ids) },
        { key: 'delete', label: t('common:actions.delete'), icon: <Trash size={18} />, run: () => actions.requestTrash(ids), destructive: true },
      ]
  // As many as fit in the width less 60 px stay (the last ones); the others go into "More actions".
  const fit = Math.max(0, Math.floor((width - 60 + BUTTON_GAP) / (BUTTON_WIDTH + BUTTON_GAP)) - 3)
  const shown = buttons.length <= fit ? buttons : buttons.slice(buttons.length - Math.max(0, fit - 1))
  const hidden = buttons.slice(0, buttons.length - shown.length)
  const iconButton = 'flex h-8 w-8 items-center justify-center rounded-md hover:bg-fg/10 disabled:opacity-40'
  return (
    <div data-testid="selection-toolbar" className="flex h-12 shrink-0 items-center gap-1 px-2">
      <button type="button" aria-label={t('shell:selectionToolbar.exitSelection')} title={t('shell:selectionToolbar.exitSelection')} className={iconButton} onClick={() => selection.clear()}>
        <X size={18} />
      </button>
      <span data-testid="selection-count" className="min-w-0 flex-1 truncate text-sm font-medium">{t('shell:contextMenu.selectedCount', { count: ids.length })}</span>
      <button type="button" aria-label={t('shell:selectionToolbar.selectAll')} title={t('shell:selectionToolbar.selectAll')} className={iconButton} onClick={() => selection.selectAll()}>
        <CheckSquare size={18} />
      </button>
      <button type="button" aria-label={t('notes:selection.deselectAll')} title={t('notes:selection.deselectAll')} className={iconButton} disabled={none} onClick={() => selection.deselectAll()}>
        <Square size={18} />
      </button>
      {hidden.length > 0 && (
        <button
          ref={moreButton}
          type="button"
          aria-label={t('shell:selectionToolbar.moreActions')}
          title={t('shell:selectionToolbar.moreActions')}
          className={iconButton}
          disabled={none}
          onClick={(e) => more.open(e, hidden.map((b) => ({ label: b.label, onSelect: b.run, destructive: b.destructive })), e.detail === 0)}
        >
          <DotsThree size={18} />
        </button>
      )}
      {shown.map((b) => (
        <button key={b.key} type="button" aria-label={b.label} title={b.label} className={`${iconButton} ${b.destructive ? 'text-danger' : ''}`} disabled={none} onClick={b.run}>
          {b.icon}
        </button>
      ))}
      <ContextMenu state={more.state} onClose={more.close} />
    </div>
  )
}

/**
 * The entries of a row's menu. On a row that belongs to a selection of more than one item the
 * menu acts on the whole selection and starts with their count; "one item" entries then go.
 */
export function itemMenuEntries(
  t: (key: string, options?: Record<string, unknown>) => string,
  o: { item: NoteRecord; selection: readonly string[]; items: readonly NoteRecord[]; trash: boolean; tabsShown: boolean; middleClickHint: boolean },
  run: { select(): void; deselect(): void; deselectAll(): void; openInTab(ids: string[]): void; actions: Pick<ItemActions, 'bulk' | 'requestTrash' | 'requestDeleteForever' | 'pickTag' | 'pickFolder'> },
): ContextMenuItem[] {
  const ticked = new Set(o.selection)
  const selected = ticked.has(o.item.id)
  const several = o.selection.length > 1 && selected
  const ids = several ? [...o.selection] : [o.item.id]
  const targets = several ? o.items.filter((n) => ticked.has(n.id)) : [o.item]
  const selectEntry: ContextMenuItem = several
    ? { label: t('notes:selection.deselectAll'), onSelect: run.deselectAll }
    : selected
      ? { label: t('shell:contextMenu.deselect'), onSelect: run.deselect }
      : { label: t('shell:contextMenu.select'), onSelect: run.select }
  const head: ContextMenuItem[] = several ? [{ kind: 'header', label: t('shell:contextMenu.selectedCount', { count: ids.length }) }] : []
  const a = run.actions
  if (o.trash) {
    return [
      ...head,
      selectEntry,
      { label: t('shell:contextMenu.restore'), onSelect: () => void a.bulk.restore(ids) },
      { label: t('shell:contextMenu.deleteForever'), destructive: true, onSelect: () => a.requestDeleteForever(ids) },
    ]
  }
  const allPinned = targets.every((n) => n.starred === 1)
  const allArchived = targets.every((n) => n.archived === 1)
  const entries: ContextMenuItem[] = [...head]
  if (o.tabsShown) {
    entries.push(
      { label: t('shell:contextMenu.openInTab'), shortcut: o.middleClickHint ? t('shell:contextMenu.openInTabHintMiddle') : t('shell:contextMenu.openInTabHint', { key: 'Alt' }), onSelect: () => run.openInTab(ids) },
      { kind: 'separator' },
    )
  }
  entries.push(
    selectEntry,
    { kind: 'separator' },
    { label: allPinned ? t('shell:contextMenu.unpin') : t('shell:contextMenu.pin'), onSelect: () => void a.bulk.pin(ids) },
    { label: allArchived ? t('shell:contextMenu.unarchive') : t('shell:contextMenu.archive'), onSelect: () => void a.bulk.archive(ids) },
    { label: t('shell:selectionToolbar.tag'), onSelect: () => a.pickTag(ids) },
    { label: t('notes:noteRow.readOnly'), checked: targets.every((n) => n.locked === 1), onSelect: () => void a.bulk.readOnly(ids) },
    { label: t('shell:noteOptionsMenu.protect'), checked: targets.every((n) => n.pinProtected === 1), onSelect: () => void a.bulk.protect(ids) },
    { kind: 'separator' },
    { label: t('shell:contextMenu.duplicate'), onSelect: () => void a.bulk.duplicate(ids) },
    { label: t('shell:contextMenu.moveToFolder'), onSelect: () => a.pickFolder(ids) },
    { kind: 'separator' },
    { label: t('common:actions.delete'), destructive: true, onSelect: () => a.requestTrash(ids) },
  )
  return entries
}
