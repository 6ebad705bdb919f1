// @vitest-environment jsdom
import type { Editor } from '@tiptap/core'
import { describe, expect, it } from 'vitest'
import { ensureDefinition } from './footnoteSection'
import { footnoteNumbersKey, numberFootnotes } from './footnoteView'
import { serializeMarkdown } from './markdownWriter'
import { headlessEditor } from './testing/headless'

describe('numberFootnotes', () => {
  it('numbers by first use in the text, then through the definitions reached', () => {
    const editor = headlessEditor('B[^b] A[^a] B again[^b] C[^c]\n\n[^a]: sees[^d]\n\n[^b]: bee\n\n[^c]: sea\n\n[^d]: dee\n\n[^z]: unused')
    const { numbers, defined } = numberFootnotes(editor.state.doc)
    expect([...numbers]).toEqual([
      ['b', 1],
      ['a', 2],
      ['c', 3],
      ['d', 4],
    ])
    expect(defined.has('z')).toBe(true)
    expect(numbers.has('z')).toBe(false)
    editor.destroy()
  })

  it('marks a reference without definition as missing', () => {
    const editor = headlessEditor('A[^1]\n\n[^1]: one')
    editor.commands.insertContentAt(1, { type: 'footnoteReference', attrs: { label: '7' } })
    const { numbers, defined } = numberFootnotes(editor.state.doc)
    expect([...numbers]).toEqual([
      ['7', 1],
      ['1', 2],
    ])
    expect([...defined]).toEqual(['1'])
    editor.destroy()
  })
})

