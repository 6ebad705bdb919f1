// Task items and callouts move by their grip: dragging it more than 5 px
// reorders the item (or callout) among its siblings or, for a kanban card, moves
// it to the column nearest the pointer (Escape cancels); near the scroll
// container's edges the container scrolls. A card's grip clicked without moving, or activated by keyboard,
// opens the "Move to" menu of the board's columns.
import type { Editor } from '@tiptap/core'
import type { Node as PMNode } from '@tiptap/pm/model'
import type { Transaction } from '@tiptap/pm/state'
import { emptyCards, isBoard, isColumn } from './kanban'

export const DRAG_THRESHOLD = 5
const EDGE_ZONE = 48
const EDGE_STEP = 8

/** Moves the item at index `from` of the list at `listPos` to index `to`. */
export function moveItem(tr: Transaction, listPos: number, from: number, to: number): Transaction {
  const list = tr.doc.nodeAt(listPos)!
  const items: PMNode[] = []
  list.forEach((c) => items.push(c))
  const [moved] = items.splice(from, 1)
  items.splice(to, 0, moved)
  tr.replaceWith(listPos + 1, listPos + list.nodeSize - 1, items)
  let at = listPos + 1
  for (let i = 0; i < to; i++) at += items[i].nodeSize
  return tr.setMeta(MOVED_ITEM, at)
}

/** The meta of a transaction that moved a task item: the item's new position. */
export const MOVED_ITEM = 'mlMovedItem'
const SLIDE_MS = 180
const TICK_MS = 750
const TICK_DELAY_MS = 60

const reducedMotion = () => typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches

/**
 * After a checkbox change: a moved item slides from where it was (its old top
 * given), and a newly checked item draws its tick.
 */
export function animateTaskChange(editor: Editor, tr: Transaction, itemPos: number, oldTop: number, checked: boolean): void {
  if (reducedMotion()) return
  const moved = tr.getMeta(MOVED_ITEM)
  const item = editor.view.nodeDOM(typeof moved === 'number' ? moved : tr.mapping.map(itemPos)) as HTMLElement | null
  if (!item?.animate) return
  const delta = oldTop - item.getBoundingClientRect().top
  if (typeof moved === 'number' && delta) {
    item.animate([{ transform: `translateY(${delta}px)` }, { transform: 'translateY(0)' }], { duration: SLIDE_MS, easing: 'ease-out' })
  }
  const box = item.querySelector<HTMLElement>(':scope > label input[type="checkbox"]')
  if (checked && box) {
    box.animate([{ clipPath: 'inset(0 100% 0 0)' }, { clipPath: 'inset(0 0 0 0)' }], { duration: TICK_MS, delay: TICK_DELAY_MS, easing: 'ease-out', fill: 'backwards' })
  }
}

/** The drop index: before the first item whose vertical middle is below the pointer, or none. */
export function dropIndex(middles: readonly number[], y: number): number | null {
  const i = middles.findIndex((middle) => middle > y)
  return i < 0 ? null : i
}

/** Where a card goes in a list without a drop index: unchecked before the first checked card, checked last. */
function defaultIndex(list: PMNode, checked: boolean, skip = -1): number {
  if (checked) return list.childCount
  let at = list.childCount
  list.forEach((card, _, i) => {
    if (i !== skip && at === list.childCount && card.attrs.checked) at = i
  })
  return at
}

/** Moves the task item at `itemPos` in its own list before index `to` (an index of the list as it is). */
export function reorderTaskItem(tr: Transaction, itemPos: number, to: number): boolean {
  const $item = tr.doc.resolve(itemPos)
  const from = $item.index()
  let target = Math.min(to, $item.parent.childCount)
  if (target > from) target--
  if (target === from) return false
  moveItem(tr, $item.before(), from, target)
  return true
}

