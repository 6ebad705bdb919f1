// Kanban boards: a "kanban" callout whose body holds "column" callouts, each
// with a title (the column's name), its colour name as meta and a task list
// of cards. Presets exist for 3 and 4 columns only.
import { Extension } from '@tiptap/core'
import type { Node as PMNode, Schema } from '@tiptap/pm/model'
import { Plugin, PluginKey, TextSelection, type Transaction } from '@tiptap/pm/state'
import i18next from 'i18next'
import { type LabelColor, isLabelColor } from './calloutKeywords'

export const KANBAN_PRESET_KEY = 'marrowleaf.editor.kanban'
export const MIN_COLUMNS = 2
export const MAX_COLUMNS = 6

const PRESETS: Record<3 | 4, { names: string[]; colors: LabelColor[] }> = {
  3: { names: ['todo', 'inProgress', 'done'], colors: ['purple', 'blue', 'green'] },
  4: { names: ['todo', 'inProgress', 'review', 'done'], colors: ['purple', 'blue', 'orange', 'green'] },
}

export interface BoardPreset {
  count: 3 | 4
  colors: (LabelColor | null)[]
}

export function readPreset(): BoardPreset {
  try {
    const raw = JSON.parse(localStorage.getItem(KANBAN_PRESET_KEY) ?? 'null')
    if ((raw?.count === 3 || raw?.count === 4) && Array.isArray(raw.colors) && raw.colors.length === raw.count) {
      return { count: raw.count, colors: raw.colors.map((c: unknown) => (isLabelColor(c) ? c : null)) }
    }
  } catch {
    /* a damaged preset is the default one */
  }
  return { count: 3, colors: PRESETS[3].colors }
}

/** Boards of 3 or 4 columns become the preset for the next board. */
function rememberPreset(board: PMNode): void {
  const count = board.childCount - 1
  if (count !== 3 && count !== 4) return
  const colors: (string | null)[] = []
  board.forEach((column, _, i) => i > 0 && colors.push(column.attrs.meta))
  try {
    localStorage.setItem(KANBAN_PRESET_KEY, JSON.stringify({ count, colors }))
  } catch {
    /* storage full or off */
  }
}

export const emptyCards = (schema: Schema) =>
  schema.nodes.taskList.create(null, schema.nodes.taskItem.create({ checked: false }, schema.nodes.paragraph.create()))

function column(schema: Schema, name: string, color: string | null, body?: PMNode[]): PMNode {
  const title = schema.nodes.calloutTitle.create(null, name ? schema.text(name) : null)
  return schema.nodes.callout.create({ type: 'column', meta: color }, [title, ...(body?.length ? body : [emptyCards(schema)])])
}

/** The columns of the preset for n columns; 5 and 6 add columns without a name and gray. */
function presetColumn(schema: Schema, n: number, index: number): PMNode {
  const preset = PRESETS[n as 3 | 4]
  if (!preset) return column(schema, '', 'gray')
  return column(schema, i18next.t(`editor:kanban.${preset.names[index]}`), preset.colors[index])
}

export function createBoard(schema: Schema, preset: BoardPreset = readPreset()): PMNode {
  const columns = Array.from({ length: preset.count }, (_, i) =>
    column(schema, i18next.t(`editor:kanban.${PRESETS[preset.count].names[i]}`), preset.colors[i] ?? null),
  )
  return schema.nodes.callout.create({ type: 'kanban' }, [schema.nodes.calloutTitle.create(), ...columns])
}

export const isBoard = (n: PMNode | null | undefined) => n?.type.name === 'callout' && n.attrs.type === 'kanban'
export const isColumn = (n: PMNode | null | undefined) => n?.type.name === 'callout' && n.attrs.type === 'column'

/** The blocks of a column worth keeping when it goes away. */
function keptContent(col: PMNode): PMNode[] {
  const out: PMNode[] = []
  col.forEach((child, _, i) => {
    if (i === 0) return
    if (child.type.name === 'taskList') {
      const cards: PMNode[] = []
      child.forEach((card) => card.textContent.replace(/[\u200b\u00a0]/g, '').trim() && cards.push(card))
      if (cards.length) out.push(child.type.create(child.attrs, cards))
    } else if (child.textContent.trim() || child.isAtom) out.push(child)
  })
  return out
}

