// The customising board of a format bar: where the bar sits, what stands on it,
// what is hidden, and what lives in the "+" and attach menus. Each item opens a
// menu to move it within its list or to another list; refused moves say why.
import { Check } from '@phosphor-icons/react'
import { useEffect, useRef, useState, type DragEvent, type KeyboardEvent as ReactKeyboardEvent } from 'react'
import { useTranslation } from 'react-i18next'
import { isTouchOnly } from '@/lib/inputProbes'
import { Modal, ModalBody } from '@/ui/Modal'
import { SegmentedControl } from '@/ui/SegmentedControl'
import { getSettings, updateSettings } from '@/store/userSettings'
import { FORMAT_ICONS } from './formatBarIcons'
import { barLayoutOf, FORMAT_BAR, isSeparator, setBarLayout, type BarLayout, type BarList, type BarRegisterKey, type FormatBarModel, type Refusal } from './formatBar'
import './formatBarBoard.css'

export const BAR_POSITION_KEY = 'marrowleaf.editor.barPosition'
export const TOOLBAR_VISIBLE_KEY = 'marrowleaf.editor.toolbarVisible'

export type BarPosition = 'top' | 'bottom'

/** How long the bar's row is outlined after the board opens. */
const INTRO_MS = 1000

export function barPosition(): BarPosition {
  try {
    return localStorage.getItem(BAR_POSITION_KEY) === 'bottom' ? 'bottom' : 'top'
  } catch {
    return 'top'
  }
}

export function setBarPosition(position: BarPosition): void {
  try {
    localStorage.setItem(BAR_POSITION_KEY, position)
  } catch {
    // Kept for this page only.
  }
}

export function toolbarVisible(): boolean {
  try {
    return localStorage.getItem(TOOLBAR_VISIBLE_KEY) !== '0'
  } catch {
    return true
  }
}

/** The stored layout of a bar, repaired. */
export function storedBarLayout(key: BarRegisterKey = 'layout', model: FormatBarModel = FORMAT_BAR): BarLayout {
  return model.resolve(barLayoutOf(getSettings().formatBar, key))
}

/** Stores an accepted change at once; the settings record synchronises it. */
export function storeBarLayout(layout: BarLayout, key: BarRegisterKey = 'layout', model: FormatBarModel = FORMAT_BAR): void {
  updateSettings((s) => {
    const formatBar = setBarLayout(s.formatBar, layout, key, model)
    return formatBar === s.formatBar ? s : { ...s, formatBar }
  })
}

/** An item's place on the screen. */
export interface ItemBox {
  key: string
  left: number
  top: number
  width: number
  height: number
}

/**
 * Where a drop at (x, y) puts an item among a zone's items (in their order): the nearest item
 * decides, before it or after it by x (mirrored right to left). Answers the item to stand
 * before, or null for the end of the zone.
 */
export function dropBefore(boxes: readonly ItemBox[], x: number, y: number, rtl = false): string | null {
  let nearest = -1
  let best = Infinity
  boxes.forEach((b, i) => {
    const d = (x - (b.left + b.width / 2)) ** 2 + (y - (b.top + b.height / 2)) ** 2
    if (d < best) [best, nearest] = [d, i]
  })
  if (nearest < 0) return null
  const b = boxes[nearest]
  const middle = b.left + b.width / 2
  const after = rtl ? x < middle : x > middle
  return after ? (boxes[nearest + 1]?.key ?? null) : b.key
}

export interface FormatBarBoardProps {
  model?: FormatBarModel
  layout: BarLayout
  onChange: (layout: BarLayout) => void
  position?: BarPosition
  onPosition?: (position: BarPosition) => void
  /** The drawing toolbar has no menus. */
  menus?: boolean
}

