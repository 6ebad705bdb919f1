import { describe, expect, it } from 'vitest'
import {
  type OpenTabs,
  addTabs,
  closeTabs,
  drawnTabs,
  followTab,
  moveTab,
  parseTabs,
  pruneTabs,
  setPinned,
  steppedTab,
  tabDropTarget,
} from './openTabs'

const t = (ids: string[], pinned: string[] = []): OpenTabs => ({ ids, pinned })

describe('reading stored tabs', () => {
  it.each([
    ['{"ids":["a",3,"b"],"pinned":["b","x"]}', t(['b', 'a'], ['b'])],
    [null, t([])],
    ['not json', t([])],
    ['[1,2]', t([])],
    ['{"ids":"a","pinned":null}', t([])],
    ['{"ids":["a","b","a"],"pinned":["b","b"]}', t(['b', 'a'], ['b'])],
  ])('%s', (raw, want) => {
    expect(parseTabs(raw)).toEqual(want)
  })
})

describe('tab operations', () => {
  const cases: [string, () => OpenTabs, OpenTabs][] = [
    ['add appends new ids once, in order', () => addTabs(t(['a']), ['b', 'a', 'c', 'b']), t(['a', 'b', 'c'])],
    ['follow replaces the previous unpinned tab', () => followTab(t(['x', 'a', 'y']), 'a', 'b'), t(['x', 'b', 'y'])],
    ['follow keeps a pinned previous tab and appends', () => followTab(t(['a'], ['a']), 'a', 'b'), t(['a', 'b'], ['a'])],
    ['follow of an open id changes nothing', () => followTab(t(['a', 'b']), 'a', 'b'), t(['a', 'b'])],
    ['follow without a previous tab appends', () => followTab(t(['a']), 'z', 'b'), t(['a', 'b'])],
    ['close leaves pinned tabs', () => closeTabs(t(['p', 'a', 'b'], ['p']), ['p', 'a']), t(['p', 'b'], ['p'])],
    ['pin goes last among the pinned', () => setPinned(t(['p', 'a', 'b'], ['p']), 'b', true), t(['p', 'b', 'a'], ['p', 'b'])],
    ['unpin goes first after the pinned', () => setPinned(t(['p', 'q', 'a'], ['p', 'q']), 'p', false), t(['q', 'p', 'a'], ['q'])],
    ['move before another tab', () => moveTab(t(['a', 'b', 'c']), 'c', 'a'), t(['c', 'a', 'b'])],
    ['move to the end', () => moveTab(t(['a', 'b', 'c']), 'a', null), t(['b', 'c', 'a'])],
    ['a pinned tab moved among the unpinned snaps to the end of the pinned', () => moveTab(t(['p', 'q', 'a', 'b'], ['p', 'q']), 'p', 'b'), t(['q', 'p', 'a', 'b'], ['q', 'p'])],
    ['an unpinned tab moved among the pinned snaps to the start of the unpinned', () => moveTab(t(['p', 'q', 'a', 'b'], ['p', 'q']), 'b', 'p'), t(['p', 'q', 'b', 'a'], ['p', 'q'])],
  ]
  it.each(cases)('%s', (_, run, want) => {
    expect(run()).toEqual(want)
  })

  it('prunes gone and trashed ids, but never on an empty item list', () => {
    const tabs = t(['a', 'b', 'c'], ['b'])
    expect(pruneTabs(tabs, [])).toBe(tabs)
    expect(pruneTabs(tabs, [{ id: 'a' }, { id: 'b', trashed: 1 }])).toEqual(t(['a']))
    expect(pruneTabs(tabs, [{ id: 'a' }, { id: 'b' }, { id: 'c' }])).toBe(tabs)
  })

  it('steps with wrap-around, and from outside the strip to the first or the last', () => {
    const tabs = t(['a', 'b', 'c'])
    expect([steppedTab(tabs, 'c', 1), steppedTab(tabs, 'a', -1), steppedTab(tabs, 'b', 1)]).toEqual(['a', 'c', 'c'])
    expect([steppedTab(tabs, null, 1), steppedTab(tabs, 'z', -1), steppedTab(t([]), null, 1)]).toEqual(['a', 'c', null])
  })
})

describe('dropping a dragged tab', () => {
  const tabs = t(['p', 'q', 'a', 'b', 'c'], ['p', 'q'])
  it.each([
    ['after the middle of the next tab', 'a', 'b', true, { before: 'c' }],
    ['before the middle of a tab', 'c', 'a', false, { before: 'a' }],
    ['a pinned tab on an unpinned one lands after the last pinned', 'p', 'c', false, { before: 'a' }],
    ['an unpinned tab on a pinned one lands first of the unpinned', 'c', 'p', true, { before: 'a' }],
    ['on its own place it does not move', 'a', 'a', false, null],
    ['just after its left neighbour it does not move', 'b', 'a', true, null],
    ['the first unpinned tab on a pinned one does not move', 'a', 'q', true, null],
  ] as const)('%s', (_, id, over, after, want) => {
    expect(tabDropTarget(tabs, id, over, after)).toEqual(want)
  })
})

describe('the tabs the strip draws', () => {
  const ids = (prefix: string, n: number) => Array.from({ length: n }, (_, i) => `${prefix}${i}`)
  const many = t([...ids('p', 3), ...ids('u', 20)], ids('p', 3))
  const manyPinned = t([...ids('p', 8), ...ids('u', 20)], ids('p', 8))
  it.each([
    ['all of them up to the limit', t(['a', 'b', 'c'], ['a']), 'b', 3, ['a', 'b', 'c']],
    ['the pinned and the first unpinned ones without an active tab', many, null, 6, ['p0', 'p1', 'p2', 'u0', 'u1', 'u2']],
    ['the pinned and a run around the active tab', many, 'u10', 6, ['p0', 'p1', 'p2', 'u9', 'u10', 'u11']],
    ['a run that ends with the last tab', many, 'u19', 6, ['p0', 'p1', 'p2', 'u17', 'u18', 'u19']],
    ['at most half of the limit pinned, the rest unpinned', manyPinned, 'u0', 6, ['p0', 'p1', 'p2', 'u0', 'u1', 'u2']],
    ['an active pinned tab past that half among them', manyPinned, 'p6', 6, ['p0', 'p1', 'p6', 'u0', 'u1', 'u2']],
  ] as const)('%s', (_, tabs, active, max, drawn) => {
    const got = drawnTabs(tabs, active, max)
    expect([...got.drawn].sort()).toEqual([...drawn].sort())
    // Everything not drawn is in the rest, in strip order.
    expect(got.rest).toEqual(tabs.ids.filter((id) => !got.drawn.has(id)))
  })

  it('draws no more than the limit of thousands of stored tabs', () => {
    const stored = t(ids('u', 5000))
    const got = drawnTabs(stored, 'u2500')
    expect(got.drawn.size).toBe(50)
    expect(got.drawn.has('u2500')).toBe(true)
    expect(got.rest).toHaveLength(4950)
  })
})