/** Sets the colour (a label colour name, or none) of column `index` of the board at `boardPos`. */
export function setColumnColor(tr: Transaction, boardPos: number, index: number, color: LabelColor | null): boolean {
  const board = tr.doc.nodeAt(boardPos)
  if (!board || index < 1 || index >= board.childCount) return false
  let pos = boardPos + 1
  for (let i = 0; i < index; i++) pos += board.child(i).nodeSize
  if (board.child(index).attrs.meta === color) return false
  tr.setNodeAttribute(pos, 'meta', color)
  return true
}

/** Deletes column `index` of the board at `boardPos`; its cards go to the left neighbour (right for the first). */
export function deleteColumn(tr: Transaction, boardPos: number, index: number): boolean {
  const board = tr.doc.nodeAt(boardPos)
  const count = board ? board.childCount - 1 : 0
  if (!board || !isBoard(board) || count <= MIN_COLUMNS || index < 1 || index > count) return false
  const moved = keptContent(board.child(index))
  const target = index === 1 ? 2 : index - 1
  const children: PMNode[] = []
  board.forEach((c, _, i) => {
    if (i === index) return
    if (i === target && moved.length) {
      const body: PMNode[] = []
      c.forEach((b, _, j) => j > 0 && body.push(b))
      children.push(c.type.create(c.attrs, [c.firstChild!, ...(index < target ? [...moved, ...body] : [...body, ...moved])]))
    } else children.push(c)
  })
  tr.replaceWith(boardPos, boardPos + board.nodeSize, board.type.create(board.attrs, children))
  return true
}

/** Sets the number of columns: removes the second-to-last or inserts before the last until it fits. */
export function setColumnCount(tr: Transaction, boardPos: number, n: number): boolean {
  if (n < MIN_COLUMNS || n > MAX_COLUMNS) return false
  let board = tr.doc.nodeAt(boardPos)
  if (!isBoard(board)) return false
  while (board!.childCount - 1 > n) {
    deleteColumn(tr, boardPos, board!.childCount - 2)
    board = tr.doc.nodeAt(boardPos)
  }
  const schema = tr.doc.type.schema
  while (board!.childCount - 1 < n) {
    const count = board!.childCount - 1
    // Named and coloured by the preset for n, at the place each column has there.
    const col = presetColumn(schema, n, count - 1)
    const children: PMNode[] = []
    board!.forEach((c) => children.push(c))
    children.splice(children.length - 1, 0, col)
    tr.replaceWith(boardPos, boardPos + board!.nodeSize, board!.type.create(board!.attrs, children))
    board = tr.doc.nodeAt(boardPos)
  }
  return true
}

/** Adds an empty column at the end (up to six). */
export function addColumn(tr: Transaction, boardPos: number): boolean {
  const board = tr.doc.nodeAt(boardPos)
  if (!isBoard(board) || board!.childCount - 1 >= MAX_COLUMNS) return false
  tr.insert(boardPos + board!.nodeSize - 1, column(tr.doc.type.schema, '', null))
  return true
}

/** Swaps column `index` with its neighbour (-1 left, +1 right). */
export function moveColumn(tr: Transaction, boardPos: number, index: number, step: -1 | 1): boolean {
  const board = tr.doc.nodeAt(boardPos)
  const other = index + step
  if (!isBoard(board) || other < 1 || other > board!.childCount - 1) return false
  const children: PMNode[] = []
  board!.forEach((c) => children.push(c))
  ;[children[index], children[other]] = [children[other], children[index]]
  tr.replaceWith(boardPos, boardPos + board!.nodeSize, board!.type.create(board!.attrs, children))
  return true
}

