import { describe, expect, it } from 'vitest'
import { dragBorder, edgeDragWidth, mirrorPosition, settleWidths, shiftDragBorder } from './tableResize'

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

describe('Shift-dragging a column border', () => {
  const round = (r: { widths: number[]; tableWidth: number }) => ({ widths: r.widths.map((w) => Math.round(w * 10) / 10), tableWidth: r.tableWidth })
  it.each<[string, number[], number, number, number, boolean, { widths: number[]; tableWidth: number }]>([
    ['the column narrows, the table with it', [30, 40, 30], 100, 0, 20, false, { widths: [22.2, 44.4, 33.3], tableWidth: 90 }],
    ['the table stops where the column keeps its minimum', [30, 40, 30], 100, 0, 0, false, { widths: [12.5, 50, 37.5], tableWidth: 80 }],
    ['a narrow table grows with its column', [50, 25, 25], 60, 0, 45, false, { widths: [60, 20, 20], tableWidth: 75 }],
    ['beyond full width the right neighbour gives up the excess', [25, 50, 25], 80, 0, 50, false, { widths: [50, 30, 20], tableWidth: 100 }],
    ['the table width snaps to the step', [30, 40, 30], 100, 0, 22, false, { widths: [22.2, 44.4, 33.3], tableWidth: 90 }],
    ['Alt snaps to 1 %', [30, 40, 30], 100, 0, 23, true, { widths: [24.7, 43, 32.3], tableWidth: 93 }],
    ['never below 20 %', [50, 50], 30, 0, 0, false, { widths: [25, 75], tableWidth: 20 }],
  ])('%s', (_, widths, tableWidth, border, pointer, fine, expected) => {
    expect(round(shiftDragBorder(widths, tableWidth, border, pointer, fine))).toEqual(expected)
  })
})

describe('dragging the outer edge', () => {
  it.each<[string, number, number, boolean, number | null]>([
    ['snaps to 5 %', 2, 62.4, false, 60],
    ['Alt snaps to 1 %', 2, 62.4, true, 62],
    ['never below 20 %', 2, 4, false, 20],
    ['full width at 100 %', 2, 98, false, null],
    ['full width beyond it', 2, 140, false, null],
    ['25 columns snap to 1 %', 25, 62.4, false, 62],
  ])('%s', (_, columns, pointer, fine, expected) => {
    expect(edgeDragWidth(columns, pointer, fine)).toBe(expected)
  })
})
