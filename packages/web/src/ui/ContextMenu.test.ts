import { describe, expect, it } from 'vitest'
import { menuPlacement } from './ContextMenu'

const VIEW = { width: 1000, height: 800 }
const rect = (left: number, top: number, width: number, height: number) => ({ left, top, right: left + width, bottom: top + height })

describe('context menu placement', () => {
  const menu = { width: 200, height: 300 }
  it.each([
    ['at the point', { x: 100, y: 100 }, {}, { left: 100, top: 100 }],
    ['near the bottom-right corner: 8 px from both edges', { x: 998, y: 798 }, {}, { left: 792, top: 492 }],
    ['with alignEnd: its right edge at the point', { x: 500, y: 100 }, { alignEnd: true }, { left: 300, top: 100 }],
    ['with alignEnd right to left: its left edge at the point', { x: 500, y: 100 }, { alignEnd: true, rtl: true }, { left: 500, top: 100 }],
    ['right to left: its right edge at the point', { x: 500, y: 100 }, { rtl: true }, { left: 300, top: 100 }],
    ['near the top-left corner', { x: 0, y: 0 }, {}, { left: 8, top: 8 }],
    ['below a clear rectangle', { x: 100, y: 100 }, { clear: rect(90, 200, 50, 40) }, { left: 100, top: 240 }],
    ['above a clear rectangle that leaves no room below', { x: 100, y: 100 }, { clear: rect(90, 600, 50, 40) }, { left: 100, top: 300 }],
    // Neither below (610 + 300 > 792) nor above with 8 px to spare (300 - 300 < 8): below, moved up inside.
    ['over a clear rectangle when neither side fits', { x: 100, y: 100 }, { clear: rect(90, 300, 50, 310) }, { left: 100, top: 492 }],
  ])('%s', (_, point, options, expected) => {
    expect(menuPlacement(point, menu, VIEW, options)).toEqual({ ...expected, maxHeight: 784 })
  })

  it('lets a menu taller than the window scroll inside it, 8 px from top and bottom', () => {
    expect(menuPlacement({ x: 10, y: 700 }, { width: 160, height: 2000 }, VIEW)).toEqual({ left: 10, top: 8, maxHeight: 784 })
  })
})