/** The board around a task item and the index of its column among the board's children, or null. */
export function cardPlace(doc: PMNode, itemPos: number): { boardPos: number; column: number } | null {
  const $item = doc.resolve(itemPos)
  for (let d = $item.depth; d > 1; d--) {
    if (isColumn($item.node(d)) && isBoard($item.node(d - 1))) return { boardPos: $item.before(d - 1), column: $item.index(d - 1) }
  }
  return null
}

/**
 * Moves the card at `itemPos` into the board's child `column` before card `index`
 * (none: unchecked before the first checked card, checked last). A column left
 * without cards keeps one empty card.
 */
export function moveCard(tr: Transaction, itemPos: number, boardPos: number, column: number, index: number | null): boolean {
  const item = tr.doc.nodeAt(itemPos)
  const board = tr.doc.nodeAt(boardPos)
  if (!item || !board || column < 1 || column >= board.childCount) return false
  let colPos = boardPos + 1
  for (let i = 0; i < column; i++) colPos += board.child(i).nodeSize
  const col = board.child(column)
  let listPos: number | null = null
  col.forEach((child, offset) => {
    if (listPos == null && child.type.name === 'taskList') listPos = colPos + 1 + offset
  })
  const $item = tr.doc.resolve(itemPos)
  const sourceListPos = $item.before()
  if (listPos === sourceListPos) return reorderTaskItem(tr, itemPos, index ?? defaultIndex($item.parent, item.attrs.checked, $item.index()))
  const { schema } = tr.doc.type
  if (listPos == null) tr.insert(colPos + col.nodeSize - 1, schema.nodes.taskList.create(null, item))
  else {
    const list = tr.doc.nodeAt(listPos)!
    const at = Math.min(index ?? defaultIndex(list, item.attrs.checked), list.childCount)
    let pos = listPos + 1
    for (let i = 0; i < at; i++) pos += list.child(i).nodeSize
    tr.insert(pos, item)
  }
  const from = tr.mapping.map(itemPos)
  const source = tr.doc.resolve(from)
  if (source.parent.childCount > 1) tr.delete(from, from + item.nodeSize)
  else {
    const list = source.before()
    // A column keeps one empty card; a nested list simply goes.
    const holder = source.node(source.depth - 1)
    const alone = isColumn(holder) && holder.childCount === 2
    if (alone) tr.replaceWith(list, list + source.parent.nodeSize, emptyCards(schema))
    else tr.delete(list, list + source.parent.nodeSize)
  }
  return true
}

const middleOf = (el: Element | null) => {
  const r = el?.getBoundingClientRect()
  return r ? r.top + r.height / 2 : Infinity
}

/** The positions of the children of the node at `pos` (-1: the document). */
function childPositions(doc: PMNode, pos: number): number[] {
  const node = pos < 0 ? doc : doc.nodeAt(pos)!
  const out: number[] = []
  node.forEach((_, offset) => out.push(pos + 1 + offset))
  return out
}

/** Moves the block at `pos` before child `index` of its parent (an index of the parent as it is). */
export function moveBlock(tr: Transaction, pos: number, index: number): boolean {
  const $pos = tr.doc.resolve(pos)
  const parent = $pos.parent
  const from = $pos.index()
  const to = Math.min(index, parent.childCount)
  if (to === from || to === from + 1) return false
  const node = parent.child(from)
  let at = $pos.start()
  for (let i = 0; i < to; i++) at += parent.child(i).nodeSize
  tr.delete(pos, pos + node.nodeSize)
  tr.insert(tr.mapping.map(at), node)
  return true
}

/** Drops a block (a callout) at the pointer: before the first sibling whose middle is below it. */
export function dropBlock(editor: Editor, pos: number, _x: number, y: number): void {
  const { view, state } = editor
  const $pos = state.doc.resolve(pos)
  const siblings = $pos.depth === 0 ? childPositions(state.doc, -1) : childPositions(state.doc, $pos.before())
  const index = dropIndex(siblings.map((p) => middleOf(view.nodeDOM(p) as Element | null)), y)
  const tr = state.tr
  if (moveBlock(tr, pos, index ?? siblings.length)) view.dispatch(tr.scrollIntoView())
}

