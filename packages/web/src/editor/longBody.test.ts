// @vitest-environment jsdom
import type { Editor } from '@tiptap/core'
import { Selection } from '@tiptap/pm/state'
import { afterEach, describe, expect, it } from 'vitest'
import { LONG_BODY_SIZE, SHORT_BODY_SIZE, isLongBody } from './longBody'
import { headlessEditor } from './testing/headless'

let editor: Editor
afterEach(() => editor?.destroy())

const PARAGRAPH = 'A line of some length for the long body to be made of, and a little more.'
/** A body of at least `size` positions and at most 5% more (each paragraph takes its text, a number and a space, and 2). */
const bodyOf = (size: number) => Array.from({ length: Math.ceil(size / (PARAGRAPH.length + 4)) }, (_, i) => `${i} ${PARAGRAPH}`).join('\n\n')

const marked = () => editor.view.dom.hasAttribute('data-long-body')
/** The indexes of the top-level blocks kept laid out beside the caret. */
const near = () => [...editor.view.dom.children].flatMap((el, i) => (el.classList.contains('is-near-caret') ? [i] : []))

function press(key: string, init: KeyboardEventInit) {
  const event = new KeyboardEvent('keydown', { key, code: key, bubbles: true, cancelable: true, ...init })
  return editor.view.someProp('handleKeyDown', (f) => f(editor.view, event))
}

/** Grows or shrinks the body's last paragraph until the body has exactly `size` positions. */
function resize(size: number) {
  const { doc } = editor.state
  const end = doc.content.size - 1
  const by = size - doc.content.size
  editor.view.dispatch(by > 0 ? editor.state.tr.insertText('x'.repeat(by), end) : editor.state.tr.delete(end + by, end))
  expect(editor.state.doc.content.size).toBe(size)
}

describe('long bodies', () => {
  it('are marked from the long size on, and stay so down to the short size', () => {
    editor = headlessEditor(bodyOf(LONG_BODY_SIZE - 20_000))
    resize(LONG_BODY_SIZE - 1)
    expect([isLongBody(editor.state), marked()]).toEqual([false, false])
    resize(LONG_BODY_SIZE)
    expect([isLongBody(editor.state), marked()]).toEqual([true, true])
    // Deleting back below the long size keeps the rule; below the short size it goes.
    resize(LONG_BODY_SIZE - 1)
    expect(marked()).toBe(true)
    resize(SHORT_BODY_SIZE)
    expect(marked()).toBe(true)
    editor.view.dispatch(editor.state.tr.delete(1, 200))
    expect([isLongBody(editor.state), marked(), near()]).toEqual([false, false, []])
    // A body opened between the two sizes is not marked.
    editor.destroy()
    editor = headlessEditor(bodyOf(LONG_BODY_SIZE - 20_000))
    expect(marked()).toBe(false)
    // A body opened long is.
    editor.destroy()
    editor = headlessEditor(bodyOf(LONG_BODY_SIZE))
    expect(marked()).toBe(true)
  })

  it("keep the caret's block and its neighbours laid out, following the caret and edits", () => {
    editor = headlessEditor(bodyOf(LONG_BODY_SIZE))
    const count = editor.state.doc.childCount
    const startOf = (i: number) => {
      let pos = 0
      for (let k = 0; k < i; k++) pos += editor.state.doc.child(k).nodeSize
      return pos
    }
    const cases: [string, number, number[]][] = [
      ['the first block', 0, [0, 1]],
      ['a middle block', 500, [499, 500, 501]],
      ['the last block', count - 1, [count - 2, count - 1]],
    ]
    for (const [name, block, expected] of cases) {
      editor.commands.setTextSelection(startOf(block) + 3)
      expect(near(), name).toEqual(expected)
    }
    // Text typed in a block moves the next one; the marks go with them.
    editor.commands.setTextSelection(startOf(700) + 2)
    editor.view.dispatch(editor.state.tr.insertText('long insertion '.repeat(20)))
    expect(near()).toEqual([699, 700, 701])
    // A new block: the caret is in it, and its neighbours are the blocks around it.
    editor.commands.splitBlock()
    expect(near()).toEqual([700, 701, 702])
    // A selection over many blocks marks the blocks around its head.
    editor.commands.setTextSelection({ from: startOf(100) + 1, to: startOf(300) + 1 })
    expect(near()).toEqual([299, 300, 301])
  })

  it("keep the caret's footnote definition and its neighbours laid out, or the first ones from the block before the section", () => {
    // Past the count at which definitions draw their chrome lazily, and small enough to open
    // quickly in jsdom on a loaded machine.
    const defs = 300
    editor = headlessEditor(`${bodyOf(LONG_BODY_SIZE)}[^0]\n\n${Array.from({ length: defs }, (_, i) => `[^${i}]: note ${i}`).join('\n\n')}`)
    const { doc } = editor.state
    const section = doc.content.size - doc.lastChild!.nodeSize
    /** The indexes of the definitions kept laid out. */
    const nearDefs = () => [...editor.view.dom.lastElementChild!.children].flatMap((el, i) => (el.classList.contains('is-near-caret') ? [i] : []))
    const inDef = (i: number) => {
      let pos = section + 1
      for (let k = 0; k < i; k++) pos += doc.lastChild!.child(k).nodeSize
      return pos + 3
    }
    const cases: [string, number, number[]][] = [
      ['the first definition', inDef(0), [0, 1]],
      ['a middle one', inDef(150), [149, 150, 151]],
      ['the last one', inDef(defs - 1), [defs - 2, defs - 1]],
      ['the block before the section', section - 3, [0, 1]],
      ['a block further up', 3, []],
    ]
    for (const [name, pos, expected] of cases) {
      editor.commands.setTextSelection(pos)
      expect(nearDefs(), name).toEqual(expected)
    }
  })

  it.each<[string, string]>([
    ['a paragraph', `${PARAGRAPH}\n\nThe end.`],
    ['a table', `${PARAGRAPH}\n\n| a | b |\n| --- | --- |\n| c | last cell |`],
    ['a list', `${PARAGRAPH}\n\n- one\n- two\n  - nested last`],
    ['a code block', `${PARAGRAPH}\n\n\`\`\`\nconst x = 1\n\`\`\``],
  ])('Ctrl+End and Ctrl+Home move the caret, and with Shift the head, to the document ends after %s', (_, body) => {
    editor = headlessEditor(body)
    const { doc } = editor.state
    const end = Selection.atEnd(doc).head
    const start = Selection.atStart(doc).head
    editor.commands.setTextSelection(5)
    expect(press('End', { ctrlKey: true })).toBe(true)
    expect(editor.state.selection.empty && editor.state.selection.head).toBe(end)
    expect(press('Home', { ctrlKey: true })).toBe(true)
    expect([editor.state.selection.anchor, editor.state.selection.head]).toEqual([start, start])
    editor.commands.setTextSelection(5)
    press('End', { ctrlKey: true, shiftKey: true })
    expect([editor.state.selection.anchor, editor.state.selection.head]).toEqual([5, end])
    expect(editor.state.doc.textBetween(5, end)).toBe(doc.textBetween(5, doc.content.size))
    press('Home', { ctrlKey: true, shiftKey: true })
    expect([editor.state.selection.anchor, editor.state.selection.head]).toEqual([5, start])
  })
})
