// The table interface in the editor: formula results shown in place of their
// source, the "=" list of formula names, sort buttons on the header row and the
// table toolbar under the table that holds the caret. Results are memoised by
// table node, so a change elsewhere in the note evaluates nothing again.
import { Extension, type Editor } from '@tiptap/core'
import type { Node as PMNode } from '@tiptap/pm/model'
import { Plugin, PluginKey, TextSelection, type EditorState, type Transaction } from '@tiptap/pm/state'
import { Decoration, DecorationSet, type EditorView } from '@tiptap/pm/view'
import i18next from 'i18next'
import { matchText } from '@/lib/textMatch'
import { CELL_FILLS } from './editorColors'
import {
  cellNumber,
  columnLetters,
  evaluateGrid,
  FORMULA_AGGREGATES,
  FORMULA_CONSTANTS,
  FORMULA_NAMES,
  formatValue,
  isFormula,
  sortOrder,
  type FormulaResult,
} from './tableFormula'
import { tableResizePlugin } from './tableResize'
import './tableTools.css'

interface CellAt {
  node: PMNode
  /** Position before the cell. */
  pos: number
  row: number
  col: number
}

/** The cells of a table with their document positions (the table starting at `tablePos`). */
export function tableCellsAt(table: PMNode, tablePos: number): CellAt[][] {
  const rows: CellAt[][] = []
  table.forEach((row, rowOffset, r) => {
    const cells: CellAt[] = []
    row.forEach((cell, cellOffset, c) => cells.push({ node: cell, pos: tablePos + 1 + rowOffset + 1 + cellOffset, row: r, col: c }))
    rows.push(cells)
  })
  return rows
}

const gridMemo = new WeakMap<PMNode, FormulaResult[][]>()

/** The formula results of a table, computed once per table node. */
export function tableResults(table: PMNode): FormulaResult[][] {
  let results = gridMemo.get(table)
  if (!results) {
    const texts: string[][] = []
    table.forEach((row) => {
      const cells: string[] = []
      row.forEach((cell) => cells.push(cell.textContent))
      texts.push(cells)
    })
    results = evaluateGrid(texts)
    gridMemo.set(table, results)
  }
  return results
}

/** The plain formula text of a cell holding one paragraph with one unformatted text, or null. */
function plainFormulaText(cell: PMNode): string | null {
  if (cell.childCount !== 1) return null
  const p = cell.firstChild!
  if (p.type.name !== 'paragraph' || p.childCount !== 1) return null
  const text = p.firstChild!
  if (!text.isText || text.marks.length) return null
  return isFormula(text.text!) ? text.text! : null
}

/** A table can be sorted: 3 rows or more, one header row, no spans, no formulas. */
export function sortableTable(table: PMNode): boolean {
  if (table.childCount < 3) return false
  let ok = true
  table.forEach((row, _, r) => {
    row.forEach((cell) => {
      if ((r === 0) !== (cell.type.name === 'tableHeader')) ok = false
      if (cell.attrs.colspan > 1 || cell.attrs.rowspan > 1) ok = false
      if (isFormula(cell.textContent)) ok = false
    })
  })
  return ok
}

const cellValue = (cell: PMNode) => cell.textBetween(0, cell.content.size, ' ', ' ').replace(/\s+/g, ' ').trim()

/** The order a column shows now: ascending, descending or none. */
export function columnOrder(table: PMNode, col: number, language: string): 'ascending' | 'descending' | 'none' {
  const values: string[] = []
  table.forEach((row, _, r) => {
    if (r > 0) values.push(row.maybeChild(col) ? cellValue(row.child(col)) : '')
  })
  const same = (order: number[]) => order.every((i, k) => values[i] === values[k])
  if (values.every((v) => v === values[0])) return 'none'
  if (same(sortOrder(values, language))) return 'ascending'
  if (same(sortOrder(values, language, true))) return 'descending'
  return 'none'
}

