import { describe, expect, it } from 'vitest'
import { platformKeys, splitTip } from './DrawingTips'

describe('the drawing editor\'s tooltips', () => {
  it.each<[string, 'mac' | 'pc', string, string[]]>([
    ['Rectangle — R or 2', 'pc', 'Rectangle', ['R', '2']],
    ['Undo — CtrlOrCmd+Z', 'mac', 'Undo', ['⌘Z']],
    ['Redo — CtrlOrCmd+Shift+Z', 'pc', 'Redo', ['Ctrl+Shift+Z']],
    ['Lock — Alt+Shift+L', 'mac', 'Lock', ['⌥⇧L']],
    ['Zoom to fit', 'pc', 'Zoom to fit', []],
    ['Odd — Hyper+Q', 'pc', 'Odd — Hyper+Q', []],
    ['Text — a — b', 'pc', 'Text — a', ['B']],
  ])('%s on %s', (title, system, label, keys) => {
    expect(splitTip(title, system)).toEqual({ label, keys })
  })

  it.each<[string, 'mac' | 'pc', string | null]>([
    ['Cmd+Option+K', 'mac', '⌘⌥K'],
    ['Ctrl+Enter', 'pc', 'Ctrl+Enter'],
    ['Shift+', 'pc', null],
  ])('%s reads as %s', (combo, system, shown) => expect(platformKeys(combo, system)).toBe(shown))
})
