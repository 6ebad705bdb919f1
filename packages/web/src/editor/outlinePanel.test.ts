// @vitest-environment jsdom
import { describe, expect, it } from 'vitest'
import { currentRow, hasChildren, outlineRows, visibleRows } from './outlinePanel'
import { headlessEditor } from './testing/headless'

describe('outline rows', () => {
  const e = headlessEditor(['# One', '', 'text', '', '## Two', '', '> [!tip]+ Advice', '> body', '', '### Three', '', '#', '', '# Four'].join('\n'))
  const rows = outlineRows(e.state.doc)

  it('lists top-level headings and callouts with their depth', () => {
    expect(rows.map((r) => [r.kind, r.text, r.depth])).toEqual([
      ['heading', 'One', 1],
      ['heading', 'Two', 2],
      ['callout', 'Advice', 3],
      ['heading', 'Three', 3],
      ['heading', '', 1],
      ['heading', 'Four', 1],
    ])
    expect(rows[2].type).toBe('tip')
  })

  it('collapses the deeper rows after a row, which then stands for them', () => {
    expect(hasChildren(rows, 0)).toBe(true)
    expect(hasChildren(rows, 5)).toBe(false)
    const shown = visibleRows(rows, new Set([1]))
    expect(shown).toEqual([0, 1, 4, 5])
    expect(currentRow([0, 100, 200, 300, 400, 500], 250, shown)).toBe(1)
    expect(currentRow([0, 100, 200, 300, 400, 500], 450, shown)).toBe(4)
    expect(currentRow([50, 100], 10, [0, 1])).toBeNull()
  })
})
