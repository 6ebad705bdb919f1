// Tables: GitHub-style rows with column widths in the delimiter row and the
// width and fill comments after them; tables Markdown cannot say are written
// as HTML. Resizing, sorting, formulas and the toolbar are built on top.
import { Table as BaseTable, TableCell as BaseTableCell, TableHeader as BaseTableHeader, TableRow as BaseTableRow } from '@tiptap/extension-table'
import { getHTMLFromFragment } from '@tiptap/core'
import type { Node as PMNode } from '@tiptap/pm/model'
import type { NodeView, ViewMutationRecord } from '@tiptap/pm/view'
import type MarkdownIt from 'markdown-it'
import type StateCore from 'markdown-it/lib/rules_core/state_core.mjs'
import { isLabelColor } from './calloutKeywords'
import { CELL_FILLS } from './editorColors'
import { type MarkdownStorage, setupOnce } from './markdownForms'
import type { NodeWriter, WriterState } from './markdownWriter'
import { fillOf, readTableFillComment, readTableWidthComment, tableFillComment, tableWidthComment } from './tableDelimiterRow'
import { MIN_COLUMN_PX, delimiterRow, isFormula, normalizeWidths, widthsFromDelimiterRow } from './tableFormula'

/** A span attribute as the HTML parser reads it: a whole number from 1, at most `max` (1,000 columns, 65,534 rows). */
function spanOf(el: HTMLElement, name: string, max: number): number {
  const n = parseInt(el.getAttribute(name) ?? '', 10)
  return Number.isFinite(n) && n >= 1 ? Math.min(n, max) : 1
}

const cellAttributes = {
  // Unbounded spans would have the table map and the column group hold millions of entries.
  colspan: { default: 1, parseHTML: (el: HTMLElement) => spanOf(el, 'colspan', 1_000), renderHTML: (a: { colspan: number }) => (a.colspan > 1 ? { colspan: a.colspan } : {}) },
  rowspan: { default: 1, parseHTML: (el: HTMLElement) => spanOf(el, 'rowspan', 65_534), renderHTML: (a: { rowspan: number }) => (a.rowspan > 1 ? { rowspan: a.rowspan } : {}) },
  colwidth: {
    default: null,
    parseHTML: (el: HTMLElement) => {
      const raw = el.getAttribute('data-colwidth')
      const widths = raw ? raw.split(',').map(Number) : null
      return widths && widths.every((w) => Number.isFinite(w) && w > 0) ? widths : null
    },
    renderHTML: (a: { colwidth: number[] | null }) => (a.colwidth ? { 'data-colwidth': a.colwidth.join(',') } : {}),
  },
  fill: {
    default: null,
    parseHTML: (el: HTMLElement) => {
      const fill = el.getAttribute('data-fill')
      return isLabelColor(fill) ? fill : null
    },
    renderHTML: (a: { fill: string | null }) => (a.fill ? { 'data-fill': a.fill, style: `background-color: ${CELL_FILLS[a.fill]}` } : {}),
  },
}

export const TableCell = BaseTableCell.extend({ addAttributes: () => cellAttributes })
export const TableHeader = BaseTableHeader.extend({ addAttributes: () => cellAttributes })
export const TableRow = BaseTableRow

const rowsOf = (table: PMNode) => {
  const rows: PMNode[][] = []
  table.forEach((row) => {
    const cells: PMNode[] = []
    row.forEach((c) => cells.push(c))
    rows.push(cells)
  })
  return rows
}

function simpleBlock(cell: PMNode): boolean {
  if (cell.attrs.colspan > 1 || cell.attrs.rowspan > 1 || cell.childCount > 1) return false
  const block = cell.firstChild
  if (!block) return true
  if (block.type.name === 'image') return true
  return block.type.name === 'paragraph' && !['center', 'right', 'justify'].includes(block.attrs.textAlign)
}

/** A table Markdown can say: one header row, no other header cells, no spans, one plain block per cell. */
export function isSimpleTable(table: PMNode): boolean {
  const rows = rowsOf(table)
  if (!rows.length) return false
  return rows.every((cells, r) => cells.every((c) => (r === 0) === (c.type.name === 'tableHeader') && simpleBlock(c)))
}

const FORMULA_TEXT = /^[\p{L}\p{N} .,:()+\-*/=]*$/u

