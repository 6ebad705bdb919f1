// @vitest-environment jsdom
// Typing a fence makes a code block: with a space, or with Enter.
import type { Editor } from '@tiptap/core'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { serializeMarkdown } from './markdownWriter'
import { headlessEditor } from './testing/headless'

let editor: Editor
beforeEach(() => localStorage.removeItem('marrowleaf.codeLanguage'))
afterEach(() => editor?.destroy())

function type(text: string) {
  for (const ch of text) {
    const { from, to } = editor.state.selection
    const handled = editor.view.someProp('handleTextInput', (f) => f(editor.view, from, to, ch, () => editor.state.tr.insertText(ch, from, to)))
    if (!handled) editor.view.dispatch(editor.state.tr.insertText(ch, from, to))
  }
}

function press(key: string) {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })
  return editor.view.someProp('handleKeyDown', (f) => f(editor.view, event))
}

describe('typing a fence', () => {
  it.each([
    ['```js and a space', '```js ', null],
    ['~~~ and a space', '~~~ ', null],
    ['```python and Enter', '```python', 'Enter'],
    ['~~~ and Enter', '~~~', 'Enter'],
  ])('%s makes a code block', (_name, text, key) => {
    editor = headlessEditor('')
    editor.commands.setTextSelection(1)
    type(text)
    if (key) press(key)
    type('x = 1')
    const language = text.replace(/[`~ ]/g, '') || 'plaintext'
    expect(editor.state.doc.firstChild!.type.name).toBe('codeBlock')
    expect(editor.state.doc.firstChild!.attrs.language).toBe(language)
    expect(serializeMarkdown(editor.state.doc)).toContain('x = 1\n```')
  })

  it('without a language takes the last one chosen', () => {
    localStorage.setItem('marrowleaf.codeLanguage', 'rust')
    editor = headlessEditor('')
    editor.commands.setTextSelection(1)
    type('```')
    press('Enter')
    expect(editor.state.doc.firstChild!.attrs.language).toBe('rust')
  })

  it('Enter elsewhere is the usual Enter', () => {
    editor = headlessEditor('Some ``` text')
    editor.commands.setTextSelection(14)
    press('Enter')
    expect(serializeMarkdown(editor.state.doc)).toBe('Some \\`\\`\\` text\n\n&nbsp;')
  })
})
