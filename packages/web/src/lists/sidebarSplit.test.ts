// @vitest-environment jsdom
// The split handle's reducer: drags fold past the list's minimum, a click toggles, keys step;
// the stored height never below the views' minimum, also in a window too low for both.
import { act, renderHook } from '@testing-library/react'
import { beforeEach, describe, expect, it } from 'vitest'
import { FOLDED_KEY, SPLIT_KEY, clampSplitHeight, splitReducer, useSidebarSplit, type SplitAction, type SplitState } from './sidebarSplit'

beforeEach(() => localStorage.clear())

const start: SplitState = { height: null, folded: false, drag: null }
const run = (actions: SplitAction[], from = start) => actions.reduce(splitReducer, from)
const press = (y: number): SplitAction => ({ type: 'press', y, viewsHeight: 200, total: 500 })

describe('splitReducer', () => {
  it.each([
    ['a move within 4 px changes nothing, and releasing toggles folded', [press(100), { type: 'move', y: 104 }, { type: 'release' }], { height: null, folded: true }],
    ['a drag stores the new height', [press(100), { type: 'move', y: 150 }, { type: 'release' }], { height: 250, folded: false }],
    ['dragging until less than 56 px of list remain folds', [press(100), { type: 'move', y: 346 }, { type: 'release' }], { height: null, folded: true }],
    ['the shown height never goes below 48 px', [press(100), { type: 'move', y: -500 }, { type: 'release' }], { height: 48, folded: false }],
    ['a cancelled press changes nothing', [press(100), { type: 'move', y: 150 }, { type: 'cancel' }], { height: null, folded: false }],
    ['losing the capture without a move does not toggle', [press(100), { type: 'lostCapture' }], { height: null, folded: false }],
    ['a double-click restores the natural split', [press(100), { type: 'move', y: 346 }, { type: 'release' }, { type: 'doubleClick' }], { height: null, folded: false }],
    ['Enter toggles', [{ type: 'key', key: 'Enter', viewsHeight: 200, total: 500 }], { height: null, folded: true }],
    ['ArrowDown steps 16 px', [{ type: 'key', key: 'ArrowDown', viewsHeight: 200, total: 500 }], { height: 216, folded: false }],
    ['ArrowDown past the list minimum folds', [{ type: 'key', key: 'ArrowDown', viewsHeight: 440, total: 500 }], { height: null, folded: true }],
    ['ArrowUp keeps at least 48 px', [{ type: 'key', key: 'ArrowUp', viewsHeight: 50, total: 500 }], { height: 48, folded: false }],
  ] as [string, SplitAction[], Partial<SplitState>][])('%s', (_name, actions, want) => {
    const out = run(actions)
    expect({ height: out.height, folded: out.folded }).toEqual(want)
    expect(out.drag).toBeNull()
  })

  it('while moving it shows the clamped height and whether it would fold', () => {
    const out = run([press(100), { type: 'move', y: 400 }])
    expect(out.drag).toMatchObject({ height: 444, folds: true, moved: true })
  })
})

describe('heights below the views minimum', () => {
  it.each<[string, number | null, number | null]>([
    ['none', null, null],
    ['zero', 0, null],
    ['negative', -20, null],
    ['not a number', Number.NaN, null],
    ['endless', Number.POSITIVE_INFINITY, null],
    ['below the minimum', 20, 48],
    ['just below it, fractional', 47.6, 48],
    ['the minimum', 48, 48],
    ['above it, fractional', 120.4, 120],
  ])('%s reads as %s', (_name, height, want) => {
    expect(clampSplitHeight(height)).toBe(want)
  })

  // Sidebars lower than 48 + 56 px: the views keep their 48 px and the list folds.
  const lowPress = (total: number): SplitAction => ({ type: 'press', y: 50, viewsHeight: 40, total })
  it.each<[string, SplitAction[], Partial<SplitState>]>([
    ['a drag down in a 100 px sidebar folds', [lowPress(100), { type: 'move', y: 60 }, { type: 'release' }], { height: null, folded: true }],
    ['a drag up in a 100 px sidebar keeps 48 px', [lowPress(100), { type: 'move', y: 30 }, { type: 'release' }], { height: 48, folded: false }],
    ['a drag up in a 103 px sidebar keeps 48 px', [lowPress(103), { type: 'move', y: 0 }, { type: 'release' }], { height: 48, folded: false }],
    ['a drag in a 60 px sidebar', [lowPress(60), { type: 'move', y: 10 }, { type: 'release' }], { height: 48, folded: false }],
    ['a drag in a 104 px sidebar', [lowPress(104), { type: 'move', y: 0 }, { type: 'release' }], { height: 48, folded: false }],
    ['ArrowUp in a 60 px sidebar', [{ type: 'key', key: 'ArrowUp', viewsHeight: 30, total: 60 }], { height: null, folded: true }],
    ['ArrowUp from a stored 30.4 px', [{ type: 'key', key: 'ArrowUp', viewsHeight: 30.4, total: 500 }], { height: 48, folded: false }],
  ])('%s', (_name, actions, want) => {
    const out = run(actions)
    expect({ height: out.height, folded: out.folded }).toEqual(want)
    expect(out.height === null || out.height >= 48).toBe(true)
  })

  it('while dragging in a 70 px sidebar the shown height stays 48 px', () => {
    for (const y of [-100, 0, 45, 60, 200]) expect(run([lowPress(70), { type: 'move', y }]).drag?.height).toBe(48)
  })

  it.each<[string, string, number | null]>([
    ['a height below the minimum', '20', 48],
    ['a fractional one', '130.7', 131],
    ['zero', '0', null],
    ['a negative one', '-8', null],
    ['text', 'tall', null],
  ])('the hook reads %s stored ("%s") as %s', (_name, stored, want) => {
    localStorage.setItem(SPLIT_KEY, stored)
    const { result } = renderHook(() => useSidebarSplit())
    expect(result.current.state.height).toBe(want)
  })

  it('the hook never stores a height below the minimum', () => {
    const { result } = renderHook(() => useSidebarSplit())
    act(() => result.current.dispatch({ type: 'press', y: 50, viewsHeight: 40, total: 70 }))
    act(() => result.current.dispatch({ type: 'move', y: 5 }))
    act(() => result.current.dispatch({ type: 'release' }))
    expect([localStorage.getItem(SPLIT_KEY), localStorage.getItem(FOLDED_KEY)]).toEqual(['48', '0'])
  })
})