function cellMarkdown(state: WriterState, cell: PMNode): string {
  const block = cell.firstChild
  // A picture is a leaf: it has no content and is not empty.
  if (block?.type.name === 'image') {
    const { src, alt, width } = block.attrs
    return `![${state.esc(alt ?? '')}](${src ?? ''})${width && width !== 100 ? `{width=${width}}` : ''}`.replace(/\|/g, '\\|')
  }
  if (!block || block.content.size === 0) return ''
  const text = block.textContent
  let plainFormula = isFormula(text) && FORMULA_TEXT.test(text) && (text.match(/\*/g)?.length ?? 0) <= 1
  block.forEach((c) => (plainFormula &&= c.isText && c.marks.length === 0))
  if (plainFormula) return text.replace(/\|/g, '\\|')
  return state.inlineToString(block).replace(/\\?\|/g, '\\|')
}

/** The HTML form of a table: rows and cells with their spans, widths and fills, nothing for display. */
export function tableHtml(table: PMNode): string {
  const cellAttrs = (cell: PMNode) => {
    const { colspan, rowspan, colwidth, fill } = cell.attrs
    return (
      (colspan > 1 ? ` colspan="${colspan}"` : '') +
      (rowspan > 1 ? ` rowspan="${rowspan}"` : '') +
      (colwidth ? ` data-colwidth="${colwidth.join(',')}"` : '') +
      (fill ? ` data-fill="${fill}"` : '')
    )
  }
  const rows = rowsOf(table).map(
    (cells) =>
      '<tr>' +
      cells
        .map((c) => {
          const tag = c.type.name === 'tableHeader' ? 'th' : 'td'
          return `<${tag}${cellAttrs(c)}>${getHTMLFromFragment(c.content, table.type.schema)}</${tag}>`
        })
        .join('') +
      '</tr>',
  )
  return `<table${table.attrs.tableWidth ? ` data-table-width="${table.attrs.tableWidth}"` : ''}>${rows.join('')}</table>`
}

const writeTable: NodeWriter = (state, node) => {
  if (!isSimpleTable(node)) {
    state.write(tableHtml(node))
    state.closeBlock(node)
    return
  }
  const rows = rowsOf(node)
  const lines = rows.map((cells) => '| ' + cells.map((c) => cellMarkdown(state, c)).join(' | ') + ' |')
  const widths = rows[0].every((c) => Array.isArray(c.attrs.colwidth)) ? rows[0].map((c) => c.attrs.colwidth[0] as number) : null
  // Widths read from HTML may be any positive numbers: the row is written from whole percents.
  const out = [lines[0], delimiterRow(lines[0], widths && normalizeWidths(widths)), ...lines.slice(1)]
  if (node.attrs.tableWidth) out.push(tableWidthComment(node.attrs.tableWidth))
  const fill = tableFillComment(rows.map((cells) => cells.map((c) => c.attrs.fill ?? null)))
  if (fill) out.push(fill)
  out.forEach((line, i) => {
    state.write(line)
    if (i < out.length - 1) state.ensureNewLine()
  })
  state.closeBlock(node)
}

/**
 * After the block rules: widths from each table's delimiter row, and the width
 * and fill comments on the lines right after it, moved onto the table's tokens.
 */
function tableMetaRule(state: StateCore): void {
  const tokens = state.tokens
  const lines = state.src.split('\n')
  for (let i = 0; i < tokens.length; i++) {
    const open = tokens[i]
    if (open.type !== 'table_open' || !open.map) continue
    let close = i
    while (close < tokens.length && tokens[close].type !== 'table_close') close++
    const widths = widthsFromDelimiterRow(lines[open.map[0]] ?? '', lines[open.map[0] + 1] ?? '')
    const cells: { row: number; col: number; index: number }[] = []
    let row = -1
    let col = 0
    for (let j = i; j < close; j++) {
      if (tokens[j].type === 'tr_open') {
        row++
        col = 0
      }
      if (tokens[j].type === 'th_open' || tokens[j].type === 'td_open') cells.push({ row, col: col++, index: j })
    }
    if (widths) for (const c of cells) tokens[c.index].attrSet('data-colwidth', String(widths[c.col]))
    const next = close + 1
    const comment = (k: number) => (tokens[k]?.type === 'html_block' ? tokens[k].content.trim() : null)
    const width = comment(next) != null ? readTableWidthComment(comment(next)!) : null
    if (comment(next) != null && width != null) {
      open.attrSet('data-table-width', String(width))
      tokens.splice(next, 1)
    }
    const fills = comment(next) != null ? readTableFillComment(comment(next)!) : null
    if (fills) {
      for (const c of cells) {
        const f = fillOf(fills, c.row, c.col)
        if (isLabelColor(f)) tokens[c.index].attrSet('data-fill', f)
      }
      tokens.splice(next, 1)
    }
    i = close
  }
}