/** Sorts the body rows of the table at `tablePos` by a column; the caret follows its row. */
export function sortTable(view: EditorView, tablePos: number, col: number, descending: boolean, language: string): void {
  const { state } = view
  const table = state.doc.nodeAt(tablePos)
  if (!table || !sortableTable(table)) return
  const rows: PMNode[] = []
  table.forEach((row) => rows.push(row))
  const body = rows.slice(1)
  const order = sortOrder(
    body.map((row) => (row.maybeChild(col) ? cellValue(row.child(col)) : '')),
    language,
    descending,
  )
  const newRows = [rows[0], ...order.map((i) => body[i])]
  const tr = state.tr.replaceWith(tablePos, tablePos + table.nodeSize, table.type.create(table.attrs, newRows))
  // The caret keeps its place inside the row it was in.
  const { from } = state.selection
  let offset = tablePos + 1
  for (let r = 0; r < rows.length; r++) {
    const end = offset + rows[r].nodeSize
    if (from >= offset && from < end) {
      const target = newRows.indexOf(rows[r])
      let start = tablePos + 1
      for (let k = 0; k < target; k++) start += newRows[k].nodeSize
      tr.setSelection(TextSelection.near(tr.doc.resolve(start + (from - offset))))
      break
    }
    offset = end
  }
  view.dispatch(tr)
}

interface TableFound {
  node: PMNode
  pos: number
}

function tableAround(state: EditorState): TableFound | null {
  const $from = state.selection.$from
  for (let d = $from.depth; d > 0; d--) {
    const node = $from.node(d)
    if (node.type.name === 'table') return { node, pos: $from.before(d) }
  }
  return null
}

function forEachTable(doc: PMNode, visit: (table: PMNode, pos: number) => void): void {
  doc.descendants((node, pos) => {
    if (node.type.name === 'table') {
      visit(node, pos)
      return false
    }
    return !node.isTextblock
  })
}

function sortButton(view: EditorView, tablePos: number, col: number, order: string, language: string): HTMLElement {
  const button = document.createElement('button')
  button.type = 'button'
  button.className = 'ml-table-sort'
  button.dataset.order = order
  button.contentEditable = 'false'
  const label = i18next.t(order === 'ascending' ? 'editor:table.sortDescending' : 'editor:table.sortAscending')
  button.setAttribute('aria-label', label)
  button.title = label
  button.textContent = order === 'ascending' ? '\u2191' : order === 'descending' ? '\u2193' : '\u2195'
  button.addEventListener('mousedown', (e) => {
    e.preventDefault()
    e.stopPropagation()
    sortTable(view, tablePos, col, order === 'ascending', language)
  })
  return button
}

function formulaWidget(text: string, value: string, end: number): (view: EditorView) => HTMLElement {
  return (view) => {
    const box = document.createElement('span')
    box.className = 'ml-formula-value'
    box.contentEditable = 'false'
    box.textContent = value
    box.title = text
    box.addEventListener('mousedown', (e) => {
      e.preventDefault()
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, end)))
      view.focus()
    })
    return box
  }
}

/** The decorations of one table: results in place of their source, and sort buttons. */
function tableDecorations(table: PMNode, tablePos: number, state: EditorState, editable: boolean, language: string): Decoration[] {
  const { from, to } = state.selection
  const decos: Decoration[] = []
  const cells = tableCellsAt(table, tablePos)
  const results = table.textContent.includes('=') ? tableResults(table) : null
  if (results)
    for (const row of cells)
      for (const cell of row) {
        const result = results[cell.row]?.[cell.col]
        const text = result && 'value' in result ? plainFormulaText(cell.node) : null
        if (!text || !result || !('value' in result)) continue
        const start = cell.pos + 2
        const end = start + text.length
        if (to >= start && from <= end) continue
        decos.push(Decoration.inline(start, end, { class: 'ml-formula-source' }))
        decos.push(Decoration.widget(start, formulaWidget(text, formatValue(result.value, language), end), { side: -1, ignoreSelection: true, key: `f${start}:${result.value}` }))
      }
  if (editable && sortableTable(table))
    cells[0].forEach((cell) => {
      const order = columnOrder(table, cell.col, language)
      decos.push(
        Decoration.widget(cell.pos + cell.node.nodeSize - 1, (view) => sortButton(view, tablePos, cell.col, order, language), {
          side: 1,
          ignoreSelection: true,
          key: `s${tablePos}:${cell.col}:${order}`,
        }),
      )
    })
  return decos
}

function decorationsFor(state: EditorState, editable: boolean): DecorationSet {
  const language = i18next.language || 'en'
  const decos: Decoration[] = []
  forEachTable(state.doc, (table, pos) => decos.push(...tableDecorations(table, pos, state, editable, language)))
  return DecorationSet.create(state.doc, decos)
}

/**
 * The decorations after a transaction: mapped, and made again only for the
 * tables the change or the old and new selection touch, so typing elsewhere in
 * a long note costs nothing here.
 */