/** Turns a board into plain blocks: each non-empty column title as a paragraph, then its content. */
export function removeBoard(tr: Transaction, boardPos: number): boolean {
  const board = tr.doc.nodeAt(boardPos)
  if (!isBoard(board)) return false
  const schema = tr.doc.type.schema
  const blocks: PMNode[] = []
  board!.forEach((col, _, i) => {
    if (i === 0) return
    if (!isColumn(col)) {
      blocks.push(col)
      return
    }
    if (col.firstChild!.content.size) blocks.push(schema.nodes.paragraph.create(null, col.firstChild!.content))
    blocks.push(...keptContent(col))
  })
  if (!blocks.length) blocks.push(schema.nodes.paragraph.create())
  tr.replaceWith(boardPos, boardPos + board!.nodeSize, blocks)
  return true
}

/** The board around a position, if any. */
export function boardAround(doc: PMNode, pos: number): number | null {
  const $pos = doc.resolve(pos)
  for (let d = $pos.depth; d > 0; d--) if (isBoard($pos.node(d))) return $pos.before(d)
  return null
}

/**
 * Normalises the boards a change touched: blocks between columns go into the
 * column before them (before the first: into the first), and a column holding
 * only an empty paragraph gets an empty task list.
 */
function normaliseBoards(tr: Transaction, from: number, to: number): void {
  const boards: number[] = []
  tr.doc.nodesBetween(from, Math.min(to, tr.doc.content.size), (node, pos) => {
    if (isBoard(node)) boards.push(pos)
    return node.type.name !== 'callout' || isBoard(node)
  })
  for (const pos of boards.reverse()) {
    const board = tr.doc.nodeAt(pos)!
    const schema = tr.doc.type.schema
    const columns: PMNode[] = []
    const loose: PMNode[] = []
    let changed = false
    board.forEach((child, _, i) => {
      if (i === 0) return
      if (!isColumn(child)) {
        changed = true
        if (columns.length) {
          const last = columns.pop()!
          const body: PMNode[] = []
          last.forEach((b) => body.push(b))
          columns.push(last.type.create(last.attrs, [...body, child]))
        } else loose.push(child)
        return
      }
      let col = child
      if (loose.length) {
        const body: PMNode[] = []
        col.forEach((b, _, j) => j > 0 && body.push(b))
        col = col.type.create(col.attrs, [col.firstChild!, ...loose.splice(0), ...body])
      }
      if (col.childCount === 2 && col.child(1).type.name === 'paragraph' && col.child(1).content.size === 0) {
        col = col.type.create(col.attrs, [col.firstChild!, emptyCards(schema)])
        changed = true
      }
      columns.push(col)
    })
    if (!changed || !columns.length) continue
    tr.replaceWith(pos, pos + board.nodeSize, board.type.create(board.attrs, [board.firstChild!, ...columns]))
  }
}

const kanbanKey = new PluginKey('kanban')

/** Tab and Shift-Tab inside a board: to the next or previous text block of the board (titles and cards). */
function moveInBoard(editor: import('@tiptap/core').Editor, step: 1 | -1): boolean {
  const { state } = editor
  const boardPos = boardAround(state.doc, state.selection.from)
  if (boardPos == null) return false
  const board = state.doc.nodeAt(boardPos)!
  const blocks: number[] = []
  board.descendants((node, pos) => {
    if (node.isTextblock) blocks.push(boardPos + 1 + pos + 1)
    return !node.isTextblock
  })
  const here = state.selection.$from.start()
  const at = blocks.indexOf(here)
  const next = at + step
  const tr = state.tr
  if (next >= 0 && next < blocks.length) tr.setSelection(TextSelection.create(tr.doc, blocks[next]))
  else if (next >= blocks.length) {
    const after = boardPos + board.nodeSize
    const following = tr.doc.nodeAt(after)
    if (!following || following.type.name !== 'paragraph') tr.insert(after, state.schema.nodes.paragraph.create())
    tr.setSelection(TextSelection.create(tr.doc, after + 1))
  } else return true
  editor.view.dispatch(tr.scrollIntoView())
  return true
}

