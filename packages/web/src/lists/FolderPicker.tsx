// Choosing a folder: for items (note mode) or as a folder's new parent (folder
// mode). Search lists matching folders flat with their paths.
import { Check } from '@phosphor-icons/react'
import { useMemo, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { spaceOfFolders, type Space } from '@/account/spaces'
import { textMatcher } from '@/lib/textMatch'
import { canMoveFolder, folderPathNames, folderSubtree, type FolderRecord } from '@/store/folders'
import { icons } from '@/ui/icons'
import { Modal, ModalBody } from '@/ui/Modal'
import { SearchField } from '@/ui/SearchField'
import type { ItemStyles } from '@/store/itemLooks'
import { FolderNameInput, FolderTree } from './FolderTree'
import { flattenFolderTree, type SiblingSorter } from './folderTreeModel'

export type PickerMode = { kind: 'note'; current: string | null | undefined } | { kind: 'folder'; moving: string }

export interface FolderPickerProps {
  mode: PickerMode
  folders: readonly FolderRecord[]
  itemStyles: ItemStyles
  /** Spaces in effect and the space the folder-mode tree is limited to (null = all). */
  spaces: { on: boolean; filter: Space | null; only?: Space }
  sortSiblings?: SiblingSorter
  title?: string
  onPick: (folder: string | null) => void
  onCreate: (name: string, parent: string | null, space?: Space) => Promise<string | null>
  onReorder?: (id: string, parentId: string | null, orderedIds: string[]) => void
  onClose: () => void
}

export function FolderPicker(p: FolderPickerProps) {
  const { t } = useTranslation('shell')
  const [query, setQuery] = useState('')
  const [creating, setCreating] = useState(false)
  const map = useMemo(() => spaceOfFolders(p.folders, p.itemStyles), [p.folders, p.itemStyles])

  const sections: { space: Space | null; folders: FolderRecord[] }[] = useMemo(() => {
    if (p.mode.kind === 'folder') {
      const list = p.spaces.on && p.spaces.filter ? p.folders.filter((f) => map.get(f.id) === p.spaces.filter) : [...p.folders]
      return [{ space: null, folders: list }]
    }
    if (!p.spaces.on) return [{ space: null, folders: [...p.folders] }]
    const spaces: Space[] = p.spaces.only ? [p.spaces.only] : ['personal', 'work']
    return spaces.map((space) => ({ space, folders: p.folders.filter((f) => map.get(f.id) === space) }))
  }, [p.mode.kind, p.spaces, p.folders, map])

  const moving = p.mode.kind === 'folder' ? p.mode.moving : null
  const blocked = useMemo(() => (moving ? folderSubtree([...p.folders], moving) : new Set<string>()), [moving, p.folders])
  const disabled = (f: FolderRecord) => !!moving && (blocked.has(f.id) || !canMoveFolder([...p.folders], moving, f.id))
  const marked = p.mode.kind === 'note' ? (p.mode.current ?? null) : (p.folders.find((f) => f.id === moving)?.parentId ?? null)
  const noneLabel = p.mode.kind === 'folder' ? t('folders.rootLevel') : t('folders.unfiled')
  // Items in different folders share no placement, so "none" is a move for some of them.
  const showNone = !query && (p.mode.kind === 'note' ? p.mode.current !== null : marked !== null)

  const matches = useMemo(() => {
    if (!query.trim()) return null
    const match = textMatcher(query)
    const all = sections.flatMap((s) => flattenFolderTree(s.folders, { isExpanded: () => true, sortSiblings: p.sortSiblings, respectCollapse: false }))
    return all.filter((r) => match(r.folder.name)).map((r) => r.folder)
  }, [query, sections, p.sortSiblings])

  const pick = (id: string | null) => p.onPick(id)
  const none = (
    <button type="button" className="flex h-9 w-full items-center gap-2 rounded-md px-2 text-sm hover:bg-surface-2" onClick={() => pick(null)}>
      <icons.inbox size={16} /> {noneLabel}
    </button>
  )

  return (
    <Modal title={p.title ?? t('contextMenu.moveToFolder')} onClose={p.onClose}>
      <ModalBody>
        <SearchField value={query} onChange={setQuery} placeholder={t('folders.searchPlaceholder')} autoFocus />
        <div className="mt-2 max-h-96 overflow-y-auto" data-testid="folder-picker">
          {matches ? (
            matches.length ? (
              matches.map((f) => (
                <button
                  key={f.id}
                  type="button"
                  disabled={disabled(f)}
                  className="flex h-9 w-full items-center gap-2 truncate rounded-md px-2 text-start text-sm hover:bg-surface-2 disabled:opacity-40"
                  onClick={() => pick(f.id)}
                >
                  <icons.folder size={16} /> {folderPathNames([...p.folders], f.id).join(' / ')}
                </button>
              ))
            ) : (
              <p className="p-2 text-sm text-muted">{t('folders.noMatches')}</p>
            )
          ) : (
            sections.map((s, i) => (
              <section key={s.space ?? 'all'} aria-label={s.space ? t(`spaces.${s.space}`) : undefined}>
                {s.space && sections.length > 1 && <h3 className="px-2 pt-2 text-xs font-semibold text-muted">{t(`spaces.${s.space}`)}</h3>}
                {showNone && (i === 0) && (s.space === null || s.space === 'personal') && none}
                <FolderTree
                  folders={s.folders}
                  density="dialog"
                  sortSiblings={p.sortSiblings}
                  ariaLabel={t('contextMenu.moveToFolder')}
                  isDisabled={disabled}
                  isActive={(f) => f.id === marked}
                  onSelect={(f) => pick(f.id)}
                  reorder={p.onReorder ? { onReorder: p.onReorder } : undefined}
                  renderTrailing={(f) => (f.id === marked ? <Check size={14} /> : null)}
                />
              </section>
            ))
          )}
        </div>
        {creating ? (
          <FolderNameInput
            onCancel={() => setCreating(false)}
            onCommit={async (name) => {
              setCreating(false)
              await p.onCreate(name, null, p.spaces.only)
            }}
          />
        ) : (
          <button type="button" className="mt-2 w-full rounded-md border border-dashed border-line py-1.5 text-sm text-muted" onClick={() => setCreating(true)}>
            {t('folders.new')}
          </button>
        )}
      </ModalBody>
    </Modal>
  )
}