function updateDecorations(tr: Transaction, old: DecorationSet, oldState: EditorState, state: EditorState, editable: boolean): DecorationSet {
  const touched = new Map<number, PMNode>()
  const size = state.doc.content.size
  const tablesAround = (pos: number) => {
    const $p = state.doc.resolve(Math.max(0, Math.min(size, pos)))
    for (let d = $p.depth; d > 0; d--) if ($p.node(d).type.name === 'table') touched.set($p.before(d), $p.node(d))
  }
  let set = old
  if (tr.docChanged) {
    set = old.map(tr.mapping, tr.doc)
    tr.mapping.maps.forEach((map, i) => {
      const rest = tr.mapping.slice(i + 1)
      map.forEach((_os, _oe, ns, ne) => {
        const from = rest.map(ns, -1)
        const to = rest.map(ne, 1)
        tablesAround(from)
        tablesAround(to)
        state.doc.nodesBetween(Math.max(0, from), Math.min(size, to), (node, pos) => {
          if (node.type.name === 'table') touched.set(pos, node)
          return !node.isTextblock
        })
      })
    })
  }
  const mapped = (pos: number) => (tr.docChanged ? tr.mapping.map(pos) : pos)
  tablesAround(mapped(oldState.selection.from))
  tablesAround(mapped(oldState.selection.to))
  tablesAround(state.selection.from)
  tablesAround(state.selection.to)
  if (!touched.size) return set
  const language = i18next.language || 'en'
  for (const [pos, table] of touched) {
    set = set.remove(set.find(pos, pos + table.nodeSize))
    set = set.add(state.doc, tableDecorations(table, pos, state, editable, language))
  }
  return set
}

// ---------------------------------------------------------------------------
// The "=" list

interface FormulaQuery {
  query: string
  /** Start of the cell paragraph's text. */
  from: number
  to: number
  cell: CellAt
  table: TableFound
}

function formulaQuery(state: EditorState): FormulaQuery | null {
  const { $from, empty } = state.selection
  if (!empty || $from.parent.type.name !== 'paragraph' || $from.depth < 2) return null
  const cellNode = $from.node($from.depth - 1)
  if (cellNode.type.name !== 'tableCell' && cellNode.type.name !== 'tableHeader') return null
  const text = $from.parent.textContent
  const m = /^=([A-Za-z]*)$/.exec(text)
  if (!m || $from.parentOffset !== text.length) return null
  const table = tableAround(state)
  if (!table) return null
  const cellPos = $from.before($from.depth - 1)
  const cell = tableCellsAt(table.node, table.pos)
    .flat()
    .find((c) => c.pos === cellPos)
  if (!cell) return null
  return { query: m[1], from: $from.start(), to: $from.end(), cell, table }
}

export function formulaChoices(query: string): string[] {
  const names = FORMULA_NAMES.filter((n) => n !== 'AVERAGE')
  if (!query) return [...names]
  return names.filter((n) => matchText(n, query) || matchText(i18next.t(`editor:table.formula.${n}`), query))
}

/** The text a picked name puts into the cell, and where the caret goes (offset into it). */
export function formulaInsertion(name: string, table: PMNode, row: number, col: number): { text: string; caret: number } {
  if (name in FORMULA_CONSTANTS) return { text: `=${name}`, caret: name.length + 1 }
  if (!FORMULA_AGGREGATES.has(name)) return { text: `=${name}()`, caret: name.length + 2 }
  const results = tableResults(table)
  const holds = (r: number, c: number) => {
    const cell = table.maybeChild(r)?.maybeChild(c)
    if (!cell) return false
    const res = results[r]?.[c]
    if (res) return 'value' in res
    return cellNumber(cell.textContent) !== null
  }
  let top = row
  while (top > 0 && holds(top - 1, col)) top--
  let range = ''
  if (top < row) range = `${columnLetters(col)}${top + 1}:${columnLetters(col)}${row}`
  else {
    let left = col
    while (left > 0 && holds(row, left - 1)) left--
    if (left < col) range = `${columnLetters(left)}${row + 1}:${columnLetters(col - 1)}${row + 1}`
  }
  const text = `=${name}(${range})`
  return { text, caret: range ? text.length : name.length + 2 }
}

class FormulaList {
  private el: HTMLDivElement | null = null
  private index = 0
  private dismissed: string | null = null
  private choices: string[] = []
  private current: FormulaQuery | null = null

  constructor(private view: EditorView) {}

  update(view: EditorView): void {
    this.view = view
    const q = view.editable ? formulaQuery(view.state) : null
    const key = q ? `${q.from}:${q.query}` : null
    if (!q || key === this.dismissed) return this.hide()
    this.dismissed = null
    const changed = this.current?.query !== q.query
    this.current = q
    this.choices = formulaChoices(q.query)
    if (changed) this.index = 0
    this.render()
  }

