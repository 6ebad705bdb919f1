// The outline panel: the note's headings and callouts, indented by depth, with
// collapsing, the row the reader is at, scrolling to a row, and copying a link
// to a heading.
import type { Editor } from '@tiptap/core'
import { CaretDown, CaretRight, Check, LinkSimple, ListBullets } from '@phosphor-icons/react'
import { useEffect, useMemo, useReducer, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { cleanLinkText, linkKey } from '@/store/noteLinks'
import { useCopy } from '@/ui/useCopy'
import { headingIds, noteWebLink } from '@/lib/noteShortcut'
import { shortcutLabel } from '@/lib/shortcutMatch'
import { PANEL_ROW_CLASS, SidePanel } from './EditorSlotPill'
import { currentRow, hasChildren, outlineRows, visibleRows, type OutlineRow } from './outlinePanel'
import { scrollNodeIntoPlace } from './scrollToNode'
import { mountedView } from './mountedView'

const rowSignature = (rows: readonly OutlineRow[]) => rows.map((r) => `${r.kind}${r.depth}:${r.text}:${r.type ?? ''}`).join('\n')

export interface OutlinePanelProps {
  editor: Editor
  /** The note's id and title, for links to its headings. */
  noteId?: string
  title?: string
  onClose: () => void
}

export function OutlinePanel({ editor, noteId, title = '', onClose }: OutlinePanelProps) {
  const { t } = useTranslation('editor')
  const [version, bump] = useReducer((n: number) => n + 1, 0)
  const [collapsed, setCollapsed] = useState<Set<number>>(new Set())
  const [current, setCurrent] = useState<number | null>(null)
  const [menuFor, setMenuFor] = useState<number | null>(null)
  const { copy, copiedId } = useCopy()

  // Rows change only when a heading or callout does; typing in a paragraph re-renders nothing.
  const [signature, setSignature] = useState(() => rowSignature(outlineRows(editor.state.doc)))
  useEffect(() => {
    const onUpdate = ({ transaction }: { transaction: { docChanged: boolean } }) => {
      if (!transaction.docChanged) return
      const next = rowSignature(outlineRows(editor.state.doc))
      setSignature((s) => (s === next ? s : (bump(), next)))
    }
    editor.on('transaction', onUpdate)
    return () => {
      editor.off('transaction', onUpdate)
    }
  }, [editor])
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const rows = useMemo(() => outlineRows(editor.state.doc), [editor, version])
  const shown = visibleRows(rows, collapsed)
  const shownKey = shown.join(',')

  useEffect(() => {
    let frame = 0
    const measure = () => {
      cancelAnimationFrame(frame)
      frame = requestAnimationFrame(() => {
        const view = mountedView(editor)
        if (!view) return
        const live = outlineRows(view.state.doc)
        const tops = live.map((r) => (view.nodeDOM(r.pos) as HTMLElement | null)?.getBoundingClientRect().top ?? Infinity)
        setCurrent(currentRow(tops, 8, shown))
      })
    }
    measure()
    window.addEventListener('scroll', measure, true)
    window.addEventListener('resize', measure)
    return () => {
      cancelAnimationFrame(frame)
      window.removeEventListener('scroll', measure, true)
      window.removeEventListener('resize', measure)
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [editor, signature, shownKey])

  const headings = rows.filter((r) => r.kind === 'heading')
  const ids = headingIds(title, headings.map((h) => linkKey(h.text)))
  const wikiLink = (text: string) => `[[${cleanLinkText(title)}#${cleanLinkText(text)}]]`

  return (
    <SidePanel icon={ListBullets} title={t('outline.title')} count={rows.length} closeLabel={t('outline.hide')} closeShortcut={shortcutLabel('outline')} onClose={onClose}>
      {shown.map((i) => {
        const row = rows[i]
        const key = String(row.pos)
        const headingIndex = headings.indexOf(row)
        const id = headingIndex >= 0 ? ids[headingIndex] : null
        const label = row.text || (row.kind === 'callout' ? t(`callout.types.${row.type}`) : t('outline.untitled'))
        return (
          <div key={key} className="group relative flex items-center" style={{ paddingInlineStart: 8 + 12 * (row.depth - 1) }}>
            {hasChildren(rows, i) ? (
              <button
                type="button"
                aria-label={collapsed.has(i) ? t('outline.expand') : t('outline.collapse')}
                className="rounded p-0.5 text-fg-muted hover:text-fg"
                onClick={() =>
                  setCollapsed((c) => {
                    const next = new Set(c)
                    if (next.has(i)) next.delete(i)
                    else next.add(i)
                    return next
                  })
                }
              >
                {collapsed.has(i) ? <CaretRight size={12} /> : <CaretDown size={12} />}
              </button>
            ) : (
              <span className="w-4" />
            )}
            <button
              type="button"
              aria-current={current === i ? 'location' : undefined}
              className={`${PANEL_ROW_CLASS} ${current === i ? 'text-accent' : ''}`}
              onClick={() => scrollNodeIntoPlace(editor, outlineRows(editor.state.doc)[i]?.pos ?? row.pos, 'start')}
            >
              <span className="truncate">{label}</span>
            </button>
            {noteId && row.kind === 'heading' ? (
              <span className="relative">
                <button
                  type="button"
                  aria-label={t('outline.copyLink')}
                  title={t('outline.copyLink')}
                  className="rounded p-1 text-fg-muted opacity-0 group-hover:opacity-100 focus-visible:opacity-100"
                  onClick={() => (id ? setMenuFor((m) => (m === i ? null : i)) : void copy(wikiLink(row.text), key))}
                >
                  {copiedId === key ? <Check size={12} /> : <LinkSimple size={12} />}
                </button>
                {menuFor === i && id ? (
                  <div role="menu" className="absolute end-0 top-full z-50 min-w-48 rounded-lg border border-divider bg-surface-2 p-1 shadow-pop">
                    <button type="button" role="menuitem" className={PANEL_ROW_CLASS} onClick={() => (setMenuFor(null), void copy(wikiLink(row.text), key))}>
                      {t('outline.copyNoteLink')}
                    </button>
                    <button type="button" role="menuitem" className={PANEL_ROW_CLASS} onClick={() => (setMenuFor(null), void copy(noteWebLink({ id: noteId.toLowerCase(), heading: id }), key))}>
                      {t('outline.copyShortcut')}
                    </button>
                  </div>
                ) : null}
              </span>
            ) : null}
          </div>
        )
      })}
    </SidePanel>
  )
}