export function FormatBarBoard({ model = FORMAT_BAR, layout, onChange, position, onPosition, menus = true }: FormatBarBoardProps) {
  const { t } = useTranslation('editor')
  const [menuFor, setMenuFor] = useState<string | null>(null)
  const [refusal, setRefusal] = useState<string | null>(null)
  const [dragging, setDragging] = useState<string | null>(null)
  const board = useRef<HTMLDivElement>(null)
  const [intro, setIntro] = useState(true)
  useEffect(() => {
    const timer = setTimeout(() => setIntro(false), INTRO_MS)
    return () => clearTimeout(timer)
  }, [])
  // Without hover (a phone or tablet) items do not drag: a tap opens their menu.
  const touch = isTouchOnly()
  const label = (key: string) => t(model.item(key)?.label ?? key)

  const refusalText = (r: Refusal, key: string) =>
    r === 'menuNotAllowed' ? t('formatBar.refuse.menuNotAllowed', { item: label(key) }) : r === 'attachNotAllowed' ? t('formatBar.refuse.attachNotAllowed') : t('formatBar.refuse.lastOnBar')

  const move = (key: string, target: BarList, before: string | null = null) => {
    const r = model.refusalFor(layout, key, target)
    if (r) return setRefusal(refusalText(r, key))
    setRefusal(null)
    const next = model.placeItem(layout, key, target, before)
    if (next !== layout) onChange(next)
  }

  // Drag and drop: a zone takes the dragged item at the place under the pointer.
  const zone = (list: BarList) => ({
    'data-board-zone': list,
    onDragOver: (e: DragEvent) => {
      if (!dragging) return
      e.preventDefault()
      e.stopPropagation()
    },
    onDrop: (e: DragEvent) => {
      const key = dragging
      if (!key) return
      e.preventDefault()
      e.stopPropagation()
      setDragging(null)
      const boxes = layout[list].flatMap((k) => {
        const r = board.current?.querySelector(`[data-board-item="${k}"]`)?.getBoundingClientRect()
        return r ? [{ key: k, left: r.left, top: r.top, width: r.width, height: r.height }] : []
      })
      const before = dropBefore(boxes, e.clientX, e.clientY, document.documentElement.dir === 'rtl')
      // Onto itself: nothing changes (the model ignores other drops that change nothing).
      if (before !== key) move(key, list, before)
    },
  })
  const step = (key: string, dir: -1 | 1) => {
    setRefusal(null)
    const next = model.stepItem(layout, key, dir)
    if (next !== layout) onChange(next)
  }

  const item = (key: string) => {
    const I = FORMAT_ICONS[key]
    const pinned = !model.item(key)?.menu
    return (
      <span key={key} className="relative inline-flex">
        <button
          type="button"
          data-board-item={key}
          aria-haspopup="menu"
          aria-expanded={menuFor === key}
          title={pinned && menus ? `${label(key)} · ${t('formatBar.pinned')}` : label(key)}
          draggable={!touch}
          onDragStart={(e) => {
            e.dataTransfer.setData('text/plain', key)
            e.dataTransfer.effectAllowed = 'move'
            setMenuFor(null)
            setDragging(key)
          }}
          onDragEnd={() => setDragging(null)}
          className={`inline-flex h-8 items-center gap-1 rounded-md border border-divider px-2 text-sm ${menuFor === key ? 'bg-accent/12 text-accent' : 'hover:bg-surface-0'}`}
          onClick={() => setMenuFor((k) => (k === key ? null : key))}
        >
          {isSeparator(key) ? <span className="h-4 w-px bg-divider" aria-hidden="true" /> : I ? <I size={16} /> : null}
          <span className="sr-only">{label(key)}</span>
        </button>
        {menuFor === key ? <ItemMenu model={model} layout={layout} itemKey={key} label={label(key)} menus={menus} onClose={() => setMenuFor(null)} onMove={move} onStep={step} /> : null}
      </span>
    )
  }

  const realHidden = layout.hidden.some((k) => model.isReal(k))
  const groups = model.groups.filter((g) => layout.menu.some((k) => model.item(k)?.group === g))

  return (
    <div ref={board} className="flex flex-col gap-5 text-sm" data-board="format-bar">
      {onPosition && position ? (
        <section>
          <h3 className="font-semibold">{t('formatBar.positionTitle')}</h3>
          <p className="mb-2 text-fg-muted">{t('formatBar.positionHint')}</p>
          <SegmentedControl
            value={position}
            label={t('formatBar.positionTitle')}
            onChange={onPosition}
            options={[
              { value: 'top', label: t('formatBar.top') },
              { value: 'bottom', label: t('formatBar.bottom') },
            ]}
          />
        </section>
      ) : null}
      <section aria-label={t('formatBar.onBar')}>
        <h3 className="font-semibold">{t('formatBar.onBar')}</h3>
        <p className="mb-2 text-fg-muted">{t(touch ? 'formatBar.onBarHintTouch' : 'formatBar.onBarHint')}</p>
        <div
          className={`flex flex-wrap items-center gap-1 rounded-lg border border-dashed border-divider p-2 ${intro ? 'ml-board-intro' : ''}`}
          data-intro={intro ? '1' : undefined}
          {...zone('bar')}
        >
          {layout.bar.map(item)}
          <span className="ms-auto flex flex-wrap items-center gap-1" {...zone('end')}>
            {layout.end.length ? <span className="text-xs text-fg-muted">{t('formatBar.alwaysVisible')}</span> : null}
            {menus && layout.menu.length ? <span className="px-1 text-fg-muted" aria-hidden="true">+</span> : null}
            {layout.end.map(item)}
          </span>
        </div>
      </section>
      <section aria-label={t('formatBar.hidden')} {...zone('hidden')}>
        <h3 className="font-semibold">{t('formatBar.hidden')}</h3>
        <p className="mb-2 text-fg-muted">{t(realHidden ? 'formatBar.hiddenNote' : touch ? 'formatBar.hiddenEmpty' : 'formatBar.hiddenDrop')}</p>
        <div className="flex flex-wrap gap-1">{layout.hidden.map(item)}</div>
      </section>
      {menus ? (
        <section aria-label={t('formatBar.inMenu')} {...zone('menu')}>
          <h3 className="font-semibold">{t('formatBar.inMenu')}</h3>
          {layout.menu.length ? null : <p className="text-fg-muted">{t('formatBar.menuEmpty')}</p>}
          {groups.map((g) => (
            <div key={g} className="mt-2">
              <div className="mb-1 text-xs font-semibold text-fg-muted">{t(`insertGroup.${g}`)}</div>
              <div className="flex flex-wrap gap-1">{layout.menu.filter((k) => model.item(k)?.group === g).map(item)}</div>
              {g === 'blocks' || (g === groups.at(-1) && !groups.includes('blocks')) ? (
                <div className="mt-2" aria-label={t('formatBar.inAttach')} {...zone('attachMenu')}>
                  <div className="mb-1 text-xs font-semibold text-fg-muted">{t('formatBar.inAttach')}</div>
                  {layout.attachMenu.length ? <div className="flex flex-wrap gap-1">{layout.attachMenu.map(item)}</div> : <p className="text-fg-muted">{t('formatBar.attachEmpty')}</p>}
                </div>
              ) : null}
            </div>
          ))}
        </section>
      ) : null}
      {refusal ? (
        <p role="alert" className="text-danger">
          {refusal}
        </p>
      ) : null}
    </div>
  )
}

