// Moving folders and items between the personal and the work space.
import i18next from 'i18next'
import { useMemo } from 'react'
import { activeSpace, filterSpace, inSpace, setFolderSpace, spaceOfFolders, topFoldersInSpace, type Space } from '@/account/spaces'
import { dropFolderLooks } from '@/store/itemLooks'
import { createFolder, deleteFolder } from '@/store/folders'
import { moveNotesToFolder, type NoteRecord } from '@/store/notesRepo'
import type { WorkspaceStore } from '@/workspace/workspaceStore'

export const SPACE_UNDO_MS = 5000

/** Where "move to space" sends these items: the other space, or nothing for a mixed choice under "all". */
export function itemSpaceTarget(items: readonly Pick<NoteRecord, 'folderId'>[], spaceMap: ReadonlyMap<string, Space>, filter: Space | null): Space | null {
  if (filter) return filter === 'work' ? 'personal' : 'work'
  const work = items.filter((i) => inSpace(i, 'work', spaceMap)).length
  if (work === items.length && items.length) return 'personal'
  if (work === 0) return 'work'
  return null
}

export function createSpaceMoves(store: WorkspaceStore) {
  const settings = store.slots.settings
  const done = async () => {
    await store.refresh()
    store.slots.sync.requestSync()
  }

  async function folderToSpace(id: string, space: Space, undoable = true): Promise<void> {
    const before = spaceOfFolders(settings.get().folders, settings.get().itemStyles).get(id) ?? 'personal'
    settings.mutate((s) => {
      const itemStyles = setFolderSpace(s.itemStyles, id, space)
      return itemStyles === s.itemStyles ? s : { ...s, itemStyles }
    })
    await done()
    if (!undoable || before === space) return
    const name = settings.get().folders.find((f) => f.id === id)?.name ?? ''
    store.slots.toast(i18next.t(space === 'work' ? 'shell:spaces.movedToWork' : 'shell:spaces.movedToPersonal', { folder: name }), {
      label: i18next.t('common:actions.undo'),
      ms: SPACE_UNDO_MS,
      run: () => void folderToSpace(id, before, false),
    })
  }

  /**
   * Items to work while work has no folder: a top-level "Work" folder is made
   * there and takes them. Otherwise the caller opens the picker (returns false).
   */
  async function itemsToWorkDirect(ids: readonly string[]): Promise<boolean> {
    const s = settings.get()
    const map = spaceOfFolders(s.folders, s.itemStyles)
    if (topFoldersInSpace(s.folders, map, 'work')) return false
    const made = createFolder(s.folders, i18next.t('shell:spaces.work'), null)
    if (!made) return false
    settings.mutate((cur) => ({ ...cur, folders: [...cur.folders, made.created], itemStyles: setFolderSpace(cur.itemStyles, made.created.id, 'work') }))
    try {
      await moveNotesToFolder(ids, made.created.id)
    } catch (error) {
      // The items stayed where they were; the folder made for them goes again.
      settings.mutate((cur) => {
        const gone = deleteFolder({ folders: cur.folders, deleted: cur.foldersDeleted }, made.created.id, true)
        return { ...cur, folders: gone.folders, foldersDeleted: gone.deleted, itemStyles: dropFolderLooks(cur.itemStyles, gone.removed) }
      })
      await done()
      throw error
    }
    store.slots.toast(i18next.t('shell:spaces.itemMovedToWork'))
    await done()
    return true
  }

  const target = (items: readonly NoteRecord[]) => {
    const s = settings.get()
    return itemSpaceTarget(items, spaceOfFolders(s.folders, s.itemStyles), filterSpace(s.spaces, activeSpace()))
  }

  return { folderToSpace, itemsToWorkDirect, target }
}

export type SpaceMoves = ReturnType<typeof createSpaceMoves>
export const useSpaceMoves = (store: WorkspaceStore): SpaceMoves => useMemo(() => createSpaceMoves(store), [store])
