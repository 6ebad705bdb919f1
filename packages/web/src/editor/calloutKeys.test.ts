// @vitest-environment jsdom
// Keys of callouts and quotes: Enter in an empty last paragraph, and the arrow
// keys at the start of a title with nothing before the callout.
import type { Editor } from '@tiptap/core'
import { GapCursor } from '@tiptap/pm/gapcursor'
import { TextSelection } from '@tiptap/pm/state'
import { afterEach, beforeAll, describe, expect, it } from 'vitest'
import { serializeMarkdown } from './markdownWriter'
import { headlessEditor } from './testing/headless'

let editor: Editor
beforeAll(() => {
  // jsdom draws nothing; the view's arrow keys ask for these.
  Range.prototype.getClientRects ??= () => ({ length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] }) as unknown as DOMRectList
  Range.prototype.getBoundingClientRect ??= () => new DOMRect()
  Element.prototype.getClientRects ??= () => ({ length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] }) as unknown as DOMRectList
})
afterEach(() => editor?.destroy())

function press(key: string) {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })
  editor.view.someProp('handleKeyDown', (f) => f(editor.view, event))
}

/** The caret into the last empty paragraph inside a callout or quote. */
function caretInLastEmpty() {
  let at = -1
  editor.state.doc.descendants((node, pos, parent) => {
    // A "&nbsp;" line reads as an empty paragraph once the first transaction's clean-ups ran.
    if (node.type.name === 'paragraph' && /^\u00a0*$/.test(node.textContent) && parent && parent.type.name !== 'doc') at = pos + 1
    return true
  })
  editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, at)))
}

const md = () => serializeMarkdown(editor.state.doc)

describe('Enter in an empty last paragraph', () => {
  it.each([
    ['a callout', '> [!info]+ T\n> x\n>\n> &nbsp;', '> [!info]+ T\n> x\n>\n> &nbsp;\n>\n> &nbsp;\n\n&nbsp;', '> [!info]+ T\n> x\n\n&nbsp;\n\n&nbsp;'],
    ['a quote', '> x\n>\n> &nbsp;', '> x\n>\n> &nbsp;\n>\n> &nbsp;\n\n&nbsp;', '> x\n\n&nbsp;\n\n&nbsp;'],
    ['a callout whose body is only empty lines', '> [!info]+ T\n> &nbsp;', '> [!info]+ T\n> &nbsp;\n>\n> &nbsp;\n\n&nbsp;', '> [!info]+ T\n> &nbsp;\n\n&nbsp;\n\n&nbsp;'],
  ])('of %s adds a line, and a second Enter leaves the container', (_name, body, once, twice) => {
    editor = headlessEditor(body)
    caretInLastEmpty()
    press('Enter')
    expect(md()).toBe(once)
    press('Enter')
    expect(md()).toBe(twice)
    const { $from } = editor.state.selection
    expect($from.depth).toBe(1)
    expect(editor.state.doc.child($from.index(0) - 1).type.name).toMatch(/callout|blockquote/)
  })

  it('of a kanban column leaves the whole board', () => {
    editor = headlessEditor('> [!kanban]+\n> > [!column|purple]+ A\n> > - [ ] x\n> >\n> > &nbsp;\n>\n> > [!column|blue]+ B\n> > - [ ] y')
    caretInLastEmpty()
    press('Enter')
    press('Enter')
    const { $from } = editor.state.selection
    expect($from.depth).toBe(1)
    expect(editor.state.doc.child($from.index(0) - 1).attrs.type).toBe('kanban')
    expect(md()).toBe('> [!kanban]+\n> > [!column|purple]+ A\n> > - [ ] x\n>\n> > [!column|blue]+ B\n> > - [ ] y\n\n&nbsp;\n\n&nbsp;')
  })

  it('elsewhere in a callout is the usual Enter', () => {
    editor = headlessEditor('> [!info]+ T\n> &nbsp;\n>\n> x')
    caretInLastEmpty()
    press('Enter')
    expect(md()).toBe('> [!info]+ T\n> &nbsp;\n>\n> &nbsp;\n>\n> x\n\n&nbsp;')
  })
})

describe('arrows at the start of a title', () => {
  it('with the callout first in the document, a gap cursor stands before it', () => {
    editor = headlessEditor('> [!info]+ T\n> x')
    editor.commands.setTextSelection(2)
    press('ArrowUp')
    expect(editor.state.selection).toBeInstanceOf(GapCursor)
    expect(editor.state.selection.from).toBe(0)
  })

  it('with the callout first in a quote, ArrowLeft makes an empty paragraph before it', () => {
    editor = headlessEditor('> > [!info]+ T\n> > x')
    editor.commands.setTextSelection(3)
    expect(editor.state.selection.$from.parent.type.name).toBe('calloutTitle')
    press('ArrowLeft')
    expect(md()).toBe('> &nbsp;\n>\n> > [!info]+ T\n> > x\n\n&nbsp;')
    expect(editor.state.selection.$from.parent.type.name).toBe('paragraph')
  })

  it('with text before the callout, the arrow moves as usual', () => {
    editor = headlessEditor('Before\n\n> [!info]+ T\n> x')
    const title = 1 + editor.state.doc.child(0).nodeSize + 1
    editor.commands.setTextSelection(title)
    const before = md()
    press('ArrowUp')
    expect(md()).toBe(before)
    expect(editor.state.selection).not.toBeInstanceOf(GapCursor)
  })
})
