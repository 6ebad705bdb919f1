import { describe, expect, it } from 'vitest'
import { anchoredPlacement, placeBelow, pointPlacement } from './positioning'

const VIEW = { width: 1000, height: 800 }
const rect = (left: number, top: number, width: number, height: number) => ({ left, top, right: left + width, bottom: top + height })

describe('anchored placement', () => {
  const panel = { width: 240, height: 200 }
  it.each([
    ['below, start-aligned', rect(100, 100, 80, 30), {}, { left: 100, top: 134 }],
    ['below, end-aligned', rect(400, 100, 80, 30), { align: 'end' as const }, { left: 240, top: 134 }],
    ['end-aligned right to left is the left edge', rect(400, 100, 80, 30), { align: 'end' as const, rtl: true }, { left: 400, top: 134 }],
    ['centred', rect(400, 100, 80, 30), { align: 'center' as const }, { left: 320, top: 134 }],
    ['kept inside the width', rect(950, 100, 40, 30), {}, { left: 752, top: 134 }],
    ['above when it does not fit below', rect(100, 650, 80, 30), {}, { left: 100, top: 446 }],
  ])('%s', (_, anchor, options, expected) => {
    expect(anchoredPlacement(anchor, panel, VIEW, options)).toEqual(expected)
  })

  it('shrinks into the larger space when it fits neither side', () => {
    const tall = { width: 240, height: 700 }
    expect(anchoredPlacement(rect(100, 300, 80, 30), tall, VIEW, { shrink: true })).toEqual({ left: 100, top: 334, maxHeight: 458 })
    expect(anchoredPlacement(rect(100, 500, 80, 30), tall, VIEW, { shrink: true })).toEqual({ left: 100, top: 8, maxHeight: 488 })
  })

  it('places at a point and under a rectangle inside the viewport', () => {
    expect(pointPlacement(990, 790, { width: 100, height: 50 }, VIEW)).toEqual({ left: 892, top: 742 })
    expect(placeBelow({ width: 100, height: 100 }, rect(0, 100, 10, 20), 800)).toBe(120)
    expect(placeBelow({ width: 100, height: 100 }, rect(0, 700, 10, 20), 800)).toBe(600)
  })
})
