// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest'
import type { Editor } from '@tiptap/core'
import { serializeMarkdown } from './markdownWriter'
import { LAST_HIGHLIGHT_COLOR_KEY, LAST_TEXT_COLOR_KEY, wordAround } from './styleCommands'
import { headlessEditor } from './testing/headless'

let editor: Editor
afterEach(() => editor?.destroy())

describe('colours on words', () => {
  it.each<[string, number, { from: number; to: number } | null]>([
    ['hello world', 2, { from: 0, to: 5 }],
    ['hello world', 5, null],
    ['hello world', 0, null],
    ['café crème', 8, { from: 5, to: 10 }],
  ])('the word around %j at %i', (text, at, word) => expect(wordAround(text, at)).toEqual(word))

  it('colours the whole word at the caret, keeps the caret and remembers the colour', () => {
    editor = headlessEditor('hello world')
    editor.commands.setTextSelection(3)
    editor.commands.applyTextColor('Red')
    expect(serializeMarkdown(editor.state.doc)).toBe('<span style="color: #e03131">hello</span> world')
    expect(editor.state.selection.from).toBe(3)
    expect(localStorage.getItem(LAST_TEXT_COLOR_KEY)).toBe('red')
  })

  it('highlights with the plain highlight for yellow, coloured otherwise', () => {
    editor = headlessEditor('one two')
    editor.commands.setTextSelection(2)
    editor.commands.applyHighlightColor('yellow')
    editor.commands.setTextSelection(6)
    editor.commands.applyHighlightColor('Blue')
    expect(serializeMarkdown(editor.state.doc)).toBe('==one== <mark style="background-color: rgba(51, 154, 240, 0.35)">two</mark>')
    expect(localStorage.getItem(LAST_HIGHLIGHT_COLOR_KEY)).toBe('blue')
  })
})
