// @vitest-environment jsdom
import type { Editor } from '@tiptap/core'
import { TextSelection } from '@tiptap/pm/state'
import { afterEach, describe, expect, it } from 'vitest'
import { applyLink, linkDraftOf, linkSelectionAtOnce, removeLink } from './LinkSheet'
import { serializeMarkdown } from './markdownWriter'
import { headlessEditor } from './testing/headless'

let editor: Editor | null = null
afterEach(() => {
  editor?.destroy()
  editor = null
})

function open(markdown: string, from: number, to = from): Editor {
  editor = headlessEditor(markdown)
  editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, from, to)))
  return editor
}
const md = (e: Editor) => serializeMarkdown(e.state.doc).split('\n')[0]

describe('the link dialog', () => {
  it.each(['javascript://%0Aalert(1)', 'JaVaScRiPt://x%0aalert(1)', 'data://text/html,x', 'vbscript://x'])('refuses %s as an address instead of closing with nothing linked', (url) => {
    const e = open('two words', 1, 10)
    expect(applyLink(e, linkDraftOf(e), url, '')).toBe('invalidUrl')
    expect(md(e)).toBe('two words')
  })


  it('a selected address word becomes a link at once', () => {
    const e = open('see example.com now', 5, 16)
    expect(linkSelectionAtOnce(e)).toBe(true)
    expect(md(e)).toBe('see [example.com](https://example.com) now')
  })

  it('selected words are not linked at once; the dialog keeps the selected text', () => {
    const e = open('two words', 1, 10)
    expect(linkSelectionAtOnce(e)).toBe(false)
    const draft = linkDraftOf(e)
    expect(draft).toEqual({ href: '', text: 'two words', editing: false, textLocked: true })
    expect(applyLink(e, draft, '', '')).toBe('enterUrl')
    expect(applyLink(e, draft, 'not an address', '')).toBe('invalidUrl')
    expect(applyLink(e, draft, 'x.org', '')).toBeNull()
    expect(md(e)).toBe('[two words](https://x.org)')
  })

  it('with nothing selected inserts the text, or the address when the text is blank', () => {
    const e = open('ab', 2)
    applyLink(e, linkDraftOf(e), 'https://x.org', '')
    expect(md(e)).toBe('a<https://x.org>b')
  })

  it('edits a link: a changed text replaces it, the address alone changes the address; remove', () => {
    const e = open('[old](https://a.org) tail', 3)
    const draft = linkDraftOf(e)
    expect(draft).toMatchObject({ href: 'https://a.org', text: 'old', editing: true })
    applyLink(e, draft, 'b.org', 'new')
    expect(md(e)).toBe('[new](https://b.org) tail')
    e.view.dispatch(e.state.tr.setSelection(TextSelection.create(e.state.doc, 2)))
    applyLink(e, linkDraftOf(e), 'c.org', 'new')
    expect(md(e)).toBe('[new](https://c.org) tail')
    removeLink(e)
    expect(md(e)).toBe('new tail')
  })
})
