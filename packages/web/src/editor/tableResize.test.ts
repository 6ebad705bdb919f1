import { describe, expect, it } from 'vitest'
import { dragBorder, mirrorPosition, settleWidths } from './tableResize'

describe('dragging a column border', () => {
  it.each<[string, number[], number, number, boolean, number[]]>([
    ['snaps to 5 %', [50, 50], 0, 42.4, false, [40, 60]],
    ['Alt snaps to 1 %', [50, 50], 0, 42.4, true, [42, 58]],
    ['keeps a minimum from the neighbour border', [50, 50], 0, 97, false, [90, 10]],
    ['only the two neighbours change', [30, 30, 40], 1, 72, false, [30, 40, 30]],
    ['pulled onto the mirror within half a step', [20, 30, 50], 1, 78, false, [20, 60, 20]],
  ])('%s', (_, widths, border, pointer, fine, expected) => {
    expect(dragBorder(widths, border, pointer, fine).widths).toEqual(expected)
  })

  it('the mirror position: 50 for the middle border, else 100 minus the sum up to the mirrored column', () => {
    expect(mirrorPosition([25, 25, 25, 25], 1)).toBe(50)
    expect(mirrorPosition([20, 30, 50], 0)).toBe(50)
    expect(mirrorPosition([20, 30, 50], 1)).toBe(80)
  })

  it.each<[number[], boolean, number[] | null]>([
    [[40, 60], false, [40, 60]],
    [[33.3, 33.3, 33.4], false, [35, 30, 35]],
    [[2, 49, 49], false, [10, 45, 45]],
    [[42.4, 57.6], true, [42, 58]],
    [[50, 50], false, null],
  ])('settles %j', (widths, fine, expected) => {
    expect(settleWidths(widths, fine)).toEqual(expected)
  })
})
