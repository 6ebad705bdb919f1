// The split handle's reducer: drags fold past the list's minimum, a click toggles, keys step.
import { describe, expect, it } from 'vitest'
import { splitReducer, type SplitAction, type SplitState } from './sidebarSplit'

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
