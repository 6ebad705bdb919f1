import { describe, expect, it } from 'vitest'
import { HISTORY_LIMIT, createSelectionHistory } from './selectionHistory'

/** A history whose steps open every id but the refused ones, noting each arrival as a selection does. */
function walker(refused: string[] = []) {
  const h = createSelectionHistory()
  let open: string | null = null
  const select = (id: string) => {
    open = id
    h.note(id)
  }
  const step = (by: 1 | -1) =>
    h.step(by, () => open, async (id) => {
      if (refused.includes(id)) return false
      select(id)
      return true
    })
  return { h, select, step, open: () => open }
}

describe('selection history', () => {
  it('keeps the last 100 of 101 selections, so going back as far as it goes reaches the second', async () => {
    const w = walker()
    for (let i = 1; i <= HISTORY_LIMIT + 1; i++) w.select(`n${i}`)
    expect(w.h.entries()).toHaveLength(HISTORY_LIMIT)
    while (await w.step(-1));
    expect(w.open()).toBe('n2')
    expect(w.h.cursor()).toBe(0)
  })

  it('steps back over a trashed item to the one before it, and forward again', async () => {
    const w = walker(['b'])
    for (const id of ['a', 'b', 'c']) w.select(id)
    expect(await w.step(-1)).toBe(true)
    expect(w.open()).toBe('a')
    expect(await w.step(-1)).toBe(false)
    expect(await w.step(1)).toBe(true)
    expect(w.open()).toBe('c')
    // A step's own arrival is no new entry.
    expect(w.h.entries()).toEqual(['a', 'b', 'c'])
  })

  it('drops the forward entries on a new selection and ignores a repeat', async () => {
    const w = walker()
    for (const id of ['a', 'b', 'c']) w.select(id)
    await w.step(-1)
    await w.step(-1)
    w.select('d')
    w.select('d')
    expect(w.h.entries()).toEqual(['a', 'd'])
    expect(w.h.recent()).toEqual(['d', 'a'])
  })

  it('passes by entries equal to the open item', async () => {
    const w = walker(['c'])
    for (const id of ['a', 'c', 'a', 'b']) w.select(id)
    expect(await w.step(-1)).toBe(true)
    expect(w.open()).toBe('a')
    // c refuses and the first entry is the open item again: nothing to go back to.
    expect(await w.step(-1)).toBe(false)
    expect(w.h.cursor()).toBe(2)
    expect(w.h.recent()).toEqual(['b', 'a', 'c'])
  })

  it('takes presses in turn: a second back while the first is still opening goes one further', async () => {
    const h = createSelectionHistory()
    let open: string | null = null
    for (const id of ['a', 'b', 'c']) {
      open = id
      h.note(id)
    }
    // The item shows at once; its opening settles a moment later, as a reveal does.
    const settles: (() => void)[] = []
    const reveal = (id: string) =>
      new Promise<boolean>((resolve) => {
        open = id
        h.note(id)
        settles.push(() => resolve(true))
      })
    const first = h.step(-1, () => open, reveal)
    await Promise.resolve()
    const second = h.step(-1, () => open, reveal)
    const third = h.step(1, () => open, reveal)
    for (let i = 0; i < 3; i++) {
      await new Promise((r) => setTimeout(r, 0))
      settles.shift()?.()
    }
    expect(await Promise.all([first, second, third])).toEqual([true, true, true])
    expect([open, h.cursor()]).toEqual(['b', 1])
  })
})

