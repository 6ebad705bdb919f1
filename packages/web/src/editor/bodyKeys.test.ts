// @vitest-environment jsdom
import type { Editor } from '@tiptap/core'
import { afterEach, describe, expect, it } from 'vitest'
import { serializeMarkdown } from './markdownWriter'
import { headlessEditor } from './testing/headless'

let editor: Editor
afterEach(() => editor?.destroy())

function press(key: string, init: KeyboardEventInit = {}) {
  const event = new KeyboardEvent('keydown', { key, code: init.code ?? (key.length === 1 ? `Key${key.toUpperCase()}` : key), bubbles: true, cancelable: true, ...init })
  editor.view.someProp('handleKeyDown', (f) => f(editor.view, event))
  return event
}

describe('body keys', () => {
  it.each<[string, string, number, KeyboardEventInit & { key: string }, string]>([
    ['Tab in a paragraph inserts four spaces', 'ab', 2, { key: 'Tab' }, 'a \u00a0\u00a0\u00a0b'],
    ['Shift-Tab takes up to four spaces back', 'a      b', 8, { key: 'Tab', shiftKey: true }, 'a \u00a0b'],
    ['Tab in a list item indents it', '- a\n- b', 7, { key: 'Tab' }, '- a\n  - b\n\n&nbsp;'],
    ['the task-list shortcut makes a task list', 'todo', 2, { key: '(', code: 'Digit9', ctrlKey: true, shiftKey: true }, '- [ ] todo\n\n&nbsp;'],
  ])('%s', (_, md, pos, init, out) => {
    editor = headlessEditor(md)
    editor.commands.setTextSelection(pos)
    const { key, ...rest } = init
    press(key, rest)
    expect(serializeMarkdown(editor.state.doc)).toBe(out)
  })

  it('the callout shortcut of the desktop application starts "[!" in a new paragraph', () => {
    // The shortcut exists only in the desktop application.
    Object.assign(window, { __FW__: {} })
    try {
      editor = headlessEditor('text')
      editor.commands.setTextSelection(3)
      press('C', { code: 'KeyC', ctrlKey: true, shiftKey: true })
      expect(serializeMarkdown(editor.state.doc)).toBe('text\n\n\\[!')
      expect(editor.state.selection.$from.parent.textContent).toBe('[!')
    } finally {
      delete (window as { __FW__?: unknown }).__FW__
    }
  })

  it('Tab never leaves the body, also where nothing is inserted', () => {
    editor = headlessEditor('```\ncode\n```')
    editor.commands.setTextSelection(3)
    expect(editor.view.someProp('handleKeyDown', (f) => f(editor.view, new KeyboardEvent('keydown', { key: 'Tab' })))).toBe(true)
  })
})