/** Each column's stored width as a CSS width, or '' for an equal share. */
function columnStyles(table: PMNode): string[] {
  const out: string[] = []
  table.firstChild?.forEach((cell) => {
    const widths: number[] | null = cell.attrs.colwidth
    for (let i = 0; i < cell.attrs.colspan; i++) out.push(widths?.[i] ? `${widths[i]}%` : '')
  })
  return out
}

/**
 * The table in the editor: inside a wrapper that scrolls it sideways when its columns need more
 * room than the body has, its column group kept on the stored widths as its cells change.
 */
export class TableScrollView implements NodeView {
  dom: HTMLDivElement
  contentDOM: HTMLTableSectionElement
  private table: HTMLTableElement
  private colgroup: HTMLTableColElement

  constructor(
    private node: PMNode,
    attributes: Record<string, unknown>,
  ) {
    this.dom = document.createElement('div')
    this.dom.className = 'ml-table-scroll'
    this.table = document.createElement('table')
    for (const [name, value] of Object.entries(attributes)) if (value != null && name !== 'style') this.table.setAttribute(name, String(value))
    this.colgroup = document.createElement('colgroup')
    this.contentDOM = document.createElement('tbody')
    this.table.append(this.colgroup, this.contentDOM)
    this.dom.append(this.table)
    this.draw()
  }

  private draw(): void {
    const widths = columnStyles(this.node)
    while (this.colgroup.children.length > widths.length) this.colgroup.lastElementChild!.remove()
    while (this.colgroup.children.length < widths.length) this.colgroup.append(document.createElement('col'))
    widths.forEach((w, i) => ((this.colgroup.children[i] as HTMLElement).style.width = w))
    const width = this.node.attrs.tableWidth as number | null
    this.table.style.width = width ? `${width}%` : '100%'
    this.table.style.tableLayout = 'fixed'
    this.table.style.minWidth = `${widths.length * MIN_COLUMN_PX}px`
    if (width) this.table.setAttribute('data-table-width', String(width))
    else this.table.removeAttribute('data-table-width')
  }

  update(node: PMNode): boolean {
    if (node.type !== this.node.type) return false
    this.node = node
    this.draw()
    return true
  }

  // The column group and the table's own styles are drawn here (and moved by a border drag).
  ignoreMutation(mutation: ViewMutationRecord): boolean {
    if (mutation.type === 'selection') return false
    return !this.contentDOM.contains(mutation.target)
  }
}

export const Table = BaseTable.extend({
  addAttributes() {
    return {
      tableWidth: {
        default: null,
        parseHTML: (el) => {
          const n = Number(el.getAttribute('data-table-width'))
          return Number.isInteger(n) && n >= 20 && n <= 99 ? n : null
        },
        renderHTML: (a) => (a.tableWidth ? { 'data-table-width': a.tableWidth } : {}),
      },
    }
  },
  renderHTML({ node, HTMLAttributes }) {
    const cols = columnStyles(node).map((width): ['col', Record<string, string>] => ['col', width ? { style: `width: ${width}` } : {}])
    const width = node.attrs.tableWidth ? `${node.attrs.tableWidth}%` : '100%'
    return ['table', { ...HTMLAttributes, style: `width: ${width}; table-layout: fixed` }, ['colgroup', ...cols], ['tbody', 0]]
  },
  addNodeView() {
    return ({ node, HTMLAttributes }) => new TableScrollView(node, HTMLAttributes)
  },
  addStorage() {
    const setup = (md: MarkdownIt) => setupOnce(md, 'tableMeta', () => md.core.ruler.after('block', 'ml_table_meta', tableMetaRule))
    return { markdown: { serialize: writeTable, parse: { setup } } satisfies MarkdownStorage }
  },
}).configure({ resizable: false, View: null })
