// @vitest-environment jsdom
// Markdown as other programs write it: what the editor shows (the blocks, with
// the marks and links of their text) and what the first save writes. The save
// is made as a user makes it: a character typed at the end of the first text
// block and removed again, then the body written. It changes nothing but the
// form the row names; no link, mark, list item or heading is lost.
import type { Node as PMNode } from '@tiptap/pm/model'
import { describe, expect, it } from 'vitest'
import { serializeMarkdown } from './markdownWriter'
import { headlessEditor } from './testing/headless'
import { OTHER_PROGRAMS_ROWS as ROWS } from './testing/otherProgramsRows'

/** A short picture of what the editor shows: blocks with their text, marks as Markdown-like signs, links with their address. */
function shows(node: PMNode): string {
  if (node.isText) {
    let t = node.text!
    for (const m of [...node.marks].reverse()) {
      if (m.type.name === 'code') t = '`' + t + '`'
      else if (m.type.name === 'bold') t = '**' + t + '**'
      else if (m.type.name === 'italic') t = '*' + t + '*'
    }
    const link = node.marks.find((m) => m.type.name === 'link')
    return link ? `[${t}](${link.attrs.href})` : t
  }
  if (node.type.name === 'hardBreak') return ' | '
  if (node.type.name === 'image') return `image(${node.attrs.alt ?? ''})`
  const inner: string[] = []
  node.forEach((child) => inner.push(shows(child)))
  return `${node.type.name}(${inner.join(node.isTextblock ? '' : ' ')})`
}

/** The blocks a user sees: the empty paragraph the editor keeps at the end is left out. */
function shownBlocks(doc: PMNode): string {
  const blocks: string[] = []
  doc.forEach((b, _, i) => void (i === doc.childCount - 1 && b.type.name === 'paragraph' && b.childCount === 0 && i > 0 ? null : blocks.push(shows(b))))
  return blocks.join(' ')
}

/**
 * Types a character at the start of the first text block and removes it, as a
 * user would; a body of only a picture gets its typing in a new line after it.
 */
function typeAndRemove(editor: ReturnType<typeof headlessEditor>): void {
  let at = -1
  editor.state.doc.descendants((n, pos) => {
    if (at < 0 && n.isTextblock) at = pos + 1
    return at < 0
  })
  if (at < 0) {
    editor.commands.insertContentAt(editor.state.doc.content.size, { type: 'paragraph' })
    at = editor.state.doc.content.size - 1
  }
  editor.commands.insertContentAt(at, 'x')
  expect(editor.state.doc.textBetween(at, at + 1)).toBe('x')
  editor.commands.deleteRange({ from: at, to: at + 1 })
}

describe('Markdown written by other programs', () => {
  it.each(ROWS)('%s', (_name, input, shown, saved) => {
    const editor = headlessEditor(input)
    expect(shownBlocks(editor.state.doc)).toBe(shown)
    typeAndRemove(editor)
    // A body whose last block is not a paragraph gains the editor's closing empty line.
    expect(serializeMarkdown(editor.state.doc).replace(/\n\n&nbsp;$/, '')).toBe(saved)
    editor.destroy()
    // The first save is the editor's normal form: opening it again writes it again.
    const again = headlessEditor(saved)
    expect(serializeMarkdown(again.state.doc).replace(/\n\n&nbsp;$/, '')).toBe(saved)
    again.destroy()
  })
})
