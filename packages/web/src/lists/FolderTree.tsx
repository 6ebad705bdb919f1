// The folder tree of the sidebar and the picker: expansion, grips that reorder
// by the drop rules of folderTreeModel, and rows that take item drops.
import { CaretDown, CaretRight, Check, DotsSixVertical, X } from '@phosphor-icons/react'
import { useCallback, useEffect, useRef, useState, type MouseEvent, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import type { FolderRecord } from '@/store/folders'
import { icons } from '@/ui/icons'
import { DropIndicator } from '@/ui/DropIndicator'
import { useReorder } from '@/ui/useReorder'
import {
  dropLineInset, flattenFolderTree, folderIndent, resolveReorderDrop, useExpandedFolders, type ReorderTarget, type SiblingSorter,
} from './folderTreeModel'

export const HOVER_EXPAND_MS = 600

export interface FolderTreeProps {
  folders: readonly FolderRecord[]
  density: 'rail' | 'dialog'
  sortSiblings?: SiblingSorter
  isActive?: (f: FolderRecord) => boolean
  isDisabled?: (f: FolderRecord) => boolean
  isDimmed?: (f: FolderRecord) => boolean
  isBold?: (f: FolderRecord) => boolean
  onSelect?: (f: FolderRecord) => void
  onContextMenu?: (f: FolderRecord, e: MouseEvent<HTMLElement>) => void
  onGlyphClick?: (f: FolderRecord) => void
  /** The folder's glyph (its look); a plain folder icon otherwise. */
  renderGlyph?: (f: FolderRecord, expanded: boolean) => ReactNode
  renderName?: (f: FolderRecord) => ReactNode
  isEditing?: (f: FolderRecord) => boolean
  renderTrailing?: (f: FolderRecord, expanded: boolean) => ReactNode
  renderAfter?: (f: FolderRecord) => ReactNode
  reorder?: { onReorder: (id: string, parentId: string | null, orderedIds: string[]) => void }
  itemDrop?: { overId: string | null }
  ariaLabel: string
}

export function FolderTree(props: FolderTreeProps) {
  const { folders, density, sortSiblings, reorder, itemDrop } = props
  const { t } = useTranslation('shell')
  const exp = useExpandedFolders()
  const treeRef = useRef<HTMLDivElement>(null)
  const rows = flattenFolderTree(folders, { isExpanded: exp.isExpanded, sortSiblings })

  const resolve = useCallback(
    (id: string, _x: number, y: number): ReorderTarget | null => {
      const rendered = [...(treeRef.current?.querySelectorAll<HTMLElement>('[data-folder-row]') ?? [])].map((el) => {
        const r = el.getBoundingClientRect()
        return { id: el.dataset.folderRow!, top: r.top, bottom: r.bottom }
      })
      return resolveReorderDrop({ dragged: id, y, rows: rendered, folders, isExpanded: exp.isExpanded, sortSiblings })
    },
    [folders, exp.isExpanded, sortSiblings],
  )
  const { drag, pressProps, endedDrag } = useReorder<ReorderTarget>({
    resolve,
    targetKey: (t) => `${t.overId}:${t.place}`,
    enabled: !!reorder,
    onDrop: (id, target) => {
      reorder?.onReorder(id, target.parentId, target.orderedIds)
      if (target.parentId) exp.expand(folders, target.parentId)
    },
  })

  // Holding a dragged folder inside a collapsed folder with children opens it.
  const target = drag?.active ? drag.target : null
  const insideId = target?.place === 'inside' ? target.overId : null
  useEffect(() => {
    if (!insideId) return
    const f = folders.find((x) => x.id === insideId)
    if (!f || exp.isExpanded(f) || !folders.some((c) => c.parentId === f.id)) return
    const timer = setTimeout(() => exp.expand(folders, insideId), HOVER_EXPAND_MS)
    return () => clearTimeout(timer)
  }, [insideId, folders, exp])

  const dragged = drag?.active ? drag.id : null
  const draggedSubtree = new Set<string>()
  if (dragged) {
    const walk = (id: string) => folders.filter((f) => f.parentId === id).forEach((f) => (draggedSubtree.add(f.id), walk(f.id)))
    walk(dragged)
  }
  const rowHeight = density === 'rail' ? 'h-7' : 'h-9'

  return (
    <div ref={treeRef} role="tree" aria-label={props.ariaLabel} className="flex flex-col">
      {rows.map(({ folder: f, level, hasKids, expanded }) => {
        const editing = props.isEditing?.(f) ?? false
        const disabled = props.isDisabled?.(f) || draggedSubtree.has(f.id)
        const active = props.isActive?.(f) ?? false
        const over = target?.overId === f.id ? target.place : null
        const dropHere = itemDrop?.overId === f.id
        return (
          <div key={f.id}>
            <div
              role="treeitem"
              aria-level={level + 1}
              aria-selected={active}
              aria-expanded={hasKids ? expanded : undefined}
              aria-disabled={disabled || undefined}
              tabIndex={-1}
              data-folder-row={f.id}
              data-row-name={f.name}
              data-drop-folder={itemDrop && !editing ? f.id : undefined}
              data-closed={itemDrop && hasKids && !expanded ? '1' : undefined}
              data-lifted={dragged === f.id ? '1' : undefined}
              className={[
                'group relative flex items-center gap-1 rounded-md pe-1 text-sm select-none',
                rowHeight,
                active ? 'bg-accent/15 text-accent' : 'hover:bg-surface-2',
                over === 'inside' || dropHere ? 'ring-2 ring-accent bg-accent/10' : '',
                disabled ? 'opacity-40 pointer-events-none' : '',
                props.isDimmed?.(f) ? 'opacity-60' : '',
                dragged === f.id ? 'shadow-md' : '',
                props.isBold?.(f) ? 'font-semibold' : '',
              ].join(' ')}
              style={{ paddingInlineStart: folderIndent(level) }}
              onClick={() => {
                if (endedDrag() || disabled || editing) return
                props.onSelect?.(f)
              }}
              onContextMenu={(e) => props.onContextMenu?.(f, e)}
            >
              {(over === 'before' || over === 'after') && <DropIndicator edge={over === 'before' ? 'top' : 'bottom'} inset={dropLineInset(level)} />}
              {reorder && !editing ? (
                <span
                  {...pressProps(f.id, { grip: true })}
                  role="button"
                  aria-label={t('folders.reorder', { folder: f.name })}
                  data-folder-grip={f.id}
                  className="flex h-6 w-4 shrink-0 cursor-grab items-center justify-center text-muted opacity-0 group-hover:opacity-100 focus:opacity-100"
                  onClick={(e) => e.stopPropagation()}
                >
                  <DotsSixVertical size={14} />
                </span>
              ) : null}
              {hasKids ? (
                <button
                  type="button"
                  className="flex h-6 w-5 shrink-0 items-center justify-center text-muted"
                  aria-label={expanded ? t('folders.collapse') : t('folders.expand')}
                  onClick={(e) => {
                    e.stopPropagation()
                    exp.toggle(f.id)
                  }}
                >
                  {expanded ? <CaretDown size={12} /> : <CaretRight size={12} className="rtl:rotate-180" />}
                </button>
              ) : (
                <span className="w-5 shrink-0" />
              )}
              <span
                className="shrink-0"
                onClick={(e) => {
                  if (!props.onGlyphClick) return
                  e.stopPropagation()
                  props.onGlyphClick(f)
                }}
              >
                {props.renderGlyph ? props.renderGlyph(f, expanded) : expanded ? <icons.folderOpen size={16} /> : <icons.folder size={16} />}
              </span>
              <span className="min-w-0 flex-1 truncate" title={f.name}>
                {props.renderName ? props.renderName(f) : f.name}
              </span>
              {props.renderTrailing?.(f, expanded)}
            </div>
            {props.renderAfter?.(f)}
          </div>
        )
      })}
    </div>
  )
}

/** A live name field: Enter or leaving commits, Escape cancels; its buttons keep the focus. */
export function FolderNameInput({ initial = '', onCommit, onCancel }: { initial?: string; onCommit: (name: string) => void; onCancel: () => void }) {
  const { t } = useTranslation('shell')
  const [value, setValue] = useState(initial)
  const done = useRef(false)
  const commit = () => {
    if (done.current) return
    done.current = true
    if (value.trim()) onCommit(value)
    else onCancel()
  }
  const cancel = () => {
    if (done.current) return
    done.current = true
    onCancel()
  }
  return (
    <div className="flex items-center gap-1 py-0.5">
      <input
        autoFocus
        className="min-w-0 flex-1 rounded border border-line bg-surface px-2 py-1 text-sm"
        placeholder={t('folders.namePlaceholder')}
        maxLength={45}
        value={value}
        onChange={(e) => setValue(e.target.value)}
        onKeyDown={(e) => {
          if (e.nativeEvent.isComposing) return
          if (e.key === 'Enter') commit()
          else if (e.key === 'Escape') {
            e.stopPropagation()
            cancel()
          }
        }}
        onBlur={commit}
      />
      <button type="button" className="text-xs text-accent" aria-label={t('folders.saveName')} onMouseDown={(e) => e.preventDefault()} onClick={commit}>
        <Check size={14} />
      </button>
      <button type="button" className="text-xs text-muted" aria-label={t('folders.cancelName')} onMouseDown={(e) => e.preventDefault()} onClick={cancel}>
        <X size={14} />
      </button>
    </div>
  )
}
