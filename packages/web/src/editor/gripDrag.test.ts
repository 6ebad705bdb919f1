// @vitest-environment jsdom
// Moving by grips: the drop index, task items reordered in a list, cards
// moved between columns, blocks among their siblings; the caret's task items.
import type { Editor } from '@tiptap/core'
import { afterEach, describe, expect, it } from 'vitest'
import { serializeMarkdown } from './markdownWriter'
import { cardPlace, dropIndex, moveBlock, moveCard, reorderTaskItem } from './gripDrag'
import { KANBAN_FIXTURE } from './testing/fixtures'
import { headlessEditor } from './testing/headless'

let editor: Editor
afterEach(() => editor?.destroy())

function itemPos(text: string): number {
  let at = -1
  editor.state.doc.descendants((node, pos) => {
    if (at < 0 && node.type.name === 'taskItem' && node.textContent === text) at = pos
    return at < 0
  })
  if (at < 0) throw new Error(`no task item ${text}`)
  return at
}

/** The cards of each column, by their texts ("" for an empty card). */
function columns(): string[][] {
  const board = editor.state.doc.firstChild!
  const out: string[][] = []
  board.forEach((column, _, i) => {
    if (i === 0) return
    const cards: string[] = []
    column.descendants((node) => {
      if (node.type.name === 'taskItem') cards.push(node.textContent.replace(/[\u200b\u00a0]/g, ''))
      return node.type.name !== 'taskItem'
    })
    out.push(cards)
  })
  return out
}

describe('dropIndex', () => {
  it.each<[number, number | null]>([
    [0, 0],
    [20, 1],
    [49, 2],
    [60, null],
  ])('with the pointer at %i gives %s', (y, index) => {
    expect(dropIndex([10, 30, 50], y)).toBe(index)
  })
})

describe('reorderTaskItem', () => {
  it.each<[string, number, string[] | null]>([
    ['a', 3, ['b', 'c', 'a']],
    ['a', 2, ['b', 'a', 'c']],
    ['c', 0, ['c', 'a', 'b']],
    ['b', 1, null],
    ['b', 2, null],
  ])('%s before index %i', (text, to, order) => {
    editor = headlessEditor('- [ ] a\n- [ ] b\n- [ ] c')
    const tr = editor.state.tr
    expect(reorderTaskItem(tr, itemPos(text), to)).toBe(order != null)
    editor.view.dispatch(tr)
    const items: string[] = []
    editor.state.doc.descendants((n) => void (n.type.name === 'taskItem' && items.push(n.textContent)))
    expect(items).toEqual(order ?? ['a', 'b', 'c'])
  })
})

describe('moveCard', () => {
  it.each<[string, string, number, number | null, string[][]]>([
    ['an unchecked card without an index goes before the first checked card', 'Write the plan', 3, null, [[''], ['Draft'], ['Write the plan', 'Kick-off']]],
    ['a checked card without an index goes last', 'Kick-off', 2, null, [['Write the plan', ''], ['Draft', 'Kick-off'], ['']]],
    ['a card with an index goes there', 'Draft', 1, 0, [['Draft', 'Write the plan', ''], [''], ['Kick-off']]],
    ['within its own column', 'Write the plan', 1, 2, [['', 'Write the plan'], ['Draft'], ['Kick-off']]],
  ])('%s', (_name, card, column, index, after) => {
    editor = headlessEditor(KANBAN_FIXTURE)
    const at = itemPos(card)
    const place = cardPlace(editor.state.doc, at)!
    expect(place).toEqual({ boardPos: 0, column: columns().findIndex((c) => c.includes(card)) + 1 })
    const tr = editor.state.tr
    expect(moveCard(tr, at, place.boardPos, column, index)).toBe(true)
    editor.view.dispatch(tr)
    expect(columns()).toEqual(after)
    // Still a board that is written and read back the same.
    const written = serializeMarkdown(editor.state.doc)
    const again = headlessEditor(written)
    expect(serializeMarkdown(again.state.doc)).toBe(written)
    again.destroy()
  })

  it('a nested card moved out leaves its parent card without the nested list', () => {
    editor = headlessEditor('> [!kanban]+\n> > [!column|purple]+ A\n> > - [ ] parent\n> >   - [ ] child\n>\n> > [!column|blue]+ B\n> > - [ ] other')
    const tr = editor.state.tr
    expect(moveCard(tr, itemPos('child'), 0, 2, null)).toBe(true)
    editor.view.dispatch(tr)
    expect(serializeMarkdown(editor.state.doc)).toBe('> [!kanban]+\n> > [!column|purple]+ A\n> > - [ ] parent\n>\n> > [!column|blue]+ B\n> > - [ ] other\n> > - [ ] child\n\n&nbsp;')
  })

  it('a task item outside a board is no card', () => {
    editor = headlessEditor('- [ ] a')
    expect(cardPlace(editor.state.doc, itemPos('a'))).toBeNull()
  })
})

describe('the caret in a task item', () => {
  it('marks the items around it, and no other', () => {
    editor = headlessEditor('- [ ] a\n  - [ ] inner\n- [ ] b')
    const marked = () => [...editor.view.dom.querySelectorAll('li.has-caret')].map((li) => li.querySelector('p')!.textContent)
    editor.commands.setTextSelection(itemPos('inner') + 2)
    expect(marked()).toEqual(['a', 'inner'])
    editor.commands.setTextSelection(itemPos('b') + 2)
    expect(marked()).toEqual(['b'])
  })
})

describe('moveBlock', () => {
  it.each<[number, number, string | null]>([
    [1, 0, '> [!info]+ C\n> x\n\nA\n\nB'],
    [1, 3, 'A\n\nB\n\n> [!info]+ C\n> x\n\n&nbsp;'],
    [1, 1, null],
    [1, 2, null],
    [0, 2, '> [!info]+ C\n> x\n\nA\n\nB'],
  ])('block %i before index %i', (from, to, after) => {
    editor = headlessEditor('A\n\n> [!info]+ C\n> x\n\nB')
    const before = serializeMarkdown(editor.state.doc)
    let pos = 0
    for (let i = 0; i < from; i++) pos += editor.state.doc.child(i).nodeSize
    const tr = editor.state.tr
    expect(moveBlock(tr, pos, to)).toBe(after != null)
    editor.view.dispatch(tr)
    expect(serializeMarkdown(editor.state.doc)).toBe(after ?? before)
  })
})
