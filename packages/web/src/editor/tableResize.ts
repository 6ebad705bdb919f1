// Dragging the border between two table columns with the mouse: the two
// neighbours share their sum, the border snaps to the step and to the mirror
// position, and the widths are stored as whole percents (none when equal). With
// Shift only the dragged column changes and the table's width takes it up. The last column's
// outer edge sets the table's width.
import type { Node as PMNode } from '@tiptap/pm/model'
import { Plugin, PluginKey } from '@tiptap/pm/state'
import { TableMap } from '@tiptap/pm/tables'
import type { EditorView } from '@tiptap/pm/view'
import i18next from 'i18next'
import { keySystem } from '@/lib/shortcutMatch'
import { keepDocumentEnd } from './cleanups'
import { minColumnWidth, normalizeWidths, snapStep } from './tableFormula'

/** The pixel zone at a cell's side edge where a drag starts. */
const EDGE = 5

/** The columns' widths of a table: its stored percentages or equal shares. */
export function columnWidths(table: PMNode): number[] {
  const first = table.firstChild
  const widths: (number | null)[] = []
  first?.forEach((cell) => {
    for (let i = 0; i < cell.attrs.colspan; i++) widths.push(cell.attrs.colwidth?.[i] ?? null)
  })
  // Widths read from HTML may be any positive numbers: they are used as the whole percents the
  // table is written with, so that a drag works on shares of 100.
  const stored = widths.length && widths.every((w) => typeof w === 'number' && w > 0) ? normalizeWidths(widths) : null
  return stored ?? widths.map(() => 100 / widths.length)
}

/** The mirror of border `b` (after column b) among n columns: 50 for the middle one. */
export function mirrorPosition(widths: readonly number[], b: number): number {
  const n = widths.length
  const other = n - 2 - b
  if (other === b) return 50
  return 100 - widths.slice(0, other + 1).reduce((a, w) => a + w, 0)
}

/**
 * Where border `b` lands for a pointer at `pointer` percent: snapped to the
 * step, kept one minimum (rounded up to the step) from the neighbouring borders,
 * and pulled onto the mirror position within half a step.
 */
export function dragBorder(widths: readonly number[], b: number, pointer: number, fine: boolean): { widths: number[]; border: number; mirror: number | null } {
  const n = widths.length
  const step = snapStep(n, fine)
  const gap = Math.ceil(minColumnWidth(n) / step) * step
  const before = widths.slice(0, b).reduce((a, w) => a + w, 0)
  const after = before + widths[b] + widths[b + 1]
  const low = before + gap
  const high = after - gap
  let border = Math.round(pointer / step) * step
  const mirror = mirrorPosition(widths, b)
  const reachable = mirror >= low && mirror <= high
  if (reachable && Math.abs(pointer - mirror) <= step / 2) border = mirror
  border = Math.min(high, Math.max(low, border))
  const next = [...widths]
  next[b] = border - before
  next[b + 1] = after - border
  return { widths: next, border, mirror: reachable ? mirror : null }
}

/**
 * A Shift drag of border `b` to `pointer` (percent of the space the table stands in): only
 * column b changes and the table's width (percent, 100 = full) absorbs it, rounded to the
 * step and kept between the smallest width that leaves the column its minimum (at least
 * 20 %) and 100 %; beyond 100 % the right neighbour gives up the excess, down to its minimum.
 */
export function shiftDragBorder(widths: readonly number[], tableWidth: number, b: number, pointer: number, fine: boolean): { widths: number[]; tableWidth: number } {
  const n = widths.length
  const step = snapStep(n, fine)
  const min = minColumnWidth(n)
  const abs = widths.map((w) => (w * tableWidth) / 100)
  const before = abs.slice(0, b).reduce((a, w) => a + w, 0)
  const others = tableWidth - abs[b]
  const lowest = Math.max(20, Math.ceil(others / (1 - min / 100) / step) * step)
  const wanted = Math.round((others + Math.max(0, pointer - before)) / step) * step
  const width = Math.min(100, Math.max(lowest, wanted))
  const next = [...abs]
  next[b] = width - others
  const excess = wanted - 100
  if (excess > 0 && b + 1 < n) {
    const give = Math.min(excess, abs[b + 1] - (min * width) / 100)
    if (give > 0) {
      next[b + 1] -= give
      next[b] += give
    }
  }
  return { widths: next.map((w) => (w / width) * 100), tableWidth: width }
}

/**
 * The table's width for its outer edge dragged to `pointer` (percent of the space it stands in):
 * snapped to the step, between 20 and 100 %; full width (null) at 100 % or more.
 */
export function edgeDragWidth(columns: number, pointer: number, fine: boolean): number | null {
  const step = snapStep(columns, fine)
  const width = Math.min(100, Math.max(20, Math.round(pointer / step) * step))
  return width >= 100 ? null : width
}

