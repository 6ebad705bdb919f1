// @vitest-environment jsdom
import { DecorationSet } from '@tiptap/pm/view'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { faviconUrlOrFetch } from '@/store/notesRepo'
import { linkRuns } from './faviconChips'
import { headlessEditor } from './testing/headless'

vi.mock('@/store/notesRepo', () => ({ faviconUrlOrFetch: vi.fn(() => 'blob:icon') }))

const asked = vi.mocked(faviconUrlOrFetch)

/** The positions of the icon widgets the editor draws. */
function chipPositions(e: ReturnType<typeof headlessEditor>): number[] {
  const sets: number[] = []
  e.view.someProp('decorations', (f) => {
    const set = f(e.state)
    if (set instanceof DecorationSet) for (const d of set.find()) if (String(d.spec.key).startsWith('fav:')) sets.push(d.from)
  })
  return sets.sort((a, b) => a - b)
}

function runStarts(e: ReturnType<typeof headlessEditor>): number[] {
  return linkRuns(e.state.doc).map((r) => r.from)
}

afterEach(() => asked.mockClear())

describe('site icon runs', () => {
  it('one run per stretch of text with the same web address', () => {
    const e = headlessEditor('[**a**b](https://x.org) [c](https://x.org) [d](mailto:me@x.org) [e](https://y.org)')
    const runs = linkRuns(e.state.doc)
    expect(runs.map((r) => r.href)).toEqual(['https://x.org', 'https://x.org', 'https://y.org'])
    expect(e.state.doc.textBetween(runs[0].from, runs[0].from + 1)).toBe('a')
    e.destroy()
  })

  it('a change looks again only at the blocks it touched and keeps the other icons in place', () => {
    const e = headlessEditor('[one](https://a.org) text\n\n[two](https://b.org)\n\nplain\n\n[three](https://c.org)')
    expect(chipPositions(e)).toEqual(runStarts(e))
    asked.mockClear()
    // Typing before the first link moves every icon; only the first block is asked about again.
    e.view.dispatch(e.state.tr.insertText('>> ', 1))
    expect(asked).toHaveBeenCalledTimes(1)
    expect(chipPositions(e)).toEqual(runStarts(e))
    // A link made in a plain block gets its icon.
    asked.mockClear()
    const plain = e.state.doc.child(2)
    let at = 0
    for (let i = 0; i < 2; i++) at += e.state.doc.child(i).nodeSize
    e.view.dispatch(e.state.tr.addMark(at + 1, at + 1 + plain.content.size, e.schema.marks.link.create({ href: 'https://d.org' })))
    expect(asked.mock.calls.map((c) => c[0])).toEqual([expect.stringContaining('d.org')])
    expect(chipPositions(e)).toEqual(runStarts(e))
    expect(runStarts(e)).toHaveLength(4)
    // Removing a link removes its icon.
    e.view.dispatch(e.state.tr.delete(1, e.state.doc.child(0).nodeSize - 1))
    expect(chipPositions(e)).toEqual(runStarts(e))
    expect(runStarts(e)).toHaveLength(3)
    e.destroy()
  })
})
