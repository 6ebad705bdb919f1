// @vitest-environment jsdom
import { describe, expect, it } from 'vitest'
import { headlessEditor } from '@/editor/testing/headless'
import { splitPoint } from './noteSplit'

function docOf(markdown: string) {
  const editor = headlessEditor(markdown)
  const doc = editor.state.doc
  editor.destroy()
  return doc
}

/** The position inside top-level block i. */
function inBlock(doc: ReturnType<typeof docOf>, i: number): number {
  let pos = 0
  for (let k = 0; k < i; k++) pos += doc.child(k).nodeSize
  return pos + 1
}

describe('splitPoint', () => {
  it.each<[string, string, number, number | null]>([
    ['one block has no split point', 'Only', 0, null],
    ['the nearest heading before the caret', '# A\n\ntext\n\n## B\n\nmore\n\nand more', 4, 2],
    ['a heading at the caret', '# A\n\ntext\n\n## B', 2, 2],
    ['no heading: before the caret’s block', 'one\n\ntwo\n\nthree', 2, 2],
    ['the first heading is never the split', '# A\n\none\n\ntwo', 2, 2],
    ['caret in the first block: at half the size', `${'a'.repeat(10)}\n\n${'b'.repeat(10)}\n\n${'c'.repeat(10)}\n\n${'d'.repeat(10)}`, 0, 1],
    ['a first block over half still splits after it', `${'a'.repeat(100)}\n\nb\n\nc`, 0, 1],
  ])('%s', (_, md, block, expected) => {
    const doc = docOf(md)
    expect(splitPoint(doc, inBlock(doc, block))).toBe(expected)
  })

  it('at half the size when the first block is small', () => {
    const doc = docOf(`a\n\n${'b'.repeat(10)}\n\n${'c'.repeat(10)}\n\n${'d'.repeat(10)}`)
    // Sizes 3, 12, 12, 12 of 39: half is reached after the third block.
    expect(splitPoint(doc, 1)).toBe(2)
  })

  it('clamps the position to the document', () => {
    const doc = docOf('one\n\ntwo\n\nthree')
    expect(splitPoint(doc, 10_000)).toBe(2)
    expect(splitPoint(doc, -5)).toBe(1)
  })
})