describe('footnotes on screen', () => {
  /** The references' numbers ("?" when missing their definition) and the definitions' numbers, as drawn. */
  const drawn = (editor: Editor) => ({
    refs: [...editor.view.dom.querySelectorAll('sup.footnote-ref')].map((r) => `${r.textContent}${r.classList.contains('is-missing') ? '?' : ''}`),
    defs: [...editor.view.dom.querySelectorAll('.footnote-number')].map((n) => n.textContent),
  })

  it('renumber for a reference put before the others, one without definition, and their removal', () => {
    const editor = headlessEditor('A[^a] B[^b]\n\n[^a]: one\n\n[^b]: two')
    expect(drawn(editor)).toEqual({ refs: ['1', '2'], defs: ['1.', '2.'] })
    editor.commands.insertContentAt(1, { type: 'footnoteReference', attrs: { label: 'b' } })
    expect(drawn(editor)).toEqual({ refs: ['1', '2', '1'], defs: ['2.', '1.'] })
    editor.commands.insertContentAt(1, { type: 'footnoteReference', attrs: { label: 'x' } })
    expect(drawn(editor)).toEqual({ refs: ['1?', '2', '3', '2'], defs: ['3.', '2.'] })
    editor.commands.deleteRange({ from: 1, to: 3 })
    expect(drawn(editor)).toEqual({ refs: ['1', '2'], defs: ['1.', '2.'] })
    editor.destroy()
  })

  /** Where the first reference labelled `label` is, outside the section or inside it. */
  const refAt = (editor: Editor, label: string, inSection = false) => {
    let at = -1
    editor.state.doc.descendants((n, p) => {
      if (at < 0 && n.type.name === 'footnoteReference' && n.attrs.label === label && inSection === (editor.state.doc.resolve(p).node(1).type.name === 'footnotes')) at = p
      return at < 0
    })
    return at
  }

  it.each<[string, string, (editor: Editor) => void, { refs: string[]; defs: string[] }]>([
    [
      'a reference inside a definition follows a renumbering',
      'A[^a] B[^b]\n\n[^a]: see[^c]\n\n[^b]: two\n\n[^c]: three',
      (editor) => void editor.commands.insertContentAt(1, { type: 'footnoteReference', attrs: { label: 'c' } }),
      { refs: ['1', '2', '3', '1'], defs: ['2.', '3.', '1.'] },
    ],
    [
      'a reference inside a definition shows its definition gone',
      'A[^a]\n\n[^a]: see[^b]\n\n[^b]: bee',
      (editor) => {
        const last = editor.state.doc.lastChild!
        const end = editor.state.doc.content.size - 1
        editor.view.dispatch(editor.state.tr.delete(end - last.lastChild!.nodeSize, end))
      },
      { refs: ['1', '2?'], defs: ['1.'] },
    ],
    [
      "a reference's label changed in place",
      'A[^a] B[^b]\n\n[^a]: one\n\n[^b]: two',
      (editor) => editor.view.dispatch(editor.state.tr.setNodeAttribute(refAt(editor, 'a'), 'label', 'b')),
      { refs: ['1', '1'], defs: ['a.', '1.'] },
    ],
    [
      "a definition's label changed in place",
      'A[^a] B[^b]\n\n[^a]: one\n\n[^b]: two',
      (editor) => {
        const section = editor.state.doc.content.size - editor.state.doc.lastChild!.nodeSize
        editor.view.dispatch(editor.state.tr.setNodeAttribute(section + 1, 'label', 'z'))
      },
      { refs: ['1?', '2'], defs: ['z.', '2.'] },
    ],
    [
      'a reference inside a definition removed',
      'A[^a]\n\n[^a]: see[^b]\n\n[^b]: bee\n\n[^c]: sea',
      (editor) => {
        const at = refAt(editor, 'b', true)
        editor.view.dispatch(editor.state.tr.delete(at, at + 1))
      },
      { refs: ['1'], defs: ['1.', 'b.', 'c.'] },
    ],
  ])('%s', (_name, markdown, change, after) => {
    const editor = headlessEditor(markdown)
    change(editor)
    expect(drawn(editor)).toEqual(after)
    editor.destroy()
  })

  it.each<[string, string, (editor: Editor) => void, { refs: string[]; defs: string[] }]>([
    ['typing in the text', 'A[^a] B[^b]\n\n[^a]: one\n\n[^b]: two', (editor) => void editor.commands.insertContentAt(2, 'xyz'), { refs: ['1', '2'], defs: ['1.', '2.'] }],
    [
      'typing in a definition',
      'A[^a] B[^b]\n\n[^a]: one\n\n[^b]: two',
      (editor) => void editor.commands.insertContentAt(editor.state.doc.content.size - 3, 'xyz'),
      { refs: ['1', '2'], defs: ['1.', '2.'] },
    ],
    [
      'one more reference to a label already numbered',
      'A[^a] B[^b]\n\n[^a]: one\n\n[^b]: two',
      (editor) => void editor.commands.insertContentAt(editor.state.doc.child(0).nodeSize - 1, { type: 'footnoteReference', attrs: { label: 'a' } }),
      { refs: ['1', '2', '1'], defs: ['1.', '2.'] },
    ],
  ])('the numbering is kept as it was for %s', (_name, markdown, change, after) => {
    const editor = headlessEditor(markdown)
    const before = footnoteNumbersKey.getState(editor.state)
    change(editor)
    expect(footnoteNumbersKey.getState(editor.state)).toBe(before)
    expect(drawn(editor)).toEqual(after)
    editor.destroy()
  })

  it('a press on a reference keeps the selection; a click puts the caret in its definition', () => {
    const editor = headlessEditor('A[^a] B[^b]\n\n[^a]: one\n\n[^b]: two')
    const second = editor.view.dom.querySelectorAll('sup.footnote-ref')[1]
    const press = new MouseEvent('mousedown', { bubbles: true, cancelable: true })
    second.dispatchEvent(press)
    expect(press.defaultPrevented).toBe(true)
    second.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    expect(editor.state.selection.$from.node(-1).attrs.label).toBe('b')
    editor.destroy()
  })
})

