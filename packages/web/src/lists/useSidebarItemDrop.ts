// Dropping list rows on the sidebar's folders, "Unfiled" and tags (HTML drag
// and drop). Holding over a collapsed folder opens it, holding over the other
// browse button shows that list; when the drag ends all of that is undone.
import { useEffect, useRef, useState, type RefObject } from 'react'
import type { FolderRecord } from '@/store/folders'
import { endItemDrag, isItemDrag, readItemDrag } from './itemDrag'
import { expansion } from './folderTreeModel'

export const ITEM_HOVER_MS = 600

export interface ItemDropTarget {
  kind: 'folder' | 'tag'
  key: string
}

export interface SidebarItemDropOptions {
  listRef: RefObject<HTMLElement | null>
  /** The sidebar root, where the browse buttons sit. */
  rootRef: RefObject<HTMLElement | null>
  folders: readonly FolderRecord[]
  browse: 'tags' | 'folders'
  onShowMode: (mode: 'tags' | 'folders' | null) => void
  onFolderDrop: (ids: string[], folder: string) => void
  onTagDrop: (ids: string[], tag: string) => void
}

export function useSidebarItemDrop(o: SidebarItemDropOptions): ItemDropTarget | null {
  const [target, setTarget] = useState<ItemDropTarget | null>(null)
  const opts = useRef(o)
  opts.current = o

  useEffect(() => {
    let dragging = false
    let current: ItemDropTarget | null = null
    let expandTimer: ReturnType<typeof setTimeout> | null = null
    let expandFor: string | null = null
    let modeTimer: ReturnType<typeof setTimeout> | null = null
    let modeFor: string | null = null
    const opened: string[] = []

    const show = (next: ItemDropTarget | null) => {
      if (current?.kind === next?.kind && current?.key === next?.key) return
      current = next
      setTarget(next)
    }
    const stopExpand = () => {
      if (expandTimer) clearTimeout(expandTimer)
      expandTimer = null
      expandFor = null
    }
    const stopMode = () => {
      if (modeTimer) clearTimeout(modeTimer)
      modeTimer = null
      modeFor = null
    }
    const end = () => {
      if (!dragging) return
      dragging = false
      stopExpand()
      stopMode()
      show(null)
      opts.current.onShowMode(null)
      const folders = opts.current.folders
      for (const id of opened.splice(0)) expansion.collapse(folders, id)
      endItemDrag()
    }
    const targetAt = (el: Element | null): { target: ItemDropTarget; closed: boolean } | null => {
      const list = opts.current.listRef.current
      const hit = el?.closest<HTMLElement>('[data-drop-folder],[data-drop-tag]')
      if (!hit || !list?.contains(hit)) return null
      if (hit.dataset.dropFolder) return { target: { kind: 'folder', key: hit.dataset.dropFolder }, closed: hit.dataset.closed === '1' }
      return { target: { kind: 'tag', key: hit.dataset.dropTag! }, closed: false }
    }

    const onDragOver = (e: DragEvent) => {
      if (!isItemDrag(e.dataTransfer)) return
      dragging = true
      const el = e.target instanceof Element ? e.target : null
      const browse = el?.closest<HTMLElement>('[data-browse-mode]')?.dataset.browseMode
      const root = opts.current.rootRef.current
      if (browse && root?.contains(el) && browse !== opts.current.browse) {
        if (modeFor !== browse) {
          stopMode()
          modeFor = browse
          modeTimer = setTimeout(() => opts.current.onShowMode(browse as 'tags' | 'folders'), ITEM_HOVER_MS)
        }
      } else if (!browse) stopMode()
      const found = targetAt(el)
      if (!found) {
        stopExpand()
        show(null)
        return
      }
      e.preventDefault()
      if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy'
      show(found.target)
      if (found.target.kind === 'folder' && found.closed) {
        if (expandFor !== found.target.key) {
          stopExpand()
          const id = found.target.key
          expandFor = id
          expandTimer = setTimeout(() => {
            expansion.expand(opts.current.folders, id)
            opened.push(id)
          }, ITEM_HOVER_MS)
        }
      } else stopExpand()
    }
    const onDragLeave = (e: DragEvent) => {
      const list = opts.current.listRef.current
      if (!list) return
      const r = list.getBoundingClientRect()
      if (e.clientX < r.left || e.clientX >= r.right || e.clientY < r.top || e.clientY >= r.bottom) {
        stopExpand()
        show(null)
      }
    }
    const onDrop = (e: DragEvent) => {
      const found = targetAt(e.target instanceof Element ? e.target : null)
      if (found && isItemDrag(e.dataTransfer)) {
        e.preventDefault()
        const ids = readItemDrag(e.dataTransfer)
        if (ids.length) {
          if (found.target.kind === 'folder') opts.current.onFolderDrop(ids, found.target.key)
          else opts.current.onTagDrop(ids, found.target.key)
        }
      }
      end()
    }
    // A drag that ended where no event reached us: the first move without a button.
    const onPointerMove = (e: PointerEvent) => {
      if (dragging && e.buttons === 0) end()
    }
    document.addEventListener('dragover', onDragOver)
    document.addEventListener('dragleave', onDragLeave)
    document.addEventListener('drop', onDrop)
    document.addEventListener('dragend', end)
    window.addEventListener('pointermove', onPointerMove)
    return () => {
      document.removeEventListener('dragover', onDragOver)
      document.removeEventListener('dragleave', onDragLeave)
      document.removeEventListener('drop', onDrop)
      document.removeEventListener('dragend', end)
      window.removeEventListener('pointermove', onPointerMove)
      stopExpand()
      stopMode()
    }
  }, [])

  return target
}
