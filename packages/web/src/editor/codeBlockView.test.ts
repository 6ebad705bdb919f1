// @vitest-environment jsdom
// Folding of long code blocks: more than 30 lines fold to 20; the caret near
// the folded bottom unfolds them.
import { afterEach, describe, expect, it } from 'vitest'
import type { Editor } from '@tiptap/core'
import { headlessEditor } from './testing/headless'

let editor: Editor
afterEach(() => editor?.destroy())

const lines = (n: number) => Array.from({ length: n }, (_, i) => `line ${i}`).join('\n')
const block = () => editor.view.dom.querySelector('.ml-code-block')!

/** Puts the caret at the start of a code line. */
function caretOnLine(line: number) {
  const code = editor.state.doc.firstChild!
  const offset = code.textContent.split('\n').slice(0, line).join('\n').length + (line ? 1 : 0)
  editor.commands.setTextSelection(1 + offset)
}

describe('folding of long code blocks', () => {
  it.each([
    [30, false],
    [31, true],
  ])('a block of %i lines is folded: %s', (n, folded) => {
    editor = headlessEditor('```\n' + lines(n) + '\n```')
    expect(block().classList.contains('is-folded')).toBe(folded)
  })

  it.each([
    [5, true],
    [17, true],
    [18, false],
    [35, false],
  ])('with the caret on line %i it stays folded: %s', (line, folded) => {
    editor = headlessEditor('```\n' + lines(40) + '\n```')
    caretOnLine(line)
    expect(block().classList.contains('is-folded')).toBe(folded)
  })
})