/** The widths to store after a drag: rounded cumulatively to the step, else normalised; null when equal. */
export function settleWidths(widths: readonly number[], fine: boolean): number[] | null {
  const n = widths.length
  const step = snapStep(n, fine)
  const min = minColumnWidth(n)
  const out: number[] = []
  let sum = 0
  let placed = 0
  for (let i = 0; i < n; i++) {
    sum += widths[i]
    const border = i === n - 1 ? 100 : Math.round(sum / step) * step
    out.push(border - placed)
    placed = border
  }
  const result = out.some((w) => w < min) ? normalizeWidths(widths) : out
  if (!result || result.every((w) => w === result[0])) return null
  return result
}

interface Drag {
  tablePos: number
  /** The border after this column; the last column's is the table's outer edge. */
  border: number
  /** The outer edge: the table's width changes, the columns' shares stay. */
  edge: boolean
  startWidths: number[]
  widths: number[]
  left: number
  width: number
  cols: HTMLElement[]
  guide: HTMLDivElement
  hint: HTMLDivElement
  fine: boolean
  /** Shift: only the column changes, the table's width with it. */
  shift: boolean
  table: HTMLTableElement
  startTableWidth: number
  tableWidth: number
  /** The space the table's width is a share of. */
  space: { left: number; width: number }
}

function resizeHint(): HTMLDivElement {
  const hint = document.createElement('div')
  hint.className = 'ml-col-hint'
  hint.textContent = i18next.t('editor:table.resizeHint', {
    shift: i18next.t('editor:table.key.shift'),
    alt: i18next.t(keySystem() === 'mac' ? 'editor:table.key.option' : 'editor:table.key.alt'),
  })
  document.body.append(hint)
  return hint
}

/** The cell under the pointer with its table, and the columns the cell spans (from its first, up to its end). */
function tableAt(view: EditorView, target: EventTarget | null): { cell: HTMLElement; table: HTMLTableElement; pos: number; node: PMNode; left: number; right: number } | null {
  const cell = (target as HTMLElement | null)?.closest?.('td, th') as HTMLElement | null
  const table = cell?.closest('table') as HTMLTableElement | null
  if (!cell || !table || !view.dom.contains(table)) return null
  const inside = view.posAtDOM(cell, 0)
  const $pos = view.state.doc.resolve(inside)
  for (let d = $pos.depth; d > 0; d--) {
    const node = $pos.node(d)
    if (node.type.name !== 'table') continue
    // Merged cells: a cell's place among the row's elements is not its column.
    const cellDepth = d + 2
    if ($pos.depth < cellDepth) return null
    const { left, right } = TableMap.get(node).findCell($pos.before(cellDepth) - $pos.start(d))
    return { cell, table, pos: $pos.before(d), node, left, right }
  }
  return null
}

/** A table the editor draws inside its scroll wrapper: only there does the outer edge drag. */
const inScrollWrapper = (table: HTMLElement) => !!table.parentElement?.classList.contains('ml-table-scroll')

/**
 * The border under the pointer: after the cell's last column when near its end edge, before its
 * first near its start edge; after the last column (the outer edge) only for a table in its
 * scroll wrapper.
 */
function borderAt(found: { cell: HTMLElement; table: HTMLTableElement; left: number; right: number }, x: number, columns: number): number | null {
  const rect = found.cell.getBoundingClientRect()
  const rtl = getComputedStyle(found.cell).direction === 'rtl'
  const end = found.right - 1
  const nearEnd = rtl ? x - rect.left <= EDGE : rect.right - x <= EDGE
  const nearStart = rtl ? rect.right - x <= EDGE : x - rect.left <= EDGE
  if (nearEnd && (end < columns - 1 || (end === columns - 1 && inScrollWrapper(found.table)))) return end
  if (nearStart && found.left > 0 && found.left <= columns - 1) return found.left - 1
  return null
}

/** Where an element's content starts and how wide it is: what a width in percent is a share of. */
function contentBox(el: HTMLElement): { left: number; width: number } {
  const style = getComputedStyle(el)
  const padStart = parseFloat(style.paddingLeft) || 0
  const padEnd = parseFloat(style.paddingRight) || 0
  return { left: el.getBoundingClientRect().left + el.clientLeft + padStart, width: el.clientWidth - padStart - padEnd }
}

