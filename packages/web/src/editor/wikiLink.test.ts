// @vitest-environment jsdom
// Wiki links in the editor: Enter on a selected link or a click follows it;
// Backspace right after it removes it whole.
import { NodeSelection } from '@tiptap/pm/state'
import { describe, expect, it, vi } from 'vitest'
import { serializeMarkdown } from './markdownWriter'
import { headlessEditor } from './testing/headless'

function press(editor: ReturnType<typeof headlessEditor>, key: string) {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })
  return editor.view.someProp('handleKeyDown', (f) => f(editor.view, event))
}

describe('wiki links in the editor', () => {
  it('Enter on a selected link and a click on it follow its target', () => {
    const navigate = vi.fn()
    const editor = headlessEditor('See [[Trip#Day 1|plan]] now', {}, { navigate })
    editor.view.dispatch(editor.state.tr.setSelection(NodeSelection.create(editor.state.doc, 5)))
    expect(press(editor, 'Enter')).toBe(true)
    expect(navigate).toHaveBeenCalledWith('Trip#Day 1')
    editor.view.dom.querySelector<HTMLElement>('[data-type="wikiLink"]')!.click()
    expect(navigate).toHaveBeenCalledTimes(2)
    expect(serializeMarkdown(editor.state.doc)).toBe('See [[Trip#Day 1|plan]] now')
    editor.destroy()
  })

  it('Enter elsewhere is the usual Enter; Backspace after a link removes it whole', () => {
    const navigate = vi.fn()
    const editor = headlessEditor('See [[Note]]', {}, { navigate })
    editor.commands.setTextSelection(6)
    press(editor, 'Backspace')
    expect(serializeMarkdown(editor.state.doc)).toBe('See ')
    editor.commands.setTextSelection(3)
    press(editor, 'Enter')
    expect(navigate).not.toHaveBeenCalled()
    expect(serializeMarkdown(editor.state.doc)).toBe('Se\n\ne ')
    editor.destroy()
  })

  it('the providers given at creation are read at each use: a click at once and after a change reach the latest', () => {
    const links: { navigate?: (target: string) => void } = {}
    const editor = headlessEditor('See [[Trip]] and [[Paris]]', {}, links)
    const first = vi.fn()
    const second = vi.fn()
    links.navigate = first
    const elements = editor.view.dom.querySelectorAll<HTMLElement>('[data-type="wikiLink"]')
    elements[0].click()
    links.navigate = second
    elements[1].click()
    expect(first.mock.calls).toEqual([['Trip']])
    expect(second.mock.calls).toEqual([['Paris']])
    editor.destroy()
  })
})
