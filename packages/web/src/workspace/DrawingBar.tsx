// The drawing bar: the user's drawing layout (the settings' `formatBar` register "drawing", the
// stock layout when none), its tools sending their key presses to the editor, and the end group
// with the sync size warning of the drawing.
import { CaretDown, CaretUp, PaintBrushBroad } from '@phosphor-icons/react'
import { useLayoutEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { FormatBarBoard, storeBarLayout, storedBarLayout } from '@/editor/FormatBarBoard'
import { Modal, ModalBody } from '@/ui/Modal'
import { isTouchOnlyDevice } from '@/lib/inputProbes'
import { keySystem } from '@/lib/shortcutMatch'
import { useSettingsRevision } from '@/store/userSettings'
import { NOTE_SIZE_LIMIT } from '@/sync/sync'
import { formatLocale } from '@/i18n/intlFormat'
import { isSeparator } from '@/editor/formatBar'
import { DRAWING_BAR, READ_ONLY_TOOLS, drawingTool, isFixedDrawingItem, toolHint } from './drawingTools'

export interface BarToolState {
  locked: boolean
  zoom: number
  phone: boolean
  styled: boolean
}

export interface DrawingBarProps {
  readOnly: boolean
  tools: BarToolState
  /** The drawing's sync size now. */
  size: number
  onTool(key: string): void
  onStyle?(): void
  /** Offered only where the pane can open the layout editor. */
  canCustomize: boolean
}

/** The size warning of the bar's end group: amber from 70 % of the sync limit, red past it. */
export function drawingSizeWarning(size: number, limit = NOTE_SIZE_LIMIT): 'over' | 'near' | null {
  if (size > limit) return 'over'
  if (size >= 0.7 * limit) return 'near'
  return null
}

/** The keys a bar shows in its main row and its end group, separators only between shown tools. */
export function shownDrawingItems(layout: { bar: string[]; end: string[] }, readOnly: boolean, offered: (key: string) => boolean): { bar: string[]; end: string[] } {
  const allowed = (key: string) => (readOnly ? (READ_ONLY_TOOLS as readonly string[]).includes(key) : offered(key))
  const row = (keys: string[]) => {
    const out: string[] = []
    for (const key of keys) {
      if (isSeparator(key)) {
        if (out.length > 0 && !isSeparator(out[out.length - 1])) out.push(key)
      } else if (drawingTool(key) && allowed(key)) out.push(key)
    }
    while (out.length > 0 && isSeparator(out[out.length - 1])) out.pop()
    return out
  }
  return { bar: row(layout.bar), end: row(layout.end) }
}

// Sentence punctuation that leads the word-count texts, which follow the count in the footer.
const LEADING = /^[\s\p{P}]+/u

export function DrawingBar({ readOnly, tools, size, onTool, onStyle, canCustomize }: DrawingBarProps) {
  const { t } = useTranslation(['notes', 'editor'])
  useSettingsRevision()
  const layout = storedBarLayout('drawing', DRAWING_BAR)
  const touchOnly = isTouchOnlyDevice()
  const offered = (key: string) => !((key === 'hotkeys' || key === 'customize') && touchOnly) && (key !== 'customize' || canCustomize)
  const shown = shownDrawingItems(layout, readOnly, offered)
  const system = keySystem()
  const row = useRef<HTMLDivElement>(null)
  const [more, setMore] = useState(false)
  const [overflows, setOverflows] = useState(false)
  useLayoutEffect(() => {
    const el = row.current
    if (!el || typeof ResizeObserver === 'undefined') return
    const check = () => setOverflows(el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 4)
    check()
    const observer = new ResizeObserver(check)
    observer.observe(el)
    return () => observer.disconnect()
  }, [])

  const locale = formatLocale()
  const percent = new Intl.NumberFormat(locale, { style: 'percent' })
  const warning = drawingSizeWarning(size)
  const warningText =
    warning === 'over'
      ? t('editor:wordCount.overSyncLimit').replace(LEADING, '')
      : warning === 'near'
        ? t('editor:wordCount.syncLimit', { share: percent.format(Math.min(0.99, Math.floor((size / NOTE_SIZE_LIMIT) * 100) / 100)) }).replace(LEADING, '')
        : ''

  const button = (key: string) => {
    if (isSeparator(key)) return <span key={key} aria-hidden="true" className="mx-1 h-5 w-px shrink-0 bg-divider" />
    const tool = drawingTool(key)!
    const label = key === 'zoomReset' ? percent.format(tools.zoom) : t(tool.label)
    const hint = key === 'hotkeys' ? '?' : toolHint(key, system)
    const Icon = tool.icon
    const pressed = key === 'keepTool' ? tools.locked : undefined
    return (
      <button
        key={key}
        type="button"
        data-tool={key}
        aria-label={key === 'zoomReset' ? `${t(tool.label)} ${label}` : label}
        aria-pressed={pressed}
        title={hint ? `${key === 'zoomReset' ? t(tool.label) : label} (${hint})` : label}
        className={`flex h-8 shrink-0 items-center justify-center gap-1 rounded px-1.5 text-sm text-fg-muted hover:bg-fg/10 hover:text-fg ${pressed ? 'bg-accent/15 text-accent' : ''}`}
        onClick={() => onTool(key)}
      >
        {Icon ? <Icon size={18} aria-hidden="true" /> : <span className="min-w-[3ch] text-xs tabular-nums">{label}</span>}
      </button>
    )
  }

  return (
    <div data-testid="drawing-bar" className="flex items-start gap-1 px-1 py-1" role="toolbar" aria-label={t('notes:drawing.barLabel')}>
      <div ref={row} data-testid="drawing-bar-row" className={`flex min-w-0 flex-1 items-center gap-0.5 ${more ? 'flex-wrap' : 'flex-nowrap overflow-hidden'}`}>
        {shown.bar.map(button)}
      </div>
      <div className="flex shrink-0 items-center gap-0.5">
        {(overflows || more) && (
          <button
            type="button"
            data-testid="drawing-more"
            className="flex h-8 items-center gap-1 rounded px-1.5 text-xs text-fg-muted hover:bg-fg/10"
            onClick={() => setMore((m) => !m)}
          >
            {more ? <CaretUp size={14} aria-hidden="true" /> : <CaretDown size={14} aria-hidden="true" />}
            {more ? t('notes:drawing.tools.fewer') : t('notes:drawing.tools.more')}
          </button>
        )}
        {tools.phone && tools.styled && onStyle && (
          <button type="button" data-tool="style" className="flex h-8 items-center gap-1 rounded px-1.5 text-xs text-fg-muted hover:bg-fg/10" onClick={onStyle}>
            <PaintBrushBroad size={16} aria-hidden="true" />
            {t('notes:drawing.tools.style')}
          </button>
        )}
        {warning && (
          <span data-testid="drawing-size" data-warning={warning} className={`px-1 text-xs ${warning === 'over' ? 'text-danger' : 'text-warning'}`}>
            {warningText}
          </span>
        )}
        {shown.end.map(button)}
      </div>
    </div>
  )
}

/** Whether a layout keeps every item that may not be taken off the bar on it. */
export function keepsFixedItems(layout: { hidden: string[] }): boolean {
  return !layout.hidden.some((key) => isFixedDrawingItem(key) && key !== 'separator4')
}

/** The drawing bar's layout editor. */
export function DrawingBarModal({ onClose }: { onClose(): void }) {
  const { t } = useTranslation('editor')
  const [layout, setLayout] = useState(() => storedBarLayout('drawing', DRAWING_BAR))
  return (
    <Modal onClose={onClose} title={t('toolbar.customize')} width="lg" layer={70}>
      <ModalBody>
        <FormatBarBoard
          model={DRAWING_BAR}
          menus={false}
          layout={layout}
          onChange={(next) => {
            if (!keepsFixedItems(next)) return
            setLayout(next)
            storeBarLayout(next, 'drawing', DRAWING_BAR)
          }}
        />
      </ModalBody>
    </Modal>
  )
}