describe('footnote typing', () => {
  it('"[^x]" after a word makes a reference and an empty definition', () => {
    const editor = headlessEditor('Word')
    editor.commands.setTextSelection(5)
    for (const ch of '[^note]') {
      const { from } = editor.state.selection
      const handled = editor.view.someProp('handleTextInput', (f) => f(editor.view, from, from, ch, () => editor.state.tr.insertText(ch, from)))
      if (!handled) editor.view.dispatch(editor.state.tr.insertText(ch, from))
    }
    expect(serializeMarkdown(editor.state.doc)).toBe('Word[^note]\n\n[^note]:')
    editor.destroy()
  })
})

describe('a definition left without its reference', () => {
  /** Deletes the first reference labelled `label` and returns the Markdown. */
  function deleteReference(markdown: string, label: string): string {
    const editor = headlessEditor(markdown)
    try {
      let at = -1
      editor.state.doc.descendants((node, pos) => {
        if (at < 0 && node.type.name === 'footnoteReference' && node.attrs.label === label) at = pos
        return at < 0
      })
      editor.view.dispatch(editor.state.tr.delete(at, at + 1))
      return serializeMarkdown(editor.state.doc)
    } finally {
      editor.destroy()
    }
  }

  it.each([
    ['an empty one goes, with its section', 'Word[^1] here\n\n[^1]:', '1', 'Word here'],
    ['only the empty one goes', 'A[^1] B[^2]\n\n[^1]: one\n\n[^2]:', '2', 'A[^1] B\n\n[^1]: one'],
    ['one with text stays', 'Word[^1] here\n\n[^1]: kept', '1', 'Word here\n\n[^1]: kept'],
    ['an empty one still referenced stays', 'A[^1] B[^1]\n\n[^1]:', '1', 'A B[^1]\n\n[^1]:'],
    ['an empty one referenced from another definition stays', 'A[^1] B[^2]\n\n[^1]: see[^2]\n\n[^2]:', '2', 'A[^1] B\n\n[^1]: see[^2]\n\n[^2]:'],
  ])('%s', (_name, markdown, label, after) => {
    expect(deleteReference(markdown, label)).toBe(after)
  })

  it('an unused empty definition stays while other text changes', () => {
    const editor = headlessEditor('Text\n\n[^9]:')
    editor.commands.insertContentAt(1, 'More ')
    expect(serializeMarkdown(editor.state.doc)).toBe('More Text\n\n[^9]:')
    editor.destroy()
  })
})

describe('new definitions', () => {
  it.each([
    ['go before the first definition numbered higher', 'A[^a] B C[^c]\n\n[^a]: one\n\n[^c]: three', 'b', 5, 'A[^a] B[^b] C[^c]\n\n[^a]: one\n\n[^b]:\n\n[^c]: three'],
    ['go last when none is numbered higher', 'A[^a] B\n\n[^a]: one\n\n[^z]: unused', 'b', 5, 'A[^a] B[^b]\n\n[^a]: one\n\n[^z]: unused\n\n[^b]:'],
  ])('%s', (_name, markdown, label, at, after) => {
    const editor = headlessEditor(markdown)
    editor.commands.insertContentAt(at, { type: 'footnoteReference', attrs: { label } })
    editor.commands.command(({ tr }) => (ensureDefinition(tr, label), true))
    expect(serializeMarkdown(editor.state.doc)).toBe(after)
    editor.destroy()
  })

  it('insertFootnote puts a reference with a fresh label after the selection and the caret in its empty definition', () => {
    const editor = headlessEditor('Word here[^1]\n\n[^1]: one')
    editor.commands.setTextSelection({ from: 1, to: 5 })
    editor.commands.insertFootnote()
    expect(serializeMarkdown(editor.state.doc)).toBe('Word[^2] here[^1]\n\n[^2]:\n\n[^1]: one')
    expect(editor.state.selection.$from.node(-1).type.name).toBe('footnote')
    expect(editor.state.selection.$from.node(-1).attrs.label).toBe('2')
    editor.destroy()
  })
})