export function tableResizePlugin(): Plugin {
  let drag: Drag | null = null
  const update = (view: EditorView, clientX: number, clientY: number) => {
    if (!drag) return
    drag.hint.style.left = `${clientX + 12}px`
    drag.hint.style.top = `${clientY + 16}px`
    if (drag.edge) {
      const pointer = ((clientX - drag.space.left) / drag.space.width) * 100
      drag.tableWidth = edgeDragWidth(drag.startWidths.length, pointer, drag.fine) ?? 100
      drag.table.style.width = `${drag.tableWidth}%`
      view.dom.classList.add('ml-col-resizing')
      return
    }
    if (drag.shift) {
      const pointer = ((clientX - drag.space.left) / drag.space.width) * 100
      const moved = shiftDragBorder(drag.startWidths, drag.startTableWidth, drag.border, pointer, drag.fine)
      drag.widths = moved.widths
      drag.tableWidth = moved.tableWidth
      drag.table.style.width = `${moved.tableWidth}%`
      moved.widths.forEach((w, i) => drag!.cols[i] && (drag!.cols[i].style.width = `${w}%`))
      drag.guide.style.display = 'none'
      view.dom.classList.add('ml-col-resizing')
      return
    }
    drag.table.style.width = `${drag.startTableWidth}%`
    drag.tableWidth = drag.startTableWidth
    const pointer = ((clientX - drag.left) / drag.width) * 100
    const moved = dragBorder(drag.startWidths, drag.border, pointer, drag.fine)
    drag.widths = moved.widths
    moved.widths.forEach((w, i) => drag!.cols[i] && (drag!.cols[i].style.width = `${w}%`))
    if (moved.mirror === null) drag.guide.style.display = 'none'
    else {
      drag.guide.style.display = 'block'
      drag.guide.style.left = `${drag.left + (moved.mirror / 100) * drag.width}px`
    }
    view.dom.classList.add('ml-col-resizing')
  }
  const finish = (view: EditorView, commit: boolean) => {
    if (!drag) return
    const d = drag
    drag = null
    d.guide.remove()
    d.hint.remove()
    view.dom.classList.remove('ml-col-resizing')
    const table = view.state.doc.nodeAt(d.tablePos)
    if (!commit || !table) {
      d.startWidths.forEach((w, i) => d.cols[i] && (d.cols[i].style.width = `${w}%`))
      d.table.style.width = `${d.startTableWidth}%`
      return
    }
    // Widths are no typing: a table ending the note gains no empty paragraph after it.
    const tr = keepDocumentEnd(view.state.tr)
    if (d.edge) {
      if (d.tableWidth !== d.startTableWidth) view.dispatch(tr.setNodeAttribute(d.tablePos, 'tableWidth', d.tableWidth >= 100 ? null : d.tableWidth))
      return
    }
    const widths = d.shift ? normalizeWidths(d.widths) : settleWidths(d.widths, d.fine)
    if (d.shift) tr.setNodeAttribute(d.tablePos, 'tableWidth', d.tableWidth >= 100 ? null : d.tableWidth)
    table.forEach((row, rowOffset) => {
      let col = 0
      row.forEach((cell, cellOffset) => {
        const span = cell.attrs.colspan as number
        const value = widths ? widths.slice(col, col + span) : null
        tr.setNodeAttribute(d.tablePos + 1 + rowOffset + 1 + cellOffset, 'colwidth', value)
        col += span
      })
    })
    view.dispatch(tr)
  }
  return new Plugin({
    key: new PluginKey('tableResize'),
    props: {
      handleDOMEvents: {
        mousemove: (view, event) => {
          if (drag) return false
          const found = view.editable ? tableAt(view, event.target) : null
          const border = found ? borderAt(found, event.clientX, columnWidths(found.node).length) : null
          view.dom.classList.toggle('ml-col-resize-hover', border !== null)
          return false
        },
        mousedown: (view, event) => {
          if (event.button !== 0 || !view.editable) return false
          const found = tableAt(view, event.target)
          if (!found) return false
          const widths = columnWidths(found.node)
          const border = borderAt(found, event.clientX, widths.length)
          if (border === null) return false
          event.preventDefault()
          const rect = found.table.getBoundingClientRect()
          const space = contentBox(found.table.parentElement ?? found.table)
          const tableWidth = (found.node.attrs.tableWidth as number | null) ?? 100
          const guide = document.createElement('div')
          guide.className = 'ml-col-guide'
          guide.style.top = `${rect.top}px`
          guide.style.height = `${rect.height}px`
          guide.style.display = 'none'
          document.body.append(guide)
          drag = {
            tablePos: found.pos,
            border,
            edge: border === widths.length - 1,
            startWidths: widths,
            widths,
            left: rect.left,
            width: rect.width,
            cols: [...found.table.querySelectorAll('col')] as HTMLElement[],
            guide,
            hint: resizeHint(),
            fine: event.altKey,
            shift: event.shiftKey,
            table: found.table,
            startTableWidth: tableWidth,
            tableWidth,
            space,
          }
          let last = { x: event.clientX, y: event.clientY }
          const move = (e: MouseEvent) => {
            if (drag) [drag.fine, drag.shift] = [e.altKey, e.shiftKey]
            last = { x: e.clientX, y: e.clientY }
            update(view, e.clientX, e.clientY)
          }
          const up = () => {
            cleanup()
            finish(view, true)
          }
          const key = (e: KeyboardEvent) => {
            if (e.key === 'Escape') {
              cleanup()
              finish(view, false)
            } else if (drag && (e.key === 'Shift' || e.key === 'Alt')) {
              // Pressed or released during the drag: the border follows at once.
              ;[drag.fine, drag.shift] = [e.altKey, e.shiftKey]
              update(view, last.x, last.y)
            }
          }
          const cleanup = () => {
            window.removeEventListener('mousemove', move)
            window.removeEventListener('mouseup', up)
            window.removeEventListener('keydown', key, true)
            window.removeEventListener('keyup', key, true)
          }
          window.addEventListener('mousemove', move)
          window.addEventListener('mouseup', up)
          window.addEventListener('keydown', key, true)
          window.addEventListener('keyup', key, true)
          return true
        },
      },
    },
  })
}
