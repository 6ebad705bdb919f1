// @vitest-environment jsdom
import { describe, expect, it } from 'vitest'
import { barLayoutOf, setBarLayout } from '@/editor/formatBar'
import { DRAWING_BAR, DRAWING_BAR_LAYOUT, DRAWING_TOOLS, drawingTool, toolHint, toolKeyEvent } from './drawingTools'
import { drawingSizeWarning, keepsFixedItems, shownDrawingItems } from './DrawingBar'

describe('the drawing bar\'s vocabulary', () => {
  it.each<[string, string, string, boolean, boolean]>([
    ['keepTool', 'q', 'KeyQ', false, false],
    ['hand', 'h', 'KeyH', false, false],
    ['selection', 'v', 'KeyV', false, false],
    ['rectangle', 'r', 'KeyR', false, false],
    ['diamond', 'd', 'KeyD', false, false],
    ['ellipse', 'o', 'KeyO', false, false],
    ['arrow', 'a', 'KeyA', false, false],
    ['line', 'l', 'KeyL', false, false],
    ['freedraw', 'p', 'KeyP', false, false],
    ['text', 't', 'KeyT', false, false],
    ['image', '9', 'Digit9', false, false],
    ['eraser', 'e', 'KeyE', false, false],
    ['frame', 'f', 'KeyF', false, false],
    ['laser', 'k', 'KeyK', false, false],
    ['undo', 'z', 'KeyZ', true, false],
    ['redo', 'z', 'KeyZ', true, true],
    ['zoomOut', '-', 'Minus', true, false],
    ['zoomReset', '0', 'Digit0', true, false],
    ['zoomIn', '=', 'Equal', true, false],
    ['open', 'o', 'KeyO', true, false],
  ])('%s sends %s (%s)', (key, k, code, mod, shift) => {
    expect(drawingTool(key)?.press).toEqual({ key: k, code, ...(mod ? { mod } : {}), ...(shift ? { shift } : {}) })
  })

  it('reset, hotkeys and customize send nothing', () => {
    for (const key of ['reset', 'hotkeys', 'customize']) expect(drawingTool(key)?.press).toBeUndefined()
    expect(DRAWING_TOOLS).toHaveLength(23)
  })

  it.each<[string, 'mac' | 'pc', string]>([
    ['selection', 'pc', 'V / 1'],
    ['image', 'mac', '9'],
    ['redo', 'mac', '⇧⌘Z'],
    ['redo', 'pc', 'Ctrl+Shift+Z'],
    ['zoomIn', 'pc', 'Ctrl+='],
    ['reset', 'pc', ''],
  ])('the hint of %s on %s', (key, system, hint) => expect(toolHint(key, system)).toBe(hint))

  it.each<['mac' | 'pc', boolean, boolean]>([
    ['mac', true, false],
    ['pc', false, true],
  ])('the modifier is Command on macOS and Control elsewhere (%s)', (system, meta, ctrl) => {
    const e = toolKeyEvent(drawingTool('undo')!.press!, system)
    expect([e.key, e.code, e.metaKey, e.ctrlKey, e.shiftKey]).toEqual(['z', 'KeyZ', meta, ctrl, false])
    expect(toolKeyEvent(drawingTool('redo')!.press!, system).shiftKey).toBe(true)
  })
})

describe('the drawing bar\'s layout', () => {
  it('the stock layout', () => {
    expect(DRAWING_BAR_LAYOUT.bar).toEqual(['keepTool', 'separator1', 'hand', 'selection', 'rectangle', 'diamond', 'ellipse', 'arrow', 'line', 'freedraw', 'text', 'image', 'eraser', 'frame', 'laser', 'separator2', 'undo', 'redo', 'separator3', 'zoomOut', 'zoomReset', 'zoomIn'])
    expect(DRAWING_BAR_LAYOUT.end).toEqual(['open', 'reset', 'hotkeys', 'customize'])
    expect(DRAWING_BAR_LAYOUT.hidden).toEqual(['separator4'])
    expect(DRAWING_BAR_LAYOUT.menu).toEqual([])
  })

  it('is kept in the "drawing" register, apart from the typing bar\'s', () => {
    const moved = DRAWING_BAR.placeItem(DRAWING_BAR_LAYOUT, 'laser', 'hidden', null)
    const map = setBarLayout({}, moved, 'drawing', DRAWING_BAR, Date.parse('2026-01-01T00:00:00Z'))
    expect(Object.keys(map)).toEqual(['drawing'])
    expect(DRAWING_BAR.resolve(barLayoutOf(map, 'drawing')).hidden).toContain('laser')
    expect(barLayoutOf(map, 'layout')).toBeNull()
    // Back to stock: the register holds nothing.
    expect(setBarLayout(map, DRAWING_BAR_LAYOUT, 'drawing', DRAWING_BAR).drawing.v).toBeNull()
  })

  it.each<[string, boolean]>([
    ['laser', true],
    ['hotkeys', false],
    ['customize', false],
    ['separator2', false],
  ])('hiding %s keeps the fixed items: %s', (key, kept) => {
    expect(keepsFixedItems(DRAWING_BAR.placeItem(DRAWING_BAR_LAYOUT, key, 'hidden', null))).toBe(kept)
  })

  it.each<[string, { bar: string[]; end: string[] }, boolean, (k: string) => boolean, { bar: string[]; end: string[] }]>([
    [
      'read-only shows zoom and hotkeys only',
      DRAWING_BAR_LAYOUT,
      true,
      () => true,
      { bar: ['zoomOut', 'zoomReset', 'zoomIn'], end: ['hotkeys'] },
    ],
    [
      'separators only between shown tools',
      { bar: ['separator1', 'hand', 'separator2', 'separator3', 'undo', 'separator4'], end: ['customize'] },
      false,
      (k) => k !== 'customize',
      { bar: ['hand', 'separator2', 'undo'], end: [] },
    ],
  ])('%s', (_, layout, readOnly, offered, shown) => {
    expect(shownDrawingItems(layout, readOnly, offered)).toEqual(shown)
  })

  it.each<[number, 'over' | 'near' | null]>([
    [0, null],
    [0.7 * 1_048_576 - 1, null],
    [0.7 * 1_048_576, 'near'],
    [1_048_576, 'near'],
    [1_048_577, 'over'],
  ])('a drawing of %d bytes warns %s', (size, warning) => expect(drawingSizeWarning(size)).toBe(warning))
})
