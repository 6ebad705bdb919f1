// @vitest-environment jsdom
import { TextSelection } from '@tiptap/pm/state'
import type { Editor } from '@tiptap/core'
import { afterEach, describe, expect, it } from 'vitest'
import { serializeMarkdown } from './markdownWriter'
import { columnOrder, formulaChoices, formulaInsertion, sortableTable, sortTable, tableResults } from './tableTools'
import { columnWidths, dragBorder } from './tableResize'
import { headlessEditor } from './testing/headless'

let editor: Editor | null = null
afterEach(() => {
  editor?.destroy()
  editor = null
})

const TABLE = ['| Item | Cost |', '| --- | --- |', '| a | 10 |', '| b | 9 |', '| c | |', '| d | apple |', '| e | 1,5 |'].join('\n')

function open(markdown: string): Editor {
  editor = headlessEditor(markdown)
  return editor
}

function firstTable(e: Editor): { node: import('@tiptap/pm/model').Node; pos: number } {
  let found: { node: import('@tiptap/pm/model').Node; pos: number } | null = null
  e.state.doc.descendants((node, pos) => {
    if (!found && node.type.name === 'table') found = { node, pos }
    return !found
  })
  return found!
}

/** Puts the caret at the end of the text `text` in the document. */
function caretAfter(e: Editor, text: string): void {
  let at = -1
  e.state.doc.descendants((node, pos) => {
    if (at < 0 && node.isText && node.text!.includes(text)) at = pos + node.text!.indexOf(text) + text.length
  })
  e.view.dispatch(e.state.tr.setSelection(TextSelection.create(e.state.doc, at)))
}

const shownValues = (e: Editor) => [...e.view.dom.querySelectorAll('.ml-formula-value')].map((el) => el.textContent)

describe('formula results in the editor', () => {
  it('shows results in place of the source, and the source where the caret is', () => {
    const e = open(['| A | B |', '| --- | --- |', '| 2 | 3 |', '| =A2*B2 | =SUM(A2:B2) |', '', 'after'].join('\n'))
    expect(shownValues(e)).toEqual(['6', '5'])
    caretAfter(e, '=A2*B2')
    expect(shownValues(e)).toEqual(['5'])
    caretAfter(e, 'after')
    expect(shownValues(e)).toEqual(['6', '5'])
    // The source stays in the document.
    expect(serializeMarkdown(e.state.doc)).toContain('| =A2*B2 | =SUM(A2:B2) |')
  })

  it('results follow edits inside the table, and stay while typing elsewhere', () => {
    const e = open(['| A | B |', '| --- | --- |', '| 2 | =A2*10 |', '', 'after'].join('\n'))
    expect(shownValues(e)).toEqual(['20'])
    caretAfter(e, '2')
    e.commands.insertContent('5')
    caretAfter(e, 'after')
    expect(shownValues(e)).toEqual(['250'])
    e.commands.insertContent(' more')
    expect(shownValues(e)).toEqual(['250'])
  })

  it('errors show their source', () => {
    const e = open(['| A | B |', '| --- | --- |', '| =1/0 | =A2 |', '', 'x'].join('\n'))
    expect(shownValues(e)).toEqual([])
  })

  it('results are memoised by table node: typing elsewhere does not evaluate again', () => {
    const e = open([TABLE.replace('| a | 10 |', '| a | =2+3 |'), '', 'text'].join('\n'))
    const before = tableResults(firstTable(e).node)
    caretAfter(e, 'text')
    e.commands.insertContent('more')
    expect(tableResults(firstTable(e).node)).toBe(before)
  })
})

