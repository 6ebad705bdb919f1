// @vitest-environment jsdom
// Wiki links in the editor: Enter on a selected link or a click follows it;
// Backspace right after it removes it whole.
import { NodeSelection } from '@tiptap/pm/state'
import { describe, expect, it, vi } from 'vitest'
import { serializeMarkdown } from './markdownWriter'
import { headlessEditor } from './testing/headless'
import { EARLY_LINK_MS, setWikiLinkNavigate } from './wikiLinkProviders'

function press(editor: ReturnType<typeof headlessEditor>, key: string) {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })
  return editor.view.someProp('handleKeyDown', (f) => f(editor.view, event))
}

describe('wiki links in the editor', () => {
  it('Enter on a selected link and a click on it follow its target', () => {
    const editor = headlessEditor('See [[Trip#Day 1|plan]] now')
    const navigate = vi.fn()
    setWikiLinkNavigate(editor, navigate)
    editor.view.dispatch(editor.state.tr.setSelection(NodeSelection.create(editor.state.doc, 5)))
    expect(press(editor, 'Enter')).toBe(true)
    expect(navigate).toHaveBeenCalledWith('Trip#Day 1')
    editor.view.dom.querySelector<HTMLElement>('[data-type="wikiLink"]')!.click()
    expect(navigate).toHaveBeenCalledTimes(2)
    expect(serializeMarkdown(editor.state.doc)).toBe('See [[Trip#Day 1|plan]] now')
    editor.destroy()
  })

  it('Enter elsewhere is the usual Enter; Backspace after a link removes it whole', () => {
    const editor = headlessEditor('See [[Note]]')
    const navigate = vi.fn()
    setWikiLinkNavigate(editor, navigate)
    editor.commands.setTextSelection(6)
    press(editor, 'Backspace')
    expect(serializeMarkdown(editor.state.doc)).toBe('See ')
    editor.commands.setTextSelection(3)
    press(editor, 'Enter')
    expect(navigate).not.toHaveBeenCalled()
    expect(serializeMarkdown(editor.state.doc)).toBe('Se\n\ne ')
    editor.destroy()
  })

  it('a click before the pane says what opening does is opened once it does, unless it has gone stale', () => {
    vi.useFakeTimers()
    try {
      const editor = headlessEditor('See [[Trip]] and [[Paris]]')
      const links = () => editor.view.dom.querySelectorAll<HTMLElement>('[data-type="wikiLink"]')
      links()[0].click()
      const navigate = vi.fn()
      setWikiLinkNavigate(editor, navigate)
      expect(navigate).toHaveBeenCalledWith('Trip')
      // Once only: the pane's effect running again does not open it a second time.
      setWikiLinkNavigate(editor, null)
      setWikiLinkNavigate(editor, navigate)
      expect(navigate).toHaveBeenCalledTimes(1)

      setWikiLinkNavigate(editor, null)
      links()[1].click()
      vi.advanceTimersByTime(EARLY_LINK_MS + 1)
      setWikiLinkNavigate(editor, navigate)
      expect(navigate).toHaveBeenCalledTimes(1)
      editor.destroy()
    } finally {
      vi.useRealTimers()
    }
  })
})