  private render(): void {
    const q = this.current!
    if (!this.el) {
      this.el = document.createElement('div')
      this.el.className = 'ml-formula-list'
      this.el.setAttribute('role', 'listbox')
      this.el.setAttribute('aria-label', i18next.t('editor:table.formulaList'))
      document.body.append(this.el)
    }
    this.el.replaceChildren()
    if (!this.choices.length) {
      const empty = document.createElement('div')
      empty.className = 'ml-formula-empty'
      empty.textContent = i18next.t('editor:table.noFormula')
      this.el.append(empty)
    }
    this.choices.forEach((name, i) => {
      const row = document.createElement('div')
      row.setAttribute('role', 'option')
      row.setAttribute('aria-selected', String(i === this.index))
      row.className = 'ml-formula-option'
      const strong = document.createElement('strong')
      strong.textContent = name
      const desc = document.createElement('span')
      desc.textContent = i18next.t(`editor:table.formula.${name}`)
      row.append(strong, desc)
      row.addEventListener('mousedown', (e) => {
        e.preventDefault()
        this.pick(name)
      })
      this.el!.append(row)
    })
    const at = this.view.coordsAtPos(q.to)
    this.el.style.left = `${at.left}px`
    this.el.style.top = `${at.bottom + 4}px`
  }

  keydown(event: KeyboardEvent): boolean {
    if (!this.el || !this.current) return false
    const n = this.choices.length
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      if (!n) return true
      this.index = (this.index + (event.key === 'ArrowDown' ? 1 : n - 1)) % n
      this.render()
      return true
    }
    if ((event.key === 'Enter' || event.key === 'Tab') && n) {
      this.pick(this.choices[this.index])
      return true
    }
    if (event.key === 'Escape') {
      this.dismissed = `${this.current.from}:${this.current.query}`
      this.hide()
      return true
    }
    return false
  }

  private pick(name: string): void {
    const q = this.current
    if (!q) return
    const { text, caret } = formulaInsertion(name, q.table.node, q.cell.row, q.cell.col)
    const tr = this.view.state.tr.insertText(text, q.from, q.to)
    tr.setSelection(TextSelection.create(tr.doc, q.from + caret))
    this.hide()
    this.view.dispatch(tr)
    this.view.focus()
  }

  hide(): void {
    this.el?.remove()
    this.el = null
    this.current = null
  }
}

// ---------------------------------------------------------------------------
// The table toolbar

type ToolAction = (editor: Editor) => void

function setFill(editor: Editor, fill: string | null): void {
  editor.chain().focus().setCellAttribute('fill', fill).run()
}

function equalColumns(editor: Editor): void {
  const found = tableAround(editor.state)
  if (!found) return
  const tr = editor.state.tr
  for (const cell of tableCellsAt(found.node, found.pos).flat()) if (cell.node.attrs.colwidth) tr.setNodeAttribute(cell.pos, 'colwidth', null)
  editor.view.dispatch(tr)
}

function insertFormula(editor: Editor): void {
  const { $from } = editor.state.selection
  if ($from.parent.type.name !== 'paragraph') return
  const tr = editor.state.tr.insertText('=', $from.start(), $from.end())
  tr.setSelection(TextSelection.create(tr.doc, $from.start() + 1))
  editor.view.dispatch(tr)
}

const TOOLS: [string, ToolAction, ((e: Editor) => boolean)?][] = [
  ['addRowAbove', (e) => e.chain().focus().addRowBefore().run()],
  ['addRowBelow', (e) => e.chain().focus().addRowAfter().run()],
  ['addColumnLeft', (e) => e.chain().focus().addColumnBefore().run()],
  ['addColumnRight', (e) => e.chain().focus().addColumnAfter().run()],
  ['insertFormula', insertFormula],
  ['cellColor', () => {}],
  ['toggleHeader', (e) => e.chain().focus().toggleHeaderRow().run()],
  [
    'equalColumns',
    equalColumns,
    (e) => {
      const found = tableAround(e.state)
      return !!found && tableCellsAt(found.node, found.pos).flat().some((c) => !!c.node.attrs.colwidth)
    },
  ],
  ['deleteRow', (e) => e.chain().focus().deleteRow().run()],
  ['deleteColumn', (e) => e.chain().focus().deleteColumn().run()],
  ['deleteTable', (e) => e.chain().focus().deleteTable().run()],
]