describe('the "=" list', () => {
  it('filters names, leaving AVERAGE out', () => {
    expect(formulaChoices('')).not.toContain('AVERAGE')
    expect(formulaChoices('')).toHaveLength(19)
    expect(formulaChoices('sq')).toEqual(['SQRT'])
    expect(formulaChoices('zzz')).toEqual([])
  })

  it.each<[string, number, number, string, number]>([
    ['an aggregate takes the run above', 4, 1, '=SUM(B2:B4)', 11],
    ['the run to the left when none above', 1, 2, '=SUM(A2:B2)', 11],
    ['no run: the caret between the parentheses', 1, 0, '=SUM()', 5],
    ['a constant', 4, 1, '=PI', 3],
    ['a fixed function', 4, 1, '=ROUND()', 7],
  ])('%s', (_, row, col, text, caret) => {
    const e = open(['| A | B | C |', '| --- | --- | --- |', '| 1 | 2 | |', '| x | 3 | |', '| y | =B2+B3 | |', '| z | | |'].join('\n'))
    const name = text.slice(1).replace(/\(.*/, '')
    expect(formulaInsertion(name, firstTable(e).node, row, col)).toEqual({ text, caret })
  })
})

describe('sorting', () => {
  it('sorts the body rows by a column: numbers, then text, empty last', () => {
    const e = open(TABLE)
    const t = firstTable(e)
    expect(sortableTable(t.node)).toBe(true)
    expect(columnOrder(t.node, 1, 'en')).toBe('none')
    sortTable(e.view, t.pos, 1, false, 'en')
    expect(serializeMarkdown(e.state.doc).split('\n').slice(2, 7)).toEqual(['| e | 1,5 |', '| b | 9 |', '| a | 10 |', '| d | apple |', '| c |  |'])
    expect(columnOrder(firstTable(e).node, 1, 'en')).toBe('ascending')
    sortTable(e.view, firstTable(e).pos, 1, true, 'en')
    expect(columnOrder(firstTable(e).node, 1, 'en')).toBe('descending')
  })

  it('the caret follows its row', () => {
    const e = open(TABLE)
    caretAfter(e, 'apple')
    sortTable(e.view, firstTable(e).pos, 1, false, 'en')
    expect(e.state.selection.$from.parent.textContent).toBe('apple')
  })

  it.each<[string, string]>([
    ['two rows', ['| a | b |', '| --- | --- |', '| 1 | 2 |'].join('\n')],
    ['a formula', TABLE.replace('| a | 10 |', '| a | =1+1 |')],
    ['a merged cell', '<table><tr><th>a</th><th>b</th></tr><tr><td colspan="2">x</td></tr><tr><td>1</td><td>2</td></tr></table>'],
  ])('a table with %s cannot be sorted', (_, markdown) => {
    const e = open(markdown)
    expect(sortableTable(firstTable(e).node)).toBe(false)
  })

  it('sort buttons stand in sortable header cells only', () => {
    const e = open(TABLE)
    expect(e.view.dom.querySelectorAll('th .ml-table-sort')).toHaveLength(2)
    expect(e.view.dom.querySelector('.ml-table-sort')!.getAttribute('aria-label')).toBeTruthy()
  })
})

describe('cell navigation', () => {
  it('Tab moves to the next cell, and in the last cell adds a row', () => {
    const e = open(['| a | b |', '| --- | --- |', '| c | d |'].join('\n'))
    const press = (key: string, shiftKey = false) =>
      e.view.someProp('handleKeyDown', (f) => f(e.view, new KeyboardEvent('keydown', { key, shiftKey })))
    caretAfter(e, 'a')
    press('Tab')
    expect(e.state.selection.$from.parent.textContent).toBe('b')
    press('Tab', true)
    expect(e.state.selection.$from.parent.textContent).toBe('a')
    caretAfter(e, 'd')
    press('Tab')
    expect(firstTable(e).node.childCount).toBe(3)
    expect(serializeMarkdown(e.state.doc)).not.toContain('    ')
  })
})

describe('column widths of a table from HTML', () => {
  it.each<[string, number[]]>([
    ['0.3,0.7', [30, 70]],
    ['300,700', [30, 70]],
    ['1,1', [50, 50]],
    ['30,70', [30, 70]],
  ])('data-colwidth %s is dragged as %j percent', (widths, percents) => {
    const [a, b] = widths.split(',')
    const e = open(`<table><tr><th data-colwidth="${a}">a</th><th data-colwidth="${b}">b</th></tr><tr><td>1</td><td>2</td></tr></table>`)
    const stored = columnWidths(firstTable(e).node)
    expect(stored).toEqual(percents)
    const moved = dragBorder(stored, 0, 40, false).widths
    expect(moved).toEqual([40, 60])
  })
})

describe('the table in the editor', () => {
  const view = (e: Editor) => e.view.dom.querySelector('.ml-table-scroll > table') as HTMLTableElement

  it('stands in a scroll wrapper, its column group following the stored widths and the table width', () => {
    const e = open(['| a | b | c |', '| -- | ---- | ------ |', '| 1 | 2 | 3 |'].join('\n'))
    const cols = () => [...view(e).querySelectorAll(':scope > colgroup > col')].map((c) => (c as HTMLElement).style.width)
    expect(cols()).toEqual(['17%', '33%', '50%'])
    expect(view(e).style.minWidth).toBe('75px')
    const { node, pos } = firstTable(e)
    const tr = e.state.tr.setNodeAttribute(pos, 'tableWidth', 60)
    let offset = pos + 1
    node.forEach((row) => {
      let cellPos = offset + 1
      row.forEach((cell) => {
        tr.setNodeAttribute(cellPos, 'colwidth', null)
        cellPos += cell.nodeSize
      })
      offset += row.nodeSize
    })
    e.view.dispatch(tr)
    expect(cols()).toEqual(['', '', ''])
    expect(view(e).style.width).toBe('60%')
    // A column added keeps the group in step with the cells.
    e.commands.setTextSelection(firstTable(e).pos + 4)
    e.commands.addColumnAfter()
    expect(cols()).toHaveLength(4)
    expect(view(e).style.minWidth).toBe('100px')
  })

  it('leaves the wrapper out of the document\'s HTML', () => {
    const e = open(['| a | b |', '| --- | --- |', '| 1 | 2 |'].join('\n'))
    expect(e.getHTML()).toContain('<table')
    expect(e.getHTML()).not.toContain('ml-table-scroll')
  })
})

describe('dragging a border of a table with merged cells', () => {
  /** Lays out the first table 300 px wide: each cell's box from the columns it spans, 100 px each. */
  function laidOut(e: Editor) {
    const table = e.view.dom.querySelector('table')!
    const box = (left: number, width: number) => () => ({ left, right: left + width, width, top: 0, bottom: 20, height: 20, x: left, y: 0, toJSON: () => ({}) }) as DOMRect
    table.getBoundingClientRect = box(0, 300)
    const wrapper = table.parentElement!
    wrapper.getBoundingClientRect = box(0, 300)
    Object.defineProperty(wrapper, 'clientWidth', { value: 300 })
    for (const row of table.querySelectorAll('tr')) {
      let column = 0
      for (const cell of row.querySelectorAll<HTMLTableCellElement>('td, th')) {
        cell.getBoundingClientRect = box(column * 100, cell.colSpan * 100)
        column += cell.colSpan
      }
    }
    return table
  }
  const drag = (e: Editor, cell: Element, from: number, to: number) => {
    const down = new MouseEvent('mousedown', { button: 0, clientX: from, clientY: 10, bubbles: true })
    Object.defineProperty(down, 'target', { value: cell })
    expect(e.view.someProp('handleDOMEvents', (h) => h.mousedown?.(e.view, down))).toBe(true)
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: to, clientY: 10 }))
    window.dispatchEvent(new MouseEvent('mouseup', { clientX: to, clientY: 10 }))
  }
  const MERGED = '<table><tr><th colspan="2"><p>ab</p></th><th><p>c</p></th></tr><tr><td><p>1</p></td><td><p>2</p></td><td><p>3</p></td></tr></table>'

  it('the end edge of a cell spanning two columns is the border after the second', () => {
    const e = open(MERGED)
    const merged = laidOut(e).querySelector('th')!
    drag(e, merged, 198, 150)
    const widths = columnWidths(firstTable(e).node)
    // The first column keeps its share; the second and third share the moved border.
    expect(widths[0] + widths[1]).toBeCloseTo(50, 0)
    expect(widths[0]).toBeLessThanOrEqual(35)
    expect(firstTable(e).node.attrs.tableWidth).toBeNull()
  })

  it('the end edge of the last cell after a merged one is the outer edge: only the table’s width changes, undone as written', () => {
    const e = open(MERGED)
    const before = serializeMarkdown(e.state.doc)
    const last = laidOut(e).querySelectorAll('th')[1]
    drag(e, last, 298, 150)
    expect(firstTable(e).node.attrs.tableWidth).toBe(50)
    expect(firstTable(e).node.firstChild!.firstChild!.attrs.colwidth).toBeNull()
    // The Markdown written back differs by the width alone.
    expect(serializeMarkdown(e.state.doc)).toBe(before.replace('<table>', '<table data-table-width="50">'))
    // Undo gives the table back as it was written.
    e.commands.undo()
    expect(serializeMarkdown(e.state.doc)).toBe(before)
  })
})