export const Kanban = Extension.create({
  name: 'kanban',
  // Before the list items' own Tab: cards are task items.
  priority: 200,
  addKeyboardShortcuts() {
    return {
      Tab: ({ editor }) => moveInBoard(editor, 1),
      'Shift-Tab': ({ editor }) => moveInBoard(editor, -1),
    }
  },
  addCommands() {
    const atBoard =
      (f: (tr: Transaction, boardPos: number) => boolean) =>
      (boardPos?: number) =>
      ({ state, tr, dispatch }: { state: import('@tiptap/pm/state').EditorState; tr: Transaction; dispatch?: (tr: Transaction) => void }) => {
        const pos = boardPos ?? boardAround(state.doc, state.selection.from)
        if (pos == null || !f(tr, pos)) return false
        if (dispatch) {
          const board = tr.doc.nodeAt(pos)
          if (board) rememberPreset(board)
        }
        return true
      }
    return {
      insertKanban:
        () =>
        ({ state, tr, dispatch }) => {
          const board = createBoard(state.schema)
          const { $from } = state.selection
          const at = $from.depth > 0 ? $from.after(1) : $from.pos
          const empty = $from.depth === 1 && $from.parent.type.name === 'paragraph' && $from.parent.content.size === 0
          if (empty) tr.replaceWith($from.before(1), $from.after(1), board)
          else tr.insert(at, board)
          if (dispatch) {
            const start = empty ? $from.before(1) : at
            let card: number | null = null
            tr.doc.nodesBetween(start, tr.doc.content.size, (n, p) => {
              if (card == null && n.type.name === 'taskItem') card = p + 2
              return card == null
            })
            if (card != null) tr.setSelection(TextSelection.create(tr.doc, card))
          }
          return true
        },
      setKanbanColumns: (n: number, boardPos?: number) => atBoard((tr, pos) => setColumnCount(tr, pos, n))(boardPos),
      addKanbanColumn: (boardPos?: number) => atBoard(addColumn)(boardPos),
      deleteKanbanColumn: (index: number, boardPos?: number) => atBoard((tr, pos) => deleteColumn(tr, pos, index))(boardPos),
      moveKanbanColumn: (index: number, step: -1 | 1, boardPos?: number) => atBoard((tr, pos) => moveColumn(tr, pos, index, step))(boardPos),
      removeKanbanBoard: (boardPos?: number) => atBoard(removeBoard)(boardPos),
      setKanbanColumnColor: (index: number, color: LabelColor | null, boardPos?: number) =>
        atBoard((tr, pos) => setColumnColor(tr, pos, index, color))(boardPos),
    }
  },
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: kanbanKey,
        appendTransaction: (trs, _old, state) => {
          if (!trs.some((t) => t.docChanged)) return null
          // Only the ranges the changes touched.
          let from = state.doc.content.size
          let to = 0
          for (const t of trs) {
            t.mapping.maps.forEach((map, i) =>
              map.forEach((_a, _b, start, end) => {
                const rest = t.mapping.slice(i + 1)
                from = Math.min(from, rest.map(start, -1))
                to = Math.max(to, rest.map(end, 1))
              }),
            )
          }
          if (from > to) return null
          const tr = state.tr
          const $from = state.doc.resolve(Math.min(from, state.doc.content.size))
          normaliseBoards(tr, $from.depth > 0 ? $from.before(1) : from, Math.min(to + 1, state.doc.content.size))
          return tr.docChanged ? tr : null
        },
      }),
    ]
  },
})

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    kanban: {
      insertKanban: () => ReturnType
      setKanbanColumns: (n: number, boardPos?: number) => ReturnType
      addKanbanColumn: (boardPos?: number) => ReturnType
      deleteKanbanColumn: (index: number, boardPos?: number) => ReturnType
      moveKanbanColumn: (index: number, step: -1 | 1, boardPos?: number) => ReturnType
      removeKanbanBoard: (boardPos?: number) => ReturnType
      setKanbanColumnColor: (index: number, color: LabelColor | null, boardPos?: number) => ReturnType
    }
  }
}