interface ItemMenuProps {
  model: FormatBarModel
  layout: BarLayout
  itemKey: string
  label: string
  menus: boolean
  onClose: () => void
  onMove: (key: string, target: BarList) => void
  onStep: (key: string, dir: -1 | 1) => void
}

function ItemMenu({ model, layout, itemKey, label, menus, onClose, onMove, onStep }: ItemMenuProps) {
  const { t } = useTranslation('editor')
  const ref = useRef<HTMLDivElement>(null)
  const home = model.homeOf(layout, itemKey)
  const it = model.item(itemKey)!
  const horizontal = home === 'bar' || home === 'end'
  useEffect(() => {
    ref.current?.querySelector<HTMLButtonElement>('button:not(:disabled)')?.focus()
  }, [])
  const keys = (e: ReactKeyboardEvent) => {
    const buttons = [...(ref.current?.querySelectorAll<HTMLButtonElement>('button:not(:disabled)') ?? [])]
    const i = buttons.indexOf(document.activeElement as HTMLButtonElement)
    const go = (n: number) => (e.preventDefault(), buttons[(n + buttons.length) % buttons.length]?.focus())
    if (e.key === 'ArrowDown') go(i + 1)
    else if (e.key === 'ArrowUp') go(i - 1)
    else if (e.key === 'Home') go(0)
    else if (e.key === 'End') go(buttons.length - 1)
    else if (e.key === 'Escape' || e.key === 'Tab') {
      if (e.key === 'Escape') e.preventDefault()
      onClose()
      ref.current?.parentElement?.querySelector<HTMLButtonElement>('[data-board-item]')?.focus()
    }
  }
  const rtl = typeof document !== 'undefined' && document.documentElement.dir === 'rtl'
  const steps: [string, -1 | 1][] = horizontal
    ? [
        [t(rtl ? 'formatBar.moveRight' : 'formatBar.moveLeft'), -1],
        [t(rtl ? 'formatBar.moveLeft' : 'formatBar.moveRight'), 1],
      ]
    : [
        [t('formatBar.moveUp'), -1],
        [t('formatBar.moveDown'), 1],
      ]
  const targets: [BarList, string][] = [
    ['bar', t('formatBar.onBar')],
    ...(menus ? ([['menu', t('formatBar.inMenu')]] as [BarList, string][]) : []),
    ...(menus && it.attach ? ([['attachMenu', t('formatBar.inAttach')]] as [BarList, string][]) : []),
    ['hidden', t('formatBar.hidden')],
  ]
  const row = 'flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-start hover:bg-surface-0 disabled:opacity-50'
  return (
    <div ref={ref} role="menu" aria-label={t('formatBar.optionsFor', { item: label })} onKeyDown={keys} className="absolute start-0 top-full z-50 mt-1 min-w-56 rounded-lg border border-divider bg-surface-2 p-1 shadow-pop">
      {home !== 'hidden'
        ? steps.map(([text, dir]) => (
            <button key={dir} type="button" role="menuitem" className={row} disabled={!model.canStep(layout, itemKey, dir)} onClick={() => onStep(itemKey, dir)}>
              {text}
            </button>
          ))
        : null}
      {targets.map(([list, text]) => {
        const current = list === home || (list === 'bar' && home === 'end')
        const refused = list === 'menu' && !it.menu
        return (
          <button
            key={list}
            type="button"
            role="menuitemradio"
            aria-checked={current}
            className={row}
            disabled={refused}
            onClick={() => {
              if (!current) onMove(itemKey, list)
              onClose()
            }}
          >
            <span className="w-4">{current ? <Check size={14} /> : null}</span>
            <span className="flex-1">{text}</span>
            {refused ? <span className="text-xs text-fg-muted">{t(itemKey === 'audio' ? 'formatBar.showsRecording' : 'formatBar.opensPanel')}</span> : null}
          </button>
        )
      })}
    </div>
  )
}

/** "Customize toolbar" until the appearance settings hold the board: the board in a dialog, stored at once. */
export function FormatBarModal({ onClose, onPosition, onLayout }: { onClose: () => void; onPosition?: (position: BarPosition) => void; onLayout?: (layout: BarLayout) => void }) {
  const { t } = useTranslation('editor')
  const [layout, setLayout] = useState(() => storedBarLayout())
  const [position, setPosition] = useState(barPosition)
  return (
    <Modal onClose={onClose} title={t('toolbar.customize')} width="lg">
      <ModalBody>
        <FormatBarBoard
          layout={layout}
          onChange={(next) => {
            setLayout(next)
            storeBarLayout(next)
            onLayout?.(next)
          }}
          position={position}
          onPosition={(p) => {
            setPosition(p)
            setBarPosition(p)
            onPosition?.(p)
          }}
        />
      </ModalBody>
    </Modal>
  )
}