class TableToolbar {
  private el: HTMLDivElement | null = null
  private palette = false
  private shownFor: number | null = null

  constructor(private editor: Editor) {}

  update(view: EditorView): void {
    const found = view.editable && view.hasFocus() ? tableAround(view.state) : null
    if (!found) return this.hide()
    const dom = view.nodeDOM(found.pos) as HTMLElement | null
    if (!dom) return this.hide()
    if (this.shownFor !== found.pos) this.palette = false
    this.shownFor = found.pos
    this.render()
    const rect = dom.getBoundingClientRect()
    this.el!.style.left = `${rect.left}px`
    this.el!.style.top = `${rect.bottom + 4}px`
  }

  private button(label: string, onPress: () => void, key?: string): HTMLButtonElement {
    const b = document.createElement('button')
    b.type = 'button'
    b.tabIndex = -1
    b.textContent = label
    if (key) b.dataset.tool = key
    b.addEventListener('mousedown', (e) => {
      e.preventDefault()
      onPress()
    })
    return b
  }

  private render(): void {
    if (!this.el) {
      this.el = document.createElement('div')
      this.el.className = 'ml-table-toolbar'
      this.el.setAttribute('role', 'toolbar')
      this.el.setAttribute('aria-label', i18next.t('editor:table.tools'))
      document.body.append(this.el)
    }
    const rowEls: HTMLElement[] = []
    for (const [key, run, shown] of TOOLS) {
      if (shown && !shown(this.editor)) continue
      if (key === 'cellColor')
        rowEls.push(
          this.button(
            i18next.t('editor:table.cellColor'),
            () => {
              this.palette = !this.palette
              this.render()
            },
            key,
          ),
        )
      else rowEls.push(this.button(i18next.t(`editor:table.${key}`), () => run(this.editor), key))
    }
    if (this.palette) {
      const palette = document.createElement('div')
      palette.className = 'ml-table-palette'
      for (const name of Object.keys(CELL_FILLS)) {
        const swatch = this.button(i18next.t(`editor:color.names.${name}`), () => setFill(this.editor, name), `fill-${name}`)
        swatch.style.background = CELL_FILLS[name]
        palette.append(swatch)
      }
      palette.append(this.button(i18next.t('editor:table.removeColor'), () => setFill(this.editor, null), 'fill-none'))
      rowEls.push(palette)
    }
    this.el.replaceChildren(...rowEls)
  }

  hide(): void {
    this.el?.remove()
    this.el = null
    this.shownFor = null
  }
}

const formulaKey = new PluginKey<DecorationSet>('tableFormulas')
const listKey = new PluginKey('formulaList')

const inCell = (editor: Editor) => editor.isActive('tableCell') || editor.isActive('tableHeader')

export const TableTools = Extension.create({
  name: 'tableTools',
  // Before the body's own Tab, which indents.
  priority: 200,
  addKeyboardShortcuts() {
    return {
      Tab: ({ editor }) => {
        if (!inCell(editor)) return false
        if (editor.commands.goToNextCell()) return true
        return editor.chain().addRowAfter().goToNextCell().run()
      },
      'Shift-Tab': ({ editor }) => inCell(editor) && editor.commands.goToPreviousCell(),
    }
  },
  addProseMirrorPlugins() {
    const editor = this.editor
    let list: FormulaList | null = null
    return [
      tableResizePlugin(),
      new Plugin<DecorationSet>({
        key: formulaKey,
        state: {
          init: (_, state) => decorationsFor(state, editor.isEditable),
          apply: (tr, old, oldState, state) => {
            if (tr.getMeta(formulaKey)) return decorationsFor(state, editor.isEditable)
            if (!tr.docChanged && !tr.selectionSet) return old
            return updateDecorations(tr, old, oldState, state, editor.isEditable)
          },
        },
        props: { decorations: (state) => formulaKey.getState(state) },
      }),
      new Plugin({
        key: listKey,
        view: (view) => {
          list = new FormulaList(view)
          const toolbar = new TableToolbar(editor)
          const onBlur = () => {
            list?.hide()
            toolbar.hide()
          }
          view.dom.addEventListener('blur', onBlur)
          return {
            update: (v) => {
              list!.update(v)
              toolbar.update(v)
            },
            destroy: () => {
              view.dom.removeEventListener('blur', onBlur)
              list?.hide()
              toolbar.hide()
            },
          }
        },
        props: {
          handleKeyDown: (_view, event) => list?.keydown(event) ?? false,
        },
      }),
    ]
  },
})