/** Drops a task item at the pointer: in a board into the nearest column, else among its siblings. */
export function dropTask(editor: Editor, itemPos: number, x: number, y: number): void {
  const { view, state } = editor
  const tr = state.tr
  const place = cardPlace(state.doc, itemPos)
  if (place) {
    const columns = childPositions(state.doc, place.boardPos).slice(1)
    const distance = (pos: number) => {
      const r = (view.nodeDOM(pos) as Element | null)?.getBoundingClientRect()
      return r ? Math.max(r.left - x, 0, x - r.right) : Infinity
    }
    let best = 0
    columns.forEach((pos, i) => distance(pos) < distance(columns[best]) && (best = i))
    const col = state.doc.nodeAt(columns[best])!
    let listPos: number | null = null
    col.forEach((child, offset) => {
      if (listPos == null && child.type.name === 'taskList') listPos = columns[best] + 1 + offset
    })
    const middles = listPos == null ? [] : childPositions(state.doc, listPos).map((p) => middleOf(view.nodeDOM(p) as Element | null))
    if (!moveCard(tr, itemPos, place.boardPos, best + 1, dropIndex(middles, y))) return
  } else {
    const listPos = state.doc.resolve(itemPos).before()
    const siblings = childPositions(state.doc, listPos)
    const index = dropIndex(siblings.map((p) => middleOf(view.nodeDOM(p) as Element | null)), y)
    if (!reorderTaskItem(tr, itemPos, index ?? siblings.length)) return
  }
  view.dispatch(tr.scrollIntoView())
}

function scrollContainer(el: HTMLElement): HTMLElement {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const { overflowY } = getComputedStyle(p)
    if ((overflowY === 'auto' || overflowY === 'scroll') && p.scrollHeight > p.clientHeight) return p
  }
  return (document.scrollingElement as HTMLElement) ?? document.documentElement
}

/**
 * Follows a press on an item's grip; a drag past the threshold moves the item on
 * release. Returns whether the press became a drag (for the click that follows).
 */
export function followGrip(
  editor: Editor,
  getPos: () => number | undefined,
  item: HTMLElement,
  down: PointerEvent,
  drop: (editor: Editor, pos: number, x: number, y: number) => void = dropTask,
): { dragged: () => boolean } {
  let dragging = false
  let x = down.clientX
  let y = down.clientY
  let frame = 0
  const container = scrollContainer(editor.view.dom as HTMLElement)
  const edgeScroll = () => {
    const r = container === document.scrollingElement ? { top: 0, bottom: window.innerHeight } : container.getBoundingClientRect()
    if (y < r.top + EDGE_ZONE) container.scrollTop -= EDGE_STEP
    else if (y > r.bottom - EDGE_ZONE) container.scrollTop += EDGE_STEP
    frame = requestAnimationFrame(edgeScroll)
  }
  const move = (e: PointerEvent) => {
    x = e.clientX
    y = e.clientY
    if (!dragging && Math.hypot(x - down.clientX, y - down.clientY) > DRAG_THRESHOLD) {
      dragging = true
      item.classList.add('is-dragging')
      frame = requestAnimationFrame(edgeScroll)
    }
  }
  const end = (commit: boolean) => {
    window.removeEventListener('pointermove', move, true)
    window.removeEventListener('pointerup', up, true)
    window.removeEventListener('keydown', key, true)
    cancelAnimationFrame(frame)
    item.classList.remove('is-dragging')
    const pos = getPos()
    if (commit && dragging && typeof pos === 'number') drop(editor, pos, x, y)
  }
  const up = () => end(true)
  const key = (e: KeyboardEvent) => {
    if (e.key !== 'Escape') return
    e.preventDefault()
    e.stopPropagation()
    end(false)
  }
  window.addEventListener('pointermove', move, true)
  window.addEventListener('pointerup', up, true)
  window.addEventListener('keydown', key, true)
  return { dragged: () => dragging }
}
